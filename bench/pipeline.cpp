// One request through the thread service, the time service, a service that answers at once, the
// guarded completion and a post to the main queue, beside the same two queue hops without the
// pipeline.
#include <benchmark/benchmark.h>

#include <atomic>

#include "core/NVKBizThreadService.h"
#include "monitoring/ZRMConfig.h"
#include "platform/dispatch/Dispatch.h"

namespace {

class AnsweringService : public NVKBizService {
public:
    void getVerifyTokenWithRequest(const NVKRequestRef&, NVKCompletion complete) override {
        auto r = std::make_shared<NVKResponse>();
        r->isSuccess = true;
        r->resultCode = "600000";
        complete(r);
    }
};

void waitOnMain(std::atomic<bool>& done) {
    platform::dispatch::MainQueue::shared().runUntil([&] { return done.load(std::memory_order_acquire); }, 10.0);
}

void BM_Pipeline(benchmark::State& state) {
    // The pipeline alone: no log records stored (their cost is measured with the store).
    ZRMConfig::sharedInstance().setLoggerIsSaveInDB(false);
    auto service = std::make_shared<AnsweringService>();
    auto threads = NVKBizThreadService::create(std::make_shared<NVKTimeService>(service, service));
    for (auto _ : state) {
        std::atomic<bool> done{false};
        auto request = NVKRequest::requestWithRequestId("bench", "");
        request->serviceType = 6;
        request->milestone = 1;
        if (state.range(0)) request->setParam("timeout", 5.0);
        threads->performServiceWithRequest(request, [&done](const NVKResponseRef&) {
            platform::dispatch::MainQueue::shared().async([&done] { done.store(true, std::memory_order_release); });
        });
        waitOnMain(done);
    }
}
BENCHMARK(BM_Pipeline)->Arg(0)->Arg(1)->UseRealTime();

void BM_TwoQueueHops(benchmark::State& state) {
    auto queue = platform::dispatch::createSerialQueue("bench.baseline");
    for (auto _ : state) {
        std::atomic<bool> done{false};
        queue->async([&done] {
            platform::dispatch::MainQueue::shared().async([&done] { done.store(true, std::memory_order_release); });
        });
        waitOnMain(done);
    }
}
BENCHMARK(BM_TwoQueueHops)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
