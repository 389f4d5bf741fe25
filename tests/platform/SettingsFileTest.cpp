/*
 * Checks how a JSON file is loaded into the process-wide Settings. A load either returns the keys
 * it set, their values turned into text, or fails with a message and leaves the settings as they
 * were. Each test writes its files into a temporary folder of its own, and the fixture clears the
 * demo keys afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Settings.h"
#include "PlatformTestDir.h"

using platform::Settings;

namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    // The shared settings outlive a test, so a key left here would show up in the next one; a
    // leftover demo.kept would fail the refusal checks.
    void TearDown() override {
        for (const char* key : {"demo.a", "demo.b", "demo.c", "demo.d", "demo.kept"}) Settings::shared().remove(key);
    }
    platformtest::TempDir dir;
};

TEST_F(SettingsFileTest, SetsEveryMemberAsText) {
    platformtest::writeText(dir.file("s.json"), R"({"demo.a":"https://127.0.0.1:1","demo.b":7,"demo.c":true,"demo.d":2.5})");
    std::string error;
    auto keys = Settings::shared().loadFile(dir.file("s.json"), &error);
    ASSERT_TRUE(keys) << error;
    // The comparison includes order; in this file the written and the alphabetical order are the
    // same.
    EXPECT_EQ(*keys, (std::vector<std::string>{"demo.a", "demo.b", "demo.c", "demo.d"}));
    EXPECT_EQ(Settings::shared().value("demo.a"), "https://127.0.0.1:1");
    EXPECT_EQ(Settings::shared().value("demo.b"), "7");
    // A JSON true is stored as "1", not as "true".
    EXPECT_EQ(Settings::shared().value("demo.c"), "1");
    EXPECT_EQ(Settings::shared().value("demo.d"), "2.5");
}

// A refused file names itself and why, and sets nothing, not even its good members.
TEST_F(SettingsFileTest, RefusesWhatIsNotAnObjectOfTextAndSetsNothing) {
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        const char* mentions;
    };
    // In the nested and null cases the good member comes before the bad one, so a loader that set
    // members as it met them would leave demo.kept behind.
    const Case cases[] = {
        {"absent.json", nullptr, "No such file"},
        {"bad.json", "{\"demo.kept\":\"x\",", "not JSON"},
        {"array.json", "[\"demo.kept\"]", "not a JSON object"},
        {"nested.json", R"({"demo.kept":"x","demo.a":{"b":1}})", "\"demo.a\""},
        {"null.json", R"({"demo.kept":"x","demo.a":null})", "\"demo.a\""},
    };
    for (const auto& c : cases) {
        if (c.text) platformtest::writeText(dir.file(c.name), c.text);
        std::string error;
        EXPECT_FALSE(Settings::shared().loadFile(dir.file(c.name), &error)) << c.name;
        EXPECT_NE(error.find(dir.file(c.name)), std::string::npos) << error;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.name << " -> " << error;
        EXPECT_FALSE(Settings::shared().find("demo.kept")) << c.name;
    }
    std::string error;
    EXPECT_FALSE(Settings::shared().loadFile(dir.path(), &error));  // a folder
    EXPECT_FALSE(error.empty());
}

}  // namespace
