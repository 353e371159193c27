#pragma once

// The scratch description file "file_id.diz": the member goes through it on
// its way into the editor, and the editor's text on its way into archives.
// It is never written or changed through a link planted at its path.

#include <string>
#include <string_view>

#include "platform/status.h"

namespace dirtally {

// Removes the scratch file, or a link or other entry standing at its path.
// A missing file is success.
Status removeScratchFile(const std::string& path);

// Writes the scratch file anew with exactly these bytes: whatever stands at
// the path is removed first and the file is created exclusively. A failed
// write leaves no partial file behind.
Status writeScratchFile(const std::string& path, std::string_view bytes);

// Reads the whole scratch file.
Status readScratchFile(const std::string& path, std::string& bytes);

}  // namespace dirtally
