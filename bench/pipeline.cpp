// One request through the thread service, the time service, a service that answers at once, the
// guarded completion and a post to the main queue, beside the same two queue hops without the
// pipeline: as rows of their own, and side by side in the same iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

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

// One request through the pipeline, answered on the main queue; `guarded`: with a time-out.
void onePipelineRequest(NVKBizThreadService& threads, bool guarded) {
    std::atomic<bool> done{false};
    auto request = NVKRequest::requestWithRequestId("bench", "");
    request->serviceType = 6;
    request->milestone = 1;
    if (guarded) request->setParam("timeout", 5.0);
    threads.performServiceWithRequest(request, [&done](const NVKResponseRef&) {
        platform::dispatch::MainQueue::shared().async([&done] { done.store(true, std::memory_order_release); });
    });
    waitOnMain(done);
}

// A task on `queue` that posts to the main queue, and the main queue's wait for it.
void twoQueueHops(const platform::dispatch::QueueRef& queue) {
    std::atomic<bool> done{false};
    queue->async([&done] {
        platform::dispatch::MainQueue::shared().async([&done] { done.store(true, std::memory_order_release); });
    });
    waitOnMain(done);
}

void BM_Pipeline(benchmark::State& state) {
    // The pipeline alone: no log records stored (their cost is measured with the store).
    ZRMConfig::sharedInstance().setLoggerIsSaveInDB(false);
    auto service = std::make_shared<AnsweringService>();
    auto threads = NVKBizThreadService::create(std::make_shared<NVKTimeService>(service, service));
    for (auto _ : state) {
        onePipelineRequest(*threads, state.range(0) != 0);
    }
}
BENCHMARK(BM_Pipeline)->Arg(0)->Arg(1)->UseRealTime();

void BM_TwoQueueHops(benchmark::State& state) {
    auto queue = platform::dispatch::createSerialQueue("bench.baseline");
    for (auto _ : state) {
        twoQueueHops(queue);
    }
}
BENCHMARK(BM_TwoQueueHops)->UseRealTime();

// Both of the above in the same iterations, one of each in turn, so that the machine's load falls on
// both alike; the counters are the medians and their ratio. Arg: 1 with the time-out guard.
void BM_PipelineBesideTwoQueueHops(benchmark::State& state) {
    ZRMConfig::sharedInstance().setLoggerIsSaveInDB(false);
    auto service = std::make_shared<AnsweringService>();
    auto threads = NVKBizThreadService::create(std::make_shared<NVKTimeService>(service, service));
    auto queue = platform::dispatch::createSerialQueue("bench.baseline");
    using Clock = std::chrono::steady_clock;
    std::vector<double> pipeline, hops;
    for (auto _ : state) {
        auto t0 = Clock::now();
        onePipelineRequest(*threads, state.range(0) != 0);
        pipeline.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        t0 = Clock::now();
        twoQueueHops(queue);
        hops.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double p = median(pipeline), h = median(hops);
    state.counters["pipeline_us"] = p;
    state.counters["two_hops_us"] = h;
    state.counters["pipeline_vs_hops"] = h > 0 ? p / h : 0;
}
BENCHMARK(BM_PipelineBesideTwoQueueHops)->Arg(0)->Arg(1)->Iterations(10000)->Repetitions(9)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
