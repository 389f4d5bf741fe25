// KivCryptUtil: the AES-128 cipher of the gateway's answer and the RSA (PKCS#1 v1.5) wrapping of the
// run's session key. Class operations only; every one answers none on failure and never throws.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

typedef struct evp_pkey_st EVP_PKEY;

class KivCryptUtil {
public:
    KivCryptUtil() = delete;

    // A public key imported into the keychain; released when the last holder lets go.
    using KeyRef = std::shared_ptr<EVP_PKEY>;

    // Lowercase hexadecimal cipher text of the text's UTF-8 bytes.
    static std::optional<std::string> encryptAES(const std::string& text, const std::string& key);
    // The plain text of hexadecimal cipher text; none when it is not UTF-8.
    static std::optional<std::string> decryptAES(const std::string& hex, const std::string& key);
    // type 0 encrypts, 1 decrypts.
    static std::optional<std::string> baseAES(const std::string& text, const std::string& key, int type);

    // Base64 of the text enciphered under the carrier's key of KivMultConfig; serialised process-wide.
    static std::optional<std::string> encryptRSA(const std::string& text);
    // The same under the given key (base64 DER, with or without PEM marker lines).
    static std::optional<std::string> encryptRSA(const std::string& text, const std::string& publicKey);

    static KeyRef addPublicKey(const std::string& publicKey);
    // The key bytes inside an X.509 SubjectPublicKeyInfo of an RSA key.
    static std::optional<platform::Bytes> stripPublicKeyHeader(const platform::Bytes& der);
    // One PKCS#1 v1.5 block of the key's size per (block size - 11) bytes of plain text.
    static std::optional<platform::Bytes> encryptData(const platform::Bytes& plain, const KeyRef& key);

    // The keychain service that holds imported keys.
    static constexpr const char* kKeychainService = "kiv.publickeys";
};
