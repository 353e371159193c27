#pragma once

// Worker threads that read the facts of a directory's files ahead of the
// walk, while the walk writes the entries in listing order. The walk hands
// over the files that need reading, in order, up to a window of files read
// but not yet written, and takes each result back in the same order. Memory
// holds the window, never the whole directory. Beside the files, a worker
// lists the directory the walk enters next.
//
// Who owns what. The ReadAhead owns its workers: they start with the first
// file handed over and are joined by its destructor, which first drops the
// files not begun, stops the extractions running and waits for the rest. A
// job beside the files not settled by finishAside may still run until the
// destructor returns. So what the workers touch must outlive the ReadAhead:
// the FileSystem it is given (the run's), and whatever a job beside the
// files reaches (the walk's next-folder listing, ListWalker::next_: the
// walk's destructor ends its ReadAhead first, whatever the order of its
// members).
//
// What is shared. Each worker reads through its own archive and MP3 tag
// components, but the workers and the walk share:
// - the ring of slots and its counters, under mutex_ as marked below; a
//   slot passes to a worker under mutex_ and back to the walk through its
//   done flag (set last, under mutex_), and the walk reads its progress
//   without the lock;
// - three atomics looked at without the lock: a slot's done flag, which the
//   walk spins on for a moment before it sleeps (take), posted_, which an
//   idle worker spins on before it sleeps (work), and cancel_;
// - the FileSystem, called from every worker at once (file_system.h says
//   which calls);
// - what readFileFacts reads of the process: the locale, the time zone (the
//   archive library's date conversion), the MP3 tag module loaded once;
// - a job beside the files and what it reaches, handed over by beginAside
//   and given back by finishAside.
// The workers never call the front end: progress is left where the walk
// reads it while it waits.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "listmaker/facts_reading.h"
#include "platform/file_system.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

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
    void publish() EXCLUDES(mutex_);
    // Whether file index is the next result to take.
    bool holds(std::size_t index) const { return head_ != tail_ && slotAt(head_).index == index; }
    // The next result (file index), when it is read; never waits, and takes
    // no lock: a slot read is the walk's alone until it hands it over again.
    bool tryTake(std::size_t index, FactsRead& result);
    // The walk reads too rather than wait: the first file no worker has
    // begun is given to it (slot: where its result goes, with complete()).
    bool claimNext(std::size_t& slot, FactsRequest& request) EXCLUDES(mutex_);
    void complete(std::size_t slot, FactsRead result) EXCLUDES(mutex_);
    // Waits up to wait for the next result (file index). True when it was
    // read: result holds it. Otherwise progress is the archive component's
    // last report for it (-1: none yet).
    bool take(std::size_t index, FactsRead& result, std::chrono::milliseconds wait, int& progress)
        EXCLUDES(mutex_);
    // Forgets every file handed over: files not begun are dropped, running
    // extractions are stopped when cancel is set; returns when no worker
    // reads any more.
    void clear(bool cancel) EXCLUDES(mutex_);

    // Whether the workers run (they start with the first file handed over).
    bool started() const { return !threads_.empty(); }
    // A job beside the files, such as listing the next directory: the first
    // worker free runs it before any file it has not begun. One at a time;
    // only once started().
    void beginAside(std::function<void()> job) EXCLUDES(mutex_);
    // Settles the job given last: waits while a worker runs it, or takes it
    // back when none has begun it. True when it ran; false when the caller
    // is to do without it (or do it itself).
    bool finishAside() EXCLUDES(mutex_);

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

    void work() EXCLUDES(mutex_);
    // Moves the result at head_ out and frees its slot (the walk's; a slot
    // read is touched by no worker, so tryTake needs no lock). Under mutex_:
    // begins the next file no one has begun; records a file's result.
    void takeHead(FactsRead& result);
    Slot& begin() REQUIRES(mutex_);
    void finish(Slot& slot, FactsRead result) REQUIRES(mutex_);
    // Whether the files the walk waits for are read; under mutex_.
    bool awaitedDone() const REQUIRES(mutex_);
    Slot& slotAt(std::size_t n) { return ring_[n % ring_.size()]; }
    const Slot& slotAt(std::size_t n) const { return ring_[n % ring_.size()]; }

    FileSystem& fs_;  // the run's: it outlives the workers
    // The files handed over, in index order, in a ring: the nth handed
    // over is slot n % size. Counts since the start: [head_, started_) are
    // read or being read, [started_, tail_) wait for a worker. Workers take
    // them in order, so a queue is all the bookkeeping there is.
    //
    // The walk alone changes head_, tail_ and staged_, so it reads them
    // without the lock. A worker reads tail_ under mutex_, which the walk
    // holds to change it; and head_ only while the walk waits in take() or
    // clear() (walkWaiting_), when it does not change it. A slot begin()
    // gives out is its reader's (a worker's, or the walk's through
    // claimNext) until its done flag is set; then the walk's, until the
    // walk hands it over anew.
    std::vector<Slot> ring_;
    const std::size_t wakeBatch_;  // files waiting before an idle worker is woken
    std::size_t head_ = 0;         // the next to take back; the walk's
    std::size_t tail_ = 0;         // the next to publish; the walk's, changed under mutex_
    std::size_t staged_ = 0;       // the next to hand over; [tail_, staged_) are not published
    Mutex mutex_;
    std::size_t started_ GUARDED_BY(mutex_) = 0;  // the next for a worker to begin
    CondVar queued_;                              // a file to read, or stopping
    CondVar done_;                                // a file was read
    // Counts what was given to the workers (files published, jobs beside),
    // changed under mutex_: an idle worker looks at it for a moment before
    // it sleeps.
    std::atomic<std::uint64_t> posted_{0};
    std::size_t running_ GUARDED_BY(mutex_) = 0;
    std::size_t idle_ GUARDED_BY(mutex_) = 0;  // workers waiting for a file
    // The job beside the files, until a worker takes it.
    std::function<void()> aside_ GUARDED_BY(mutex_);
    bool asideRunning_ GUARDED_BY(mutex_) = false;
    // The walk waits for the files head_ to waitFor_.
    bool walkWaiting_ GUARDED_BY(mutex_) = false;
    std::size_t waitFor_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
    // Set by clear(true) until it returns: extractions stop, files not begun
    // are not read. Workers look at it without the lock.
    std::atomic<bool> cancel_{false};
    const unsigned jobs_;
    std::vector<std::thread> threads_;  // started by the first submit; the walk's
};

}  // namespace dirtally
