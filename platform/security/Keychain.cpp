#include "platform/security/Keychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/foundation/AppFolders.h"
#include "platform/foundation/JSON.h"

namespace platform {

namespace {

using json = nlohmann::json;

// One lock for every service: item files are small and changes are rare.
std::mutex& keychainMutex() {
    static std::mutex m;
    return m;
}

bool usableService(const std::string& s) {
    if (s.empty() || s.size() > 200 || s.front() == '.') return false;
    for (unsigned char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool isText(const std::string& s) { return sanitizeUTF8(s) == s; }

std::string folder() { return AppFolders::home() + "/Library/Keychains"; }

enum class ReadState { Missing, Damaged, Ok };

ReadState readItems(const std::string& path, json& items) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return ReadState::Missing;
    std::ifstream in(path, std::ios::binary);
    if (!in) return ReadState::Damaged;
    std::ostringstream ss;
    ss << in.rdbuf();
    items = json::parse(ss.str(), nullptr, false);
    if (items.is_discarded() || !items.is_object()) return ReadState::Damaged;
    return ReadState::Ok;
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeItemsAtomically(const std::string& dir, const std::string& path, const json& items) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    std::string text;
    try {
        text = items.dump(2);
    } catch (...) {
        return false;
    }
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());  // created 0600
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Make the rename itself durable.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace

Keychain::Keychain(std::string service) : service_(std::move(service)) {}

std::string Keychain::filePath() const {
    if (!usableService(service_)) return {};
    return folder() + "/" + service_ + ".json";
}

std::optional<std::string> Keychain::load(const std::string& name) const {
    const std::string path = filePath();
    if (path.empty() || name.empty()) return std::nullopt;
    std::lock_guard<std::mutex> lock(keychainMutex());
    json items;
    if (readItems(path, items) != ReadState::Ok) return std::nullopt;
    auto it = items.find(name);
    if (it == items.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool Keychain::save(const std::string& name, const std::string& value) const {
    const std::string path = filePath();
    if (path.empty() || name.empty() || !isText(name) || !isText(value)) return false;
    std::lock_guard<std::mutex> lock(keychainMutex());
    json items;
    const ReadState state = readItems(path, items);
    if (state != ReadState::Ok) {
        if (state == ReadState::Damaged) {
            // Keep the unreadable file for inspection instead of silently dropping its items.
            std::error_code ec;
            std::filesystem::rename(path, path + ".damaged", ec);
        }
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
    if (state == ReadState::Damaged) return false;
    if (items.erase(name) == 0) return true;
    return writeItemsAtomically(folder(), path, items);
}

}  // namespace platform
