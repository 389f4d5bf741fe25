#include "platform/net/InterfaceAddresses.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Settings.h"

namespace platform {

std::string cellularInterfaceName() {
    auto v = Settings::shared().value("net.cellularInterface", kCellularInterfaceAlias);
    return v.empty() ? std::string(kCellularInterfaceAlias) : v;
}

std::string wifiInterfaceName() {
    auto v = Settings::shared().value("net.wifiInterface", kWiFiInterfaceAlias);
    return v.empty() ? std::string(kWiFiInterfaceAlias) : v;
}

namespace {

std::optional<std::string> addressText(int family, const void* address) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family, address, buf, sizeof buf)) return std::nullopt;
    return std::string(buf);
}

std::optional<std::vector<InterfaceAddress>> readWithGetifaddrs() {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> out;
    for (auto* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || !it->ifa_name) continue;
        const int family = it->ifa_addr->sa_family;
        std::optional<std::string> text;
        if (family == AF_INET)
            text = addressText(AF_INET, &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr);
        else if (family == AF_INET6)
            text = addressText(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr);
        else
            continue;
        if (!text) continue;
        out.push_back({it->ifa_name, family == AF_INET6, *text, (it->ifa_flags & IFF_UP) != 0});
    }
    freeifaddrs(list);
    return out;
}

// The address dump alone: the link dump that getifaddrs adds carries every interface's statistics and
// is most of its cost. Names and flags come from the interface index instead. Gives the list in the
// order getifaddrs gives it (the addresses in the kernel's dump order), or none when the dump cannot
// be had whole.
enum class DumpResult { Done, Interrupted, Failed };

DumpResult dumpAddresses(std::vector<InterfaceAddress>& out) {
    Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (fd.get() < 0) return DumpResult::Failed;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return DumpResult::Failed;
    socklen_t localLength = sizeof local;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return DumpResult::Failed;

    struct {
        nlmsghdr header;
        ifaddrmsg body;
    } request{};
    constexpr std::uint32_t kSequence = 1;
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = kSequence;
    request.body.ifa_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return DumpResult::Failed;

    struct Interface {
        std::string name;
        bool up = false;
        bool known = false;  // false: gone since the dump
    };
    std::unordered_map<int, Interface> interfaces;
    auto interfaceAt = [&](int index) -> const Interface& {
        auto [it, added] = interfaces.try_emplace(index);
        if (!added) return it->second;
        ifreq ifr{};
        ifr.ifr_ifindex = index;
        if (::ioctl(fd.get(), SIOCGIFNAME, &ifr) != 0) return it->second;
        ifr.ifr_name[IFNAMSIZ - 1] = '\0';
        it->second.name = ifr.ifr_name;
        if (::ioctl(fd.get(), SIOCGIFFLAGS, &ifr) != 0) return it->second;
        it->second.up = (ifr.ifr_flags & IFF_UP) != 0;
        it->second.known = true;
        return it->second;
    };

    // The kernel fills a dump's datagrams to at most 32 KiB; a longer one fails the dump (MSG_TRUNC).
    constexpr std::size_t kBufferSize = 32 * 1024;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    bool interrupted = false;
    for (;;) {
        iovec iov{buffer.get(), kBufferSize};
        sockaddr_nl from{};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(fd.get(), &message, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return DumpResult::Failed;
        }
        if (message.msg_flags & MSG_TRUNC) return DumpResult::Failed;
        // Only the kernel speaks for the interfaces.
        if (message.msg_namelen != sizeof from || from.nl_pid != 0) continue;
        std::size_t left = static_cast<std::size_t>(got);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.get()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != kSequence || h->nlmsg_pid != local.nl_pid) continue;
            if (h->nlmsg_flags & NLM_F_DUMP_INTR) interrupted = true;
            if (h->nlmsg_type == NLMSG_DONE) return interrupted ? DumpResult::Interrupted : DumpResult::Done;
            if (h->nlmsg_type == NLMSG_ERROR) return DumpResult::Failed;
            if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) continue;
            const auto* a = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
            if (a->ifa_family != AF_INET && a->ifa_family != AF_INET6) continue;
            const std::size_t addressLength = a->ifa_family == AF_INET ? sizeof(in_addr) : sizeof(in6_addr);
            const void* address = nullptr;  // IFA_ADDRESS is the peer's on a point-to-point link
            const void* localAddress = nullptr;
            std::optional<std::string> label;
            int attributesLength = static_cast<int>(IFA_PAYLOAD(h));
            for (auto* rta = IFA_RTA(a); RTA_OK(rta, attributesLength); rta = RTA_NEXT(rta, attributesLength)) {
                const std::size_t payload = RTA_PAYLOAD(rta);
                if (rta->rta_type == IFA_ADDRESS && payload >= addressLength) {
                    address = RTA_DATA(rta);
                } else if (rta->rta_type == IFA_LOCAL && payload >= addressLength) {
                    localAddress = RTA_DATA(rta);
                } else if (rta->rta_type == IFA_LABEL && payload > 0) {
                    const char* text = static_cast<const char*>(RTA_DATA(rta));
                    label = std::string(text, strnlen(text, payload));
                }
            }
            if (localAddress) address = localAddress;
            if (!address) continue;
            const Interface& interface = interfaceAt(static_cast<int>(a->ifa_index));
            if (!interface.known) continue;
            auto text = addressText(a->ifa_family, address);
            if (!text) continue;
            // An IPv4 address with a label of its own ("eth0:1") goes by that label.
            std::string name = a->ifa_family == AF_INET && label && !label->empty() ? *label : interface.name;
            out.push_back({std::move(name), a->ifa_family == AF_INET6, std::move(*text), interface.up});
        }
    }
}

std::optional<std::vector<InterfaceAddress>> readWithDump() {
    // A dump that met a change while it ran is taken again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<InterfaceAddress> out;
        const DumpResult result = dumpAddresses(out);
        if (result == DumpResult::Done) return out;
        if (result == DumpResult::Failed) break;
    }
    return std::nullopt;
}

std::atomic<std::uint64_t> systemReads{0};

std::optional<std::vector<InterfaceAddress>> readSystemList() {
    systemReads.fetch_add(1, std::memory_order_relaxed);
    if (auto list = readWithDump()) return list;
    return readWithGetifaddrs();
}

// Tells whether the interfaces may have changed since it was last asked: a netlink socket on the link
// and address groups, whose queued notices are drained at each ask. The kernel queues a notice while
// it makes the change, so an ask that begins after a change has ended sees it.
class ChangeWatch {
public:
    // Under the caller's lock. True when the kernel reported something (or lost notices), or when there
    // is nothing to watch with.
    bool changed() {
        if (!open()) return true;
        bool seen = false;
        char buffer[256];
        // A bound on the drain: what is left is seen at the next ask.
        for (int i = 0; i < 4096; ++i) {
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
            if (got >= 0) {
                seen = true;
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) return seen;
            if (errno != ENOBUFS) return true;
            seen = true;  // notices were lost; the rest are still drained
        }
        return true;
    }

    bool watching() const { return fd_ >= 0; }

    void setAvailable(bool available) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        tried_ = !available;
    }

private:
    bool open() {
        if (fd_ >= 0) return true;
        if (tried_) return false;
        tried_ = true;
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (fd < 0) return false;
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return false;
        }
        fd_ = fd;
        return true;
    }

    int fd_ = -1;
    bool tried_ = false;
};

// The last system reading, kept across requests while the kernel reports no change.
struct SystemReading {
    std::mutex mutex;
    ChangeWatch watch;
    std::uint64_t changes = 0;  // counts the changes seen
    bool held = false;
    std::int64_t readingTime = 0;  // platform::Clock::monotonicNanos()
    std::vector<InterfaceAddress> reading;
};

SystemReading& systemReading() {
    static auto* s = new SystemReading;
    return *s;
}

bool fresh(std::int64_t readingTime) {
    const std::int64_t age = Clock::monotonicNanos() - readingTime;
    return age >= 0 && age < Clock::toNanos(kInterfaceReadingMaxAge);
}

std::optional<std::vector<InterfaceAddress>> readSystemWatched() {
    auto& s = systemReading();
    std::uint64_t changes;
    {
        std::lock_guard lk(s.mutex);
        if (s.watch.changed()) {
            ++s.changes;
            s.held = false;
        } else if (s.held && fresh(s.readingTime)) {
            return s.reading;
        }
        changes = s.changes;
    }
    const std::int64_t readAt = Clock::monotonicNanos();
    auto list = readSystemList();
    std::lock_guard lk(s.mutex);
    // A change reported while reading may or may not be in this reading: it is not kept.
    if (list && s.watch.watching() && s.changes == changes) {
        s.held = true;
        s.readingTime = readAt;
        s.reading = *list;
    }
    return list;
}

struct ReadingState {
    std::mutex mutex;
    std::uint64_t epoch = 0;  // counts the scopes made
    int scopes = 0;           // alive
    bool held = false;        // `reading` is usable for `readingEpoch`
    std::uint64_t readingEpoch = 0;
    std::int64_t readingTime = 0;  // platform::Clock::monotonicNanos()
    std::optional<std::vector<InterfaceAddress>> reading;
    std::function<std::optional<std::vector<InterfaceAddress>>()> reader;  // tests
};

ReadingState& readingState() {
    static auto* s = new ReadingState;
    return *s;
}

}  // namespace

InterfaceReadingScope::InterfaceReadingScope() {
    auto& s = readingState();
    std::lock_guard lk(s.mutex);
    ++s.epoch;
    ++s.scopes;
}

InterfaceReadingScope::~InterfaceReadingScope() {
    auto& s = readingState();
    std::lock_guard lk(s.mutex);
    if (--s.scopes == 0) s.held = false;
}

void setSystemInterfaceReaderForTesting(std::function<std::optional<std::vector<InterfaceAddress>>()> reader) {
    auto& s = readingState();
    std::lock_guard lk(s.mutex);
    s.reader = std::move(reader);
    s.held = false;
}

void setInterfaceChangeWatchForTesting(bool available) {
    auto& s = systemReading();
    std::lock_guard lk(s.mutex);
    s.watch.setAvailable(available);
    ++s.changes;
    s.held = false;
}

std::uint64_t systemInterfaceReadCountForTesting() { return systemReads.load(); }

std::optional<std::vector<InterfaceAddress>> readInterfaceAddressesForTesting(bool addressDump) {
    return addressDump ? readWithDump() : readWithGetifaddrs();
}

std::optional<std::vector<InterfaceAddress>> systemInterfaceAddresses() {
    auto& s = readingState();
    std::uint64_t epoch;
    std::function<std::optional<std::vector<InterfaceAddress>>()> reader;
    {
        std::lock_guard lk(s.mutex);
        if (s.scopes > 0 && s.held && s.readingEpoch == s.epoch && fresh(s.readingTime)) return s.reading;
        epoch = s.epoch;
        reader = s.reader;
    }
    const std::int64_t readAt = Clock::monotonicNanos();
    auto list = reader ? reader() : readSystemWatched();
    std::lock_guard lk(s.mutex);
    // Kept only when no scope was made while reading: a later request must read for itself.
    if (s.scopes > 0 && s.epoch == epoch) {
        s.held = true;
        s.readingEpoch = epoch;
        s.readingTime = readAt;
        s.reading = list;
    }
    return list;
}

std::optional<std::vector<InterfaceAddress>> listInterfaceAddresses() {
    if (auto profile = DeviceProfile::current(); profile->interfaceAddresses) return *profile->interfaceAddresses;
    return systemInterfaceAddresses();
}

std::map<std::string, std::string> addressesByInterfaceKey() {
    std::map<std::string, std::string> out;
    auto list = listInterfaceAddresses();
    if (!list) return out;
    const std::string cellular = cellularInterfaceName();
    const std::string wifi = wifiInterfaceName();
    for (const auto& a : *list) {
        if (!a.up) continue;
        // An interface that merely carries an alias's name is not the one the alias stands for.
        if ((a.interface == kCellularInterfaceAlias && cellular != kCellularInterfaceAlias) ||
            (a.interface == kWiFiInterfaceAlias && wifi != kWiFiInterfaceAlias))
            continue;
        std::string name = a.interface == cellular ? kCellularInterfaceAlias
                           : a.interface == wifi   ? kWiFiInterfaceAlias
                                                   : a.interface;
        out[name + (a.ipv6 ? "/ipv6" : "/ipv4")] = a.address;
    }
    return out;
}

}  // namespace platform
