#pragma once

// DirTally's archive component: it reads archives with libzip and writes
// them with its own ZIP records (zip_directory.h). Callers set the settings,
// call one method and read back its result code (see ArchiveResult). All ZIP
// work in DirTally goes through one instance owned by the main window (or by
// the command line).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace dirtally {

// Result codes of the archive component.
namespace ArchiveResult {
inline constexpr std::int16_t Success = 0;
inline constexpr std::int16_t NothingToDo = 140;   // no member matches
inline constexpr std::int16_t Aborted = 190;       // stopped through CancelRunning
inline constexpr std::int16_t CannotOpen = 101;    // missing, unreadable, not a regular file
inline constexpr std::int16_t NotAnArchive = 102;  // not ZIP, or damaged directory
inline constexpr std::int16_t DamagedData = 120;   // CRC mismatch, bad compressed data
inline constexpr std::int16_t Encrypted = 121;
inline constexpr std::int16_t UnsupportedMethod = 122;
inline constexpr std::int16_t TooLarge = 123;     // member above the description limit
inline constexpr std::int16_t CannotWrite = 130;  // target folder or archive not writable
}  // namespace ArchiveResult

// Largest member that is ever extracted: 1 MiB.
inline constexpr std::uint64_t kDescriptionLimit = 1024 * 1024;

class ZipArchiver {
  public:
    // Writing (the target file, the new archive) goes through fs.
    explicit ZipArchiver(FileSystem& fs = realFileSystem());
    ~ZipArchiver();
    ZipArchiver(const ZipArchiver&) = delete;
    ZipArchiver& operator=(const ZipArchiver&) = delete;

    // Settings.
    std::string ArchiveName;  // full path of the archive
    // What to process: one or more names, each ended by a CR; for Extract a
    // single name may stand without its CR. Matches root members whose whole
    // stored name equals it ignoring ASCII case. For Add: paths of files to
    // add, each stored under its file name.
    std::string FileSpec;
    std::string TargetFolder;    // where Extract writes "file_id.diz"
    bool BooleanOption = false;  // callers set it false; it changes nothing
    // Set to stop the running operation; the request lapses when the
    // operation it stopped returns (the component clears it then). A request
    // made while nothing runs has nothing to stop and is dropped when the
    // next operation starts, except between a Delete and the Add that
    // completes it: that stops both.
    bool CancelRunning = false;

    // When set, an updated archive keeps the calendar date of its last-write
    // time (local time) and takes the time of day of the update; the date is
    // on the new archive before it replaces the old one.
    bool KeepDate = false;

    // Whether Extract and ExtractToMemory read a small stored or deflated
    // member straight from the archive's bytes (zip_direct_read.h) where
    // that gives libzip's result for sure, sparing libzip's set-up for each
    // archive of a list run. Off, libzip reads every member.
    bool DirectRead = true;

    // Why the last operation did not succeed, in words (with the system's
    // error text where there is one); empty after a success.
    std::string ErrorText;

    // Progress, 0 to 100, as the Adding and Status events report it. The
    // handler may run pending window events (and so set CancelRunning).
    std::function<void(int completion)> Completion;

    // Writes the first matching member as TargetFolder/file_id.diz. That file
    // is removed first, whatever the outcome, and created anew, never through
    // a link; a write that fails (130) leaves no file behind.
    std::int16_t Extract(std::int16_t options);
    // Removes every matching member. When the next call is an Add on the same
    // archive, the removal is staged and both are written in one rewrite, so
    // the archive never sits on disk without its description in between. Any
    // other call writes the staged removal first (so does the destructor).
    // Returns 101, 102 or 140 (nothing written) or 0 when members match.
    // An archive that loses its last member stays as an empty archive.
    std::int16_t Delete();
    // Adds each file of FileSpec at the root under its file name, replacing
    // members of that name in any case. The archive is rewritten beside itself
    // and renamed over the old one: at every moment it is the old or the new
    // archive, whole. Untouched members are copied bit for bit; permission
    // bits, owner and extended attributes are kept; a link is followed and
    // stays. The new archive is read back with libzip before it replaces the
    // old one. 101 when the archive or a file to add cannot be opened, 102
    // when the archive is not one, libzip reads its members differently, or
    // readers that count back from the end record would find another
    // directory (readZipDirectory), 130 when it cannot be written (full or
    // read-only file system, an archive the user may not write, one with
    // several hard links, an owner or extended attribute the new file cannot
    // keep, an archive another program changed while it was copied), 190
    // when cancelled; the archive is unchanged after any of them (as the
    // other program left it, in that case). Updates of one archive from
    // several processes run one after the other.
    std::int16_t Add(std::int16_t options);
    // Add, with bytes as the member name instead of a file's contents.
    std::int16_t AddFromMemory(const std::string& name, const std::string& bytes);

    // The first matching member's bytes in memory, with Extract's checks and
    // codes, without touching the target folder. Used by the list maker.
    std::int16_t ExtractToMemory(std::string& bytes);

  private:
    struct Pending;
    struct NewMember {
        std::string name;
        std::string bytes;
    };
    std::int16_t readMember(std::string& bytes);
    std::int16_t add(std::vector<NewMember> members, bool fromFiles);
    std::int16_t fail(std::int16_t code, std::string why);
    void beginOperation();
    // Writes a staged Delete on its own (before any other operation).
    void flushPending();
    // One rewrite of the archive: removes the members named by deleteSpecs,
    // adds the new members. checked: what the staged Delete read, if any.
    std::int16_t rewrite(const std::string& archiveName,
                         const std::vector<std::string>& deleteSpecs,
                         const std::vector<NewMember>& added, Pending* checked = nullptr);

    FileSystem& fs_;
    Pending* pending_ = nullptr;  // a staged Delete awaiting its Add
};

}  // namespace dirtally
