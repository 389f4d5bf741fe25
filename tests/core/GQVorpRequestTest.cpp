#include <gtest/gtest.h>

#include "platform/device/DeviceProfile.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/GQVorpRequest.h"
#include "gateways/GatewayCrypto.h"
#include "gateways/MakerGateway.h"
#include "platform/net/URLSession.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"

using namespace gateways;
using platform::Dictionary;
using platform::Value;
using Call = MakerGateway::Call;

namespace {

const char* kUploadPayload = R"({"uploadMonitorDTOList":[{"u":{"type":11},"s":""}]})";

// Gathers what one completion delivered. The completion writes it under the mutex, while the tests
// read the fields without a lock, which works only once wait() has returned true. The request
// lambdas hold it by reference, so it has to outlive the call.
struct Outcome {
    std::mutex mutex;
    std::condition_variable cv;
    // A counter and not a flag, so that a completion that runs twice shows up as 2.
    int calls = 0;
    bool ok = false;
    std::string msg;
    std::string aesKey;
    Value result;
    std::thread::id thread;

    void record(bool isSuccess, std::string m, std::string key, Value r) {
        std::lock_guard lk(mutex);
        ++calls;
        ok = isSuccess;
        msg = std::move(m);
        aesKey = std::move(key);
        result = std::move(r);
        thread = std::this_thread::get_id();
        cv.notify_all();
    }
    // Gives false when no completion came within the given seconds, or when waitForGlobalQueue
    // reports false afterwards.
    bool wait(double seconds = 10) {
        std::unique_lock lk(mutex);
        // The predicate is tested before sleeping, so a completion that ran before wait() was
        // entered is not missed, and a spurious wake-up does not end the wait.
        bool got = cv.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return calls > 0; });
        // record() takes the same mutex. Holding it while waiting for the queue would block a
        // second completion and with it the queue being waited for.
        lk.unlock();
        // Answers run on the global queue: a wrong second call would be on it by now.
        return got && platform::dispatch::waitForGlobalQueue(5);
    }
};

// Brings the three completion signatures down to one Outcome. Only the vendor list hands back a
// key; the other two record "", so a check for an empty key says something about the vendor list
// alone.
void start(Call call, Outcome& out) {
    switch (call) {
    case Call::VendorList:
        GQVorpRequest::requestVendorListWithComplete(
            [&out](bool ok, std::string msg, std::string key, Value r) { out.record(ok, msg, key, r); });
        break;
    case Call::Config:
        GQVorpRequest::requestConfigWithComplete([&out](bool ok, std::string msg, Value r) { out.record(ok, msg, "", r); });
        break;
    case Call::Upload:
        GQVorpRequest::uploadMonitorOrLoggerJsonInfo(
            kUploadPayload, [&out](bool ok, std::string msg, Value r) { out.record(ok, msg, "", r); });
        break;
    }
}

const char* name(Call call) {
    switch (call) {
    case Call::VendorList: return "vendor list";
    case Call::Config: return "configuration";
    case Call::Upload: return "upload";
    }
    // Reached only by a value outside the enumerators. It stands after the switch, not in a
    // default label, so compilers can still warn about an enumerator without a case.
    return "?";
}

class GQVorpRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset must come before installSettings(), or it would wipe what the gateway has just
        // installed.
        platform::Settings::shared().reset();
        gateway = std::make_unique<MakerGateway>();
        gateway->installSettings();
        platform::DeviceProfile::update([](platform::DeviceProfile& p) { p.bundleIdentifier = "com.example.host"; });
    }
    // Settings and profile are shared by the whole process, so values left here would reach the
    // next test.
    void TearDown() override {
        gateway.reset();
        platform::Settings::shared().reset();
        platform::DeviceProfile::resetCurrent();
    }

    // Runs the call, checks that exactly one completion came on another thread.
    void run(Call call, Outcome& out) {
        start(call, out);
        // A failed ASSERT leaves run() only, not the test that called it. The caller goes on with
        // the Outcome as it stands.
        ASSERT_TRUE(out.wait()) << name(call);
        EXPECT_EQ(out.calls, 1) << name(call);
        EXPECT_NE(out.thread, std::this_thread::get_id()) << name(call);
    }

    // Held by pointer so that a test can swap in another gateway in mid-run, as the fault cases
    // do.
    std::unique_ptr<MakerGateway> gateway;
};

TEST_F(GQVorpRequestTest, VendorListAgreesAKeyThatOpensTheEntries) {
    Outcome out;
    run(Call::VendorList, out);
    ASSERT_TRUE(out.ok) << out.msg;
    ASSERT_EQ(out.aesKey.size(), 16u);
    // std::isalnum is undefined for negative values other than EOF, and char may be signed, hence
    // the cast.
    for (char c : out.aesKey) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << out.aesKey;
    // Comparing with a one-element list shows two things: the gateway holds the same key as the
    // caller, and this call produced just one session.
    ASSERT_EQ(gateway->sessionKeys(), std::vector<std::string>{out.aesKey});

    EXPECT_TRUE(out.result["requestId"].isString());
    EXPECT_FALSE(out.result["requestId"].asString().empty());
    const Value& modules = out.result["module_list"]["module"];
    ASSERT_TRUE(modules.isArray());
    const auto& expected = MakerGateway::defaultVendors();
    // Fatal on purpose: the loop below indexes the modules by the expected count.
    ASSERT_EQ(modules.asArray().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Value& m = modules.asArray()[i];
        // Enciphered on the wire, opened with the key the completion hands back.
        EXPECT_NE(m["vendor_access_secret"].asString(), expected[i].accessSecret);
        EXPECT_EQ(aesDecryptField(m["vendor_key"].asString(), out.aesKey), expected[i].vendorKey);
        EXPECT_EQ(aesDecryptField(m["vendor_access_id"].asString(), out.aesKey), expected[i].accessId);
        EXPECT_EQ(aesDecryptField(m["vendor_access_secret"].asString(), out.aesKey), expected[i].accessSecret);
    }

    Outcome again;
    run(Call::VendorList, again);
    ASSERT_TRUE(again.ok);
    EXPECT_NE(again.aesKey, out.aesKey);  // a fresh key per call
}

TEST_F(GQVorpRequestTest, ConfigurationAnswerIsPassedWhole) {
    Value model = Value::dictionary({
        {"is_demoted", "true"},
        {"get_config", Value::dictionary({{"is_limited", "true"}, {"limit_time_hour", 6}, {"limit_count", "3"}})},
        {"upload_log", Value::dictionary({{"start_time", 100}, {"end_time", 200}, {"level", 4}})},
    });
    // Code "0" is the one that counts as success; the refusal test uses "7" for the opposite.
    gateway->setConfigAnswer("0", model);
    Outcome out;
    run(Call::Config, out);
    ASSERT_TRUE(out.ok) << out.msg;
    EXPECT_EQ(out.result["code"].asString(), "0");
    // The dictionaries are compared as wholes, so a nested field that is lost or renamed on the
    // way fails here too.
    EXPECT_EQ(out.result["model"], model);
}

TEST_F(GQVorpRequestTest, UploadSendsThePayloadAndIdentity) {
    Value module = Value::dictionary({
        {"limited_info", Value::dictionary({{"is_limited", "true"}, {"msg", "m"}, {"limit_time_hour", 1}, {"limit_count", 10}})},
        {"upload_log", Value::dictionary({{"start_time", 1}, {"end_time", 2}, {"level", 5}})},
    });
    gateway->setUploadModule(module);
    Outcome out;
    run(Call::Upload, out);
    ASSERT_TRUE(out.ok) << out.msg;
    EXPECT_EQ(out.result["module"], module);
    ASSERT_EQ(gateway->uploads().size(), 1u);
    // Compares parsed values and not text, so key order and spacing in the sent body do not
    // matter.
    EXPECT_EQ(gateway->uploads()[0], *platform::parseJSON(kUploadPayload));
    HTTPRequest rq = gateway->requests().at(0);
    EXPECT_EQ(rq.method, "POST");
    EXPECT_EQ(rq.path(), GQVorpRequest::kUploadPath);
    // The app id is the bundle identifier that SetUp() put into the device profile.
    EXPECT_EQ(rq.header("x-vorp-app-id"), "com.example.host");
    EXPECT_EQ(rq.header("x-vorp-sdk-version"), "2.10.1");
}

// Uploads come in runs and share one connection kept alive; the other calls take one each.
TEST_F(GQVorpRequestTest, UploadsShareAKeptConnectionOtherCallsTakeTheirOwn) {
    // A grace no slow run outlasts; closeIdleConnections() ends it.
    platform::Settings::shared().set("net.keepAliveSeconds", "60");
    struct CloseKept {
        ~CloseKept() { platform::URLSession::closeIdleConnections(); }
    } closeKept;
    for (int i = 0; i < 3; ++i) {
        Outcome out;
        start(Call::Upload, out);
        // Each upload of a run starts as the one before has answered, as the upload engine does.
        std::unique_lock lk(out.mutex);
        ASSERT_TRUE(out.cv.wait_for(lk, std::chrono::seconds(10), [&] { return out.calls > 0; }));
        ASSERT_TRUE(out.ok) << out.msg;
    }
    EXPECT_EQ(gateway->server().connectionCount(), 1u);
    platform::URLSession::closeIdleConnections();
    ASSERT_TRUE(platform::dispatch::waitForGlobalQueue(5));
    for (int i = 0; i < 2; ++i) {
        Outcome out;
        run(Call::Config, out);
        ASSERT_TRUE(out.ok) << out.msg;
    }
    EXPECT_EQ(gateway->server().connectionCount(), 3u);
    EXPECT_EQ(gateway->callCount(MakerGateway::Call::Upload), 3u);
}

// The uploader's way of calling: block the calling thread until the completion has run.
TEST_F(GQVorpRequestTest, UploadCallerMayBlockItsThreadOnASemaphore) {
    // The working server has to come first, because stop() is not undone within this test.
    for (bool serverUp : {true, false}) {
        SCOPED_TRACE(serverUp ? "gateway up" : "gateway down");
        if (!serverUp) gateway->server().stop();
        platform::dispatch::Semaphore done;
        // Starts as the opposite of the expected result, so the check holds only if the completion
        // really wrote it.
        bool ok = !serverUp;
        GQVorpRequest::uploadMonitorOrLoggerJsonInfo(kUploadPayload, [&](bool isSuccess, std::string, Value) {
            ok = isSuccess;
            done.signal();
        });
        // If the completion were delivered on this blocked thread, signal() could not run and the
        // wait would not end. The wait also keeps ok and done alive while the lambda refers to
        // them.
        done.wait();
        EXPECT_EQ(ok, serverUp);
    }
}

TEST_F(GQVorpRequestTest, RefusalIsAFailureThatKeepsTheAnswer) {
    gateway->setConfigAnswer("7", Value());
    gateway->setCode(Call::VendorList, "1002", "app not registered");
    gateway->setCode(Call::Upload, "22", "offline");
    for (Call call : {Call::VendorList, Call::Config, Call::Upload}) {
        SCOPED_TRACE(name(call));
        Outcome out;
        run(call, out);
        // A refusal differs from a transport fault in its result: the answer's dictionary comes
        // through with its requestId, where a broken connection gives an empty one.
        EXPECT_FALSE(out.ok);
        EXPECT_TRUE(out.aesKey.empty());
        ASSERT_TRUE(out.result.isDictionary());
        EXPECT_TRUE(out.result["requestId"].isString());
    }
    Outcome config;
    run(Call::Config, config);
    EXPECT_EQ(config.result["code"].asString(), "7");
    Outcome vendors;
    run(Call::VendorList, vendors);
    EXPECT_EQ(vendors.msg, "app not registered");
}

TEST_F(GQVorpRequestTest, EveryFaultGivesOneFailedCompletion) {
    // Far below the 5 second delay used below, so that case ends by time-out and well inside the
    // 10 seconds that wait() allows.
    platform::Settings::shared().set("vorp.timeout", "0.3");
    TestCA stranger("Stranger CA");
    auto otherHostGateway = [] {
        MakerGateway::Options o;
        o.certificateNames = {TestCA::kOtherHost};
        return std::make_unique<MakerGateway>(o);
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool dictionaryWithCode;  // the gateway answered a dictionary that must come through
        // The empty default matches any message, since find("") returns 0. Only the "not HTTP"
        // case asks for particular words.
        const char* msgPart = "";  // what the failure's text must say
    };
    // The lambdas capture by reference, so each acts on the gateway that exists when arrange()
    // runs, not on the one present when the table is built.
    const std::vector<Case> cases = {
        {"gateway down", [&] { gateway->server().stop(); }, false},
        {"answer slower than the time-out",
         [&] {
             gateway->server().setFault(Fault::Delay);
             gateway->server().setDelaySeconds(5);
         },
         false},
        {"closed without an answer", [&] { gateway->server().setFault(Fault::CloseWithoutAnswer); }, false},
        {"HTTP 500", [&] { gateway->server().setFault(Fault::Status500); }, true},
        {"not JSON", [&] { gateway->server().setFault(Fault::NotJSON); }, false},
        {"not HTTP",
         [&] {
             gateway->server().setRawAnswer("\x16\x03garbage\r\n\r\n" + std::string(2048, '\xfe'));
             gateway->server().setFault(Fault::RawAnswer);
         },
         false, "not HTTP"},
        {"JSON nested 100,000 levels deep",
         [&] {
             // The brackets balance and the length is right (20 + 200,000 + 1 = 200,021 bytes),
             // which leaves the depth as the reason to fail. A parser that recurses without a
             // limit could exhaust its stack here.
             const std::string body = "{\"code\":\"0\",\"model\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
             gateway->server().setRawAnswer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
             gateway->server().setFault(Fault::RawAnswer);
         },
         false},
        {"certificate for another host",
         [&] {
             // The loop has installed the settings of the gateway being replaced, so the new one
             // must install its own.
             gateway = otherHostGateway();
             gateway->installSettings();
         },
         false},
        {"gateway CA not trusted",
         [&] { platform::Settings::shared().set("tls.caFile", stranger.certificateFile()); },
         false},
        {"system store only", [&] { platform::Settings::shared().set("tls.caFile", ""); }, false},
    };
    for (const auto& c : cases) {
        for (Call call : {Call::VendorList, Call::Config, Call::Upload}) {
            SCOPED_TRACE(std::string(c.name) + " / " + name(call));
            // Faults and a stopped server stay with a gateway, so each call gets a new one. Its
            // settings go in before arrange(), which lets a case override them.
            gateway = std::make_unique<MakerGateway>();
            gateway->installSettings();
            c.arrange();
            Outcome out;
            run(call, out);
            EXPECT_FALSE(out.ok);
            EXPECT_FALSE(out.msg.empty());
            EXPECT_NE(out.msg.find(c.msgPart), std::string::npos) << out.msg;
            EXPECT_TRUE(out.aesKey.empty());
            // Even without a usable answer the result is a dictionary, not null, so callers can
            // look up keys in it.
            ASSERT_TRUE(out.result.isDictionary());
            if (c.dictionaryWithCode)
                EXPECT_EQ(out.result["code"].asString(), "500");
            else
                EXPECT_TRUE(out.result.asDictionary().empty());
        }
    }
}

TEST_F(GQVorpRequestTest, BadLocalInputFailsWithoutSending) {
    struct Case {
        const char* name;
        Call call;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"no gateway key", Call::VendorList, [] { platform::Settings::shared().remove("vorp.publicKey"); }},
        {"gateway key not a key", Call::VendorList, [] { platform::Settings::shared().set("vorp.publicKey", "garbage"); }},
        {"gateway key too short", Call::VendorList,
         [] { platform::Settings::shared().set("vorp.publicKey", RSAKeyPair(1024).publicKeyPEM()); }},
        {"gateway address in the clear", Call::Config,
         [this] {
             std::string url = gateway->baseURL();
             platform::Settings::shared().set("vorp.baseURL", "http" + url.substr(5));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        Outcome out;
        run(c.call, out);
        EXPECT_FALSE(out.ok);
        EXPECT_FALSE(out.msg.empty());
        // Puts the gateway's settings back, so that the next case fails for its own reason.
        gateway->installSettings();
    }
    Outcome upload;
    // Valid JSON, but an array at the top level, which the upload does not accept as a payload.
    GQVorpRequest::uploadMonitorOrLoggerJsonInfo("[1,2]", [&](bool ok, std::string m, Value r) { upload.record(ok, m, "", r); });
    ASSERT_TRUE(upload.wait());
    EXPECT_EQ(upload.calls, 1);
    EXPECT_FALSE(upload.ok);
    // Checked last because the same gateway served all the cases above, so one count covers them
    // together.
    EXPECT_EQ(gateway->server().connectionCount(), 0u);
}

}  // namespace
