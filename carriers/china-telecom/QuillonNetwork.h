// Stands in for the carrier client's request layer: the pre-authorisation over HTTP (the platform URL
// session) or over the socket request, and the redirect requests of both routes.
//
// Request form (both routes): the parameters plus "appKey", "version" (server version), "clientType",
// "format", "nonce" (random, hexadecimal) and "encKey" (the request's random key wrapped under the
// access secret, QuillonCrypt), and "sign": the HMAC-SHA256 (hexadecimal, keyed with the access
// secret) over the canonical query, i.e. every other entry sorted by name as percent-encoded
// "name=value" joined by "&". The access secret itself is never sent. The HTTP route POSTs the entries
// as a JSON object; the socket route sends them as the query of a GET. Both send the headers "reqId"
// and "deviceId". The answer is {"result": ..., "msg": ..., "data": enciphered under the random key}.
//
// Failures of both routes are "requestError" errors with {"msg", "resultCode"}: 80000 "请求超时"
// (time-out), 80001 "网络错误" (no usable answer: not a JSON object, a status other than 200, too many
// redirects), 80002 (refused, reset, closed early), 80003 "证书校验失败" (server not trusted).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "carriers/china-telecom/SocketHttpRequest/QuillonSocketRequest.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLSession.h"

// (dictionary, data, response, error, request id, key text: "" means the request's random key).
using QuillonKeyedResponseBlock =
    std::function<void(const std::optional<platform::Dictionary>& dictionary, const platform::Bytes& data,
                       const std::optional<platform::URLResponse>& response, const std::shared_ptr<platform::Error>& error,
                       const std::string& reqId, const std::string& key)>;

class QuillonNetwork {
public:
    // The HTTP route; the callback runs once, on a global-queue thread. Returns the request id; `task`,
    // when given, receives the running task (none when nothing was sent), for an owner that may cancel it.
    static std::string loadNetworkData(const std::string& url, const platform::Dictionary& Param, const std::string& httpMethod,
                                       const std::string& appKey, const std::string& appSecret,
                                       const std::string& serverVersion, const std::string& clientType,
                                       const std::string& requestFormat, const std::string& randomkey,
                                       double timeoutInterval, double timeoutIntervalForResource,
                                       QuillonKeyedResponseBlock responsBlack, platform::URLSessionTaskRef* task = nullptr);

    // The socket route; the callback runs once, on the main queue. Returns the running request.
    static std::shared_ptr<QuillonSocketRequest> loadNetworkDataWithWWAN(
        const std::string& url, const platform::Dictionary& Param, const std::string& httpMethod, const std::string& appKey,
        const std::string& appSecret, const std::string& serverVersion, const std::string& clientType,
        const std::string& requestFormat, const std::string& randomkey, double timeoutInterval, double totalTimeoutInterval,
        QuillonKeyedResponseBlock responsBlack);

    // An HTTP request to a redirect address (sent as prepared, with the "reqId" header added).
    static void startRequest(platform::URLRequest request, const std::string& reqId, const std::string& redirectTag,
                             double timeoutIntervalForResource, QuillonResponseBlock responsBlack,
                             platform::URLSessionTaskRef* task = nullptr);

    // A socket request to a redirect address, with the error parameters that the last socket answer
    // 30002 left, and the given request id (empty: the one that answer left).
    static std::shared_ptr<QuillonSocketRequest> requestNetDataWithWWAN(const std::string& url, const std::string& redirectTag,
                                                                        double timeoutInterval, double totalTimeoutInterval,
                                                                        QuillonResponseBlock responsBlack,
                                                                        const std::string& reqId = {});

    // The signed entries of the request form; none when the key cannot be wrapped.
    static std::optional<platform::Dictionary> signedParameters(const platform::Dictionary& Param, const std::string& appKey,
                                                                const std::string& appSecret, const std::string& serverVersion,
                                                                const std::string& clientType, const std::string& requestFormat,
                                                                const std::string& randomkey);
    // Entries sorted by name as percent-encoded "name=value" joined by "&" ("sign" left out); values
    // that are not text are written as their text or number.
    static std::string canonicalQuery(const platform::Dictionary& entries);
};
