// Writes DirTally's icon files, PNGs of the logo at the sizes desktops ask
// for: OUTPUT_DIR/dirtally-<size>.png.
//
//   QT_QPA_PLATFORM=offscreen make_icons resources/icons

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>

#include "shell/logo.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons OUTPUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(".")) {
        std::fprintf(stderr, "make_icons: cannot create %s\n", argv[1]);
        return 1;
    }
    for (int size : {16, 32, 48, 64, 128, 256}) {
        const QString name = out.filePath(QString("dirtally-%1.png").arg(size));
        if (!dirtally::logoImage(size).save(name, "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(name));
            return 1;
        }
    }
    return 0;
}
