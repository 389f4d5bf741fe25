// Keychain: the stand-in for the system keychain's generic-password items. Each service is one JSON
// file of name-to-text items, "<home>/Library/Keychains/<service>.json" (platform::AppFolders::home()),
// readable by the owner only (0600, folder 0700) and replaced atomically on every change (temp file,
// fsync, rename), so a crash never leaves a half-written file. Every read goes to the file, so a new
// process sees what an earlier one saved. A file that is there but cannot be read (no permission, an
// I/O error, out of descriptors, a link in its place) is never taken for an empty one: its items read
// as unknown, and changes fail and leave it as it is. A file that reads but holds no items (damaged)
// reads as empty and is set aside ("<file>.damaged") by the next save. Safe to call from any thread.
#pragma once

#include <optional>
#include <string>

namespace platform {

class Keychain {
public:
    // `service` must be a plain file name: letters, digits, '.', '-' and '_', not starting with '.'.
    explicit Keychain(std::string service);

    enum class LoadResult { Found, Missing, Unreadable };
    // Unreadable: the file is there but could not be read, so whether the item exists is not known.
    LoadResult load(const std::string& name, std::string& value) const;
    // The item, or none when it is missing or cannot be read.
    std::optional<std::string> load(const std::string& name) const;
    // False when the service name is unusable, the value is not UTF-8 text, the current file cannot be
    // read or the file cannot be written; nothing is changed then.
    bool save(const std::string& name, const std::string& value) const;
    // True when the item is gone afterwards (also when it never existed); false when the file cannot
    // be read or written.
    bool remove(const std::string& name) const;

    // The item file of this service; empty for an unusable service name.
    std::string filePath() const;

private:
    std::string service_;
};

}  // namespace platform
