// Settings: the one place for addresses, keys, secrets and trust anchors that the library would
// otherwise build in. Each component reads its entries with its own built-in default; the host
// program (and the tests) override them before the first call of the facade.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Settings {
public:
    static Settings& shared();

    // The overriding value of the key, or `fallback` when none was set.
    std::string value(const std::string& key, const std::string& fallback = {}) const;
    std::optional<std::string> find(const std::string& key) const;
    void set(const std::string& key, std::string value);
    void remove(const std::string& key);
    // Drops every override (tests).
    void reset();

    // Sets every member of a settings file: one JSON object of key to text (a number or a boolean is
    // taken as its text, true as "1"). Answers the keys set; none, with a message in *error
    // naming the file, when it cannot be read, is not a JSON object or holds a value of another kind,
    // and then nothing is set.
    std::optional<std::vector<std::string>> loadFile(const std::string& path, std::string* error = nullptr);

private:
    Settings() = default;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

}  // namespace platform
