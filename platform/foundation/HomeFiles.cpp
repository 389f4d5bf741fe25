#include "platform/foundation/HomeFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileDescriptor.h"

namespace platform {

namespace {

// The test seam: a flag read on every call, the hook itself under a lock only when one is set.
std::atomic<bool> gHooked{false};
std::mutex& hookMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<const HomeFiles::FaultHook>& hookSlot() {
    static auto* slot = new std::shared_ptr<const HomeFiles::FaultHook>;
    return *slot;
}

int injected(HomeFiles::Call call, const std::string& path, std::size_t& bytes) {
    if (!gHooked.load(std::memory_order_acquire)) return 0;
    std::shared_ptr<const HomeFiles::FaultHook> hook;
    {
        std::lock_guard lk(hookMutex());
        hook = hookSlot();
    }
    return hook && *hook ? (*hook)(call, path, bytes) : 0;
}

int injected(HomeFiles::Call call, const std::string& path) {
    std::size_t none = 0;
    return injected(call, path, none);
}

// Stops at one character, so "/" stays "/" and "/a//" becomes "/a".
std::string withoutTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Empty parts are dropped, so "/a//b" gives "a" and "b", and an empty rest (the home itself) gives
// nothing.
std::vector<std::string> components(std::string_view rest) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= rest.size()) {
        const auto slash = rest.find('/', from);
        const auto part = rest.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
        if (!part.empty()) out.emplace_back(part);
        if (slash == std::string_view::npos) break;
        from = slash + 1;
    }
    return out;
}

// Opens a folder: below the home one component at a time, refusing links (and "." or ".."), and
// creating missing ones when asked. errno tells why it failed.
Fd openFolder(const std::string& folder, bool create) {
    const std::string home = withoutTrailingSlashes(AppFolders::home());
    const std::string dir = withoutTrailingSlashes(folder);
    // The character after the home's length must be a slash, or a sibling would pass: with home
    // "/data/app", the folder "/data/app2" has '2' at index 9 and counts as outside. A home of "/"
    // has no further slash to look for.
    const bool underHome = dir == home || (dir.size() > home.size() && dir.compare(0, home.size(), home) == 0 &&
                                           (home == "/" || dir[home.size()] == '/'));
    if (!underHome) {
        if (create) {
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
        }
        return Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(home, ec);  // the home itself is the application's choice
    }
    Fd fd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.ok()) return fd;
    for (const auto& part : components(std::string_view(dir).substr(home.size()))) {
        if (part == "." || part == "..") {
            errno = EINVAL;
            return Fd();
        }
        // An existing entry is no failure here; the openat below decides whether it is a real
        // folder or something to refuse.
        if (create && ::mkdirat(fd.get(), part.c_str(), 0700) != 0 && errno != EEXIST) return Fd();
        Fd next(::openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok()) {
            if (errno == ENOTDIR) errno = ELOOP;  // a link to a folder reads as "not a folder"
            return next;
        }
        // The move assignment closes the parent, so one folder descriptor is held from step to
        // step however deep the path is.
        fd = std::move(next);
    }
    return fd;
}

// Splits "dir/name"; false when there is no file name.
bool split(const std::string& path, std::string& dir, std::string& name) {
    // "a/b.txt" gives "a" and "b.txt", "/b.txt" gives "/" and "b.txt", and a bare "b.txt" gives
    // "." as its folder. "a/" has an empty name and is refused.
    const auto slash = path.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    return !name.empty() && name != "." && name != "..";
}

bool writeAll(int fd, std::string_view data, const std::string& path) {
    std::size_t allowed = data.size();
    const int fault = injected(HomeFiles::Call::Write, path, allowed);
    if (fault == 0 || allowed > data.size()) allowed = data.size();
    std::size_t done = 0;
    while (done < allowed) {
        const ssize_t n = ::write(fd, data.data() + done, allowed - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (fault != 0) {
        errno = fault;
        return false;
    }
    return true;
}

bool syncFile(int fd, const std::string& path) {
    if (const int fault = injected(HomeFiles::Call::Sync, path)) {
        errno = fault;
        return false;
    }
    return ::fsync(fd) == 0;
}

// The call's own fault, or the open it stands for.
int openAt(int folder, const std::string& name, int flags, const std::string& path, HomeFiles::Call call) {
    if (const int fault = injected(call, path)) {
        errno = fault;
        return -1;
    }
    return ::openat(folder, name.c_str(), flags, 0600);
}

std::string randomSuffix() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, so no lock is needed. The suffix need not be unique: O_EXCL in
    // replace() catches a name already in use.
    thread_local std::mt19937_64 gen{std::random_device{}()};
    std::string s(6, 'x');
    for (auto& c : s) c = kChars[gen() % (sizeof kChars - 1)];
    return s;
}

}  // namespace

HomeFiles::ReadResult HomeFiles::read(const std::string& path, std::string& contents, std::size_t maxBytes,
                                      int* error) {
    contents.clear();
    auto failed = [&](int why) {
        contents.clear();
        if (error) *error = why;
        return why == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
    };
    std::string dir, name;
    if (!split(path, dir, name)) return failed(EINVAL);
    Fd folder = openFolder(dir, false);
    if (!folder.ok()) return failed(errno);
    // Non-blocking open: a FIFO put in the file's place must not hold the caller.
    Fd fd(openAt(folder.get(), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, path, Call::OpenForRead));
    if (!fd.ok()) return failed(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed(errno);
    if (!S_ISREG(st.st_mode)) return failed(EINVAL);
    // Too large is known before a byte is read.
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) return failed(EFBIG);
    if (const int fault = injected(Call::Read, path)) return failed(fault);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        if (n == 0) break;
        if (contents.size() + static_cast<std::size_t>(n) > maxBytes) return failed(EFBIG);  // grew meanwhile
        contents.append(buf, static_cast<std::size_t>(n));
    }
    return ReadResult::Ok;
}

std::optional<HomeFiles::Stamp> HomeFiles::stamp(const std::string& path) {
    std::string dir, name;
    if (!split(path, dir, name)) return std::nullopt;
    Fd folder = openFolder(dir, false);
    if (!folder.ok()) return std::nullopt;
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    Stamp s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::int64_t>(st.st_size);
    s.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    s.mode = static_cast<unsigned>(st.st_mode);
    return s;
}

void HomeFiles::setFaultHook(FaultHook hook) {
    std::lock_guard lk(hookMutex());
    hookSlot() = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
    gHooked.store(static_cast<bool>(hookSlot()), std::memory_order_release);
}

bool HomeFiles::append(const std::string& path, std::string_view data) {
    std::string dir, name;
    if (!split(path, dir, name)) return false;
    Fd folder = openFolder(dir, true);
    if (!folder.ok()) return false;
    Fd fd(openAt(folder.get(), name, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, path,
                 Call::OpenForWrite));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // A line torn by an earlier failure or crash is ended first, so this one is whole on its own.
    const off_t end = st.st_size;
    char last = '\n';
    std::string text;
    if (end > 0 && ::pread(fd.get(), &last, 1, end - 1) == 1 && last != '\n') text = "\n";
    text.append(data);
    if (writeAll(fd.get(), text, path)) return true;
    // Cut short: take back what went in, so that no torn line is left behind.
    const int why = errno;
    if (::fstat(fd.get(), &st) == 0 && st.st_size > end && ::ftruncate(fd.get(), end) != 0) {
        // what stays is ended by the next append
    }
    errno = why;
    return false;
}

bool HomeFiles::replace(const std::string& path, std::string_view data) {
    std::string dir, name;
    if (!split(path, dir, name)) return false;
    Fd folder = openFolder(dir, true);
    if (!folder.ok()) return false;
    std::string tmp;
    Fd fd;
    for (int attempt = 0; attempt < 16 && !fd.ok(); ++attempt) {
        tmp = name + ".tmp." + randomSuffix();
        fd = Fd(openAt(folder.get(), tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, path, Call::OpenForWrite));
        if (!fd.ok() && errno != EEXIST) return false;
    }
    if (!fd.ok()) return false;
    bool ok = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), data, path) && syncFile(fd.get(), path);
    ok = ::close(fd.release()) == 0 && ok;
    if (ok) ok = ::renameat(folder.get(), tmp.c_str(), folder.get(), name.c_str()) == 0;
    if (!ok) {
        ::unlinkat(folder.get(), tmp.c_str(), 0);
        return false;
    }
    ::fsync(folder.get());
    return true;
}

// Must not run while a replace() of the same file is in progress, as its temporary would match as
// well.
void HomeFiles::removeTemporaries(const std::string& path) {
    std::string dir, name;
    if (!split(path, dir, name)) return;
    Fd folder = openFolder(dir, false);
    if (!folder.ok()) return;
    // A second descriptor is needed because the directory stream takes over the one it is given,
    // while the folder's own must stay open for the unlinkat calls.
    Fd listing(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* d = listing.ok() ? ::fdopendir(listing.get()) : nullptr;
    if (!d) return;
    listing.release();  // closedir closes it
    const std::string prefix = name + ".tmp.";
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
        const std::string entry = e->d_name;
        // For "a.json" the prefix "a.json.tmp." has 11 characters, so only entries of 17
        // characters that start with it match.
        if (entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0) stale.push_back(entry);
    }
    ::closedir(d);
    for (const auto& entry : stale) ::unlinkat(folder.get(), entry.c_str(), 0);
}

// A slash in the new name is refused because it would lead out of the folder. A file that already
// has the new name is replaced, as rename does.
bool HomeFiles::renameInFolder(const std::string& path, const std::string& newName) {
    std::string dir, name;
    if (!split(path, dir, name) || newName.empty() || newName.find('/') != std::string::npos) return false;
    Fd folder = openFolder(dir, false);
    if (!folder.ok()) return false;
    return ::renameat(folder.get(), name.c_str(), folder.get(), newName.c_str()) == 0;
}

bool HomeFiles::makeFolders(const std::string& path) {
    Fd fd = openFolder(path, true);
    if (!fd.ok()) return false;
    ::fchmod(fd.get(), 0700);
    return true;
}

}  // namespace platform
