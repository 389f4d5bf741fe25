// The interface list shared by the reads of a request: one reading while a scope lives, a fresh one
// for every new scope and after the age limit, none kept without a scope.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/net/BoundSocket.h"
#include "platform/net/InterfaceAddresses.h"

namespace {

using platform::InterfaceAddress;

class InterfaceReadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setSystemInterfaceReaderForTesting([this]() -> std::optional<std::vector<InterfaceAddress>> {
            ++reads;
            return std::vector<InterfaceAddress>{{"lo", false, address, true}, {"lo", true, "::1", true}};
        });
    }
    void TearDown() override {
        platform::setSystemInterfaceReaderForTesting({});
        if (platform::Clock::isManual()) platform::Clock::useReal();
    }
    std::string firstAddress() {
        auto list = platform::systemInterfaceAddresses();
        return list && !list->empty() ? list->front().address : std::string();
    }

    std::atomic<int> reads{0};
    std::string address = "10.0.0.1";
};

TEST_F(InterfaceReadingTest, ReadsOfOneRequestShareOneReadingAndTheNextRequestReadsAgain) {
    {
        platform::InterfaceReadingScope request;
        EXPECT_EQ(firstAddress(), "10.0.0.1");
        address = "10.0.0.2";  // changed while the request runs: the request keeps its reading
        EXPECT_EQ(firstAddress(), "10.0.0.1");
        EXPECT_EQ(platform::BoundSocket::interfaceFamilies("lo"), (std::set<int>{AF_INET, AF_INET6}));
        EXPECT_EQ(reads.load(), 1);
    }
    platform::InterfaceReadingScope next;
    EXPECT_EQ(firstAddress(), "10.0.0.2");
    EXPECT_EQ(reads.load(), 2);
}

TEST_F(InterfaceReadingTest, ARequestStartedMeanwhileMakesEveryoneReadAfresh) {
    auto first = std::make_unique<platform::InterfaceReadingScope>();
    EXPECT_EQ(firstAddress(), "10.0.0.1");
    address = "10.0.0.2";
    platform::InterfaceReadingScope second;  // overlaps the first
    EXPECT_EQ(firstAddress(), "10.0.0.2");
    EXPECT_EQ(firstAddress(), "10.0.0.2");
    EXPECT_EQ(reads.load(), 2);
    first.reset();
    EXPECT_EQ(firstAddress(), "10.0.0.2");
    EXPECT_EQ(reads.load(), 2);
}

TEST_F(InterfaceReadingTest, WithoutARequestEveryReadReadsTheSystem) {
    firstAddress();
    firstAddress();
    EXPECT_EQ(reads.load(), 2);
    {
        platform::InterfaceReadingScope request;
        firstAddress();
    }
    // The reading of an ended request is not used afterwards.
    address = "10.0.0.3";
    EXPECT_EQ(firstAddress(), "10.0.0.3");
    EXPECT_EQ(reads.load(), 4);
}

TEST_F(InterfaceReadingTest, AReadingOlderThanTheAgeLimitIsReadAgain) {
    platform::Clock::useManual();
    platform::InterfaceReadingScope request;
    firstAddress();
    platform::Clock::advance(platform::kInterfaceReadingMaxAge / 2);
    firstAddress();
    EXPECT_EQ(reads.load(), 1);
    address = "10.0.0.4";
    platform::Clock::advance(platform::kInterfaceReadingMaxAge);
    EXPECT_EQ(firstAddress(), "10.0.0.4");
    EXPECT_EQ(reads.load(), 2);
}

TEST_F(InterfaceReadingTest, TheSystemListIsReadWithoutAReader) {
    platform::setSystemInterfaceReaderForTesting({});
    // The real list, read twice within a request: the same reading.
    platform::InterfaceReadingScope request;
    auto a = platform::systemInterfaceAddresses();
    auto b = platform::systemInterfaceAddresses();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), b->size());
}

}  // namespace
