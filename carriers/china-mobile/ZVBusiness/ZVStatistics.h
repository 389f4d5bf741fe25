// ZVStatistics: counters of the own page's events, sent with the page's summary log. Keys are text;
// any other key is ignored (counts as 0). Every operation takes the lock for its whole run, so it may
// be used from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/foundation/Value.h"

class ZVStatistics : public platform::Object {
public:
    // Adds 1 to the key's count (a missing count counts as 0).
    void increaseForKey(const platform::Value& key);
    // Sets the key's count to 0.
    void resetForKey(const platform::Value& key);
    // Sets every existing key to 0, keeping the keys.
    void resetAllStatistics();
    // Removes all keys.
    void removeAllStatistics();
    // 0 when the key is absent or not text.
    std::uint64_t statisticsForKey(const platform::Value& key) const;
    // A copy of the counts, each as decimal text.
    platform::Dictionary statisticsResult() const;

    std::string className() const override { return "ZVStatistics"; }

private:
    mutable std::mutex lock_;
    std::map<std::string, std::uint64_t> statistics_;
};
