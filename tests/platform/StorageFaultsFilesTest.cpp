// The keychain, the user defaults and appends under a disk that is full, read-only or failing: what
// cannot be read is never taken for empty or replaced, a failed write changes nothing, and all works
// again once the fault is gone.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "PlatformTestDir.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/HomeFiles.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Keychain.h"
#include "support/StorageFaults.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using platform::HomeFiles;
using platform::Keychain;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts the folder's direct entries of whatever kind, without going into subfolders; a missing
// folder throws.
std::size_t filesIn(const std::string& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

// Faults are cleared in TearDown(), which also runs when an ASSERT ends a test early, and before
// the home member is destroyed, so neither the home's cleanup nor the next test meets a fault left
// on.
class StorageFaultsFilesTest : public ::testing::Test {
protected:
    void SetUp() override { faults::install(); }
    void TearDown() override { faults::clear(); }

    // Aims a fault at paths under this test's home only. The quota is measured at the time of the
    // call, so build the plan after the files it should count are in place: with 300 bytes used
    // then, the quota is 300.
    faults::Plan plan(faults::Fault fault, int error = 0) const {
        faults::Plan p;
        p.fault = fault;
        p.under = home.path();
        p.error = error;
        p.quotaBytes = faults::usedBytes(home.path());  // Full: not a byte more
        return p;
    }

    testsupport::TempHome home;
};

struct ReadCase {
    const char* name;
    int error;
};
const ReadCase kReadFaults[] = {{"EIO", EIO}, {"EACCES", EACCES}, {"EMFILE", EMFILE}};

// The rounds share one home and so one keychain file. Each round removes "b" at its end, so that
// the next starts with "a" alone.
TEST_F(StorageFaultsFilesTest, AnUnreadableKeychainIsNeitherEmptyNorReplaced) {
    for (const auto& c : kReadFaults) {
        SCOPED_TRACE(c.name);
        Keychain kc("Pirelox");
        ASSERT_TRUE(kc.save("a", "1"));
        const std::string before = bytesOf(kc.filePath());
        {
            faults::Scope fault(plan(faults::Fault::ReadError, c.error));
            // Starting from a value that is not empty shows that a failed load clears it and does
            // not leave the old text for the caller.
            std::string value = "stale";
            EXPECT_EQ(kc.load("a", value), Keychain::LoadResult::Unreadable);
            EXPECT_EQ(value, "");
            EXPECT_FALSE(kc.load("a"));
            EXPECT_FALSE(kc.save("b", "2")) << "a save that cannot read the file changes nothing";
            EXPECT_FALSE(kc.remove("a"));
        }
        // Compared after the scope has ended, since this read would otherwise meet the injected
        // error itself.
        EXPECT_EQ(bytesOf(kc.filePath()), before);
        // A read error says nothing about the content, so the file must not be set aside as
        // damaged.
        EXPECT_FALSE(fs::exists(kc.filePath() + ".damaged"));
        EXPECT_EQ(kc.load("a"), "1");
        EXPECT_TRUE(kc.save("b", "2"));
        EXPECT_EQ(kc.load("b"), "2");
        EXPECT_TRUE(kc.remove("b"));
    }
}

struct WriteCase {
    const char* name;
    faults::Fault fault;
};
// The kinds fail at different steps: with the fsync error the data may already be written, yet the
// save must still count as failed and the former file must stay.
const WriteCase kWriteFaults[] = {{"full disk", faults::Fault::Full},
                                  {"read-only", faults::Fault::ReadOnly},
                                  {"write EIO", faults::Fault::WriteError},
                                  {"fsync EIO", faults::Fault::SyncError}};

TEST_F(StorageFaultsFilesTest, AFailedKeychainSaveKeepsTheItemsBefore) {
    for (const auto& c : kWriteFaults) {
        SCOPED_TRACE(c.name);
        Keychain kc("Pirelox");
        ASSERT_TRUE(kc.save("a", "1"));
        const std::string before = bytesOf(kc.filePath());
        // Counted after the first save, when the folder and the keychain file exist.
        const std::size_t files = filesIn(fs::path(kc.filePath()).parent_path());
        {
            faults::Scope fault(plan(c.fault));
            EXPECT_FALSE(kc.save("b", std::string(4096, 'x')));
            // These faults hit writing only, so the items saved earlier stay readable meanwhile.
            EXPECT_EQ(kc.load("a"), "1");
        }
        EXPECT_EQ(bytesOf(kc.filePath()), before);
        EXPECT_EQ(filesIn(fs::path(kc.filePath()).parent_path()), files) << "no temporary left";
        EXPECT_TRUE(kc.save("b", "2"));
        EXPECT_EQ(kc.load("a"), "1");
        EXPECT_EQ(kc.load("b"), "2");
        EXPECT_TRUE(kc.remove("b"));
    }
}

TEST_F(StorageFaultsFilesTest, DefaultsThatCannotWriteKeepTheFileAndCatchUpLater) {
    const std::string path = platform::AppFolders::preferences() + "/app.defaults";
    for (const auto& c : kWriteFaults) {
        SCOPED_TRACE(c.name);
        // The rounds share the path; without this, the values written in one round would already
        // be there in the next.
        fs::remove(path);
        platform::UserDefaults d(path);
        // The value comes first and the key second: this stores "kept" under "old".
        d.setString("kept", "old");
        ASSERT_TRUE(d.synchronize());
        const std::string before = bytesOf(path);
        {
            faults::Scope fault(plan(c.fault));
            d.setString(std::string(4096, 'n'), "new");
            EXPECT_FALSE(d.synchronize());
            EXPECT_EQ(d.stringForKey("new"), std::string(4096, 'n')) << "reads see the change at once";
        }
        EXPECT_EQ(bytesOf(path), before);
        // Nothing is set again: the change refused above is still held in memory, and this call
        // alone brings it to the file.
        EXPECT_TRUE(d.synchronize());
        // A second object has to take its values from the file, so it shows what was written and
        // not what d remembers.
        platform::UserDefaults reread(path);
        EXPECT_EQ(reread.stringForKey("old"), "kept");
        EXPECT_EQ(reread.stringForKey("new"), std::string(4096, 'n'));
    }
}

// An unreadable file is tried once, not on every write; it is read again once it changes, and its
// values come back with this process's changes on top.
TEST_F(StorageFaultsFilesTest, AnUnreadableDefaultsFileIsReadAgainOnlyOnceItChanges) {
    const std::string path = platform::AppFolders::preferences() + "/app.defaults";
    {
        platform::UserDefaults d(path);
        // No synchronize() is called, yet the value has to be in the file once this block ends, as
        // the later reads of "a" depend on it.
        d.setString("kept", "a");
    }
    // Set without a scope, because the fault must cover the constructor of d and end halfway
    // through the test.
    faults::set(plan(faults::Fault::ReadError, EIO));
    platform::UserDefaults d(path);
    // The constructor makes the one read that fails; the writes below must leave this count at 1.
    EXPECT_EQ(faults::failures(), 1);
    for (int i = 0; i < 5; ++i) d.setInteger(i, "n");
    EXPECT_FALSE(d.synchronize());
    EXPECT_EQ(faults::failures(), 1) << "the same file is not read again";
    faults::clear();
    // The fault is gone, but the file looks the same as when its read failed. Writing now would
    // replace content that was never read, so the call still refuses.
    EXPECT_FALSE(d.synchronize()) << "nothing tells that it changed";

    // It changes (another process wrote it, say): read again.
    const auto stamp = HomeFiles::stamp(path);
    ASSERT_TRUE(stamp);
    // Moving the modified time by one second is enough to count as a change, though the bytes are
    // the same.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(d.stringForKey("a"), "kept");
    // The last of the five writes set 4. It was held in memory while "a" came from the file, and
    // the new file has both.
    EXPECT_EQ(d.integerForKey("n"), 4);
    platform::UserDefaults reread(path);
    EXPECT_EQ(reread.stringForKey("a"), "kept");
    EXPECT_EQ(reread.integerForKey("n"), 4);

    // A file over the size bound is found too large without being read, and stays as it is.
    const std::string big = platform::AppFolders::preferences() + "/big.defaults";
    { std::ofstream(big) << "x"; }
    // 64u << 20 is 67,108,864, so the file has 67,108,865 bytes.
    fs::resize_file(big, (64u << 20) + 1);  // sparse: costs no disk
    platform::UserDefaults large(big);
    for (int i = 0; i < 3; ++i) large.setInteger(i, "n");
    EXPECT_FALSE(large.synchronize());
    EXPECT_EQ(fs::file_size(big), (64u << 20) + 1);
    EXPECT_FALSE(fs::exists(big + ".damaged"));
}

TEST_F(StorageFaultsFilesTest, AnAppendCutShortLeavesNoTornLineAndAnOldOneIsEnded) {
    const std::string path = platform::AppFolders::caches() + "/lines.log";
    ASSERT_TRUE(HomeFiles::append(path, "{\"n\":\"one\"}\n"));
    {
        auto p = plan(faults::Fault::Full);
        // Replaces the quota from plan(), which would let nothing in. Of the 12 bytes of the next
        // record, 5 fit, so the write starts and then fails partway.
        p.quotaBytes = faults::usedBytes(home.path()) + 5;  // the next line gets five bytes in
        faults::Scope fault(p);
        EXPECT_FALSE(HomeFiles::append(path, "{\"n\":\"two\"}\n"));
    }
    EXPECT_EQ(bytesOf(path), "{\"n\":\"one\"}\n") << "what went in is taken back";
    // A crash in the middle of a line leaves it torn: the next record still starts a line.
    { std::ofstream(path, std::ios::app) << "{\"n\":\"tw"; }
    ASSERT_TRUE(HomeFiles::append(path, "{\"n\":\"three\"}\n"));
    // The torn piece had no newline, so the append put one in before its own record. Only the torn
    // record is lost; the one after it stays whole on its own line.
    EXPECT_EQ(bytesOf(path), "{\"n\":\"one\"}\n{\"n\":\"tw\n{\"n\":\"three\"}\n");
}

}  // namespace
