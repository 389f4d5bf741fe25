#include "carriers/china-telecom/QuillonParasUtil.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <mutex>

#include "carriers/china-telecom/SocketHttpRequest/QuillonAsyncSocket.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/InterfaceAddresses.h"
#include "platform/security/Crypto.h"

namespace {

struct State {
    std::mutex mutex;
    std::string appid;
    std::string httpReqId;
    std::string firstUrlTag;
    std::string pikgx;
    std::string socketReqId;
    std::string socketErrorParams;
};

// Made on first use and never deleted, so a thread still running while the process exits can lock
// the mutex after static destructors have run.
State& state() {
    static auto* s = new State;
    return *s;
}

// Separate from the state's mutex because it is held across a read and a write of the user
// defaults; users of the markers need not wait for that.
std::mutex& deviceIdMutex() {
    static auto* m = new std::mutex;
    return *m;
}

bool isPrivateIPv4(const std::string& text) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    // Host byte order puts the first octet in the top bits, so a right shift leaves just the
    // network prefix.
    const std::uint32_t ip = ntohl(a.s_addr);
    // 172.16/12 keeps 12 bits: 172 << 4 | 1 is 2753, which 172.31.x.x gives too, since 31 >> 4 is
    // 1, while 172.32.x.x gives 2754. 100.64/10 keeps 10 bits: 100 << 2 | 1 is 401, covering
    // second octets 64 to 127.
    return (ip >> 24) == 10 || (ip >> 20) == ((172u << 4) | 1u) || (ip >> 16) == ((192u << 8) | 168u) ||
           (ip >> 22) == ((100u << 2) | 1u);
}

struct ErrorText {
    const char* text;
    std::int64_t code;
};

// Matched by exact text. A text reworded in getDescriptionFromError but not here would fall to the
// default 80001, so a time-out would no longer be reported as 80000.
constexpr ErrorText kErrorTexts[] = {
    {"请求超时", kQuillonTimeoutCode},        {"连接超时", kQuillonTimeoutCode},
    {"读写超时", kQuillonTimeoutCode},        {"网络错误", kQuillonNetworkErrorCode},
    {"数据过长", kQuillonNetworkErrorCode},   {"参数错误", kQuillonNetworkErrorCode},
    {"连接被拒绝", kQuillonConnectionCode},   {"连接被重置", kQuillonConnectionCode},
    {"连接已关闭", kQuillonConnectionCode},   {"网络不可达", kQuillonConnectionCode},
    {"证书校验失败", kQuillonTLSCode},
};

}  // namespace

void QuillonParasUtil::setAppid(const std::string& appid) {
    std::lock_guard lk(state().mutex);
    state().appid = appid;
}

std::string QuillonParasUtil::appid() {
    std::lock_guard lk(state().mutex);
    return state().appid;
}

std::string QuillonParasUtil::randomUUIDString() { return platform::randomUUID(); }

std::optional<std::string> QuillonParasUtil::getPrivateIpList() {
    auto list = platform::listInterfaceAddresses();
    if (!list) return std::nullopt;
    std::string out;
    std::vector<std::string> seen;
    for (const auto& a : *list) {
        if (a.ipv6 || !a.up || !isPrivateIPv4(a.address)) continue;
        // An address held by two interfaces is listed once, at its first place in the order.
        if (std::find(seen.begin(), seen.end(), a.address) != seen.end()) continue;
        seen.push_back(a.address);
        if (!out.empty()) out += ",";
        out += a.address;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> QuillonParasUtil::getLogNetworkStatus() {
    auto profile = platform::DeviceProfile::current();
    switch (profile->reachability) {
    case platform::ReachabilityStatus::NotReachable: return std::nullopt;
    case platform::ReachabilityStatus::ReachableViaWiFi: return std::string("WIFI");
    case platform::ReachabilityStatus::ReachableViaWWAN: break;
    }
    // An unknown radio becomes an empty text, which matches none of the names below and ends as
    // "WWAN".
    const std::string radio = profile->currentRadioAccessTechnology().value_or("");
    if (radio.find("NR") != std::string::npos) return std::string("5G");
    if (radio.find("LTE") != std::string::npos) return std::string("4G");
    // The names are looked for anywhere in the text, case included, so what stands around them
    // does not matter: "CDMAEVDORev0" contains "EVDO" and gives "3G".
    for (const char* r : {"WCDMA", "HSDPA", "HSUPA", "EVDO", "eHRPD"})
        if (radio.find(r) != std::string::npos) return std::string("3G");
    for (const char* r : {"GPRS", "Edge", "1x"})
        if (radio.find(r) != std::string::npos) return std::string("2G");
    return std::string("WWAN");
}

std::optional<std::string> QuillonParasUtil::getOnLineType() { return std::nullopt; }

std::optional<platform::Dictionary> QuillonParasUtil::dicFromJsonStr(const std::string& text) {
    auto v = platform::parseJSON(text);
    // Valid JSON whose top level is an array, a number or a text is refused just like broken JSON.
    if (!v || !v->isDictionary()) return std::nullopt;
    return v->asDictionary();
}

bool QuillonParasUtil::QuillonIsEmptyStr(const std::optional<std::string>& text) { return !text || text->empty(); }

std::string QuillonParasUtil::getQuillonHttpReqId() {
    std::lock_guard lk(state().mutex);
    // The new id is not stored, so two calls without a set id give two different ids. A caller
    // that needs the same one twice must keep it.
    if (state().httpReqId.empty()) return platform::randomUUID();
    return state().httpReqId;
}

void QuillonParasUtil::setQuillonHttpReqId(const std::string& reqId) {
    std::lock_guard lk(state().mutex);
    state().httpReqId = reqId;
}

// QuillonSDK sets this while the first of two redirect addresses is being asked and empties it
// afterwards.
void QuillonParasUtil::setQuillonIRFirstUrlReqTag(const std::string& tag) {
    std::lock_guard lk(state().mutex);
    state().firstUrlTag = tag;
}

std::string QuillonParasUtil::getQuillonIRFirstUrlReqTag() {
    std::lock_guard lk(state().mutex);
    return state().firstUrlTag;
}

std::string QuillonParasUtil::getLibLogDeviceId() {
    // Held from the read to the write. Otherwise two first callers could both find nothing and
    // store different ids, and one would return an id that is no longer the stored one.
    std::lock_guard lk(deviceIdMutex());
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    auto stored = defaults.stringForKey(kQuillonDeviceIdKey);
    if (stored && !stored->empty()) return *stored;
    std::string id = platform::randomUUID();
    defaults.setString(id, kQuillonDeviceIdKey);
    return id;
}

void QuillonParasUtil::saveLogLevel(const std::string& level) {
    if (level.empty() || level.size() > 16) return;
    // Read as unsigned because std::isalpha is undefined for negative values, which a plain char
    // can hold for bytes above 127.
    for (unsigned char c : level)
        if (!std::isalpha(c)) return;
    platform::UserDefaults::standardUserDefaults().setString(level, kQuillonLogLevelKey);
}

std::string QuillonParasUtil::logLevel() {
    return platform::UserDefaults::standardUserDefaults().stringForKey(kQuillonLogLevelKey).value_or("ALL");
}

void QuillonParasUtil::savePikgx(const std::string& value) {
    std::lock_guard lk(state().mutex);
    state().pikgx = value;
}

std::string QuillonParasUtil::pikgx() {
    std::lock_guard lk(state().mutex);
    return state().pikgx;
}

// Codes are compared within their own domain, because the same number may mean something else in
// the other one. A null error or another domain gives the general network text.
std::string QuillonParasUtil::getDescriptionFromError(const std::shared_ptr<platform::Error>& error) {
    if (!error) return "网络错误";
    if (error->domain() == QuillonAsyncSocket::kErrorDomain) {
        switch (error->code()) {
        case QuillonAsyncSocket::ConnectTimeoutError: return "连接超时";
        case QuillonAsyncSocket::ReadTimeoutError:
        case QuillonAsyncSocket::WriteTimeoutError: return "读写超时";
        case QuillonAsyncSocket::ClosedError: return "连接已关闭";
        case QuillonAsyncSocket::TLSError: return "证书校验失败";
        case QuillonAsyncSocket::ReadMaxedOutError: return "数据过长";
        case QuillonAsyncSocket::BadConfigError:
        case QuillonAsyncSocket::BadParamError: return "参数错误";
        default: return "网络错误";
        }
    }
    if (error->domain() == QuillonAsyncSocket::kPOSIXErrorDomain) {
        switch (error->code()) {
        case ECONNREFUSED: return "连接被拒绝";
        case ECONNRESET:
        case EPIPE: return "连接被重置";
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN: return "网络不可达";
        case ETIMEDOUT: return "连接超时";
        default: return "网络错误";
        }
    }
    return "网络错误";
}

// For example, ECONNRESET was described as "连接被重置", whose row gives 80002.
std::int64_t QuillonParasUtil::getErrCode(const std::string& description) {
    for (const auto& e : kErrorTexts)
        if (description == e.text) return e.code;
    return kQuillonNetworkErrorCode;
}

void QuillonParasUtil::setQuillonSocketReqId(const std::string& reqId) {
    std::lock_guard lk(state().mutex);
    state().socketReqId = reqId;
}

std::string QuillonParasUtil::getQuillonSocketReqId() {
    std::lock_guard lk(state().mutex);
    return state().socketReqId;
}

void QuillonParasUtil::setQuillonSocketErrorTempParams(const std::string& params) {
    std::lock_guard lk(state().mutex);
    state().socketErrorParams = params;
}

std::string QuillonParasUtil::getQuillonSocketErrorTempParams() {
    std::lock_guard lk(state().mutex);
    return state().socketErrorParams;
}

std::optional<std::string> QuillonParasUtil::getQVOperatorType() {
    auto carrier = platform::DeviceProfile::current()->effectiveDefaultCarrier();
    if (!carrier || !carrier->mobileNetworkCode) return std::nullopt;
    const std::string& mnc = *carrier->mobileNetworkCode;
    // Compared as text, so the leading zero counts: "00" matches, "0" does not.
    for (const char* c : {"00", "02", "04", "07", "08"})
        if (mnc == c) return std::string("1");
    for (const char* c : {"01", "06", "09"})
        if (mnc == c) return std::string("2");
    for (const char* c : {"03", "05", "11"})
        if (mnc == c) return std::string("3");
    return std::nullopt;
}

std::optional<std::int64_t> QuillonParasUtil::integerValue(const platform::Value& value) {
    if (value.isInteger() || value.isBool()) return value.asInteger();
    if (value.isDouble()) {
        double d = value.asDouble();
        // d != d holds for NaN alone. The bounds lie inside the 64-bit range (about 9.22e18),
        // since converting a double outside it is undefined.
        if (d != d || d > 9.0e18 || d < -9.0e18) return std::nullopt;
        // Cuts toward zero: 2.9 gives 2. The text "2.9" is refused further down.
        return static_cast<std::int64_t>(d);
    }
    if (!value.isString()) return std::nullopt;
    std::string s = value.asString();
    std::size_t b = s.find_first_not_of(" \t\r\n");
    std::size_t e = s.find_last_not_of(" \t\r\n");
    // Blank text must leave here, as substr throws when it starts at npos.
    if (b == std::string::npos) return std::nullopt;
    s = s.substr(b, e - b + 1);
    // std::from_chars accepts a leading minus but no plus.
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    std::int64_t out = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // ec reports overflow and text without digits; the pointer test refuses leftovers, as in
    // "12ab", where reading stops at the "a".
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return out;
}

std::string QuillonParasUtil::percentEncode(const std::string& text) {
    return platform::percentEncode(text, platform::URLCharacters::Unreserved);
}

std::optional<QuillonURL> QuillonParasUtil::parseURL(const std::string& url) {
    // Port 0, like none, means the scheme's own.
    const auto parts = platform::URLComponents::parse(url, platform::URLPortZero::Accept);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
    // No user information: the part before an "@" would not be the host the request goes to.
    const std::size_t authorityEnd = url.find_first_of("/?#", url.find("://") + 3);
    if (url.substr(0, authorityEnd).find('@') != std::string::npos) return std::nullopt;
    QuillonURL out;
    out.secure = parts->scheme == "https";
    out.host = parts->host;
    out.port = parts->port.value_or(0);
    out.path = parts->path.empty() ? "/" : parts->path;
    out.query = parts->query.value_or("");
    return out;
}

std::shared_ptr<platform::Error> QuillonParasUtil::requestError(std::int64_t code, const std::string& msg) {
    return std::make_shared<platform::Error>(kQuillonRequestErrorDomain, code,
                                             platform::Dictionary{{"msg", msg}, {"resultCode", std::to_string(code)}});
}
