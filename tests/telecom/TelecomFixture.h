// Shared set-up of the China Telecom suites: a temporary app home, the loopback gateway trusted through
// the settings, and a runner that counts every callback of one call.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "carriers/china-telecom/QuillonConfigModel.h"
#include "carriers/china-telecom/QuillonSDK.h"
#include "gateways/TelecomGateway.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Settings.h"
#include "support/TestSupport.h"

namespace telecomtest {

enum class Route { HTTP, Socket };

inline const char* routeName(Route r) { return r == Route::HTTP ? "HTTP route" : "socket route"; }

// Counts every callback but keeps the details of the first one alone. A value of -1 for seconds
// means that no answer has come yet.
struct Outcome {
    mutable std::mutex mutex;
    int completions = 0;
    int failures = 0;
    platform::Dictionary result;
    std::shared_ptr<platform::Error> error;
    double seconds = -1;
    bool onMain = false;

    // Adds both kinds, so a completion followed by a failure counts as two answers, not as one of
    // each that looks fine.
    int calls() const {
        std::lock_guard lk(mutex);
        return completions + failures;
    }
};

class TelecomFixture : public ::testing::Test {
protected:
    // One authority serves the whole suite, and each test's gateway shares it through the options.
    static void SetUpTestSuite() { ca_ = std::make_shared<gateways::TestCA>(); }
    static void TearDownTestSuite() { ca_.reset(); }

    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and home_
        // is copied only afterwards.
        std::string tmpl = (std::filesystem::temp_directory_path() / "pirelox-telecom-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        home_ = tmpl;
        // The home is set first so that what the gateway and the SDK object store lands in the
        // temporary directory, and the gateway's settings are in place before the SDK object is
        // built.
        platform::Settings::shared().set("app.home", home_);
        gateway_ = std::make_unique<gateways::TelecomGateway>(gateways::TelecomGateway::Options{ca_, {"127.0.0.1"}});
        gateway_->installSettings(true);
        sdk_ = QuillonSDK::initWithSelfKey(gateways::TelecomGateway::kAppKey, gateways::TelecomGateway::kAppSecret);
    }

    void TearDown() override {
        sdk_.reset();
        // Let answers still on their way land before the gateway goes.
        testsupport::settle();
        gateway_.reset();
        platform::Settings::shared().reset();
        // With an error code remove_all does not throw on a failed deletion, so a leftover
        // directory cannot fail the test.
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // All four intervals get the same value, so one number governs the run whichever route it
    // takes.
    static std::shared_ptr<QuillonConfigModel> model(double seconds) {
        auto m = QuillonConfigModel::initWithDefaultConfig();
        m->setApiTimeoutInterval(seconds);
        m->setTimeoutIntervalForResource(seconds);
        m->setSocketConnectTimeoutInterval(seconds);
        m->setSocketTotalTimeoutInterval(seconds);
        return m;
    }

    // Runs one pre-authorisation and waits for its answer, then a little longer for a wrong second one.
    std::shared_ptr<Outcome> run(Route route, double timeout = 2.0, bool qhx = true, std::shared_ptr<QuillonSDK> sdk = nullptr) {
        // Both callbacks own a share of the outcome, so one that arrives after run() has returned
        // still writes to live memory.
        auto out = std::make_shared<Outcome>();
        const auto start = std::chrono::steady_clock::now();
        auto elapsed = [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
        QuillonSDK::Completion completion = [out, elapsed](const platform::Dictionary& r) {
            std::lock_guard lk(out->mutex);
            // The first answer of either kind wins: after a failure a completion raises its
            // counter to 1, but failures is no longer 0 and the result stays empty.
            if (++out->completions == 1 && out->failures == 0) {
                out->result = r;
                out->seconds = elapsed();
                out->onMain = platform::dispatch::MainQueue::isMainThread();
            }
        };
        QuillonSDK::Failure failure = [out, elapsed](const std::shared_ptr<platform::Error>& e) {
            std::lock_guard lk(out->mutex);
            if (++out->failures == 1 && out->completions == 0) {
                out->error = e;
                out->seconds = elapsed();
                out->onMain = platform::dispatch::MainQueue::isMainThread();
            }
        };
        auto& s = sdk ? *sdk : *sdk_;
        if (qhx) s.requestPreAuthCode(model(timeout), route == Route::HTTP, completion, failure);
        else s.requestPreAuth(model(timeout), route == Route::HTTP, completion, failure);
        // The result is not checked here; a run without an answer comes back with zero calls and
        // fails in expectFailure or expectSuccess.
        testsupport::runMainUntil([&] { return out->calls() > 0; }, timeout + 3.0);
        testsupport::settle();
        return out;
    }

    // Expects exactly one failure with the code within the time-out plus half a second.
    static void expectFailure(const Outcome& out, std::int64_t code, double timeout) {
        std::lock_guard lk(out.mutex);
        EXPECT_EQ(out.completions, 0);
        // A fatal assertion leaves only this helper, so the calling test carries on after it.
        ASSERT_EQ(out.failures, 1);
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->domain(), QuillonSDK::kErrorDomain);
        EXPECT_EQ(out.error->code(), code) << out.error->description();
        EXPECT_LE(out.seconds, timeout + 0.5);
    }

    static void expectSuccess(const Outcome& out) {
        std::lock_guard lk(out.mutex);
        EXPECT_EQ(out.failures, 0) << (out.error ? out.error->description() : std::string());
        ASSERT_EQ(out.completions, 1);
        // The result may be a number or text, and both forms are compared as text.
        EXPECT_EQ(platform::textOrNumber(out.result.at("result")), "0");
        EXPECT_EQ(platform::stringValue(out.result, "number"), gateways::TelecomGateway::kNumber);
        EXPECT_FALSE(platform::stringValue(out.result, "accessCode").empty());
        // The opened fields sit at the top level, so the envelope they came in must be gone.
        EXPECT_FALSE(out.result.count("data"));
    }

    static std::shared_ptr<gateways::TestCA> ca_;
    std::string home_;
    std::unique_ptr<gateways::TelecomGateway> gateway_;
    std::shared_ptr<QuillonSDK> sdk_;
};

// Being inline, the definition can stay in the header that several test sources include without
// clashing at link time.
inline std::shared_ptr<gateways::TestCA> TelecomFixture::ca_;

}  // namespace telecomtest
