// Stands in for the carrier client's parameter and state helper: random keys, device facts for the
// request parameters, JSON reading, the process-wide request markers, the log level and the meaning of
// socket errors. Every operation is safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// The user default that holds the client's log level ("ALL", "OFF" or another level).
inline constexpr const char* kQuillonLogLevelKey = "QuillonLogLevelKey";
// The user default that holds the client's device id.
inline constexpr const char* kQuillonDeviceIdKey = "QuillonDeviceIdKey";
inline constexpr const char* kQuillonInnerRedirectFirstUrl = "QUILLON_INNER_REDIRECT_FIRST_URL";

// Result codes of the client's own failures (error domain "requestError", user information
// {"msg": text, "resultCode": the code as decimal text}).
inline constexpr std::int64_t kQuillonTimeoutCode = 80000;      // "请求超时", and connect / read time-outs
inline constexpr std::int64_t kQuillonNetworkErrorCode = 80001;  // "网络错误": no usable answer
inline constexpr std::int64_t kQuillonConnectionCode = 80002;   // refused, reset or closed early
inline constexpr std::int64_t kQuillonTLSCode = 80003;          // "证书校验失败"
inline constexpr std::int64_t kQuillonNoResultCode = -98760;    // an answer without an integer "result"
inline constexpr const char* kQuillonRequestErrorDomain = "requestError";

// The parts of an http or https address.
struct QuillonURL {
    bool secure = false;
    std::string host;   // without brackets for IPv6
    int port = 0;       // 0: the scheme's default
    std::string path;   // "/" when the address has none
    std::string query;  // after the first "?", "" when none
    int effectivePort() const { return port ? port : (secure ? 443 : 80); }
};

class QuillonParasUtil {
public:
    static void setAppid(const std::string& appid);
    static std::string appid();

    static std::string randomUUIDString();
    // The device's private IPv4 addresses (10/8, 172.16/12, 192.168/16, 100.64/10), comma-separated in
    // interface order; none when there are none.
    static std::optional<std::string> getPrivateIpList();
    // "WIFI", "4G", "5G", "3G", "2G" or "WWAN" from the device's reachability and radio; none when not
    // reachable.
    static std::optional<std::string> getLogNetworkStatus();
    // None: the client does not tell the online type (the request then sends its default).
    static std::optional<std::string> getOnLineType();
    static std::optional<platform::Dictionary> dicFromJsonStr(const std::string& text);
    static bool QuillonIsEmptyStr(const std::optional<std::string>& text);

    // The request id of the latest HTTP pre-authorisation, for its redirect requests; a new one when
    // there was none.
    static std::string getQuillonHttpReqId();
    static void setQuillonHttpReqId(const std::string& reqId);
    static void setQuillonIRFirstUrlReqTag(const std::string& tag);
    static std::string getQuillonIRFirstUrlReqTag();

    // A random id made once per install and kept in the user defaults.
    static std::string getLibLogDeviceId();
    // Stores a level from an answer header ("ALL", "OFF", "ERROR", ...: letters only, at most 16);
    // anything else is ignored.
    static void saveLogLevel(const std::string& level);
    // The stored level; "ALL" when none is stored.
    static std::string logLevel();
    static void savePikgx(const std::string& value);
    static std::string pikgx();

    // The text that names what went wrong with a socket, and the result code for that text (unknown
    // texts give 80001).
    static std::string getDescriptionFromError(const std::shared_ptr<platform::Error>& error);
    static std::int64_t getErrCode(const std::string& description);

    static void setQuillonSocketReqId(const std::string& reqId);
    static std::string getQuillonSocketReqId();
    static void setQuillonSocketErrorTempParams(const std::string& params);
    static std::string getQuillonSocketErrorTempParams();

    // "1" China Mobile, "2" China Unicom, "3" China Telecom, from the SIM's network code; none otherwise.
    static std::optional<std::string> getQVOperatorType();

    // Helpers of the client.
    // A number, or a text that is a whole decimal integer; none otherwise.
    static std::optional<std::int64_t> integerValue(const platform::Value& value);
    // RFC 3986: everything but the unreserved characters percent-encoded.
    static std::string percentEncode(const std::string& text);
    // None for anything but an absolute http or https address with a host (and no blanks or control
    // characters). A port of 0, like none, gives port 0 (the scheme's default).
    static std::optional<QuillonURL> parseURL(const std::string& url);
    // A "requestError" error with {"msg", "resultCode"}.
    static std::shared_ptr<platform::Error> requestError(std::int64_t code, const std::string& msg);
};
