#pragma once

#include <string>
#include <vector>

namespace dirtally {

// Short (8.3) names for the files of one directory, as a FAT or NTFS volume
// would make them, in the order given (the listing order). On vfat the names
// the file system stores are used. dirFd, when given, is dir open: it is
// asked for its file system without opening dir again.
std::vector<std::string> shortNames(const std::string& dir, const std::vector<std::string>& names,
                                    int dirFd = -1);

}  // namespace dirtally
