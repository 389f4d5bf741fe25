// Files under the application's home: a link placed where the library keeps a file or a folder never
// leads a read or a write outside the home, and what the library creates is its owner's alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "PlatformTestDir.h"
#include "carriers/china-telecom/QuillonLibLog.h"
#include "carriers/china-unicom/KivPhoneTools.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/HomeFiles.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Keychain.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using platform::HomeFiles;

namespace {

// Permission bits of the entry itself: lstat does not follow a link. A missing entry gives 0,
// which matches neither 0600 nor 0700, so the checks below fail on it.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Every file the library writes under the home (the record database has tests of its own).
struct HomeFile {
    const char* name;
    // A call, not a stored string, so the path is worked out when a test asks for it, after the
    // fixture has set up the home.
    std::function<std::string()> path;
    std::function<void()> write;
};

// The shared table behind the fixture's tests: a writer added here is checked for owner-only
// modes, for a link in place of its file and for a link in place of its folder.
std::vector<HomeFile> libraryFiles() {
    return {
        {"user defaults",
         [] { return platform::UserDefaults::standardUserDefaults().path(); },
         [] { platform::UserDefaults::standardUserDefaults().setString("v", "hostile.key"); }},
        {"keychain", [] { return platform::Keychain("com.example.hostile").filePath(); },
         [] { platform::Keychain("com.example.hostile").save("item", "v"); }},
        {"China Unicom cache",
         [] { return platform::AppFolders::documents() + "/" + KivPhoneTools::kCacheFileName; },
         [] { KivPhoneTools::writeDataByKey("k", "v"); }},
        {"China Telecom error log", [] { return QuillonLibLog::errorFilePath().value_or(""); },
         [] { QuillonLibLog::appendToErrorFile({{"msg", "hostile"}}); }},
    };
}

// Keeps two separate temporary trees: the home the library writes to, and an outside folder
// holding one file. Any change to that file or folder shows that a write went through a link.
class HomeFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DeviceProfile::update([](platform::DeviceProfile& p) { p.bundleIdentifier = "com.example.hostile"; });
        outsideFile = outside.file("victim");
        platformtest::writeText(outsideFile, "untouched");
    }
    // The profile is shared by the process, so the test bundle identifier must not carry over into
    // later tests.
    void TearDown() override { platform::DeviceProfile::resetCurrent(); }

    testsupport::TempHome home;
    platformtest::TempDir outside;
    std::string outsideFile;
};

}  // namespace

TEST_F(HomeFilesTest, LibraryFilesAreCreatedForTheOwnerOnly) {
    for (const auto& f : libraryFiles()) {
        SCOPED_TRACE(f.name);
        f.write();
        const std::string path = f.path();
        // symlink_status looks at the entry itself, so a link to a regular file would not pass
        // here.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
        EXPECT_EQ(modeOf(path), 0600u) << path;
        EXPECT_EQ(modeOf(fs::path(path).parent_path().string()), 0700u);
    }
}

TEST_F(HomeFilesTest, ALinkInPlaceOfAFileIsNeverFollowed) {
    for (const auto& f : libraryFiles()) {
        SCOPED_TRACE(f.name);
        const std::string path = f.path();
        fs::create_directories(fs::path(path).parent_path());
        // create_symlink fails if the name exists, so a file left from an earlier write has to go
        // first. The parent folder is made above for the same call, as nothing may have been
        // written yet.
        fs::remove(path);
        fs::create_symlink(outsideFile, path);
        f.write();
        EXPECT_EQ(platformtest::readText(outsideFile), "untouched");
        std::string read;
        // Two outcomes are right. If the writer left the link alone, the read must refuse it; if
        // the writer put a new file in its place, the read must succeed. The expected result is
        // chosen by what is at the path now.
        EXPECT_EQ(HomeFiles::read(path, read), fs::is_symlink(fs::symlink_status(path)) ? HomeFiles::ReadResult::Unreadable
                                                                                         : HomeFiles::ReadResult::Ok)
            << "a whole replacement takes the link's place inside the home";
        fs::remove(path);
    }
}

TEST_F(HomeFilesTest, ALinkInPlaceOfAFolderIsNeverFollowed) {
    // Taken before the loop, since a writer that sets its folder to 0700 through a link would
    // change the outside folder's mode.
    const auto before = fs::status(outside.path()).permissions();
    for (const char* folder : {"Library/Caches", "Library/Preferences", "Documents", "Library/Keychains", "Library"}) {
        SCOPED_TRACE(folder);
        const std::string linked = home.path() + "/" + folder;
        // The real folder and its contents must go before a link can take the name. Removing it
        // also means that files from the previous round cannot hide a failed write.
        fs::remove_all(linked);
        fs::create_directories(fs::path(linked).parent_path());
        fs::create_symlink(outside.path(), linked);
        // The writers report nothing here, and they may well fail. What counts is the state of the
        // outside folder after the loop.
        for (const auto& f : libraryFiles()) f.write();
        // Removes only the link; the folder it points to stays for the checks below.
        fs::remove(linked);
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(outside.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"victim"}) << "nothing created outside the home";
    EXPECT_EQ(platformtest::readText(outsideFile), "untouched");
    EXPECT_EQ(fs::status(outside.path()).permissions(), before) << "the outside folder's mode is left alone";
}

TEST(HomeFilesRead, TellsMissingFromUnreadableAndReadsOnlyRegularFiles) {
    testsupport::TempHome home;
    const std::string dir = platform::AppFolders::caches();
    platformtest::writeText(dir + "/plain", "text");
    fs::create_directory(dir + "/folder");
    ::mkfifo((dir + "/fifo").c_str(), 0600);
    // Missing means that nothing is there, while Unreadable means that something is there or the
    // path is refused. The folder, the pipe and the path with a dot-dot step belong to the second
    // group.
    struct Case {
        const char* name;
        HomeFiles::ReadResult result;
        const char* contents;
    } cases[] = {
        {"plain", HomeFiles::ReadResult::Ok, "text"},
        {"absent", HomeFiles::ReadResult::Missing, ""},
        {"absent-folder/file", HomeFiles::ReadResult::Missing, ""},
        {"folder", HomeFiles::ReadResult::Unreadable, ""},
        {"fifo", HomeFiles::ReadResult::Unreadable, ""},  // and it returns at once
        {"../Caches/plain", HomeFiles::ReadResult::Unreadable, ""},
    };
    for (const auto& c : cases) {
        // Starts with old text so that a failed read is seen to clear the output rather than leave
        // it as it was.
        std::string got = "stale";
        EXPECT_EQ(HomeFiles::read(dir + "/" + c.name, got), c.result) << c.name;
        EXPECT_EQ(got, c.contents) << c.name;
    }
    std::string got;
    // The file holds 4 bytes and the bound is 3: the read is refused as a whole, not cut to "tex".
    EXPECT_EQ(HomeFiles::read(dir + "/plain", got, 3), HomeFiles::ReadResult::Unreadable) << "over the size bound";
}

TEST(UserDefaultsUnreadable, AnUnreadableFileIsKeptAndItsValuesComeBack) {
    testsupport::TempHome home;
    platformtest::TempDir elsewhere;
    const std::string path = platform::AppFolders::preferences() + "/app.defaults";
    {
        // The inner block ends this store before the file is moved, so the next one has to load
        // from the path.
        platform::UserDefaults d(path);
        d.setString("kept", "a");
        d.setString("old", "b");
    }
    // The file goes elsewhere and a link takes its place: there, but not readable for the store.
    const std::string moved = elsewhere.file("app.defaults");
    // rename cannot cross filesystems, so the home and the other folder must lie on the same one.
    fs::rename(path, moved);
    fs::create_symlink(moved, path);
    {
        platform::UserDefaults d(path);
        // The store starts without the file's values, but the two changes below are remembered
        // until the file can be read.
        EXPECT_TRUE(d.objectForKey("a").isNull());
        d.setString("new", "c");
        d.removeObjectForKey("b");
        EXPECT_FALSE(d.synchronize()) << "the unreadable file is not replaced";
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
        EXPECT_FALSE(fs::exists(path + ".damaged"));

        // Readable again: the file's values with this process's changes on top.
        fs::remove(path);
        fs::rename(moved, path);
        EXPECT_TRUE(d.synchronize());
        // The merge, key by key: "a" comes from the file, "c" from this process, and the removal
        // of "b" wins over the "old" still in the file.
        EXPECT_EQ(d.stringForKey("a"), "kept");
        EXPECT_EQ(d.stringForKey("c"), "new");
        EXPECT_TRUE(d.objectForKey("b").isNull());
    }
    // A third store shows that the merged result reached the disk and was not just held in memory.
    platform::UserDefaults reread(path);
    EXPECT_EQ(reread.stringForKey("a"), "kept");
    EXPECT_EQ(reread.stringForKey("c"), "new");
    EXPECT_TRUE(reread.objectForKey("b").isNull());
}
