// NVKCUVendorHandler: the China Unicom carrier handler, over the client's process-wide facade (a new
// handler registers its access id and secret on the same client). Every request is one pre-check;
// the net type is read when the request starts: 0 when cellular is the route (the client's HTTPS),
// 1 when cellular has an IPv4 address without being the route (its bound TLS socket), -1 otherwise.
//
// The client answers on the main queue, exactly once per request; the listener builds the response
// and calls the completion.
#pragma once

#include <memory>
#include <string>

#include "core/NVKVendorHandlerSupport.h"
#include "core/NVKVendorService.h"
#include "carriers/china-unicom/KivAuthHelper.h"
#include "platform/foundation/Value.h"

class NVKCUVendorHandler : public platform::Object, public NVKVendorInterface {
public:
    static constexpr const char* kVendorKey = "cu_xw";

    static std::shared_ptr<NVKCUVendorHandler> initWithVendorConfig(const NVKVendorConfigRef& vendorConfig);

    NVKVendorConfigRef vendorConfig() const override { return vendorConfig_; }
    KivAuthHelper& kivAuthHelper() const { return KivAuthHelper::getInstance(); }

    bool offersGetVerifyToken() const override { return true; }
    void getVerifyTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    bool offersGetMaskNumber() const override { return true; }
    void getMaskNumberWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    bool offersGetLoginToken() const override { return true; }
    void getLoginTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    // The China Unicom client keeps no cache to delete.
    bool offersDeleteCache() const override { return true; }
    void deleteCache() override {}

    // 0, 1 or -1, as above.
    static int netType();

    struct RequestState {
        double timeout = NVKVendorHandlerSupport::kDefaultTimeout;
        int netType = -1;
        std::int64_t milestone = 0;
        bool isGetMaskNumber = false;
    };
    // The listeners of the access-code call (masked number and login token) and of the verification.
    static void cuAccessCodeListener(const RequestState& state, const platform::Value& data, const NVKCompletion& complete);
    static void cuMobileAuthListener(const RequestState& state, const platform::Value& data, const NVKCompletion& complete);

    std::string className() const override { return "NVKCUVendorHandler"; }
    std::string description() const override;

private:
    NVKCUVendorHandler() = default;
    RequestState stateOf(const NVKRequestRef& request, bool isGetMaskNumber) const;

    NVKVendorConfigRef vendorConfig_;
};
