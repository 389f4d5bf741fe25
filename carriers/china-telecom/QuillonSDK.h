// The facade of the China Telecom client: one pre-authorisation per call, over HTTP when cellular is the
// route and over the socket request otherwise; decrypts the answer with the call's random key, follows
// the gateway's redirect addresses (answer 30002) and ends with exactly one of its two callbacks.
//
// Completion (a dictionary): the gateway's answer without "data", with every entry of the decrypted
// "data" object added (replacing answer entries of the same name), and "reqId" when the request id is
// not empty. Read by callers: "result" (0, text or number), "msg", "number" (masked number),
// "accessCode", "expiredTime" (seconds, text or number), "reqId". Data that cannot be decrypted leaves
// the completion without those entries.
//
// Failure (an Error of domain "QuillonNetworkErrorDomain"):
// - the gateway answered a result other than 0: code = result, user information = the answer plus
//   "reqId" (also 30002 from a redirect address, and 30002 without a usable redirect address);
// - an answer without an integer "result": code -98760, the same user information;
// - no answer: the transport's code with its user information ({"msg", "resultCode"}) plus "reqId":
//   80000 "请求超时" (time-out: nothing arrived within the call's time-out), 80001 "网络错误" (no usable
//   answer), 80002 (refused, reset, closed early), 80003 "证书校验失败" (server not trusted).
//
// Threads: the socket route answers on the main queue, the HTTP route on a global-queue thread. The
// call's time-out (socketTotalTimeoutInterval on the socket route, the shorter of the two HTTP
// time-outs on the HTTP route) bounds the whole call, redirects included; nothing reaches the
// callbacks after the call has answered.
//
// Settings: "quillon.preauthBaseURL" (scheme, host and port of the pre-authorisation address; the path
// is "/auth/preauth.do").
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "carriers/china-telecom/QuillonConfigModel.h"
#include "carriers/china-telecom/SocketHttpRequest/QuillonSocketRequest.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class QuillonSDK : public platform::Object, public std::enable_shared_from_this<QuillonSDK> {
public:
    using Completion = std::function<void(const platform::Dictionary& result)>;
    using Failure = std::function<void(const std::shared_ptr<platform::Error>& error)>;

    static constexpr const char* kErrorDomain = "QuillonNetworkErrorDomain";
    static constexpr const char* kSdkVersion = "DRAVO_SDK_v3.6.4";
    static constexpr const char* kPreAuthPath = "/auth/preauth.do";
    static constexpr const char* kDefaultPreAuthBaseURL = "https://id.quillon-telecom.example";

    // Stores the access id and secret, hands the id to QuillonParasUtil and sets the log level "ALL"
    // when none is stored.
    static std::shared_ptr<QuillonSDK> initWithSelfKey(const std::string& appKey, const std::string& appSecret);

    // "bussinessType" "qhx" (what the main library asks).
    void requestPreAuthCode(const std::shared_ptr<QuillonConfigModel>& model, bool isReachableViaWWAN, Completion completion,
                            Failure failure);
    // "bussinessType" "mhqh".
    void requestPreAuth(const std::shared_ptr<QuillonConfigModel>& model, bool isReachableViaWWAN, Completion completion,
                        Failure failure);
    // A default configuration with apiTimeoutInterval = timeout and socketConnectTimeoutInterval =
    // socketTimeoutInterval, then the calls above.
    void requestPreAuthCodeWithTimeout(double timeout, double socketTimeoutInterval, bool isReachableViaWWAN,
                                       Completion completion, Failure failure);
    void requestPreAuthWithTimeout(double timeout, double socketTimeoutInterval, bool isReachableViaWWAN,
                                   Completion completion, Failure failure);

    std::string appKey() const;
    void setAppKey(const std::string& appKey);
    std::string appSecret() const;
    void setAppSecret(const std::string& appSecret);
    // The socket request of the latest socket-route call.
    std::shared_ptr<QuillonSocketRequest> socketObj() const;

    // The pre-authorisation address in force.
    static std::string preAuthURL();

    std::string className() const override { return "QuillonSDK"; }
    // Never shows the secret.
    std::string description() const override;

    struct Call;

private:
    QuillonSDK() = default;
    void preAuth(const std::shared_ptr<QuillonConfigModel>& model, bool isReachableViaWWAN, const std::string& bussinessType,
                 Completion completion, Failure failure);

    mutable std::mutex mutex_;
    std::string appKey_;
    std::string appSecret_;
    std::shared_ptr<QuillonSocketRequest> socketObj_;
};
