/*
 * Runs archive reading in a separate helper process and talks to it over a Unix socket pair. start
 * spawns the helper with its socket end as descriptor 3. read sends a Request with the archive
 * descriptor attached, then waits for a ReplyHead and its three texts under a wall-clock deadline,
 * asking an optional stop check. end closes the socket, kills when asked, and reaps the child. A
 * process-wide pool under a mutex keeps live readers for reuse, each used by one thread between
 * taking it and giving it back.
 */
#include "archive/reader_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "archive/reader_protocol.h"
#include "platform/file_system.h"
#include "platform/posix_io.h"

// Passed to posix_spawn so the reader gets the program's environment.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace dirtally {

namespace {

// How often a waiting reading looks at its stop check.
constexpr std::chrono::milliseconds kStopTick{20};

using Clock = std::chrono::steady_clock;

// Ready means bytes or the end of the stream can be read; Failed is a poll or receive error, or
// the reader's end closing.
enum class Wait { Ready, TimedOut, Stopped, Failed };

// Waits until socket has something to read, the deadline passes or stop
// asks to stop.
Wait waitReadable(int socket, Clock::time_point deadline, const StopCheck& stop) {
    // With a stop check, polls in ticks of at most 20 ms so stop is asked between them; without
    // one, a single poll spans the time left.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return Wait::TimedOut;
        }
        pollfd p{socket, POLLIN, 0};
        const auto tick = stop ? std::min(left, kStopTick) : left;
        // The +1 makes up for truncating to whole milliseconds, so poll does not wake just short
        // of the deadline and spin. A timeout (0) or EINTR loops back.
        const int n = ::poll(&p, 1, static_cast<int>(tick.count()) + 1);
        if (n > 0) {
            return Wait::Ready;  // data, or the reader's end closed
        }
        if (n < 0 && errno != EINTR) {
            return Wait::Failed;
        }
        if (stop && stop()) {
            return Wait::Stopped;
        }
    }
}

// Reads size bytes of the reply.
Wait receiveAll(int socket, void* data, std::size_t size, Clock::time_point deadline,
                const StopCheck& stop) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        if (const Wait w = waitReadable(socket, deadline, stop); w != Wait::Ready) {
            return w;
        }
        // Non-blocking, so a read that poll called ready cannot block past the deadline; EAGAIN
        // goes back to waiting.
        const ssize_t n = ::recv(socket, p, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // 0 is the end of the stream: the reader closed its end or died.
        if (n <= 0) {
            return Wait::Failed;  // the reader ended
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return Wait::Ready;
}

// Sends the whole Request in one message, with fd attached as SCM_RIGHTS when it is not negative.
bool sendRequest(int socket, const reader::Request& request, int fd) {
    iovec iov{const_cast<reader::Request*>(&request), sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t n = 0;
    do {
        // MSG_NOSIGNAL makes a gone reader give EPIPE instead of SIGPIPE; a short send counts as
        // failure.
        n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof request);
}

// Whole seconds, truncated: 60000 ms gives "60 seconds", 1000 ms "1 second".
std::string seconds(std::chrono::milliseconds time) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(time).count();
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

}  // namespace

ReaderLimits defaultReaderLimits() {
    ReaderLimits limits;
    // secure_getenv gives null in a program run with raised privileges, leaving the defaults. The
    // text must be a whole number with nothing after it: "20" gives 20 s of processor time and
    // 60000 ms of wall time, while "20s" or "0" change nothing.
    if (const char* text = ::secure_getenv("DIRTALLY_READER_SECONDS"); text != nullptr) {
        char* end = nullptr;
        const unsigned long s = std::strtoul(text, &end, 10);
        if (end != text && *end == '\0' && s >= 1 && s <= 3600) {
            limits.cpuSeconds = static_cast<unsigned>(s);
            limits.wallTime = std::chrono::milliseconds(s * 3000);
        }
    }
    return limits;
}

std::string readerProgramPath(std::string& why) {
    return besideProgram("DIRTALLY_READER", DIRTALLY_READER_FROM_PROGRAM, "dirtally-reader", why);
}

ReaderProcess::ReaderProcess(const ReaderLimits& limits) : limits_(limits) {}

// Kills and reaps any running reader, so none outlives its object.
ReaderProcess::~ReaderProcess() {
    (void)end(true);
}

bool ReaderProcess::start(std::string& why) {
    const std::string program = readerProgramPath(why);
    if (program.empty()) {
        return false;
    }
    int pair[2] = {-1, -1};
    // Close-on-exec keeps both ends out of the reader except through the dup2 below, whose copy
    // does not carry the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        why = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The reader's end becomes its descriptor 3 (without close-on-exec).
    posix_spawn_file_actions_adddup2(&actions, pair[1], reader::kSocketFd);
    // A group of its own: Ctrl+C in a terminal is the program's to handle.
    // Signals come in with their default actions and none blocked.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // SIGKILL and SIGSTOP cannot have their actions set, so they are left out of the set.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The character set libarchive converts names to is the program's.
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    std::string ctypeArg = ctype == nullptr ? "C" : ctype;
    std::string memoryArg = std::to_string(limits_.memoryBytes);
    std::string programArg = program;
    // The reader gets the LC_CTYPE name and the memory limit in bytes as its two arguments.
    char* argv[] = {programArg.data(), ctypeArg.data(), memoryArg.data(), nullptr};
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    // pair[1] is closed above whatever the outcome, so only the reader holds that end and recv
    // here sees the stream end once it exits.
    if (error != 0) {
        ::close(pair[0]);
        why = program + ": " + std::strerror(error);
        return false;
    }
    pid_ = pid;
    socket_ = pair[0];
    return true;
}

// Closing the socket first lets a reader waiting for a request see the end and exit, so the
// waitpid below does not wait on a live reader when it is not killed.
std::string ReaderProcess::end(bool kill) {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
    if (pid_ <= 0) {
        return {};
    }
    if (kill) {
        ::kill(pid_, SIGKILL);
    }
    int status = 0;
    pid_t got = 0;
    do {
        got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    // pid_ 0 makes the next read or tryOpen start a new reader.
    pid_ = 0;
    // A killed reader, or one that could not be waited for, gives no text. Otherwise exit status
    // 3, for example, gives "the archive reader ended (status 3)".
    if (got <= 0 || kill) {
        return {};
    }
    if (WIFSIGNALED(status)) {
        if (WTERMSIG(status) == SIGXCPU) {
            return "the reading took more than " + std::to_string(limits_.cpuSeconds) +
                   " seconds of processor time";
        }
        return std::string("the archive reader ended on signal ") + ::strsignal(WTERMSIG(status));
    }
    return "the archive reader ended (status " + std::to_string(WEXITSTATUS(status)) + ")";
}

ArchiveReading ReaderProcess::failure(std::int16_t code, std::string why) {
    ArchiveReading r;
    r.result = code;
    r.errorText = std::move(why);
    return r;
}

ArchiveReading ReaderProcess::read(int fd, ArchiveFormat format, std::uint64_t unpackBudget,
                                   const StopCheck& stop) {
    reader::Request request;
    request.kind = reader::RequestKind::Read;
    request.format = static_cast<std::int32_t>(format);
    request.unpackBudget = unpackBudget;
    request.cpuSeconds = limits_.cpuSeconds;
    // A reader kept from before may have gone meanwhile: a new one is
    // started once when the request cannot be handed over.
    bool sent = false;
    // At most two tries. A kept reader that died may fail the send; end(true) then reaps it and
    // sets pid_ to 0, and the second try starts a new one.
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        if (pid_ == 0) {
            std::string why;
            if (!start(why)) {
                return failure(ArchiveResult::CannotOpen,
                               "cannot start the archive reader: " + why);
            }
        }
        sent = sendRequest(socket_, request, fd);
        if (!sent) {
            (void)end(true);
        }
    }
    if (!sent) {
        return failure(ArchiveResult::CannotOpen, "cannot hand the archive to its reader");
    }

    // The deadline counts from the handing over and covers the head and all three texts.
    const Clock::time_point deadline = Clock::now() + limits_.wallTime;
    reader::ReplyHead head;
    Wait w = receiveAll(socket_, &head, sizeof head, deadline, stop);
    ArchiveReading r;
    if (w == Wait::Ready) {
        // Sizes are checked before any resize, so a bad head cannot ask for a huge allocation; it
        // is handled like a dead reader.
        if (head.bytesSize > reader::kMaxReplyBytes || head.textSize > reader::kMaxReplyText ||
            head.memberSize > reader::kMaxReplyText) {
            w = Wait::Failed;
        } else {
            r.result = static_cast<std::int16_t>(head.result);
            r.unpacked = head.unpacked;
            r.faultInDescription = (head.flags & reader::kFaultInDescription) != 0;
            r.bytes.resize(head.bytesSize);
            r.errorText.resize(head.textSize);
            r.faultyMember.resize(head.memberSize);
            // The texts come in the order the reader sends them; the first wait that is not Ready
            // skips the rest.
            for (std::string* part : {&r.bytes, &r.errorText, &r.faultyMember}) {
                if (w == Wait::Ready) {
                    w = receiveAll(socket_, part->data(), part->size(), deadline, stop);
                }
            }
        }
    }
    switch (w) {
        case Wait::Ready:
            // Any other result keeps the reader for the next archive.
            if (r.result == ArchiveResult::ReadUnsafely) {
                (void)end(false);  // the reader ends itself after such a reading
            }
            return r;
        case Wait::Stopped:
            (void)end(true);
            return failure(ArchiveResult::Aborted, "stopped");
        case Wait::TimedOut:
            (void)end(true);
            return failure(ArchiveResult::ReadUnsafely,
                           "the reading took longer than " + seconds(limits_.wallTime));
        case Wait::Failed:
            break;
    }
    // The reader died: whatever its state, a new one reads the next archive.
    std::string why = end(false);
    // end(false) waits for the reader and turns its exit status or signal into the reason, SIGXCPU
    // into the processor-time text.
    return failure(ArchiveResult::ReadUnsafely,
                   why.empty() ? "the archive reader stopped answering" : why);
}

// Starts a reader if none runs and sends a TryOpen with no descriptor. It then waits without a
// stop check for a head with no texts; any mismatch kills the reader and gives -1.
int ReaderProcess::tryOpen() {
    if (pid_ == 0) {
        std::string why;
        if (!start(why)) {
            return -1;
        }
    }
    reader::Request request;
    request.kind = reader::RequestKind::TryOpen;
    reader::ReplyHead head;
    if (!sendRequest(socket_, request, -1) ||
        receiveAll(socket_, &head, sizeof head, Clock::now() + limits_.wallTime, {}) !=
            Wait::Ready ||
        head.bytesSize != 0 || head.textSize != 0) {
        (void)end(true);
        return -1;
    }
    return head.result;
}

namespace {

// The readers not reading now, for the whole program. Never destroyed: at
// the program's end the readers see their sockets close and end themselves.
struct ReaderPool {
    std::mutex mutex;
    std::vector<std::unique_ptr<ReaderProcess>> idle;
};

ReaderPool& pool() {
    // Created once, thread-safely, as a function-local static, and never freed.
    static auto* p = new ReaderPool;  // NOLINT(cppcoreguidelines-owning-memory)
    return *p;
}

}  // namespace

void endIdleReaders() {
    // The readers are taken out under the lock and destroyed after it, so ending and waiting for
    // them never holds the mutex other readings need.
    std::vector<std::unique_ptr<ReaderProcess>> idle;
    {
        ReaderPool& p = pool();
        const std::lock_guard<std::mutex> lock(p.mutex);
        idle.swap(p.idle);
    }
    idle.clear();  // each one ended and waited for
}

ArchiveReading readArchiveDescriptionSafely(const std::string& path, ArchiveFormat format,
                                            const StopCheck& stop, std::uint64_t unpackBudget) {
    // ArchiveFormat::None is read here without a reader.
    if (format == ArchiveFormat::None) {
        return readArchiveDescription(path, format, unpackBudget);
    }
    std::string why;
    struct stat st {};
    // Opened here because the reader can open nothing itself; FdCloser closes this descriptor when
    // the reading returns.
    const int fd = openRegularFile(path, &st, &why);
    if (fd < 0) {
        ArchiveReading r;
        r.result = ArchiveResult::CannotOpen;
        r.errorText = "cannot open the archive: " + why;
        return r;
    }
    const FdCloser closeFd(fd);
    std::unique_ptr<ReaderProcess> reader;
    {
        ReaderPool& p = pool();
        const std::lock_guard<std::mutex> lock(p.mutex);
        // Takes the most recently returned reader; the lock is held only while the pool changes,
        // never during a reading.
        if (!p.idle.empty()) {
            reader = std::move(p.idle.back());
            p.idle.pop_back();
        }
    }
    if (!reader) {
        reader = std::make_unique<ReaderProcess>();
    }
    ArchiveReading r = reader->read(fd, format, unpackBudget, stop);
    // Only a reader still running goes back. One ended by its reading is destroyed with its
    // object, and a later reading starts another.
    if (reader->pid() != 0) {
        ReaderPool& p = pool();
        const std::lock_guard<std::mutex> lock(p.mutex);
        p.idle.push_back(std::move(reader));
    }
    return r;
}

}  // namespace dirtally
