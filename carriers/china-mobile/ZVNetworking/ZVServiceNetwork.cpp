#include "carriers/china-mobile/ZVNetworking/ZVServiceNetwork.h"

#include <algorithm>

#include "carriers/china-mobile/ZVBusiness/ZVService.h"
#include "carriers/china-mobile/ZVModules/ZVError/ZVSDKErrorDescription.h"
#include "carriers/china-mobile/ZVNetworking/ZVHTTPOperation.h"
#include "carriers/china-mobile/ZVNetworking/ZVSessionOperation.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/JSON.h"
#include "platform/net/InterfaceAddresses.h"

using namespace platform;

struct ZVNetworkManager::Running {
    std::shared_ptr<ZVService> service;  // kept alive until the request has ended
    std::shared_ptr<ZVSessionOperation> session;
    std::shared_ptr<ZVHTTPOperation> http;
};

namespace {

std::string failureCode(const std::shared_ptr<Error>& error, int type) {
    if (error->code() == ZVSessionOperation::kCertErrorCode && error->domain() == "ZVSessionOperation") return "200072";
    if (error->code() == URLError::kDataLengthExceedsMaximum)  // the session's and ZVHTTPOperation's alike
        return type == kZVNetworkTypeCarrier ? "200038" : "200064";
    if (error->code() == URLError::kTimedOut) return "200023";
    if (error->code() == URLError::kServerCertificateUntrusted) return "200072";
    return "200028";
}

}  // namespace

std::shared_ptr<ZVServiceNetwork> ZVNetworkManager::create() {
    return std::shared_ptr<ZVNetworkManager>(new ZVNetworkManager());
}

ZVNetworkManager::ZVNetworkManager() = default;

ZVNetworkManager::~ZVNetworkManager() = default;

Dictionary ZVNetworkManager::failure(const std::string& resultCode) {
    return {{"resultCode", resultCode}, {"desc", ZVSDKErrorDescription(resultCode)}};
}

void ZVNetworkManager::startNetworkInService(const std::shared_ptr<ZVService>& service, int type,
                                             const std::optional<URLRequest>& request, Completion completion) {
    startNetworkInService(service, type, request, Dictionary{}, std::move(completion));
}

void ZVNetworkManager::startNetworkInService(const std::shared_ptr<ZVService>& service, int type,
                                             const std::optional<URLRequest>& request, const Dictionary& configuration,
                                             Completion completion) {
    if (!request || (type != kZVNetworkTypeGateway && type != kZVNetworkTypeCarrier)) {
        dispatch::globalQueue()->async([completion] {
            if (completion) completion(Value(failure("200027")));
        });
        return;
    }
    const auto rawIt = configuration.find(kZVNetworkConfigResponseData);
    const bool raw = rawIt != configuration.end() && rawIt->second.isString() &&
                     rawIt->second.asString() == kZVNetworkConfigResponseOrigin;

    auto running = std::make_shared<Running>();
    running->service = service;
    std::weak_ptr<ZVNetworkManager> weakSelf = weak_from_this();
    std::weak_ptr<Running> weakRunning = running;
    // Runs once per request, on the operation's thread.
    auto answered = [weakSelf, weakRunning, raw, type, completion](const std::optional<Bytes>& body,
                                                                   const std::optional<URLResponse>& response,
                                                                   const std::shared_ptr<Error>& error) {
        std::shared_ptr<Running> entry = weakRunning.lock();
        std::shared_ptr<ZVService> owner = entry ? entry->service : nullptr;
        if (auto self = weakSelf.lock(); self && entry) self->ended(entry);
        Value answer;
        if (error) {
            answer = failure(failureCode(error, type));
        } else if (type == kZVNetworkTypeGateway && response && response->statusCode >= 300 && response->statusCode < 400 &&
                   !response->header("Location").empty() && owner) {
            owner->serviceNetworkDisposedRedirectionResponse(*response);
            return;
        } else if (raw) {
            answer = Value(body.value_or(Bytes{}));
        } else {
            const std::string text = body ? std::string(body->begin(), body->end()) : std::string();
            auto json = parseJSON(text);
            answer = (json && json->isDictionary()) ? *json : Value(failure("200064"));
        }
        if (completion) completion(answer);
    };

    URLRequest req = *request;
    req.maxBodyBytes = std::min(req.maxBodyBytes, kMaxAnswerBytes);
    if (type == kZVNetworkTypeGateway) {
        const auto cellular = configuration.find(kZVNetworkConfigUseCellular);
        if (cellular != configuration.end() && cellular->second.asBool()) req.interfaceName = cellularInterfaceName();
        auto op = ZVSessionOperation::create(std::move(req));
        const auto cert = configuration.find(kZVNetworkConfigCertificate);
        if (cert != configuration.end()) {
            // Bytes that are not a certificate still pin: they refuse every server.
            op->setCertData(cert->second.isBytes() ? cert->second.asBytes() : Bytes{});
        }
        op->setCompletion(answered);
        running->session = op;
        // Cancelled first, the operation ends unsent (its completion on a global-queue thread).
        if (!enter(running)) op->cancel();
        op->main();
        return;
    }
    auto op = ZVHTTPOperation::create(std::move(req));
    op->setUseCellular(true);
    op->setWifiwwanNetwork(true);
    op->setCompletion(answered);
    running->http = op;
    const bool entered = enter(running);
    dispatch::globalQueue()->async([op, entered] {
        if (!entered) op->cancel();  // ends it unsent
        op->main();
    });
}

bool ZVNetworkManager::enter(const std::shared_ptr<Running>& running) {
    std::lock_guard lk(mutex_);
    // The flag is tested and the entry inserted under one lock, so a request is either refused
    // here or included in the copy that cancelAll() takes.
    if (cancelled_) return false;  // cancelAll() came while the request was being made
    running_.insert(running);
    return true;
}

void ZVNetworkManager::ended(const std::shared_ptr<Running>& running) {
    std::lock_guard lk(mutex_);
    running_.erase(running);
}

void ZVNetworkManager::cancelAll() {
    std::set<std::shared_ptr<Running>> all;
    {
        std::lock_guard lk(mutex_);
        cancelled_ = true;
        // Cancelling works on a copy with the lock released: ZVHTTPOperation::cancel() can run the
        // completion on this thread, which calls ended(), and that locks mutex_ and erases from
        // running_.
        all = running_;
    }
    for (const auto& r : all) {
        if (r->session) r->session->cancel();
        if (r->http) r->http->cancel();
    }
}

std::size_t ZVNetworkManager::runningCount() const {
    std::lock_guard lk(mutex_);
    return running_.size();
}
