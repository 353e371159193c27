#pragma once

// Mounted file systems: the drives of the drive pane.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace dirtally {

// The mount point of the file system that holds path ("the drive" of a path).
std::string mountPointOf(const std::string& path);

// Mounted file systems a user browses: "/" and real storage, no pseudo ones.
std::vector<std::string> mountPoints();

// What tells the medium in the device dev apart from another put in its
// place under the same device number: a disc in a drive, an image on a loop
// device, a removable drive, a disc or image file system (ISO 9660, UDF,
// squashfs), whose files another medium may give the same inode numbers,
// sizes and times. "" for a device whose medium does not change (a fixed
// disk, a file system of no device: the device number tells it all); a text
// that differs between media otherwise (the image file behind a loop
// device, the file system's own identity, or a digest of the medium's first
// sectors); nullopt when the medium cannot be told (a disc this user may
// not read).
std::optional<std::string> mediumIdentity(dev_t dev);

}  // namespace dirtally
