/*
 * Makes the texts that go into a request: digests, random digits, time stamps, the signature and
 * query strings, and facts about the application and the device. The address getters all draw on
 * getMobileIpList, which keeps cellular interfaces. buildSignContent and getSignContent share the
 * key order of sortedKeys, which rests on numericLess, so a change to that comparison alters both
 * texts. getDeviceId goes through readDataByKey and writeDataByKey to one JSON file in the
 * Documents folder, the state that outlives a call.
 */
#include "carriers/china-unicom/KivPhoneTools.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "carriers/china-unicom/KivMultConfig.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/HomeFiles.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/URL.h"
#include "platform/net/InterfaceAddresses.h"
#include "platform/security/Crypto.h"

namespace {

std::string upper(std::string s) {
    // std::toupper is undefined for negative values, so a char above 127 has to pass through
    // unsigned char first.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string cachePath() {
    return (std::filesystem::path(platform::AppFolders::documents()) / KivPhoneTools::kCacheFileName).string();
}

std::vector<std::string> sortedKeys(const platform::Dictionary& params) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : params) keys.push_back(k);
    // Keys that compare equal, such as "a1" and "a01", keep the dictionary's own iteration order,
    // because the sort is stable.
    std::stable_sort(keys.begin(), keys.end(), KivPhoneTools::numericLess);
    return keys;
}

}  // namespace

std::string KivPhoneTools::MD5(const std::string& text) { return upper(platform::md5Hex(text)); }

std::string KivPhoneTools::randomStr(int length) {
    if (length < 0 || length > 32) return "";
    // 16 bytes give 32 hexadecimal digits, which is where the upper limit on length comes from; a
    // length of 16 keeps the first 16 digits, 64 random bits.
    const auto bytes = platform::randomBytes(16);
    if (!bytes) return "";
    return upper(platform::hexEncode(*bytes)).substr(0, static_cast<std::size_t>(length));
}

std::string KivPhoneTools::currentTime() {
    char buf[64];
    // "%.0f" rounds to the nearest millisecond and writes no exponent or fraction: 1.2346 s after
    // the epoch becomes "1235".
    std::snprintf(buf, sizeof buf, "%.0f", platform::Clock::now().timeIntervalSince1970 * 1000.0);
    return buf;
}

std::string KivPhoneTools::getIpAddress() { return getMobileIp(true); }

std::string KivPhoneTools::getIpAddressV6() {
    const auto list = getMobileIpList();
    if (!list) return "";
    const auto it = list->find("pdp_ip0/ipv6");
    return it == list->end() ? "" : it->second;
}

// Returns the first candidate that is a dotted IPv4 text. isValidatIP refuses IPv6, so an IPv6
// address can come back only through the unchecked fallback after the loop; callers that need IPv4
// must parse the result themselves, as connectToHost does.
std::string KivPhoneTools::getMobileIp(bool preferIPv4) {
    try {
        const auto list = getMobileIpList();
        std::vector<std::string> order;
        for (const char* name : {"utun0", "en0", "pdp_ip0"}) {
            const std::string v4 = std::string(name) + "/ipv4";
            const std::string v6 = std::string(name) + "/ipv6";
            if (preferIPv4) {
                order.push_back(v4);
                order.push_back(v6);
            } else {
                order.push_back(v6);
                order.push_back(v4);
            }
        }
        if (!list) return "";
        for (const auto& key : order) {
            const auto it = list->find(key);
            if (it != list->end() && isValidatIP(it->second)) return it->second;
        }
        // With preferIPv4 the last key is "pdp_ip0/ipv6", so a device with cellular IPv6 alone
        // still gets an address here, and "" when that entry is missing too.
        const auto last = list->find(order.back());
        return last == list->end() ? "" : last->second;
    } catch (...) {
        return "";
    }
}

std::optional<std::map<std::string, std::string>> KivPhoneTools::getMobileIpList() {
    std::map<std::string, std::string> out;
    try {
        for (const auto& [key, address] : platform::addressesByInterfaceKey()) {
            // Keys have the form "name/family"; the name is cut at the last slash so that the test
            // looks at the interface and not at the family.
            const std::string name = key.substr(0, key.rfind('/'));
            if (name.find("pdp") != std::string::npos) out[key] = address;
        }
    } catch (...) {
    }
    if (out.empty()) return std::nullopt;
    return out;
}

bool KivPhoneTools::isValidatIP(const std::string& text) {
    // Four dot-separated parts of one to three digits, each at most 255.
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t digits = 0;
        int value = 0;
        // Up to four digits are read so that a part such as "1234" is seen as too long and refused
        // below; the limit also keeps value at 9999 at most, so it cannot overflow.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + (text[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        ++parts;
        // The fourth part must end the text; a trailing dot, a port or a fifth part makes the
        // result false.
        if (parts == 4) return i == text.size();
        if (i >= text.size() || text[i] != '.') return false;
        ++i;
    }
}

std::string KivPhoneTools::URLEncoded(const std::string& text) {
    return platform::percentEncode(text, platform::URLCharacters::Fragment);
}

std::optional<std::string> KivPhoneTools::URLDecoded(const std::string& text) {
    return platform::removingPercentEncoding(text);
}

std::optional<std::string> KivPhoneTools::getPackage() { return platform::Bundle::mainBundle().bundleIdentifier(); }

std::string KivPhoneTools::dictToJson(const platform::Dictionary& dict) {
    const auto text = platform::writeJSON(platform::Value(dict), true);
    if (!text) return "";
    std::string out = *text;
    // Removal also reaches into the values: "My Phone" is sent as "MyPhone". Whoever compares or
    // signs this text must work on the stripped form.
    std::erase_if(out, [](char c) { return c == ' ' || c == '\n'; });
    return out;
}

// Values are joined without names or separators: {"b10": "y", "b2": "x", "sign": "z"} gives "xy"
// followed by the secret, as b2 sorts before b10.
std::string KivPhoneTools::buildSignContent(const platform::Dictionary& params) {
    std::string out;
    for (const auto& key : sortedKeys(params)) {
        if (key == "sign") continue;
        out += platform::textOrNumber(params.at(key));
    }
    return out + KivMultConfig::getAppSecret();
}

std::string KivPhoneTools::getSignContent(const platform::Dictionary& params) {
    std::string out;
    for (const auto& key : sortedKeys(params)) out += key + "=" + platform::textOrNumber(params.at(key)) + "&";
    // Drops the "&" after the last pair; the check matters because pop_back on an empty string is
    // undefined, and an empty dictionary yields one.
    if (!out.empty()) out.pop_back();
    return out;
}

// The identifier is made once, as the digest of a random UUID, and lasts as long as its cache
// entry. The new value is returned even when the write fails, in which case the next call makes
// another.
std::string KivPhoneTools::getDeviceId() {
    std::string id = readDataByKey(kDeviceIdKey);
    if (!id.empty()) return id;
    id = MD5(platform::randomUUID());
    writeDataByKey(kDeviceIdKey, id);
    return id;
}

bool KivPhoneTools::writeDataByKey(const std::string& key, const std::string& value) {
    // The file is rebuilt from this one pair, not merged with what it held. Storing a different
    // key would therefore drop the device identifier, and getDeviceId would create a new one.
    const auto text = platform::writeJSON(platform::Value(platform::Dictionary{{key, platform::Value(value)}}));
    if (!text) return false;
    return platform::HomeFiles::replace(cachePath(), *text);
}

// An unreadable file, broken JSON, a missing key and a value that is not text all give "", so a
// stored empty text cannot be told from a missing one.
std::string KivPhoneTools::readDataByKey(const std::string& key) {
    std::string content;
    if (platform::HomeFiles::read(cachePath(), content) != platform::HomeFiles::ReadResult::Ok) return "";
    const auto parsed = platform::parseJSON(content);
    if (!parsed || !parsed->isDictionary()) return "";
    const auto& dict = parsed->asDictionary();
    const auto it = dict.find(key);
    if (it == dict.end() || !it->second.isString()) return "";
    return it->second.asString();
}

std::string KivPhoneTools::getDeviceName() {
    const auto model = platform::DeviceProfile::current()->resolvedModelIdentifier();
    return model ? *model : "";
}

std::string KivPhoneTools::getAppName() {
    const auto v = platform::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleName");
    return v.isString() ? v.asString() : "unknown";
}

std::string KivPhoneTools::getAppVer() {
    const auto v = platform::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleShortVersionString");
    return v.isString() ? v.asString() : "0";
}

std::string KivPhoneTools::getDateStr() {
    const auto c = platform::componentsOfDate(platform::Clock::now(), platform::TimeZone::local());
    char buf[32];
    // Zero padding gives each field a fixed width, month 3 being "03", so the texts sort in time
    // order. The cast makes the year match %lld, whatever its own integer type.
    std::snprintf(buf, sizeof buf, "%04lld%02d%02d%02d%02d%02d", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute, c.second);
    return buf;
}

// Walks both texts together and decides at the first difference. For "b2" and "b10" the "b"
// matches, then the runs "2" and "10" are compared as numbers, so "b2" comes first, where a plain
// text comparison would put "b10" first.
bool KivPhoneTools::numericLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && digit(a[ie])) ++ie;
            while (je < b.size() && digit(b[je])) ++je;
            std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
            // A run of zeros alone has no other digit, so find_first_not_of returns npos; the min
            // turns that into the full length and the run becomes empty, equal to zero of any
            // width.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // compare correctly as text. No conversion to an integer takes place, so long runs
            // cannot overflow.
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ie;
            j = je;
            continue;
        }
        // Comparing as unsigned puts bytes above 127 after ASCII on platforms where char is signed
        // as well.
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // One text has run out: the one with less left sorts first, so "a" precedes "ab". Two that are
    // used up together give false, as the sort requires for equal keys.
    return (a.size() - i) < (b.size() - j);
}
