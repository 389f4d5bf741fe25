/*
 * Enciphers and deciphers text with AES in CBC mode, and enciphers text with an RSA public key
 * given as base64 DER. For RSA, the key text is cleaned and decoded, its outer DER wrapping is
 * stripped, and the inner key is parsed, stored in the keychain and read back before encryptData
 * uses it block by block. AES cipher text travels as hexadecimal, RSA cipher text as base64. A
 * failed step ends the whole operation with an empty optional, so no partial result gets out.
 */
#include "carriers/china-unicom/KivCryptUtil.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "carriers/china-unicom/KivMultConfig.h"
#include "carriers/china-unicom/KivPhoneTools.h"
#include "platform/foundation/JSON.h"
#include "platform/security/Crypto.h"
#include "platform/security/Keychain.h"

using platform::Bytes;

namespace {

constexpr const char* kIV = "1357913579135791";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Base64 that skips every character outside the alphabet and stops at the padding.
Bytes lenientBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto pos = alphabet.find(c);
        if (pos == std::string::npos) continue;
        // Each character adds 6 bits, and a byte leaves as soon as 8 are waiting. For "TW" the
        // values 19 and 22 give 19 * 64 + 22 = 1238 in 12 bits; shifting right by 4 yields 77, the
        // letter M, and 4 bits stay for the next round. Bits already used simply shift out of the
        // top of the unsigned accumulator.
        acc = (acc << 6) | static_cast<std::uint32_t>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string cleanKeyText(const std::string& key) {
    static constexpr const char* kBegin = "-----BEGIN PUBLIC KEY-----";
    static constexpr const char* kEnd = "-----END PUBLIC KEY-----";
    std::string text = key;
    const auto b = text.find(kBegin);
    const auto e = text.find(kEnd);
    // The markers are cut off only when both are present and the end marker lies behind the begin
    // marker; otherwise the text is taken as bare base64.
    if (b != std::string::npos && e != std::string::npos && e >= b + std::string(kBegin).size()) {
        const auto start = b + std::string(kBegin).size();
        text = text.substr(start, e - start);
    }
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; });
    return text;
}

KivCryptUtil::KeyRef keyFromPKCS1(const Bytes& bytes) {
    const unsigned char* p = bytes.data();
    EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(bytes.size()));
    if (!key) return nullptr;
    // d2i_PublicKey moves p past what it parsed, so any distance left to the end means trailing
    // bytes, and such input is refused. The key must be freed by hand here because no KeyRef owns
    // it yet.
    if (p != bytes.data() + bytes.size()) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return KivCryptUtil::KeyRef(key, EVP_PKEY_free);
}

std::mutex& rsaLock() {
    // Allocated once and not freed, so the lock stays usable for threads still running while
    // static objects are destroyed at exit.
    static std::mutex* m = new std::mutex;
    return *m;
}

std::optional<std::string> encryptWith(const std::string& text, const std::string& publicKey) {
    const auto key = KivCryptUtil::addPublicKey(publicKey);
    if (!key) return std::nullopt;
    const auto cipher = KivCryptUtil::encryptData(platform::bytesOf(text), key);
    if (!cipher) return std::nullopt;
    return platform::base64Encode(*cipher);
}

}  // namespace

std::optional<std::string> KivCryptUtil::encryptAES(const std::string& text, const std::string& key) {
    return baseAES(text, key, 0);
}

std::optional<std::string> KivCryptUtil::decryptAES(const std::string& hex, const std::string& key) {
    return baseAES(hex, key, 1);
}

std::optional<std::string> KivCryptUtil::baseAES(const std::string& text, const std::string& key, int type) {
    Bytes keyBytes = platform::bytesOf(key);
    // The key is brought to exactly 16 bytes: a 10-byte key gets six zero bytes appended, a
    // 20-byte key loses its last four.
    keyBytes.resize(16, 0);
    const Bytes iv = platform::bytesOf(kIV);
    if (type == 0) {
        const auto cipher = platform::aesCbcEncrypt(platform::bytesOf(text), keyBytes, iv);
        if (!cipher) return std::nullopt;
        return platform::hexEncode(*cipher);
    }
    if (type != 1) return std::nullopt;
    Bytes input;
    input.reserve(text.size() / 2);
    // Digits are taken in pairs, so "4a4B" gives 0x4A 0x4B, and a single digit left over at the
    // end is ignored. Any other character fails the whole text.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = hexDigit(text[i]);
        const int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        input.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    const auto plain = platform::aesCbcDecrypt(input, keyBytes, iv);
    if (!plain) return std::nullopt;
    std::string out = platform::textOf(*plain);
    // Text that sanitizing would change is not valid UTF-8, as deciphering with a wrong key can
    // produce, and is answered with none.
    if (platform::sanitizeUTF8(out) != out) return std::nullopt;
    return out;
}

std::optional<std::string> KivCryptUtil::encryptRSA(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::lock_guard lock(rsaLock());
    return encryptWith(text, KivMultConfig::getRSAKey());
}

std::optional<std::string> KivCryptUtil::encryptRSA(const std::string& text, const std::string& publicKey) {
    if (text.empty() || publicKey.empty()) return std::nullopt;
    return encryptWith(text, publicKey);
}

KivCryptUtil::KeyRef KivCryptUtil::addPublicKey(const std::string& publicKey) {
    const std::string cleaned = cleanKeyText(publicKey);
    const auto keyBytes = stripPublicKeyHeader(lenientBase64(cleaned));
    if (!keyBytes) return nullptr;
    // Refuse bytes that are no RSA key before they reach the keychain.
    if (!keyFromPKCS1(*keyBytes)) return nullptr;

    // The tag is taken from the cleaned text, so the same key with or without marker lines or line
    // breaks lands on one keychain item. Removing that item first lets a repeated import replace
    // it.
    const std::string tag = KivPhoneTools::MD5(cleaned);
    if (tag.empty()) return nullptr;
    const platform::Keychain keychain(kKeychainService);
    keychain.remove(tag);
    if (!keychain.save(tag, platform::base64Encode(*keyBytes))) return nullptr;
    const auto stored = keychain.load(tag);
    if (!stored) return nullptr;
    // The key handed out is parsed from the stored copy, so a keychain that cannot return what it
    // was given makes the import fail.
    const auto bytes = platform::base64Decode(*stored);
    if (!bytes) return nullptr;
    return keyFromPKCS1(*bytes);
}

std::optional<Bytes> KivCryptUtil::stripPublicKeyHeader(const Bytes& der) {
    static constexpr std::array<std::uint8_t, 15> kRSAAlgorithm = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                                   0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
    const std::size_t n = der.size();
    if (n < 2 || der[0] != 0x30) return std::nullopt;
    // Finds the first byte after the outer length. A length byte up to 0x80 stands alone, so the
    // content starts at 2; 0x82 announces two more length bytes, so it starts at 0x82 - 0x80 + 2 =
    // 4. The bounds test below covers the 15 compared bytes and the tag after them.
    std::size_t i = der[1] <= 0x80 ? 2 : static_cast<std::size_t>(der[1] - 0x80) + 2;
    if (i + 16 > n) return std::nullopt;
    if (!std::equal(kRSAAlgorithm.begin(), kRSAAlgorithm.end(), der.begin() + static_cast<std::ptrdiff_t>(i)))
        return std::nullopt;
    if (der[i + 15] != 0x03) return std::nullopt;
    const std::size_t j = i + 16;
    if (j >= n) return std::nullopt;
    // The same length rule for the bit string: with 0x82 at j, k is j + 3. The byte at k counts
    // unused bits and must be 0; the key starts right behind it.
    const std::size_t k = der[j] <= 0x80 ? j + 1 : j + static_cast<std::size_t>(der[j] - 0x80) + 1;
    if (k >= n || der[k] != 0x00) return std::nullopt;
    return Bytes(der.begin() + static_cast<std::ptrdiff_t>(k + 1), der.end());
}

std::optional<Bytes> KivCryptUtil::encryptData(const Bytes& plain, const KeyRef& key) {
    if (!key) return std::nullopt;
    const int blockSize = EVP_PKEY_get_size(key.get());
    if (blockSize <= 11) return std::nullopt;
    // PKCS#1 v1.5 padding takes at least 11 bytes of each block. With a 256-byte key a block
    // carries 245 bytes, so 300 bytes of text go out as 245 + 55 and make 512 bytes of cipher
    // text.
    const std::size_t chunk = static_cast<std::size_t>(blockSize) - 11;
    Bytes out;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    if (!ctx) return std::nullopt;
    bool ok = EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    for (std::size_t off = 0; ok && off < plain.size(); off += chunk) {
        const std::size_t len = std::min(chunk, plain.size() - off);
        Bytes block(static_cast<std::size_t>(blockSize));
        std::size_t outLen = block.size();
        if (EVP_PKEY_encrypt(ctx, block.data(), &outLen, plain.data() + off, len) != 1 ||
            outLen != block.size()) {
            ok = false;
            break;
        }
        out.insert(out.end(), block.begin(), block.end());
    }
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return out;
}
