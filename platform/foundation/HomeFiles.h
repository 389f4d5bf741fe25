// HomeFiles: how the library touches files under the application's home. No symbolic link is
// followed at any step below the home (a link where a folder or the file should be makes the call
// fail, so nothing is read from or written to a place outside the home), only regular files are
// read, and files and folders are created 0600 and 0700. Paths outside the home get the same care for
// their last component only. Safe to call from any thread; callers serialise writes to one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct HomeFiles {
    enum class ReadResult {
        Ok,
        Missing,     // no such file (or folder)
        Unreadable,  // there but not readable: no permission, I/O error, a link, not a regular file, too large
    };
    // `error`, when given, gets why a read failed (an errno value: EFBIG over maxBytes, ELOOP for a
    // link, EINVAL for a file that is not regular, else the system call's).
    static ReadResult read(const std::string& path, std::string& contents, std::size_t maxBytes = 64u << 20,
                           int* error = nullptr);

    // What tells one state of a file from the next: a file replaced, written, resized or given other
    // permissions has another stamp. None when there is nothing at the path (a link counts as there).
    struct Stamp {
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = 0, modified = 0, changed = 0;  // nanoseconds
        unsigned mode = 0;
        bool operator==(const Stamp&) const = default;
    };
    static std::optional<Stamp> stamp(const std::string& path);

    // Appends, creating the file when missing. Made for files of lines: `data` starts on a line of its
    // own even when an earlier append was cut short (the torn line stays, ended, for readers to
    // skip), and a write cut short here is taken back where it can be.
    static bool append(const std::string& path, std::string_view data);

    // Replaces the file as a whole: a new temporary "<name>.tmp.XXXXXX" beside it, fsync, rename over
    // the file, fsync of the folder. A crash leaves the old contents or the new ones.
    static bool replace(const std::string& path, std::string_view data);

    // Removes the temporaries that replace() left beside the file when a process died while writing.
    static void removeTemporaries(const std::string& path);

    // Renames a file to another name in the same folder.
    static bool renameInFolder(const std::string& path, const std::string& newName);

    // Creates the folder and the folders above it up to the home (0700).
    static bool makeFolders(const std::string& path);

    // A seam for tests: when set, the hook is asked before each open, read, write and sync that the
    // calls above make on a file, and answers 0 to let it through or an errno value to fail it with.
    // For a write it may lower `bytes` to let only that many through before failing (a torn write).
    enum class Call { OpenForRead, OpenForWrite, Read, Write, Sync };
    using FaultHook = std::function<int(Call call, const std::string& path, std::size_t& bytes)>;
    static void setFaultHook(FaultHook hook);  // empty: none
};

}  // namespace platform
