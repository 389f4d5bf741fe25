#include "carriers/china-telecom/QuillonNetwork.h"

#include <algorithm>

#include "carriers/china-telecom/QuillonCrypt.h"
#include "carriers/china-telecom/QuillonParasUtil.h"
#include "platform/foundation/JSON.h"
#include "platform/security/Crypto.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Error;
using platform::URLResponse;

namespace {

// The parameters a log record may carry: nothing that identifies a key, a signature or an address.
constexpr const char* kLoggedParameters[] = {"bussinessType", "networkType", "onlineType", "rl", "sdkVersion", "timeStamp"};

// Works from an allow list, so a parameter added later stays out of the log until it is named
// there. Names missing from params are skipped, not written as empty.
std::string errorParamsOf(const Dictionary& params) {
    Dictionary kept;
    for (const char* k : kLoggedParameters) {
        auto it = params.find(k);
        if (it != params.end()) kept[k] = it->second;
    }
    return QuillonNetwork::canonicalQuery(kept);
}

// Takes the shorter of the positive values and ignores the rest: (5, 3) gives 3, (0, 10) gives 10,
// and (0, -1) falls back to 3.0 seconds.
double boundedTimeout(double a, double b) {
    double t = 0;
    for (double v : {a, b})
        if (v > 0) t = t > 0 ? std::min(t, v) : v;
    return t > 0 ? t : 3.0;
}

// Needs a non-null error. Time-outs and TLS failures keep codes of their own; a refused and a lost
// connection share one code and differ only in the text; whatever is left becomes the general
// network error.
std::shared_ptr<Error> transportError(const std::shared_ptr<Error>& error) {
    switch (error->code()) {
    case platform::URLError::kTimedOut: return QuillonParasUtil::requestError(kQuillonTimeoutCode, "请求超时");
    case platform::URLError::kServerCertificateUntrusted:
    case platform::URLError::kSecureConnectionFailed: return QuillonParasUtil::requestError(kQuillonTLSCode, "证书校验失败");
    case platform::URLError::kCannotConnectToHost: return QuillonParasUtil::requestError(kQuillonConnectionCode, "连接被拒绝");
    case platform::URLError::kNetworkConnectionLost: return QuillonParasUtil::requestError(kQuillonConnectionCode, "连接已关闭");
    default: return QuillonParasUtil::requestError(kQuillonNetworkErrorCode, "网络错误");
    }
}

// One HTTP exchange, answered as the response blocks expect; returns the running task.
platform::URLSessionTaskRef perform(platform::URLRequest rq, std::string reqId, QuillonResponseBlock block) {
    auto task = platform::URLSession::shared().dataTask(
        std::move(rq), [reqId = std::move(reqId), block = std::move(block)](const URLResponse& response,
                                                                           const std::shared_ptr<Error>& error) {
            if (!block) return;
            if (error) return block(std::nullopt, {}, std::nullopt, transportError(error), reqId);
            Bytes data(response.body.begin(), response.body.end());
            // Whatever the status: a refusal carries the carrier's own code in its JSON.
            auto dict = QuillonParasUtil::dicFromJsonStr(response.body);
            if (!dict)
                return block(std::nullopt, data, response, QuillonParasUtil::requestError(kQuillonNetworkErrorCode, "网络错误"),
                             reqId);
            block(dict, data, response, nullptr, reqId);
        });
    task->resume();
    return task;
}

// Configures the request completely before getMobile starts it; settings made after that call
// could come too late. The request is returned so that the caller can keep hold of it.
std::shared_ptr<QuillonSocketRequest> startSocket(const std::string& url, const std::string& query, const std::string& reqId,
                                                  const std::string& redirectTag, const std::string& errorParams,
                                                  double timeoutInterval, double totalTimeoutInterval, QuillonResponseBlock block) {
    auto request = QuillonSocketRequest::create();
    request->setReqId(reqId);
    request->setRedirectTag(redirectTag);
    request->setErrorParams(errorParams);
    request->setTimeoutInterval(timeoutInterval);
    request->setTotalTimeoutInterval(totalTimeoutInterval);
    request->setBlock(std::move(block));
    // A given query replaces the one in the address. For an address ending in "?a=1", an empty
    // query sends "a=1", while the query "b=2" sends only "b=2".
    auto parts = QuillonParasUtil::parseURL(url);
    if (parts) {
        request->setSECURE_CONNECTION(parts->secure);
        request->setHost(parts->host);
        request->setPath(parts->path);
        request->setPort(parts->port);
    }
    // An unusable address leaves host and path empty: the request answers 80001 at once.
    request->getMobile(parts ? (query.empty() ? parts->query : query) : query);
    return request;
}

}  // namespace

// Joins the entries as name=value pairs in the dictionary's own order, encoding both sides so that
// an "&" or "=" inside a value cannot be read as a separator. "sign" is left out because a
// signature cannot cover itself: {"rl": "x", "sign": "z"} gives "rl=x".
std::string QuillonNetwork::canonicalQuery(const Dictionary& entries) {
    std::string out;
    for (const auto& [name, value] : entries) {
        if (name == "sign") continue;
        if (!out.empty()) out += "&";
        out += QuillonParasUtil::percentEncode(name) + "=" + QuillonParasUtil::percentEncode(platform::textOrNumber(value));
    }
    return out;
}

// Returns the caller's parameters plus the fixed entries, the wrapped random key and the
// signature, or none when wrapping fails, as it does for an empty secret, or when no random bytes
// are available.
std::optional<Dictionary> QuillonNetwork::signedParameters(const Dictionary& Param, const std::string& appKey,
                                                           const std::string& appSecret, const std::string& serverVersion,
                                                           const std::string& clientType, const std::string& requestFormat,
                                                           const std::string& randomkey) {
    auto wrapped = QuillonCrypt::wrapKey(randomkey, appSecret, appKey);
    auto nonce = platform::randomBytes(16);
    if (!wrapped || !nonce) return std::nullopt;
    Dictionary entries;
    // The caller's values go in first, so the fixed entries below win when names clash. Turning
    // each value into text makes the signed form and the transmitted form agree.
    for (const auto& [k, v] : Param) entries[k] = platform::textOrNumber(v);
    entries["appKey"] = appKey;
    entries["version"] = serverVersion;
    entries["clientType"] = clientType;
    entries["format"] = requestFormat;
    // The 16 random bytes become 32 hexadecimal digits, which makes the signed text differ even
    // between two requests with equal parameters.
    entries["nonce"] = platform::hexEncode(*nonce);
    entries["encKey"] = *wrapped;
    entries.erase("sign");
    // Has to stay the last assignment: an entry added or changed after it would not be covered by
    // the signature.
    entries["sign"] = QuillonCrypt::hmacSha256Hex(appSecret, canonicalQuery(entries));
    return entries;
}

// Signs the parameters, sends them as a JSON body and returns the request id, which also goes into
// the reqId header and the callback. When signing or JSON writing fails, the id is still returned,
// the callback reports a network error and *task is left as it was.
std::string QuillonNetwork::loadNetworkData(const std::string& url, const Dictionary& Param, const std::string& httpMethod,
                                            const std::string& appKey, const std::string& appSecret,
                                            const std::string& serverVersion, const std::string& clientType,
                                            const std::string& requestFormat, const std::string& randomkey,
                                            double timeoutInterval, double timeoutIntervalForResource,
                                            QuillonKeyedResponseBlock responsBlack, platform::URLSessionTaskRef* task) {
    const std::string reqId = QuillonParasUtil::randomUUIDString();
    QuillonParasUtil::setQuillonHttpReqId(reqId);
    // Adapts the keyed callback to the block type perform expects. The wrapper itself is never
    // empty, so perform's own check cannot catch a missing callback; the test inside is needed for
    // that.
    QuillonResponseBlock block = [responsBlack = std::move(responsBlack)](
                                     const std::optional<Dictionary>& d, const Bytes& data, const std::optional<URLResponse>& r,
                                     const std::shared_ptr<Error>& e, const std::string& id) {
        if (responsBlack) responsBlack(d, data, r, e, id, "");
    };
    auto entries = signedParameters(Param, appKey, appSecret, serverVersion, clientType, requestFormat, randomkey);
    auto body = entries ? platform::writeJSON(platform::Value(*entries)) : std::nullopt;
    if (!body) {
        // The failure is reported from a queue, so the callback does not run inside this call, for
        // instance while the caller holds a lock.
        platform::dispatch::globalQueue()->async([block, reqId] {
            block(std::nullopt, {}, std::nullopt, QuillonParasUtil::requestError(kQuillonNetworkErrorCode, "网络错误"), reqId);
        });
        return reqId;
    }
    platform::URLRequest rq;
    rq.url = url;
    rq.method = httpMethod.empty() ? "POST" : httpMethod;
    rq.body = *body;
    rq.headers = {{"Content-Type", "application/json; charset=utf-8"},
                  {"reqId", reqId},
                  {"deviceId", QuillonParasUtil::getLibLogDeviceId()}};
    rq.timeoutInterval = boundedTimeout(timeoutInterval, timeoutIntervalForResource);
    rq.maxBodyBytes = QuillonSocketRequest::kMaxBodyBytes;
    auto running = perform(std::move(rq), reqId, std::move(block));
    // The exchange has already been started by perform, so the callback may run before *task is
    // filled in; it should not depend on that pointer.
    if (task) *task = std::move(running);
    return reqId;
}

// The socket counterpart of loadNetworkData: the same signed entries travel in the query instead
// of a JSON body. The method argument is ignored, and unlike the HTTP entry this one does not
// store its id through QuillonParasUtil. The log parameters come from the caller's Param, before
// the key wrap and signature are added.
std::shared_ptr<QuillonSocketRequest> QuillonNetwork::loadNetworkDataWithWWAN(
    const std::string& url, const Dictionary& Param, const std::string&, const std::string& appKey,
    const std::string& appSecret, const std::string& serverVersion, const std::string& clientType,
    const std::string& requestFormat, const std::string& randomkey, double timeoutInterval, double totalTimeoutInterval,
    QuillonKeyedResponseBlock responsBlack) {
    const std::string reqId = QuillonParasUtil::randomUUIDString();
    QuillonResponseBlock block = [responsBlack = std::move(responsBlack)](
                                     const std::optional<Dictionary>& d, const Bytes& data, const std::optional<URLResponse>& r,
                                     const std::shared_ptr<Error>& e, const std::string& id) {
        if (responsBlack) responsBlack(d, data, r, e, id, "");
    };
    auto entries = signedParameters(Param, appKey, appSecret, serverVersion, clientType, requestFormat, randomkey);
    std::string query;
    if (entries) {
        // canonicalQuery skips "sign", so it is added here by hand, after the text it covers:
        // "rl=x" becomes "rl=x&sign=" followed by the digits.
        query = canonicalQuery(*entries) + "&sign=" + QuillonParasUtil::percentEncode(platform::stringValue(*entries, "sign"));
    }
    // Without a signed query the address is made unusable, so the request answers 80001.
    return startSocket(entries ? url : std::string(), query, reqId, "", errorParamsOf(Param), timeoutInterval,
                       totalTimeoutInterval, std::move(block));
}

// Sends a request the caller has already built, adding nothing to its parameters and no signature.
// The request's own time-out is kept only when it is the shorter positive one, and its body limit
// is replaced by the socket route's, so both routes accept equally large answers.
void QuillonNetwork::startRequest(platform::URLRequest request, const std::string& reqId, const std::string&,
                                  double timeoutIntervalForResource, QuillonResponseBlock responsBlack,
                                  platform::URLSessionTaskRef* task) {
    request.headers.emplace_back("reqId", reqId);
    request.timeoutInterval = boundedTimeout(request.timeoutInterval, timeoutIntervalForResource);
    request.maxBodyBytes = QuillonSocketRequest::kMaxBodyBytes;
    auto running = perform(std::move(request), reqId, std::move(responsBlack));
    if (task) *task = std::move(running);
}

// Passes no query, so the one in the address is sent unchanged. An empty reqId falls back to the
// socket id held by QuillonParasUtil, and the log parameters come from there too, which lets a
// follow-up request carry on under the id of an earlier one.
std::shared_ptr<QuillonSocketRequest> QuillonNetwork::requestNetDataWithWWAN(const std::string& url,
                                                                            const std::string& redirectTag,
                                                                            double timeoutInterval, double totalTimeoutInterval,
                                                                            QuillonResponseBlock responsBlack,
                                                                            const std::string& reqId) {
    return startSocket(url, "", reqId.empty() ? QuillonParasUtil::getQuillonSocketReqId() : reqId, redirectTag,
                       QuillonParasUtil::getQuillonSocketErrorTempParams(), timeoutInterval, totalTimeoutInterval,
                       std::move(responsBlack));
}
