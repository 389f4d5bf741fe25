/*
 * Provides the identifiers, digests, text encodings, RSA operations and AES encryption used for
 * requests. A public key travels from word-form text through certificateDataFromHexString and an
 * X.509 certificate into a ZVSecKey, which rsaEncryptString takes; a private key is read from PEM,
 * and rsaSignString needs one. Failures are reported through the return value, as a null key, an
 * absent optional or an empty result, so callers must check it. No state is kept between calls.
 */
#include "carriers/china-mobile/ZVModules/ZVSecurity/ZVSDKSecure.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "carriers/china-mobile/ZVModules/ZVLogger/ZVConsoleLogger.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TimeZone.h"
#include "platform/security/Crypto.h"

using namespace platform;

namespace {

constexpr char kSeedAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The date as "%@" prints it.
std::string dateText() {
    const double now = std::floor(Clock::now().timeIntervalSince1970);
    const DateComponents c = componentsOfDate(Date{now}, TimeZone::utc());
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d +0000", static_cast<long long>(c.year), c.month,
                  c.day, c.hour, c.minute, c.second);
    return buf;
}

Bytes secureRandom(std::size_t count) {
    if (auto bytes = randomBytes(count)) return *bytes;
    // The system generator failed: the kernel's device through the standard library.
    std::random_device device;
    Bytes out(count);
    for (auto& b : out) b = static_cast<std::uint8_t>(device());
    return out;
}

// Gives a character's six-bit value, or -1 outside the alphabet, which base64DataFromString uses
// to skip it.
int base64Index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// The key object owns its handle, so whoever hands over an EVP_PKEY must not free it as well.
ZVSecKey::~ZVSecKey() { EVP_PKEY_free(key_); }

std::shared_ptr<ZVSecKey> ZVSecKey::privateKeyFromPEM(const std::string& pem) {
    // The BIO reads the text in place without copying it, so the text must live until BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return nullptr;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) return nullptr;
    return std::make_shared<ZVSecKey>(key);
}

std::string ZVSDKSecure::randomIdWithLength(unsigned length) {
    std::string seed = dateText();
    // 64 divides 256: each byte's low six bits pick a character uniformly.
    for (std::uint8_t b : secureRandom(15)) seed += kSeedAlphabet[b & 63];
    std::string hex = md5Hex(seed);
    // Lengths 1 to 31 keep the leading digits; 0 and anything from 32 up give the whole digest.
    if (length >= 1 && length < 32) hex.resize(length);
    return hex;
}

Bytes ZVSDKSecure::md5SignatureWithString(const std::optional<std::string>& text) {
    // Absent text gives no bytes, whereas empty text still gives a 16-byte digest.
    if (!text) return {};
    return md5(bytesOf(*text));
}

std::string ZVSDKSecure::hexStringFromData(const Bytes& data, bool upperCase) {
    static const char* kLower = "0123456789abcdef";
    static const char* kUpper = "0123456789ABCDEF";
    const char* digits = upperCase ? kUpper : kLower;
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        // The high half of the byte comes first: 79 (0x4F) gives "4f".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes ZVSDKSecure::certificateDataFromHexString(const Value& text) {
    if (!text.isString()) return {};
    const std::string& s = text.asString();
    if (s.empty()) return {};
    Bytes out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = s.find(' ', start);
        const std::string part = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Two spaces in a row, or one at either end, make an empty group and void the whole text.
        // The limit of 8 digits keeps a group within 32 bits.
        if (part.empty() || part.size() > 8) return {};
        std::uint32_t word = 0;
        for (char c : part) {
            int v;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            else return {};
            word = (word << 4) | static_cast<std::uint32_t>(v);
        }
        // Each group is a number written out lowest byte first: "0a0b0c0d" gives 0d 0c 0b 0a. A
        // short group still fills four bytes, "1f" giving 1f 00 00 00, so the result is a multiple
        // of 4 long.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::optional<std::string> ZVSDKSecure::base64StringFromData(const Value& data) {
    if (!data.isBytes()) return std::nullopt;
    return base64Encode(data.asBytes());
}

std::optional<Bytes> ZVSDKSecure::base64DataFromString(const Value& text) {
    if (!text.isString() || text.asString().empty()) return std::nullopt;
    Bytes out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text.asString()) {
        if (c == '=') break;
        const int v = base64Index(c);
        // Line breaks and other foreign characters are passed over, so wrapped text decodes too.
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // A byte is taken as soon as 8 bits have gathered. For "TWE=", T and W (19, 22) make 1238
        // in 12 bits: 77 ("M") goes out and 6 stays in 4 bits. E (4) makes 388 in 10 bits: 97
        // ("a") goes out. The 2 bits left at "=" are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            // Keeps only the bits not yet written, so the accumulator cannot grow from one
            // character to the next.
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

ZVSecKeyRef ZVSDKSecure::rsaPublicKeyFromKeyString(const std::optional<std::string>& keyString) {
    if (!keyString) {
        ZVConsoleLogger::internalPrintConsoleWithTitile("rsaPublicKeyFromKeyString", "Nil RSA keyString");
        return nullptr;
    }
    const Bytes der = certificateDataFromHexString(*keyString);
    if (der.empty()) {
        ZVConsoleLogger::internalPrintConsoleWithTitile("RSA Public Key Data = %@", Value(der));
        return nullptr;
    }
    // d2i_X509 moves the pointer it is given, hence a separate variable. It reads one certificate
    // by its encoded length, so filler bytes from the last word do no harm.
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) return nullptr;
    // Returns a reference of its own, so the key outlives the certificate freed next.
    EVP_PKEY* key = X509_get_pubkey(cert);
    X509_free(cert);
    if (!key) return nullptr;
    return std::make_shared<ZVSecKey>(key);
}

std::optional<Bytes> ZVSDKSecure::rsaEncryptString(const std::optional<std::string>& text, const ZVSecKeyRef& key) {
    if (!text || !key || !key->get()) return std::nullopt;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key->get(), nullptr);
    if (!ctx) return std::nullopt;
    std::optional<Bytes> result;
    std::size_t outLen = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text->data());
    if (EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_encrypt(ctx, nullptr, &outLen, in, text->size()) == 1) {
        Bytes out(outLen);
        if (EVP_PKEY_encrypt(ctx, out.data(), &outLen, in, text->size()) == 1) {
            out.resize(outLen);
            result = std::move(out);
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return result;
}

std::optional<Bytes> ZVSDKSecure::rsaSignString(const std::optional<std::string>& text, const ZVSecKeyRef& key) {
    if (!text || !key || !key->get()) return std::nullopt;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    if (!md) return std::nullopt;
    std::optional<Bytes> result;
    EVP_PKEY_CTX* pctx = nullptr;
    std::size_t outLen = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text->data());
    // Initialisation creates pctx, so the padding can be set only afterwards. The digest context
    // owns pctx, and freeing md releases both.
    if (EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, key->get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_DigestSign(md, nullptr, &outLen, in, text->size()) == 1) {
        Bytes out(outLen);
        if (EVP_DigestSign(md, out.data(), &outLen, in, text->size()) == 1) {
            out.resize(outLen);
            result = std::move(out);
        }
    }
    EVP_MD_CTX_free(md);
    return result;
}

std::string ZVSDKSecure::AESCryptoWithString(const std::optional<std::string>& text, const std::optional<std::string>& key,
                                             bool decrypt) {
    if (!text || !key) return {};
    Bytes k = bytesOf(*key);
    // Fixes the key at 16 bytes: a 10-byte key gets 6 zero bytes and a 20-byte key loses its last
    // 4. Both directions do this alike, so the same key text fits both.
    k.resize(16, 0);
    const Bytes iv(16, 0);
    if (decrypt) {
        // Encrypted text travels as Base64, so this direction undoes that first. Empty text is
        // returned on failure, but also when the decrypted text is itself empty.
        auto cipher = base64Decode(*text);
        if (!cipher) return {};
        auto plain = aesCbcDecrypt(*cipher, k, iv);
        return plain ? textOf(*plain) : std::string();
    }
    auto cipher = aesCbcEncrypt(bytesOf(*text), k, iv);
    return cipher ? base64Encode(*cipher) : std::string();
}
