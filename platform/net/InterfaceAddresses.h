// The device's interface addresses, and the names of the cellular and Wi-Fi interfaces.
//
// The library speaks of the cellular interface as "pdp_ip0" and of Wi-Fi as "en0". On this host the
// real interfaces are the settings "net.cellularInterface" (default "pdp_ip0") and "net.wifiInterface"
// (default "en0"); tests and the demo map the cellular one to a real interface such as "lo".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/DeviceProfile.h"

namespace platform {

inline constexpr const char* kCellularInterfaceAlias = "pdp_ip0";
inline constexpr const char* kWiFiInterfaceAlias = "en0";

// Real interface names (for binding sockets with SO_BINDTODEVICE and the like).
std::string cellularInterfaceName();
std::string wifiInterfaceName();

// Every IPv4 and IPv6 address, in the order getifaddrs gives them, with the interface's real name and
// whether it is up. The device profile's interfaceAddresses, when set, stands in for the system list.
// None when the list cannot be read.
std::optional<std::vector<InterfaceAddress>> listInterfaceAddresses();

// The system's list (never the device profile's), shared by the reads of a request.
//
// One request reads the list several times (its environment checks, the carrier client's parameters,
// its records). While at least one InterfaceReadingScope is alive, a reading is reused by later reads
// until the next scope is made, and for at most kInterfaceReadingMaxAge. Underneath, a reading of the
// system is kept across requests while the kernel reports no change to any link or address (a netlink
// socket of the process, drained at each read), again for at most kInterfaceReadingMaxAge; without
// that socket every read outside a scope reads the system anew. So a request that makes its scope when
// it starts never sees a reading older than its own start, and a changed interface is seen by the next
// request.
std::optional<std::vector<InterfaceAddress>> systemInterfaceAddresses();

inline constexpr double kInterfaceReadingMaxAge = 1.0;  // seconds (platform::Clock, monotonic)

class InterfaceReadingScope {
public:
    InterfaceReadingScope();
    ~InterfaceReadingScope();
    InterfaceReadingScope(const InterfaceReadingScope&) = delete;
    InterfaceReadingScope& operator=(const InterfaceReadingScope&) = delete;
};

// Tests: reads the system list with `reader` in place of the system, on every read outside a scope's
// reuse (empty: the system again).
void setSystemInterfaceReaderForTesting(std::function<std::optional<std::vector<InterfaceAddress>>()> reader);
// Tests: false closes the change watch and keeps it closed, as when its socket cannot be made (every
// read then reads the system); true lets the next read open it again. Either way the kept reading goes.
void setInterfaceChangeWatchForTesting(bool available);
// Tests: how many times the process has read the system list.
std::uint64_t systemInterfaceReadCountForTesting();
// Tests: reads the system list now, with the address dump (none when it fails) or with getifaddrs.
std::optional<std::vector<InterfaceAddress>> readInterfaceAddressesForTesting(bool addressDump);

// The addresses of up interfaces keyed "<name>/ipv4" and "<name>/ipv6", where the configured cellular
// interface is named "pdp_ip0" and the configured Wi-Fi interface "en0" (other interfaces keep their
// names, and a real interface that only bears one of those names is left out); a later entry with the same key replaces an earlier one. Empty when there are none or the
// list cannot be read.
std::map<std::string, std::string> addressesByInterfaceKey();

}  // namespace platform
