/*
 * Stores named text items as one JSON object per service, re-reading the file on every call so
 * that no copy is held in memory. Loading, saving and removing first turn the service name into a
 * path, then take one process-wide lock and sort the file into missing, damaged, unreadable or
 * usable. Changes edit the parsed object and rewrite the whole file under that same lock, so two
 * threads cannot overwrite each other's items.
 */
#include "platform/security/Keychain.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/foundation/AppFolders.h"
#include "platform/foundation/HomeFiles.h"
#include "platform/foundation/JSON.h"

namespace platform {

namespace {

using json = nlohmann::json;

// One lock for every service: item files are small and changes are rare.
std::mutex& keychainMutex() {
    static std::mutex m;
    return m;
}

// The name becomes part of a path: with no slash and no leading dot allowed, "../x" is refused and
// the file stays in its folder.
bool usableService(const std::string& s) {
    if (s.empty() || s.size() > 200 || s.front() == '.') return false;
    for (unsigned char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Text qualifies only if sanitizing leaves it unchanged; save() checks this first because dump()
// throws on invalid UTF-8.
bool isText(const std::string& s) { return sanitizeUTF8(s) == s; }

std::string folder() { return AppFolders::home() + "/Library/Keychains"; }

enum class ReadState { Missing, Damaged, Unreadable, Ok };

// Sets items to a JSON object when the answer is Ok; callers must not use it otherwise. The caller
// holds the lock.
ReadState readItems(const std::string& path, json& items) {
    std::string text;
    switch (HomeFiles::read(path, text)) {
        case HomeFiles::ReadResult::Missing: return ReadState::Missing;
        case HomeFiles::ReadResult::Unreadable: return ReadState::Unreadable;
        case HomeFiles::ReadResult::Ok: break;
    }
    // The platform reader first: it refuses nesting that the tree below would recurse through.
    if (!parseJSON(text)) return ReadState::Damaged;
    items = json::parse(text, nullptr, false);
    // Valid JSON such as [] or 3 is damaged too, since keyed access in save() and remove() would
    // throw on it.
    if (items.is_discarded() || !items.is_object()) return ReadState::Damaged;
    return ReadState::Ok;
}

bool writeItemsAtomically(const std::string& dir, const std::string& path, const json& items) {
    if (!HomeFiles::makeFolders(dir)) return false;
    std::string text;
    try {
        text = items.dump(2);
    } catch (...) {
        return false;
    }
    return HomeFiles::replace(path, text);
}

}  // namespace

Keychain::Keychain(std::string service) : service_(std::move(service)) {}

std::string Keychain::filePath() const {
    if (!usableService(service_)) return {};
    return folder() + "/" + service_ + ".json";
}

Keychain::LoadResult Keychain::load(const std::string& name, std::string& value) const {
    value.clear();
    const std::string path = filePath();
    if (path.empty() || name.empty()) return LoadResult::Missing;
    std::lock_guard<std::mutex> lock(keychainMutex());
    json items;
    switch (readItems(path, items)) {
        case ReadState::Unreadable: return LoadResult::Unreadable;
        case ReadState::Missing:
        case ReadState::Damaged: return LoadResult::Missing;
        case ReadState::Ok: break;
    }
    auto it = items.find(name);
    // An item that is not a string, such as {"a": 1}, reads as missing.
    if (it == items.end() || !it->is_string()) return LoadResult::Missing;
    value = it->get<std::string>();
    return LoadResult::Found;
}

std::optional<std::string> Keychain::load(const std::string& name) const {
    std::string value;
    // The other overload takes the lock, which is not recursive, so it must not be held here.
    if (load(name, value) != LoadResult::Found) return std::nullopt;
    return value;
}

bool Keychain::save(const std::string& name, const std::string& value) const {
    const std::string path = filePath();
    if (path.empty() || name.empty() || !isText(name) || !isText(value)) return false;
    std::lock_guard<std::mutex> lock(keychainMutex());
    json items;
    const ReadState state = readItems(path, items);
    // What cannot be read is not replaced: its items would be gone for good.
    if (state == ReadState::Unreadable) return false;
    if (state != ReadState::Ok) {
        if (state == ReadState::Damaged) {
            // Keep the unreadable file for inspection instead of silently dropping its items.
            HomeFiles::renameInFolder(path, service_ + ".json.damaged");
        }
        // Missing and damaged files both start from an empty object, so the new item becomes the
        // only one.
        items = json::object();
    }
    items[name] = value;
    return writeItemsAtomically(folder(), path, items);
}

bool Keychain::remove(const std::string& name) const {
    const std::string path = filePath();
    if (path.empty() || name.empty()) return false;
    std::lock_guard<std::mutex> lock(keychainMutex());
    json items;
    const ReadState state = readItems(path, items);
    if (state == ReadState::Missing) return true;
    if (state == ReadState::Damaged || state == ReadState::Unreadable) return false;
    // Nothing was erased, so the file need not be rewritten.
    if (items.erase(name) == 0) return true;
    return writeItemsAtomically(folder(), path, items);
}

}  // namespace platform
