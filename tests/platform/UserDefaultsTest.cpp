/*
 * Checks a key-value store that lives in one file, by writing through one store object and reading
 * through another opened on the same path. A setter updates the values in memory and rewrites the
 * file before it returns, so later reads and other stores see the change. Further tests cover what
 * is left after damage, a failed write, a killed process and concurrent writers. The standard
 * store depends on shared settings and the device profile, so the tests that use it change these
 * first and clean up at the end.
 */
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "PlatformTestDir.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Settings.h"
#include "support/TestSupport.h"

using platform::Bytes;
using platform::UserDefaults;
using platform::Value;

namespace {

// Sorted, because a directory is listed in no particular order and the results are compared as
// whole lists.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(UserDefaultsTest, ValuesSurviveARestart) {
    platformtest::TempDir dir;
    const std::string path = dir.file("app.defaults");
    // Has more digits than a short decimal form would keep; the comparison below is exact, so the
    // stored form must give back the same double.
    const double stamp = 1712345678.987654321;
    {
        UserDefaults d(path);
        d.setString("中国电信", "name");
        d.setBool(true, "nvk_isDemoted");
        d.setInteger(-7, "count");
        d.setDouble(stamp, "stamp");
        // The zero at the end shows that the bytes are stored by length and not cut at a zero.
        d.setObject(Value(Bytes{9, 8, 7, 0}), "blob");
        d.setObject(Value::dictionary({{"list", Value::array({1, "x"})}}), "nested");
        d.setString("gone", "removed");
        d.removeObjectForKey("removed");
        // Reads see writes at once.
        EXPECT_EQ(d.stringForKey("name"), "中国电信");
        EXPECT_TRUE(d.synchronize());
    }
    // The first store is gone by now, so these values can come from the file alone.
    UserDefaults fresh(path);
    EXPECT_EQ(fresh.stringForKey("name"), "中国电信");
    EXPECT_TRUE(fresh.boolForKey("nvk_isDemoted"));
    EXPECT_EQ(fresh.integerForKey("count"), -7);
    EXPECT_EQ(fresh.doubleForKey("stamp"), stamp);
    EXPECT_EQ(fresh.dataForKey("blob"), (Bytes{9, 8, 7, 0}));
    EXPECT_EQ(fresh.dictionaryForKey("nested")->at("list").asArray().size(), 2u);
    EXPECT_TRUE(fresh.objectForKey("removed").isNull());
    // Eight writes and removals leave six keys, since "removed" is not kept as a null entry.
    EXPECT_EQ(fresh.dictionaryRepresentation().size(), 6u);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"app.defaults"});
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Reads convert between text and numbers where that makes sense: "42" reads as 42 and 5 as "5".
// Where it does not, as with bytes read as text, the result is no value, zero or false.
TEST(UserDefaultsTest, TypedReadsFollowFoundationConversions) {
    platformtest::TempDir dir;
    UserDefaults d(dir.file("app.defaults"));
    d.setString("YES", "yesText");
    d.setString("0", "zeroText");
    d.setString("42", "numberText");
    d.setInteger(5, "five");
    d.setObject(Value(Bytes{1}), "bytes");
    EXPECT_TRUE(d.boolForKey("yesText"));
    EXPECT_FALSE(d.boolForKey("zeroText"));
    EXPECT_TRUE(d.boolForKey("numberText"));
    EXPECT_EQ(d.integerForKey("numberText"), 42);
    EXPECT_EQ(d.stringForKey("five"), "5");
    EXPECT_FALSE(d.stringForKey("bytes"));
    EXPECT_FALSE(d.boolForKey("missing"));
    EXPECT_EQ(d.integerForKey("bytes"), 0);
    EXPECT_FALSE(d.dataForKey("five"));
}

TEST(UserDefaultsTest, ObjectsAreNotStored) {
    platformtest::TempDir dir;
    UserDefaults d(dir.file("app.defaults"));
    auto block = std::make_shared<platform::Block>([] {});
    EXPECT_FALSE(d.setObject(Value(block), "block"));
    // A value that cannot be stored spoils the list around it: the whole set is refused and no
    // part of it is kept.
    EXPECT_FALSE(d.setObject(Value::array({Value(block)}), "list"));
    EXPECT_TRUE(d.dictionaryRepresentation().empty());
}

TEST(UserDefaultsTest, ADamagedFileReadsAsEmptyAndIsKeptAside) {
    platformtest::TempDir dir;
    const std::string path = dir.file("app.defaults");
    {
        UserDefaults d(path);
        d.setString("v", "k");
    }
    const std::string good = platformtest::readText(path);
    // Unknown content, a file one byte short and an empty file. The short one shows that a cut at
    // the very end is noticed as well.
    for (const std::string& damage : {std::string("garbage"), good.substr(0, good.size() - 1), std::string()}) {
        platformtest::writeText(path, damage);
        // Opening the store is what moves the damaged file aside. Each round expects its own
        // damage there, so a later copy replaces an earlier one.
        UserDefaults d(path);
        EXPECT_TRUE(d.dictionaryRepresentation().empty());
        EXPECT_EQ(platformtest::readText(path + ".damaged"), damage);
        d.setString("again", "k");
        // Opened while the first store still exists, so the value must have reached the file
        // within the setter.
        UserDefaults reread(path);
        EXPECT_EQ(reread.stringForKey("k"), "again");
    }
}

TEST(UserDefaultsTest, AFailedWriteKeepsTheValueAndReportsNotSynchronized) {
    platformtest::TempDir dir;
    platformtest::writeText(dir.file("file"), "x");
    UserDefaults d(dir.file("file") + "/app.defaults");  // the folder is a file: every write fails
    d.setString("v", "k");
    // The value stays readable from memory; synchronize is where the caller learns that it did not
    // reach the disk.
    EXPECT_EQ(d.stringForKey("k"), "v");
    EXPECT_FALSE(d.synchronize());
}

TEST(UserDefaultsTest, AProcessKilledWhileWritingLeavesAWholeFile) {
    platformtest::TempDir dir;
    const std::string path = dir.file("app.defaults");
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt starts from round 0 without a payload, so that what it finds is its writer's alone.
        {
            UserDefaults d(path);
            d.removeObjectForKey("payload");
            d.setInteger(0, "round");
        }
        // The child writes without end and leaves the loop only by being killed, so it never gets
        // to the checks below or to the test runner.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            UserDefaults d(path);
            // At 512 KiB a rewrite takes long enough for the kill to have a chance of landing
            // inside it.
            const std::string big(512 * 1024, 'z');
            for (int i = 1;; ++i) {
                d.setString(big + std::to_string(i), "payload");
                d.setInteger(i, "round");
            }
        }
        // Kill it while it is busy rewriting the file.
        const auto firstWrite = std::filesystem::last_write_time(path);
        testsupport::waitUntil([&] { return std::filesystem::last_write_time(path) != firstWrite; }, 5.0);
        // A pause on purpose: each attempt lands the kill at another point of a rewrite.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + 3 * attempt));
        // SIGKILL cannot be caught, so the child runs no destructor and no clean-up.
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone; otherwise it could still change the file while the
        // new store reads it.
        waitpid(child, &status, 0);

        UserDefaults after(path);
        EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
        // The file is one of the states the writer went through: payload i is written before round i.
        auto payload = after.stringForKey("payload");
        ASSERT_TRUE(payload);
        ASSERT_GT(payload->size(), 512u * 1024u);
        // The digits after the filler are the number of the write.
        const long long n = std::stoll(payload->substr(512 * 1024));
        const long long round = after.integerForKey("round");
        // A kill between the two writes of pass 7 leaves payload 7 with round 6; one after both
        // leaves 7 and 7. Pass 1 works the same way because the round was set to 0 beforehand.
        EXPECT_TRUE(round == n || round == n - 1) << round << " vs " << n;
        // Temporaries of the dead writer are cleared when the store is opened.
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"app.defaults"});
    }
}

TEST(UserDefaultsTest, ConcurrentWritersAllLand) {
    platformtest::TempDir dir;
    const std::string path = dir.file("app.defaults");
    {
        UserDefaults d(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The thread number is copied, since the loop changes it while the threads run; the
            // store is shared on purpose.
            threads.emplace_back([&d, t] {
                for (int i = 0; i < 25; ++i) {
                    d.setInteger(i, "t" + std::to_string(t) + "_" + std::to_string(i));
                    (void)d.integerForKey("t0_0");
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_TRUE(d.synchronize());
    }
    UserDefaults fresh(path);
    // Four threads with 25 keys each. The keys do not overlap, so a lower count means that one
    // writer's change was lost to another's.
    EXPECT_EQ(fresh.dictionaryRepresentation().size(), 100u);
    EXPECT_EQ(fresh.integerForKey("t3_24"), 24);
}

TEST(UserDefaultsTest, StandardStoreLivesInThePreferencesFolderOfTheBundle) {
    platformtest::TempDir dir;
    // Home folder and bundle identifier make up the path, so both are set before the standard
    // store is first asked for here.
    platform::Settings::shared().set("app.home", dir.path());
    platform::DeviceProfile::update([](platform::DeviceProfile& p) { p.bundleIdentifier = "com.example.demo"; });
    UserDefaults& a = UserDefaults::standardUserDefaults();
    EXPECT_EQ(&a, &UserDefaults::standardUserDefaults());
    EXPECT_EQ(a.path(), dir.path() + "/Library/Preferences/com.example.demo.defaults");
    a.setBool(true, "flag");
    EXPECT_TRUE(std::filesystem::exists(a.path()));

    // Slashes become underscores, so the result stays a single file name, and a name that would
    // begin with a dot gets "app" in front.
    EXPECT_EQ(UserDefaults::fileNameForBundleIdentifier("../../etc/x"), "app.._.._etc_x.defaults");
    EXPECT_EQ(UserDefaults::fileNameForBundleIdentifier(std::nullopt), "app.defaults");
    // Both are shared by the whole process; left as they are, they would point later tests at a
    // folder that is deleted with this one.
    platform::DeviceProfile::resetCurrent();
    platform::Settings::shared().reset();
}

}  // namespace

namespace {

// Gives 0 when the file cannot be read, which is why the test first makes sure that its starting
// value is not 0.
ino_t inodeOf(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Each write replaces the file (a new inode); a set that changes nothing leaves it alone.
TEST(UserDefaultsWritesTest, TheSameValueOfTheSameKindWritesNothing) {
    platformtest::TempDir dir;
    const std::string path = dir.file("app.defaults");
    UserDefaults d(path);
    d.setInteger(3, "count");
    d.setString("x", "text");
    const ino_t written = inodeOf(path);
    ASSERT_NE(written, 0u);
    d.setInteger(3, "count");
    d.setString("x", "text");
    EXPECT_EQ(inodeOf(path), written);
    EXPECT_TRUE(d.synchronize());

    // Equal numbers of another kind, and other values, are changes.
    struct Case {
        Value value;
        const char* key;
    };
    // The cases build on each other: count goes from the integer 3 to 3.0, a change of kind alone,
    // and then to 4.
    for (const Case& c : {Case{Value(3.0), "count"}, Case{Value(4), "count"}, Case{Value("y"), "text"}}) {
        // Taken anew for each case, because the case before has already replaced the file.
        const ino_t before = inodeOf(path);
        d.setObject(c.value, c.key);
        EXPECT_NE(inodeOf(path), before) << c.value.description();
    }
    UserDefaults fresh(path);
    EXPECT_TRUE(fresh.objectForKey("count").isNumber());
    EXPECT_EQ(fresh.integerForKey("count"), 4);
    EXPECT_EQ(fresh.stringForKey("text"), "y");
}

// The preferences folder is made once per path; a store whose folder went meanwhile makes it again
// when it writes.
TEST(UserDefaultsWritesTest, AStandardStoreWritesAfterItsFolderWasRemoved) {
    platformtest::TempDir dir;
    platform::Settings::shared().set("app.home", dir.path());
    auto& d = UserDefaults::standardUserDefaults();
    // The first write makes sure that the folder exists before it is removed.
    d.setString("one", "k");
    const std::string folder = std::filesystem::path(d.path()).parent_path().string();
    std::filesystem::remove_all(folder);
    EXPECT_EQ(&UserDefaults::standardUserDefaults(), &d);
    d.setString("two", "k");
    EXPECT_TRUE(d.synchronize());
    EXPECT_TRUE(std::filesystem::exists(d.path()));
    // Read through a separate store, as the first one would answer from memory even if nothing had
    // reached the disk.
    EXPECT_EQ(UserDefaults(d.path()).stringForKey("k"), "two");
    platform::Settings::shared().remove("app.home");
}

}  // namespace
