#pragma once

// DirTally's logo: a folder carrying a tally of five strokes, on a blue
// rounded square. Drawn in code, so the About box, the window icon and the
// installed icon files (written by tools/make_icons) are the same picture at
// every size.

#include <QIcon>
#include <QImage>
#include <QRectF>

class QPainter;

namespace dirtally {

void paintLogo(QPainter& painter, const QRectF& area);
QImage logoImage(int size);
QIcon logoIcon();

}  // namespace dirtally
