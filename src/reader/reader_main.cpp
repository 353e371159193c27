// dirtally-reader: reads the descriptions of archives of other formats
// (7z, RAR, LHA, CAB, tar, ISO 9660) for DirTally's programs, in a process
// of its own, so that a file which makes libarchive loop, eat memory or
// crash costs that process alone. The program that starts it hands over the
// archives already open; before the first one the reader limits its memory
// and its processor time and installs a system call filter that leaves it
// what reading an open file needs: it can open no file, start no program
// and reach no network.
//
//   dirtally-reader LC_CTYPE MEMORY_BYTES
//
// The socket to the program is descriptor 3 (reader_protocol.h).

#include <fcntl.h>
#include <iconv.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "archive/libarchive_reader.h"
#include "archive/reader_protocol.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DIRTALLY_READER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define DIRTALLY_READER_SANITIZED 1
#endif
#endif

#ifdef DIRTALLY_READER_SANITIZED
// The leak check at the end runs threads the filter refuses: a sanitizer
// build's reader ends without it. A crash ends it as it ends the reader of
// any other build, by its signal, rather than through the sanitizer's report.
extern "C" const char* __asan_default_options() {  // NOLINT(bugprone-reserved-identifier)
    return "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
}
#endif

namespace {

// Set when an allocation failed: the reading went over the memory limit,
// whatever libarchive made of the failure.
volatile bool allocationFailed = false;

}  // namespace

#ifndef DIRTALLY_READER_SANITIZED
// The C library's allocator, watched: every library of the reader allocates
// through these. (A sanitizer build keeps its own allocator and sets no
// memory limit.)
extern "C" {
void* __libc_malloc(std::size_t size);                     // NOLINT(bugprone-reserved-identifier)
void* __libc_calloc(std::size_t count, std::size_t size);  // NOLINT(bugprone-reserved-identifier)
void* __libc_realloc(void* block, std::size_t size);       // NOLINT(bugprone-reserved-identifier)
// NOLINTNEXTLINE(bugprone-reserved-identifier)
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) noexcept {
    void* p = __libc_malloc(size);
    if (p == nullptr) {
        allocationFailed = true;
    }
    return p;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    void* p = __libc_calloc(count, size);
    if (p == nullptr && count != 0 && size != 0) {
        allocationFailed = true;
    }
    return p;
}

void* realloc(void* block, std::size_t size) noexcept {
    void* p = __libc_realloc(block, size);
    if (p == nullptr && size != 0) {
        allocationFailed = true;
    }
    return p;
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        allocationFailed = true;
    }
    return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* p = memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}
}
#endif

namespace {

using dirtally::ArchiveFormat;
using dirtally::ArchiveReading;
namespace reader = dirtally::reader;

constexpr std::int16_t kOverLimit = 125;

// A comparison of system call argument index, as libseccomp's SCMP_A*
// macros make it (they build it as a C99 compound literal).
scmp_arg_cmp argument(unsigned int index, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
    scmp_arg_cmp cmp{};
    cmp.arg = index;
    cmp.op = op;
    cmp.datum_a = a;
    cmp.datum_b = b;
    return cmp;
}

// The system calls reading an open archive needs; every other one fails
// with EPERM (open() among them: the reader reaches files only through the
// descriptors it is given). Memory may not become executable.
bool installFilter() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (filter == nullptr) {
        return false;
    }
    bool ok = true;
    auto allow = [&](int call) {
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
    };
    for (const int call : {
             SCMP_SYS(read),
             SCMP_SYS(readv),
             SCMP_SYS(pread64),
             SCMP_SYS(preadv),
             SCMP_SYS(write),
             SCMP_SYS(writev),
             SCMP_SYS(recvmsg),
             SCMP_SYS(sendmsg),
             SCMP_SYS(lseek),
             SCMP_SYS(fstat),
             SCMP_SYS(close),
             SCMP_SYS(munmap),
             SCMP_SYS(mremap),
             SCMP_SYS(brk),
             SCMP_SYS(madvise),
             SCMP_SYS(futex),
             SCMP_SYS(exit),
             SCMP_SYS(exit_group),
             SCMP_SYS(rt_sigreturn),
             SCMP_SYS(rt_sigprocmask),
             SCMP_SYS(restart_syscall),
             SCMP_SYS(getrusage),
             SCMP_SYS(prlimit64),
             SCMP_SYS(clock_gettime),
             SCMP_SYS(gettimeofday),
             SCMP_SYS(getpid),
             SCMP_SYS(gettid),
             SCMP_SYS(sched_yield),
             SCMP_SYS(getrandom),
         }) {
        allow(call);
    }
    // send() on the connected socket: sendto() to no address.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(sendto), 1,
                                argument(4, SCMP_CMP_EQ, 0)) == 0;
    // fstat() is fstatat(fd, "", AT_EMPTY_PATH): no path is looked up.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1,
                                argument(3, SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)) == 0;
    // Descriptor flags may be read, never changed.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1,
                                argument(1, SCMP_CMP_EQ, F_GETFL)) == 0;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1,
                                argument(1, SCMP_CMP_EQ, F_GETFD)) == 0;
    for (const int call : {SCMP_SYS(mmap), SCMP_SYS(mprotect)}) {
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                                    argument(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
    }
    ok = ok && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return ok;
}

// Everything that would open a file later is done before the filter: the
// libraries loaded, the character set conversions' tables and the time
// zone read.
bool prepare(const char* ctype, std::uint64_t memoryBytes) {
    // No death signal with the program: it would come when the thread that
    // started the reader ends. An idle reader sees its socket close when the
    // program ends; a reading one ends at its processor time limit.
    // Nothing but the socket stays open.
    (void)close_range(reader::kSocketFd + 1, ~0U, 0);
    const rlimit noCore{0, 0};
    (void)setrlimit(RLIMIT_CORE, &noCore);
    std::setlocale(LC_CTYPE, ctype);
    tzset();
    if (iconv_t cd = iconv_open("UTF-8", "UTF-16LE"); cd != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(cd);
    }
    // libarchive loaded, and each format's reading tried on nothing, so
    // that what the libraries set up once is there.
    if (const int empty = open("/dev/null", O_RDONLY | O_CLOEXEC); empty >= 0) {
        for (const ArchiveFormat format :
             {ArchiveFormat::SevenZip, ArchiveFormat::Rar, ArchiveFormat::Lha, ArchiveFormat::Cab,
              ArchiveFormat::Tar, ArchiveFormat::Iso}) {
            (void)dirtally::readArchiveDescriptionFromFd(empty, format);
        }
        close(empty);
    }
#ifndef DIRTALLY_READER_SANITIZED
    if (memoryBytes != 0) {
        const rlimit data{memoryBytes, memoryBytes};
        if (setrlimit(RLIMIT_DATA, &data) != 0) {
            return false;
        }
    }
#else
    (void)memoryBytes;
#endif
    return installFilter();
}

bool writeAll(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = send(reader::kSocketFd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool reply(const ArchiveReading& reading) {
    reader::ReplyHead head;
    head.result = reading.result;
    head.bytesSize = static_cast<std::uint32_t>(
        std::min<std::size_t>(reading.bytes.size(), reader::kMaxReplyBytes));
    head.textSize = static_cast<std::uint32_t>(
        std::min<std::size_t>(reading.errorText.size(), reader::kMaxReplyText));
    head.memberSize = static_cast<std::uint32_t>(
        std::min<std::size_t>(reading.faultyMember.size(), reader::kMaxReplyText));
    head.unpacked = reading.unpacked;
    head.flags = reading.faultInDescription ? reader::kFaultInDescription : 0;
    // One send for the whole reply: the program wakes once for it.
    std::string out(reinterpret_cast<const char*>(&head), sizeof head);
    out.append(reading.bytes, 0, head.bytesSize);
    out.append(reading.errorText, 0, head.textSize);
    out.append(reading.faultyMember, 0, head.memberSize);
    return writeAll(out.data(), out.size());
}

// The next request and the descriptor sent with it (-1 when none came).
bool receive(reader::Request& request, int& fd) {
    fd = -1;
    iovec iov{&request, sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = 0;
    do {
        n = recvmsg(reader::kSocketFd, &msg, MSG_WAITALL | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len == CMSG_LEN(sizeof(int))) {
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        }
    }
    if (n != static_cast<ssize_t>(sizeof request)) {
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    return true;
}

// Processor time the reader has used, in seconds, rounded up.
rlim_t cpuSecondsUsed() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        return 0;
    }
    return static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    struct stat st {};
    if (fstat(reader::kSocketFd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return 2;
    }
    if (!prepare(argv[1], std::strtoull(argv[2], nullptr, 10))) {
        return 3;
    }
    for (;;) {
        reader::Request request;
        int fd = -1;
        if (!receive(request, fd)) {
            return 0;  // the program closed its end
        }
        if (request.kind == reader::RequestKind::TryOpen) {
            const int opened = open("/dev/null", O_RDONLY | O_CLOEXEC);
            const int error = opened < 0 ? errno : 0;
            if (opened >= 0) {
                close(opened);
            }
            if (fd >= 0) {
                close(fd);
            }
            ArchiveReading tried;
            tried.result = static_cast<std::int16_t>(error);
            if (!reply(tried)) {
                return 0;
            }
            continue;
        }
        if (fd < 0) {
            return 4;
        }
        // The processor time limit ends a reading that loops even when the
        // program is not there to: SIGXCPU ends the reader.
        const rlim_t cpuLimit = cpuSecondsUsed() + request.cpuSeconds;
        const rlimit cpu{cpuLimit, RLIM_INFINITY};
        (void)setrlimit(RLIMIT_CPU, &cpu);
        ArchiveReading reading;
        try {
            reading = dirtally::readArchiveDescriptionFromFd(
                fd, static_cast<ArchiveFormat>(request.format), request.unpackBudget);
        } catch (const std::bad_alloc&) {
            allocationFailed = true;
        }
        close(fd);
        if (allocationFailed) {
            // Whatever the libraries made of it, the reading is not sound:
            // the reader says so and ends, its heap in an unknown state.
            ArchiveReading over;
            over.result = kOverLimit;
            over.errorText = "the reading went over the reader's memory limit";
            (void)reply(over);
            return 5;
        }
        if (!reply(reading)) {
            return 0;
        }
    }
}
