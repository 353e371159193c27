/*
 * Turns SIGTERM, SIGHUP and SIGINT into the received signal: the handler writes the signal number
 * to a pipe as one byte. A notifier on the read end runs readPending in the event loop, which
 * drains the pipe and emits the newest number. The pipe ends are file-scope globals shared with
 * the handler.
 */
#include "shell/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>

namespace dirtally {

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGHUP, SIGINT};

// The pipe's ends; the handler writes to the second.
int gReadEnd = -1;
volatile std::sig_atomic_t gWriteEnd = -1;

extern "C" void onTerminationSignal(int signalNumber) {
    // Async-signal-safe: one write, errno kept. A full pipe already holds a
    // request that the event loop has yet to read.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(gWriteEnd, &byte, 1);
    errno = savedErrno;
}

void restoreDefaults() {
    for (int signalNumber : kSignals)
        std::signal(signalNumber, SIG_DFL);
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    std::array<int, 2> ends{};
    // Non-blocking ends let the handler's write fail on a full pipe rather than hang, and they end
    // readPending's loop once the pipe is empty.
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    gReadEnd = ends[0];
    gWriteEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kSignals) {
        if (::sigaction(signalNumber, &action, nullptr) != 0) {
            // One failure undoes all three handlers, so none is left writing to the pipe ends
            // closed next.
            restoreDefaults();
            ::close(ends[0]);
            ::close(ends[1]);
            gReadEnd = -1;
            gWriteEnd = -1;
            return;
        }
    }
    notifier_ = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
}

TerminationSignals::~TerminationSignals() {
    if (notifier_ == nullptr)
        return;
    restoreDefaults();
    delete notifier_;
    ::close(gReadEnd);
    ::close(gWriteEnd);
    gReadEnd = -1;
    gWriteEnd = -1;
}

void TerminationSignals::readPending() {
    std::array<unsigned char, 16> bytes{};
    ssize_t got = 0;
    int latest = 0;
    while ((got = ::read(gReadEnd, bytes.data(), bytes.size())) > 0)
        latest = bytes[static_cast<std::size_t>(got) - 1];
    if (latest == 0)
        return;
    last_ = latest;
    emit received(latest);
}

}  // namespace dirtally
