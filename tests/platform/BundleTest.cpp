/*
 * Builds a temporary resource folder and checks what Bundle finds there by name, extension and
 * image scale, and that the main bundle's identity and Info values come from the current
 * DeviceProfile. The folder reaches the main bundle through the bundle.resourcePath setting. That
 * setting and the profile are process-wide, so TearDown resets both to keep one test's values out
 * of the next.
 */
#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "PlatformTestDir.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Settings.h"

using platform::Bundle;

namespace {

class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Settings::shared().set("bundle.resourcePath", dir.path());
        std::filesystem::create_directories(dir.file("Pirelox.bundle"));
        platformtest::writeText(dir.file("rpk"), "-----BEGIN PUBLIC KEY-----");
        // icon_check exists only at @2x and @3x and icon_close_gray only without a suffix, so the
        // lookups below have gaps to fall back over.
        platformtest::writeText(dir.file("Pirelox.bundle/icon_check@2x.png"), "png2");
        platformtest::writeText(dir.file("Pirelox.bundle/icon_check@3x.png"), "png3");
        platformtest::writeText(dir.file("Pirelox.bundle/icon_close_gray.png"), "png");
    }
    void TearDown() override {
        platform::Settings::shared().reset();
        platform::DeviceProfile::resetCurrent();
    }
    platformtest::TempDir dir;
};

TEST_F(BundleTest, MainBundleFactsComeFromTheDeviceProfile) {
    EXPECT_FALSE(Bundle::mainBundle().bundleIdentifier());
    platform::DeviceProfile::update([](platform::DeviceProfile& p) {
        p.bundleIdentifier = "com.example.demo";
        // The dictionary's own identifier differs on purpose from the profile's field, which has
        // to win when the key is asked for.
        p.bundleInfo = {{"CFBundleShortVersionString", "2.3.4"}, {"CFBundleIdentifier", "stale"}};
    });
    Bundle main = Bundle::mainBundle();
    EXPECT_EQ(main.bundleIdentifier(), "com.example.demo");
    EXPECT_EQ(main.objectForInfoDictionaryKey("CFBundleShortVersionString").asString(), "2.3.4");
    EXPECT_EQ(main.objectForInfoDictionaryKey("CFBundleIdentifier").asString(), "com.example.demo");
    EXPECT_TRUE(main.objectForInfoDictionaryKey("CFBundleName").isNull());
}

// The same file is rewritten and loaded twice, so a value cached from the first round would show
// 1.0.0 where 1.0.1 is expected.
TEST_F(BundleTest, InfoValuesFollowTheProfileLoadedLast) {
    const std::string file = dir.file("profile.json");
    for (const char* version : {"1.0.0", "1.0.1"}) {
        platformtest::writeText(file, std::string(R"({"bundle": {"identifier": "com.example.demo", "info": {"CFBundleShortVersionString": ")") +
                                          version + R"("}}})");
        auto profile = platform::DeviceProfile::loadFile(file);
        ASSERT_TRUE(profile);
        platform::DeviceProfile::setCurrent(*profile);
        EXPECT_EQ(Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleShortVersionString"), platform::Value(version));
    }
    // Only the main bundle has Info values.
    auto other = Bundle::bundleWithPath(dir.path());
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->objectForInfoDictionaryKey("CFBundleShortVersionString").isNull());
}

TEST_F(BundleTest, FindsTheKeyResourceAndTheImageBundle) {
    Bundle main = Bundle::mainBundle();
    EXPECT_EQ(main.bundlePath(), dir.path());
    EXPECT_EQ(main.pathForResource("rpk", ""), dir.file("rpk"));
    // The extension has to match: the bare rpk file is no substitute for rpk.pem.
    EXPECT_FALSE(main.pathForResource("rpk", "pem"));

    auto imagesPath = main.pathForResource("Pirelox", "bundle");
    ASSERT_TRUE(imagesPath);
    auto images = Bundle::bundleWithPath(*imagesPath);
    ASSERT_TRUE(images);
    EXPECT_FALSE(images->bundleIdentifier());
    EXPECT_EQ(images->pathForImageResource("icon_check", 3), dir.file("Pirelox.bundle/icon_check@3x.png"));
    EXPECT_EQ(images->pathForImageResource("icon_check", 2), dir.file("Pirelox.bundle/icon_check@2x.png"));
    // Scale 1 has neither a file of its own nor an unsuffixed one, and @3x is taken before @2x.
    EXPECT_EQ(images->pathForImageResource("icon_check", 1), dir.file("Pirelox.bundle/icon_check@3x.png"));
    // With no scaled file at all, the unsuffixed one serves scale 3.
    EXPECT_EQ(images->pathForImageResource("icon_close_gray", 3), dir.file("Pirelox.bundle/icon_close_gray.png"));
    EXPECT_FALSE(images->pathForImageResource("icon_uncheck"));
    EXPECT_FALSE(Bundle::bundleWithPath(dir.file("Missing.bundle")));
}

TEST_F(BundleTest, NamesCannotLeaveTheBundle) {
    std::filesystem::create_directories(dir.file("inner"));
    auto inner = Bundle::bundleWithPath(dir.file("inner"));
    ASSERT_TRUE(inner);
    // ../rpk would reach a file that SetUp really wrote, so it is refused for its form and not
    // because nothing is there.
    for (const char* name : {"../rpk", "..", ".", "/etc/passwd", ""}) EXPECT_FALSE(inner->pathForResource(name, "")) << name;
    // The extension is held to the same rule: joined after a dot, x./../../rpk would lead back to
    // that same file.
    EXPECT_FALSE(inner->pathForResource("x", "/../../rpk"));
}

}  // namespace
