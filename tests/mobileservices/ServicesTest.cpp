// The number-notify, token and log-report services and the statistics, over a scripted network
// object: what each request carries and how it is signed, how answers become results, what is
// cached, and every way the notify chain ends.
#include <gtest/gtest.h>

#include "FakeNetwork.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceGetToken.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceLogReport.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceNotifyGetPhone.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceOperation.h"
#include "carriers/china-mobile/ZVBusiness/ZVStatistics.h"
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "platform/security/Crypto.h"
#include "support/TempHome.h"

using mobiletest::FakeNetwork;
using mobiletest::Sent;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// The content does not matter to these tests. The bytes only have to reach the network
// configuration unchanged, where they are compared.
platform::Bytes someCertificate() { return platform::Bytes{0x30, 0x82, 0x01, 0x02}; }

// A complete set of chain data that lets a token request through: network type "1", pinning on
// with a certificate, and an address under M005. Each call builds a new dictionary, so tests
// change their copy freely. Note that timeOut is text in milliseconds.
Dictionary baseData() {
    return {{"appid", "app-1"},
            {"appkey", "key-1"},
            {"msgid", "m-1"},
            {"traceId", "t-1"},
            {"sdkVersion", "vantor_iOS_5.8.2"},
            {"client_type", "1"},
            {"networktype", "1"},
            {"timeOut", "3000"},
            {"operatortype", "1"},
            {"operatorName", "中国移动"},
            {"securityPhone", "138****0001"},
            {"phonescrip", "scrip-1"},
            {"userCapaid", "50"},
            {"mobilesystem", "iOS 14.4"},
            {"deviceid", "dev-1"},
            {kZVServiceSDKConfig, Dictionary{{"CLOSE_CERT_VERIFY", false},
                                             {"CERT_INFOS", someCertificate()},
                                             {"DOMAIN_INFOS", Dictionary{{"M005", Dictionary{{"https", "gw.test:8443"}}}}}}}};
}

// What the service passed to its completion. calls stays 0 when the service ends without calling
// it, which one test expects.
struct Ended {
    int calls = 0;
    Value result;
    Array results;
};

// Writes through a reference, so the Ended must live as long as the service can still call back.
// The fake answers inside the call, so a local variable in the test is enough.
ZVServiceCompletion capture(Ended& ended) {
    return [&ended](const Value& result, const Array& results) {
        ++ended.calls;
        ended.result = result;
        ended.results = results;
    };
}

Value bodyOf(const Sent& s) { return platform::parseJSON(s.request.body).value_or(Value()); }

// The first header with exactly this name, or empty text when there is none.
std::string header(const platform::URLRequest& r, const std::string& name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return v;
    return "";
}

// Clears the memory store on both sides of each test, because the token service writes its scrip
// record there as well as to the persistent store.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ZVSDKStorage::resetMemory(); }
    void TearDown() override { ZVSDKStorage::resetMemory(); }

    testsupport::TempHome home;
    std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
};

// --- Token ------------------------------------------------------------------------------------

class TokenTest : public ServiceTest {
protected:
    // Every request gets the same answer, given before startNetworkInService returns, so the
    // outcome can be checked as soon as this function is done. The service is returned for tests
    // that read the logs it keeps in its data.
    std::shared_ptr<ZVServiceGetToken> run(Dictionary data, Value answer, Ended& ended) {
        network->script = [answer](const std::shared_ptr<ZVService>&, const Sent&, ZVServiceNetwork::Completion c) {
            c(answer);
        };
        auto service = std::make_shared<ZVServiceGetToken>(mobiletest::networkClassOf(network));
        service->accessServiceWithData(Value(data), Value(Array{}), capture(ended));
        return service;
    }
    // Reads the persistent copy only. The type name asks for a dictionary, and without a record
    // the result is null.
    static Value scripCache() {
        return ZVSDKStorage::persistentObjectWithKey(ZVServiceOperation::scripCacheKey(), "NSDictionary");
    }
};

TEST_F(TokenTest, RequestIsSignedAndCarriesTheRiskDataThroughThePinnedSession) {
    Ended ended;
    run(baseData(), Value(Dictionary{{"resultCode", "103000"}, {"token", "tk"}}), ended);
    ASSERT_EQ(network->requests().size(), 1u);
    const Sent s = network->requests()[0];
    EXPECT_EQ(s.type, kZVNetworkTypeGateway);
    EXPECT_EQ(s.request.method, "POST");
    EXPECT_EQ(s.request.url, "https://gw.test:8443/unisdk/api/getAuthToken");
    // The data's "3000" milliseconds become 3.0 seconds on the request.
    EXPECT_DOUBLE_EQ(s.request.timeoutInterval, 3.0);
    EXPECT_EQ(s.configuration.at(kZVNetworkConfigCertificate).asBytes(), someCertificate());
    EXPECT_EQ(header(s.request, "appid"), "app-1");
    EXPECT_EQ(header(s.request, "interfaceVersion"), "6.0");
    const Value body = bodyOf(s);
    EXPECT_EQ(body["scrip"].asString(), "scrip-1");
    EXPECT_EQ(body["userCapaid"].asString(), "50");
    EXPECT_EQ(body["version"].asString(), "0.1");
    // The signature covers version, app id, app key and scrip joined without separators: "0.1",
    // "app-1", "key-1", "scrip-1". Changing the order or adding a separator would change the
    // digest.
    EXPECT_EQ(body["sign"].asString(), platform::md5Hex("0.1app-1key-1scrip-1"));
    // Reports that pinning was on for this request; the test below sees "0" with pinning off.
    EXPECT_EQ(body["rcData"]["is_cert"].asString(), "1");
    // The host without its port: "gw.test:8443" in the address becomes "gw.test" here.
    EXPECT_EQ(body["rcData"]["server_addr"].asString(), "gw.test");
    EXPECT_EQ(body["rcData"]["phone_id"].asString(), "dev-1");
    EXPECT_EQ(body["rcData"]["os"].asString(), "iOS 14.4");
}

TEST_F(TokenTest, PinningOffNeedsNoCertificateAndSaysSo) {
    Dictionary data = baseData();
    // Replaces the whole client configuration, so the certificate and the domain entry are gone
    // too, not just the pinning switch.
    data[kZVServiceSDKConfig] = Dictionary{{"CLOSE_CERT_VERIFY", true}};
    Ended ended;
    run(data, Value(Dictionary{{"resultCode", "103000"}, {"token", "tk"}}), ended);
    ASSERT_EQ(network->requests().size(), 1u);
    // No certificate is passed along, so the configuration given to the network object has no
    // entries.
    EXPECT_TRUE(network->requests()[0].configuration.empty());
    EXPECT_EQ(bodyOf(network->requests()[0])["rcData"]["is_cert"].asString(), "0");
    // The built-in address (the setting's host) when the domain entry is missing.
    EXPECT_EQ(network->requests()[0].request.url.rfind("https://", 0), 0u);
    EXPECT_NE(network->requests()[0].request.url.find("/unisdk/api/getAuthToken"), std::string::npos);
}

// The missing certificate is found before anything is sent. The chain still goes on with one
// result that carries a code and a text, so the failure can be reported like any other.
TEST_F(TokenTest, PinningOnWithoutCertificateSendsNothingAndGoesOnWith200072) {
    Dictionary data = baseData();
    data[kZVServiceSDKConfig] = Dictionary{{"CLOSE_CERT_VERIFY", false}};
    Ended ended;
    run(data, Value(), ended);
    EXPECT_TRUE(network->requests().empty());
    ASSERT_EQ(ended.calls, 1);
    ASSERT_EQ(ended.results.size(), 1u);
    EXPECT_EQ(ended.results[0]["resultCode"].asString(), "200072");
    EXPECT_FALSE(ended.results[0]["desc"].asString().empty());
}

TEST_F(TokenTest, AClosedGatewaySendsNothing) {
    Dictionary data = baseData();
    // Network type "0" is what closes the gateway here; the rest of the data would allow a
    // request.
    data["networktype"] = "0";
    Ended ended;
    run(data, Value(), ended);
    EXPECT_TRUE(network->requests().empty());
    EXPECT_EQ(ended.calls, 0);  // the orchestrator ends such a chain
}

// openId is passed on only for capability 200, and a missing masked number does not cost the
// token. A code that is a number and not text counts as no code: 103000 as an integer gives
// 200064, without a token and without a cached record.
TEST_F(TokenTest, ResultKeepsWhatIsPresentAndCachesTheScripTheGatewayReturns) {
    struct Case {
        const char* name;
        // Changes to the base data for this row. A null value means that the key is removed, not
        // that it is stored as null.
        Dictionary dataChanges;
        Dictionary answer;
        Dictionary expected;
        // Whether a scrip record exists afterwards. One scrip field in the answer is enough: the
        // second row returns only an expiry and is still cached.
        bool cached;
    } cases[] = {
        {"capability 50: no openId, record without expiry",
         {},
         {{"resultCode", "103000"}, {"token", "tk"}, {"openId", "o"}, {"phonescrip", "s2"}},
         {{"resultCode", "103000"}, {"operatortype", "1"}, {"securityPhone", "138****0001"}, {"token", "tk"}},
         true},
        {"capability 200: openId",
         {{"userCapaid", "200"}},
         {{"resultCode", "103000"}, {"token", "tk"}, {"openId", "o"}, {"phonescripED", "99"}},
         {{"resultCode", "103000"}, {"operatortype", "1"}, {"securityPhone", "138****0001"}, {"token", "tk"}, {"openId", "o"}},
         true},
        {"no masked number: the token stays",
         {{"securityPhone", Value()}},
         {{"resultCode", "103000"}, {"token", "tk"}, {"phonescrip", "s2"}},
         {{"resultCode", "103000"}, {"operatortype", "1"}, {"token", "tk"}},
         true},
        {"no text code: 200064",
         {},
         {{"resultCode", 103000}, {"token", "tk"}},
         {{"resultCode", "200064"}, {"operatortype", "1"}, {"securityPhone", "138****0001"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row without a record, so one left by the row before cannot be taken for this
        // row's.
        ZVSDKStorage::setPersistentObject(Value(), ZVServiceOperation::scripCacheKey());
        Dictionary data = baseData();
        for (const auto& [k, v] : c.dataChanges) {
            if (v.isNull())
                data.erase(k);
            else
                data[k] = v;
        }
        Ended ended;
        auto service = run(data, Value(c.answer), ended);
        ASSERT_EQ(ended.calls, 1);
        ASSERT_EQ(ended.results.size(), 1u);
        // Compares the whole dictionary, so a field too many, such as an openId for capability 50,
        // fails as surely as a missing one.
        EXPECT_EQ(ended.results[0], Value(c.expected));
        const Value record = scripCache();
        EXPECT_EQ(record.isDictionary(), c.cached);
        if (c.cached) {
            // The record holds what the gateway returned and does not fall back on the request. In
            // the second row the answer has no scrip, so null is expected although "scrip-1" was
            // sent.
            EXPECT_EQ(record["phonescrip"], c.answer.count("phonescrip") ? c.answer.at("phonescrip") : Value());
            EXPECT_EQ(record["phonescripED"], c.answer.count("phonescripED") ? c.answer.at("phonescripED") : Value());
            EXPECT_EQ(record["operatorName"].asString(), "中国移动");
            // The memory copy must equal the persistent one, because later runs may read either of
            // them.
            EXPECT_EQ(ZVSDKStorage::memoryObjectWithKey(ZVServiceOperation::scripCacheKey()), record);
        }
        // One interface log for the exchange.
        const Array logs = service->dataForKey("interfaceLogs").asArray();
        ASSERT_EQ(logs.size(), 1u);
        // Type, code and elapsed time are each one-element arrays, the shape that the log report
        // later joins across exchanges.
        EXPECT_EQ(logs[0]["interfaceType"], Value(Array{Value("getAuthToken")}));
        EXPECT_EQ(logs[0]["interfaceCode"], Value(Array{ended.results[0]["resultCode"]}));
        // Only the number of entries is checked, since the elapsed time differs from run to run.
        EXPECT_EQ(logs[0]["interfaceElasped"].asArray().size(), 1u);
        // Once the exchange is in interfaceLogs, its working fields are cleared, so the next
        // service in the chain starts with none.
        EXPECT_TRUE(service->dataForKey("interfaceType").isNull());
    }
}

// A refusal keeps the old record. A success that brings neither a scrip nor an expiry removes it,
// as the scrip just used has no valid successor. The failure runs first because the second half
// needs the record still in place.
TEST_F(TokenTest, SuccessWithoutScripFieldsDeletesTheCacheAndFailureLeavesIt) {
    const Dictionary record{{"phonescrip", "old"}, {"phonescripED", "1"}};
    ZVSDKStorage::setPersistentObject(Value(record), ZVServiceOperation::scripCacheKey());
    Ended failed;
    run(baseData(), Value(Dictionary{{"resultCode", "103119"}}), failed);
    EXPECT_EQ(scripCache(), Value(record));
    Ended ok;
    run(baseData(), Value(Dictionary{{"resultCode", "103000"}, {"token", "tk"}}), ok);
    EXPECT_TRUE(scripCache().isNull());
}

// --- Notify -----------------------------------------------------------------------------------

TEST(NotifyAddressTest, PathIsRebuiltFromPPLocation) {
    // The rs/getPhone tail gives way to pplocation, with or without a leading slash; an address
    // without that tail is simply extended. A query in pplocation replaces the old one, so ver=3.0
    // drops ver=2.0&x=1, but an empty query, as in "/n?", leaves the old one alone.
    struct Case {
        const char* address;
        const char* pplocation;
        const char* expected;
    } cases[] = {
        {"https://h/a/rs/getPhone?ver=2.0&x=1", "notify/cu", "https://h/a/notify/cu?ver=2.0&x=1"},
        {"https://h/a/rs/getPhone?ver=2.0&x=1", "/n?ver=3.0", "https://h/a/n?ver=3.0"},
        {"https://h/a/rs/getPhone?ver=2.0", "/n?", "https://h/a/n?ver=2.0"},
        {"https://h/plain", "p", "https://h/plain/p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pplocation);
        auto parts = platform::URLComponents::parse(c.address);
        ASSERT_TRUE(parts);
        // Changes the parsed address in place, so the result is read back from the same object.
        ZVServiceNotifyGetPhone::notifyURLFromURLComponents(*parts, c.pplocation);
        EXPECT_EQ(parts->string(), c.expected);
    }
}

// One script plays both sides of the chain: the gateway that redirects and takes the notify, and
// the other carrier that answers in between. The steps run inside accessServiceWithData, so a
// chain has ended when run returns.
class NotifyTest : public ServiceTest {
protected:
    // The get-phone request to the China Mobile gateway is redirected with `redirect`; the other
    // carrier answers `wap`; the notify is answered `notify`.
    void run(Dictionary dataChanges, platform::URLResponse redirect, Value wap, Value notify, Ended& ended,
             int notifyRedirects = 0) {
        // Shared, not captured as a number: FakeNetwork copies the script for each request, and a
        // captured number would be copied along and also be constant inside the lambda. The
        // pointer keeps one count for the whole chain.
        auto pending = std::make_shared<int>(notifyRedirects);
        network->script = [=](const std::shared_ptr<ZVService>& service, const Sent& s, ZVServiceNetwork::Completion c) {
            if (s.type == kZVNetworkTypeCarrier) {
                c(wap);
            } else if (s.request.url.find("getPrePhonescrip") != std::string::npos || *pending > 0) {
                // Only a redirected notify uses up the count. The first get-phone request is
                // redirected whatever the count says.
                if (s.request.url.find("getPrePhonescrip") == std::string::npos) --*pending;
                // A redirect reaches the service through its own callback, and the completion of
                // this exchange is never called.
                service->serviceNetworkDisposedRedirectionResponse(redirect);
            } else {
                c(notify);
            }
        };
        Dictionary data = baseData();
        // The other carrier's operator type together with wapCarrier lets the chain follow the
        // redirect. With wapCarrier false it stops at the first redirect with 200038.
        data["operatortype"] = "2";
        data["wapCarrier"] = true;
        data[kZVServiceSDKConfig] = Dictionary{{"DOMAIN_INFOS", Dictionary{{"M001", Dictionary{{"https", "gw.test"}}}}}};
        for (const auto& [k, v] : dataChanges) data[k] = v;
        // Held by the fixture, so a test can read the interface fields after the chain has ended.
        service = std::make_shared<ZVServiceNotifyGetPhone>(mobiletest::networkClassOf(network));
        service->accessServiceWithData(Value(data), Value(Array{}), capture(ended));
    }

    // An empty argument leaves its header out altogether, which is how the cases without Location
    // and without pplocation are made.
    static platform::URLResponse redirectTo(const std::string& location, const std::string& pplocation) {
        platform::URLResponse r;
        r.statusCode = 302;
        if (!location.empty()) r.headers["Location"] = location;
        if (!pplocation.empty()) r.headers["pplocation"] = pplocation;
        r.redirectLocation = location;
        return r;
    }

    // Wraps text as raw bytes, the form in which the other carrier's answer is expected. A text
    // value in its place ends the chain with 200038.
    static Value bytes(const std::string& s) { return Value(platform::Bytes(s.begin(), s.end())); }

    std::shared_ptr<ZVServiceNotifyGetPhone> service;
};

TEST_F(NotifyTest, RedirectThenOtherCarrierThenNotifyEndsWithTheNotifyAnswer) {
    Ended ended;
    const Dictionary answer{{"resultCode", "103000"}, {"securityPhone", "186****0002"}};
    run({}, redirectTo("http://127.0.0.1:9/wap?s=1", "notify/cu?ver=2.0&session=s1&data=forged"), bytes("wap-answer"),
        Value(answer), ended);
    ASSERT_EQ(ended.calls, 1);
    EXPECT_EQ(ended.result, Value(answer));
    const auto sent = network->requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].type, kZVNetworkTypeCarrier);
    EXPECT_EQ(sent[1].request.method, "GET");
    EXPECT_EQ(sent[1].request.url, "http://127.0.0.1:9/wap?s=1");
    // Asks the network object for the other carrier's answer as it came, not parsed as a JSON
    // reply.
    EXPECT_EQ(sent[1].configuration.at(kZVNetworkConfigResponseData).asString(), kZVNetworkConfigResponseOrigin);
    const Sent& notify = sent[2];
    // The query of pplocation does not stay in the address. Its items go into the JSON body, and
    // ver also sets the interface version header.
    EXPECT_EQ(notify.request.url, "https://gw.test/unisdk/notify/cu");
    EXPECT_EQ(header(notify.request, "interfaceVersion"), "2.0");
    EXPECT_EQ(header(notify.request, "appid"), "app-1");
    const Value body = bodyOf(notify);
    EXPECT_EQ(body["session"].asString(), "s1");
    EXPECT_EQ(body["ver"].asString(), "2.0");
    // A query item named "data" cannot stand in for the other carrier's answer.
    EXPECT_EQ(body["data"].asString(), "wap-answer");
    EXPECT_EQ(service->dataForKey("interfaceType"),
              Value(Array{Value("getPrePhonescrip"), Value("getUnicomMobile"), Value("getNewUnicomPhoneNumberNotify")}));
    // Two codes against three types: the redirect's status and the other carrier's 200 are
    // recorded, while the notify has not added its own code to this list when the chain ends.
    EXPECT_EQ(service->dataForKey("interfaceCode"), Value(Array{Value("302"), Value("200")}));
}

// Each broken step must end the chain with a single completion. The code tells what went wrong:
// 200086 for an unusable pplocation, the carrier's own code for a failure dictionary, and 200038
// for the rest.
TEST_F(NotifyTest, EveryUnusableStepEndsOnceWithItsCode) {
    // One byte over the limit, the smallest answer that has to be refused.
    const std::string longAnswer(ZVServiceNotifyGetPhone::kMaxAnswerBytes + 1, 'a');
    struct Case {
        const char* name;
        Dictionary dataChanges;
        platform::URLResponse redirect;
        Value wap;
        std::string code;
        // Shows where the chain stopped: 1 means the other carrier was never asked, 2 that it was
        // asked but no notify went out. The last row stops at 7 although 100 redirects are
        // scripted, so the limit is the service's own.
        std::size_t requests;
        int notifyRedirects;
    } cases[] = {
        {"China Mobile SIM", {{"wapCarrier", false}}, redirectTo("http://127.0.0.1:9/w", "n"), bytes("x"), "200038", 1, 0},
        {"no Location", {}, redirectTo("", "n"), bytes("x"), "200038", 1, 0},
        {"file address", {}, redirectTo("file:///etc/passwd", "n"), bytes("x"), "200038", 1, 0},
        {"ftp address", {}, redirectTo("ftp://127.0.0.1/x", "n"), bytes("x"), "200038", 1, 0},
        {"no pplocation", {}, redirectTo("http://127.0.0.1:9/w", ""), bytes("x"), "200086", 2, 0},
        {"pplocation with another host", {}, redirectTo("http://127.0.0.1:9/w", "//evil.test/n"), bytes("x"), "200086", 2, 0},
        {"not UTF-8", {}, redirectTo("http://127.0.0.1:9/w", "n"), bytes("\xff\xfe"), "200038", 2, 0},
        {"oversized answer", {}, redirectTo("http://127.0.0.1:9/w", "n"), bytes(longAnswer), "200038", 2, 0},
        {"failure dictionary", {}, redirectTo("http://127.0.0.1:9/w", "n"), Value(Dictionary{{"resultCode", "200028"}}), "200028", 2, 0},
        {"no bytes", {}, redirectTo("http://127.0.0.1:9/w", "n"), Value("text"), "200038", 2, 0},
        {"notify redirected for ever", {}, redirectTo("http://127.0.0.1:9/w", "n"), bytes("x"), "200038", 7, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake keeps every request it has seen, so each case needs a new one for its count to
        // start from zero.
        network = std::make_shared<FakeNetwork>();
        Ended ended;
        // The notify would be answered with success, so a chain that got past its broken step
        // would show 103000 and fail the comparison.
        run(c.dataChanges, c.redirect, c.wap, Value(Dictionary{{"resultCode", "103000"}}), ended, c.notifyRedirects);
        ASSERT_EQ(ended.calls, 1);
        EXPECT_EQ(ended.result["resultCode"].asString(), c.code);
        EXPECT_EQ(network->requests().size(), c.requests);
    }
}

// --- Log report -------------------------------------------------------------------------------

class LogReportTest : public ServiceTest {
protected:
    // Overriding hides the base version, so it has to be called by name for the memory store to be
    // cleared.
    void TearDown() override {
        platform::Settings::shared().remove("hollin.logSignSecret");
        ServiceTest::TearDown();
    }
    // Returns what the service told its sent handler. The handler writes to local variables, so it
    // has to be called before this function returns; the count of exactly one checks that.
    bool send(Dictionary data) {
        network->script = [](const std::shared_ptr<ZVService>&, const Sent&, ZVServiceNetwork::Completion c) {
            c(Value(Dictionary{{"resultCode", "103000"}}));
        };
        auto service = std::make_shared<ZVServiceLogReport>(mobiletest::networkClassOf(network));
        int calls = 0;
        bool sent = false;
        service->setSentHandler([&](bool ok) {
            ++calls;
            sent = ok;
        });
        // No chain completion is given, because the report tells its outcome through the sent
        // handler.
        service->accessServiceWithData(Value(data), Value(Array{}), nullptr);
        EXPECT_EQ(calls, 1);
        return sent;
    }
};

TEST_F(LogReportTest, RecordIsSignedWithTheSecretAndJoinsTheInterfaceLogs) {
    platform::Settings::shared().set("hollin.logSignSecret", "S3cretS3cretS3cr");
    Dictionary data = baseData();
    data["responseTime"] = "20260101120000000";
    // Start and end in seconds: 10.2504 - 10.0 is 250.4 ms, and the report rounds that up to
    // "251".
    data["elapsedTime"] = Array{Value("10.0"), Value("10.2504")};
    // Each exchange of the chain has its own log entry. The record joins them field by field with
    // semicolons, in order, so the first code belongs to the first type.
    data["interfaceLogs"] = Array{
        Value(Dictionary{{"interfaceType", Array{Value("getPrePhonescrip")}}, {"interfaceCode", Array{Value("103000")}},
                         {"interfaceElasped", Array{Value("12")}}}),
        Value(Dictionary{{"interfaceType", Array{Value("getAuthToken")}}, {"interfaceCode", Array{Value("103101")}},
                         {"interfaceElasped", Array{Value("30")}}})};
    ASSERT_TRUE(send(data));
    ASSERT_EQ(network->requests().size(), 1u);
    const Sent s = network->requests()[0];
    EXPECT_NE(s.request.url.find("/log/logReport"), std::string::npos);
    EXPECT_EQ(header(s.request, "interfaceVersion"), "2.0");
    const Value payload = bodyOf(s);
    const Value& h = payload["header"];
    // The signed text is the interface version, app id, time and message id run together, then "@"
    // and the secret. Unlike the token request's signature, the digest is sent in upper case.
    std::string expected = platform::md5Hex("2.0app-120260101120000000m-1@S3cretS3cretS3cr");
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (auto& ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(h["sign"].asString(), expected);
    EXPECT_EQ(h["systemtime"].asString(), "20260101120000000");
    const Value& log = payload["body"]["log"];
    EXPECT_EQ(log["interfaceCode"].asString(), "103000;103101");
    EXPECT_EQ(log["interfaceType"].asString(), "getPrePhonescrip;getAuthToken");
    EXPECT_EQ(log["interfaceElasped"].asString(), "12;30");
    EXPECT_EQ(log["elapsedTime"].asString(), "251");
    EXPECT_EQ(log["reqSystem"].asString(), "iOS 14.4");
    // The record carries no credential.
    const std::string text = s.request.body;
    // Searches the whole body text, so a credential in any field would be found, not just in the
    // ones checked above.
    for (const char* secret : {"key-1", "scrip-1", "S3cretS3cretS3cr"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(LogReportTest, WithoutASecretNothingIsSent) {
    // The base data would otherwise do for a report. Without the setting there is nothing to sign
    // with, yet the handler is still told, with false.
    EXPECT_FALSE(send(baseData()));
    EXPECT_TRUE(network->requests().empty());
}

// --- Statistics -------------------------------------------------------------------------------

TEST(StatisticsTest, CountsTextKeysOnly) {
    ZVStatistics s;
    s.increaseForKey(Value("authBtnClick"));
    s.increaseForKey(Value("authBtnClick"));
    s.increaseForKey(Value("authClickFailed"));
    // A key that is not text is ignored: its count reads 0 and it gets no entry in the result
    // below.
    s.increaseForKey(Value(7));
    EXPECT_EQ(s.statisticsForKey(Value("authBtnClick")), 2u);
    EXPECT_EQ(s.statisticsForKey(Value(7)), 0u);
    // Asking for an unknown key gives 0 and adds nothing, as the next comparison finds only the
    // two counted keys.
    EXPECT_EQ(s.statisticsForKey(Value("missing")), 0u);
    // The result gives the counts as text, not as numbers.
    EXPECT_EQ(Value(s.statisticsResult()), Value(Dictionary{{"authBtnClick", "2"}, {"authClickFailed", "1"}}));
    s.resetForKey(Value("authClickFailed"));
    EXPECT_EQ(s.statisticsForKey(Value("authClickFailed")), 0u);
    s.resetAllStatistics();
    // Resetting sets the counts to "0" but keeps the keys. Only removing all statistics, below,
    // empties the result.
    EXPECT_EQ(Value(s.statisticsResult()), Value(Dictionary{{"authBtnClick", "0"}, {"authClickFailed", "0"}}));
    s.removeAllStatistics();
    EXPECT_TRUE(s.statisticsResult().empty());
}

}  // namespace
