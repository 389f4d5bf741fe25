#include "platform/net/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

namespace platform {

struct ResolveSlot {
    std::atomic<bool> cancelled{false};
    std::function<void(const ResolveResult&)> fn;
};

namespace {

// The lookups under way, and the test's replacement. Never destroyed: lookup threads may still be
// running at exit.
struct Registry {
    using Key = std::tuple<std::string, int, std::uint64_t>;
    std::mutex mutex;
    std::map<Key, std::shared_ptr<ResolveShared>> inFlight;
    std::shared_ptr<const Resolver::TestLookup> test;
    std::uint64_t generation = 0;
};

Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

ResolveResult systemLookup(const std::string& host, int family, bool numeric) {
    ResolveResult out;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (numeric) hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        out.error = rc;
        out.systemError = rc == EAI_SYSTEM ? errno : 0;
        out.errorText = gai_strerror(rc);
        out.status = rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAMILY || rc == EAI_ADDRFAMILY ? ResolveStatus::NoAddress
                                                                                                     : ResolveStatus::Failed;
        return out;
    }
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        ResolvedAddress a;
        a.family = ai->ai_family;
        std::memcpy(&a.address, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        out.addresses.push_back(a);
    }
    freeaddrinfo(found);
    out.status = out.addresses.empty() ? ResolveStatus::NoAddress : ResolveStatus::Ok;
    if (out.addresses.empty()) out.errorText = "no address";
    return out;
}

ResolveResult withPort(ResolveResult r, std::uint16_t port) {
    for (auto& a : r.addresses) {
        if (a.family == AF_INET) reinterpret_cast<sockaddr_in*>(&a.address)->sin_port = htons(port);
        else reinterpret_cast<sockaddr_in6*>(&a.address)->sin6_port = htons(port);
    }
    return r;
}

}  // namespace

// One lookup under way, shared by the callers that asked for it.
struct ResolveShared {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    ResolveResult result;  // port 0
    std::vector<std::shared_ptr<ResolveSlot>> slots;

    void finish(ResolveResult r) {
        std::vector<std::shared_ptr<ResolveSlot>> waiting;
        {
            std::lock_guard lk(mutex);
            done = true;
            result = std::move(r);
            waiting.swap(slots);
        }
        cv.notify_all();
        for (const auto& slot : waiting)
            if (!slot->cancelled) slot->fn(result);
    }
};

std::string ResolvedAddress::text() const {
    char buf[INET6_ADDRSTRLEN] = {0};
    if (family == AF_INET) inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, buf, sizeof buf);
    else if (family == AF_INET6) inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, buf, sizeof buf);
    return buf;
}

// ---- NameLookup ----

NameLookup::NameLookup(std::shared_ptr<ResolveShared> shared, std::uint16_t port) : shared_(std::move(shared)), port_(port) {}

NameLookup::~NameLookup() { cancel(); }

ResolveResult NameLookup::wait(const Deadline& deadline) {
    std::unique_lock lk(shared_->mutex);
    const auto over = [&] { return shared_->done || cancelled_; };
    if (deadline) shared_->cv.wait_until(lk, *deadline, over);
    else shared_->cv.wait(lk, over);
    if (shared_->done) {
        ResolveResult r = shared_->result;
        lk.unlock();
        return withPort(std::move(r), port_);
    }
    ResolveResult r;
    r.status = cancelled_ ? ResolveStatus::Cancelled : ResolveStatus::TimedOut;
    r.errorText = cancelled_ ? "cancelled" : "the name lookup timed out";
    return r;
}

void NameLookup::cancel() {
    {
        std::lock_guard lk(shared_->mutex);
        cancelled_ = true;
        if (slot_) {
            slot_->cancelled = true;
            std::erase(shared_->slots, slot_);
        }
    }
    shared_->cv.notify_all();
    // Released outside the lock: what the callback holds may take locks of its own when it goes.
    std::shared_ptr<ResolveSlot> slot;
    {
        std::lock_guard lk(shared_->mutex);
        slot = std::move(slot_);
    }
}

void NameLookup::notify(std::function<void(const ResolveResult&)> fn) {
    std::unique_lock lk(shared_->mutex);
    if (cancelled_ || slot_ || !fn) return;
    if (shared_->done) {
        ResolveResult r = shared_->result;
        lk.unlock();
        fn(withPort(std::move(r), port_));
        return;
    }
    auto slot = std::make_shared<ResolveSlot>();
    const std::uint16_t port = port_;
    slot->fn = [fn = std::move(fn), port](const ResolveResult& r) { fn(withPort(r, port)); };
    slot_ = slot;
    shared_->slots.push_back(std::move(slot));
}

// ---- Resolver ----

bool Resolver::isIPLiteral(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::shared_ptr<NameLookup> Resolver::start(const std::string& host, std::uint16_t port, int family) {
    auto shared = std::make_shared<ResolveShared>();
    if (host.empty() || isIPLiteral(host)) {
        if (host.empty()) {
            shared->result.status = ResolveStatus::NoAddress;
            shared->result.errorText = "no host";
        } else {
            shared->result = systemLookup(host, family, true);
        }
        shared->done = true;
        return std::shared_ptr<NameLookup>(new NameLookup(std::move(shared), port));
    }
    Registry& reg = registry();
    std::unique_lock lk(reg.mutex);
    const Registry::Key key{host, family, reg.generation};
    if (auto it = reg.inFlight.find(key); it != reg.inFlight.end())
        return std::shared_ptr<NameLookup>(new NameLookup(it->second, port));
    reg.inFlight.emplace(key, shared);
    std::shared_ptr<const TestLookup> test = reg.test;
    lk.unlock();
    auto run = [shared, key, host, family, test] {
        std::optional<ResolveResult> answer;
        if (test && *test) answer = (*test)(host, family);
        ResolveResult r = answer ? std::move(*answer) : systemLookup(host, family, false);
        if (r.status == ResolveStatus::Ok && r.addresses.empty()) r.status = ResolveStatus::NoAddress;
        {
            Registry& all = registry();
            std::lock_guard guard(all.mutex);
            if (auto it = all.inFlight.find(key); it != all.inFlight.end() && it->second == shared) all.inFlight.erase(it);
        }
        shared->finish(std::move(r));
    };
    try {
        // Nobody joins it: a lookup that hangs must not hold its callers.
        std::thread(std::move(run)).detach();
    } catch (const std::system_error&) {
        {
            std::lock_guard relock(reg.mutex);
            reg.inFlight.erase(key);
        }
        ResolveResult r;
        r.status = ResolveStatus::Failed;
        r.errorText = "no thread for the name lookup";
        shared->finish(std::move(r));
    }
    return std::shared_ptr<NameLookup>(new NameLookup(std::move(shared), port));
}

ResolveResult Resolver::resolve(const std::string& host, std::uint16_t port, int family, const NameLookup::Deadline& deadline) {
    return start(host, port, family)->wait(deadline);
}

void Resolver::setLookupForTesting(TestLookup lookup) {
    Registry& reg = registry();
    std::lock_guard lk(reg.mutex);
    reg.test = lookup ? std::make_shared<const TestLookup>(std::move(lookup)) : nullptr;
    ++reg.generation;
}

}  // namespace platform
