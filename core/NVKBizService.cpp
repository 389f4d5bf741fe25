#include "NVKBizService.h"

void NVKBizService::asynInitializeWithRequest(const NVKRequestRef&, NVKCompletion) {}
void NVKBizService::parseSDKInfoWithRequest(const NVKRequestRef&, NVKCompletion) {}
void NVKBizService::checkEnvAvailableWithRequest(const NVKRequestRef&, NVKCompletion) {}
void NVKBizService::checkEnvAvailableBaseOnAuthTypeWithRequest(const NVKRequestRef&, NVKCompletion) {}
void NVKBizService::accelerateVerifyWithRequest(const NVKRequestRef&, NVKCompletion) {}
void NVKBizService::getVerifyTokenWithRequest(const NVKRequestRef&, NVKCompletion) {}
void NVKBizService::getMaskNumberWithRequest(const NVKRequestRef&, NVKCompletion) {}
void NVKBizService::getLoginTokenWithRequest(const NVKRequestRef&, NVKCompletion) {}
void NVKBizService::deleteCache() {}
void NVKBizService::debugLoginUIWithRequest(const NVKRequestRef&, NVKCompletion) {}
void NVKBizService::hideLoading() {}
void NVKBizService::dismissLoginViewController(const NVKRequestRef&) {}
