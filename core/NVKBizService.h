// NVKBizService: the operations the pipeline dispatches to, shared by the legacy-interface service
// (NVKBizServiceV1) and the current-interface service (NVKBizServiceV2). An operation a service does
// not offer does nothing and never answers.
#pragma once

#include "NVKRequest.h"

class NVKBizService {
public:
    virtual ~NVKBizService() = default;

    virtual void asynInitializeWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    virtual void parseSDKInfoWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    virtual void checkEnvAvailableWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    virtual void checkEnvAvailableBaseOnAuthTypeWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    virtual void accelerateVerifyWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    virtual void getVerifyTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    virtual void getMaskNumberWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    virtual void getLoginTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    virtual void deleteCache();

    // Optional operations: the pipeline asks first whether the service offers them.
    virtual bool offersDebugLoginUI() const { return false; }
    virtual void debugLoginUIWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    virtual bool offersHideLoading() const { return true; }
    virtual void hideLoading();
    virtual bool offersDismissLoginViewController() const { return true; }
    virtual void dismissLoginViewController(const NVKRequestRef& request);
};

class NVKBizServiceV1 : public NVKBizService {};

class NVKBizServiceV2 : public NVKBizService {
public:
    bool offersDebugLoginUI() const override { return true; }
};
