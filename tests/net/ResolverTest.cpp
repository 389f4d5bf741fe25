// The platform's name lookups: bounded by the caller's deadline, abandoned on cancel, shared while
// under way, and replaceable by a test without the system's resolver; and the two clients built on
// them, BoundSocket and URLSession.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gateways/TestHTTPServer.h"
#include "platform/foundation/Settings.h"
#include "platform/net/BoundSocket.h"
#include "platform/net/Resolver.h"
#include "platform/net/URLSession.h"
#include "support/TestSupport.h"

using namespace platform;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Measured on the steady clock, so a change of the system's time cannot bend the bounds the tests
// check.
double secondsSince(SteadyClock::time_point start) { return std::chrono::duration<double>(SteadyClock::now() - start).count(); }

// Names of the test: "*.hang.test" waits until the gate opens (at the end of the test at the latest),
// "*.none.test" has no address, "*.loop.test" is 127.0.0.1. The state is shared with the lookup
// threads, which may outlive the test.
struct Names {
    // `open` is read and written under `mutex`. `calls` is atomic because tests read it without
    // the lock, and it counts only lookups of "*.hang.test" names.
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
        std::atomic<int> calls{0};
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    Names() {
        // The lambda captures a copy of the shared_ptr and not `this`, so a lookup still waiting
        // after the Names object is gone keeps a valid State.
        Resolver::setLookupForTesting([state = state](const std::string& host, int) -> std::optional<ResolveResult> {
            auto ends = [&](const char* suffix) {
                const std::string s = suffix;
                // The size check keeps the subtraction from wrapping below zero for short hosts.
                // The suffix includes its dot: "a.hang.test" matches, while a bare "hang.test" (9
                // characters against 10) does not.
                return host.size() >= s.size() && host.compare(host.size() - s.size(), s.size(), s) == 0;
            };
            ResolveResult r;
            if (ends(".hang.test")) {
                // Counted before the wait, so a test can see that a lookup has begun while it
                // still hangs.
                ++state->calls;
                std::unique_lock lk(state->mutex);
                // The predicate covers a gate opened before the wait began. Whether the gate opens
                // or the 60 seconds run out, the answer is NoAddress.
                state->cv.wait_for(lk, std::chrono::seconds(60), [&] { return state->open; });
                r.status = ResolveStatus::NoAddress;
                return r;
            }
            if (ends(".none.test")) {
                r.status = ResolveStatus::NoAddress;
                r.errorText = "no such name";
                return r;
            }
            if (ends(".loop.test")) {
                ResolvedAddress a;
                a.family = AF_INET;
                // No port is filled in here, yet the test of "x.loop.test" expects 8080 in the
                // result, so the port has to come from the caller's request.
                auto* sin = reinterpret_cast<sockaddr_in*>(&a.address);
                sin->sin_family = AF_INET;
                inet_pton(AF_INET, "127.0.0.1", &sin->sin_addr);
                a.length = sizeof(sockaddr_in);
                r.status = ResolveStatus::Ok;
                r.addresses = {a};
                return r;
            }
            // No answer at all, unlike NoAddress, hands the name on to the system's resolver;
            // "localhost" takes this way.
            return std::nullopt;
        });
    }
    ~Names() {
        // The hook goes first, then the gate opens: later tests' lookups no longer come here, and
        // those already waiting are let go instead of holding their threads for up to 60 seconds.
        Resolver::setLookupForTesting(nullptr);
        {
            // Set under the mutex, so that a lookup between checking `open` and going to sleep
            // cannot miss the notification.
            std::lock_guard lk(state->mutex);
            state->open = true;
        }
        state->cv.notify_all();
    }
};

TEST(ResolverTest, AnswersByTheDeadlineAndSharesALookupUnderWay) {
    Names names;
    const auto start = SteadyClock::now();
    auto first = Resolver::start("a.hang.test", 80, AF_UNSPEC);
    // Same host and family but another port: the lookup is still expected to be shared, which the
    // count of 1 below checks.
    auto second = Resolver::start("a.hang.test", 443, AF_UNSPEC);
    const ResolveResult r = first->wait(SteadyClock::now() + std::chrono::milliseconds(200));
    EXPECT_EQ(r.status, ResolveStatus::TimedOut);
    // Slightly under the 200 ms deadline to allow for rounding; the upper bound stays far below
    // the 60 seconds the lookup itself could take.
    EXPECT_GE(secondsSince(start), 0.19);
    EXPECT_LT(secondsSince(start), 3.0);
    // The deadline is already reached at the call, so this wait must give up at once although the
    // shared lookup is still running.
    EXPECT_EQ(second->wait(SteadyClock::now()).status, ResolveStatus::TimedOut);
    // One name that hangs holds one thread, however often it is asked for.
    EXPECT_TRUE(testsupport::waitUntil([&] { return names.state->calls.load() >= 1; }));
    EXPECT_EQ(names.state->calls.load(), 1);
}

TEST(ResolverTest, TheTestsNamesTheSystemsNamesAndLiterals) {
    Names names;
    const auto none = Resolver::resolve("x.none.test", 80, AF_UNSPEC, std::nullopt);
    EXPECT_EQ(none.status, ResolveStatus::NoAddress);
    const auto loop = Resolver::resolve("x.loop.test", 8080, AF_UNSPEC, std::nullopt);
    ASSERT_EQ(loop.status, ResolveStatus::Ok);
    ASSERT_EQ(loop.addresses.size(), 1u);
    EXPECT_EQ(loop.addresses[0].text(), "127.0.0.1");
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&loop.addresses[0].address)->sin_port), 8080);
    // Literals need no lookup; the system resolver still answers the names the test leaves to it.
    const auto literal = Resolver::resolve("::1", 443, AF_UNSPEC, SteadyClock::now());
    // The deadline was the moment of the call, so Ok shows that a literal is answered without
    // waiting for anything.
    ASSERT_EQ(literal.status, ResolveStatus::Ok);
    EXPECT_EQ(literal.addresses[0].family, AF_INET6);
    EXPECT_EQ(Resolver::resolve("", 80, AF_UNSPEC, std::nullopt).status, ResolveStatus::NoAddress);
    // Asking for AF_INET keeps "::1" out of the answer, so the first address can be compared with
    // 127.0.0.1.
    const auto system = Resolver::resolve("localhost", 80, AF_INET, SteadyClock::now() + std::chrono::seconds(20));
    ASSERT_EQ(system.status, ResolveStatus::Ok);
    EXPECT_EQ(system.addresses[0].text(), "127.0.0.1");
}

TEST(ResolverTest, CancelEndsTheWaitAndDropsTheCallback) {
    Names names;
    auto lookup = Resolver::start("c.hang.test", 80, AF_UNSPEC);
    // Shared with the callback, which may be kept as long as the hanging lookup and so must not
    // refer to a local of the test.
    auto called = std::make_shared<std::atomic<bool>>(false);
    lookup->notify([called](const ResolveResult&) { *called = true; });
    std::thread canceller([lookup] { lookup->cancel(); });
    const auto start = SteadyClock::now();
    // There is no deadline and the gate is shut, so only the cancel can end this wait early. It
    // may come before or during the wait; both must give Cancelled.
    EXPECT_EQ(lookup->wait(std::nullopt).status, ResolveStatus::Cancelled);
    canceller.join();
    EXPECT_LT(secondsSince(start), 3.0);
    // The lookup's own end does not reach the cancelled caller.
    {
        std::lock_guard lk(names.state->mutex);
        names.state->open = true;
    }
    names.state->cv.notify_all();
    // A second lookup, started after the gate opened, shows that callbacks are still delivered, so
    // the silence of the first one means something.
    auto after = Resolver::start("other.loop.test", 80, AF_UNSPEC);
    std::atomic<bool> got{false};
    after->notify([&](const ResolveResult& r) { got = r.status == ResolveStatus::Ok; });
    EXPECT_TRUE(testsupport::waitUntil([&] { return got.load(); }));
    // The condition is never true: this is a plain pause of 0.1 seconds in which a late callback
    // would show up.
    testsupport::waitUntil([] { return false; }, 0.1);
    EXPECT_FALSE(called->load());
}

TEST(ResolverTest, BoundSocketConnectEndsAtItsLimitOrAtClose) {
    Names names;
    BoundSocketOptions options;
    options.interfaceName = "";
    options.connectTimeout = 0.3;
    {
        BoundSocket socket(options);
        const auto start = SteadyClock::now();
        EXPECT_EQ(socket.connect("t.hang.test", 443), SocketStatus::TimedOut);
        EXPECT_GE(secondsSince(start), 0.29);
        EXPECT_LT(secondsSince(start), 3.0);
    }
    {
        options.connectTimeout = -1;  // no limit: only close() ends it
        auto socket = std::make_shared<BoundSocket>(options);
        std::atomic<bool> inside{false};
        std::thread closer([&] {
            // The lookup of "t.hang.test" above was call 1, so a count of 2 means that
            // "u.hang.test" is being looked up: close() then lands while connect() waits for the
            // name.
            testsupport::waitUntil([&] { return names.state->calls.load() >= 2 && inside.load(); });
            socket->close();
        });
        inside = true;
        const auto start = SteadyClock::now();
        EXPECT_EQ(socket->connect("u.hang.test", 443), SocketStatus::Closed);
        closer.join();
        EXPECT_LT(secondsSince(start), 5.0);
    }
    // The options still carry the timeout of -1, so the failed lookup itself has to end this
    // connect.
    BoundSocket none(options);
    EXPECT_EQ(none.connect("x.none.test", 443), SocketStatus::NoAddress);
}

TEST(ResolverTest, URLSessionGivesCurlTheAddressesOfEveryHop) {
    Names names;
    // Declared before it is made because the handler captures it by reference to ask for its port;
    // that is read only when a request arrives.
    std::unique_ptr<gateways::TestHTTPServer> server;
    server = std::make_unique<gateways::TestHTTPServer>([&](const gateways::HTTPRequest& rq) {
        const std::string port = std::to_string(server->port());
        if (rq.path() == "/to-hang") return gateways::HTTPAnswer{302, {{"Location", "http://r.hang.test:" + port + "/x"}}, ""};
        if (rq.path() == "/to-none") return gateways::HTTPAnswer{302, {{"Location", "http://r.none.test:" + port + "/x"}}, ""};
        if (rq.path() == "/to-loop") return gateways::HTTPAnswer{302, {{"Location", "http://b.loop.test:" + port + "/end"}}, ""};
        // Echoes path and Host header, so the body proves which hop answered: after "/to-loop" it
        // reads "at /end for b.loop.test:" and the port.
        return gateways::HTTPAnswer::text(200, "at " + rq.path() + " for " + rq.header("Host"));
    });
    struct Case {
        const char* name;
        std::string url;
        std::int64_t error;
        std::string body;
    } cases[] = {
        {"a name only the test knows, and its redirect", "http://a.loop.test:" + std::to_string(server->port()) + "/to-loop", 0,
         "at /end for b.loop.test:" + std::to_string(server->port())},
        {"a redirect to a name that hangs", server->baseURL() + "/to-hang", URLError::kTimedOut, ""},
        {"a redirect to a name without address", server->baseURL() + "/to-none", URLError::kCannotFindHost, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        URLRequest rq;
        rq.url = c.url;
        // Ends the request whose redirect hangs; the 10 seconds below only keep a lost callback
        // from blocking the test.
        rq.timeoutInterval = 0.5;
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        URLResponse response;
        std::shared_ptr<Error> error;
        const auto start = SteadyClock::now();
        auto task = URLSession::shared().dataTask(rq, [&](const URLResponse& r, const std::shared_ptr<Error>& e) {
            std::lock_guard lk(mutex);
            response = r;
            error = e;
            done = true;
            // Notified while the lock is held: the waiting test cannot go on and destroy these
            // locals before this call has returned.
            cv.notify_all();
        });
        task->resume();
        std::unique_lock lk(mutex);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return done; }));
        EXPECT_LT(secondsSince(start), 3.0);
        // A null error counts as 0, the value the successful case expects.
        EXPECT_EQ(error ? error->code() : 0, c.error);
        if (!c.error) {
            EXPECT_EQ(response.body, c.body);
        }
    }
}

}  // namespace
