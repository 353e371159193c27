/*
 * Stores the window's placement as key=value lines and fits a saved rectangle onto a screen area.
 * Reading refuses the whole file on a malformed known key or a non-positive size, and it skips
 * unknown keys and lines without '='. Writing goes through a ".new" file that is renamed over the
 * old one.
 */
#include "shell/window_state.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "platform/file_system.h"

namespace dirtally {

namespace {

// Window sizes beyond this are taken for damage, not for a screen.
constexpr int kLargest = 1 << 16;

bool parseInt(std::string_view text, int& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole value must be an integer strictly between -65536 and 65536; "12px" or an empty
    // value fails.
    return ec == std::errc() && ptr == end && value > -kLargest && value < kLargest;
}

}  // namespace

std::optional<WindowPlacement> readWindowPlacement(const std::string& path) {
    FileSystem& fs = realFileSystem();
    int fd = -1;
    struct stat st {};
    if (openRegular(fs, AT_FDCWD, path, O_RDONLY, 0, fd, st) != 0)
        return std::nullopt;
    std::string bytes;
    readToEnd(fs, fd, bytes, 4096);
    fs.close(fd);

    int x = 0, y = 0, width = 0, height = 0, maximized = 0;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A final line without a line feed is still read; a CR left before the line feed makes
        // parseInt fail.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        struct Field {
            std::string_view key;
            int* value;
        };
        for (const Field& field : {Field{"x", &x}, Field{"y", &y}, Field{"width", &width},
                                   Field{"height", &height}, Field{"maximized", &maximized}}) {
            // Absent keys keep 0, so a file without width or height is refused below; a repeated
            // key keeps its last value.
            if (key == field.key && !parseInt(value, *field.value))
                return std::nullopt;
        }
    }
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return WindowPlacement{QRect(x, y, width, height), maximized != 0};
}

Status writeWindowPlacement(const std::string& path, const WindowPlacement& placement) {
    FileSystem& fs = realFileSystem();
    const QRect& g = placement.geometry;
    const std::string text = "x=" + std::to_string(g.x()) + "\ny=" + std::to_string(g.y()) +
                             "\nwidth=" + std::to_string(g.width()) +
                             "\nheight=" + std::to_string(g.height()) +
                             "\nmaximized=" + (placement.maximized ? "1" : "0") + "\n";
    const std::string temp = path + ".new";
    removeIfPresent(fs, AT_FDCWD, temp);
    if (writeNewFile(fs, AT_FDCWD, temp, text, 0600, nullptr) != 0)
        return Status::error("cannot write the window's state", temp);
    if (fs.rename(temp, path) != 0) {
        fs.remove(AT_FDCWD, temp);
        return Status::error("cannot replace the window's state", path);
    }
    return Status::ok();
}

QRect fitIntoArea(const QRect& wanted, const QRect& area, const QSize& minimum, bool centre) {
    // The inside may take the area less the frame, at least 1x1. The minimum, capped at the whole
    // area, outranks that limit.
    const QSize room = (area.size() - kFrameAllowance).expandedTo(QSize(1, 1));
    const QSize size = wanted.size().boundedTo(room).expandedTo(minimum.boundedTo(area.size()));
    // The frame around the inside, placed whole in the area.
    QRect outer(QPoint(0, 0), size + kFrameAllowance);
    // The window is also centred when the saved spot, taken with the frame's size, would not touch
    // the area at all.
    if (centre || !area.intersects(QRect(wanted.topLeft(), outer.size()))) {
        outer.moveCenter(area.center());
    } else {
        outer.moveTopLeft(wanted.topLeft());
    }
    // E.g. area 0..1919 and a 1000-wide frame at left 1500: min(1500, 920) puts it at 920. A frame
    // wider than the area keeps the area's left edge.
    outer.moveLeft(std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width())));
    outer.moveTop(std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outer.height())));
    return QRect(outer.topLeft(), size);
}

}  // namespace dirtally
