#pragma once

#include <string>
#include <vector>

namespace dirtally {

// Short (8.3) names for the files of one directory, as a FAT or NTFS volume
// would make them, in the order given (the listing order). On vfat the names
// the file system stores are used.
std::vector<std::string> shortNames(const std::string& dir, const std::vector<std::string>& names);

}  // namespace dirtally
