// Keychain: the stand-in for the system keychain's generic-password items. Each service is one JSON
// file of name-to-text items, "<home>/Library/Keychains/<service>.json" (platform::AppFolders::home()),
// readable by the owner only (0600, folder 0700) and replaced atomically on every change (temp file,
// fsync, rename), so a crash never leaves a half-written file. Every read goes to the file, so a new
// process sees what an earlier one saved. Safe to call from any thread.
#pragma once

#include <optional>
#include <string>

namespace platform {

class Keychain {
public:
    // `service` must be a plain file name: letters, digits, '.', '-' and '_', not starting with '.'.
    explicit Keychain(std::string service);

    std::optional<std::string> load(const std::string& name) const;
    // False when the service name is unusable, the value is not UTF-8 text or the file cannot be written.
    bool save(const std::string& name, const std::string& value) const;
    // True when the item is gone afterwards (also when it never existed).
    bool remove(const std::string& name) const;

    // The item file of this service; empty for an unusable service name.
    std::string filePath() const;

private:
    std::string service_;
};

}  // namespace platform
