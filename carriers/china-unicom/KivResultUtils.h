// KivResultUtils: delivers the single result of one pre-check run to its listener, on the main queue.
// The first result handed over wins; every later one (a time-out racing a late answer, a failure
// after a success) is dropped. An exception thrown by the listener is swallowed.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/foundation/Value.h"

class KivResultUtils {
public:
    using Listener = std::function<void(const platform::Dictionary&)>;

    explicit KivResultUtils(Listener listener) : kivListener_(std::move(listener)) {}

    void sendSuccess(const std::string& msg, const platform::Dictionary& data);
    void sendFail(const std::string& msg, const std::string& traceId);
    void sendTimeOut();
    // An empty message becomes "未知错误".
    void commomResult(const std::string& code, const std::string& msg, const platform::Dictionary& data,
                      const std::string& traceId);

    // True once a result has been handed over.
    bool isSpent() const;

private:
    mutable std::mutex mutex_;
    Listener kivListener_;
};
