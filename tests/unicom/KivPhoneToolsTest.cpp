/*
 * Pins the exact texts that the device and formatting helpers produce: digests, times, addresses,
 * percent-encoding, compact JSON, the signed string and the stored device id. Inputs come from
 * process-wide state (device profile, settings, clock, app secret, time-out), so a test first
 * plants its values, then calls the helper, then puts the state back. Tests that change the device
 * profile use a fixture for that clean-up. The device id test works on a real file in the
 * documents folder and changes it between calls to show when an id is kept and when it is made
 * anew.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "carriers/china-unicom/KivMultConfig.h"
#include "carriers/china-unicom/KivPhoneTools.h"
#include "UnicomTestSupport.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Clock.h"
#include "support/TestSupport.h"

using platform::Dictionary;
using platform::Value;

namespace {

// An empty string passes too, so callers check the length separately.
bool upperHex(const std::string& s) { return s.find_first_not_of("0123456789ABCDEF") == std::string::npos; }

// Returns the device profile and the cellular interface setting to their defaults after each test,
// even one that stopped at a failed assertion.
class KivPhoneToolsDevice : public ::testing::Test {
protected:
    void TearDown() override {
        platform::DeviceProfile::resetCurrent();
        platform::Settings::shared().remove("net.cellularInterface");
    }
    static void setInterfaces(std::vector<platform::InterfaceAddress> list) {
        // Swaps the interface list alone; other profile values stay as they are.
        platform::DeviceProfile::update([&](platform::DeviceProfile& p) { p.interfaceAddresses = std::move(list); });
    }
};

TEST(KivPhoneTools, DigestAndSessionKey) {
    // Well-known digests, expected here in uppercase hex.
    EXPECT_EQ(KivPhoneTools::MD5("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(KivPhoneTools::MD5(""), "D41D8CD98F00B204E9800998ECF8427E");
    const auto a = KivPhoneTools::randomStr(16);
    EXPECT_EQ(a.size(), 16u);
    EXPECT_TRUE(upperHex(a));
    EXPECT_NE(a, KivPhoneTools::randomStr(16));
    EXPECT_EQ(KivPhoneTools::randomStr(32).size(), 32u);
    // The length must lie between 1 and 32. Outside that range the answer is empty, not a
    // shortened string.
    EXPECT_EQ(KivPhoneTools::randomStr(33), "");
    EXPECT_EQ(KivPhoneTools::randomStr(0), "");
}

TEST(KivPhoneTools, TimeTexts) {
    testsupport::ManualClock clock;
    // Set after the manual clock is in place, so the wall time is fixed for both texts.
    platform::Clock::setWallTime(1700000000.1234);
    // Milliseconds are cut, not rounded up: 1700000000.1234 s gives ...123 and the last 0.4 ms are
    // dropped.
    EXPECT_EQ(KivPhoneTools::currentTime(), "1700000000123");
    const std::string date = KivPhoneTools::getDateStr();
    EXPECT_EQ(date.size(), 14u);
    // The instant is 22:13 UTC on the 14th, so the local date is already the 15th in zones from
    // two hours east of UTC. Both are accepted because the text may use local time.
    EXPECT_TRUE(date.rfind("20231114", 0) == 0 || date.rfind("20231115", 0) == 0) << date;
    EXPECT_EQ(date.find_first_not_of("0123456789"), std::string::npos);
}

TEST(KivPhoneTools, IPv4Test) {
    // Leading zeros are allowed, as in "001".
    for (const char* good : {"10.0.0.1", "255.255.255.255", "0.0.0.0", "192.168.001.1"})
        EXPECT_TRUE(KivPhoneTools::isValidatIP(good)) << good;
    // Each text breaks one rule: range, number of parts, an empty part, more than three digits,
    // non-digits, or a leading space.
    for (const char* bad : {"", "256.1.1.1", "1.2.3", "1.2.3.4.5", "1.2.3.4.", "1..2.3", "1234.1.1.1", "a.b.c.d", "fe80::1", " 1.2.3.4"})
        EXPECT_FALSE(KivPhoneTools::isValidatIP(bad)) << bad;
}

TEST_F(KivPhoneToolsDevice, CellularAddressesAndPreference) {
    // The second field marks an IPv6 address, and an entry whose last field is false is left out
    // of the result.
    setInterfaces({{"en0", false, "192.168.1.5", true},
                   {"pdp_ip0", true, "fe80::1", true},
                   {"pdp_ip0", false, "10.1.2.3", true},
                   {"pdp_ip0", false, "10.1.2.4", true},
                   {"pdp_ip1", false, "10.9.9.9", true},
                   {"pdp_ip2", false, "10.8.8.8", false}});
    const auto list = KivPhoneTools::getMobileIpList();
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::map<std::string, std::string>{
                         {"pdp_ip0/ipv4", "10.1.2.4"}, {"pdp_ip0/ipv6", "fe80::1"}, {"pdp_ip1/ipv4", "10.9.9.9"}}));
    // IPv4 on pdp_ip0 is chosen over its IPv6 address and over pdp_ip1.
    EXPECT_EQ(KivPhoneTools::getIpAddress(), "10.1.2.4");
    EXPECT_EQ(KivPhoneTools::getMobileIp(false), "10.1.2.4");  // the IPv6 text is no dotted address
    EXPECT_EQ(KivPhoneTools::getIpAddressV6(), "fe80::1");

    setInterfaces({{"pdp_ip0", true, "fe80::2", true}, {"en0", false, "192.168.1.5", true}});
    // With no cellular IPv4 address the IPv6 one is used; the address on en0 is still no
    // candidate.
    EXPECT_EQ(KivPhoneTools::getIpAddress(), "fe80::2");

    setInterfaces({{"en0", false, "192.168.1.5", true}});
    // No cellular address gives none and not an empty map, while the single-address calls give an
    // empty string.
    EXPECT_FALSE(KivPhoneTools::getMobileIpList());
    EXPECT_EQ(KivPhoneTools::getIpAddress(), "");
    EXPECT_EQ(KivPhoneTools::getIpAddressV6(), "");
}

TEST_F(KivPhoneToolsDevice, ConfiguredCellularInterfaceCounts) {
    platform::Settings::shared().set("net.cellularInterface", "wwan0");
    setInterfaces({{"wwan0", false, "10.7.7.7", true}, {"pdp_ip0", false, "10.1.1.1", true}});
    // The configured interface goes ahead of pdp_ip0, although both have a usable address.
    EXPECT_EQ(KivPhoneTools::getIpAddress(), "10.7.7.7");
}

TEST(KivPhoneTools, PercentEncoding) {
    const std::string base64 = "ab+/cd==AZ09";
    // '+', '/' and '=' stay as they are, so base64 text passes through unchanged.
    EXPECT_EQ(KivPhoneTools::URLEncoded(base64), base64);
    EXPECT_EQ(KivPhoneTools::URLEncoded("-._~!$&'()*+,;=:@/?"), "-._~!$&'()*+,;=:@/?");
    // Square brackets are escaped although other reserved characters are not. The Chinese
    // character becomes its three UTF-8 bytes, E4 B8 AD.
    EXPECT_EQ(KivPhoneTools::URLEncoded("a b%\"#[]中"), "a%20b%25%22%23%5B%5D%E4%B8%AD");
    // '+' stays a plus when decoding; it does not turn into a space as in form data.
    EXPECT_EQ(KivPhoneTools::URLDecoded("a%20b%25%E4%B8%AD+"), "a b%中+");
    // Besides cut or non-hex escapes this includes %FF, which is a proper escape but does not
    // decode to UTF-8 text.
    for (const char* bad : {"%", "%2", "%zz", "abc%4", "%FF"}) EXPECT_FALSE(KivPhoneTools::URLDecoded(bad)) << bad;
}

TEST(KivPhoneTools, CompactJSONDropsEverySpace) {
    const Dictionary d{{"appName", Value("My App")}, {"n", Value(1)}, {"list", Value(platform::Array{Value("a b")})}};
    const auto text = KivPhoneTools::dictToJson(d);
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const auto parsed = platform::parseJSON(text);
    ASSERT_TRUE(parsed);
    // Spaces go from inside string values as well, so "My App" comes back as "MyApp". Text whose
    // spaces matter does not survive this conversion.
    EXPECT_EQ(parsed->asDictionary().at("appName").asString(), "MyApp");
    EXPECT_EQ(parsed->asDictionary().at("list").asArray().at(0).asString(), "ab");
}

TEST(KivPhoneTools, SignatureAndQueryOrder) {
    // The secret is shared by the whole process and is appended by buildSignContent, so it must be
    // set before that call.
    KivMultConfig::setAppSecret("SECRET");
    const Dictionary params{{"version", Value("v")}, {"timeStamp", Value("t")}, {"sign", Value("S")},
                            {"packname", Value("p")}, {"key", Value("k")},     {"fp", Value("f")},
                            {"format", Value("json")}, {"client_type", Value("30020")},
                            {"client_id", Value("id")}, {"business_type", Value("8")}};
    // The values alone are joined in key order, business_type first and version last, followed by
    // the secret. The "sign" entry is skipped, as a signature cannot cover itself.
    EXPECT_EQ(KivPhoneTools::buildSignContent(params), "8id30020jsonfkptvSECRET");
    // The query uses the same key order but keeps names and "sign", and the secret does not appear
    // in it.
    EXPECT_EQ(KivPhoneTools::getSignContent(params),
              "business_type=8&client_id=id&client_type=30020&format=json&fp=f&key=k&packname=p&sign=S&timeStamp=t&"
              "version=v");
    EXPECT_EQ(KivPhoneTools::getSignContent({}), "");
    KivMultConfig::setAppSecret("");

    // Digit runs compare by value; case matters.
    EXPECT_TRUE(KivPhoneTools::numericLess("a2", "a10"));
    EXPECT_FALSE(KivPhoneTools::numericLess("a10", "a2"));
    // Uppercase sorts before lowercase by character code: 'B' is 66, 'a' is 97.
    EXPECT_TRUE(KivPhoneTools::numericLess("B", "a"));
    EXPECT_TRUE(KivPhoneTools::numericLess("key", "keys"));
    // An equal pair must answer false, or sorting with this comparison would be undefined.
    EXPECT_FALSE(KivPhoneTools::numericLess("same", "same"));
}

TEST(KivPhoneTools, DeviceIdentifierPersistsInTheCacheFile) {
    unicomtest::TempHome home;
    const auto path = std::filesystem::path(platform::AppFolders::documents()) / "kiv_comm_cache.plist";
    // The first call finds no stored id, makes one and writes it to the file; the second call
    // below reads it back.
    const std::string id = KivPhoneTools::getDeviceId();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_TRUE(upperHex(id));
    EXPECT_EQ(KivPhoneTools::getDeviceId(), id);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(KivPhoneTools::readDataByKey("kiv_uuid"), id);
    EXPECT_EQ(KivPhoneTools::readDataByKey("other"), "");

    std::filesystem::remove(path);
    // Once the file is gone the id is gone: no copy in memory answers in its place, so the next
    // call makes a new one.
    EXPECT_EQ(KivPhoneTools::readDataByKey("kiv_uuid"), "");
    const std::string fresh = KivPhoneTools::getDeviceId();
    EXPECT_NE(fresh, id);

    // A damaged file counts as empty and is replaced.
    { std::ofstream(path) << "{not json"; }
    const std::string third = KivPhoneTools::getDeviceId();
    EXPECT_NE(third, fresh);
    EXPECT_EQ(KivPhoneTools::getDeviceId(), third);

    // Writing keeps one entry only.
    ASSERT_TRUE(KivPhoneTools::writeDataByKey("other", "x"));
    EXPECT_EQ(KivPhoneTools::readDataByKey("other"), "x");
    // A write replaces the whole content. Storing any other key therefore discards the device id,
    // and the next request for it would make a new one.
    EXPECT_EQ(KivPhoneTools::readDataByKey("kiv_uuid"), "");
    // No temporary files are left behind.
    std::size_t files = 0;
    // The bool adds 1 for each regular file, so the expected total of 1 is the cache file alone.
    for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST_F(KivPhoneToolsDevice, ApplicationAndDeviceFacts) {
    platform::DeviceProfile::update([](platform::DeviceProfile& p) {
        p.bundleIdentifier = "com.example.demo";
        p.bundleInfo = Dictionary{{"CFBundleName", Value("My App")}, {"CFBundleShortVersionString", Value("2.3.4")}};
        p.modelIdentifier = "iPhone12,1";
    });
    EXPECT_EQ(KivPhoneTools::getPackage(), "com.example.demo");
    // The name keeps its space here; it is the JSON conversion that removes it.
    EXPECT_EQ(KivPhoneTools::getAppName(), "My App");
    EXPECT_EQ(KivPhoneTools::getAppVer(), "2.3.4");
    EXPECT_EQ(KivPhoneTools::getDeviceName(), "iPhone12,1");

    platform::DeviceProfile::update([](platform::DeviceProfile& p) {
        p.bundleIdentifier.reset();
        p.bundleInfo.clear();
    });
    // A missing bundle identifier stays none, while the name and the version fall back to fixed
    // texts.
    EXPECT_EQ(KivPhoneTools::getPackage(), std::nullopt);
    EXPECT_EQ(KivPhoneTools::getAppName(), "unknown");
    EXPECT_EQ(KivPhoneTools::getAppVer(), "0");
}

TEST(KivMultConfig, TimeoutAndVersion) {
    EXPECT_EQ(KivMultConfig::getVersion(), "4.1.3IR02B0320");
    KivMultConfig::setTimeout(0);
    // Zero and negative values select the default of 5 seconds, so no caller can switch the limit
    // off this way.
    EXPECT_EQ(KivMultConfig::getTimeout(), 5.0);
    KivMultConfig::setTimeout(-1);
    EXPECT_EQ(KivMultConfig::getTimeout(), 5.0);
    KivMultConfig::setTimeout(2.5);
    EXPECT_EQ(KivMultConfig::getTimeout(), 2.5);
    // Puts the shared limit back to its default for the tests that follow.
    KivMultConfig::setTimeout(0);
}

}  // namespace
