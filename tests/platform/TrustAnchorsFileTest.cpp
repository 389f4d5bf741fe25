// The anchors of the settings' CA file: parsed once, and read again when the file changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "PlatformTestDir.h"
#include "gateways/TestCA.h"
#include "platform/security/TrustEvaluation.h"

namespace {

// Truncating matters: if the text were appended, the first CA would stay in the file and the third
// step could still find its anchor.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(TrustAnchorsFileTest, AChangedFileIsTheNextEvaluationsAnchors) {
    gateways::TestCA ours("Pirelox Anchors Test CA"), other("Pirelox Other Test CA");
    // Issued once by the first CA and not touched again, so a different result can come from the
    // anchors file alone.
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
    // The steps run without a pause, so two writes can fall within the same second. The repeated
    // first step covers an unchanged text, and the last one shows that a file that was gone is
    // picked up once it is back.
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

// A file whose status is taken as unchanged is not read again; a rewrite of the same size whose
// modified time is put back as it was still changes the file's status, and so its anchors.
TEST(TrustAnchorsFileTest, ARewriteOfTheSameSizeAndModifiedTimeIsSeen) {
    gateways::TestCA ours("Pirelox Anchors Test CA"), other("Pirelox Other Test CA");
    auto chain = platform::CertificateChain::fromPEM(ours.issueForLoopback().certificatePEM);
    ASSERT_TRUE(chain);
    platformtest::TempDir dir;
    const std::string file = dir.file("anchors.pem");
    platform::TrustPolicy policy;
    policy.host = "127.0.0.1";
    policy.caFile = file;
    // Text around a certificate's block is no part of it: both files get the same size.
    std::string mine = ours.certificatePEM(), theirs = other.certificatePEM();
    const std::size_t size = std::max(mine.size(), theirs.size());
    mine.resize(size, '\n');
    theirs.resize(size, '\n');
    // Modified ten seconds ago: settled, as a file written long before is.
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 10, 0}};

    writeFile(file, mine);
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(platform::evaluateServerTrust(*chain, policy).status, platform::TrustStatus::Trusted);
    EXPECT_EQ(platform::evaluateServerTrust(*chain, policy).status, platform::TrustStatus::Trusted);
    writeFile(file, theirs);
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(platform::evaluateServerTrust(*chain, policy).status, platform::TrustStatus::Untrusted);
    EXPECT_EQ(platform::evaluateServerTrust(*chain, policy).status, platform::TrustStatus::Untrusted);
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
