/*
 * Packs the outcome of a run into one dictionary, with code "0" for success, "1" for failure and
 * "2" for a time-out, and hands it to the listener through commomResult; isSpent turns true when
 * the listener is taken, which may be before it has been called.
 */
#include "carriers/china-unicom/KivResultUtils.h"

#include "platform/dispatch/Dispatch.h"

void KivResultUtils::sendSuccess(const std::string& msg, const platform::Dictionary& data) {
    commomResult("0", msg, data, "");
}

void KivResultUtils::sendFail(const std::string& msg, const std::string& traceId) {
    commomResult("1", msg, {}, traceId);
}

void KivResultUtils::sendTimeOut() { commomResult("2", "请求超时", {}, ""); }

bool KivResultUtils::isSpent() const {
    std::lock_guard lock(mutex_);
    return !kivListener_;
}

void KivResultUtils::commomResult(const std::string& code, const std::string& msg, const platform::Dictionary& data,
                                  const std::string& traceId) {
    Listener listener;
    {
        // Taken here rather than on the main queue, so the first result posted is the one delivered.
        std::lock_guard lock(mutex_);
        listener = std::move(kivListener_);
        // A moved-from std::function has an unspecified state, so it is set to null explicitly;
        // isSpent and later results test for exactly that.
        kivListener_ = nullptr;
    }
    if (!listener) return;
    platform::Dictionary result{{"resultCode", code},
                                {"resultMsg", msg.empty() ? std::string("未知错误") : msg},
                                {"resultData", platform::Value(data)},
                                {"traceId", traceId}};
    // The closure owns the listener and the result, so this object may be destroyed before the
    // main queue gets to it. The lock is free by then, and the listener may call back into this
    // object.
    platform::dispatch::MainQueue::shared().async([listener = std::move(listener), result = std::move(result)] {
        try {
            listener(result);
        } catch (...) {
        }
    });
}
