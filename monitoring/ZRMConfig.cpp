/*
 * Implements the settings that need more than an atomic access: an upload type whose change can
 * stop the looper, a delegate locked on each read, and a limit dictionary that goes to an
 * installed handler or else to the upload manager.
 */
#include "monitoring/ZRMConfig.h"

#include "monitoring/ZRMUploadManager.h"

namespace {

struct LimitSink {
    std::mutex mutex;
    std::function<void(const platform::Value&)> handler;
};

LimitSink& limitSink() {
    // Never deleted, so a thread still running while the process exits can lock it.
    static auto* sink = new LimitSink;
    return *sink;
}

}  // namespace

ZRMConfig& ZRMConfig::sharedInstance() {
    static auto* instance = new ZRMConfig;
    return *instance;
}

void ZRMConfig::setUploadType(std::int64_t type) {
    if (type == 0) type = kUploadTypeTimer;
    uploadType_ = type;
    if (type != kUploadTypeTimer) ZRMUploadManager::stopLooper();
}

std::shared_ptr<ZRMProtocol> ZRMConfig::uploadDelegate() const {
    std::lock_guard lk(delegateMutex_);
    return uploadDelegate_.lock();
}

void ZRMConfig::setUploadDelegate(const std::shared_ptr<ZRMProtocol>& delegate) {
    std::lock_guard lk(delegateMutex_);
    uploadDelegate_ = delegate;
}

void ZRMConfig::setLimitConfigHandler(std::function<void(const platform::Value&)> handler) {
    std::lock_guard lk(limitSink().mutex);
    limitSink().handler = std::move(handler);
}

void ZRMConfig::setLimitConfig(const platform::Value& limitConfig) {
    // Copied under the lock but called outside it, so a handler may itself call
    // setLimitConfigHandler without deadlock.
    std::function<void(const platform::Value&)> handler;
    {
        std::lock_guard lk(limitSink().mutex);
        handler = limitSink().handler;
    }
    if (handler) {
        handler(limitConfig);
        return;
    }
    ZRMUploadManager::setLimitConfig(limitConfig);
}
