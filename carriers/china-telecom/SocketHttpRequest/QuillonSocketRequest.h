// One China Telecom pre-authorisation request as raw HTTP/1.1 over the asynchronous socket, with TLS
// for https addresses: follows redirects itself, reads the whole answer (Content-Length, chunked, or up
// to the close), parses its body as a JSON object (or a jsonp call around one), and guards the request
// with a total time-out. The callback runs exactly once, on the main queue:
// - an answer dictionary (no error) when the server answered with a JSON object;
// - 80000 "请求超时" when no outcome arrived within the total time-out (an answer after that reaches
//   nobody);
// - 80001 "网络错误" for anything that is not a usable answer (not HTTP, a status other than 2xx, no
//   JSON object, a body too long, more than 10 redirects, or a redirect from https to plain http);
// - the socket's own failure otherwise, coded by QuillonParasUtil::getErrCode (80002 connection
//   refused / reset / closed early, 80003 certificate not trusted, 80000 connect time-out).
// Every failure is a "requestError" error with {"msg", "resultCode"}.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "carriers/china-telecom/SocketHttpRequest/QuillonAsyncSocket.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/HTTPResponseReader.h"
#include "platform/net/URLSession.h"

inline constexpr const char* kQuillonInternalSocketRedirectTag = "QuillonInternalSocketRedirectTag";
inline constexpr const char* kQuillonInternalHttpRedirectTag = "QuillonInternalHttpRedirectTag";
inline constexpr const char* kQuillonCallbackDone = "CALLBACKDONE";

// (answer dictionary or none, the answer body, the HTTP response (none on the socket route), error,
// request id).
using QuillonResponseBlock =
    std::function<void(const std::optional<platform::Dictionary>& dictionary, const platform::Bytes& data,
                       const std::optional<platform::URLResponse>& response, const std::shared_ptr<platform::Error>& error,
                       const std::string& reqId)>;

class QuillonSocketRequest : public platform::Object,
                             public QuillonAsyncSocketDelegate,
                             public std::enable_shared_from_this<QuillonSocketRequest> {
public:
    static constexpr int kMaxRedirects = 10;
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
    static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

    static std::shared_ptr<QuillonSocketRequest> create();
    ~QuillonSocketRequest() override;

    // Stores the query, connects and starts the total time-out. A request runs once: later calls do
    // nothing.
    void getMobile(const std::string& paramStr);
    // For an owner that has given up on the request: it ends without an outcome (the callback is not
    // called), its connection closes at once and its time-out stops. Nothing once the outcome is
    // settled; a request cancelled before getMobile() never connects.
    void cancel();
    bool isDisConnect() const;

    bool SECURE_CONNECTION() const;
    void setSECURE_CONNECTION(bool secure);
    std::string host() const;
    void setHost(const std::string& host);
    std::string path() const;
    void setPath(const std::string& path);
    std::int32_t port() const;
    void setPort(std::int32_t port);
    std::string reqId() const;
    void setReqId(const std::string& reqId);
    std::string redirectTag() const;
    void setRedirectTag(const std::string& tag);
    std::string errorParams() const;
    void setErrorParams(const std::string& params);
    double timeoutInterval() const;
    void setTimeoutInterval(double seconds);
    double totalTimeoutInterval() const;
    void setTotalTimeoutInterval(double seconds);
    void setBlock(QuillonResponseBlock block);
    std::string paramStr() const;
    // "CALLBACKDONE" once the outcome is settled.
    std::string hadCallback() const;
    std::shared_ptr<QuillonAsyncSocket> asyncSocket() const;

    std::string className() const override { return "QuillonSocketRequest"; }

    // Socket delegate.
    void socketDidConnectToHost(QuillonAsyncSocket& sock, const std::string& host, std::uint16_t port) override;
    void socketDidReceiveTrust(QuillonAsyncSocket& sock, std::shared_ptr<const QuillonServerTrust> trust,
                               std::function<void(bool)> completion) override;
    void socketDidReadData(QuillonAsyncSocket& sock, const platform::Bytes& data, long tag) override;
    void socketDidDisconnect(QuillonAsyncSocket& sock, const std::shared_ptr<platform::Error>& error) override;

private:
    enum class Phase { Idle, Reading, Done };
    struct Outcome;

    QuillonSocketRequest() = default;
    // With mutex_ held.
    void startSocketLocked();
    void startTimerTickLocked();
    bool isCurrentLocked(const QuillonAsyncSocket& sock) const;
    // False when the head ended the exchange (a refusal) or moved it to a new connection (a redirect).
    bool handleHeadLocked();
    void bodyCompleteLocked();
    void failLocked(std::int64_t code, const std::string& msg);
    void answerLocked(platform::Dictionary dictionary);
    void settleLocked(Outcome outcome, bool log);
    void timeTick();
    void deliver(const std::shared_ptr<Outcome>& outcome);
    platform::Dictionary logRecordLocked() const;

    mutable std::mutex mutex_;
    std::shared_ptr<QuillonAsyncSocket> asyncSocket_;
    bool secure_ = false;
    QuillonResponseBlock block_;
    std::string paramStr_;
    std::string host_;
    std::string path_;
    std::int32_t port_ = 0;
    std::string reqId_;
    std::string redirectTag_;
    std::string errorParams_;
    std::string ep_;
    std::int32_t rt_ = -98765;
    std::string date_;
    std::string msg_;
    std::string hadCallback_;
    std::shared_ptr<platform::dispatch::TimerSource> totalTimeOutTimer_;
    double timeoutInterval_ = 3.0;
    double totalTimeoutInterval_ = 0;
    double beginRequestTime_ = 0;  // ms since 1970
    double totalTime_ = 0;         // ms
    bool started_ = false;

    // The answer being read.
    Phase phase_ = Phase::Idle;
    int redirects_ = 0;
    std::unique_ptr<platform::HTTPResponseReader> reader_;
    std::string body_;
};
