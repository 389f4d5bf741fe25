#include "NVKBizServiceV1.h"

NVKResponseRef NVKBizServiceV1::buildSuccessResponse() {
    auto r = NVKBizService::buildSuccessResponse();
    r->resultCode = NVKResultCode::kLegacySuccess;
    return r;
}
