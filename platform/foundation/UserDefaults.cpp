#include "platform/foundation/UserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/KeyedArchiver.h"

namespace platform {

namespace {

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

bool writeAll(int fd, const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Temporary file in the same folder, fsync, rename over the target, fsync the folder.
bool writeFileAtomically(const std::string& path, const Bytes& data) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string tmpl = path + ".tmp.XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return false;
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Temporary files left by a process that died while writing.
void removeStaleTemporaries(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
            std::error_code rmEc;
            std::filesystem::remove(it->path(), rmEc);
        }
    }
}

bool textBool(const std::string& s) { return boolValueOfText(s); }

}  // namespace

std::string UserDefaults::fileNameForBundleIdentifier(const std::optional<std::string>& bundleIdentifier) {
    std::string name;
    for (char c : bundleIdentifier.value_or("")) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        name += safe ? c : '_';
    }
    if (name.empty() || name[0] == '.') name = "app" + name;
    return name + ".defaults";
}

UserDefaults& UserDefaults::standardUserDefaults() {
    static auto* mutex = new std::mutex;
    static auto* stores = new std::map<std::string, std::unique_ptr<UserDefaults>>;
    const std::string path =
        AppFolders::preferences() + "/" + fileNameForBundleIdentifier(DeviceProfile::current()->bundleIdentifier);
    std::lock_guard lk(*mutex);
    auto& slot = (*stores)[path];
    if (!slot) slot = std::make_unique<UserDefaults>(path);
    return *slot;
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) { load(); }

void UserDefaults::load() {
    removeStaleTemporaries(path_);
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;  // no file yet (or unreadable): empty
    std::ostringstream buf;
    buf << in.rdbuf();
    const std::string text = buf.str();
    in.close();
    const Bytes data(text.begin(), text.end());
    auto v = KeyedArchiver::unarchivedValue(data, {"NSDictionary", "NSArray"});
    if (v && v->isDictionary()) {
        values_ = v->asDictionary();
        return;
    }
    // Keep the damaged file for inspection; the next write starts a fresh one.
    std::rename(path_.c_str(), (path_ + ".damaged").c_str());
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

bool UserDefaults::setObject(const Value& value, const std::string& key) {
    if (holdsObject(value)) return false;
    {
        std::lock_guard lk(mutex_);
        if (value.isNull()) {
            if (values_.erase(key) == 0) return true;
        } else {
            values_[key] = value;
        }
        ++generation_;
    }
    persist();
    return true;
}

void UserDefaults::removeObjectForKey(const std::string& key) { setObject(Value(), key); }

bool UserDefaults::synchronize() { return persist(); }

bool UserDefaults::persist() {
    std::lock_guard fileLock(fileMutex_);
    Dictionary snapshot;
    std::uint64_t generation;
    {
        std::lock_guard lk(mutex_);
        generation = generation_;
        if (generation == writtenGeneration_) return true;
        snapshot = values_;
    }
    auto data = KeyedArchiver::archivedData(Value(std::move(snapshot)));
    if (!data || !writeFileAtomically(path_, *data)) return false;
    writtenGeneration_ = generation;
    return true;
}

}  // namespace platform
