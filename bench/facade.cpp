// One verification through the facade (getVerifyTokenWithTimeout, China Telecom HTTP route, nothing
// pre-fetched: one pre-authorisation per call) beside, in the same iterations, the China Telecom
// client's own call and a bare libcurl POST of the same body with the same headers and trust set-up
// (the test CA file, peer and host verified, TLS 1.2 or later, a new connection each time) to the same
// loopback gateway. Each iteration makes one call of each kind in turn; the counters are the medians
// and their ratios to the bare POST, and the bare POST's own phases as curl times them (connect, TLS
// handshake, wait for the answer after the request was sent). The handshake is most of a call, and
// its key exchange is whatever group the host's OpenSSL configuration prefers: a P-384 first
// configuration makes it several times slower than X25519, for both sides of the comparison alike.
// Built into bench_monitoring, so one run gives every row.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "FacadeRig.h"
#include "carriers/china-telecom/QuillonSDK.h"
#include "platform/dispatch/Dispatch.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTimeout = 5.0;

struct Rig {
    facaderig::Gateways gateways;
    std::string started;
    std::string body;  // a body the client sent, for the bare POST
    std::string url;
};

// Made once, on the first facade benchmark, and kept for the rest of the run.
Rig& rig() {
    static Rig* r = [] {
        facaderig::usePhone();
        auto* made = new Rig;
        made->started = facaderig::startFacade();
        made->url = platform::Settings::shared().value("quillon.preauthBaseURL") + QuillonSDK::kPreAuthPath;
        return made;
    }();
    return *r;
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

struct Phases {
    double connect = 0, tls = 0, wait = 0;
};

// The key exchange group of a handshake, read when it is done.
void noteGroup(const SSL* ssl, int where, int) {
    if (!(where & SSL_CB_HANDSHAKE_DONE)) return;
    auto* group = static_cast<std::string*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    const char* name = SSL_group_to_name(const_cast<SSL*>(ssl), SSL_get_negotiated_group(const_cast<SSL*>(ssl)));
    if (group) *group = name ? name : "unknown";
}

CURLcode watchGroup(CURL*, void* sslContext, void* group) {
    SSL_CTX_set_app_data(static_cast<SSL_CTX*>(sslContext), group);
    SSL_CTX_set_info_callback(static_cast<SSL_CTX*>(sslContext), &noteGroup);
    return CURLE_OK;
}

// group: when given, the handshake's key exchange group is written there (a probe, not a timed call).
bool barePost(const std::string& url, const std::string& body, const std::string& caFile, Phases* phases = nullptr,
              std::string* group = nullptr) {
    CURL* easy = curl_easy_init();
    if (!easy) return false;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json; charset=utf-8");
    headers = curl_slist_append(headers, "reqId: 00000000-0000-0000-0000-000000000000");
    headers = curl_slist_append(headers, "deviceId: bench");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(kTimeout * 1000));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    if (group) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, group);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &watchGroup);
    }
    const CURLcode rc = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (phases) {
        curl_off_t connect = 0, app = 0, pre = 0, start = 0;
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect);
        curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &app);
        curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pre);
        curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &start);
        phases->connect = connect / 1000.0;
        phases->tls = (app - connect) / 1000.0;
        phases->wait = (start - pre) / 1000.0;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return rc == CURLE_OK && status == 200;
}

// The China Telecom client's own pre-authorisation on the HTTP route; true on an access code.
bool clientCall(const std::shared_ptr<QuillonSDK>& sdk) {
    std::mutex m;
    std::condition_variable cv;
    int outcome = 0;  // 1 success, -1 failure
    sdk->requestPreAuthCodeWithTimeout(
        kTimeout, kTimeout, true,
        [&](const platform::Dictionary& d) {
            std::lock_guard lk(m);
            outcome = d.count("accessCode") ? 1 : -1;
            cv.notify_all();
        },
        [&](const std::shared_ptr<platform::Error>&) {
            std::lock_guard lk(m);
            outcome = -1;
            cv.notify_all();
        });
    std::unique_lock lk(m);
    cv.wait_for(lk, std::chrono::duration<double>(kTimeout + 5), [&] { return outcome != 0; });
    return outcome == 1;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void BM_FacadeVerifyBesideBarePOST(benchmark::State& state) {
    Rig& r = rig();
    if (r.started != "600000") return state.SkipWithError(("setAuthSDKInfo answered " + r.started).c_str());
    // One verification first: the facade's start-up work is not the row, and its body is the POST's.
    if (const auto code = facaderig::resultCode(facaderig::verifyOnce(kTimeout)); code != "600000")
        return state.SkipWithError(("the first verification answered " + code).c_str());
    const auto sent = r.gateways.telecom->preAuths();
    if (sent.empty()) return state.SkipWithError("the gateway saw no pre-authorisation");
    const std::string body = sent.back().http.body;
    const std::string caFile = platform::Settings::shared().value("tls.caFile");
    auto client = QuillonSDK::initWithSelfKey(gateways::TelecomGateway::kAppKey, gateways::TelecomGateway::kAppSecret);
    std::string group;
    if (!barePost(r.url, body, caFile, nullptr, &group)) return state.SkipWithError("the bare POST failed");
    state.SetLabel("key exchange " + group);

    std::vector<double> bare, own, facade, connect, tls, wait;
    for (auto _ : state) {
        auto t0 = Clock::now();
        Phases p;
        // The gateway refuses the replayed nonce in a short answer; the connection and the exchange are the same.
        if (!barePost(r.url, body, caFile, &p)) return state.SkipWithError("the bare POST failed");
        bare.push_back(msSince(t0));
        connect.push_back(p.connect);
        tls.push_back(p.tls);
        wait.push_back(p.wait);
        t0 = Clock::now();
        if (!clientCall(client)) return state.SkipWithError("the client's call failed");
        own.push_back(msSince(t0));
        t0 = Clock::now();
        const auto got = facaderig::verifyOnce(kTimeout);
        facade.push_back(msSince(t0));
        if (facaderig::resultCode(got) != "600000")
            return state.SkipWithError(("a verification answered " + facaderig::resultCode(got)).c_str());
    }
    const double b = median(bare), c = median(own), f = median(facade);
    state.counters["bare_post_ms"] = b;
    state.counters["bare_connect_ms"] = median(connect);
    state.counters["bare_tls_ms"] = median(tls);
    state.counters["bare_answer_wait_ms"] = median(wait);
    state.counters["client_call_ms"] = c;
    state.counters["facade_ms"] = f;
    state.counters["client_vs_bare"] = b > 0 ? c / b : 0;
    state.counters["facade_vs_bare"] = b > 0 ? f / b : 0;
}
BENCHMARK(BM_FacadeVerifyBesideBarePOST)->Iterations(200)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// What one hand-off costs: a task posted to a serial queue whose thread has slept for the given
// time (in µs), from a poster that stays busy meanwhile, as a verification's threads do between
// their turns. The counter is the median from the post to the task's start. A facade verification
// hands its work on five times (business queue, vendor queue, transfer, token, main queue), each to
// a thread that slept through the previous call; the bare POST runs on its caller throughout.
void BM_HandOffToAQueueIdleFor(benchmark::State& state) {
    const auto idle = std::chrono::microseconds(state.range(0));
    auto queue = platform::dispatch::createSerialQueue("bench.handoff");
    std::vector<double> waits;
    for (auto _ : state) {
        const auto until = Clock::now() + idle;
        while (Clock::now() < until) {
        }
        std::mutex m;
        std::condition_variable cv;
        double waited = -1;
        const auto posted = Clock::now();
        queue->async([&] {
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - posted).count();
            std::lock_guard lk(m);
            waited = us;
            cv.notify_all();
        });
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return waited >= 0; });
        waits.push_back(waited);
    }
    state.counters["handoff_us"] = median(waits);
}
BENCHMARK(BM_HandOffToAQueueIdleFor)->Arg(50)->Arg(500)->Arg(3000)->Iterations(300)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
