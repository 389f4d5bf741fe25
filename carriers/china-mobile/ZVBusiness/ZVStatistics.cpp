/*
 * Counts events in a map from text key to 64-bit number, guarded by one mutex. A non-text key is
 * turned away before the lock is taken.
 */
#include "carriers/china-mobile/ZVBusiness/ZVStatistics.h"

void ZVStatistics::increaseForKey(const platform::Value& key) {
    if (!key.isString()) return;
    std::lock_guard lk(lock_);
    ++statistics_[key.asString()];
}

void ZVStatistics::resetForKey(const platform::Value& key) {
    if (!key.isString()) return;
    std::lock_guard lk(lock_);
    // Creates the key if it is new, so statisticsResult then lists it as "0".
    statistics_[key.asString()] = 0;
}

void ZVStatistics::resetAllStatistics() {
    std::lock_guard lk(lock_);
    for (auto& entry : statistics_) entry.second = 0;
}

void ZVStatistics::removeAllStatistics() {
    std::lock_guard lk(lock_);
    statistics_.clear();
}

std::uint64_t ZVStatistics::statisticsForKey(const platform::Value& key) const {
    if (!key.isString()) return 0;
    std::lock_guard lk(lock_);
    // Looked up with find because indexing would insert the key, which a read must not do.
    auto it = statistics_.find(key.asString());
    return it == statistics_.end() ? 0 : it->second;
}

platform::Dictionary ZVStatistics::statisticsResult() const {
    std::lock_guard lk(lock_);
    platform::Dictionary out;
    for (const auto& [key, count] : statistics_) out[key] = std::to_string(count);
    return out;
}
