/*
 * Seals and opens short texts with AES-GCM under keys derived from a password or secret, and signs
 * text with an HMAC. The public methods check for empty secrets and pick the info label; seal and
 * open do the shared work and must agree on the layout nonce, cipher text, tag. Nothing is kept
 * between calls.
 */
#include "carriers/china-telecom/QuillonCrypt.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/security/Crypto.h"

using platform::Bytes;
using platform::bytesOf;

namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// The info label separates uses: the same input text gives unrelated keys for "response" and
// "key-wrap", so data sealed for one cannot be opened as the other.
std::optional<Bytes> deriveKey(const std::string& ikm, const char* info) {
    return platform::hkdfSha256(bytesOf(ikm), bytesOf("QuillonCrypt.v1"), bytesOf(info), 32);
}

std::optional<std::string> seal(const std::string& plain, const std::string& ikm, const char* info, const std::string& aad) {
    auto key = deriveKey(ikm, info);
    // GCM breaks down if a nonce repeats under one key, so a new one is drawn for each call and
    // sent in front of the cipher text.
    auto nonce = platform::randomBytes(kNonceSize);
    if (!key || !nonce) return std::nullopt;
    auto sealed = platform::aesGcmSeal(bytesOf(plain), *key, *nonce, bytesOf(aad));
    if (!sealed) return std::nullopt;
    Bytes out = *nonce;
    out.insert(out.end(), sealed->begin(), sealed->end());
    return platform::base64Encode(out);
}

std::optional<std::string> open(const std::string& text, const std::string& ikm, const char* info, const std::string& aad) {
    auto data = platform::base64Decode(text);
    // The shortest valid input is 12 + 16 = 28 bytes, an empty plain text. Without this check the
    // iterator arithmetic below could run past the end.
    if (!data || data->size() < kNonceSize + kTagSize) return std::nullopt;
    auto key = deriveKey(ikm, info);
    if (!key) return std::nullopt;
    Bytes nonce(data->begin(), data->begin() + kNonceSize);
    Bytes sealed(data->begin() + kNonceSize, data->end());
    auto plain = platform::aesGcmOpen(sealed, *key, nonce, bytesOf(aad));
    if (!plain) return std::nullopt;
    return platform::textOf(*plain);
}

}  // namespace

std::optional<std::string> QuillonCrypt::decrypt(const std::string& cipherText, const std::string& password) {
    if (cipherText.empty() || password.empty()) return std::nullopt;
    return open(cipherText, password, "response", "");
}

std::optional<std::string> QuillonCrypt::encrypt(const std::string& plainText, const std::string& password) {
    if (password.empty()) return std::nullopt;
    return seal(plainText, password, "response", "");
}

std::optional<std::string> QuillonCrypt::wrapKey(const std::string& key, const std::string& secret, const std::string& appKey) {
    if (secret.empty()) return std::nullopt;
    // The app key is authenticated but not stored in the result, so opening the wrap needs the
    // same app key as well as the secret.
    return seal(key, secret, "key-wrap", appKey);
}

std::string QuillonCrypt::hmacSha256Hex(const std::string& secret, const std::string& text) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A failure gives an empty string; success gives 32 bytes, so 64 hexadecimal digits.
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(text.data()),
              text.size(), mac, &len))
        return {};
    return platform::hexEncode(Bytes(mac, mac + len));
}
