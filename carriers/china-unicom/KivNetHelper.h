// KivNetHelper: the transport of one pre-check run, and the fire-and-forget POST of the log reports.
//
// Two routes to the gateway:
// - doHttp(): the system's HTTPS (platform URL session) when cellular is the route. Redirects are
//   followed here, hop by hop (at most kMaxHops requests, https only), so each hop can be recorded.
// - doSocket(): raw HTTP/1.1 over KivSSLSocket, a verified TLS socket bound to the cellular address;
//   a new socket per hop (the previous one is closed first), 301/302 followed up to kMaxHops, each
//   answer read until it is framed (Content-Length, chunked or close) and at most kMaxAnswerBytes.
//   The watchdog (startTimer) bounds the whole exchange.
//
// Every run has its own time-out (setTimeout); the sockets' waits and the watchdog use the time left
// to the run's deadline, so runs with different time-outs never read each other's value.
//
// Callbacks: exactly one of success and failure per run, on the thread that ends the run (the socket
// thread, the watchdog's global-queue thread, or the URL session's thread). On the socket route the
// watchdog's state settles the race: whoever stops the running watchdog reports; the others are
// dropped. Time-outs are errors of code -1001 on both routes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "carriers/china-unicom/KivSSLSocket.h"
#include "carriers/china-unicom/KivStatistics.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/HTTPResponseReader.h"

class KivNetHelper : public KivSocketDelegate, public std::enable_shared_from_this<KivNetHelper> {
public:
    using Success = std::function<void(const platform::Dictionary&)>;
    // The error is null only when no error object could be made.
    using Failure = std::function<void(const std::shared_ptr<platform::Error>&)>;

    static constexpr const char* kErrorDomain = "SocketErrorDomain";
    static constexpr int kTimeoutCode = -1001;
    static constexpr int kMaxHops = 10;
    static constexpr std::size_t kMaxAnswerBytes = 256 * 1024;

    static std::shared_ptr<KivNetHelper> create();

    // The run's time-out in seconds (<= 0: 5 s); the deadline counts from this call.
    void setTimeout(double seconds);
    double timeout() const;

    void doHttp(const std::string& url, const std::string& httpMethod, const std::string& param,
                const platform::Dictionary& header, Success success, Failure failure);
    // Nothing happens unless the watchdog runs.
    void doSocket(const std::string& url, const std::string& param, const platform::Dictionary& header,
                  Success success, Failure failure);
    void startTimer(Failure failure);
    // Stops the watchdog and closes every socket of the run; true when the watchdog was running.
    bool stopTimer();
    bool isTimerRunning() const;

    std::string sendData(const std::string& param, const platform::Dictionary& header, const std::string& host,
                         const std::string& path) const;
    void record302(const std::optional<std::string>& url, const std::optional<std::string>& error);
    static std::shared_ptr<platform::Error> socketError(const std::string& description);
    static std::shared_ptr<platform::Error> timeoutError();
    // https only; the outcome is ignored. The POST is given up at this helper's time-out
    // (setTimeout, 5 s unless set), and its answer at kMaxAnswerBytes.
    void doSimpleHttpsPost(const std::string& url, const std::string& body);

    std::vector<KivStatistics> statistics302Array() const;
    std::optional<std::string> accessCodeMsgId() const;
    std::optional<std::string> errorDescription() const;
    // Sockets that are still open (tests).
    std::size_t openSocketCount() const;

    // KivSocketDelegate.
    void didConnectSocket(KivSSLSocket& socket, const std::string& host, int port) override;
    void didDisconnectSocket(KivSSLSocket& socket, const std::optional<platform::Error>& error) override;
    void didWriteData(KivSSLSocket&) override {}
    void didReadSocket(KivSSLSocket& socket, const std::optional<platform::Bytes>& data) override;
    void didReceiveChallenge(KivSSLSocket& socket, const std::shared_ptr<platform::TLSTrust>& trust,
                             const std::function<void(bool)>& completion) override;
    void didSecure(KivSSLSocket&) override {}

    // The pre-check address the statistics follow.
    static std::string precheckURL();

private:
    KivNetHelper() = default;

    struct Hop {
        std::string url;
        std::string query;
        platform::Dictionary header;
    };
    // What one socket has read and decided.
    struct SocketState {
        std::string head;  // the bytes up to the end of the head, for the status line and Location
        std::shared_ptr<platform::HTTPResponseReader> reader;
        bool received = false;
        bool done = false;
    };

    void httpHop(const std::string& url, const std::string& method, const std::string& body,
                 const platform::Dictionary& header, int hopsLeft, Success success, Failure failure);
    void resetStatistics(const std::string& url);
    double remaining() const;
    // Handles a framed (or ended) answer of a socket; `ended`: the peer closed the stream.
    void answerOfSocket(KivSSLSocket& socket, bool ended);
    SocketState* stateOf(KivSSLSocket& socket);

    mutable std::mutex mutex_;
    double timeout_ = 5.0;
    double deadline_ = 0;  // platform::Clock::monotonic()

    bool statistics302_ = false;
    std::vector<KivStatistics> statistics302Array_;
    std::optional<std::string> accessCodeMsgId_;
    double lastRequestTime_ = 0;
    std::optional<std::string> startURL_;
    std::optional<std::string> errorDescription_;

    std::shared_ptr<platform::dispatch::TimerSource> kivTimer_;
    Failure watchdogFailure_;  // also reports a socket wait that ran out at the deadline
    std::vector<std::shared_ptr<KivSSLSocket>> kivArray_;
    std::map<const KivSSLSocket*, SocketState> socketStates_;
    std::optional<Hop> pendingRedirect_;
    int hopCount_ = 0;
};
