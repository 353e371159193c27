#pragma once

// Where the main window was when DirTally last closed: its size, its
// position and whether it was maximised. Kept in a file of its own in the
// state folder ($XDG_STATE_HOME/dirtally), so that DirTally.ini keeps its one
// line. A window is always put where it fits the screen it goes on, at any
// scale: a stored place is moved and shrunk into the screen's available
// area, and the first window is no larger than that area.

#include <QRect>
#include <QSize>
#include <optional>
#include <string>

#include "platform/status.h"

namespace dirtally {

inline constexpr char kWindowStateName[] = "window.state";

struct WindowPlacement {
    QRect geometry;  // the frame's top left corner and the inside's size
    bool maximized = false;
};

// The stored placement; nullopt when the file is missing, damaged or names
// no usable size.
std::optional<WindowPlacement> readWindowPlacement(const std::string& path);

// Writes the placement, replacing the old file only once the new one is
// complete.
Status writeWindowPlacement(const std::string& path, const WindowPlacement& placement);

// The room a window frame's title bar and borders take around the inside,
// reserved when a size is fitted before the frame is known.
inline constexpr QSize kFrameAllowance{16, 40};

// wanted (the frame's top left and the inside's size) moved and shrunk into
// area, a screen's available area: the inside no larger than area less the
// frame allowance and never smaller than minimum (unless the area itself is
// smaller), the frame entirely inside area. centre (the first window), or
// a place outside area (a screen gone), puts the frame in area's centre.
QRect fitIntoArea(const QRect& wanted, const QRect& area, const QSize& minimum, bool centre);

}  // namespace dirtally
