/*
 * Implements the desktop launcher with QDesktopServices: openFile turns a local path into a file
 * URL, while openUrl parses the address as given.
 */
#include "shell/launcher.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace dirtally {

bool DesktopLauncher::openFile(const std::string& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

bool DesktopLauncher::openUrl(const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace dirtally
