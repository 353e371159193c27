/*
 * Draws DirTally's logo with QPainter in a 100-unit box that scales to any size: a rounded blue
 * gradient square, an amber folder, and a tally of four upright strokes crossed by a red one.
 * logoImage renders it at one square size into a transparent image. logoIcon gathers several such
 * sizes so each place that shows the icon can pick one drawn at its own size.
 */
#include "shell/logo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace dirtally {

void paintLogo(QPainter& p, const QRectF& area) {
    // save() and restore() leave the caller's pen, brush and transform as they were.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // Work in a 100 x 100 box centred in the area.
    const qreal side = std::min(area.width(), area.height());
    p.translate(area.center().x() - side / 2, area.center().y() - side / 2);
    p.scale(side / 100.0, side / 100.0);

    QLinearGradient sky(0, 0, 0, 100);
    sky.setColorAt(0.0, QColor(0x3b, 0x6f, 0xc4));
    sky.setColorAt(1.0, QColor(0x1a, 0x2f, 0x66));
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRoundedRect(QRectF(2, 2, 96, 96), 18, 18);

    // The folder: a tab and a body, lit from above.
    QPainterPath folder;
    folder.moveTo(14, 30);
    folder.lineTo(38, 30);
    folder.lineTo(44, 24);
    folder.lineTo(14, 24);
    folder.closeSubpath();
    folder.addRoundedRect(QRectF(12, 29, 76, 54), 6, 6);
    QLinearGradient amber(0, 24, 0, 83);
    amber.setColorAt(0.0, QColor(0xff, 0xd5, 0x6b));
    amber.setColorAt(1.0, QColor(0xe8, 0x9a, 0x1c));
    p.setBrush(amber);
    p.setPen(QPen(QColor(0x8a, 0x55, 0x08), 1.6));
    // simplified() merges the tab and the body, which overlap between y 29 and 30, into one
    // outline, so no seam between them is stroked.
    p.drawPath(folder.simplified());

    // The tally: four upright strokes and one across them.
    QPen stroke(QColor(0x1a, 0x2f, 0x66), 5.5, Qt::SolidLine, Qt::RoundCap);
    p.setPen(stroke);
    for (int i = 0; i < 4; ++i) {
        // The strokes stand at x 30, 42.5, 55 and 67.5.
        const qreal x = 30 + i * 12.5;
        p.drawLine(QPointF(x, 41), QPointF(x, 73));
    }
    stroke.setColor(QColor(0xc0, 0x24, 0x1c));
    p.setPen(stroke);
    // The crossing stroke starts left of the first upright and ends right of the last.
    p.drawLine(QPointF(23, 69), QPointF(75, 45));
    p.restore();
}

QImage logoImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // QImage starts uninitialised, so the fill makes everything outside the rounded square
    // transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintLogo(p, QRectF(0, 0, size, size));
    p.end();
    return image;
}

QIcon logoIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(QPixmap::fromImage(logoImage(size)));
    }
    return icon;
}

}  // namespace dirtally
