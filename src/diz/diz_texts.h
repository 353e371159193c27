#pragma once

// The fixed texts of the description editor.

#include <cstdint>
#include <string>

namespace dirtally {

inline constexpr const char* kSaveDizCaption = "Save &diz";
inline constexpr const char* kAbortCaption = "&Abort";
inline constexpr const char* kScratchName = "file_id.diz";
inline constexpr const char* kReadOnlyDriveText = "Read only drive";
// Why a save passes over an archive of another format than ZIP.
inline constexpr const char* kOnlyZipText = "only ZIP archives can be changed";

// A number as the editor shows it after its label: a blank in front of a
// number that is not negative, a minus sign otherwise (" 145", "-3").
inline std::string numberText(long value) {
    std::string text(value < 0 ? 0 : 1, ' ');
    text += std::to_string(value);
    return text;
}

// "          ** CRC Error ** 145": the loader's report of a damaged archive.
inline std::string crcErrorText(std::int16_t code) {
    return "          ** CRC Error **" + numberText(code);
}

// "          Error # 130": the saver's report of a failed add.
inline std::string addErrorText(std::int16_t code) {
    return "          Error #" + numberText(code);
}

}  // namespace dirtally
