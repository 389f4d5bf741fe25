// A network object whose answers the test scripts, for the services' own logic without a transport:
// it records every request and hands the script the service, the request and the completion.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "carriers/china-mobile/ZVBusiness/ZVService.h"
#include "carriers/china-mobile/ZVNetworking/ZVServiceNetwork.h"

namespace mobiletest {

struct Sent {
    int type = 0;
    platform::URLRequest request;
    platform::Dictionary configuration;
};

class FakeNetwork : public ZVServiceNetwork {
public:
    using Script = std::function<void(const std::shared_ptr<ZVService>& service, const Sent& sent, Completion completion)>;

    void startNetworkInService(const std::shared_ptr<ZVService>& service, int type,
                               const std::optional<platform::URLRequest>& request, Completion completion) override {
        startNetworkInService(service, type, request, {}, std::move(completion));
    }
    void startNetworkInService(const std::shared_ptr<ZVService>& service, int type,
                               const std::optional<platform::URLRequest>& request,
                               const platform::Dictionary& configuration, Completion completion) override {
        Sent s{type, request.value_or(platform::URLRequest{}), configuration};
        Script run;
        {
            std::lock_guard lk(mutex);
            sent.push_back(s);
            run = script;
        }
        if (run) run(service, s, std::move(completion));
    }

    std::vector<Sent> requests() {
        std::lock_guard lk(mutex);
        return sent;
    }

    std::mutex mutex;
    std::vector<Sent> sent;
    Script script;
};

// The service's network class: always this fake.
inline ZVServiceNetworkClass networkClassOf(const std::shared_ptr<FakeNetwork>& fake) {
    return [fake]() -> std::shared_ptr<ZVServiceNetwork> { return fake; };
}

}  // namespace mobiletest
