// NVKCTVendorHandler: the China Telecom carrier handler. Each handler owns its own client facade,
// registered with the configuration's access id and secret when the handler is made. Every request is
// one pre-authorisation: over the client's HTTP load when internet reachability is cellular, over its
// socket load otherwise (decided once, when the request starts), bounded by the request's time-out.
//
// Answers arrive on the client's threads (the socket route on the main queue, the HTTP route on the
// network component's thread) and reach the completion exactly once; a second answer for the same
// request is dropped.
#pragma once

#include <memory>
#include <string>

#include "core/NVKVendorHandlerSupport.h"
#include "core/NVKVendorService.h"
#include "carriers/china-telecom/QuillonSDK.h"
#include "platform/foundation/Value.h"

class NVKCTVendorHandler : public platform::Object, public NVKVendorInterface {
public:
    static constexpr const char* kVendorKey = "ct_sjl";

    // Registers the configuration's access id and secret with a new client facade.
    static std::shared_ptr<NVKCTVendorHandler> initWithVendorConfig(const NVKVendorConfigRef& vendorConfig);

    NVKVendorConfigRef vendorConfig() const override { return vendorConfig_; }
    const std::shared_ptr<QuillonSDK>& accountSDK() const { return accountSDK_; }

    bool offersGetVerifyToken() const override { return true; }
    void getVerifyTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    bool offersGetMaskNumber() const override { return true; }
    void getMaskNumberWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    bool offersGetLoginToken() const override { return true; }
    void getLoginTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    // The China Telecom client keeps no cache of its own.
    bool offersDeleteCache() const override { return true; }
    void deleteCache() override {}

    // One pre-authorisation for the request; the masked-number flag picks the failure code and
    // whether the number is handed on.
    void requestPreAuthCodeWithRequest(const NVKRequestRef& request, bool isGetMaskNumber, NVKCompletion complete);

    std::string className() const override { return "NVKCTVendorHandler"; }
    // Never shows the secret.
    std::string description() const override;

    // What one request's answer handlers share: its time-out, route, interface and operation.
    struct RequestState {
        double timeout = NVKVendorHandlerSupport::kDefaultTimeout;
        bool isReachableViaWWAN = false;
        std::int64_t milestone = 0;
        bool isGetMaskNumber = false;
    };
    // The completion's and the failure's handling of a client answer: build the response and hand it
    // to whoever is still in the slot.
    static void ctPreAuthCompletionHandler(const RequestState& state, const platform::Value& result,
                                           const std::shared_ptr<NVKCallOnceSlot>& slot);
    static void ctPreAuthFailureHandler(const RequestState& state, const std::shared_ptr<platform::Error>& error,
                                        const std::shared_ptr<NVKCallOnceSlot>& slot);

private:
    NVKCTVendorHandler() = default;

    NVKVendorConfigRef vendorConfig_;
    std::shared_ptr<QuillonSDK> accountSDK_;
};
