#pragma once

// Mounted file systems: the drives of the drive pane.

#include <string>
#include <vector>

namespace dirtally {

// The mount point of the file system that holds path ("the drive" of a path).
std::string mountPointOf(const std::string& path);

// Mounted file systems a user browses: "/" and real storage, no pseudo ones.
std::vector<std::string> mountPoints();

}  // namespace dirtally
