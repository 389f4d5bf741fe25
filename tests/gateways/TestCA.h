// A certificate authority made fresh for one test run: its own key and self-signed certificate,
// server certificates issued on demand, and its certificate written to a temp file that the tests put
// into the "tls.caFile" setting. Nothing else trusts it.
#pragma once

#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace gateways {

struct ServerIdentity {
    std::string certificatePEM;  // the leaf, followed by nothing: the CA is the only other link
    std::string privateKeyPEM;
};

class TestCA {
public:
    // The host name of certificates made for "another host".
    static constexpr const char* kOtherHost = "gateway.other.test";

    explicit TestCA(const std::string& commonName = "Pirelox Loopback Test CA");
    ~TestCA();
    TestCA(const TestCA&) = delete;
    TestCA& operator=(const TestCA&) = delete;

    // A server certificate for the given names: entries that read as IPv4 addresses become IP SANs,
    // others DNS SANs.
    // `expired`: valid until yesterday.
    ServerIdentity issue(const std::vector<std::string>& names, bool expired = false) const;
    ServerIdentity issueForLoopback() const { return issue({"127.0.0.1"}); }
    ServerIdentity issueExpiredForLoopback() const { return issue({"127.0.0.1"}, true); }
    ServerIdentity issueForOtherHost() const { return issue({kOtherHost}); }

    const std::string& certificatePEM() const { return certPEM_; }
    // The CA certificate as a PEM file; removed with the CA.
    const std::string& certificateFile() const { return certFile_; }

private:
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    std::string certPEM_;
    std::string dir_;
    std::string certFile_;
};

}  // namespace gateways
