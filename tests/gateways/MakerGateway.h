// The maker's gateway on 127.0.0.1 over TLS, for tests and the demo: vendor list (with the wrapped
// session key opened by its own RSA key), protection configuration and upload, answers scripted by
// the test, and a record of what it received.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gateways/GatewayCrypto.h"
#include "gateways/TestCA.h"
#include "gateways/TestHTTPServer.h"
#include "platform/foundation/Value.h"

namespace gateways {

struct VendorEntry {
    std::string vendorKey;
    std::string accessId;
    std::string accessSecret;
};

class MakerGateway {
public:
    enum class Call { VendorList, Config, Upload };

    struct Options {
        // The CA that signs the server certificate; a fresh one when null.
        std::shared_ptr<TestCA> ca;
        // Names on the server certificate.
        std::vector<std::string> certificateNames{"127.0.0.1"};
        // A key pair of its own; otherwise one made once per process and shared (making keys is slow).
        bool freshKey = false;
    };

    MakerGateway() : MakerGateway(Options{}) {}
    explicit MakerGateway(Options options);
    ~MakerGateway();

    // Points "vorp.baseURL", "vorp.publicKey" and "tls.caFile" at this gateway.
    void installSettings() const;

    std::string baseURL() const { return server_->baseURL(); }
    std::string publicKeyPEM() const { return rsa_->publicKeyPEM(); }
    const TestCA& ca() const { return *ca_; }
    TestHTTPServer& server() { return *server_; }

    // Scripted answers. The vendor entries are sent enciphered with the call's session key.
    void setVendors(std::vector<VendorEntry> vendors);
    // The configuration call's "code" and "model" (null: no "model" key).
    void setConfigAnswer(std::string code, platform::Value model);
    void setUploadModule(platform::Value module);
    // Answers `call` with this "code" and "msg" (a refusal unless code is "0").
    void setCode(Call call, std::string code, std::string msg);

    // What was received.
    std::vector<std::string> sessionKeys() const;  // opened session keys, one per vendor-list call
    std::vector<platform::Value> uploads() const;  // upload bodies as parsed
    std::size_t callCount(Call call) const;
    std::vector<HTTPRequest> requests() const { return server_->requests(); }

    static const std::vector<VendorEntry>& defaultVendors();

private:
    HTTPAnswer handle(const HTTPRequest& rq);
    HTTPAnswer answer(Call call, platform::Dictionary fields);

    std::shared_ptr<TestCA> ca_;
    std::shared_ptr<const RSAKeyPair> rsa_;
    std::unique_ptr<TestHTTPServer> server_;

    mutable std::mutex mutex_;
    std::vector<VendorEntry> vendors_;
    platform::Value configModel_;
    platform::Value uploadModule_;
    std::string codes_[3] = {"0", "0", "0"};
    std::string msgs_[3] = {"success", "success", "success"};
    std::size_t calls_[3] = {0, 0, 0};
    std::vector<std::string> sessionKeys_;
    std::vector<platform::Value> uploads_;
    std::size_t nextRequestId_ = 1;
};

}  // namespace gateways
