// The request pipeline: NVKBizThreadService runs a request on the serial business queue (or at once),
// NVKTimeService guards it with an optional time-out and dispatches it by service type to the service
// of its interface.
#pragma once

#include <memory>
#include <string>

#include "core/NVKBizService.h"
#include "platform/dispatch/Dispatch.h"

class NVKTimeService {
public:
    NVKTimeService();
    // Hands the time service its two business services (tests pass their own).
    NVKTimeService(std::shared_ptr<NVKBizService> serviceV1, std::shared_ptr<NVKBizService> serviceV2);

    // Arms the guard and dispatches; returns when the chosen operation returns.
    void performServiceWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    // The dispatch table, without a guard.
    void performSelectorWithRequest(const NVKRequestRef& request, NVKCompletion complete);

    const std::shared_ptr<NVKBizService>& serviceV1() const { return serviceV1_; }
    const std::shared_ptr<NVKBizService>& serviceV2() const { return serviceV2_; }

private:
    std::shared_ptr<NVKBizService> serviceV1_;
    std::shared_ptr<NVKBizService> serviceV2_;
};

class NVKBizThreadService : public std::enable_shared_from_this<NVKBizThreadService> {
public:
    static std::shared_ptr<NVKBizThreadService> create();
    static std::shared_ptr<NVKBizThreadService> create(std::shared_ptr<NVKTimeService> timeService);

    // Returns at once once the request is queued; requests with isNeedThread NO run here and now.
    void performServiceWithRequest(const NVKRequestRef& request, NVKCompletion complete);

    const platform::dispatch::QueueRef& nvkBizQueue() const { return nvkBizQueue_; }
    const std::shared_ptr<NVKTimeService>& timeService() const { return timeService_; }
    std::string description() const;

    // The queue-specific key under which the business queue points to its thread service.
    static const void* queueSpecificKey();

private:
    explicit NVKBizThreadService(std::shared_ptr<NVKTimeService> timeService);

    platform::dispatch::QueueRef nvkBizQueue_;
    std::shared_ptr<NVKTimeService> timeService_;
};
