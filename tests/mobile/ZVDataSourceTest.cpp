/*
 * Checks what the China Mobile client reports about the device and its network, and the request
 * data it builds from that. A test shapes the simulated DeviceProfile, then reads the dictionary
 * that ZVSDKDataSource assembles or asks ZVNetworkDiagnose for a single answer. The fixture lays
 * down a base profile first, and the helpers and test bodies change parts of it, so what they
 * leave alone keeps its base value. The profile and the memory store are shared by the whole
 * process, which is why both are reset after a test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "carriers/china-mobile/ZVModules/ZVDataSource/ZVNetworkDiagnose.h"
#include "carriers/china-mobile/ZVModules/ZVDataSource/ZVSDKDataSource.h"
#include "carriers/china-mobile/ZVModules/ZVSecurity/ZVSDKSecure.h"
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

using namespace platform;

namespace {

// Fixes the country parts, 460 being the mobile country code of China, so that the tests vary the
// name and network code alone.
CarrierInfo carrier(const std::string& name, const std::string& mnc) { return CarrierInfo{name, "460", mnc, "cn"}; }

class ZVDataSourceTest : public ::testing::Test {
protected:
    // As a member it is built before SetUp and destroyed after TearDown, so it exists during all
    // storage calls of a test.
    testsupport::TempHome home;
    void SetUp() override {
        DeviceProfile::update([](DeviceProfile& p) {
            p.systemVersion = "14.2";
            p.deviceKind = "iPhone";
            p.modelIdentifier = "iPhone12,1";
            p.bundleIdentifier = "com.example.host";
            // There is a display name but no version here; RequestDataFields relies on that when
            // it expects "(null)" as appVersion.
            p.bundleInfo = Dictionary{{"CFBundleDisplayName", "宿主"}};
            // Two en0 entries give one address of each family, and down0 differs from the others
            // in its last flag, so a test can tell whether an inactive interface is filtered out.
            p.interfaceAddresses = std::vector<InterfaceAddress>{{"lo", false, "127.0.0.1", true},
                                                                 {"en0", false, "192.168.1.5", true},
                                                                 {"en0", true, "fe80::1", true},
                                                                 {"down0", false, "10.9.9.9", false}};
        });
    }
    void TearDown() override {
        // Without these resets a SIM or an app id set by one test would still be there in the
        // next, and NoSIMAndNoNetwork depends on a profile without either SIM or reachability.
        DeviceProfile::resetCurrent();
        ZVSDKStorage::resetMemory();
    }
    // Replaces both maps as a whole, so a SIM set earlier is gone afterwards. RadioGenerations can
    // therefore call it repeatedly within one test.
    static void oneSIM(const std::string& name, const std::string& mnc, const std::string& radio) {
        DeviceProfile::update([&](DeviceProfile& p) {
            p.serviceProviders = std::map<std::string, CarrierInfo>{{kSlot1ServiceIdentifier, carrier(name, mnc)}};
            p.radioAccessTechnology = {{kSlot1ServiceIdentifier, radio}};
        });
    }
    // Appends to the list instead of replacing it. The optional list must already hold a value,
    // which SetUp provides; pdp_ip0 is the name iOS gives the cellular interface.
    static void cellularAddress() {
        DeviceProfile::update([](DeviceProfile& p) {
            p.interfaceAddresses->push_back({"pdp_ip0", false, "10.1.2.3", true});
        });
    }
};

// Wi-Fi is the active route while the cellular interface also has an address. The two together
// give networktype "3", which CodeTables shows as "WiFi+数据", and is_wifi is still "1".
TEST_F(ZVDataSourceTest, UnicomSIMOnWiFiWithCellularAddress) {
    oneSIM("中国联通", "01", "CTRadioAccessTechnologyLTE");
    cellularAddress();
    DeviceProfile::update([](DeviceProfile& p) { p.reachability = ReachabilityStatus::ReachableViaWiFi; });
    const Dictionary d = ZVSDKDataSource::networkDiagnoseInfo();
    EXPECT_EQ(stringValue(d, "simCardNum"), "1");
    EXPECT_EQ(stringValue(d, "operatorName"), "中国联通");
    EXPECT_EQ(stringValue(d, "operatortype"), "2");
    EXPECT_EQ(stringValue(d, "networkClass"), "3");
    EXPECT_EQ(stringValue(d, "mnc"), "01");
    EXPECT_EQ(stringValue(d, "networktype"), "3");
    EXPECT_EQ(stringValue(d, "is_wifi"), "1");
    EXPECT_TRUE(d.at("cellOpened").asBool());
    EXPECT_TRUE(d.at("wapCarrier").asBool());
    // ipv4_list holds the cellular address alone, hence the exact comparison, while IPv4List holds
    // the en0 address as well. The two keys look alike but must not be swapped.
    EXPECT_EQ(stringValue(d, "ipv4_list"), "10.1.2.3");
    EXPECT_EQ(stringValue(d, "IPv6List"), "fe80::1");
    EXPECT_NE(stringValue(d, "IPv4List").find("192.168.1.5"), std::string::npos);
    EXPECT_EQ(stringValue(d, "IPv4List").find("10.9.9.9"), std::string::npos);  // interface down
}

// Runs on the base profile alone. A missing SIM still yields text for each entry: "未知" for the
// name, "0" for the type, and empty strings for the generation and network code.
TEST_F(ZVDataSourceTest, NoSIMAndNoNetwork) {
    const Dictionary d = ZVSDKDataSource::networkDiagnoseInfo();
    EXPECT_EQ(stringValue(d, "simCardNum"), "0");
    EXPECT_EQ(stringValue(d, "operatorName"), "未知");
    EXPECT_EQ(stringValue(d, "operatortype"), "0");
    EXPECT_EQ(stringValue(d, "networkClass"), "");
    EXPECT_EQ(stringValue(d, "mnc"), "");
    // The en0 addresses of SetUp are still listed here, so having an address is not enough to
    // count as being connected.
    EXPECT_EQ(stringValue(d, "networktype"), "0");
    EXPECT_EQ(stringValue(d, "is_wifi"), "0");
    EXPECT_FALSE(d.at("wapCarrier").asBool());
}

// Maps the radio technology to a generation code; by CodeTables "2" reads as 3G, which here covers
// both WCDMA and eHRPD. The two 5G technologies have no code of their own and give "0".
TEST_F(ZVDataSourceTest, RadioGenerations) {
    struct Case {
        const char* radio;
        const char* code;
    } cases[] = {{"CTRadioAccessTechnologyEdge", "1"},  {"CTRadioAccessTechnologyWCDMA", "2"},
                 {"CTRadioAccessTechnologyeHRPD", "2"}, {"CTRadioAccessTechnologyLTE", "3"},
                 {"CTRadioAccessTechnologyNRNSA", "0"}, {"CTRadioAccessTechnologyNR", "0"}};
    for (const auto& c : cases) {
        oneSIM("中国移动", "00", c.radio);
        EXPECT_EQ(stringValue(ZVSDKDataSource::networkDiagnoseInfo(), "networkClass"), c.code) << c.radio;
    }
}

TEST_F(ZVDataSourceTest, TwoSIMsNameTheDataCarrier) {
    DeviceProfile::update([](DeviceProfile& p) {
        p.serviceProviders = std::map<std::string, CarrierInfo>{{kSlot1ServiceIdentifier, carrier("中国移动", "00")},
                                                                {kSlot2ServiceIdentifier, carrier("中国电信", "11")}};
        // The data SIM is in slot 2 while the status bar names the other carrier. Because the two
        // sources disagree, the answer reveals which one was used.
        p.dataServiceIdentifier = kSlot2ServiceIdentifier;
        p.statusBarCarrierName = "中国移动";
    });
    EXPECT_EQ(ZVNetworkDiagnose().networkCarrierName(), "中国电信");
    const Dictionary d = ZVSDKDataSource::networkDiagnoseInfo();
    EXPECT_EQ(stringValue(d, "simCardNum"), "2");
    EXPECT_EQ(stringValue(d, "operatortype"), "3");
    EXPECT_EQ(stringValue(d, "mnc"), "11");
    // Before 13.0 the status bar tells.
    DeviceProfile::update([](DeviceProfile& p) { p.systemVersion = "12.4"; });
    EXPECT_EQ(ZVNetworkDiagnose().networkCarrierName(), "中国移动");
    // On 12.4 an absent status bar name gives "未知". There is no fallback to the data SIM, which
    // would have answered "中国电信".
    DeviceProfile::update([](DeviceProfile& p) { p.statusBarCarrierName.reset(); });
    EXPECT_EQ(ZVNetworkDiagnose().networkCarrierName(), "未知");
}

// Without any address the address entries are left out; the entries after them in the old order
// are not lost with them.
TEST_F(ZVDataSourceTest, MissingAddressesLeaveTheRestOfTheDiagnosis) {
    oneSIM("中国移动", "00", "CTRadioAccessTechnologyLTE");
    DeviceProfile::update([](DeviceProfile& p) {
        p.interfaceAddresses = std::vector<InterfaceAddress>{};
        p.reachability = ReachabilityStatus::ReachableViaWWAN;
    });
    const Dictionary d = ZVSDKDataSource::networkDiagnoseInfo();
    // The keys have to be absent, not present with empty text, so the test counts them instead of
    // reading their values.
    for (const char* k : {"IPv4List", "IPv6List", "ipv4_list", "ipv6_list"}) EXPECT_FALSE(d.count(k)) << k;
    EXPECT_EQ(stringValue(d, "networktype"), "1");
    EXPECT_EQ(stringValue(d, "operatortype"), "1");
    // Pins the size of what remains, so an entry lost or added anywhere in the dictionary fails
    // here.
    EXPECT_EQ(d.size(), 9u);
}

// The second argument picks the direction of the lookup. For carriers 0 turns a name into a code
// and 1 a code into a name; a direction outside the table or an absent input gives "".
TEST_F(ZVDataSourceTest, CodeTables) {
    EXPECT_EQ(ZVNetworkDiagnose::carrierConvertWithString("中国移动", 0), "1");
    EXPECT_EQ(ZVNetworkDiagnose::carrierConvertWithString("3", 1), "中国电信");
    EXPECT_EQ(ZVNetworkDiagnose::carrierConvertWithString("9", 1), "未知");
    EXPECT_EQ(ZVNetworkDiagnose::carrierConvertWithString("中国移动", 2), "");
    EXPECT_EQ(ZVNetworkDiagnose::carrierConvertWithString(std::nullopt, 0), "");
    EXPECT_EQ(ZVNetworkDiagnose::generationConvertWithString("2", 1), "3G");
    // Reachability runs the other way round from carriers: 0 turns a code into text and 1 turns
    // text into a code.
    EXPECT_EQ(ZVNetworkDiagnose::reachabilityConvertWithString("3", 0), "WiFi+数据");
    EXPECT_EQ(ZVNetworkDiagnose::reachabilityConvertWithString("9", 0), "0");
    EXPECT_EQ(ZVNetworkDiagnose::reachabilityConvertWithString("数据", 1), "1");
    EXPECT_EQ(ZVNetworkDiagnose::reachabilityConvertWithString("x", 1), "无网络");
}

TEST_F(ZVDataSourceTest, RequestDataFields) {
    ZVSDKStorage::setMemoryObject("APPID1", "appid");
    ZVSDKStorage::setMemoryObject("APPKEY1", "appkey");
    // Stored as a number on purpose: the request data must still read back as the text "8000".
    ZVSDKStorage::setMemoryObject(8000, "timeOut");
    ZVSDKStorage::setMemoryObject("sdk-1.0", "sdkVersion");
    ZVSDKStorage::setMemoryObject("mobileAuth_ios", "requestType");
    // Two calls with nothing changed between them separate the values made anew for a request from
    // those that must stay the same.
    const Dictionary a = ZVSDKDataSource::requestData();
    const Dictionary b = ZVSDKDataSource::requestData();
    EXPECT_EQ(stringValue(a, "mobilesystem"), "iOS 14.2");
    EXPECT_EQ(stringValue(a, "mobilebrand"), "iPhone");
    EXPECT_EQ(stringValue(a, "mobilemodel"), "iPhone12,1");
    EXPECT_EQ(stringValue(a, "timeOut"), "8000");
    EXPECT_EQ(stringValue(a, "appName"), "宿主");
    EXPECT_EQ(stringValue(a, "appVersion"), "(null)");
    EXPECT_EQ(stringValue(a, "boundid"), "com.example.host");
    EXPECT_EQ(stringValue(a, "appid"), "APPID1");
    EXPECT_EQ(stringValue(a, "sdkver"), "sdk-1.0");
    EXPECT_EQ(stringValue(a, "requestType"), "mobileAuth_ios");
    EXPECT_EQ(stringValue(a, "dev_brand"), "APPLE");
    EXPECT_EQ(stringValue(a, "client_type"), "1");
    // Seventeen characters fit a stamp such as 20251227000000250: eight digits of date, six of
    // time and three of milliseconds.
    EXPECT_EQ(stringValue(a, "requestTime").size(), 17u);
    EXPECT_EQ(a.at("elapsedTime").asArray().size(), 1u);
    EXPECT_FALSE(a.count("userCapaid"));
    // Sixteen characters are sixteen bytes, a valid AES key length; ZVRequestSecurity encrypts
    // with this text directly.
    EXPECT_EQ(stringValue(a, "privateKey").size(), 16u);
    for (const char* k : {"traceId", "msgid", "keyid", "privateKey"}) EXPECT_NE(stringValue(a, k), stringValue(b, k)) << k;
    EXPECT_EQ(stringValue(a, "deviceid").size(), 32u);
    // Unlike the identifiers above, these two stand for the installation, so a second request must
    // repeat them.
    EXPECT_EQ(stringValue(a, "deviceid"), stringValue(b, "deviceid"));
    EXPECT_EQ(stringValue(a, "idfv"), stringValue(b, "idfv"));
    // The built-in certificate is one the client can read a key from.
    EXPECT_TRUE(ZVSDKSecure::rsaPublicKeyFromKeyString(stringValue(a, kZVPublicKeyCertificateKey)));
}

// The identifier is made on first use and then read from the persistent store. Deleting the entry
// makes the next call create another one.
TEST_F(ZVDataSourceTest, PerInstallIdentifierLastsAsLongAsTheStore) {
    const std::string id = ZVSDKDataSource::uniqueId();
    EXPECT_EQ(ZVSDKDataSource::uniqueId(), id);
    EXPECT_TRUE(ZVSDKStorage::deletePersistentObjectWithKey(kZVStorageUniqueIdKey, "NSString"));
    EXPECT_NE(ZVSDKDataSource::uniqueId(), id);
}

TEST_F(ZVDataSourceTest, GeneratedDataArrivesOnTheMainThreadWithTheDiagnosis) {
    oneSIM("中国移动", "00", "CTRadioAccessTechnologyLTE");
    std::optional<Dictionary> got;
    bool onMain = false;
    // Starting on another thread makes the main-thread check meaningful: a completion called
    // directly by the worker would leave onMain false.
    std::thread worker([&] {
        ZVSDKDataSource::generateDataCompletion([&](Dictionary d) {
            onMain = dispatch::MainQueue::isMainThread();
            got = std::move(d);
        });
    });
    // Joining does not wait for the completion. That one needs the main queue to run, which
    // runMainUntil does on this thread.
    worker.join();
    // Has to be an ASSERT, because the lines below dereference got.
    ASSERT_TRUE(testsupport::runMainUntil([&] { return got.has_value(); }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(stringValue(*got, "operatortype"), "1");
    EXPECT_EQ(stringValue(*got, "traceId").size(), 32u);
}

}  // namespace
