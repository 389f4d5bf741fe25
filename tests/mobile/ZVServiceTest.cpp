/*
 * Exercises ZVService, both as a link in a chain and as a set of helpers for requests, JSON,
 * timings and expiry. A chain is built from registered class names and started with
 * accessServiceWithData on its first link. A link keeps what it was given, may add data and
 * results, and then either hands over with accessNextService or ends the run with
 * finishServiceWithResult, which calls the caller's completion. The fixture registers its test
 * classes before a test and removes them afterwards, and the services receive a network object
 * that sends nothing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "carriers/china-mobile/ZVBusiness/ZVService.h"
#include "carriers/china-mobile/ZVNetworking/ZVServiceNetwork.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "support/TestSupport.h"

using namespace platform;

namespace {

// A network object that sends nothing.
class QuietNetwork final : public ZVServiceNetwork {
public:
    // Both overloads drop the completion without calling it, so a service waiting for a network
    // answer would wait forever. The test services therefore move on by themselves.
    void startNetworkInService(const std::shared_ptr<ZVService>&, int, const std::optional<URLRequest>&,
                               Completion) override {}
    void startNetworkInService(const std::shared_ptr<ZVService>&, int, const std::optional<URLRequest>&,
                               const Dictionary&, Completion) override {}
};

// Returns a factory, not an object: calling it produces a fresh network object.
ZVServiceNetworkClass quietNetwork() {
    return [] { return std::make_shared<QuietNetwork>(); };
}

// Records what it was handed, then passes on or finishes as its name says.
class PassingService : public ZVService {
public:
    using ZVService::ZVService;
    std::string className() const override { return "TestPassing"; }
    void accessServiceWithData(const Value& data, const Value& results, ZVServiceCompletion completion) override {
        // The base call comes first because it takes over the data, results and completion that
        // the calls below work on.
        ZVService::accessServiceWithData(data, results, std::move(completion));
        // Data and result are set before handing over, so that the next service already sees them.
        setData(Value(true), "passed");
        addResult(Value::dictionary({{"by", "passing"}}));
        accessNextService();
    }
};

// Ends the chain and copies "passed" from its data into the result, which lets a test see that the
// previous link's data arrived.
class FinishingService : public ZVService {
public:
    using ZVService::ZVService;
    std::string className() const override { return "TestFinishing"; }
    void accessServiceWithData(const Value& data, const Value& results, ZVServiceCompletion completion) override {
        ZVService::accessServiceWithData(data, results, std::move(completion));
        finishServiceWithResult(Value::dictionary({{"resultCode", "103000"}, {"passed", dataForKey("passed")}}));
        // A second finish must have no effect; the test counts the completion calls and expects
        // one.
        finishServiceWithResult(Value::dictionary({{"resultCode", "second"}}));
    }
};

// Can be created through the registry like a service but does not derive from ZVService, for the
// cases where linking and setNext must refuse it.
class NotAService final : public Object {
public:
    std::string className() const override { return "TestNotAService"; }
};

class ServiceChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZVService::registerServiceClass<PassingService>("TestPassing");
        ZVService::registerServiceClass<FinishingService>("TestFinishing");
        // Registered with a plain factory because this one returns an object that is no service.
        ZVService::registerClass("TestNotAService",
                                 [](const ZVServiceNetworkClass&) -> ObjectRef { return std::make_shared<NotAService>(); });
    }
    // The registered names are not tied to the fixture object, so they have to be removed by hand.
    void TearDown() override {
        for (const char* n : {"TestPassing", "TestFinishing", "TestNotAService"}) ZVService::unregisterClass(n);
    }
    static Value names(std::initializer_list<const char*> list) {
        Array a;
        for (const char* n : list) a.emplace_back(n);
        return a;
    }
    // Takes the pointer by value, so walking along the chain leaves the caller's pointer at the
    // first link.
    static std::vector<std::string> chainNames(std::shared_ptr<ZVService> s) {
        std::vector<std::string> out;
        for (; s; s = s->next()) out.push_back(s->className());
        return out;
    }
};

TEST_F(ServiceChainTest, LinksByRegisteredNames) {
    // An unknown name is skipped and its neighbours are joined, unlike the known non-service
    // below, which stops the linking.
    auto chain = ZVService::serviceLinkedWithClassNames(names({"TestPassing", "NoSuchClass", "TestFinishing"}), quietNetwork());
    EXPECT_EQ(chainNames(chain), (std::vector<std::string>{"TestPassing", "TestFinishing"}));
    ASSERT_TRUE(chain);
    EXPECT_TRUE(chain->serviceNetwork());

    // An object that is not a service ends the linking; the names after it are dropped.
    chain = ZVService::serviceLinkedWithClassNames(names({"TestPassing", "TestNotAService", "TestFinishing"}), quietNetwork());
    EXPECT_EQ(chainNames(chain), (std::vector<std::string>{"TestPassing"}));

    // No chain results from an empty list, from a value that is not an array, or when the very
    // first name is not a service. A single service likewise needs a non-empty factory and a name
    // that is text.
    EXPECT_FALSE(ZVService::serviceLinkedWithClassNames(names({}), quietNetwork()));
    EXPECT_FALSE(ZVService::serviceLinkedWithClassNames(Value("TestPassing"), quietNetwork()));
    EXPECT_FALSE(ZVService::serviceLinkedWithClassNames(names({"TestNotAService"}), quietNetwork()));
    EXPECT_FALSE(ZVService::serviceWithClassName(Value("TestPassing"), ZVServiceNetworkClass()));
    EXPECT_FALSE(ZVService::serviceWithClassName(Value(5), quietNetwork()));
}

TEST_F(ServiceChainTest, SetNextRefusesWhatIsNotAService) {
    auto a = std::make_shared<PassingService>(quietNetwork());
    a->setNext(std::make_shared<FinishingService>(quietNetwork()));
    EXPECT_TRUE(a->next());
    // Refusing the object also clears the earlier link; the old next service is not kept.
    a->setNext(std::make_shared<NotAService>());
    EXPECT_FALSE(a->next());
}

TEST_F(ServiceChainTest, DataAndResultsTravelToTheEndOnce) {
    auto chain = ZVService::serviceLinkedWithClassNames(names({"TestPassing", "TestFinishing"}), quietNetwork());
    int calls = 0;
    Value result;
    Array results;
    // The counters are read straight after this call without waiting, which works because both
    // test services pass on and finish within it.
    chain->accessServiceWithData(Value::dictionary({{"traceId", "t1"}}), Value::array({Value::dictionary({{"by", "caller"}})}),
                                 [&](const Value& r, const Array& rs) {
                                     ++calls;
                                     result = r;
                                     results = rs;
                                 });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result["resultCode"].asString(), "103000");
    EXPECT_TRUE(result["passed"].asBool());
    // The caller's entry comes first and the passing service's second. The final result goes to
    // the completion separately and is not added to this list.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["by"].asString(), "caller");
    EXPECT_EQ(results[1]["by"].asString(), "passing");
    // The second link received the caller's data and still holds it after the run has finished.
    EXPECT_EQ(chain->next()->dataForKey("traceId").asString(), "t1");
}

// The only service hands over although nothing follows. That ends the run with a null result, but
// the one result collected on the way is still delivered.
TEST_F(ServiceChainTest, RunningPastTheLastServiceEndsWithNull) {
    auto chain = ZVService::serviceLinkedWithClassNames(names({"TestPassing"}), quietNetwork());
    int calls = 0;
    chain->accessServiceWithData(Value(Dictionary{}), Value(), [&](const Value& r, const Array& rs) {
        ++calls;
        EXPECT_TRUE(r.isNull());
        EXPECT_EQ(rs.size(), 1u);
    });
    chain->accessNextService();  // a second end is ignored
    EXPECT_EQ(calls, 1);
}

TEST(ServiceData, Operations) {
    ZVService s(quietNetwork());
    // Text is converted on reading: "YES" counts as true and "42" as the number 42.
    s.setData("YES", "flag");
    s.setData("42", "number");
    s.setData(Value(Array{}), "list");
    s.setData("text", "notList");
    EXPECT_TRUE(s.boolValueForKey("flag"));
    EXPECT_FALSE(s.boolValueForKey("missing"));
    EXPECT_EQ(s.integerValueForKey("number"), 42);
    s.setData(Value(Array{}), "list2");
    // Appending works only on a key that already holds an array, and null is not appended. So
    // "list" ends with one element, "notList" keeps its text, and "missing" is not created.
    s.addDataForArrayKey("a", "list");
    s.addDataForArrayKey(Value(), "list");
    s.addDataForArrayKey("b", "notList");
    s.addDataForArrayKey("c", "missing");
    EXPECT_EQ(s.dataForKey("list").asArray().size(), 1u);
    EXPECT_EQ(s.dataForKey("notList").asString(), "text");
    EXPECT_FALSE(s.allData().count("missing"));
    // Setting null removes the entry; the count further down depends on it.
    s.setData(Value(), "flag");
    EXPECT_TRUE(s.dataForKey("flag").isNull());
    s.removeDataForKeys({"number", "list"});
    s.mergeResult(Value::dictionary({{"merged", 1}}));
    s.addResult(Value("not a dictionary"));
    // Five entries were set; flag, number and list were removed, and the merge added one, which
    // leaves three.
    EXPECT_EQ(s.allData().size(), 3u);  // list2, notList, merged
    EXPECT_TRUE(s.allResults().empty());
}

// One list is shared by all threads and one key belongs to each, while allData is read in between.
TEST(ServiceData, ConcurrentWritersAndReaders) {
    ZVService s(quietNetwork());
    s.setData(Value(Array{}), "list");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&s, t] {
            for (int i = 0; i < 200; ++i) {
                // Reading the list and appending to it must happen as one step. If two threads
                // interleaved there, an element would be lost and the total would fall short of 4
                // × 200 = 800.
                s.addDataForArrayKey(i, "list");
                s.setData(i, "k" + std::to_string(t));
                (void)s.allData();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(s.dataForKey("list").asArray().size(), 800u);
}

TEST(ServiceClassOperations, SortedValuesAndTimingsAndKeyMaps) {
    // The separator follows each value, including the last, and a missing key counts as empty
    // text: "1" and "," for a, then "" and "," for b.
    EXPECT_EQ(ZVService::sortedValuesInDictionary(Value::dictionary({{"a", 1}}), Value::array({"a", "b"}), ","), "1,,");
    // The order comes from the list of keys, not from the dictionary.
    EXPECT_EQ(ZVService::sortedValuesInDictionary(Value::dictionary({{"a", "x"}, {"b", "y"}}), Value::array({"b", "a"}), ""), "yx");
    EXPECT_EQ(ZVService::sortedValuesInDictionary(Value("a"), Value::array({"a"}), ","), "");
    EXPECT_EQ(ZVService::sortedValuesInDictionary(Value::dictionary({{"a", 1}}), Value::array({}), ","), "");

    // Seconds become whole milliseconds between neighbours, rounded up: 0.2504 s is 250.4 ms and
    // gives "251", and 0.2496 s gives "250". Three moments make two intervals, so a single one
    // yields none.
    EXPECT_EQ(ZVService::interfaceElaspedsWithTimings(Value::array({10.0, 10.2504, 10.5})), (Array{"251", "250"}));
    EXPECT_TRUE(ZVService::interfaceElaspedsWithTimings(Value::array({10.0})).empty());
    EXPECT_TRUE(ZVService::interfaceElaspedsWithTimings(Value("10")).empty());

    // The map's keys are looked up in the second dictionary, and its values name the entries of
    // the result. Keys the map does not mention, such as "other", are left out.
    auto found = ZVService::fetchValuesWithKeysMap(Value::dictionary({{"phonescrip", "scrip"}}),
                                                   Value::dictionary({{"phonescrip", "S1"}, {"other", 1}}));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (Dictionary{{"scrip", "S1"}}));
    // Finding nothing gives no value instead of an empty dictionary, so callers can test the
    // result directly.
    EXPECT_FALSE(ZVService::fetchValuesWithKeysMap(Value::dictionary({{"phonescrip", "scrip"}}), Value::dictionary({{"x", 1}})));
    EXPECT_FALSE(ZVService::fetchValuesWithKeysMap(Value(Dictionary{}), Value::dictionary({{"x", 1}})));
}

TEST(ServiceClassOperations, RequestsFromDescriptions) {
    const Value description = Value::dictionary({{kZVHTTPRequestHead, Value::dictionary({{"appid", "A1"}, {"n", 3}})},
                                                 {kZVHTTPRequestBody, Value::dictionary({{"msgid", "m/1"}})}});
    auto post = ZVService::requestWithURL("https://127.0.0.1:9/unisdk/api/getAuthToken", "post", description);
    ASSERT_TRUE(post);
    // The method is kept as written, without changing its case; only an absent one is replaced, by
    // GET.
    EXPECT_EQ(post->method, "post");
    EXPECT_EQ(post->timeoutInterval, 60);
    // Header values must be text, so the number 3 is sent as "3".
    EXPECT_EQ(post->headers, (std::vector<std::pair<std::string, std::string>>{{"appid", "A1"}, {"n", "3"}}));
    auto body = parseJSON(post->body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["msgid"].asString(), "m/1");
    EXPECT_NE(post->body.find('\n'), std::string::npos);  // pretty-printed

    auto get = ZVService::requestWithURL("http://127.0.0.1/a?b=1", std::nullopt, description);
    ASSERT_TRUE(get);
    EXPECT_EQ(get->method, "GET");
    // The description contains a body here too, but a GET request does not take it over.
    EXPECT_TRUE(get->body.empty());

    // In turn: empty text, no scheme, a scheme other than http or https, no host, and an unescaped
    // space.
    for (const char* bad : {"", "not a url", "ftp://host/x", "https:///path", "https://host/with space"}) {
        EXPECT_FALSE(ZVService::requestWithURL(std::string(bad), "GET", Value())) << bad;
    }
    EXPECT_FALSE(ZVService::requestWithURL(std::nullopt, "GET", Value()));
}

TEST(ServiceClassOperations, JSONFailuresCarryTheirCodes) {
    std::shared_ptr<Error> error;
    EXPECT_FALSE(ZVService::jsonFromString("", &error));
    ASSERT_TRUE(error);
    // Empty text is refused under the client's own domain, while text that fails to parse reports
    // the Cocoa domain further down. Callers can tell the two apart by that.
    EXPECT_EQ(error->domain(), "ZVStringToJSONDomain");
    EXPECT_EQ(error->code(), -1);
    EXPECT_EQ(stringValue(error->userInfo(), "NSLocalizedFailureReason"), "Not UTF-8 string");
    // Cleared between the cases, so that an error left from the previous one cannot satisfy the
    // next ASSERT.
    error.reset();
    EXPECT_FALSE(ZVService::jsonFromString("{broken", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    auto ok = ZVService::jsonFromString(R"({"a":[1]})", &error);
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["a"].asArray().size(), 1u);

    error.reset();
    EXPECT_FALSE(ZVService::dataFromJSON(Value(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "ZVJSONToDataDomain");
    error.reset();
    // Text on its own is not accepted as the top level of a JSON document here.
    EXPECT_FALSE(ZVService::dataFromJSON(Value("bare text"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1);
    EXPECT_EQ(error->localizedDescription(), "Invalidate JSON object");
    // Bytes have no JSON form. The null error pointer shows that callers may leave out the error.
    EXPECT_FALSE(ZVService::dataFromJSON(Value::array({Value(Bytes{1})}), nullptr));  // printed, not thrown
}

TEST(ServiceClassOperations, TimestampIsLocalTimeWithMillisecondsFromAnyThread) {
    testsupport::ManualClock clock;
    const char* oldTZ = std::getenv("TZ");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    std::string saved = oldTZ ? oldTZ : "";
    // In POSIX notation the sign is reversed: CST-8 lies eight hours east of UTC. 16:00 on the
    // 26th therefore becomes midnight on the 27th.
    setenv("TZ", "CST-8", 1);
    Clock::setWallTime(1766764800.25);  // 2025-12-26 16:00:00.250 UTC
    EXPECT_EQ(ZVService::currentTimestamp(), "20251227000000250");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The time zone is set before the threads start and restored after they have joined, since
        // changing the environment while other threads read it is a race.
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                if (ZVService::currentTimestamp() != "20251227000000250") ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    if (oldTZ) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
}

TEST(ServiceCategory, ScripExpiryAndGates) {
    testsupport::ManualClock clock;
    Clock::setWallTime(1000.0);
    // The clock stands at 1000 s, which is 1000000 ms. An expiry of 1000001 is still valid, while
    // one equal to the present moment has already expired. Values that are missing, empty or not
    // fully numeric count as expired.
    struct Case {
        Value expiry;
        bool expired;
    } cases[] = {
        {Value("1000001"), false}, {Value(1000001), false}, {Value("1000000"), true}, {Value("999999"), true},
        {Value(), true},           {Value(""), true},       {Value("12ab"), true},    {Value(Dictionary{}), true},
    };
    for (const auto& c : cases) EXPECT_EQ(ZVService::isPhonescripExpired(c.expiry), c.expired) << c.expiry.description();

    ZVService s(quietNetwork());
    // Without a stored configuration the gate stays open.
    EXPECT_FALSE(s.shouldCloseSDK());
    // The switches are read as booleans from either form, so true and the text "1" both close.
    s.setData(Value::dictionary({{kZVConfigCloseSDK, true}, {kZVConfigCloseWaps, "1"}, {kZVConfigCloseLogReport, false}}),
              kZVServiceSDKConfig);
    EXPECT_TRUE(s.shouldCloseSDK());
    EXPECT_TRUE(s.shoulCloseWaps());
    EXPECT_FALSE(s.shouldCloseLogReport());
    // "0" is the code that means no network, while "2" counts as reachable.
    s.setData("0", "networktype");
    EXPECT_FALSE(s.isNetworkReachable());
    s.setData("2", "networktype");
    EXPECT_TRUE(s.isNetworkReachable());
}

}  // namespace
