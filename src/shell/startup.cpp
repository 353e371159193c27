/*
 * Refuses only when the executable's folder is exactly "/", and shows the error with no parent
 * window.
 */
#include "shell/startup.h"

#include "shell/dialogs.h"

namespace dirtally {

bool refuseRootFolder(const std::string& executableFolder, Dialogs& dialogs) {
    if (executableFolder != "/")
        return false;
    dialogs.showError(nullptr, kRootFolderRefusal);
    return true;
}

}  // namespace dirtally
