#include "platform/net/InterfaceAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

std::optional<std::vector<InterfaceAddress>> listInterfaceAddresses() {
    if (auto profile = DeviceProfile::current(); profile->interfaceAddresses) return *profile->interfaceAddresses;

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
