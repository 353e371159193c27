#include "shell/startup.h"

#include "platform/qt/dialogs.h"

namespace dirtally {

bool refuseRootFolder(const std::string& executableFolder, Dialogs& dialogs) {
    if (executableFolder != "/")
        return false;
    dialogs.showError(nullptr, kRootFolderRefusal);
    return true;
}

}  // namespace dirtally
