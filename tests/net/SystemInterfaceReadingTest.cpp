// The system's own interface list: the address dump gives what getifaddrs gives, in its order; a
// reading is kept across requests until the kernel reports a change, and read every time when the
// change watch cannot be had; the watch is one descriptor of the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/net/InterfaceAddresses.h"
#include "support/TestSupport.h"

namespace platform {
// Failures show the entries, not their bytes.
static void PrintTo(const InterfaceAddress& a, std::ostream* os) {
    *os << a.interface << (a.ipv6 ? " ipv6 " : " ipv4 ") << a.address << (a.up ? " up" : " down");
}
}  // namespace platform

namespace {

using platform::InterfaceAddress;

// Runs a fixed command line; its exit status and what it printed.
int run(const std::string& command, std::string* output = nullptr) {
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    if (output) *output = text;
    return ::pclose(p);
}

// An IPv4 address of the test process's own on lo (127.0.0.0/8 has room for one per process id),
// under a label of its own so that nothing reading "lo" meanwhile sees it, removed again at the end.
class LoopbackAddress {
public:
    // `peer`: a point-to-point address, whose peer the kernel reports beside the local address.
    static std::unique_ptr<LoopbackAddress> add(bool peer, std::string* why) {
        const auto id = static_cast<unsigned>(::getpid()) & 0x3fffffu;
        auto address = [&](unsigned range) {
            return "127." + std::to_string(range + (id >> 16)) + "." + std::to_string((id >> 8) & 0xffu) + "." +
                   std::to_string(id & 0xffu);
        };
        const std::string local = address(peer ? 128 : 64);
        const std::string form = peer ? local + " peer " + address(192) + "/32" : local + "/32";
        const std::string label = "lo:t" + std::to_string(id);
        std::string output;
        if (run("ip addr add " + form + " dev lo label " + label, &output) != 0) {
            *why = "cannot add an address to lo: " + output;
            return nullptr;
        }
        return std::unique_ptr<LoopbackAddress>(new LoopbackAddress(local, label, form));
    }
    ~LoopbackAddress() { remove(); }
    bool remove() {
        if (removed_) return true;
        removed_ = run("ip addr del " + form_ + " dev lo") == 0;
        return removed_;
    }
    const std::string& address() const { return address_; }
    const std::string& label() const { return label_; }

private:
    LoopbackAddress(std::string address, std::string label, std::string form)
        : address_(std::move(address)), label_(std::move(label)), form_(std::move(form)) {}
    std::string address_, label_, form_;
    bool removed_ = false;
};

bool listHas(const std::optional<std::vector<InterfaceAddress>>& list, const std::string& address) {
    return list && std::any_of(list->begin(), list->end(), [&](const auto& a) { return a.address == address; });
}

// A request's reading, as a verification makes it.
std::optional<std::vector<InterfaceAddress>> requestReading() {
    platform::InterfaceReadingScope request;
    return platform::systemInterfaceAddresses();
}

// The process's netlink sockets.
std::size_t netlinkDescriptors() {
    std::set<std::string> inodes;
    std::ifstream table("/proc/net/netlink");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 10 && fields >> field; ++i) {}
        if (fields) inodes.insert(field);
    }
    const auto held = testsupport::socketDescriptorInodes();
    return static_cast<std::size_t>(std::count_if(held.begin(), held.end(), [&](const auto& i) { return inodes.count(i) > 0; }));
}

class SystemInterfaceReadingTest : public ::testing::Test {
protected:
    void TearDown() override {
        platform::setInterfaceChangeWatchForTesting(true);
        if (platform::Clock::isManual()) platform::Clock::useReal();
    }
    static std::uint64_t reads() { return platform::systemInterfaceReadCountForTesting(); }
    // Two requests in a row that read nothing of the system. The machine's own changes may land
    // between any two reads, so a few tries are given.
    static bool twoRequestsReadNothing() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            requestReading();
            const auto before = reads();
            requestReading();
            requestReading();
            platform::systemInterfaceAddresses();
            if (reads() == before) return true;
        }
        return false;
    }
};

TEST_F(SystemInterfaceReadingTest, TheAddressDumpGivesWhatGetifaddrsGives) {
    struct Case {
        const char* name;
        bool addAddress;
        bool peer;
    };
    for (const Case& c : {Case{"the system as it is", false, false}, Case{"a labelled address", true, false},
                          Case{"a point-to-point address", true, true}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LoopbackAddress> added;
        if (c.addAddress) {
            std::string why;
            added = LoopbackAddress::add(c.peer, &why);
            if (!added) GTEST_SKIP() << why;
        }
        std::optional<std::vector<InterfaceAddress>> dump, plain;
        for (int attempt = 0; attempt < 3 && (!dump || dump != plain); ++attempt) {
            dump = platform::readInterfaceAddressesForTesting(true);
            plain = platform::readInterfaceAddressesForTesting(false);
        }
        ASSERT_TRUE(dump && plain);
        EXPECT_EQ(*dump, *plain);
        EXPECT_TRUE(listHas(dump, "127.0.0.1"));
        if (added) {
            // The local address under its label, never the peer's.
            const InterfaceAddress expected{added->label(), false, added->address(), true};
            EXPECT_EQ(std::count(dump->begin(), dump->end(), expected), 1);
        }
    }
}

TEST_F(SystemInterfaceReadingTest, AReadingIsKeptAcrossRequestsAndReadAgainAfterTheAgeLimit) {
    EXPECT_TRUE(twoRequestsReadNothing());
    platform::Clock::useManual();
    requestReading();
    platform::Clock::advance(platform::kInterfaceReadingMaxAge);
    const auto before = reads();
    requestReading();
    EXPECT_EQ(reads() - before, 1u);
}

TEST_F(SystemInterfaceReadingTest, TheNextReadSeesAnAddressAddedAndRemoved) {
    ASSERT_TRUE(twoRequestsReadNothing());  // the reading is being kept
    std::string why;
    auto added = LoopbackAddress::add(false, &why);
    if (!added) GTEST_SKIP() << why;
    // The kernel queued its notice before the command returned: no wait.
    EXPECT_TRUE(listHas(requestReading(), added->address()));
    EXPECT_TRUE(listHas(platform::systemInterfaceAddresses(), added->address()));
    ASSERT_TRUE(added->remove());
    EXPECT_FALSE(listHas(requestReading(), added->address()));
    EXPECT_FALSE(listHas(platform::systemInterfaceAddresses(), added->address()));
}

TEST_F(SystemInterfaceReadingTest, WithoutTheChangeWatchEveryRequestReadsTheSystem) {
    platform::setInterfaceChangeWatchForTesting(false);
    auto before = reads();
    ASSERT_TRUE(requestReading());
    ASSERT_TRUE(requestReading());
    EXPECT_EQ(reads() - before, 2u);

    std::string why;
    auto added = LoopbackAddress::add(false, &why);
    if (!added) GTEST_SKIP() << why;
    EXPECT_TRUE(listHas(requestReading(), added->address()));
    ASSERT_TRUE(added->remove());
    EXPECT_FALSE(listHas(requestReading(), added->address()));

    // Back again, the watch keeps readings once more.
    platform::setInterfaceChangeWatchForTesting(true);
    EXPECT_TRUE(twoRequestsReadNothing());
}

TEST_F(SystemInterfaceReadingTest, TheWatchIsOneDescriptorAndReadingsLeaveNone) {
    requestReading();
    const std::size_t watching = netlinkDescriptors();
    for (int i = 0; i < 50; ++i) {
        platform::setInterfaceChangeWatchForTesting(i % 2 == 0);
        requestReading();
        platform::systemInterfaceAddresses();
    }
    platform::setInterfaceChangeWatchForTesting(false);
    requestReading();
    EXPECT_EQ(netlinkDescriptors() + 1, watching);
    platform::setInterfaceChangeWatchForTesting(true);
    requestReading();
    EXPECT_EQ(netlinkDescriptors(), watching);
}

}  // namespace
