// GQSecurityUtils: the library's ciphers, digests, keys, keychain items, identifiers and the token
// handed to the application. All operations are static, may be called from any thread, answer none
// (or an empty value) on failure and never throw.
//
// Formats (the other programs that meet them depend on these):
//
// Authentication info string (decrypt3DES / encrypt3DES), key text = the host's bundle identifier:
//   key   = the first 24 bytes of SHA-256(UTF-8 key text), used as a DES-EDE3 key
//   text  = Base64(iv || DES-EDE3-CBC-PKCS#7(plain)), iv = 8 random bytes, standard padded Base64
//   plain = UTF-8 text; decryption answers none for an empty key, bad Base64, a wrong length, bad
//           padding or a result that is not UTF-8.
//
// Text AES (encryptAES / decryptAES):
//   key   = the first 16 bytes of the UTF-8 key text (AES-128); none when the key is shorter
//   text  = Base64(iv || AES-128-CBC-PKCS#7(plain)), iv = 16 random bytes
//   plain must be UTF-8 text (JSON records, vendor-list fields); a decryption that does not give
//   UTF-8 text counts as a wrong key.
//
// Data AES (encryptAESWithData / decryptAESWithData): AES-128-CBC with PKCS#7, the first 16 key
//   bytes and the given 16-byte iv; raw bytes in and out.
//
// Token (getTokenWithAccessCode / openToken), version 1:
//   "NVK1." + B64U(access id) + "." + B64U(salt[16] || nonce[12] || AES-256-GCM ciphertext || tag[16])
//   B64U = URL-safe Base64 without padding. key = HKDF-SHA256(secret = UTF-8 access secret of the
//   vendor configuration, salt, info = "NVK token v1", 32 bytes). The additional authenticated data
//   is the header text "NVK1." + B64U(access id), so the access id (the key id a server looks the
//   secret up by) is in the clear but cannot be altered. The plain text is compact JSON:
//     {"ac": access code, "csrf": csrf text or null, "vk": vendor key, "sc": scene code,
//      "ts": milliseconds since 1970 (platform::Clock), "n": 32 hex digits of a random nonce}
//   Nothing secret is readable without the access secret; a changed byte fails to open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/NVKVendorConfig.h"
#include "platform/foundation/Value.h"

// What an opened token carries.
struct GQTokenContents {
    std::string accessId;
    std::string accessCode;
    std::optional<std::string> csrf;  // present for login tokens only
    std::string vendorKey;
    std::string sceneCode;
    std::int64_t timestampMs = 0;
    std::string nonce;
};

class GQSecurityUtils {
public:
    // The initialisation vector text of the encrypted disk cache (not a secret).
    static constexpr std::string_view kDiskCacheIV = "1357913579135791";

    static std::string randomUUIDString();

    static std::optional<std::string> decrypt3DES(const std::string& text, const std::string& key);
    // Makes an info string that decrypt3DES opens with the same key (tools, tests, the demo).
    static std::optional<std::string> encrypt3DES(const std::string& plain, const std::string& key);

    static std::optional<std::string> encryptAES(const std::string& plain, const std::string& key);
    static std::optional<std::string> decryptAES(const std::string& cipherText, const std::string& key);

    static std::optional<platform::Bytes> encryptAESWithData(const platform::Bytes& data, const platform::Bytes& key,
                                                             const platform::Bytes& iv);
    static std::optional<platform::Bytes> decryptAESWithData(const platform::Bytes& data, const platform::Bytes& key,
                                                             const platform::Bytes& iv);

    // The operator of the current data carrier, numbered as NVKVendorConfig::operatorId (1 China
    // Mobile, 2 China Unicom, 3 China Telecom, 0 none), from GQCommonUtils::getCurrentCarrierName().
    static std::int64_t getOperatorId();

    // Lowercase hexadecimal MD5 of the text's UTF-8 bytes.
    static std::string encryptMD5(const std::string& text);

    // The key of the encrypted records and caches: the setting "security.ask", else the built-in key.
    static std::string getASK();

    // Items of the keychain service "Pirelox". `unreadable`, when given, is set when the keychain
    // could not be read (the item may exist), as opposed to an item that is not there.
    static std::optional<std::string> KeyChainLoad(const std::string& name, bool* unreadable = nullptr);
    static void KeyChainSave(const std::string& name, const std::string& value);

    // A fresh value for each login token: 64 lowercase hex digits of SHA-256(16 random bytes ||
    // access code); "" for an empty access code or when the generator fails.
    static std::string buildCsrfWithAccessCode(const std::string& accessCode);

    // The token of the format above; none for a missing or invalid vendor configuration or an
    // empty access code.
    static std::optional<std::string> getTokenWithAccessCode(const std::string& accessCode,
                                                             const std::optional<std::string>& csrf,
                                                             const NVKVendorConfig* vendorConfig);
    // Opens and authenticates a token with the access secret; none when it was altered, is of
    // another version or was made with another secret.
    static std::optional<GQTokenContents> openToken(const std::string& token, const std::string& accessSecret);
    // The access id in a token's header (to find its secret), without authenticating it.
    static std::optional<std::string> tokenAccessId(const std::string& token);
};
