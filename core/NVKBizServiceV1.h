// NVKBizServiceV1: the business service of the legacy interface (milestone 0, four-digit codes). It
// runs the shared flows of NVKBizService with the legacy success code.
#pragma once

#include "NVKBizService.h"

class NVKBizServiceV1 : public NVKBizService {
public:
    using NVKBizService::NVKBizService;

    std::string className() const override { return "NVKBizServiceV1"; }
    // isSuccess YES, "6666".
    NVKResponseRef buildSuccessResponse() override;
};
