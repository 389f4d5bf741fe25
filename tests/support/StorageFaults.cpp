/*
 * Makes storage calls fail on demand, according to one plan shared by the whole process. A call to
 * set stores the plan; a wrapping SQLite VFS, a hook in HomeFiles and a free-space probe each look
 * it up, and then either pass the call on or report a failure and count it. The install function
 * has to run before a database is opened, since it works by making the wrapper the default VFS.
 * Files opened through the wrapper follow later changes of plan.
 */
#include "support/StorageFaults.h"

#include <sqlite3.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>

#include "monitoring/ZRMDatabase.h"
#include "platform/foundation/HomeFiles.h"

namespace faults {

namespace {

// Guards the plan and its counters. It is not recursive, so nothing that holds it may call due,
// callFails or set.
std::mutex gMutex;
Plan gPlan;                      // under gMutex
std::int64_t gCalls = 0;         // calls of the planned kind so far, under gMutex
std::int64_t gBytes = 0;         // bytes written so far (WriteError), under gMutex
std::atomic<std::int64_t> gFailures{0};
// Lets calls skip the lock while no plan is set.
std::atomic<bool> gActive{false};

bool isUnder(const std::string& path, const std::string& folder) {
    if (folder.empty()) return true;
    // Matches whole path components: with folder "/a", "/a/b" is under it, while "/ab" and "/a"
    // itself are not. The folder must come without a trailing slash, or the slash test looks one
    // character too far.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The planned fault if it applies to this path and this kind of call now, counting the call.
std::optional<Plan> due(const char* path, Fault kind) {
    if (!gActive.load(std::memory_order_acquire) || !path) return std::nullopt;
    // The plan is copied out so the caller can use it without the lock; the counters themselves
    // move in callFails.
    std::lock_guard lk(gMutex);
    if (gPlan.fault != kind || !isUnder(path, gPlan.under)) return std::nullopt;
    return gPlan;
}

// Full: bytes this growth may take of the quota (all of them when it fits).
std::int64_t allowedGrowth(const Plan& plan, std::int64_t growth) {
    // With a quota of 1000 and 900 bytes in use, a growth of 300 is cut to 100. When the folder
    // already holds more than its quota the difference is negative, and the result is 0.
    const std::int64_t left = plan.quotaBytes - usedBytes(plan.under);
    return std::max<std::int64_t>(0, std::min(growth, left));
}

// WriteError / SyncError / ReadError: whether this call fails; bytes that go through before.
bool callFails(Fault kind, std::int64_t bytes, std::int64_t& through) {
    std::lock_guard lk(gMutex);
    through = bytes;
    // The plan may have changed since the caller looked at it through due, so the kind is checked
    // again under this lock.
    if (gPlan.fault != kind) return false;
    if (kind == Fault::WriteError && gPlan.afterBytes >= 0) {
        // With afterBytes 100 and 80 bytes written, a write of 50 lets 20 through and fails; every
        // later write that isn't empty then lets 0 through. A write that ends exactly on the limit
        // still succeeds.
        through = std::max<std::int64_t>(0, std::min(bytes, gPlan.afterBytes - gBytes));
        gBytes += through;
        return through < bytes;
    }
    // With afterCalls 2 the first two calls pass, and the third and all later ones fail.
    return ++gCalls > gPlan.afterCalls;
}

void failed() { ++gFailures; }

// ---- the wrapping VFS ----

sqlite3_vfs* gReal = nullptr;
// Must live as long as the process, because SQLite keeps the pointer it is registered with.
sqlite3_vfs gVfs;

// SQLite allocates this and sees only the base, which therefore has to come first for the casts to
// hold. The wrapped VFS's own file object lies directly behind it in the same block.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
    char* path;
};

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
const char* pathOf(sqlite3_file* f) { return reinterpret_cast<File*>(f)->path; }

int xClose(sqlite3_file* f) {
    auto* file = reinterpret_cast<File*>(f);
    const int rc = file->real->pMethods ? file->real->pMethods->xClose(file->real) : SQLITE_OK;
    // Only the path was allocated here; the memory of the File itself belongs to SQLite.
    delete[] file->path;
    file->path = nullptr;
    return rc;
}

int xRead(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
    if (due(pathOf(f), Fault::ReadError)) {
        std::int64_t through = 0;
        if (callFails(Fault::ReadError, amount, through)) {
            failed();
            return SQLITE_IOERR_READ;
        }
    }
    return real(f)->pMethods->xRead(real(f), buf, amount, offset);
}

int xWrite(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
    const char* path = pathOf(f);
    if (due(path, Fault::ReadOnly)) {
        failed();
        return SQLITE_IOERR_WRITE;
    }
    if (auto plan = due(path, Fault::Full)) {
        sqlite3_int64 size = 0;
        real(f)->pMethods->xFileSize(real(f), &size);
        // Only growth counts against the quota. In a file of 4096 bytes, a write of 4096 at offset
        // 4096 grows it by 4096, while one at offset 0 grows it by nothing and passes even when
        // the quota is used up.
        const std::int64_t growth = offset + amount - size;
        if (growth > 0 && allowedGrowth(*plan, growth) < growth) {
            failed();
            return SQLITE_FULL;
        }
    }
    if (due(path, Fault::WriteError)) {
        std::int64_t through = 0;
        if (callFails(Fault::WriteError, amount, through)) {
            // Lets the allowed part reach the file first, so what is left behind is a torn write,
            // as after a real error midway.
            if (through > 0) real(f)->pMethods->xWrite(real(f), buf, static_cast<int>(through), offset);
            failed();
            return SQLITE_IOERR_WRITE;
        }
    }
    return real(f)->pMethods->xWrite(real(f), buf, amount, offset);
}

int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    if (due(pathOf(f), Fault::ReadOnly)) {
        failed();
        return SQLITE_IOERR_TRUNCATE;
    }
    return real(f)->pMethods->xTruncate(real(f), size);
}

int xSync(sqlite3_file* f, int flags) {
    if (due(pathOf(f), Fault::SyncError)) {
        std::int64_t through = 0;
        // A sync has no byte count, so only the number of calls decides.
        if (callFails(Fault::SyncError, 0, through)) {
            failed();
            return SQLITE_IOERR_FSYNC;
        }
    }
    return real(f)->pMethods->xSync(real(f), flags);
}

int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
int xLock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int xUnlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int xCheckReservedLock(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int xFileControl(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int xSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); }
void xShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int xShmUnmap(sqlite3_file* f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); }
// Pages read through a memory map come from here and not from xRead, so a planned read error
// doesn't touch them.
int xFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    return real(f)->pMethods->xFetch(real(f), offset, amount, out);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) { return real(f)->pMethods->xUnfetch(real(f), offset, p); }

// The entries follow the member order of sqlite3_io_methods; version 3 is the one that includes
// xFetch and xUnfetch.
const sqlite3_io_methods kMethods = {3,         &xClose,         &xRead,        &xWrite,         &xTruncate,
                                     &xSync,    &xFileSize,      &xLock,        &xUnlock,        &xCheckReservedLock,
                                     &xFileControl, &xSectorSize, &xDeviceCharacteristics, &xShmMap, &xShmLock,
                                     &xShmBarrier, &xShmUnmap,   &xFetch,       &xUnfetch};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* file = reinterpret_cast<File*>(f);
    // SQLite calls xClose after a failed open only if pMethods is set. It stays null until
    // everything has worked, so on failure the wrapped file has to be closed here.
    file->base.pMethods = nullptr;
    file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + sizeof(File));
    file->path = nullptr;
    if (name && due(name, Fault::ReadOnly)) {
        // A read-only file system: nothing new is made, and what is there opens for reading only.
        if (!std::filesystem::exists(name)) {
            failed();
            return SQLITE_CANTOPEN;
        }
        flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    }
    const int rc = gReal->xOpen(gReal, name, file->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (file->real->pMethods) file->real->pMethods->xClose(file->real);
        return rc;
    }
    // Temporary files have no name; their path stays null, and due then never applies a fault to
    // them.
    if (name) {
        const std::size_t n = std::strlen(name);
        file->path = new char[n + 1];
        std::memcpy(file->path, name, n + 1);
    }
    file->base.pMethods = &kMethods;
    return SQLITE_OK;
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
    if (due(name, Fault::ReadOnly)) {
        failed();
        return SQLITE_IOERR_DELETE;
    }
    return gReal->xDelete(gReal, name, syncDir);
}
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return gReal->xAccess(gReal, name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) { return gReal->xFullPathname(gReal, name, n, out); }
void* xDlOpen(sqlite3_vfs*, const char* name) { return gReal->xDlOpen(gReal, name); }
void xDlError(sqlite3_vfs*, int n, char* msg) { gReal->xDlError(gReal, n, msg); }
void (*xDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return gReal->xDlSym(gReal, handle, symbol); }
void xDlClose(sqlite3_vfs*, void* handle) { gReal->xDlClose(gReal, handle); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return gReal->xRandomness(gReal, n, out); }
int xSleep(sqlite3_vfs*, int micros) { return gReal->xSleep(gReal, micros); }
int xCurrentTime(sqlite3_vfs*, double* out) { return gReal->xCurrentTime(gReal, out); }
int xGetLastError(sqlite3_vfs*, int n, char* out) { return gReal->xGetLastError(gReal, n, out); }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return gReal->xCurrentTimeInt64(gReal, out); }

// ---- the HomeFiles hook ----

int homeFilesFault(platform::HomeFiles::Call call, const std::string& path, std::size_t& bytes) {
    using Call = platform::HomeFiles::Call;
    // Returning 0 lets the call go on; any other value is the errno it fails with. On a failed
    // write, bytes is lowered to the part that may still be written.
    if (!gActive.load(std::memory_order_acquire)) return 0;
    Plan plan;
    {
        // The lock is let go before the switch because callFails takes it again, and because
        // adding up the folder's files can take a while.
        std::lock_guard lk(gMutex);
        plan = gPlan;
    }
    if (plan.fault == Fault::None || !isUnder(path, plan.under)) return 0;
    const int error = plan.error;
    std::int64_t through = 0;
    switch (plan.fault) {
        case Fault::Full:
            if (call == Call::Write) {
                // All bytes of the write count as growth here, and the part that fits is let
                // through; the VFS instead refuses a write that doesn't fit as a whole.
                const auto allowed = allowedGrowth(plan, static_cast<std::int64_t>(bytes));
                if (allowed < static_cast<std::int64_t>(bytes)) {
                    bytes = static_cast<std::size_t>(allowed);
                    failed();
                    return error ? error : ENOSPC;
                }
            }
            return 0;
        case Fault::ReadOnly:
            if (call == Call::OpenForWrite || call == Call::Write || call == Call::Sync) {
                bytes = 0;
                failed();
                return error ? error : EROFS;
            }
            return 0;
        case Fault::WriteError:
            if (call == Call::Write && callFails(Fault::WriteError, static_cast<std::int64_t>(bytes), through)) {
                bytes = static_cast<std::size_t>(through);
                failed();
                return error ? error : EIO;
            }
            return 0;
        case Fault::SyncError:
            if (call == Call::Sync && callFails(Fault::SyncError, 0, through)) {
                failed();
                return error ? error : EIO;
            }
            return 0;
        case Fault::ReadError:
            // Opening for reading counts as a call too, so with afterCalls 0 the open itself
            // already fails.
            if ((call == Call::OpenForRead || call == Call::Read) && callFails(Fault::ReadError, 0, through)) {
                failed();
                return error ? error : EIO;
            }
            return 0;
        case Fault::None: return 0;
    }
    return 0;
}

std::optional<std::int64_t> freeSpaceProbe(const std::string& folder) {
    {
        std::lock_guard lk(gMutex);
        // The folder itself is compared separately because isUnder accepts only what lies below
        // it.
        if (gActive && gPlan.fault == Fault::Full && (folder == gPlan.under || isUnder(folder, gPlan.under)))
            return std::max<std::int64_t>(0, gPlan.quotaBytes - usedBytes(gPlan.under));
    }
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
    // Counts the blocks open to ordinary users, in units of f_frsize, the unit statvfs uses for
    // block counts.
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

}  // namespace

std::int64_t usedBytes(const std::string& folder) {
    std::int64_t total = 0;
    std::error_code ec;
    // A folder that is missing or can't be read gives 0, and an error midway ends the walk with
    // the total so far. A file that disappears before its size is read is left out, which can
    // happen while a database is at work.
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (it->is_regular_file(e)) {
            const auto size = it->file_size(e);
            if (!e) total += static_cast<std::int64_t>(size);
        }
    }
    return total;
}

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Has to come before the registration below: afterwards the default would be the wrapper
        // itself, and each call would go round in a circle.
        gReal = sqlite3_vfs_find(nullptr);
        std::memset(&gVfs, 0, sizeof gVfs);
        gVfs.iVersion = 2;
        // Asks SQLite for room for both objects, since xOpen places the wrapped file right behind
        // the File.
        gVfs.szOsFile = static_cast<int>(sizeof(File)) + gReal->szOsFile;
        gVfs.mxPathname = gReal->mxPathname;
        gVfs.zName = "pirelox-faults";
        gVfs.xOpen = &xOpen;
        gVfs.xDelete = &xDelete;
        gVfs.xAccess = &xAccess;
        gVfs.xFullPathname = &xFullPathname;
        gVfs.xDlOpen = &xDlOpen;
        gVfs.xDlError = &xDlError;
        gVfs.xDlSym = &xDlSym;
        gVfs.xDlClose = &xDlClose;
        gVfs.xRandomness = &xRandomness;
        gVfs.xSleep = &xSleep;
        gVfs.xCurrentTime = &xCurrentTime;
        gVfs.xGetLastError = &xGetLastError;
        gVfs.xCurrentTimeInt64 = &xCurrentTimeInt64;
        // The 1 makes this the default, so databases opened without naming a VFS go through it.
        sqlite3_vfs_register(&gVfs, 1);
        platform::HomeFiles::setFaultHook(&homeFilesFault);
        ZRMDatabase::setFreeSpaceProbe(&freeSpaceProbe);
    });
}

// Starts every counter again from zero, so limits such as afterCalls count from this call on.
void set(const Plan& plan) {
    std::lock_guard lk(gMutex);
    gPlan = plan;
    gCalls = 0;
    gBytes = 0;
    gFailures = 0;
    gActive = plan.fault != Fault::None;
}

// This resets the failure count as well, so failures() has to be read before it.
void clear() { set(Plan{}); }

std::int64_t failures() { return gFailures; }

}  // namespace faults
