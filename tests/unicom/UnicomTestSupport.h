// Shared fixtures of the China Unicom client suites: a fresh application home and an RSA key pair.
#pragma once

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/Settings.h"
#include "platform/foundation/Value.h"

namespace unicomtest {

class TempHome {
public:
    TempHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pirelox-unicom-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
        platform::Settings::shared().set("app.home", path_);
    }
    ~TempHome() {
        platform::Settings::shared().remove("app.home");
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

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
