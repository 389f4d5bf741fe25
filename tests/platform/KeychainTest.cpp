/*
 * Checks the file-backed keychain inside a throwaway home. Each service name maps to one JSON file
 * under Library/Keychains, so opening a second object with the same name acts as a restart of the
 * program. The fixture points the process-wide app.home setting at a new folder before a test and
 * takes both away afterwards. The tests then go through saving and reloading, refused names and
 * values, damaged files and parallel writers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Settings.h"
#include "platform/security/Keychain.h"

namespace fs = std::filesystem;

namespace {

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "keychain-test-XXXXXX").string();
        // mkdtemp fills in the X characters in place, so the template string holds the real folder
        // name afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        home_ = tmpl;
        platform::Settings::shared().set("app.home", home_);
    }
    void TearDown() override {
        platform::Settings::shared().remove("app.home");
        std::error_code ec;
        // The error_code form does not throw on a filesystem error, so cleaning up cannot fail the
        // test that way.
        fs::remove_all(home_, ec);
    }
    // Gives 0 for a path that cannot be read, which no expected mode equals.
    static unsigned mode(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return 0;
        return st.st_mode & 0777;
    }
    std::string home_;
};

TEST_F(KeychainTest, ItemsSurviveARestartInAnOwnerOnlyFile) {
    {
        platform::Keychain kc("Pirelox");
        EXPECT_FALSE(kc.load("NVK_UniqueId_app"));
        ASSERT_TRUE(kc.save("NVK_UniqueId_app", "ABC-123"));
        ASSERT_TRUE(kc.save("other", "值 \"quoted\"\n"));
        // A second save under the same name replaces the first value.
        ASSERT_TRUE(kc.save("NVK_UniqueId_app", "DEF-456"));
    }
    platform::Keychain reopened("Pirelox");
    EXPECT_EQ(reopened.load("NVK_UniqueId_app"), "DEF-456");
    EXPECT_EQ(reopened.load("other"), "值 \"quoted\"\n");

    const std::string path = reopened.filePath();
    EXPECT_EQ(path, home_ + "/Library/Keychains/Pirelox.json");
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(mode(home_ + "/Library/Keychains"), 0700u);
    // No temp files are left beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home_ + "/Library/Keychains")) ++files;
    EXPECT_EQ(files, 1u);

    EXPECT_TRUE(reopened.remove("other"));
    // Removing an item that was never saved counts as success: the wanted state is already there.
    EXPECT_TRUE(reopened.remove("never-saved"));
    EXPECT_FALSE(platform::Keychain("Pirelox").load("other"));
    EXPECT_EQ(platform::Keychain("Pirelox").load("NVK_UniqueId_app"), "DEF-456");
    // Services are separate files.
    EXPECT_FALSE(platform::Keychain("Another").load("NVK_UniqueId_app"));
}

TEST_F(KeychainTest, RefusesUnusableNamesAndValues) {
    for (const char* service : {"", "../escape", "a/b", ".hidden", "sp ace"}) {
        // The constructor accepts a bad name. The refusal shows in each later call and in the
        // empty file path.
        platform::Keychain kc(service);
        EXPECT_FALSE(kc.save("item", "v")) << service;
        EXPECT_FALSE(kc.load("item")) << service;
        EXPECT_TRUE(kc.filePath().empty()) << service;
    }
    platform::Keychain kc("Pirelox");
    EXPECT_FALSE(kc.save("", "v"));
    // The file is JSON text, so bytes that are not valid UTF-8 are refused both as a value and as
    // an item name.
    EXPECT_FALSE(kc.save("item", std::string("\xff\xfe", 2)));
    EXPECT_FALSE(kc.save(std::string("\xc3", 1), "v"));
    EXPECT_FALSE(fs::exists(home_ + "/escape.json"));
}

TEST_F(KeychainTest, DamagedFileReadsAsEmptyAndIsSetAsideOnTheNextSave) {
    platform::Keychain kc("Pirelox");
    ASSERT_TRUE(kc.save("a", "1"));
    // Some of these are valid JSON of the wrong shape: an array, a bare text, and an object whose
    // value is a number instead of text.
    const std::vector<std::string> damaged = {"", "{", "[1,2]", "\"text\"", "{\"a\": 5}", std::string("\0\1\2", 3),
                                              "{\"a\": \"\xff\"}"};
    for (const auto& content : damaged) {
        {
            std::ofstream out(kc.filePath(), std::ios::binary | std::ios::trunc);
            out << content;
        }
        EXPECT_FALSE(kc.load("a")) << content;
    }
    // A save over the last damaged content must still succeed, and that content is kept under the
    // .damaged name.
    ASSERT_TRUE(kc.save("b", "2"));
    EXPECT_EQ(kc.load("b"), "2");
    EXPECT_TRUE(fs::exists(kc.filePath() + ".damaged"));
}

TEST_F(KeychainTest, ConcurrentSavesLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each thread has its own object on the same file, so a lock held inside one object
            // would not be enough. Without protection across objects, two savers could start from
            // the same contents and one would drop the other's item. All 4 x 10 = 40 items must be
            // there.
            platform::Keychain kc("Pirelox");
            for (int i = 0; i < 10; ++i) kc.save("k" + std::to_string(t) + "_" + std::to_string(i), std::to_string(i));
        });
    for (auto& th : threads) th.join();
    platform::Keychain kc("Pirelox");
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i) EXPECT_EQ(kc.load("k" + std::to_string(t) + "_" + std::to_string(i)), std::to_string(i));
}

}  // namespace
