/*
 * Checks that a device profile read from JSON or built in code gives the right answers about
 * carriers, network, screen and interface addresses, and that a malformed one is refused with a
 * message naming the member. Some tests question the profile object itself; others install it with
 * setCurrent() and ask the telephony, reachability or address code, which reads the installed one.
 * That profile and the settings belong to the whole process, so the fixture resets both after each
 * test.
 */
#include "platform/device/DeviceProfile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "PlatformTestDir.h"
#include "platform/foundation/Settings.h"
#include "platform/net/InterfaceAddresses.h"
#include "platform/telephony/Telephony.h"

using platform::CarrierInfo;
using platform::DeviceProfile;
using platform::ReachabilityStatus;

namespace {

class DeviceProfileTest : public ::testing::Test {
protected:
    // Runs also when a failed ASSERT has ended the test early, so an installed profile or a "net."
    // setting does not reach the next test.
    void TearDown() override {
        DeviceProfile::resetCurrent();
        platform::Settings::shared().reset();
    }
};

// The default carrier matches slot 1 while data goes through slot 2, and the slots differ in
// carrier and radio technology, so reading the wrong slot shows up as a wrong answer. Slot 2 has
// no isoCountryCode, only two of the insets are given, and the bundle info mixes a string with a
// number; the loading test depends on each of these.
constexpr const char* kDualSimProfile = R"({
  "systemVersion": "13.5.1",
  "modelIdentifier": "iPhone12,1",
  "deviceKind": "iPhone",
  "bundle": { "identifier": "com.example.demo",
              "info": { "CFBundleShortVersionString": "2.3.4", "CFBundleVersion": 17 } },
  "telephony": {
    "defaultCarrier": { "carrierName": "中国移动", "mobileCountryCode": "460", "mobileNetworkCode": "00",
                        "isoCountryCode": "cn" },
    "serviceProviders": {
      "0000000100000001": { "carrierName": "中国移动", "mobileCountryCode": "460", "mobileNetworkCode": "00",
                            "isoCountryCode": "cn" },
      "0000000100000002": { "carrierName": "中国电信", "mobileCountryCode": "460", "mobileNetworkCode": "11" } },
    "dataServiceIdentifier": "0000000100000002",
    "radioAccessTechnology": { "0000000100000001": "CTRadioAccessTechnologyLTE",
                               "0000000100000002": "CTRadioAccessTechnologyNR" }
  },
  "statusBarCarrierName": "中国电信",
  "reachability": "cellular",
  "screen": { "width": 390, "height": 844, "scale": 3,
              "safeAreaInsets": { "top": 47, "bottom": 34 }, "statusBarHeight": 47 },
  "interfaceAddresses": [ { "interface": "pdp_ip0", "family": "ipv4", "address": "10.1.2.3" },
                          { "interface": "en0", "family": "ipv6", "address": "fe80::1", "up": false } ]
})";

TEST_F(DeviceProfileTest, LoadsEveryMemberOfTheJSONForm) {
    std::string error;
    auto p = DeviceProfile::fromJSON(kDualSimProfile, &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->systemVersion, "13.5.1");
    // Only the leading number counts: reading stops at the second dot, so "13.5.1" gives 13.5.
    EXPECT_DOUBLE_EQ(p->systemVersionNumber(), 13.5);
    EXPECT_EQ(p->resolvedModelIdentifier(), "iPhone12,1");
    EXPECT_EQ(p->deviceKind, "iPhone");
    EXPECT_EQ(p->bundleIdentifier, "com.example.demo");
    EXPECT_EQ(p->bundleInfo.at("CFBundleShortVersionString").asString(), "2.3.4");
    // The info values keep their JSON types, so the number is read as an integer and the version
    // text above as a string.
    EXPECT_EQ(p->bundleInfo.at("CFBundleVersion").asInteger(), 17);
    ASSERT_TRUE(p->defaultCarrier);
    EXPECT_EQ(p->defaultCarrier->carrierName, "中国移动");
    ASSERT_TRUE(p->serviceProviders);
    // at() throws if the slot is missing, so this also checks that the constant is spelled like
    // the key in the JSON.
    const CarrierInfo& slot2 = p->serviceProviders->at(platform::kSlot2ServiceIdentifier);
    EXPECT_EQ(slot2.carrierName, "中国电信");
    EXPECT_EQ(slot2.mobileNetworkCode, "11");
    EXPECT_FALSE(slot2.isoCountryCode);  // absent stays absent, not ""
    EXPECT_EQ(p->dataServiceIdentifier, platform::kSlot2ServiceIdentifier);
    EXPECT_EQ(p->currentRadioAccessTechnology(), "CTRadioAccessTechnologyNR");  // the data slot's
    EXPECT_EQ(p->statusBarCarrierName, "中国电信");
    EXPECT_EQ(p->reachability, ReachabilityStatus::ReachableViaWWAN);
    EXPECT_EQ(p->screen.width, 390);
    EXPECT_EQ(p->screen.scale, 3);
    EXPECT_EQ(p->screen.safeAreaInsets.top, 47);
    EXPECT_EQ(p->screen.safeAreaInsets.bottom, 34);
    // The JSON names only top and bottom; a side left out counts as 0.
    EXPECT_EQ(p->screen.safeAreaInsets.left, 0);
    ASSERT_TRUE(p->interfaceAddresses);
    ASSERT_EQ(p->interfaceAddresses->size(), 2u);
    EXPECT_TRUE((*p->interfaceAddresses)[1].ipv6);
    EXPECT_FALSE((*p->interfaceAddresses)[1].up);
}

// All members are optional. Facts with no sensible default stay unset instead of turning into
// empty values, while the version number falls to 0 and reachability to not reachable.
TEST_F(DeviceProfileTest, EmptyObjectGivesAHostWithoutSimOrNetwork) {
    auto p = DeviceProfile::fromJSON("{}");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->systemVersion, "");
    EXPECT_EQ(p->systemVersionNumber(), 0);
    EXPECT_FALSE(p->bundleIdentifier);
    EXPECT_FALSE(p->effectiveDefaultCarrier());
    EXPECT_FALSE(p->serviceProviders);
    EXPECT_FALSE(p->statusBarCarrierName);
    EXPECT_FALSE(p->currentRadioAccessTechnology());
    EXPECT_EQ(p->reachability, ReachabilityStatus::NotReachable);
    EXPECT_FALSE(p->interfaceAddresses);
    // Without a model identifier the host's own machine name stands in.
    EXPECT_EQ(p->resolvedModelIdentifier(), platform::unameMachine());
    EXPECT_TRUE(p->resolvedModelIdentifier());
}

TEST_F(DeviceProfileTest, RefusesMalformedProfilesWithAMessageNamingTheMember) {
    struct Case {
        const char* json;
        const char* mentions;
    };
    // Each row pairs a profile with text its message must contain. Nested members are named by
    // their path from the top, with list positions in brackets, as in
    // interfaceAddresses[0].family. A scale of 0 has the right type and is still refused.
    const Case cases[] = {
        {"not json", "not JSON"},
        {"[1, 2]", "top level"},
        {R"({"systemVersion": 13})", "systemVersion"},
        {R"({"simulator": "yes"})", "simulator"},
        {R"({"bundle": []})", "bundle"},
        {R"({"bundle": {"info": "x"}})", "bundle.info"},
        {R"({"telephony": {"defaultCarrier": "CMCC"}})", "telephony.defaultCarrier"},
        {R"({"telephony": {"serviceProviders": {"0000000100000001": {"carrierName": 5}}}})",
         "telephony.serviceProviders.0000000100000001.carrierName"},
        {R"({"telephony": {"radioAccessTechnology": {"x": 4}}})", "radioAccessTechnology.x"},
        {R"({"reachability": "lte"})", "reachability"},
        {R"({"screen": {"scale": 0}})", "screen.scale"},
        {R"({"screen": {"width": "wide"}})", "screen.width"},
        {R"({"screen": {"safeAreaInsets": {"top": true}}})", "screen.safeAreaInsets.top"},
        {R"({"interfaceAddresses": {}})", "interfaceAddresses"},
        {R"({"interfaceAddresses": [{"interface": "lo", "family": "ip4", "address": "1.2.3.4"}]})",
         "interfaceAddresses[0].family"},
        {R"({"interfaceAddresses": [{"family": "ipv4", "address": "1.2.3.4"}]})", "interfaceAddresses[0].interface"},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so a message left from the row before cannot satisfy the search
        // below.
        std::string error;
        EXPECT_FALSE(DeviceProfile::fromJSON(c.json, &error)) << c.json;
        // Looks for the member's name anywhere in the message, which leaves the rest of the
        // wording free to change.
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.json << " -> " << error;
    }
}

TEST_F(DeviceProfileTest, LoadsFromFileAndReportsAMissingFile) {
    platformtest::TempDir dir;
    platformtest::writeText(dir.file("phone.json"), kDualSimProfile);
    std::string error;
    auto p = DeviceProfile::loadFile(dir.file("phone.json"), &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->modelIdentifier, "iPhone12,1");

    EXPECT_FALSE(DeviceProfile::loadFile(dir.file("absent.json"), &error));
    // The message must name the file, so that a mistyped path can be told from a malformed
    // profile.
    EXPECT_NE(error.find("absent.json"), std::string::npos);
}

TEST_F(DeviceProfileTest, TheShippedExampleProfileLoads) {
    std::string source = __FILE__;
    // Cuts the path of this source at its last "/tests/", so
    // "/work/app/tests/platform/DeviceProfileTest.cpp" gives "/work/app". This needs the compiler
    // to be given a path with a directory in front of tests, and the file to stay below that
    // folder.
    const std::string root = source.substr(0, source.rfind("/tests/"));
    std::string error;
    auto p = DeviceProfile::loadFile(root + "/resources/profiles/china-telecom-phone.json", &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->effectiveDefaultCarrier()->carrierName, "中国电信");
    EXPECT_EQ(p->reachability, ReachabilityStatus::ReachableViaWWAN);
}

TEST_F(DeviceProfileTest, SystemVersionReadsAsItsLeadingNumber) {
    // Covers a stop at the second dot or at a letter, a leading space that is skipped, and 0 for
    // text that does not begin with a number.
    const std::pair<const char*, double> cases[] = {
        {"12.4.1", 12.4}, {"13", 13}, {"11.0", 11}, {" 12.0", 12}, {"", 0}, {"beta", 0}, {"14.2beta", 14.2},
    };
    for (const auto& [text, number] : cases) {
        DeviceProfile p;
        p.systemVersion = text;
        EXPECT_DOUBLE_EQ(p.systemVersionNumber(), number) << text;
    }
}

TEST_F(DeviceProfileTest, TelephonyOffersPerSlotFactsOnlyFromTheirSystemVersions) {
    DeviceProfile p = *DeviceProfile::fromJSON(kDualSimProfile);
    struct Case {
        const char* version;
        bool providers;
        bool dataService;
    };
    // One version below both features, one with the carriers per slot only, and one with both. The
    // profile holds both facts in all three rounds, so only the version can hide them.
    for (const Case c : {Case{"11.4", false, false}, Case{"12.1", true, false}, Case{"13.0", true, true}}) {
        p.systemVersion = c.version;
        // Installed before info is made, so the round's version counts whether info reads the
        // profile when built or at each call.
        DeviceProfile::setCurrent(p);
        platform::TelephonyNetworkInfo info;
        EXPECT_EQ(info.offersServiceSubscriberCellularProviders(), c.providers) << c.version;
        EXPECT_EQ(info.serviceSubscriberCellularProviders().has_value(), c.providers) << c.version;
        EXPECT_EQ(info.offersDataServiceIdentifier(), c.dataService) << c.version;
        EXPECT_EQ(info.dataServiceIdentifier().has_value(), c.dataService) << c.version;
        // The single default carrier is not tied to a version and has to be there in all three
        // rounds.
        ASSERT_TRUE(info.subscriberCellularProvider());
        EXPECT_EQ(info.subscriberCellularProvider()->carrierName, "中国移动");
    }
}

TEST_F(DeviceProfileTest, DefaultCarrierFallsBackToSlotOneThenAnyProvider) {
    DeviceProfile p;
    // With neither a default carrier nor slot 1, the one provider present is used, although it
    // sits in slot 2.
    p.serviceProviders = std::map<std::string, CarrierInfo>{
        {platform::kSlot2ServiceIdentifier, CarrierInfo{"中国电信", "460", "11", "cn"}},
    };
    EXPECT_EQ(p.effectiveDefaultCarrier()->carrierName, "中国电信");
    (*p.serviceProviders)[platform::kSlot1ServiceIdentifier] = CarrierInfo{"中国联通", "460", "01", "cn"};
    // Slot 1 now goes before slot 2, which is still there.
    EXPECT_EQ(p.effectiveDefaultCarrier()->carrierName, "中国联通");
    // A default carrier that is set outright goes before both slots.
    p.defaultCarrier = CarrierInfo{"中国移动", "460", "00", "cn"};
    EXPECT_EQ(p.effectiveDefaultCarrier()->carrierName, "中国移动");
}

// Each installed profile carries the same number in two members, so a reader that finds them
// different has seen parts of two profiles.
TEST_F(DeviceProfileTest, SnapshotsStayWholeWhileAnotherThreadInstallsProfiles) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            DeviceProfile p;
            p.systemVersion = std::to_string(i);
            p.deviceKind = std::to_string(i);
            DeviceProfile::setCurrent(std::move(p));
        }
        // Set after the last install, so the reading loop overlaps the writes and ends once they
        // are done.
        stop = true;
    });
    int mismatches = 0;
    while (!stop) {
        // Both members have to come from this one snapshot. Calling current() for each could
        // return two different profiles and count a mismatch where there is none.
        auto p = DeviceProfile::current();
        if (p->systemVersion != p->deviceKind) ++mismatches;
        (void)platform::NetworkReachability::reachabilityForInternetConnection().currentReachabilityStatus();
    }
    writer.join();
    EXPECT_EQ(mismatches, 0);
    // The writer's last round is i = 1999, and the join makes sure it has been installed.
    EXPECT_EQ(DeviceProfile::current()->systemVersion, "1999");
}

// Interface addresses.

TEST_F(DeviceProfileTest, RealInterfacesAreListedAndTheMappedCellularOneAnswersAsPdpIp0) {
    auto list = platform::listInterfaceAddresses();
    ASSERT_TRUE(list);
    bool loopback = false;
    // Needs a host whose loopback interface is called "lo" and has the usual IPv4 address.
    for (const auto& a : *list) loopback |= a.interface == "lo" && !a.ipv6 && a.address == "127.0.0.1";
    EXPECT_TRUE(loopback);

    // Keys are the interface name and the address family joined by a slash. No cellular interface
    // is set yet, so "lo" appears under its own name.
    auto unmapped = platform::addressesByInterfaceKey();
    EXPECT_EQ(unmapped.count("pdp_ip0/ipv4"), 0u);
    EXPECT_EQ(unmapped["lo/ipv4"], "127.0.0.1");

    // Loopback plays the cellular interface, as it can be expected on a test host. Its address
    // must move to the pdp_ip0 key, not be listed under both.
    platform::Settings::shared().set("net.cellularInterface", "lo");
    EXPECT_EQ(platform::cellularInterfaceName(), "lo");
    auto mapped = platform::addressesByInterfaceKey();
    EXPECT_EQ(mapped["pdp_ip0/ipv4"], "127.0.0.1");
    EXPECT_EQ(mapped.count("lo/ipv4"), 0u);
}

TEST_F(DeviceProfileTest, ProfileAddressesStandInForTheSystemList) {
    DeviceProfile p;
    p.interfaceAddresses = std::vector<platform::InterfaceAddress>{
        {"rmnet0", false, "10.0.0.1", true},
        {"rmnet0", false, "10.0.0.2", true},     // same key: the later one wins
        {"rmnet0", true, "2408::1", false},      // down: left out
        {"pdp_ip0", false, "192.168.9.9", true}, // bears the alias but is not the mapped interface
        {"wlan0", true, "fe80::2", true},
    };
    // The list is now set, so it replaces the host's own interfaces, and the two settings below
    // say which of its names count as cellular and wifi.
    DeviceProfile::setCurrent(p);
    platform::Settings::shared().set("net.cellularInterface", "rmnet0");
    platform::Settings::shared().set("net.wifiInterface", "wlan0");
    const std::map<std::string, std::string> expected{{"pdp_ip0/ipv4", "10.0.0.2"}, {"en0/ipv6", "fe80::2"}};
    EXPECT_EQ(platform::addressesByInterfaceKey(), expected);
}

}  // namespace
