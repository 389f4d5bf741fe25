// A small stand-in for URL sessions: one HTTP(S) exchange per task, run by libcurl on the global
// queue. Every host name is looked up by platform::Resolver within the task's time-out (curl is
// handed the addresses), so a lookup that hangs ends the task at its time-out and is abandoned. The peer is always verified against the trust anchors (peer and host checks are never
// switched off); a pinned certificate narrows that trust further.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/net/HTTPHeaders.h"

namespace platform {

class NameLookup;

// NSURLErrorDomain codes used in URLSession errors.
namespace URLError {
inline constexpr const char* kDomain = "NSURLErrorDomain";
inline constexpr std::int64_t kUnknown = -1;
inline constexpr std::int64_t kCancelled = -999;
inline constexpr std::int64_t kBadURL = -1000;
inline constexpr std::int64_t kTimedOut = -1001;
inline constexpr std::int64_t kUnsupportedURL = -1002;
inline constexpr std::int64_t kCannotFindHost = -1003;
inline constexpr std::int64_t kCannotConnectToHost = -1004;
inline constexpr std::int64_t kNetworkConnectionLost = -1005;
inline constexpr std::int64_t kHTTPTooManyRedirects = -1007;
inline constexpr std::int64_t kNotConnectedToInternet = -1009;
inline constexpr std::int64_t kBadServerResponse = -1011;
inline constexpr std::int64_t kDataLengthExceedsMaximum = -1103;
inline constexpr std::int64_t kSecureConnectionFailed = -1200;
inline constexpr std::int64_t kServerCertificateUntrusted = -1202;
}  // namespace URLError


struct URLRequest {
    std::string url;
    std::string method = "GET";
    // Sent in this order; a later entry with the same name is sent as well. A name or value with a
    // line break fails the task with kBadURL.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Whole exchange, name lookups, connects and redirects included; <= 0 means 60 s.
    double timeoutInterval = 60;
    // Off: a 3xx answer comes back as it is, its target in URLResponse::redirectLocation.
    // On: up to 10 hops; an https request is only ever redirected to https; a 303, and a 301 or 302
    // after a POST, go on with GET; Authorization and Cookie headers go to the first host only.
    bool followRedirects = true;
    // Trust anchors: a PEM bundle file. None: the setting "tls.caFile"; "" (either way): the system
    // store.
    std::optional<std::string> caFile;
    // PEM of the certificate the server must present (its public key is compared), checked on top of
    // the anchors. Empty: no pin.
    std::string pinnedCertificatePEM;
    // In-memory anchors (DER), for a pinned certificate: not empty, the server's chain must end at
    // exactly one of these (caFile and the system store are not consulted); validity and host are
    // still checked. A refusal fails with kServerCertificateUntrusted.
    std::vector<std::string> anchorCertificatesDER;
    // Local interface to send from (an interface name, an address, or "if!name"). Empty: any.
    std::string interfaceName;
    // Answers with a larger body fail with kDataLengthExceedsMaximum.
    std::size_t maxBodyBytes = 32u << 20;
    // On: the connection may stay open after the exchange, for a request that also asks for reuse
    // with the same trust settings (caFile, pin, in-memory anchors) and interface, to the same host
    // and port, and comes within a short grace (the setting "net.keepAliveSeconds", 0.1 s by
    // default); then it is closed. Off: a connection of its
    // own, closed when the exchange ends. Either way every new connection is judged by the trust
    // evaluation (no TLS session is resumed).
    bool reuseConnection = false;
};

struct URLResponse {
    long statusCode = 0;
    HTTPHeaders headers;  // of the last answer; repeated names joined with ", "
    std::string body;
    std::string url;               // the final URL, after any redirects followed
    std::string redirectLocation;  // absolute target of a 3xx that was not followed, else ""

    // "" when absent.
    std::string header(const std::string& name) const;
};

// error is null when an HTTP answer arrived (whatever its status); response is empty otherwise. A
// server refused by the trust evaluation fails with kServerCertificateUntrusted, and the error's
// userInfo carries "PlatformTrustStatus" (trustStatusName(): "PinMismatch" for a pinned refusal,
// "Expired", "HostMismatch", "Untrusted", ...) and "PlatformTrustReason".
using URLCompletion = std::function<void(const URLResponse& response, const std::shared_ptr<Error>& error)>;

class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
public:
    enum class State { Suspended, Running, Completed };

    ~URLSessionTask();
    URLSessionTask(const URLSessionTask&) = delete;
    URLSessionTask& operator=(const URLSessionTask&) = delete;

    // Starts the exchange once; later calls do nothing.
    void resume();
    // The completion then runs (once) with kCancelled, unless the exchange has finished already.
    // Cancelling a task that was never resumed completes it as well.
    void cancel();
    State state() const { return state_.load(); }
    const URLRequest& request() const { return request_; }

private:
    friend class URLSession;
    URLSessionTask(URLRequest request, URLCompletion completion);
    void run();
    void finish(const URLResponse& response, const std::shared_ptr<Error>& error);

    const URLRequest request_;
    std::mutex mutex_;
    URLCompletion completion_;  // taken by finish(), under mutex_
    void* multi_ = nullptr;     // the running transfer's multi handle, under mutex_
    std::shared_ptr<NameLookup> lookup_;  // the name lookup under way, under mutex_
    std::atomic<bool> cancelRequested_{false};
    std::atomic<State> state_{State::Suspended};
};

using URLSessionTaskRef = std::shared_ptr<URLSessionTask>;

class URLSession {
public:
    static URLSession& shared();

    // A suspended task: call resume(). Its completion runs exactly once, on a global-queue thread,
    // never inside resume() or cancel(). A task that is never resumed nor cancelled never completes.
    URLSessionTaskRef dataTask(URLRequest request, URLCompletion completion);

    // Closes every connection kept for reuse now.
    static void closeIdleConnections();

    // Builds an Error of kDomain with NSLocalizedDescription and the failing URL.
    static std::shared_ptr<Error> makeError(std::int64_t code, const std::string& message, const std::string& url);

private:
    URLSession();
};

}  // namespace platform
