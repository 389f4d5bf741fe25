// Cipher helpers of the loopback gateways, written straight on OpenSSL so that the gateways do not
// share code with the client they test.
#pragma once

#include <memory>
#include <optional>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace gateways {

std::string base64Encode(const std::string& bytes);
std::optional<std::string> base64Decode(const std::string& text);

// The vendor-field format: AES-128-CBC with PKCS#7 padding, key = first 16 bytes of the key text,
// random 16-byte IV, output Base64(IV || cipher text). None for a key shorter than 16 bytes.
std::optional<std::string> aesEncryptField(const std::string& plain, const std::string& keyText);
std::optional<std::string> aesDecryptField(const std::string& base64, const std::string& keyText);

// An RSA key pair for the gateway's key agreement.
class RSAKeyPair {
public:
    explicit RSAKeyPair(int bits = 2048);
    ~RSAKeyPair();
    RSAKeyPair(const RSAKeyPair&) = delete;
    RSAKeyPair& operator=(const RSAKeyPair&) = delete;

    // SubjectPublicKeyInfo PEM ("-----BEGIN PUBLIC KEY-----").
    std::string publicKeyPEM() const;
    // RSA-OAEP with SHA-256 and MGF1-SHA-256.
    std::optional<std::string> decryptOAEP(const std::string& cipher) const;
    std::optional<std::string> encryptOAEP(const std::string& plain) const;

private:
    EVP_PKEY* key_ = nullptr;
};

}  // namespace gateways
