// Storage faults for the tests, without root or a small disk: a wrapping SQLite VFS (installed as
// SQLite's default) and a HomeFiles hook that make the files under a folder full, read-only, or
// fail their writes, syncs or reads after N calls or N bytes. While no plan is set every call passes
// through. The record store's page bound reads its free space from here too, so a "full" folder looks
// full to it as a small disk would.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

namespace faults {

enum class Fault {
    None,
    Full,        // the files under `under` hold at most quotaBytes together (ENOSPC, SQLITE_FULL)
    ReadOnly,    // nothing opens for writing; open files refuse writes (EROFS)
    WriteError,  // writes fail (EIO) after afterCalls calls or afterBytes bytes
    SyncError,   // syncs fail (EIO) after afterCalls calls
    ReadError,   // reads fail after afterCalls calls, with `error` (EIO by default; EACCES, EMFILE, ...)
};

struct Plan {
    Fault fault = Fault::None;
    std::string under;  // a folder: the plan applies to the files below it
    std::int64_t quotaBytes = 0;
    std::int64_t afterCalls = 0;
    std::int64_t afterBytes = -1;  // WriteError: bytes that still go through (-1: none counted)
    int error = 0;                 // 0: the fault's own
};

// Installs both seams (once per process; later calls do nothing). The record store must be closed
// (ZRMCacheManager::flush) after this for its next connection to use the wrapping VFS.
void install();
void set(const Plan& plan);
void clear();
// Calls that failed by the plan since it was set.
std::int64_t failures();
// Bytes the files under the folder hold (regular files, recursively).
std::int64_t usedBytes(const std::string& folder);

// A plan for as long as it lives.
class Scope {
public:
    explicit Scope(const Plan& plan) { set(plan); }
    ~Scope() { clear(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace faults
