#include "core/NVKBizThreadService.h"

#include "core/NVKBizServiceV1.h"
#include "core/NVKBizServiceV2.h"
#include "monitoring/NVKLogger.h"
#include "core/NVKResultCode.h"
#include "core/NVKTimer.h"
#include "platform/dispatch/CallOnceBeforeDeadline.h"

using platform::Value;

// ---- NVKTimeService ----

NVKTimeService::NVKTimeService()
    : NVKTimeService(std::make_shared<NVKBizServiceV1>(), std::make_shared<NVKBizServiceV2>()) {}

// Either service may be null; requests for its milestone then end without an answer.
NVKTimeService::NVKTimeService(std::shared_ptr<NVKBizService> serviceV1, std::shared_ptr<NVKBizService> serviceV2)
    : serviceV1_(std::move(serviceV1)), serviceV2_(std::move(serviceV2)) {}

namespace {

// The caller's completion, raced for by the results and the time-out under the per-request lock:
// results pass until the time-out has answered, and the time-out answers only before any result.
using GuardedCompletion = platform::dispatch::CallOnceBeforeDeadline<NVKCompletion>;

// What the guarded completion shares: the race, the request, and the slot of the timer. The timer
// lives in this slot, so a service that drops the completion unanswered also drops the timer, and no
// time-out comes.
struct Guard {
    std::shared_ptr<GuardedCompletion> race;
    NVKRequestRef request;
    std::shared_ptr<NVKTimer> timer;
};

// The "timeout" parameter counts when it is text or a number; text reads as a decimal number.
bool readTimeout(const Value& v, double& seconds) {
    if (v.isString()) {
        seconds = platform::decimalValueOfText(v.asString());
        return true;
    }
    if (v.isNumber()) {
        seconds = v.asDouble();
        return true;
    }
    return false;
}

}  // namespace

void NVKTimeService::performServiceWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    if (!request) return;
    auto lock = std::make_shared<std::mutex>();
    request->setGuardLock(lock);

    auto guard = std::make_shared<Guard>();
    guard->race = std::make_shared<GuardedCompletion>(complete, GuardedCompletion::Policy::UntilDeadline, lock);
    guard->request = request;

    double timeout = 0;
    if (request->isNeedTimer && readTimeout(request->param("timeout"), timeout)) {
        auto timer = NVKTimer::create();
        timer->setDuration(timeout > 0 ? timeout : 3.0);
        // The time-out action shares the race and the request, never the guard itself: the guard
        // owns the timer. A request marked answered under the lock (the login page took it over)
        // gets no time-out either.
        timer->setBlock([race = guard->race, request] {
            race->expireIf([&] { return !request->isCalled; },
                           [&](const NVKCompletion& answer) {
                               request->isTimout = true;
                               auto response = std::make_shared<NVKResponse>();
                               response->isSuccess = false;
                               response->resultCode = NVKResultCode::code(NVKResult::Timeout, request->milestone);
                               response->msg = NVKResultCode::message(NVKResult::Timeout, request->milestone);
                               if (NVKLogger::isActive())
                                   NVKLogger::debugLogger("performServiceWithRequest,request = " + request->description() +
                                                          ",response = " + response->description());
                               if (answer) answer(response);
                               request->isCalled = true;
                           });
        });
        guard->timer = timer;
        timer->startTimer();
    }

    NVKCompletion guarded = [guard](const NVKResponseRef& response) {
        guard->race->answer([&](const NVKCompletion& answer) {
            if (guard->timer) {
                guard->timer->stopTimer();
                guard->timer.reset();
            }
            if (NVKLogger::isActive())
                NVKLogger::debugLogger("performServiceWithRequest,request = " + guard->request->description(),
                                       platform::Dictionary{{"response", response ? response->description() : std::string()}});
            if (answer) answer(response);
            guard->request->isCalled = true;
        });
    };
    guard.reset();
    performSelectorWithRequest(request, std::move(guarded));
}

void NVKTimeService::performSelectorWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    const auto& service = request->milestone == 0 ? serviceV1_ : serviceV2_;
    if (!service) return;
    switch (request->serviceType) {
        case NVKServiceTypeInitialize: service->asynInitializeWithRequest(request, std::move(complete)); break;
        case NVKServiceTypeParseSDKInfo: service->parseSDKInfoWithRequest(request, std::move(complete)); break;
        case NVKServiceTypeCheckEnv: service->checkEnvAvailableWithRequest(request, std::move(complete)); break;
        case NVKServiceTypeCheckEnvAuthType: service->checkEnvAvailableBaseOnAuthTypeWithRequest(request, std::move(complete)); break;
        case NVKServiceTypeAccelerateVerify: service->accelerateVerifyWithRequest(request, std::move(complete)); break;
        case NVKServiceTypeVerifyToken: service->getVerifyTokenWithRequest(request, std::move(complete)); break;
        case NVKServiceTypeMaskNumber: service->getMaskNumberWithRequest(request, std::move(complete)); break;
        case NVKServiceTypeLoginToken: service->getLoginTokenWithRequest(request, std::move(complete)); break;
        case NVKServiceTypeDeleteCache: service->deleteCache(); break;
        case NVKServiceTypeDebugLoginUI:
            if (service->offersDebugLoginUI()) service->debugLoginUIWithRequest(request, std::move(complete));
            break;
        case NVKServiceTypeHideLoading:
            if (service->offersHideLoading()) service->hideLoading();
            break;
        case NVKServiceTypeDismissLoginViewController:
            if (service->offersDismissLoginViewController()) service->dismissLoginViewController(request);
            break;
        default: break;
    }
}

// ---- NVKBizThreadService ----

std::shared_ptr<NVKBizThreadService> NVKBizThreadService::create() {
    return create(std::make_shared<NVKTimeService>());
}

// performServiceWithRequest needs weak_from_this, which gives a usable pointer only when a
// shared_ptr owns the object, so instances are made here.
std::shared_ptr<NVKBizThreadService> NVKBizThreadService::create(std::shared_ptr<NVKTimeService> timeService) {
    return std::shared_ptr<NVKBizThreadService>(new NVKBizThreadService(std::move(timeService)));
}

NVKBizThreadService::NVKBizThreadService(std::shared_ptr<NVKTimeService> timeService)
    : timeService_(std::move(timeService)) {
    nvkBizQueue_ = platform::dispatch::createSerialQueue("nvk.biz." + description());
    // Ties the queue to this instance, so code can ask whether it is running on this very queue.
    nvkBizQueue_->setSpecific(queueSpecificKey(), this);
}

const void* NVKBizThreadService::queueSpecificKey() {
    // Only the address serves as the key; being static, it stays the same for the whole process.
    static const char key = 0;
    return &key;
}

std::string NVKBizThreadService::description() const {
    return "<NVKBizThreadService: " + platform::pointerText(this) + ">";
}

void NVKBizThreadService::performServiceWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    if (!request) return;
    std::weak_ptr<NVKBizThreadService> weak = weak_from_this();
    auto task = [weak, request, complete = std::move(complete)]() mutable {
        // A task still waiting when the service goes away ends here without calling the
        // completion.
        auto self = weak.lock();
        if (!self) return;
        self->timeService_->performServiceWithRequest(request, std::move(complete));
    };
    // Queued requests start one after another in the order given. Otherwise the task runs at once
    // on the caller's thread, before this method returns.
    if (request->isNeedThread)
        nvkBizQueue_->async(std::move(task));
    else
        task();
}
