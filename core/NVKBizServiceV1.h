// NVKBizServiceV1: the business service of the legacy interface (milestone 0, four-digit codes).
//
// The legacy interface has no info string: the carriers' configurations come only from the gateway's
// vendor list, fetched by the environment check and kept in memory for the process. Nothing is
// persisted, there is no verification pre-fetch, and a verification token always goes to the carrier;
// the masked number and login access code of the last fetch stay in memory only.
//
// Operations start on the business queue and continue on the threads on which the vendor service and
// the gateway client answer; the shared state lives in NVKConfiguration, whose fields are guarded.
#pragma once

#include <functional>

#include "core/NVKBizService.h"

class NVKBizServiceV1 : public NVKBizService {
public:
    using NVKBizService::NVKBizService;

    std::string className() const override { return "NVKBizServiceV1"; }

    // The base check, then the vendor list: "6666" only with a valid working set.
    void checkEnvAvailableWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    void getVerifyTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    void getMaskNumberWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    void prepareEnvWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    // isSuccess YES, "6666".
    NVKResponseRef buildSuccessResponse() override;

    // The working set when there is a valid one (no gateway request), else the gateway's vendor list
    // (limit of type 2): a set or none, and the response.
    using VendorListComplete = std::function<void(const NVKVendorConfigsRef& configs, const NVKResponseRef& response)>;
    void getVendorListWithRequest(const NVKRequestRef& request, VendorListComplete complete);
};
