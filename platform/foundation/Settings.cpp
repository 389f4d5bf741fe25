/*
 * Serves a process-wide string map in which each access takes one mutex and reads hand out copies,
 * so no caller holds a reference into the map.
 */
#include "platform/foundation/Settings.h"

namespace platform {

Settings& Settings::shared() {
    // The instance is never deleted, so code that runs during static destruction can still read
    // settings.
    static auto* s = new Settings;
    return *s;
}

std::string Settings::value(const std::string& key, const std::string& fallback) const {
    std::lock_guard lk(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

std::optional<std::string> Settings::find(const std::string& key) const {
    std::lock_guard lk(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void Settings::set(const std::string& key, std::string value) {
    std::lock_guard lk(mutex_);
    values_[key] = std::move(value);
}

void Settings::remove(const std::string& key) {
    std::lock_guard lk(mutex_);
    values_.erase(key);
}

void Settings::reset() {
    std::lock_guard lk(mutex_);
    values_.clear();
}

}  // namespace platform
