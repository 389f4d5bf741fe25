/*
 * Runs one request through the shared URL session, optionally trusting a single pinned
 * certificate. main() prepares a copy of the request and starts a task, and its outcomes, early
 * refusals included, go through complete(), which takes the completion out and calls it.
 * Certificate bytes and completion have to be set before main(). mutex_ guards the state that
 * main(), cancel() and complete() share across threads.
 */
#include "carriers/china-mobile/ZVNetworking/ZVSessionOperation.h"

#include <openssl/x509.h>

#include "carriers/china-mobile/ZVModules/ZVError/ZVNetworkError.h"
#include "carriers/china-mobile/ZVModules/ZVLogger/ZVConsoleLogger.h"
#include "platform/dispatch/Dispatch.h"

using namespace platform;

namespace {

constexpr const char* kClassName = "ZVSessionOperation";

// d2i_X509 advances the pointer it is given, so it gets a local one. It returns null for bytes it
// cannot parse, empty input included, and X509_free accepts null.
bool isCertificate(const Bytes& der) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    X509_free(cert);
    return cert != nullptr;
}

bool isTrustFailure(const Error& error) {
    return error.domain() == URLError::kDomain && error.code() == URLError::kServerCertificateUntrusted;
}

}  // namespace

std::shared_ptr<ZVSessionOperation> ZVSessionOperation::create(std::optional<URLRequest> request) {
    return std::shared_ptr<ZVSessionOperation>(new ZVSessionOperation(std::move(request)));
}

ZVSessionOperation::ZVSessionOperation(std::optional<URLRequest> request) : request_(std::move(request)) {}

ZVSessionOperation::~ZVSessionOperation() = default;

void ZVSessionOperation::setCertData(std::optional<Bytes> certData) {
    std::lock_guard lk(mutex_);
    certData_ = std::move(certData);
}

void ZVSessionOperation::setCompletion(Completion completion) {
    std::lock_guard lk(mutex_);
    completion_ = std::move(completion);
}

void ZVSessionOperation::main() {
    // The closures below capture self, which keeps the operation alive until complete() has run
    // even if the caller lets go of it.
    auto self = shared_from_this();
    if (!request_) {
        dispatch::globalQueue()->async([self] {
            self->complete({}, ZVNetworkError::networkErrorInClass(kClassName, -1, "Invalidate request"));
        });
        return;
    }
    URLRequest request = *request_;
    // The network object sees redirects itself.
    request.followRedirects = false;
    std::optional<Bytes> certData;
    {
        std::lock_guard lk(mutex_);
        certData = certData_;
    }
    certError_ = false;
    if (certData) {
        if (!isCertificate(*certData)) {
            // No certificate to trust: the server is refused before anything is sent.
            certError_ = true;
            // Goes through complete() with the error an untrusted server would give, so unreadable
            // bytes and a refused server reach the caller as the same -1012.
            dispatch::globalQueue()->async([self] {
                self->complete({}, URLSession::makeError(URLError::kServerCertificateUntrusted, "pinned certificate unreadable",
                                                         self->request_->url));
            });
            return;
        }
        // The pinned certificate is the only anchor: the chain must end at exactly it.
        request.anchorCertificatesDER = {std::string(certData->begin(), certData->end())};
    }
    // Task and operation refer to each other from here on, through the closure and task_;
    // complete() resets task_ to undo that.
    auto task = URLSession::shared().dataTask(std::move(request), [self](const URLResponse& response, const std::shared_ptr<Error>& error) {
        self->complete(response, error);
    });
    bool cancelled;
    {
        std::lock_guard lk(mutex_);
        // Storing the task and reading cancelled_ under one lock pairs with cancel(), which sets
        // the flag and reads task_ under the same lock: whichever comes second sees the other's
        // write.
        task_ = task;
        cancelled = cancelled_;
    }
    // A cancel that came first ends the task unsent, with the session's cancellation error.
    if (cancelled)
        task->cancel();
    else
        task->resume();
}

void ZVSessionOperation::cancel() {
    URLSessionTaskRef task;
    {
        std::lock_guard lk(mutex_);
        cancelled_ = true;
        task = task_;
    }
    // Before main() has stored a task there is nothing to cancel, and the flag alone carries the
    // request over to main().
    if (task) task->cancel();
}

void ZVSessionOperation::complete(const URLResponse& response, const std::shared_ptr<Error>& error) {
    Completion completion;
    bool pinned;
    {
        std::lock_guard lk(mutex_);
        // Taking the completion out under the lock makes a second call return at the check below.
        completion = std::move(completion_);
        completion_ = nullptr;
        task_.reset();
        // A trust failure is rewritten to -1012 only when bytes were set; without them the
        // session's error passes through unchanged.
        pinned = certData_.has_value();
    }
    if (!completion) return;
    if (error) {
        if (pinned && (certError_ || isTrustFailure(*error))) {
            certError_ = true;
            ZVConsoleLogger::internalPrintConsoleWithTitile("校验服务器证书出错", Value(error));
            completion(std::nullopt, std::nullopt,
                       ZVNetworkError::networkErrorInClass(kClassName, kCertErrorCode, "authentication of https cert is failed"));
        } else {
            completion(std::nullopt, std::nullopt, error);
        }
        return;
    }
    completion(Bytes(response.body.begin(), response.body.end()), response, nullptr);
}
