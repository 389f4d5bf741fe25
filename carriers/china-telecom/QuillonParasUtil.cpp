#include "carriers/china-telecom/QuillonParasUtil.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <mutex>

#include "carriers/china-telecom/SocketHttpRequest/QuillonAsyncSocket.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/JSON.h"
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

State& state() {
    static auto* s = new State;
    return *s;
}

std::mutex& deviceIdMutex() {
    static auto* m = new std::mutex;
    return *m;
}

bool isPrivateIPv4(const std::string& text) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    const std::uint32_t ip = ntohl(a.s_addr);
    return (ip >> 24) == 10 || (ip >> 20) == ((172u << 4) | 1u) || (ip >> 16) == ((192u << 8) | 168u) ||
           (ip >> 22) == ((100u << 2) | 1u);
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

struct ErrorText {
    const char* text;
    std::int64_t code;
};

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
    for (const auto& a : *list) {
        if (a.ipv6 || !a.up || !isPrivateIPv4(a.address)) continue;
        if (out.find(a.address) != std::string::npos) continue;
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
    const std::string radio = profile->currentRadioAccessTechnology().value_or("");
    if (radio.find("NR") != std::string::npos) return std::string("5G");
    if (radio.find("LTE") != std::string::npos) return std::string("4G");
    for (const char* r : {"WCDMA", "HSDPA", "HSUPA", "EVDO", "eHRPD"})
        if (radio.find(r) != std::string::npos) return std::string("3G");
    for (const char* r : {"GPRS", "Edge", "1x"})
        if (radio.find(r) != std::string::npos) return std::string("2G");
    return std::string("WWAN");
}

std::optional<std::string> QuillonParasUtil::getOnLineType() { return std::nullopt; }

std::optional<platform::Dictionary> QuillonParasUtil::dicFromJsonStr(const std::string& text) {
    auto v = platform::parseJSON(text);
    if (!v || !v->isDictionary()) return std::nullopt;
    return v->asDictionary();
}

bool QuillonParasUtil::QuillonIsEmptyStr(const std::optional<std::string>& text) { return !text || text->empty(); }

std::string QuillonParasUtil::getQuillonHttpReqId() {
    std::lock_guard lk(state().mutex);
    if (state().httpReqId.empty()) return platform::randomUUID();
    return state().httpReqId;
}

void QuillonParasUtil::setQuillonHttpReqId(const std::string& reqId) {
    std::lock_guard lk(state().mutex);
    state().httpReqId = reqId;
}

void QuillonParasUtil::setQuillonIRFirstUrlReqTag(const std::string& tag) {
    std::lock_guard lk(state().mutex);
    state().firstUrlTag = tag;
}

std::string QuillonParasUtil::getQuillonIRFirstUrlReqTag() {
    std::lock_guard lk(state().mutex);
    return state().firstUrlTag;
}

std::string QuillonParasUtil::getLibLogDeviceId() {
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
        if (d != d || d > 9.0e18 || d < -9.0e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (!value.isString()) return std::nullopt;
    std::string s = value.asString();
    std::size_t b = s.find_first_not_of(" \t\r\n");
    std::size_t e = s.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) return std::nullopt;
    s = s.substr(b, e - b + 1);
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    std::int64_t out = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return out;
}

std::string QuillonParasUtil::percentEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string QuillonParasUtil::percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<QuillonURL> QuillonParasUtil::parseURL(const std::string& url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    QuillonURL out;
    std::string rest;
    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string head = lower(url.substr(0, 8));
    if (startsWith(head, "https://")) {
        out.secure = true;
        rest = url.substr(8);
    } else if (startsWith(head, "http://")) {
        rest = url.substr(7);
    } else {
        return std::nullopt;
    }
    std::size_t end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end);
    std::string tail = end == std::string::npos ? std::string() : rest.substr(end);
    if (authority.find('@') != std::string::npos) return std::nullopt;
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        out.host = authority.substr(1, close - 1);
        std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            portText = after.substr(1);
        }
    } else {
        std::size_t colon = authority.find(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
    }
    if (out.host.empty()) return std::nullopt;
    if (!portText.empty()) {
        int port = 0;
        auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (ec != std::errc() || ptr != portText.data() + portText.size() || port <= 0 || port > 65535) return std::nullopt;
        out.port = port;
    }
    std::size_t hash = tail.find('#');
    if (hash != std::string::npos) tail.erase(hash);
    std::size_t q = tail.find('?');
    out.path = tail.substr(0, q);
    if (q != std::string::npos) out.query = tail.substr(q + 1);
    if (out.path.empty()) out.path = "/";
    return out;
}

std::shared_ptr<platform::Error> QuillonParasUtil::requestError(std::int64_t code, const std::string& msg) {
    return std::make_shared<platform::Error>(kQuillonRequestErrorDomain, code,
                                             platform::Dictionary{{"msg", msg}, {"resultCode", std::to_string(code)}});
}
