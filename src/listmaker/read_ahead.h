#pragma once

// Worker threads that read the facts of a directory's files ahead of the
// walk, while the walk writes the entries in listing order. The walk hands
// over the files that need reading, in order, up to a window of files read
// but not yet written, and takes each result back in the same order. Memory
// holds the window, never the whole directory. Beside the files, a worker
// lists the directory the walk enters next.
//
// Each worker reads through its own archive and MP3 tag components; nothing
// the workers touch is shared but the queue. They never call the front end:
// progress is left where the walk reads it while it waits.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "listmaker/facts_reading.h"
#include "platform/file_system.h"

namespace dirtally {

class ReadAhead {
  public:
    // jobs threads (started when the first file is handed over); at most
    // window files handed over and not taken back.
    ReadAhead(unsigned jobs, std::size_t window, FileSystem& fs);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The walk's side; one thread.
    // How many more files may be handed over.
    std::size_t room() const { return ring_.size() - (staged_ - head_); }
    // Hands file index over (indexes rise from one call to the next); only
    // when there is room. The workers see the files handed over at the next
    // publish(), all at once.
    void submit(std::size_t index, FactsRequest request);
    void publish();
    // Whether file index is the next result to take.
    bool holds(std::size_t index) const { return head_ != tail_ && slotAt(head_).index == index; }
    // The next result (file index), when it is read; never waits, and takes
    // no lock: a slot read is the walk's alone until it hands it over again.
    bool tryTake(std::size_t index, FactsRead& result);
    // The walk reads too rather than wait: the first file no worker has
    // begun is given to it (slot: where its result goes, with complete()).
    bool claimNext(std::size_t& slot, FactsRequest& request);
    void complete(std::size_t slot, FactsRead result);
    // Waits up to wait for the next result (file index). True when it was
    // read: result holds it. Otherwise progress is the archive component's
    // last report for it (-1: none yet).
    bool take(std::size_t index, FactsRead& result, std::chrono::milliseconds wait, int& progress);
    // Forgets every file handed over: files not begun are dropped, running
    // extractions are stopped when cancel is set; returns when no worker
    // reads any more.
    void clear(bool cancel);

    // Whether the workers run (they start with the first file handed over).
    bool started() const { return !threads_.empty(); }
    // A job beside the files, such as listing the next directory: the first
    // worker free runs it before any file it has not begun. One at a time;
    // only once started().
    void beginAside(std::function<void()> job);
    // Settles the job given last: waits while a worker runs it, or takes it
    // back when none has begun it. True when it ran; false when the caller
    // is to do without it (or do it itself).
    bool finishAside();

  private:
    enum class SlotState { Queued, Running, Done };
    struct Slot {
        std::size_t index = 0;
        FactsRequest request;
        SlotState state = SlotState::Queued;
        FactsRead result;
        std::atomic<int> progress{-1};
        std::atomic<bool> done{false};  // state is Done: looked at without the lock
    };

    void work();
    // Moves the result at head_ out and frees its slot (the walk's; a slot
    // read is touched by no worker, so tryTake needs no lock). Under mutex_:
    // begins the next file no one has begun; records a file's result.
    void takeHead(FactsRead& result);
    Slot& begin();
    void finish(Slot& slot, FactsRead result);
    // Whether the files the walk waits for are read; under mutex_.
    bool awaitedDone() const;
    Slot& slotAt(std::size_t n) { return ring_[n % ring_.size()]; }
    const Slot& slotAt(std::size_t n) const { return ring_[n % ring_.size()]; }

    FileSystem& fs_;
    // The files handed over, in index order, in a ring: the nth handed
    // over is slot n % size. Counts since the start: [head_, started_) are
    // read or being read, [started_, tail_) wait for a worker. Workers take
    // them in order, so a queue is all the bookkeeping there is.
    std::vector<Slot> ring_;
    const std::size_t wakeBatch_;  // files waiting before an idle worker is woken
    std::size_t head_ = 0;         // the next to take back; the walk's
    std::size_t tail_ = 0;         // the next to publish; the walk's, changed under mutex_
    std::size_t staged_ = 0;       // the next to hand over; [tail_, staged_) are not published
    std::size_t started_ = 0;      // the next for a worker to begin; under mutex_
    std::mutex mutex_;
    std::condition_variable queued_;  // a file to read, or stopping
    std::condition_variable done_;    // a file was read
    // Counts what was given to the workers (files published, jobs beside),
    // changed under mutex_: an idle worker looks at it for a moment before
    // it sleeps.
    std::atomic<std::uint64_t> posted_{0};
    std::size_t running_ = 0;
    std::size_t idle_ = 0;         // workers waiting for a file
    std::function<void()> aside_;  // the job beside the files, until a worker takes it
    bool asideRunning_ = false;
    bool walkWaiting_ = false;  // the walk waits for the files head_ to waitFor_
    std::size_t waitFor_ = 0;
    bool stopping_ = false;
    std::atomic<bool> cancel_{false};
    const unsigned jobs_;
    std::vector<std::thread> threads_;  // started by the first submit
};

}  // namespace dirtally
