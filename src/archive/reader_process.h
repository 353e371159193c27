#pragma once

// Archives of other formats are read in a process of their own, the reader
// (dirtally-reader): libarchive and the compressors run on bytes from
// anywhere, and a file that makes them loop, eat memory or crash must cost
// one archive's code, not the list run. The reader is started when first
// needed and kept for every archive after, until the list run ends
// (endIdleReaders); it gets each archive already
// open (it can open nothing itself: a system call filter leaves it reading,
// memory and its socket), with a limit on its memory and on the time one
// archive may take. When a reading goes over either, or the reader dies,
// the archive gets 125, the reader is ended, and the next archive starts a
// new one. Several threads read at once through a pool of readers: each
// reading takes an idle reader or starts one, and gives it back after.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "archive/libarchive_reader.h"

namespace dirtally {

namespace ArchiveResult {
// The archive could not be read safely: its reading went over the reader's
// time or memory, or the reader died on it.
inline constexpr std::int16_t ReadUnsafely = 125;
}  // namespace ArchiveResult

struct ReaderLimits {
    // Processor time one archive may take. DIRTALLY_READER_SECONDS, when
    // set to a number from 1 to 3600, gives it instead, and three times as
    // many seconds of time.
    unsigned cpuSeconds = 10;
    // Time one archive may take, waiting on a slow disk included.
    std::chrono::milliseconds wallTime{60'000};
    // The most memory the reader may hold (its heap and other private
    // memory), whatever the archive.
    std::uint64_t memoryBytes = 1024ULL * 1024 * 1024;
};

// The limits readings take by default (DIRTALLY_READER_SECONDS applied).
ReaderLimits defaultReaderLimits();

// Asked now and then while a reading waits; true stops it: the reader is
// ended and the reading gives Aborted (190).
using StopCheck = std::function<bool()>;

// One reader process, started by the first reading. Not for several
// threads at once.
class ReaderProcess {
  public:
    explicit ReaderProcess(const ReaderLimits& limits = defaultReaderLimits());
    ~ReaderProcess();
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;

    // Reads the description of the archive open at fd (which stays the
    // caller's), as readArchiveDescription does, within the limits: 125
    // when the reading went over them or the reader died, 190 when stop
    // asked for it, 101 when no reader could be started.
    ArchiveReading read(int fd, ArchiveFormat format, std::uint64_t unpackBudget = kUnpackBudget,
                        const StopCheck& stop = {});
    // The error an open() of a file gets in the reader (0 when it opened),
    // or -1 when the reader cannot be asked.
    int tryOpen();
    // The running reader's process id; 0 when none runs.
    pid_t pid() const { return pid_; }

  private:
    bool start(std::string& why);
    // Ends the reader (killed unless it ended by itself) and tells how it
    // ended, for a reading it failed.
    std::string end(bool kill);
    ArchiveReading failure(std::int16_t code, std::string why);

    ReaderLimits limits_;
    pid_t pid_ = 0;
    int socket_ = -1;
};

// readArchiveDescription through a reader of the pool, kept until
// endIdleReaders (a list run ends its readers as it ends): the archive is opened here (101 as
// before when it cannot be) and handed over.
ArchiveReading readArchiveDescriptionSafely(const std::string& path, ArchiveFormat format,
                                            const StopCheck& stop = {},
                                            std::uint64_t unpackBudget = kUnpackBudget);

// Ends the readers of the pool that are not reading now; the next reading
// starts a new one.
void endIdleReaders();

// Where the reader program is: DIRTALLY_READER when set (a test's or a
// developer's other build; ignored in a program run with raised
// privileges), else <libdir>/dirtally beside the MP3 tag module, found
// from the running program's folder. Empty, with why, when it cannot be
// told.
std::string readerProgramPath(std::string& why);

}  // namespace dirtally
