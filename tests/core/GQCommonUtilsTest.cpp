#include "common/GQCommonUtils.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "common/GQSecurityUtils.h"
#include "TempHome.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Settings.h"
#include "platform/uikit/Application.h"
#include "support/StorageFaults.h"
#include "support/TestSupport.h"

// POSIX leaves this declaration to the program. It stands at global scope because the same line
// inside the unnamed namespace would name a different variable.
extern char** environ;

using platform::CarrierInfo;
using platform::DeviceProfile;
using platform::InterfaceAddress;
using platform::ReachabilityStatus;
using platform::Value;

namespace {

// Its codes differ from those of the slot carriers, so a result that fell back to the default
// cannot be mistaken for one taken from a slot.
const CarrierInfo kDefault{"默认运营商", "460", "99", "cn"};
const CarrierInfo kMobile{"中国移动", "460", "00", "cn"};
const CarrierInfo kTelecom{"中国电信", "460", "11", "cn"};
// Without a network code this carrier is incomplete: the rows below expect it to be passed over
// even when the data identifier names its slot.
const CarrierInfo kUnicomNoMnc{"中国联通", "460", std::nullopt, "cn"};
constexpr const char* kSlot1 = platform::kSlot1ServiceIdentifier;
constexpr const char* kSlot2 = platform::kSlot2ServiceIdentifier;

class GQCommonUtilsTest : public ::testing::Test {
protected:
    // Profile, application and cached values outlive a single test. NoSimGivesNoCarrierAndNoName,
    // for example, sets only the version and would see carriers left behind by an earlier test.
    void TearDown() override {
        DeviceProfile::resetCurrent();
        platform::Application::sharedApplication().reset();
        GQCommonUtils::resetForTesting();
    }
};

// One row of the carrier table: the device state to install, then the answers expected from it.
// The label is printed when a check of that row fails.
struct CarrierCase {
    const char* label;
    const char* version;
    // Keyed by slot identifier. An absent map means that no providers are reported at all, while a
    // present map may still hold just one slot or an incomplete carrier.
    std::optional<std::map<std::string, CarrierInfo>> providers;
    std::optional<std::string> dataServiceIdentifier;
    std::optional<std::string> statusBar;
    CarrierInfo expected;
    // Describes the SIM that was not chosen, as name, hyphen, country code and network code:
    // "中国移动" with "460" and "00" gives "中国移动-46000". It is empty when the default carrier is used
    // or no other slot is filled in completely.
    std::string optionalText;
};

TEST_F(GQCommonUtilsTest, DataCarrierFollowsVersionSlotsIdentifierAndStatusBar) {
    using Providers = std::map<std::string, CarrierInfo>;
    const Providers both{{kSlot1, kMobile}, {kSlot2, kTelecom}};
    // The version picks the rule. The 11.4 row ignores slots, identifier and status bar. The 12.x
    // rows take the slot whose name equals the status bar text, or the single complete slot when
    // there is just one. From 13 on the identifier alone decides: in the 14.0 row the status bar
    // says "中国电信", yet slot 1 wins and kMobile is expected. Whatever cannot be settled ends at
    // kDefault.
    const CarrierCase cases[] = {
        {"below 12: default only", "11.4", both, kSlot2, "中国电信", kDefault, ""},
        {"12 without providers", "12.1", std::nullopt, std::nullopt, std::nullopt, kDefault, ""},
        {"13: identifier names slot 2", "13.5", both, kSlot2, std::nullopt, kTelecom, "中国移动-46000"},
        {"13: identifier names slot 1", "14.0", both, kSlot1, "中国电信", kMobile, "中国电信-46011"},
        {"13: identifier's provider lacks its MNC", "13.0", Providers{{kSlot1, kMobile}, {kSlot2, kUnicomNoMnc}},
         kSlot2, std::nullopt, kDefault, ""},
        {"13: no identifier", "13.0", both, std::nullopt, "中国移动", kDefault, ""},
        {"13: identifier naming nothing", "13.0", both, "0000000100000003", std::nullopt, kDefault, ""},
        {"13: only the data slot", "15.2", Providers{{kSlot2, kTelecom}}, kSlot2, std::nullopt, kTelecom, ""},
        {"12: status bar names slot 2", "12.4", both, std::nullopt, "中国电信", kTelecom, "中国移动-46000"},
        {"12: status bar names slot 1", "12.4", both, std::nullopt, "中国移动", kMobile, "中国电信-46011"},
        {"12: status bar matches neither", "12.4", both, std::nullopt, "中国联通", kDefault, ""},
        {"12: no status bar name", "12.4", both, std::nullopt, std::nullopt, kDefault, ""},
        {"12: only slot 1 complete", "12.4", Providers{{kSlot1, kMobile}, {kSlot2, kUnicomNoMnc}}, std::nullopt,
         std::nullopt, kMobile, ""},
        {"12: only slot 2 present", "12.4", Providers{{kSlot2, kTelecom}}, std::nullopt, std::nullopt, kTelecom, ""},
        {"12: neither complete", "12.4", Providers{{kSlot1, kUnicomNoMnc}}, std::nullopt, std::nullopt, kDefault, ""},
    };
    for (const auto& c : cases) {
        // All five inputs are assigned for each row, absent ones included; otherwise a value from
        // the previous row would take part in the choice.
        DeviceProfile::update([&](DeviceProfile& p) {
            p.systemVersion = c.version;
            p.defaultCarrier = kDefault;
            p.serviceProviders = c.providers;
            p.dataServiceIdentifier = c.dataServiceIdentifier;
            p.statusBarCarrierName = c.statusBar;
        });
        auto choice = GQCommonUtils::getCurrentCarrierChoice();
        // A fatal assertion, because the next line dereferences the optional.
        ASSERT_TRUE(choice.carrier) << c.label;
        EXPECT_EQ(*choice.carrier, c.expected) << c.label;
        EXPECT_EQ(choice.optionalCarrierInfo, c.optionalText) << c.label;
        // The single-value getters must agree with the combined choice for the same state.
        EXPECT_EQ(GQCommonUtils::getCurrentCarrier(), c.expected) << c.label;
        EXPECT_EQ(GQCommonUtils::getOptionalCarrierInfo(), c.optionalText) << c.label;
        EXPECT_EQ(GQCommonUtils::getCurrentCarrierName(), c.expected.carrierName) << c.label;
    }
}

TEST_F(GQCommonUtilsTest, NoSimGivesNoCarrierAndNoName) {
    DeviceProfile::update([](DeviceProfile& p) { p.systemVersion = "16.0"; });
    EXPECT_FALSE(GQCommonUtils::getCurrentCarrier());
    // Starts with a value so that the check below proves the out parameter is cleared, not merely
    // left alone.
    std::optional<std::string> name = "stale";
    EXPECT_FALSE(GQCommonUtils::isChinaOperator(&name));
    EXPECT_FALSE(name);
    EXPECT_EQ(GQCommonUtils::getCurrentCarrierCode(), "");
    EXPECT_EQ(GQCommonUtils::getCurrentMobileNetworkName(), "NoChinaMobileNetwork");
    // Zero stands for no SIM here and for a foreign carrier in the next test, so the id alone
    // cannot tell the two apart. The network name can: "NoChinaMobileNetwork" against
    // "OtherChinaMobileNetwork".
    EXPECT_EQ(GQSecurityUtils::getOperatorId(), 0);
    EXPECT_FALSE(GQCommonUtils::simSupportedIsOK());
}

TEST_F(GQCommonUtilsTest, OperatorIdNetworkNameAndChinaOperatorFollowTheDataCarrier) {
    // The last row separates the three answers. A China Telecom carrier with network code "1"
    // instead of "11" keeps operator id 3 and still counts as a Chinese operator, but its network
    // name drops to "OtherChinaMobileNetwork".
    struct Case {
        CarrierInfo carrier;
        std::int64_t operatorId;
        const char* networkName;
        bool chinaOperator;
    } cases[] = {
        {kMobile, 1, "ChinaMobile", true},
        {CarrierInfo{"中国联通", "460", "01", "cn"}, 2, "ChinaUnicom", true},
        {kTelecom, 3, "ChinaTelecom", true},
        {CarrierInfo{"Other", "310", "260", "us"}, 0, "OtherChinaMobileNetwork", false},
        {CarrierInfo{"中国电信", "460", "1", "cn"}, 3, "OtherChinaMobileNetwork", true},
    };
    for (const auto& c : cases) {
        DeviceProfile::update([&](DeviceProfile& p) {
            // A version below 12 makes the default carrier the data carrier, so the row needs no
            // slots.
            p.systemVersion = "10.3";
            p.defaultCarrier = c.carrier;
        });
        std::optional<std::string> name;
        EXPECT_EQ(GQCommonUtils::isChinaOperator(&name), c.chinaOperator) << *c.carrier.carrierName;
        // The name is filled in for the foreign carrier too, although the return value is false.
        EXPECT_EQ(name, c.carrier.carrierName);
        EXPECT_EQ(GQSecurityUtils::getOperatorId(), c.operatorId) << *c.carrier.carrierName;
        EXPECT_EQ(GQCommonUtils::getCurrentMobileNetworkName(), c.networkName) << *c.carrier.carrierName;
    }
}

TEST_F(GQCommonUtilsTest, ChangedCarrierIsNoticedOnlyAfterAnIdIsRecorded) {
    DeviceProfile::update([](DeviceProfile& p) { p.defaultCarrier = kMobile; });
    // With no id recorded there is nothing to compare against, which counts as unchanged.
    EXPECT_FALSE(GQCommonUtils::isChangedCarrier());
    // Records the id of the current carrier, 1 for kMobile. The switch to kTelecom below makes the
    // current id 3, and the difference is reported as a change.
    GQCommonUtils::resetOperatoId();
    EXPECT_FALSE(GQCommonUtils::isChangedCarrier());
    DeviceProfile::update([](DeviceProfile& p) { p.defaultCarrier = kTelecom; });
    EXPECT_TRUE(GQCommonUtils::isChangedCarrier());
    GQCommonUtils::resetCarrierInfoStamp(Value(), Value("3"));
    EXPECT_TRUE(GQCommonUtils::isChangedCarrier()) << "text is not a number and changes nothing";
    // The number 3 matches the id of kTelecom, so recorded and current id agree again.
    GQCommonUtils::resetCarrierInfoStamp(Value(), Value(3));
    EXPECT_FALSE(GQCommonUtils::isChangedCarrier());
}

TEST_F(GQCommonUtilsTest, SimPresenceNeedsAnIsoCountryCode) {
    DeviceProfile::update([](DeviceProfile& p) {
        p.systemVersion = "13.0";
        // The default carrier has a name and codes but no ISO country code, so it does not count
        // as a SIM. Slot 2 has empty codes but the country "cn", and that alone makes the first
        // check true.
        p.defaultCarrier = CarrierInfo{"中国移动", "460", "00", std::nullopt};
        p.serviceProviders = std::map<std::string, CarrierInfo>{{kSlot2, CarrierInfo{"x", "", "", "cn"}}};
    });
    EXPECT_TRUE(GQCommonUtils::simSupportedIsOK());
    // Empty text counts the same as a missing country code. With neither carrier naming a country,
    // the answer turns false.
    DeviceProfile::update([](DeviceProfile& p) { p.serviceProviders->at(kSlot2).isoCountryCode = ""; });
    EXPECT_FALSE(GQCommonUtils::simSupportedIsOK());
    DeviceProfile::update([](DeviceProfile& p) { p.defaultCarrier->isoCountryCode = "cn"; });
    EXPECT_TRUE(GQCommonUtils::simSupportedIsOK());
}

// Four threads make 200 calls each against a fixed profile. Every call must return a matching
// pair, slot 2 as carrier and slot 1 as the optional text; a mixture of two unfinished
// computations would be counted as wrong.
TEST_F(GQCommonUtilsTest, ConcurrentCarrierCallersTakeTurns) {
    DeviceProfile::update([](DeviceProfile& p) {
        p.systemVersion = "13.0";
        p.defaultCarrier = kDefault;
        p.serviceProviders = std::map<std::string, CarrierInfo>{{kSlot1, kMobile}, {kSlot2, kTelecom}};
        p.dataServiceIdentifier = kSlot2;
    });
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto c = GQCommonUtils::getCurrentCarrierChoice();
                if (c.carrier != kTelecom || c.optionalCarrierInfo != "中国移动-46000") ++wrong;
            }
        });
    // The threads have to end before the counter is read and before TearDown resets the state they
    // use.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// --- Network ------------------------------------------------------------------------------------

InterfaceAddress addr(const char* name, bool v6, const char* address, bool up = true) {
    // The interface counts as up unless the caller says otherwise; one row of the network table
    // passes false.
    return InterfaceAddress{name, v6, address, up};
}

TEST_F(GQCommonUtilsTest, NetworkValidNeedsCellularDataAndAUsableNetworkType) {
    // Validity needs both halves. Wi-Fi alone has a type but no cellular data, and a cellular
    // address without reachability has cellular data but the type "NoInternet", so both are
    // invalid. Cellular data is present when reachability is WWAN, even without an address, or
    // when pdp_ip0 is up with an IPv4 address. An interface that is down or has only IPv6 does not
    // count.
    struct Case {
        const char* label;
        ReachabilityStatus reach;
        std::vector<InterfaceAddress> addresses;
        bool cellularData;
        bool valid;
        const char* type;
    } cases[] = {
        {"Wi-Fi only", ReachabilityStatus::ReachableViaWiFi, {addr("en0", false, "192.168.1.5")}, false, false, "WiFi"},
        {"cellular address on Wi-Fi", ReachabilityStatus::ReachableViaWiFi,
         {addr("en0", false, "192.168.1.5"), addr("pdp_ip0", false, "10.1.2.3")}, true, true, "WiFi"},
        {"cellular reachability, no address", ReachabilityStatus::ReachableViaWWAN, {}, true, true, "4G"},
        {"cellular address, unreachable", ReachabilityStatus::NotReachable, {addr("pdp_ip0", false, "10.1.2.3")},
         true, false, "NoInternet"},
        {"cellular interface down", ReachabilityStatus::ReachableViaWiFi, {addr("pdp_ip0", false, "10.1.2.3", false)},
         false, false, "WiFi"},
        {"cellular IPv6 only on Wi-Fi", ReachabilityStatus::ReachableViaWiFi, {addr("pdp_ip0", true, "2408::1")}, false,
         false, "WiFi"},
    };
    for (const auto& c : cases) {
        DeviceProfile::update([&](DeviceProfile& p) {
            p.reachability = c.reach;
            p.interfaceAddresses = c.addresses;
            // Set for all rows, but it shows only where reachability is WWAN, which then reads
            // "4G".
            p.radioAccessTechnology = {{kSlot1, "CTRadioAccessTechnologyLTE"}};
        });
        EXPECT_EQ(GQCommonUtils::checkDeviceCellularDataEnable(), c.cellularData) << c.label;
        EXPECT_EQ(GQCommonUtils::networkValid(), c.valid) << c.label;
        EXPECT_EQ(GQCommonUtils::getNetworktype(), c.type) << c.label;
    }
}

TEST_F(GQCommonUtilsTest, RadioTypeNames) {
    // The last two rows cover the fallback: a technology without a name of its own and no
    // technology at all both read "WWAN".
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {"CTRadioAccessTechnologyLTE", "4G"},          {"CTRadioAccessTechnologyEdge", "2.75G EDGE"},
        {"CTRadioAccessTechnologyCDMAEVDORevB", "3G"}, {"CTRadioAccessTechnologyeHRPD", "HRPD"},
        {"CTRadioAccessTechnologyNRNSA", "WWAN"},      {std::nullopt, "WWAN"},
    };
    for (const auto& c : cases) {
        const std::optional<std::string>& tech = c.first;
        const char* name = c.second;
        DeviceProfile::update([&tech](DeviceProfile& p) {
            p.reachability = ReachabilityStatus::ReachableViaWWAN;
            // The map keeps its entries between updates. Without clearing it, the row with no
            // technology would still see the NRNSA entry and pass for the wrong reason.
            p.radioAccessTechnology.clear();
            if (tech) p.radioAccessTechnology[kSlot1] = *tech;
        });
        EXPECT_EQ(GQCommonUtils::getNetType(), name) << tech.value_or("none");
        EXPECT_EQ(GQCommonUtils::getNetworktype(), name) << tech.value_or("none");
    }
}

TEST_F(GQCommonUtilsTest, PrivateAddressFollowsTheFixedKeyOrder) {
    const std::vector<InterfaceAddress> all = {addr("pdp_ip0", true, "2408::9"), addr("pdp_ip0", false, "10.0.0.9"),
                                               addr("en0", true, "fe80::5"), addr("en0", false, "192.168.0.5"),
                                               addr("lo9", false, "127.0.0.9")};
    struct Case {
        const char* label;
        std::vector<InterfaceAddress> addresses;
        bool preferIPv4;
        const char* expected;
    } cases[] = {
        {"all, IPv4 first", all, true, "192.168.0.5"},
        {"all, IPv6 first", all, false, "fe80::5"},
        {"cellular only, IPv4 first", {all[0], all[1]}, true, "10.0.0.9"},
        {"cellular only, IPv6 first", {all[0], all[1]}, false, "2408::9"},
        {"cellular IPv6 only, IPv4 first", {all[0]}, true, "2408::9"},
        {"Wi-Fi IPv6 before cellular IPv4", {all[1], all[2]}, true, "fe80::5"},
        {"other interfaces only", {all[4]}, true, "0.0.0.0"},
        {"no address", {}, false, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        DeviceProfile::update([&](DeviceProfile& p) { p.interfaceAddresses = c.addresses; });
        EXPECT_EQ(GQCommonUtils::getMobilePrivateIPAddress(c.preferIPv4), c.expected) << c.label;
    }
    DeviceProfile::update([&](DeviceProfile& p) { p.interfaceAddresses = std::vector<InterfaceAddress>{}; });
    EXPECT_FALSE(GQCommonUtils::getIPAddresses()) << "an empty list is none";
    EXPECT_FALSE(GQCommonUtils::getCellularIp());
    DeviceProfile::update([&](DeviceProfile& p) { p.interfaceAddresses = all; });
    // The IPv4 address is returned although the cellular IPv6 one comes earlier in the list.
    EXPECT_EQ(GQCommonUtils::getCellularIp(), "10.0.0.9");
    // The full list still includes lo9, which the private address lookup ignores.
    EXPECT_EQ(GQCommonUtils::getIPAddresses()->size(), 5u);
}

// --- Texts --------------------------------------------------------------------------------------

class DateBox final : public platform::Object {
public:
    // Gives the object a class that JSON has no form for, used below to make serialisation fail.
    std::string className() const override { return "NSDate"; }
};

TEST_F(GQCommonUtilsTest, ObjToJsonIsThePrettyFormWithoutLineFeeds) {
    EXPECT_EQ(GQCommonUtils::objToJson(Value::dictionary({{"a", 1}})), "{  \"a\" : 1}");
    // Only the line feeds of the layout are dropped; their indentation stays, which explains the
    // runs of spaces. The line feed inside "x\ny" is already escaped as backslash and n, so it
    // survives.
    EXPECT_EQ(GQCommonUtils::objToJson(Value::dictionary({{"a", Value::array({1, "x\ny"})}, {"b", Value()}})),
              "{  \"a\" : [    1,    \"x\\ny\"  ],  \"b\" : null}");
    EXPECT_EQ(GQCommonUtils::objToJson(Value::array({})), "[]");
    // One value without a JSON form, here nested in a dictionary, empties the whole result instead
    // of being left out.
    EXPECT_EQ(GQCommonUtils::objToJson(Value::dictionary({{"when", Value(std::make_shared<DateBox>())}})), "");
    EXPECT_EQ(GQCommonUtils::objToJson(Value::dictionary({{"bytes", Value(platform::Bytes{1, 2})}})), "");
    EXPECT_EQ(GQCommonUtils::objToJson(Value("text")), "") << "the top level must be an array or a dictionary";
    EXPECT_EQ(GQCommonUtils::objToJson(Value()), "");
}

TEST_F(GQCommonUtilsTest, DisplayDateIsShanghaiTime) {
    EXPECT_EQ(GQCommonUtils::formatterDate(platform::Date{0}), "1970年01月01日 08:00:00");
    // The fraction is cut off, not rounded: 1700000000.9 still shows second 20.
    EXPECT_EQ(GQCommonUtils::formatterDate(platform::Date{1700000000.9}), "2023年11月15日 06:13:20");
    // Summer time of 1990 (UTC+9) comes from the zone data.
    EXPECT_EQ(GQCommonUtils::formatterDate(platform::Date{646790400}), "1990年07月01日 09:00:00");
    EXPECT_EQ(GQCommonUtils::formatterDate(std::nullopt), "");
    // NaN is a present date that has no calendar form, and it gives empty text just like a missing
    // one.
    EXPECT_EQ(GQCommonUtils::formatterDate(platform::Date{std::nan("")}), "");
}

TEST_F(GQCommonUtilsTest, DateFromStringReadsTheUploadCommandFormatInTheDeviceZone) {
    ::setenv("TZ", "Asia/Shanghai", 1);
    // 1700000000 is 22:13:20 UTC on 14 November, which is 06:13:20 the next morning at UTC+8.
    EXPECT_EQ(GQCommonUtils::dateFromString("2023-11-15-06-13-20"), platform::Date{1700000000});
    // Single digits are accepted, and 29 February is valid because 2024 is a leap year.
    EXPECT_EQ(GQCommonUtils::dateFromString("2024-2-29-0-0-0"), platform::Date{1709136000});
    // The whole text must match and name a real time. Rejected are other separators, month 13, 29
    // February in a common year, hour 24, second 60, a missing field, a five-digit year, a leading
    // minus and trailing characters.
    for (const char* bad : {"", "2023-11-15 06:13:20", "2023-13-01-00-00-00", "2023-02-29-00-00-00",
                            "2023-11-15-24-00-00", "2023-11-15-06-13-20x", "2023-11-15-06-13", "20231-11-15-06-13-20",
                            "2023-11-15-06-13-60", "-2023-11-15-06-13-20"})
        EXPECT_FALSE(GQCommonUtils::dateFromString(bad)) << bad;
    ::setenv("TZ", "UTC0", 1);
    // The same instant as the first check, now written in UTC. The zone has to be read again after
    // TZ changes for this to hold.
    EXPECT_EQ(GQCommonUtils::dateFromString("2023-11-14-22-13-20"), platform::Date{1700000000});
}

// --- Per-install identifier ----------------------------------------------------------------------

// Run in a child process: prints what getUniqueID gives (twice, to show it is kept) after its save.
TEST(GQCommonUtilsUniqueIdChild, DISABLED_Run) {
    const char* out = std::getenv("PIRELOX_UNIQUEID_OUT");
    ASSERT_NE(out, nullptr);
    const char* bundle = std::getenv("PIRELOX_UNIQUEID_BUNDLE");
    DeviceProfile::update([&](DeviceProfile& p) {
        if (bundle && *bundle) p.bundleIdentifier = bundle;
    });
    // With PIRELOX_UNIQUEID_UNREADABLE the keychain cannot be read for the first call.
    const bool unreadable = std::getenv("PIRELOX_UNIQUEID_UNREADABLE") != nullptr;
    if (unreadable) {
        faults::install();
        faults::Plan plan;
        plan.fault = faults::Fault::ReadError;
        plan.under = platform::AppFolders::home() + "/Library/Keychains";
        faults::set(plan);
    }
    const std::string first = GQCommonUtils::getUniqueID();
    faults::clear();
    const std::string second = GQCommonUtils::getUniqueID();
    if (!first.empty()) {
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return GQSecurityUtils::KeyChainLoad(std::string("NVK_UniqueId_") + bundle) == first; }));
    }
    std::ofstream(out) << first << "\n" << second << "\n";
}

class GQCommonUtilsUniqueId : public ::testing::Test {
protected:
    // Runs the child in a new process with the given home and bundle identifier; its two answers.
    std::pair<std::string, std::string> runChild(const std::string& bundle, bool unreadable = false) {
        const std::string out = home_.path() + "/child-out.txt";
        std::filesystem::remove(out);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            if (v.rfind("PIRELOX_APP_HOME=", 0) && v.rfind("PIRELOX_UNIQUEID_", 0)) env.push_back(v);
        }
        env.push_back("PIRELOX_APP_HOME=" + home_.path());
        env.push_back("PIRELOX_UNIQUEID_OUT=" + out);
        env.push_back("PIRELOX_UNIQUEID_BUNDLE=" + bundle);
        if (unreadable) env.push_back("PIRELOX_UNIQUEID_UNREADABLE=1");
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string exe = "/proc/self/exe", filter = "--gtest_filter=GQCommonUtilsUniqueIdChild.DISABLED_Run",
                    disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return {"spawn failed", ""};
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed", ""};
        std::ifstream in(out);
        std::string a, b;
        std::getline(in, a);
        std::getline(in, b);
        return {a, b};
    }
    coretest::TempHome home_;
};

TEST_F(GQCommonUtilsUniqueId, KeptWithinAProcessAndReadBackAfterARestart) {
    auto [first, again] = runChild("com.example.uid");
    ASSERT_EQ(first.size(), 32u) << first;
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(again, first);
    // Read by the parent, which shows that the value reached the store and not only the child's
    // memory.
    EXPECT_EQ(GQSecurityUtils::KeyChainLoad("NVK_UniqueId_com.example.uid"), first);

    // A new process holds nothing in memory, so an equal answer can only come from what the first
    // child saved.
    auto [restarted, restartedAgain] = runChild("com.example.uid");
    EXPECT_EQ(restarted, first);
    EXPECT_EQ(restartedAgain, first);

    // The storage key ends in the bundle identifier, so a second app in the same home gets an
    // identifier of its own.
    auto [otherApp, otherAgain] = runChild("com.example.other");
    EXPECT_EQ(otherApp.size(), 32u);
    EXPECT_NE(otherApp, first);
}

// A keychain that cannot be read may hold the identifier: no new one is made and saved over it.
TEST_F(GQCommonUtilsUniqueId, AnUnreadableKeychainNeverGetsANewIdentifier) {
    auto [saved, again] = runChild("com.example.uid");
    ASSERT_EQ(saved.size(), 32u) << saved;
    auto [whileUnreadable, afterwards] = runChild("com.example.uid", true);
    EXPECT_EQ(whileUnreadable, "");
    EXPECT_EQ(afterwards, saved) << "read again by the next call";
    EXPECT_EQ(GQSecurityUtils::KeyChainLoad("NVK_UniqueId_com.example.uid"), saved);
}

TEST_F(GQCommonUtilsUniqueId, NoBundleIdentifierGivesEmptyText) {
    auto [first, again] = runChild("");
    EXPECT_EQ(first, "");
    EXPECT_EQ(again, "");
}

// --- Images and layout -----------------------------------------------------------------------------

TEST_F(GQCommonUtilsTest, SolidImageAtScreenScaleWithRoundedCorners) {
    // Sizes are given in points and multiplied by the scale: 10 by 4 at scale 3 becomes 30 by 12
    // pixels.
    DeviceProfile::update([](DeviceProfile& p) { p.screen.scale = 3; });
    const platform::Color red{1, 0, 0, 1};
    auto plain = GQCommonUtils::imageWithColor(red, {10, 4});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->pixelWidth(), 30u);
    EXPECT_EQ(plain->pixelHeight(), 12u);
    EXPECT_EQ(plain->pixelAt(0, 0), red);

    // A radius of 2 points is 6 pixels here. Pixels (0, 0) and (29, 11) lie outside the arcs and
    // are transparent, while (15, 0) is on the straight part of the top edge.
    auto rounded = GQCommonUtils::imageWithColor(red, {10, 4}, true, 2);
    ASSERT_TRUE(rounded);
    EXPECT_EQ(rounded->pixelAt(0, 0)->alpha, 0) << "corner clipped";
    EXPECT_EQ(rounded->pixelAt(29, 11)->alpha, 0);
    EXPECT_EQ(rounded->pixelAt(15, 6), red) << "centre kept";
    EXPECT_EQ(rounded->pixelAt(15, 0), red) << "edge between corners kept";

    // A negative radius still yields an image, with its corners left square.
    auto negative = GQCommonUtils::imageWithColor(red, {10, 4}, true, -5);
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->pixelAt(0, 0), red);
    EXPECT_FALSE(GQCommonUtils::imageWithColor(red, {0, 4}));

    // The target size is in points as well, so 2 by 2 gives 6 by 6 pixels.
    auto scaled = GQCommonUtils::imageWithImage(plain, {2, 2});
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->pixelWidth(), 6u);
    EXPECT_EQ(scaled->pixelAt(5, 5), red);
    EXPECT_TRUE(GQCommonUtils::isWhiteColor(platform::Color::whiteColor()));
    EXPECT_FALSE(GQCommonUtils::isWhiteColor(platform::Color{1, 1, 1, 0.5}));
    EXPECT_FALSE(GQCommonUtils::isWhiteColor(std::nullopt));
}

TEST_F(GQCommonUtilsTest, StatusBarHeightAndSafeArea) {
    auto& app = platform::Application::sharedApplication();
    // The bottom inset is always 34, so a bottom result of 0 further down is a decision of the
    // method and not a value from the profile.
    auto setProfile = [](const char* version, double bar, double top) {
        DeviceProfile::update([&](DeviceProfile& p) {
            p.systemVersion = version;
            p.screen.statusBarHeight = bar;
            p.screen.safeAreaInsets = platform::EdgeInsets{top, 0, 34, 0};
        });
    };
    // At 10.3 the insets are ignored: the height is the bar's 20 although the top inset is 44, and
    // the bottom is 0.
    setProfile("10.3", 20, 44);
    EXPECT_EQ(GQCommonUtils::getStatusBarHeight(), 20);
    EXPECT_EQ(GQCommonUtils::getSafeAreaBottom(), 0);
    setProfile("12.0", 44, 44);
    EXPECT_EQ(GQCommonUtils::getStatusBarHeight(), 44);
    EXPECT_EQ(GQCommonUtils::getSafeAreaBottom(), 34);
    EXPECT_EQ(GQCommonUtils::getSafeAreaTop(), 44);
    setProfile("12.0", 20, 0);
    EXPECT_EQ(GQCommonUtils::getStatusBarHeight(), 20) << "no inset: the bar's own height";
    setProfile("12.0", 0, 0);
    EXPECT_EQ(GQCommonUtils::getStatusBarHeight(), 0) << "hidden bar";

    setProfile("13.0", 47, 47);
    auto sceneWindow = std::make_shared<platform::Window>();
    sceneWindow->setSafeAreaInsets(platform::EdgeInsets{59, 0, 34, 0});
    // The background scene comes first and must be skipped. The active window's inset of 59
    // differs from the profile's 47, so the result shows which source was used.
    app.setConnectedScenes({platform::Scene{platform::Scene::Background, {std::make_shared<platform::Window>()}},
                            platform::Scene{platform::Scene::ForegroundActive, {sceneWindow}}});
    EXPECT_EQ(GQCommonUtils::getStatusBarHeight(), 59) << "the active scene's window";
    app.setConnectedScenes({platform::Scene{platform::Scene::ForegroundActive, {}}});
    EXPECT_EQ(GQCommonUtils::getStatusBarHeight(), 47) << "an active scene without windows: the key window";
    // The active scene still has no windows, so without a key window no source is left, and the
    // result is 20 even though the profile's bar height is 47.
    app.setKeyWindow(nullptr);
    EXPECT_EQ(GQCommonUtils::getStatusBarHeight(), 20) << "no window: the base";
    EXPECT_EQ(GQCommonUtils::getSafeAreaBottom(), 0);
}

}  // namespace
