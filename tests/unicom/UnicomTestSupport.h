// Shared fixtures of the China Unicom client suites: a fresh application home and an RSA key pair.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/Settings.h"
#include "support/TempHome.h"
#include "platform/foundation/Value.h"

namespace unicomtest {

using TempHome = testsupport::TempHome;

// TCP sockets (IPv4 or IPv6) of this process whose peer's port is `port`: on loopback, the
// connections a client holds to a test server, whatever else the process has open.
std::size_t socketsConnectedTo(std::uint16_t port);

// A fresh RSA key pair.
class RSAKeyPair {
public:
    explicit RSAKeyPair(unsigned bits = 1024);
    ~RSAKeyPair();
    RSAKeyPair(const RSAKeyPair&) = delete;
    RSAKeyPair& operator=(const RSAKeyPair&) = delete;

    // Base64 of the SubjectPublicKeyInfo DER, one line.
    std::string publicKeyBase64() const;
    platform::Bytes publicKeyDER() const;
    // PKCS#1 v1.5 decryption of one block.
    std::optional<platform::Bytes> decrypt(const platform::Bytes& block) const;

private:
    EVP_PKEY* key_ = nullptr;
};

}  // namespace unicomtest
