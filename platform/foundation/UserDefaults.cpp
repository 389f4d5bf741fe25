#include "platform/foundation/UserDefaults.h"


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/HomeFiles.h"
#include "platform/foundation/KeyedArchiver.h"

namespace platform {

namespace {

// Searches arrays and dictionaries to any depth, so a single object inside a dictionary inside an
// array is enough for true.
bool holdsObject(const Value& v) {
    switch (v.type()) {
        case Value::Type::Object: return true;
        case Value::Type::Array:
            for (const auto& e : v.asArray())
                if (holdsObject(e)) return true;
            return false;
        case Value::Type::Dictionary:
            for (const auto& [k, e] : v.asDictionary())
                if (holdsObject(e)) return true;
            return false;
        default: return false;
    }
}

bool textBool(const std::string& s) { return boolValueOfText(s); }

}  // namespace

std::string UserDefaults::fileNameForBundleIdentifier(const std::optional<std::string>& bundleIdentifier) {
    std::string name;
    // Works byte by byte, so "my app/1" gives "my_app_1.defaults" and a two-byte UTF-8 letter
    // gives two underscores.
    for (char c : bundleIdentifier.value_or("")) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        name += safe ? c : '_';
    }
    // An absent or empty identifier gives "app.defaults" and ".x" gives "app.x.defaults", so the
    // name never starts with a dot.
    if (name.empty() || name[0] == '.') name = "app" + name;
    return name + ".defaults";
}

UserDefaults& UserDefaults::standardUserDefaults() {
    // Neither is ever deleted, so references handed out earlier stay valid while the process
    // exits.
    static auto* mutex = new std::mutex;
    static auto* stores = new std::map<std::string, std::unique_ptr<UserDefaults>>;
    const std::string path =
        AppFolders::preferences() + "/" + fileNameForBundleIdentifier(DeviceProfile::current()->bundleIdentifier);
    std::lock_guard lk(*mutex);
    // The path is worked out at every call, so a changed identifier or folder selects another
    // slot. The store is built with the lock held, so two first callers cannot make two stores for
    // one file.
    auto& slot = (*stores)[path];
    if (!slot) slot = std::make_unique<UserDefaults>(path);
    return *slot;
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) { load(); }

UserDefaults::FileState UserDefaults::readFile(Dictionary& values, int* error) const {
    std::string text;
    switch (HomeFiles::read(path_, text, 64u << 20, error)) {
        case HomeFiles::ReadResult::Missing: return FileState::Missing;
        case HomeFiles::ReadResult::Unreadable: return FileState::Unreadable;
        case HomeFiles::ReadResult::Ok: break;
    }
    const Bytes data(text.begin(), text.end());
    auto v = KeyedArchiver::unarchivedValue(data, {"NSDictionary", "NSArray"});
    if (!v || !v->isDictionary()) {
        // Keep the damaged file for inspection; the next write starts a fresh one.
        const auto slash = path_.rfind('/');
        HomeFiles::renameInFolder(path_, path_.substr(slash == std::string::npos ? 0 : slash + 1) + ".damaged");
        return FileState::Damaged;
    }
    values = v->asDictionary();
    return FileState::Ok;
}

void UserDefaults::load() {
    HomeFiles::removeTemporaries(path_);
    Dictionary values;
    int error = 0;
    const FileState state = readFile(values, &error);
    std::lock_guard lk(mutex_);
    values_ = std::move(values);
    // An unreadable file (no permission, an I/O error, a link in its place) is kept: writes wait
    // until it can be read again, so its values are never replaced by a fresh store.
    unreadable_ = state == FileState::Unreadable;
    if (unreadable_) noteUnreadable(error);
}

namespace {
constexpr std::int64_t kRetryUnchangedNanos = 60'000'000'000;
}  // namespace

void UserDefaults::noteUnreadable(int error) {
    unreadableStamp_ = HomeFiles::stamp(path_);
    unreadableForNow_ = error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR || error == EAGAIN;
    unreadableSince_ = Clock::monotonicNanos();
}

bool UserDefaults::recoverUnreadableFile() {
    {
        std::lock_guard lk(mutex_);
        if (!unreadableForNow_ && HomeFiles::stamp(path_) == unreadableStamp_ &&
            Clock::monotonicNanos() - unreadableSince_ < kRetryUnchangedNanos)
            return false;  // the same file that could not be read: not read again
    }
    Dictionary fromFile;
    int error = 0;
    const FileState state = readFile(fromFile, &error);
    std::lock_guard lk(mutex_);
    if (state == FileState::Unreadable) {
        noteUnreadable(error);
        return false;
    }
    // The file's values, with this process's changes on top.
    for (const auto& key : changedKeys_) {
        auto it = values_.find(key);
        if (it == values_.end())
            fromFile.erase(key);
        else
            fromFile[key] = it->second;
    }
    values_ = std::move(fromFile);
    changedKeys_.clear();
    unreadable_ = false;
    ++generation_;
    return true;
}

Value UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lk(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? Value() : it->second;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (v.isString()) return v.asString();
    if (v.isNumber()) return textOrNumber(v);
    return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (v.isNumber()) return v.asBool();
    if (v.isString()) return textBool(v.asString());
    return false;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (v.isNumber()) return v.asInteger();
    // Parsing stops at the first character that does not fit: "42px" gives 42 and "px" gives 0.
    if (v.isString()) return std::strtoll(v.asString().c_str(), nullptr, 10);
    return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (v.isNumber()) return v.asDouble();
    if (v.isString()) return std::strtod(v.asString().c_str(), nullptr);
    return 0.0;
}

std::optional<Bytes> UserDefaults::dataForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (!v.isBytes()) return std::nullopt;
    return v.asBytes();
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (!v.isDictionary()) return std::nullopt;
    return v.asDictionary();
}

std::optional<Array> UserDefaults::arrayForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (!v.isArray()) return std::nullopt;
    return v.asArray();
}

Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lk(mutex_);
    return values_;
}

// True means the value was accepted in memory; the result of the write is not passed on, and
// synchronize() reports it.
bool UserDefaults::setObject(const Value& value, const std::string& key) {
    if (holdsObject(value)) return false;
    {
        std::lock_guard lk(mutex_);
        if (value.isNull()) {
            // Removing an absent key changes nothing. While the file is unreadable, though, the
            // key may exist in it, so the removal is recorded for the merge.
            if (values_.erase(key) == 0 && !unreadable_) return true;
            if (unreadable_) changedKeys_.insert(key);
            ++generation_;
        } else {
            // Types are compared as well because == holds integer 1 and double 1.0 equal.
            auto it = values_.find(key);
            // The same value of the same kind again changes nothing and writes nothing; persist()
            // below still retries a write that failed before.
            if (unreadable_ || it == values_.end() || it->second.type() != value.type() || !(it->second == value)) {
                values_[key] = value;
                if (unreadable_) changedKeys_.insert(key);
                ++generation_;
            }
        }
    }
    // Runs after the block has released mutex_, which persist() locks itself and which is not
    // recursive.
    persist();
    return true;
}

void UserDefaults::removeObjectForKey(const std::string& key) { setObject(Value(), key); }

bool UserDefaults::synchronize() { return persist(); }

bool UserDefaults::persist() {
    std::lock_guard fileLock(fileMutex_);
    bool unreadable;
    {
        std::lock_guard lk(mutex_);
        unreadable = unreadable_;
    }
    if (unreadable && !recoverUnreadableFile()) return false;
    Dictionary snapshot;
    std::uint64_t generation;
    {
        std::lock_guard lk(mutex_);
        generation = generation_;
        if (generation == writtenGeneration_) return true;
        snapshot = values_;
    }
    auto data = KeyedArchiver::archivedData(Value(std::move(snapshot)));
    if (!data || !HomeFiles::replace(path_, std::string_view(reinterpret_cast<const char*>(data->data()), data->size())))
        return false;
    // Records the generation of the snapshot, not the current one. If 5 was written while another
    // thread moved on to 6, that thread's own persist() still sees a difference and writes.
    writtenGeneration_ = generation;
    return true;
}

}  // namespace platform
