#pragma once

// The scratch description file "file_id.diz": the member goes through it on
// its way into the editor, and the editor's text on its way into archives.
// It is never written or changed through a link planted at its path.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/status.h"

namespace dirtally {

// Removes the scratch file, or a link or other entry standing at its path.
// A missing file is success.
Status removeScratchFile(const std::string& path, FileSystem& fs = realFileSystem());

// Writes the scratch file anew with exactly these bytes: whatever stands at
// the path is removed first and the file is created exclusively. A failed
// write leaves no partial file behind.
Status writeScratchFile(const std::string& path, std::string_view bytes,
                        FileSystem& fs = realFileSystem());

// Reads the scratch file (or any file named as a description) to its end,
// or to its first maxBytes bytes: a caller that must refuse a description
// over a limit asks for one byte more than the limit and compares, so an
// endless file (/dev/zero) is never read further.
Status readScratchFile(const std::string& path, std::string& bytes, std::size_t maxBytes = SIZE_MAX,
                       FileSystem& fs = realFileSystem());

// The same for an open descriptor, such as standard input; name says what it
// is in a failure.
Status readDescriptionStream(int fd, const std::string& name, std::string& bytes,
                             std::size_t maxBytes);

}  // namespace dirtally
