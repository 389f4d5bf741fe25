#include "ZRMConfig.h"

namespace {

struct LimitSink {
    std::mutex mutex;
    std::function<void(const platform::Value&)> handler;
};

LimitSink& limitSink() {
    static auto* sink = new LimitSink;
    return *sink;
}

}  // namespace

ZRMConfig& ZRMConfig::sharedInstance() {
    static auto* instance = new ZRMConfig;
    return *instance;
}

void ZRMConfig::setLimitConfigHandler(std::function<void(const platform::Value&)> handler) {
    std::lock_guard lk(limitSink().mutex);
    limitSink().handler = std::move(handler);
}

void ZRMConfig::setLimitConfig(const platform::Value& limitConfig) {
    std::function<void(const platform::Value&)> handler;
    {
        std::lock_guard lk(limitSink().mutex);
        handler = limitSink().handler;
    }
    if (handler) handler(limitConfig);
}
