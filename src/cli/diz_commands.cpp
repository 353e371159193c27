#include "cli/diz_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "archive/libarchive_reader.h"
#include "archive/reader_process.h"
#include "archive/zip_archiver.h"
#include "cli/exit_codes.h"
#include "diz/diz_save.h"
#include "diz/headless_diz_host.h"
#include "listmaker/main_state.h"
#include "platform/scratch_file.h"
#include "text/case_mapping.h"

namespace dirtally {
namespace {

std::string archiveResultText(std::int16_t code, bool zip) {
    switch (code) {
        case ArchiveResult::NothingToDo:
            return "has no description";
        case ArchiveResult::Aborted:
            return "reading was aborted";
        case ArchiveResult::CannotOpen:
            return "cannot be opened";
        case ArchiveResult::NotAnArchive:
            return zip ? "is not a ZIP archive or its directory is damaged"
                       : "is not an archive of the kind its name says, or its directory is damaged";
        case ArchiveResult::DamagedData:
            return "has a damaged description (CRC error)";
        case ArchiveResult::Encrypted:
            return "has an encrypted description";
        case ArchiveResult::UnsupportedMethod:
            return "has a description packed with an unsupported method";
        case ArchiveResult::TooLarge:
            return "has a description larger than 1 MiB";
        case ArchiveResult::UnpackBudget:
            return "has no description within its first 64 MiB of unpacked data";
        case ArchiveResult::ReadUnsafely:
            return "could not be read safely";
        default:
            return "cannot be read";
    }
}

// The words for a reading of another format that failed: a member other
// than the description, or the archive's headers, may be at fault.
std::string otherFormatText(const ArchiveReading& reading) {
    const std::string& member = reading.faultyMember;
    if (!member.empty() && !reading.faultInDescription) {
        switch (reading.result) {
            case ArchiveResult::DamagedData:
                return "cannot be read past " + member + ", whose data is damaged (CRC error)";
            case ArchiveResult::Encrypted:
                return "cannot be read past " + member + ", which is encrypted";
            case ArchiveResult::UnsupportedMethod:
                return "cannot be read past " + member +
                       ", which is packed with an unsupported method";
            default:
                break;
        }
    }
    if (member.empty() && reading.result == ArchiveResult::Encrypted) {
        return "is encrypted (its headers)";
    }
    return archiveResultText(reading.result, false);
}

int getDiz(const std::string& archive) {
    // Names ending in "zip" and names of no other format DirTally reads go to
    // the ZIP component, as they always did.
    const ArchiveFormat other =
        endsWithNoCase(archive, "zip") ? ArchiveFormat::None : archiveFormatByName(archive);
    std::string bytes;
    std::int16_t code = 0;
    std::string why;
    std::string text;
    if (other != ArchiveFormat::None) {
        ArchiveReading reading = readArchiveDescriptionSafely(archive, other);
        code = reading.result;
        text = otherFormatText(reading);
        bytes = std::move(reading.bytes);
        why = std::move(reading.errorText);
    } else {
        ZipArchiver zip;
        zip.BooleanOption = false;
        zip.FileSpec = kScratchName;
        zip.ArchiveName = archive;
        code = zip.ExtractToMemory(bytes);
        why = zip.ErrorText;
        text = archiveResultText(code, true);
    }
    if (code != ArchiveResult::Success) {
        std::cerr << "dirtally-cli: " << archive << ": " << text << " (code " << code << ")";
        if (!why.empty()) {
            std::cerr << ": " << why;
        }
        std::cerr << "\n";
        return 1;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0) {
        std::cerr << "dirtally-cli: cannot write to standard output: " << std::strerror(errno)
                  << "\n";
        return 1;
    }
    return 0;
}

// Reads the description from standard input or from a file, never more than
// one byte past the largest description a save accepts: an endless source
// (/dev/zero, a pipe that never closes) ends there.
bool readInput(const std::string& from, std::string& bytes) {
    const std::size_t maxBytes = kDescriptionLimit + 1;
    const bool standardInput = from.empty() || from == "-";
    const Status read = standardInput ? readDescriptionStream(0, "standard input", bytes, maxBytes)
                                      : readScratchFile(from, bytes, maxBytes);
    if (!read) {
        std::cerr << "dirtally-cli: " << read.toString() << "\n";
        return false;
    }
    if (Status size = checkDescriptionSize(bytes.size()); !size) {
        std::cerr << "dirtally-cli: " << (standardInput ? "standard input" : from) << ": "
                  << size.message() << "\n";
        return false;
    }
    return true;
}

int setDiz(const std::string& from, const std::vector<std::string>& archives, bool allowEmpty) {
    std::string bytes;
    if (!readInput(from, bytes)) {
        return 1;
    }
    // The window saves nothing from an empty editor; an empty input here is
    // far more often a mistake (a wrong redirection) than a wish.
    if (bytes.empty() && !allowEmpty) {
        std::cerr << "dirtally-cli: the description is empty; no archive was changed "
                     "(--allow-empty writes an empty FILE_ID.DIZ)\n";
        return 1;
    }
    MainState state;
    ZipArchiver zip;
    // No scratch folder: the description goes into each archive from memory,
    // so a killed command leaves no file of its own anywhere.
    DizContext ctx(state, zip, std::string());
    int failed = 0;
    // One save per archive: every archive is tried and reported on its own,
    // and the free-space test asks the file system that holds it.
    for (const std::string& given : archives) {
        std::error_code ec;
        const std::string archive = std::filesystem::absolute(given, ec).string();
        HeadlessDizHost host;
        state.currentFilePath = ec ? given : archive;
        const SaveOutcome outcome =
            saveDescription(ctx, host, bytes, std::vector<std::string>{state.currentFilePath});
        if (outcome.readOnlyDrive) {
            std::cerr << "dirtally-cli: " << given << ": Read only drive, not changed\n";
            ++failed;
            continue;
        }
        for (const Status& failure : outcome.failures) {
            std::cerr << "dirtally-cli: " << failure.toString() << "\n";
        }
        if (outcome.saved != 1) {
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace

}  // namespace dirtally

namespace dirtally::cli {

void addDizCommands(CLI::App& app, int& exitCode) {
    CLI::App* get =
        app.add_subcommand("get-diz", "Write an archive's FILE_ID.DIZ to standard output");
    auto getArchive = std::make_shared<std::string>();
    get->add_option("ARCHIVE", *getArchive, "ZIP, 7z, RAR, LHA, CAB, tar or ISO 9660 archive")
        ->required();
    get->callback(
        [getArchive, &exitCode] { exitCode = getDiz(*getArchive) == 0 ? kExitOk : kExitFailed; });

    CLI::App* set = app.add_subcommand(
        "set-diz",
        "Write FILE (or standard input) byte for byte as the FILE_ID.DIZ of each archive, "
        "keeping each archive's date");
    auto from = std::make_shared<std::string>();
    auto setArchives = std::make_shared<std::vector<std::string>>();
    set->add_option("--from", *from, "file holding the description (default: standard input)");
    auto allowEmpty = std::make_shared<bool>(false);
    set->add_flag("--allow-empty", *allowEmpty,
                  "write an empty FILE_ID.DIZ when the input is empty (refused otherwise)");
    set->add_option("ARCHIVE", *setArchives, "ZIP archives (others are refused, untouched)")
        ->required();
    set->callback([from, setArchives, allowEmpty, &exitCode] {
        exitCode = setDiz(*from, *setArchives, *allowEmpty) == 0 ? kExitOk : kExitFailed;
    });
}

}  // namespace dirtally::cli
