// ZRMLimitConfig: the gateway's limit on monitor batch uploads and its running count, persisted in the
// user-defaults store under "ZRM_Qlx_" with its own key names. Same window rule, lazy reading and
// persistence as the protection handler's limits.
#pragma once

#include <string>

#include "common/GQLimitModel.h"

class ZRMLimitConfig : public GQPersistedLimit {
public:
    // store: none means the standard store, looked up on each access.
    explicit ZRMLimitConfig(platform::UserDefaults* store = nullptr);

    const std::string& prefix() const { return prefix_; }

    void dictionaryToUpdateConfig(const platform::Value& dict) { applyLimitDictionary(dict); }
    // "is_limited", "msg", "limit_time_hour", "limit_count", "already_request_count",
    // "first_request_date" (always "").
    platform::Dictionary configToDictionary() { return detailDictionary(); }

private:
    const std::string prefix_;
};
