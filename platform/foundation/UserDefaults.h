// UserDefaults: the application's persistent key-value store, one file per application under
// AppFolders::preferences() ("<bundle identifier>.defaults"). Values are plain platform::Values (no
// objects). Reads see writes at once; every change is also written to the file before the call
// returns, atomically (temporary file, fsync, rename), so a crash leaves the old file or the new one,
// never a part. synchronize() writes again when an earlier write failed. A file that is not a store
// counts as empty and is moved aside to "<file>.damaged". A file that is there but cannot be read (no
// permission, an I/O error, a link in its place) is kept: the store starts empty, and writes wait
// (synchronize() answers false) until the file can be read again, when this process's changes are
// laid over its values. The file is read again for that only when it has changed (another size, time,
// inode or mode), when the failure was the process's own (out of descriptors or memory), or once a
// minute, so that a file too large to read costs one look per write, not one read. Links are never followed (platform/foundation/HomeFiles.h). Safe to call from
// any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/HomeFiles.h"
#include "platform/foundation/Value.h"

namespace platform {

class UserDefaults {
public:
    // The store of the application named by the current bundle identifier, in the current
    // preferences folder; the same object for the same file for the whole process.
    static UserDefaults& standardUserDefaults();
    // The file name the standard store uses for a bundle identifier (unsafe characters replaced).
    static std::string fileNameForBundleIdentifier(const std::optional<std::string>& bundleIdentifier);

    // A store kept in the given file; reads the file now.
    explicit UserDefaults(std::string path);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& path() const { return path_; }

    // Null when the key is absent.
    Value objectForKey(const std::string& key) const;
    // Text, or a number's decimal text; none otherwise.
    std::optional<std::string> stringForKey(const std::string& key) const;
    // Numbers, and text read the way Foundation reads "YES", "true", "1", "42"; NO/0 otherwise.
    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<Bytes> dataForKey(const std::string& key) const;
    std::optional<Dictionary> dictionaryForKey(const std::string& key) const;
    std::optional<Array> arrayForKey(const std::string& key) const;
    Dictionary dictionaryRepresentation() const;

    // Null removes the key. False, and nothing stored, when the value holds an object.
    bool setObject(const Value& value, const std::string& key);
    void setString(const std::string& value, const std::string& key) { setObject(Value(value), key); }
    void setBool(bool value, const std::string& key) { setObject(Value(value), key); }
    void setInteger(std::int64_t value, const std::string& key) { setObject(Value(static_cast<long long>(value)), key); }
    void setDouble(double value, const std::string& key) { setObject(Value(value), key); }
    void removeObjectForKey(const std::string& key);

    // True when the file holds every change made so far.
    bool synchronize();

private:
    enum class FileState { Ok, Missing, Damaged, Unreadable };
    FileState readFile(Dictionary& values, int* error = nullptr) const;
    void noteUnreadable(int error);  // under mutex_
    void load();
    bool recoverUnreadableFile();
    bool persist();

    const std::string path_;
    mutable std::mutex mutex_;  // values_ and generation_
    Dictionary values_;
    std::uint64_t generation_ = 0;
    bool unreadable_ = false;          // the file is there but could not be read
    std::set<std::string> changedKeys_;  // changes made while it was unreadable
    std::optional<HomeFiles::Stamp> unreadableStamp_;  // the file as it was when it could not be read
    bool unreadableForNow_ = false;                    // for a reason of the process's own
    std::int64_t unreadableSince_ = 0;                 // monotonic nanoseconds of the last attempt
    std::mutex fileMutex_;  // one writer at a time; writtenGeneration_
    std::uint64_t writtenGeneration_ = 0;
};

}  // namespace platform
