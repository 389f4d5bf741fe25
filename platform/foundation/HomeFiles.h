// HomeFiles: how the library touches files under the application's home. No symbolic link is
// followed at any step below the home (a link where a folder or the file should be makes the call
// fail, so nothing is read from or written to a place outside the home), only regular files are
// read, and files and folders are created 0600 and 0700. Paths outside the home get the same care for
// their last component only. Safe to call from any thread; callers serialise writes to one file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

struct HomeFiles {
    enum class ReadResult {
        Ok,
        Missing,     // no such file (or folder)
        Unreadable,  // there but not readable: no permission, I/O error, a link, not a regular file, too large
    };
    static ReadResult read(const std::string& path, std::string& contents, std::size_t maxBytes = 64u << 20);

    // Appends, creating the file when missing.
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
};

}  // namespace platform
