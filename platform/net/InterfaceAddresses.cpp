#include "platform/net/InterfaceAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <mutex>

#include "platform/foundation/Clock.h"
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

std::optional<std::vector<InterfaceAddress>> readSystemList() {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> out;
    for (auto* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || !it->ifa_name) continue;
        const int family = it->ifa_addr->sa_family;
        char buf[INET6_ADDRSTRLEN] = {};
        const char* text = nullptr;
        if (family == AF_INET) {
            text = inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, buf, INET_ADDRSTRLEN);
        } else if (family == AF_INET6) {
            text = inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr, buf,
                             INET6_ADDRSTRLEN);
        } else {
            continue;
        }
        if (!text) continue;
        out.push_back({it->ifa_name, family == AF_INET6, text, (it->ifa_flags & IFF_UP) != 0});
    }
    freeifaddrs(list);
    return out;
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

std::optional<std::vector<InterfaceAddress>> systemInterfaceAddresses() {
    auto& s = readingState();
    std::uint64_t epoch;
    std::function<std::optional<std::vector<InterfaceAddress>>()> reader;
    {
        std::lock_guard lk(s.mutex);
        if (s.scopes > 0 && s.held && s.readingEpoch == s.epoch &&
            Clock::monotonicNanos() - s.readingTime < Clock::toNanos(kInterfaceReadingMaxAge))
            return s.reading;
        epoch = s.epoch;
        reader = s.reader;
    }
    const std::int64_t readAt = Clock::monotonicNanos();
    auto list = reader ? reader() : readSystemList();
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
