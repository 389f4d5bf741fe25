/*
 * Reads, appends to, replaces, renames and tidies up files through folder descriptors instead of
 * whole paths. Each call on a file splits its path into folder and name, opens the folder with
 * openFolder, and then works on the name relative to that descriptor, so a folder swapped on disk
 * in between cannot redirect the call. Calls that write new data create missing folders; reading,
 * renaming and tidying do not. Failures come back as results, and errno from openFolder is what
 * tells a missing folder from an unreadable one.
 */
#include "platform/foundation/HomeFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileDescriptor.h"

namespace platform {

namespace {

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

// One write may take only part of the data, so the loop goes on from what was taken; a signal
// before any byte was written just repeats the call. On failure the bytes already written stay in
// the file.
bool writeAll(int fd, std::string_view data) {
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

// Asks the open descriptor, not the path, so the answer is about the very file that is then read
// or written.
bool isRegular(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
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

HomeFiles::ReadResult HomeFiles::read(const std::string& path, std::string& contents, std::size_t maxBytes) {
    contents.clear();
    std::string dir, name;
    if (!split(path, dir, name)) return ReadResult::Unreadable;
    Fd folder = openFolder(dir, false);
    // errno must be looked at before any other call that could change it.
    if (!folder.ok()) return errno == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
    // Non-blocking open: a FIFO put in the file's place must not hold the caller.
    Fd fd(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok()) return errno == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
    if (!isRegular(fd.get())) return ReadResult::Unreadable;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            contents.clear();
            return ReadResult::Unreadable;
        }
        if (n == 0) break;
        // Checked before appending, so a file of exactly maxBytes is still read and one byte more
        // fails. The size is counted while reading because the file may grow meanwhile.
        if (contents.size() + static_cast<std::size_t>(n) > maxBytes) {
            contents.clear();
            return ReadResult::Unreadable;
        }
        contents.append(buf, static_cast<std::size_t>(n));
    }
    return ReadResult::Ok;
}

bool HomeFiles::append(const std::string& path, std::string_view data) {
    std::string dir, name;
    if (!split(path, dir, name)) return false;
    Fd folder = openFolder(dir, true);
    if (!folder.ok()) return false;
    // O_APPEND puts each write at the current end of the file. The mode 0600 counts only when the
    // file is created here; an existing file keeps its own.
    Fd fd(::openat(folder.get(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd.ok() || !isRegular(fd.get())) return false;
    return writeAll(fd.get(), data);
}

bool HomeFiles::replace(const std::string& path, std::string_view data) {
    std::string dir, name;
    if (!split(path, dir, name)) return false;
    Fd folder = openFolder(dir, true);
    if (!folder.ok()) return false;
    std::string tmp;
    Fd fd;
    // Only a name already taken is worth another try with a new suffix; other errors would come
    // back each time.
    for (int attempt = 0; attempt < 16 && !fd.ok(); ++attempt) {
        tmp = name + ".tmp." + randomSuffix();
        fd = Fd(::openat(folder.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.ok() && errno != EEXIST) return false;
    }
    if (!fd.ok()) return false;
    // The fchmod gives exactly 0600 whatever the umask. The fsync has to come before the rename,
    // or after a crash the final name could stand for data that never reached the disk.
    bool ok = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), data) && ::fsync(fd.get()) == 0;
    // Closed by hand because close can still report a write error; release() comes first so that
    // the destructor does not close the number a second time. The call stands left of && so that
    // it runs even when an earlier step failed.
    ok = ::close(fd.release()) == 0 && ok;
    // Both names lie in the same folder, which lets the rename swap the file in one step. A link
    // at the final name is itself replaced, not followed.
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
