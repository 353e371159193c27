#pragma once

// DirTally's archive component, built on libzip. Callers set the settings,
// call one method and read back its result code (see ArchiveResult). All ZIP
// work in DirTally goes through one instance owned by the main window (or by
// the command line).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
    ZipArchiver();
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
    std::string TargetFolder;  // where Extract writes "file_id.diz"
    bool BooleanOption = false;
    // Set to stop the running operation; the request lapses when the
    // operation it stopped returns (the component clears it then).
    bool CancelRunning = false;

    // Progress, 0 to 100, as the Adding and Status events report it. The
    // handler may run pending window events (and so set CancelRunning).
    std::function<void(int completion)> Completion;

    // Writes the first matching member as TargetFolder/file_id.diz (removed
    // first, created anew, never through a link).
    std::int16_t Extract(std::int16_t options);
    // Removes every matching member. When the next call is an Add on the same
    // archive, the removal is staged and both are written in one rewrite, so
    // the archive never sits on disk without its description in between.
    std::int16_t Delete();
    std::int16_t Add(std::int16_t options);

    // The first matching member's bytes in memory, with Extract's checks and
    // codes, without touching the target folder. Used by the list maker.
    std::int16_t ExtractToMemory(std::string& bytes);

  private:
    struct Pending;
    std::int16_t readMember(std::string& bytes);
    void beginOperation();
    // Writes a staged Delete on its own (before any other operation).
    void flushPending();
    // One rewrite of the archive: removes the members named by deleteSpecs,
    // adds the files at addPaths under their file names.
    std::int16_t rewrite(const std::string& archiveName,
                         const std::vector<std::string>& deleteSpecs,
                         const std::vector<std::string>& addPaths);

    Pending* pending_ = nullptr;  // a staged Delete awaiting its Add
};

}  // namespace dirtally
