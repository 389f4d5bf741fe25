// GQVorpRequest: the client of the maker's open-platform gateway (vendor list, protection
// configuration, upload of monitor and log records).
//
// Gateway protocol
// ----------------
// Transport: HTTPS only, POST, one path per call under the base URL (setting "vorp.baseURL",
// default kDefaultBaseURL; an address that is not https is refused without sending). The server is
// verified against the trust anchors (setting "tls.caFile", else the system store); redirects are not
// followed. Time-out per call: setting "vorp.timeout" in seconds, default 10, at most 60 (a value that
// is not a positive number means the default), so every call ends even for a caller that waits
// without a time-out of its own.
//
// Every request carries
//   Content-Type: application/json; charset=utf-8
//   Accept: application/json
//   X-Vorp-App-Id: the application's bundle identifier (from the main bundle)
//   X-Vorp-SDK-Version: the library version ("2.10.1")
//
// Calls and bodies:
//   POST /vorp/v1/vendor-list  {"session_key": "<Base64 of RSA-OAEP(SHA-256, MGF1-SHA-256) of K>"}
//       K is a fresh random 16-character key ([A-Za-z0-9]) made for this call and wrapped under the
//       gateway's RSA public key (setting "vorp.publicKey", a PEM "PUBLIC KEY" of at least 2048 bits;
//       without a usable one the call fails without sending). The gateway answers the three fields
//       "vendor_key", "vendor_access_id", "vendor_access_secret" of every "module_list"."module"
//       entry enciphered with K: AES-128-CBC, key = the first 16 bytes of K, a random 16-byte IV,
//       PKCS#7 padding, text = Base64(IV || cipher text). The completion hands K back as aesKey
//       (only on success; "" otherwise). K is never logged or stored.
//   POST /vorp/v1/config       {}
//       Answer: "code", "model" (the protection configuration).
//   POST /vorp/v1/upload       the upload payload itself: {"uploadMonitorDTOList": [...]} or
//                              {"uploadLogDTOList": [...]}; a payload that is not a JSON object fails
//                              without sending.
//       Answer: "module" with "limited_info" and "upload_log".
//
// Every answer is a JSON object with at least
//   "code": "0" when the gateway accepted the call; any other value is a refusal (e.g. "7", "22")
//   "msg": a human-readable text
//   "requestId": the gateway's trace identifier
// plus the call's own fields.
//
// Outcome of a call (the completion runs exactly once, never on the calling thread):
//   success  HTTP 2xx, the body is a JSON object and its "code" is "0" (text, or the number 0):
//            isSuccess YES, msg = the answer's "msg" (or "success"), result = the answer.
//   refusal  HTTP 2xx, JSON object, any other or a missing "code": isSuccess NO, msg = the answer's
//            "msg" (or a text naming the code), result = the answer.
//   HTTP error (any status outside 2xx, 3xx included): isSuccess NO; result = the body when it is a
//            JSON object, else an empty dictionary.
//   not JSON (a 2xx body that is not a JSON object), unreachable host, TLS failure, time-out, an
//            answer longer than kMaxAnswerBytes (the transfer stops there):
//            isSuccess NO, result = an empty dictionary.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/foundation/Value.h"

class GQVorpRequest {
public:
    static constexpr const char* kDefaultBaseURL = "https://vorp.pirelox.com";
    static constexpr const char* kVendorListPath = "/vorp/v1/vendor-list";
    static constexpr const char* kConfigPath = "/vorp/v1/config";
    static constexpr const char* kUploadPath = "/vorp/v1/upload";
    static constexpr double kDefaultTimeout = 10.0;
    static constexpr double kMaxTimeout = 60.0;
    static constexpr std::size_t kMaxAnswerBytes = 512 * 1024;

    static void requestVendorListWithComplete(
        std::function<void(bool isSuccess, std::string msg, std::string aesKey, platform::Value result)> complete);
    static void requestConfigWithComplete(
        std::function<void(bool isSuccess, std::string msg, platform::Value result)> complete);
    static void uploadMonitorOrLoggerJsonInfo(
        const std::string& jsonInfo, std::function<void(bool isSuccess, std::string msg, platform::Value result)> complete);
};
