// Resolver: the name lookups of every connection the platform layer makes (BoundSocket, URLSession,
// and the carriers' own sockets), bounded by the caller's deadline.
//
// What callers may rely on:
// - A lookup runs the system resolver (getaddrinfo) on a thread of its own that nobody joins. wait()
//   returns by the caller's deadline, or at once after cancel(), whatever the system resolver does;
//   a lookup that outlives its caller is abandoned, and its thread ends by itself when the system
//   answers. Nothing at exit waits for it.
// - Callers asking for the same name and family while a lookup of it is under way share that
//   lookup, so a name that hangs holds one thread however often it is asked for.
// - IP literals are answered at once, without a thread.
// - A test may take over the lookup of chosen names (setLookupForTesting) without touching the
//   system's resolver; the replacement runs where the system lookup would, on the lookup's thread.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class ResolveStatus {
    Ok,
    NoAddress,  // the name has no address (of the family asked for)
    Failed,     // the resolver failed otherwise: error holds its EAI_* code
    TimedOut,   // the caller's deadline passed first
    Cancelled,  // cancel() came first
};

struct ResolvedAddress {
    int family = 0;  // AF_INET or AF_INET6
    sockaddr_storage address{};  // with the port asked for
    socklen_t length = 0;
    // The address in numeric form, without the port.
    std::string text() const;
};

struct ResolveResult {
    ResolveStatus status = ResolveStatus::Failed;
    int error = 0;        // EAI_* of the system resolver, 0 when none
    int systemError = 0;  // errno for EAI_SYSTEM
    std::string errorText;
    std::vector<ResolvedAddress> addresses;  // in the resolver's order; empty unless Ok
};

struct ResolveShared;
struct ResolveSlot;

// One caller's view of a lookup under way.
class NameLookup {
public:
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    using Deadline = std::optional<std::chrono::steady_clock::time_point>;
    // Until the answer, the deadline (none: no limit) or cancel(), whichever comes first.
    ResolveResult wait(const Deadline& deadline);
    // From any thread: wait() returns Cancelled, and a callback given to notify() that has not run
    // yet is released.
    void cancel();
    // `fn` runs once with the answer: on the lookup's thread, or at once on the calling thread when
    // the answer is known already. Not once cancel() has come, except a call that had begun then:
    // what it uses, it holds weakly. One callback per lookup. Releasing the lookup cancels it.
    void notify(std::function<void(const ResolveResult&)> fn);

private:
    friend class Resolver;
    NameLookup(std::shared_ptr<ResolveShared> shared, std::uint16_t port);
    std::shared_ptr<ResolveShared> shared_;
    const std::uint16_t port_;
    bool cancelled_ = false;             // under shared_'s mutex
    std::shared_ptr<ResolveSlot> slot_;  // the notify() callback; under shared_'s mutex
};

class Resolver {
public:
    // What a test puts in place of the system lookup: an answer for the names it takes over (the port
    // in the addresses does not matter), none for the names left to the system.
    using TestLookup = std::function<std::optional<ResolveResult>(const std::string& host, int family)>;

    // family: AF_UNSPEC, AF_INET or AF_INET6. Every address comes with `port`.
    static std::shared_ptr<NameLookup> start(const std::string& host, std::uint16_t port, int family);
    // start() and wait().
    static ResolveResult resolve(const std::string& host, std::uint16_t port, int family, const NameLookup::Deadline& deadline);
    // Empty: the system resolver for every name. Lookups already under way keep the function they began with.
    static void setLookupForTesting(TestLookup lookup);

    static bool isIPLiteral(const std::string& host);
};

}  // namespace platform
