// The China Telecom error log under a disk that is full, read-only or failing: a record is whole or
// absent, a torn line never takes the next record with it, and the report's body stays one JSON array.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "carriers/china-telecom/QuillonLibLog.h"
#include "gateways/TestHTTPServer.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/JSON.h"
#include "support/StorageFaults.h"
#include "telecom/TelecomFixture.h"

using gateways::HTTPAnswer;

namespace {

class QuillonLibLogFaultsTest : public telecomtest::TelecomFixture {
protected:
    void SetUp() override {
        TelecomFixture::SetUp();
        faults::install();
    }
    void TearDown() override {
        faults::clear();
        platform::Settings::shared().remove("quillon.logReportURL");
        TelecomFixture::TearDown();
    }
    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& r : QuillonLibLog::storedRecords()) out.push_back(platform::stringValue(r, "n"));
        return out;
    }
};

TEST_F(QuillonLibLogFaultsTest, ARecordIsWholeOrAbsentUnderEveryFault) {
    struct Case {
        const char* name;
        faults::Fault fault;
    } cases[] = {{"full disk", faults::Fault::Full},
                 {"read-only", faults::Fault::ReadOnly},
                 {"write EIO", faults::Fault::WriteError}};
    const std::string path = *QuillonLibLog::errorFilePath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        QuillonLibLog::appendToErrorFile({{"n", "one"}});
        {
            faults::Plan plan;
            plan.fault = c.fault;
            plan.under = platform::AppFolders::home();
            plan.quotaBytes = faults::usedBytes(plan.under) + 6;  // the next record gets a few bytes in
            plan.afterBytes = 6;
            faults::Scope fault(plan);
            QuillonLibLog::appendToErrorFile({{"n", "two"}});
        }
        QuillonLibLog::appendToErrorFile({{"n", "three"}});
        EXPECT_EQ(names(), (std::vector<std::string>{"one", "three"}));
    }
}

// A line torn by a crash: the records around it are read, and the report sends them as one JSON
// array, taking the torn line away with them.
TEST_F(QuillonLibLogFaultsTest, TheReportSkipsATornLineAndStaysOneJSONArray) {
    gateways::TestHTTPServer server([](const gateways::HTTPRequest&) { return HTTPAnswer::json(200, "{}"); },
                                    gateways::TestHTTPServer::Options{true, ca_->issueForLoopback()});
    platform::Settings::shared().set("quillon.logReportURL", server.baseURL() + "/log");
    const std::string path = *QuillonLibLog::errorFilePath();
    std::filesystem::remove(path);
    QuillonLibLog::appendToErrorFile({{"n", "one"}});
    { std::ofstream(path, std::ios::app) << "{\"n\":\"tw"; }
    QuillonLibLog::appendToErrorFile({{"n", "three"}});
    EXPECT_EQ(names(), (std::vector<std::string>{"one", "three"}));

    QuillonLibLog::logReport();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.requestCount() == 1; }, 10));
    auto body = platform::parseJSON(server.requests()[0].body);
    ASSERT_TRUE(body && body->isArray()) << server.requests()[0].body;
    ASSERT_EQ(body->asArray().size(), 2u);
    EXPECT_EQ(body->asArray()[1]["n"].asString(), "three");
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::error_code ec;
        return std::filesystem::file_size(path, ec) == 0;
    }, 10)) << "the lines the report took are gone, the torn one too";
}

}  // namespace
