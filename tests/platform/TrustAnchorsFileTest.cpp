// The anchors of the settings' CA file: parsed once, and read again when the file changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "PlatformTestDir.h"
#include "gateways/TestCA.h"
#include "platform/security/TrustEvaluation.h"

namespace {

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(TrustAnchorsFileTest, AChangedFileIsTheNextEvaluationsAnchors) {
    gateways::TestCA ours("Pirelox Anchors Test CA"), other("Pirelox Other Test CA");
    auto chain = platform::CertificateChain::fromPEM(ours.issueForLoopback().certificatePEM);
    ASSERT_TRUE(chain);
    platformtest::TempDir dir;
    const std::string file = dir.file("anchors.pem");
    platform::TrustPolicy policy;
    policy.host = "127.0.0.1";
    policy.caFile = file;

    struct Step {
        const std::string* pem;  // none: the file is removed
        platform::TrustStatus expected;
    };
    for (const Step& step : {Step{&ours.certificatePEM(), platform::TrustStatus::Trusted},
                             Step{&ours.certificatePEM(), platform::TrustStatus::Trusted},
                             Step{&other.certificatePEM(), platform::TrustStatus::Untrusted},
                             Step{&ours.certificatePEM(), platform::TrustStatus::Trusted},
                             Step{nullptr, platform::TrustStatus::AnchorsUnreadable},
                             Step{&ours.certificatePEM(), platform::TrustStatus::Trusted}}) {
        if (step.pem) writeFile(file, *step.pem);
        else std::filesystem::remove(file);
        EXPECT_EQ(platform::evaluateServerTrust(*chain, policy).status, step.expected)
            << (step.pem ? "written" : "removed");
    }
}

// The system store is kept too, and follows its bundle (here named by SSL_CERT_FILE) the same way;
// without the bundle only the system's folder of certificates is left.
TEST(TrustAnchorsFileTest, TheSystemStoreFollowsItsBundle) {
    gateways::TestCA ours("Pirelox System Anchors Test CA"), other("Pirelox Other System Test CA");
    auto chain = platform::CertificateChain::fromPEM(ours.issueForLoopback().certificatePEM);
    ASSERT_TRUE(chain);
    platformtest::TempDir dir;
    const std::string file = dir.file("system-bundle.pem");
    const char* before = std::getenv("SSL_CERT_FILE");
    const std::string saved = before ? before : "";
    setenv("SSL_CERT_FILE", file.c_str(), 1);
    platform::TrustPolicy policy;
    policy.host = "127.0.0.1";
    policy.caFile = "";

    struct Step {
        const std::string* pem;  // none: the file is removed
        platform::TrustStatus expected;
    };
    for (const Step& step : {Step{&ours.certificatePEM(), platform::TrustStatus::Trusted},
                             Step{&ours.certificatePEM(), platform::TrustStatus::Trusted},
                             Step{&other.certificatePEM(), platform::TrustStatus::Untrusted},
                             Step{nullptr, platform::TrustStatus::Untrusted},
                             Step{&ours.certificatePEM(), platform::TrustStatus::Trusted}}) {
        if (step.pem) writeFile(file, *step.pem);
        else std::filesystem::remove(file);
        EXPECT_EQ(platform::evaluateServerTrust(*chain, policy).status, step.expected)
            << (step.pem ? "written" : "removed");
    }
    if (before) setenv("SSL_CERT_FILE", saved.c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
}

}  // namespace
