// ZRMUploadProtect: the upload engine's rate limiter for monitor batches. The upload manager creates
// one for the process; it probes it before queueing an upload (clearing the count flag) and checks it,
// counting, before each delegate call that sends a monitor batch.
#pragma once

#include <functional>
#include <memory>

#include "monitoring/ZRMLimitConfig.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

class ZRMUploadProtect {
public:
    // limited, the count flag (the callback may clear it), the information dictionary
    // ("ZRM_Message", "ZRM_Detail").
    using LimitCallback = std::function<void(bool isLimit, bool& isCount, const platform::Dictionary& info)>;

    // store: none means the standard store, looked up on each access.
    explicit ZRMUploadProtect(platform::UserDefaults* store = nullptr);

    const std::shared_ptr<ZRMLimitConfig>& qlxLimitConfig() const { return qlxLimitConfig_; }

    // Applies a limit dictionary holding at least one key and flushes the store; ignores anything else.
    void setLimitConfig(const platform::Value& limitConfig);

    // Checks the limit and, when the batch may go, the limit is on and the callback left the count
    // flag set, counts it, all as one step. The callback runs before this returns, with the limiter's
    // lock held: it must not wait on another thread that uses this limiter.
    void checkRequestLimit(const LimitCallback& callback);

    platform::Dictionary buildProtectInfoIsLimit(bool isLimit, ZRMLimitConfig& limitConfig);
    static platform::Dictionary buildProtectInfo(const GQPersistedLimit::Check& check);

private:
    const std::shared_ptr<ZRMLimitConfig> qlxLimitConfig_;
};
