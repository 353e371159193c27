#include "listmaker/read_ahead.h"

#include <utility>

#include "platform/mp3_tag_reader.h"
#include "platform/zip_archiver.h"

namespace dirtally {

ReadAhead::ReadAhead(unsigned jobs, std::size_t window, FileSystem& fs)
    : fs_(fs), window_(window == 0 ? 1 : window) {
    threads_.reserve(jobs);
    for (unsigned i = 0; i < jobs; ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

ReadAhead::~ReadAhead() {
    clear(true);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_) {
        t.join();
    }
}

void ReadAhead::submit(std::size_t index, FactsRequest request) {
    auto slot = std::make_unique<Slot>();
    slot->index = index;
    slot->request = std::move(request);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        slots_.push_back(std::move(slot));
    }
    queued_.notify_one();
}

bool ReadAhead::take(std::size_t index, FactsRead& result, std::chrono::milliseconds wait,
                     int& progress) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (slots_.empty() || slots_.front()->index != index) {
        return false;
    }
    Slot& slot = *slots_.front();
    done_.wait_for(lock, wait, [&slot] { return slot.state == SlotState::Done; });
    if (slot.state != SlotState::Done) {
        progress = slot.progress.load(std::memory_order_relaxed);
        return false;
    }
    result = std::move(slot.result);
    slots_.pop_front();
    return true;
}

void ReadAhead::clear(bool cancel) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (cancel) {
        cancel_.store(true);
    }
    for (auto it = slots_.begin(); it != slots_.end();) {
        it = (*it)->state == SlotState::Queued ? slots_.erase(it) : it + 1;
    }
    done_.wait(lock, [this] { return running_ == 0; });
    slots_.clear();
    cancel_.store(false);
}

ReadAhead::Slot* ReadAhead::nextQueued() {
    for (const std::unique_ptr<Slot>& slot : slots_) {
        if (slot->state == SlotState::Queued) {
            return slot.get();
        }
    }
    return nullptr;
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
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Slot* slot = nullptr;
        queued_.wait(lock, [this, &slot] {
            slot = stopping_ ? nullptr : nextQueued();
            return stopping_ || slot != nullptr;
        });
        if (slot == nullptr) {
            return;
        }
        slot->state = SlotState::Running;
        ++running_;
        lock.unlock();

        progress = &slot->progress;
        FactsRead read;
        if (cancel_.load()) {
            read.facts = factsByName(slot->request.name);
            read.aborted = true;
        } else {
            read = readFileFacts(slot->request, archiver, tags, fs_);
        }

        lock.lock();
        slot->result = std::move(read);
        slot->state = SlotState::Done;
        --running_;
        done_.notify_all();
    }
}

}  // namespace dirtally
