// ZVSDKSecure: the client's digests, encodings, random identifiers and RSA / AES operations. Random
// identifiers are drawn from the platform's cryptographic generator.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

typedef struct evp_pkey_st EVP_PKEY;

// An RSA key (public, or private for signing).
class ZVSecKey {
public:
    explicit ZVSecKey(EVP_PKEY* key) : key_(key) {}  // takes ownership
    ~ZVSecKey();
    ZVSecKey(const ZVSecKey&) = delete;
    ZVSecKey& operator=(const ZVSecKey&) = delete;
    EVP_PKEY* get() const { return key_; }
    // A private key from PEM text; none when it is not one.
    static std::shared_ptr<ZVSecKey> privateKeyFromPEM(const std::string& pem);

private:
    EVP_PKEY* key_;
};
using ZVSecKeyRef = std::shared_ptr<ZVSecKey>;

class ZVSDKSecure {
public:
    // Lowercase hexadecimal: the MD5 of the current date's text and 15 random characters, cut to
    // `length` when it is 1 to 31 (all 32 digits otherwise).
    static std::string randomIdWithLength(unsigned length);
    // The MD5 of the text's UTF-8 bytes; empty bytes without text.
    static platform::Bytes md5SignatureWithString(const std::optional<std::string>& text);
    static std::string hexStringFromData(const platform::Bytes& data, bool upperCase);
    // Blank-separated hexadecimal 32-bit words, each written as 4 bytes, least significant first.
    // Empty bytes for anything but text, and for text with an empty or non-hexadecimal part or a word
    // over 32 bits.
    static platform::Bytes certificateDataFromHexString(const platform::Value& text);
    // Standard base64 without line breaks; none for anything but bytes.
    static std::optional<std::string> base64StringFromData(const platform::Value& data);
    // Characters outside the alphabet are ignored; none for empty text or anything but text.
    static std::optional<platform::Bytes> base64DataFromString(const platform::Value& text);
    // The public key of the X.509 certificate that the word text encodes; none when there is none.
    static ZVSecKeyRef rsaPublicKeyFromKeyString(const std::optional<std::string>& keyString);
    // RSA PKCS#1 v1.5 encryption of the text's bytes (one key block); none on failure.
    static std::optional<platform::Bytes> rsaEncryptString(const std::optional<std::string>& text, const ZVSecKeyRef& key);
    // RSA PKCS#1 v1.5 signature over the SHA-256 of the text's bytes (needs a private key).
    static std::optional<platform::Bytes> rsaSignString(const std::optional<std::string>& text, const ZVSecKeyRef& key);
    // AES-128-CBC, zero IV, PKCS#7; key = the key text's bytes zero-padded to 16 (a longer key uses its
    // first 16 bytes). decrypt YES: base64 in, UTF-8 text out; NO: text in, base64 out. "" on failure.
    static std::string AESCryptoWithString(const std::optional<std::string>& text, const std::optional<std::string>& key,
                                           bool decrypt);
};
