// Stand-in for an operation queue that runs one operation at a time: operations run in the order
// added, each on the queue's own thread, and operationCount counts those waiting and the one running.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "platform/dispatch/Dispatch.h"

namespace platform::dispatch {

class OperationQueue {
public:
    explicit OperationQueue(std::string label);
    // Waits for the operations still queued: they refer to this queue.
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    const std::string& label() const { return queue_->label(); }

    void addOperation(Task operation);
    // Operations added and not yet finished (the running one included).
    std::size_t operationCount() const;
    // Blocks until every operation added so far, and any they add, has finished. Must not be called
    // from one of this queue's operations.
    void waitUntilAllOperationsAreFinished();

private:
    void finished();

    QueueRef queue_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t count_ = 0;
};

}  // namespace platform::dispatch
