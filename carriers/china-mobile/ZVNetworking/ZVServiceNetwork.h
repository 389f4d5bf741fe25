// ZVServiceNetwork: what a service's network object does, and ZVNetworkManager, the package's network
// object, which stands in for the client's own component of that name.
//
// ZVNetworkManager sends type 0 requests (the China Mobile gateway) through ZVSessionOperation, pinned
// to the configuration's certificate bytes when it carries them, and type 1 requests (a carrier's
// redirect address) through ZVHTTPOperation over the socket bound to the cellular interface. A
// request's deadline is its timeoutInterval. Answers:
// - a redirect (3xx with a Location) of a type 0 request goes to the service's
//   serviceNetworkDisposedRedirectionResponse, and the completion is not called;
// - otherwise the completion runs exactly once, on a global-queue thread: with the
//   configuration {"response_data": "response_origin"} the raw body bytes (any status); else the
//   answer parsed as a JSON dictionary; a failure as {"resultCode", "desc"} with "200023" (time-out),
//   "200027" (no request, or no network route), "200028" (transport failure), "200072" (the pinned
//   certificate refused the server) or "200064" (an answer that is not a JSON dictionary).
// Answers are read up to the request's maxBodyBytes, never more than kMaxAnswerBytes (no real answer
// comes near it); the exchange stops at the piece that goes past it and answers "200064" (type 0) or
// "200038" (type 1: the carrier's answer cannot be used).
// The service is kept alive until its request has ended. cancelAll() ends every running request;
// their completions run at once with "200028". The run the manager served has ended then: a request
// started later (a step of the service chain that was under way) is not sent and answers "200028".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/foundation/Value.h"
#include "platform/net/URLSession.h"

class ZVService;

// Configuration key under which the pinned certificate (DER bytes) travels.
inline constexpr const char* kZVNetworkConfigCertificate = "cert_data";
// Configuration key (boolean): send a type 0 request from the cellular interface.
inline constexpr const char* kZVNetworkConfigUseCellular = "use_cellular";

enum : int { kZVNetworkTypeGateway = 0, kZVNetworkTypeCarrier = 1 };

class ZVServiceNetwork {
public:
    using Completion = std::function<void(const platform::Value& answer)>;

    virtual ~ZVServiceNetwork() = default;
    virtual void startNetworkInService(const std::shared_ptr<ZVService>& service, int type,
                                       const std::optional<platform::URLRequest>& request, Completion completion) = 0;
    virtual void startNetworkInService(const std::shared_ptr<ZVService>& service, int type,
                                       const std::optional<platform::URLRequest>& request,
                                       const platform::Dictionary& configuration, Completion completion) = 0;
};

class ZVNetworkManager final : public ZVServiceNetwork, public std::enable_shared_from_this<ZVNetworkManager> {
public:
    static constexpr std::size_t kMaxAnswerBytes = 512 * 1024;

    // The network class that the orchestrator hands to ZVService.
    static std::shared_ptr<ZVServiceNetwork> create();
    static std::function<std::shared_ptr<ZVServiceNetwork>()> networkClass() { return &ZVNetworkManager::create; }

    ~ZVNetworkManager() override;

    void startNetworkInService(const std::shared_ptr<ZVService>& service, int type,
                               const std::optional<platform::URLRequest>& request, Completion completion) override;
    void startNetworkInService(const std::shared_ptr<ZVService>& service, int type,
                               const std::optional<platform::URLRequest>& request,
                               const platform::Dictionary& configuration, Completion completion) override;

    void cancelAll();
    // Requests started and not yet ended.
    std::size_t runningCount() const;

    // The failure dictionary {"resultCode": code, "desc": its text}.
    static platform::Dictionary failure(const std::string& resultCode);

private:
    ZVNetworkManager();
    struct Running;
    void ended(const std::shared_ptr<Running>& running);
    // Registers a request about to start; false once cancelAll() has been called.
    bool enter(const std::shared_ptr<Running>& running);

    mutable std::mutex mutex_;
    std::set<std::shared_ptr<Running>> running_;
    bool cancelled_ = false;
};
