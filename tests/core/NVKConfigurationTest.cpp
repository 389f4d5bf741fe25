/*
 * Checks the process-wide NVKConfiguration: which fields are stored, which are computed, and how
 * both behave under concurrent use. Stored fields return the last write and can be absent, while
 * device facts are read from the current DeviceProfile at each call, so a profile update shows at
 * once. The login controller is held weakly and filtered by type. Since all tests share one
 * instance, the fixture resets it before and after each of them.
 */
#include "common/NVKConfiguration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "page/GQSSOLoginViewController.h"
#include "platform/device/DeviceProfile.h"

using platform::DeviceProfile;

namespace {

// Not derived from the login page, so setLoginController() has to turn it away.
class OtherController : public platform::Object {
public:
    std::string className() const override { return "UIViewController"; }
};

// Adds nothing to the page; it shows that a subclass is accepted as well as the exact type.
class CustomLoginController : public GQSSOLoginViewController {};

class NVKConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override { config().resetForTesting(); }
    void TearDown() override {
        // The singleton outlives the test, so its fields are cleared here along with the shared
        // profile.
        config().resetForTesting();
        DeviceProfile::resetCurrent();
    }
    static NVKConfiguration& config() { return NVKConfiguration::sharedInstance(); }
};

TEST_F(NVKConfigurationTest, StartsEmptyBeforeStartUp) {
    EXPECT_EQ(&config(), &NVKConfiguration::sharedInstance());
    EXPECT_FALSE(config().nvkUploadEnable());
    EXPECT_FALSE(config().nvkSDKVersion());
    EXPECT_FALSE(config().nvkCMSDKVersion());
    EXPECT_FALSE(config().nvkCTSDKVersion());
    EXPECT_FALSE(config().nvkCUSDKVersion());
    EXPECT_FALSE(config().nvkSceneCode());
    EXPECT_FALSE(config().nvkVendorConfigs());
    EXPECT_FALSE(config().nvkPreLoginCache());
    EXPECT_FALSE(config().loginController());
}

TEST_F(NVKConfigurationTest, StoredFieldsKeepTheLastWriteAndTellAbsentFromEmpty) {
    config().setNvkSDKVersion("2.10.1");
    config().setNvkSDKVersion("2.10.2");
    EXPECT_EQ(config().nvkSDKVersion(), "2.10.2");
    config().setNvkPhoneNumber("");
    EXPECT_EQ(config().nvkPhoneNumber(), "");
    // nullopt clears the field, whereas "" above is a stored value: the getter must keep the two
    // apart.
    config().setNvkPhoneNumber(std::nullopt);
    EXPECT_FALSE(config().nvkPhoneNumber());
    config().setNvkUploadEnable(true);
    EXPECT_TRUE(config().nvkUploadEnable());
}

TEST_F(NVKConfigurationTest, MonitorVersionIsAlwaysTwoPointZero) {
    EXPECT_EQ(config().nvkMonitorVersion(), "2.0");
    // The setter can be called but has no effect on what the getter returns.
    config().setNvkMonitorVersion("9.9");
    EXPECT_EQ(config().nvkMonitorVersion(), "2.0");
}

TEST_F(NVKConfigurationTest, DeviceFactsComeFromTheProfileAndTheMainBundle) {
    // With no profile filled in, these facts read as empty text, unlike the stored fields, which
    // are absent.
    EXPECT_EQ(config().nvkOSVersion(), "");
    EXPECT_EQ(config().nvkBundleId(), "");
    EXPECT_EQ(config().nvkAppVersion(), "");
    DeviceProfile::update([](DeviceProfile& p) {
        p.systemVersion = "13.5";
        p.deviceKind = "iPhone";
        p.modelIdentifier = "iPhone10,3";
        p.bundleIdentifier = "com.example.demo";
        p.bundleInfo = {{"CFBundleShortVersionString", "3.1.0"}};
    });
    EXPECT_EQ(config().nvkOSVersion(), "13.5");
    EXPECT_EQ(config().nvkDeviceBrand(), "iPhone");
    // The name is looked up from modelIdentifier, not taken from deviceKind: "iPhone10,3" gives
    // "iPhone X".
    EXPECT_EQ(config().nvkDeviceName(), "iPhone X");
    EXPECT_EQ(config().nvkBundleId(), "com.example.demo");
    EXPECT_EQ(config().nvkAppVersion(), "3.1.0");
    // A version that is not text reads as "".
    DeviceProfile::update([](DeviceProfile& p) { p.bundleInfo = {{"CFBundleShortVersionString", 3}}; });
    EXPECT_EQ(config().nvkAppVersion(), "");
}

TEST_F(NVKConfigurationTest, DeviceNameComesFromTheModelTable) {
    // A model missing from the table is returned as it stands, so "iPhone13,2" names itself. The
    // simulator flag appends " Simulator" to whichever name was found, and no model at all gives
    // "Unknown Device".
    struct Case {
        std::optional<std::string> model;
        bool simulator;
        const char* name;
    };
    const Case cases[] = {
        {"iPhone1,1", false, "iPhone 1G"},
        {"iPhone3,3", false, "iPhone 4 (CDMA)"},
        {"iPhone8,4", false, "iPhone SE"},
        {"iPhone10,6", false, "iPhone X"},
        {"iPhone11,6", false, "iPhone XS Max CN"},
        {"iPhone12,5", false, "iPhone 11 Pro Max"},
        {"iPhone13,2", false, "iPhone13,2"},
        {"iPhone13,2", true, "iPhone13,2 Simulator"},
        {"iPhone11,8", true, "iPhone XR Simulator"},
        {std::nullopt, false, "Unknown Device"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NVKConfiguration::deviceNameForModel(c.model, c.simulator), c.name) << c.model.value_or("none");
        DeviceProfile::update([&](DeviceProfile& p) {
            p.modelIdentifier = c.model;
            p.simulator = c.simulator;
        });
        // Without a profile model the getter falls back to the host's machine name, so the
        // "Unknown Device" row holds only for the static function.
        if (c.model) {
            EXPECT_EQ(config().nvkDeviceName(), c.name);
        }
    }
}

TEST_F(NVKConfigurationTest, WithoutAProfileModelTheHostMachineNamesTheDevice) {
    DeviceProfile::resetCurrent();
    EXPECT_EQ(NVKConfiguration::deviceModel(), platform::unameMachine());
    EXPECT_EQ(config().nvkDeviceName(), platform::unameMachine().value_or("Unknown Device"));
    EXPECT_FALSE(NVKConfiguration::isSimulator());
}

TEST_F(NVKConfigurationTest, LoginControllerTakesOnlyThePageControllerAndHoldsItWeakly) {
    auto page = std::make_shared<GQSSOLoginViewController>();
    config().setLoginController(page);
    EXPECT_EQ(config().loginController(), page);

    config().setLoginController(std::make_shared<OtherController>());
    // A refused object leaves the earlier page in place; it does not clear the reference.
    EXPECT_EQ(config().loginController(), page);
    // Null is refused in the same way, so passing it is no means of clearing the field.
    config().setLoginController(nullptr);
    EXPECT_EQ(config().loginController(), page);

    auto custom = std::make_shared<CustomLoginController>();
    config().setLoginController(custom);
    EXPECT_EQ(config().loginController(), custom);

    custom.reset();
    EXPECT_FALSE(config().loginController());  // released page: the reference empties itself
    // Only the test's own pointer is left, so neither the setter nor the getter kept a strong
    // reference behind.
    EXPECT_EQ(page.use_count(), 1);
}

TEST_F(NVKConfigurationTest, FieldsCanBeReadAndWrittenFromManyThreads) {
    DeviceProfile::update([](DeviceProfile& p) { p.modelIdentifier = "iPhone12,1"; });
    // Holds the threads back until all four exist, so their loops overlap instead of running one
    // after another.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 500; ++i) {
                // The shortest value is "0:0" plus 40 letters, 43 characters, so an absent or
                // shorter address read back cannot be one that a thread wrote whole.
                const std::string v = std::to_string(t) + ":" + std::to_string(i) + std::string(40, 'x');
                config().setNvkCellularIp(v);
                config().setNvkSceneCode(v);
                // Odd threads write absent and even ones write text, so the optional keeps
                // switching between its two states under the readers.
                config().setNvkExtensionData(t % 2 ? std::optional<std::string>{} : std::optional<std::string>{v});
                auto ip = config().nvkCellularIp();
                if (!ip || ip->size() < 40) ADD_FAILURE() << "torn value";
                (void)config().nvkSceneCode();
                (void)config().nvkExtensionData();
                config().setNvkUploadEnable(i % 2 == 0);
                (void)config().nvkUploadEnable();
                (void)config().nvkDeviceName();
                // The page lives for one pass of the loop, so other threads may read a reference
                // whose page is just being released.
                auto page = std::make_shared<GQSSOLoginViewController>();
                config().setLoginController(page);
                (void)config().loginController();
                config().setNvkPreLoginCache(nullptr);
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(config().nvkDeviceName(), "iPhone 11");
    // Every page made above has been released.
    EXPECT_FALSE(config().loginController());
}

}  // namespace
