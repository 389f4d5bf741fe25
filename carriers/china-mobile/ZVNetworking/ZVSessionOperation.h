// ZVSessionOperation: one request through the platform's URL session. With certificate bytes (DER),
// the server is trusted only when its chain ends at exactly that certificate (it becomes the only
// anchor; host name checked as always); a refusal, or bytes that are no certificate, end the request
// with -1012 "authentication of https cert is failed". Without bytes the ordinary trust evaluation
// applies (never none). Redirects are not followed: a 3xx comes back as the response.
//
// The completion runs exactly once, on a global-queue thread (never inside main() or cancel()):
// with the body and the response, or with an error: -1 "Invalidate request" (domain
// "ZVSessionOperation"), -1012 as above, or the session's own error (NSURLErrorDomain) unchanged.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/net/URLSession.h"

class ZVSessionOperation final : public std::enable_shared_from_this<ZVSessionOperation> {
public:
    using Completion = std::function<void(const std::optional<platform::Bytes>& body,
                                          const std::optional<platform::URLResponse>& response,
                                          const std::shared_ptr<platform::Error>& error)>;

    static constexpr std::int64_t kCertErrorCode = -1012;

    // initWithRequest:.
    static std::shared_ptr<ZVSessionOperation> create(std::optional<platform::URLRequest> request);
    ~ZVSessionOperation();

    void setCertData(std::optional<platform::Bytes> certData);
    void setCompletion(Completion completion);

    // Starts the request and returns.
    void main();
    // The completion then runs with the session's cancellation error, unless it ran already. Before
    // main() (or while it starts the request) it keeps the request from being sent at all.
    void cancel();
    bool certError() const { return certError_; }

private:
    explicit ZVSessionOperation(std::optional<platform::URLRequest> request);
    void complete(const platform::URLResponse& response, const std::shared_ptr<platform::Error>& error);

    const std::optional<platform::URLRequest> request_;
    std::atomic<bool> certError_{false};
    std::mutex mutex_;
    std::optional<platform::Bytes> certData_;
    Completion completion_;
    platform::URLSessionTaskRef task_;
    bool cancelled_ = false;  // under mutex_
};
