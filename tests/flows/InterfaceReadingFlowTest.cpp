// A verification through the facade on the China Telecom HTTP route reads the interface list once,
// and the next verification sees a changed cellular address.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "FlowSupport.h"
#include "platform/net/InterfaceAddresses.h"
#include "support/TestSupport.h"

using platform::Dictionary;

namespace {

class InterfaceReadingFlowTest : public flows::TelecomGatewayFlowTest {
protected:
    void SetUp() override {
        TelecomGatewayFlowTest::SetUp();
        // The system list, played by a reader whose cellular address the test sets.
        platform::setSystemInterfaceReaderForTesting([this]() -> std::optional<std::vector<platform::InterfaceAddress>> {
            std::lock_guard lk(mutex);
            ++reads;
            return std::vector<platform::InterfaceAddress>{{"lo", false, cellularIp, true}};
        });
    }
    void TearDown() override {
        platform::setSystemInterfaceReaderForTesting({});
        TelecomGatewayFlowTest::TearDown();
    }
    int readCount() {
        std::lock_guard lk(mutex);
        return reads;
    }
    void setCellular(const std::string& ip) {
        std::lock_guard lk(mutex);
        cellularIp = ip;
    }

    std::mutex mutex;
    int reads = 0;
    std::string cellularIp = "10.20.30.40";
};

TEST_F(InterfaceReadingFlowTest, OneReadingPerVerificationAndTheNextOneSeesAChange) {
    // A reading is reused for at most a second: the clock stands still so that a loaded machine's
    // slow verification still counts one.
    testsupport::ManualClock clock;
    makeFacade();
    ASSERT_EQ(platform::stringValue(setInfo(flows::encryptInfo(flows::join(flows::telecomInfoFields()))), "resultCode"),
              "600000");

    std::vector<std::string> sentAddresses;
    for (const char* ip : {"10.20.30.40", "10.20.30.41"}) {
        SCOPED_TRACE(ip);
        setCellular(ip);
        // What the last call still does after its answer (its records) is not this verification's.
        settleFacade();
        const int before = readCount();
        flows::Results got;
        facade->getVerifyTokenWithTimeout(3, got.block());
        ASSERT_TRUE(got.waitFor(1, 10));
        EXPECT_EQ(platform::stringValue(got.at(0), "resultCode"), "600000");
        // The facade's work for the result ends with its records; the count includes them.
        settleFacade();
        EXPECT_EQ(readCount() - before, 1);
        ASSERT_FALSE(gateway->preAuths().empty());
        const auto params = gateway->preAuths().back().params;
        sentAddresses.push_back(params.count("pipl") ? params.at("pipl") : std::string());
    }
    EXPECT_EQ(sentAddresses, (std::vector<std::string>{"10.20.30.40", "10.20.30.41"}));
}

}  // namespace
