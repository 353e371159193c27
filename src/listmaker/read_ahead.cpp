#include "listmaker/read_ahead.h"

#include <algorithm>
#include <utility>

#include "archive/zip_archiver.h"
#include "tags/mp3_tag_reader.h"

namespace dirtally {

namespace {

// A moment's pause in a loop that waits for another core.
void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// How long the walk looks for a result being read before it sleeps.
constexpr std::chrono::microseconds kSpin{200};
// How long an idle worker looks for work before it sleeps: between one
// folder's last file and the next folder's first (or its listing) the walk
// takes about as long, and waking a sleeping thread longer.
constexpr std::chrono::microseconds kIdleSpin{300};

// Spins while value stays seen, up to spin; true when it changed.
bool changesWithin(const std::atomic<std::uint64_t>& value, std::uint64_t seen,
                   std::chrono::microseconds spin) {
    const auto until = std::chrono::steady_clock::now() + spin;
    for (unsigned n = 1; value.load(std::memory_order_acquire) == seen; ++n) {
        if (n % 64 == 0 && std::chrono::steady_clock::now() >= until) {
            return false;
        }
        pauseBriefly();
    }
    return true;
}

}  // namespace

ReadAhead::ReadAhead(unsigned jobs, std::size_t window, FileSystem& fs)
    : fs_(fs),
      ring_(window == 0 ? 1 : window),
      wakeBatch_(std::max<std::size_t>(1, window / 4)),
      jobs_(jobs) {}

ReadAhead::~ReadAhead() {
    clear(true);
    {
        const MutexLock lock(mutex_);
        stopping_ = true;
        posted_.fetch_add(1, std::memory_order_release);
    }
    queued_.notifyAll();
    for (std::thread& t : threads_) {
        t.join();
    }
}

void ReadAhead::submit(std::size_t index, FactsRequest request) {
    // The workers start with the first file to read: a run whose files all
    // come from the cache stays on one thread.
    if (threads_.size() < jobs_) {
        threads_.reserve(jobs_);
        for (unsigned i = 0; i < jobs_; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    }
    // The slot is free (taken back, or never used): no worker looks at it
    // before it is published.
    Slot& slot = slotAt(staged_);
    slot.index = index;
    slot.request = std::move(request);
    slot.state = SlotState::Queued;
    slot.done.store(false, std::memory_order_relaxed);
    slot.progress.store(-1, std::memory_order_relaxed);
    ++staged_;
}

void ReadAhead::publish() {
    if (staged_ == tail_) {
        return;
    }
    bool wake = false;
    {
        const MutexLock lock(mutex_);
        tail_ = staged_;
        posted_.fetch_add(1, std::memory_order_release);
        // A busy worker finds the files when it is done with its own. An
        // idle one is woken once a few files wait, not for each: a wake-up
        // costs more than reading a small archive. take() wakes one for the
        // file the walk waits for.
        wake = idle_ > 0 && tail_ - started_ >= wakeBatch_;
    }
    if (wake) {
        queued_.notifyOne();
    }
}

bool ReadAhead::take(std::size_t index, FactsRead& result, std::chrono::milliseconds wait,
                     int& progress) {
    if (!holds(index)) {
        return false;
    }
    Slot& slot = slotAt(head_);
    // A file being read is most often read within microseconds, and putting
    // the walk to sleep and waking it costs far more: it looks again for a
    // moment before it sleeps.
    if (!slot.done.load(std::memory_order_acquire)) {
        const auto until = std::chrono::steady_clock::now() + kSpin;
        for (unsigned n = 1; !slot.done.load(std::memory_order_acquire); ++n) {
            if (n % 64 == 0 && std::chrono::steady_clock::now() >= until) {
                break;
            }
            pauseBriefly();
        }
    }
    const MutexLock lock(mutex_);
    if (slot.state != SlotState::Done) {
        if (started_ != tail_ && idle_ > 0) {
            queued_.notifyAll();
        }
        // Waking the walk costs more than reading a small archive: once it
        // has to wait, it waits for a run of files, up to the last file
        // handed over, so that it writes them without waking once per file.
        // A file that takes long still shows its progress at each step.
        waitFor_ = std::min(head_ + wakeBatch_, tail_) - 1;
        walkWaiting_ = true;
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!awaitedDone() && done_.waitUntil(mutex_, until)) {
        }
        walkWaiting_ = false;
    }
    if (slot.state != SlotState::Done) {
        progress = slot.progress.load(std::memory_order_relaxed);
        return false;
    }
    takeHead(result);
    return true;
}

bool ReadAhead::tryTake(std::size_t index, FactsRead& result) {
    if (!holds(index) || !slotAt(head_).done.load(std::memory_order_acquire)) {
        return false;
    }
    // Read and done: no worker touches the slot any more, and none looks at
    // head_ unless the walk waits.
    takeHead(result);
    return true;
}

bool ReadAhead::claimNext(std::size_t& slot, FactsRequest& request) {
    const MutexLock lock(mutex_);
    if (started_ == tail_) {
        return false;
    }
    slot = started_;
    Slot& claimed = begin();
    request = std::move(claimed.request);
    claimed.request = FactsRequest();
    return true;
}

void ReadAhead::complete(std::size_t slot, FactsRead result) {
    const MutexLock lock(mutex_);
    finish(slotAt(slot), std::move(result));
}

void ReadAhead::takeHead(FactsRead& result) {
    Slot& slot = slotAt(head_);
    result = std::move(slot.result);
    slot.result = FactsRead();
    slot.request = FactsRequest();
    ++head_;
}

ReadAhead::Slot& ReadAhead::begin() {
    Slot& slot = slotAt(started_++);
    slot.state = SlotState::Running;
    ++running_;
    return slot;
}

void ReadAhead::finish(Slot& slot, FactsRead result) {
    slot.result = std::move(result);
    slot.state = SlotState::Done;
    slot.done.store(true, std::memory_order_release);
    --running_;
}

bool ReadAhead::awaitedDone() const {
    // Files are begun in order, so the run is read when its first and last
    // files are, or when nothing more is being read (the rest was dropped).
    if (running_ == 0 && started_ == tail_) {
        return true;
    }
    return slotAt(head_).state == SlotState::Done && slotAt(waitFor_).state == SlotState::Done;
}

void ReadAhead::clear(bool cancel) {
    const MutexLock lock(mutex_);
    if (cancel) {
        cancel_.store(true);
    }
    tail_ = started_;  // the files no worker began are dropped
    staged_ = tail_;
    waitFor_ = head_;
    walkWaiting_ = true;
    while (running_ != 0) {
        done_.wait(mutex_);
    }
    walkWaiting_ = false;
    for (std::size_t n = head_; n < tail_; ++n) {
        slotAt(n).result = FactsRead();
        slotAt(n).request = FactsRequest();
    }
    head_ = tail_;
    cancel_.store(false);
}

void ReadAhead::beginAside(std::function<void()> job) {
    bool wake = false;
    {
        const MutexLock lock(mutex_);
        aside_ = std::move(job);
        posted_.fetch_add(1, std::memory_order_release);
        wake = idle_ > 0;
    }
    if (wake) {
        queued_.notifyOne();
    }
}

bool ReadAhead::finishAside() {
    const MutexLock lock(mutex_);
    if (aside_) {
        aside_ = nullptr;  // no worker began it
        return false;
    }
    while (asideRunning_) {
        done_.wait(mutex_);
    }
    return true;
}

void ReadAhead::work() {
    ZipArchiver archiver(fs_);
    Mp3TagReader tags;
    std::atomic<int>* progress = nullptr;
    archiver.Completion = [this, &archiver, &progress](int completion) {
        progress->store(completion, std::memory_order_relaxed);
        if (cancel_.load()) {
            archiver.CancelRunning = true;
        }
    };
    // A reader process reading for this thread is ended by a cancel at once.
    const StopCheck stop = [this] { return cancel_.load(); };
    MutexLock lock(mutex_);
    for (;;) {
        for (bool looked = false; !stopping_ && started_ == tail_ && !aside_;) {
            if (!looked) {
                looked = true;
                const std::uint64_t seen = posted_.load(std::memory_order_relaxed);
                lock.unlock();
                changesWithin(posted_, seen, kIdleSpin);
                lock.lock();
                continue;
            }
            ++idle_;
            queued_.wait(mutex_);
            --idle_;
        }
        if (stopping_) {
            return;
        }
        if (aside_) {
            const std::function<void()> job = std::move(aside_);
            aside_ = nullptr;
            asideRunning_ = true;
            lock.unlock();
            job();
            lock.lock();
            asideRunning_ = false;
            done_.notifyAll();
            continue;
        }
        Slot& slot = begin();
        lock.unlock();

        progress = &slot.progress;
        FactsRead read;
        if (cancel_.load()) {
            read.facts = factsByName(slot.request.name);
            read.aborted = true;
        } else {
            read = readFileFacts(slot.request, archiver, tags, fs_, stop);
        }

        lock.lock();
        finish(slot, std::move(read));
        if (walkWaiting_ && awaitedDone()) {
            done_.notifyAll();
        }
    }
}

}  // namespace dirtally
