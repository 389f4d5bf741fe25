// NVKCMVendorHandler: the China Mobile carrier handler, over the China Mobile client's shared facade
// (registration, time-out, verification token, scrip deletion) and its orchestrator (masked number,
// login token). Registration happens when the handler is made; the client is process-wide, so a new
// handler re-registers the new access id and secret.
//
// The time-out goes to the client in milliseconds and, with the request type and capability code,
// travels with each call, so requests of the two interfaces running together keep their own values.
// Answers arrive on the main thread (the client's completions) and reach the completion once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/NVKVendorHandlerSupport.h"
#include "core/NVKVendorService.h"
#include "platform/foundation/Value.h"

class ZVSDKLogin;

class NVKCMVendorHandler : public platform::Object, public NVKVendorInterface {
public:
    static constexpr const char* kVendorKey = "cm_zyhl";

    static std::shared_ptr<NVKCMVendorHandler> initWithVendorConfig(const NVKVendorConfigRef& vendorConfig);

    NVKVendorConfigRef vendorConfig() const override { return vendorConfig_; }
    ZVSDKLogin& sdkLogin() const { return *sdkLogin_; }

    bool offersGetVerifyToken() const override { return true; }
    void getVerifyTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    bool offersGetMaskNumber() const override { return true; }
    void getMaskNumberWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    bool offersGetLoginToken() const override { return true; }
    void getLoginTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    bool offersDeleteCache() const override { return true; }
    void deleteCache() override;

    std::string className() const override { return "NVKCMVendorHandler"; }
    // Never shows the secret.
    std::string description() const override;

    // What an answer handler needs of its request.
    struct RequestState {
        double timeout = NVKVendorHandlerSupport::kDefaultTimeout;
        std::int64_t milestone = 0;
    };
    // The client's answers turned into responses (result and info as the client gives them).
    static NVKResponseRef cmVerifyTokenResultHandler(const RequestState& state, const platform::Value& result);
    static NVKResponseRef cmMaskNumberResultHandler(const RequestState& state, const platform::Value& result,
                                                    const platform::Value& info);
    static NVKResponseRef cmLoginTokenResultHandler(const RequestState& state, const platform::Value& result,
                                                    const platform::Value& info);

private:
    NVKCMVendorHandler() = default;
    static RequestState stateOf(const NVKRequestRef& request);

    NVKVendorConfigRef vendorConfig_;
    ZVSDKLogin* sdkLogin_ = nullptr;
};
