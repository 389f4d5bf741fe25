#include "platform/foundation/Settings.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/foundation/JSON.h"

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

std::optional<std::vector<std::string>> Settings::loadFile(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::vector<std::string>> {
        if (error) *error = "settings file " + path + ": " + why;
        return std::nullopt;
    };
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(std::string("cannot read it: ") + (errno ? std::strerror(errno) : "cannot open"));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail("cannot read it");
    const auto root = parseJSON(text.str());
    if (!root) return fail("not JSON");
    if (!root->isDictionary()) return fail("not a JSON object of settings");
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [key, value] : root->asDictionary()) {
        if (!value.isString() && !value.isNumber())
            return fail("the value of \"" + key + "\" is not text, a number or a boolean");
        entries.emplace_back(key, textOrNumber(value));
    }
    std::vector<std::string> keys;
    std::lock_guard lk(mutex_);
    for (auto& [key, value] : entries) {
        keys.push_back(key);
        values_[key] = std::move(value);
    }
    return keys;
}

}  // namespace platform
