#pragma once

// Loading a description: the "file_id.diz" member of the archive chosen in
// the file pane goes through the scratch file into the editor.

#include <string>
#include <string_view>

#include "diz/diz_host.h"

namespace dirtally {

// Loads the description of the archive last selected in the file pane (a
// double click on the pane, "&Get diz..." and "&Get diz"). Reports only
// through the editor, the Save diz commands and the focus.
void loadDescription(DizContext& ctx, DizHost& host);

// True when the name's last three characters are "zip" in any case. There is
// no dot test: "backupzip" qualifies, "a.zip.txt" does not.
bool hasZipEnding(std::string_view name);

}  // namespace dirtally
