/*
 * Operations pass to one serial queue, and a count under mutex_ tracks them from addition to
 * completion. Waiting, as the destructor does too, sleeps on idle_ until that count is zero.
 */
#include "platform/dispatch/OperationQueue.h"

namespace platform::dispatch {

OperationQueue::OperationQueue(std::string label) : queue_(createSerialQueue(std::move(label))) {}

OperationQueue::~OperationQueue() { waitUntilAllOperationsAreFinished(); }

void OperationQueue::addOperation(Task operation) {
    {
        // Counted before posting, so finished() cannot lower an unsigned count that is still 0.
        std::lock_guard lk(mutex_);
        ++count_;
    }
    queue_->async([this, operation = std::move(operation)] {
        // The count drops even when the operation throws, so the queue never looks busy for good.
        struct Done {
            OperationQueue* q;
            ~Done() { q->finished(); }
        } done{this};
        if (operation) operation();
    });
}

void OperationQueue::finished() {
    std::lock_guard lk(mutex_);
    // Notified under the mutex, so a waiting destructor cannot destroy idle_ during the call.
    if (--count_ == 0) idle_.notify_all();
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lk(mutex_);
    return count_;
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lk(mutex_);
    idle_.wait(lk, [this] { return count_ == 0; });
}

}  // namespace platform::dispatch
