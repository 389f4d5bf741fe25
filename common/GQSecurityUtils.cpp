#include "common/GQSecurityUtils.h"

#include <array>

#include "common/GQCommonUtils.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "platform/security/Crypto.h"
#include "platform/security/Keychain.h"

using platform::Bytes;

namespace {

constexpr std::size_t kDesIv = 8;
constexpr std::size_t kAesIv = 16;
constexpr std::size_t kAesKey = 16;
// The token sizes fix where openToken cuts the decoded body: salt at bytes 0 to 15, nonce at 16 to
// 27, sealed bytes from 28 on. Changing one makes tokens already issued unreadable.
constexpr std::size_t kTokenSalt = 16;
constexpr std::size_t kTokenNonce = 12;
constexpr std::size_t kTokenTag = 16;
constexpr std::string_view kTokenVersion = "NVK1";
// Goes into the key derivation on both sides, so a changed text gives another key and existing
// tokens no longer open.
constexpr std::string_view kTokenInfo = "NVK token v1";
constexpr const char* kKeychainService = "Pirelox";

bool isText(const std::string& s) { return platform::sanitizeUTF8(s) == s; }

// Takes pointers so that the parts are not copied into the list first; they must be non-null and
// outlive the call.
Bytes concat(std::initializer_list<const Bytes*> parts) {
    Bytes out;
    for (const Bytes* p : parts) out.insert(out.end(), p->begin(), p->end());
    return out;
}

// Does no range check of its own: from + count must not exceed b.size(). Callers test the sizes
// first.
Bytes slice(const Bytes& b, std::size_t from, std::size_t count) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Hashing lets a key text of any length above zero serve: the 32-byte digest is cut to 24 bytes,
// the size of three 8-byte DES keys.
std::optional<Bytes> desKeyFor(const std::string& keyText) {
    if (keyText.empty()) return std::nullopt;
    Bytes digest = platform::sha256(platform::bytesOf(keyText));
    if (digest.size() < 24) return std::nullopt;
    digest.resize(24);
    return digest;
}

// The length is counted in bytes, not characters, and the text is used without hashing. A 20-byte
// key works through its first 16 bytes, so two keys that differ only after those are the same key.
std::optional<Bytes> aesKeyFor(const std::string& keyText) {
    if (keyText.size() < kAesKey) return std::nullopt;
    return platform::bytesOf(std::string_view(keyText).substr(0, kAesKey));
}

std::optional<Bytes> aesKeyFor(const Bytes& key) {
    if (key.size() < kAesKey) return std::nullopt;
    return slice(key, 0, kAesKey);
}

// Opens Base64(iv || cipher) with a block cipher whose block is the iv's size.
template <class Decrypt>
std::optional<std::string> openIvText(const std::string& text, std::size_t ivSize, Decrypt decrypt) {
    auto raw = platform::base64Decode(text);
    // Needs the iv and at least one cipher block, because PKCS#7 padding makes even an empty text
    // one block long. With a 16-byte iv, 32 and 48 bytes pass while 16 and 40 fail. The minimum is
    // tested first so that the subtraction cannot wrap below zero.
    if (!raw || raw->size() < 2 * ivSize || (raw->size() - ivSize) % ivSize != 0) return std::nullopt;
    const Bytes iv = slice(*raw, 0, ivSize);
    const Bytes cipher = slice(*raw, ivSize, raw->size() - ivSize);
    auto plain = decrypt(cipher, iv);
    if (!plain) return std::nullopt;
    std::string out = platform::textOf(*plain);
    // A wrong key yields well-formed padding now and then, so the result must also be UTF-8 before
    // it counts as opened.
    if (!isText(out)) return std::nullopt;
    return out;
}

// URL-safe Base64 contains no '.', so an access id with dots in it cannot upset the split into
// three fields.
std::string tokenHeader(const std::string& accessId) {
    return std::string(kTokenVersion) + "." + platform::base64UrlEncode(platform::bytesOf(accessId));
}

// The salt is fresh for each token, which gives every token its own key even under one secret. The
// 32 bytes asked for select AES-256.
std::optional<Bytes> tokenKey(const std::string& accessSecret, const Bytes& salt) {
    if (accessSecret.empty()) return std::nullopt;
    return platform::hkdfSha256(platform::bytesOf(accessSecret), salt, platform::bytesOf(kTokenInfo), 32);
}

// The header keeps the exact text before the second dot, since that text is what the seal
// authenticates. Until aesGcmOpen has succeeded, the access id is just what the token claims.
struct TokenParts {
    std::string header;
    std::string accessId;
    Bytes body;
};

std::optional<TokenParts> splitToken(const std::string& token) {
    const auto first = token.find('.');
    if (first == std::string::npos) return std::nullopt;
    const auto second = token.find('.', first + 1);
    // Exactly two dots are accepted; a missing or a third one refuses the token.
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) return std::nullopt;
    if (std::string_view(token).substr(0, first) != kTokenVersion) return std::nullopt;
    // For "NVK1.YWJj.<body>" the dots are at 4 and 9, so the id field is the 4 characters from 5,
    // "YWJj", which decodes to "abc", and the header is the first 9 characters.
    auto id = platform::base64UrlDecode(std::string_view(token).substr(first + 1, second - first - 1));
    auto body = platform::base64UrlDecode(std::string_view(token).substr(second + 1));
    // The least body is 16 + 12 + 16 = 44 bytes, a seal around no text at all. openToken relies on
    // this for its slices and its subtraction.
    if (!id || !body || body->size() < kTokenSalt + kTokenNonce + kTokenTag) return std::nullopt;
    TokenParts parts{token.substr(0, second), platform::textOf(*id), std::move(*body)};
    if (!isText(parts.accessId)) return std::nullopt;
    return parts;
}

// The built-in record key, kept out of the binary's plain strings.
std::string builtInASK() {
    static constexpr std::array<std::uint8_t, 20> masked = {0x0A, 0x11, 0x4D, 0xA2, 0xE5, 0xD7, 0xC5,
                                                           0x87, 0x93, 0xB7, 0xEB, 0xC8, 0x84, 0x57,
                                                           0x6A, 0x29, 0x7D, 0x59, 0x7C, 0x11};
    std::string key;
    key.reserve(masked.size());
    // The mask depends on the position, so moving or inserting a byte changes the key from there
    // on. It is cut to eight bits: at i = 13 it is 90 + 169 = 259, which becomes 3.
    for (std::size_t i = 0; i < masked.size(); ++i)
        key += static_cast<char>(masked[i] ^ static_cast<std::uint8_t>(0x5A + i * 13));
    return key;
}

}  // namespace

std::string GQSecurityUtils::randomUUIDString() { return platform::randomUUID(); }

std::optional<std::string> GQSecurityUtils::decrypt3DES(const std::string& text, const std::string& key) {
    auto desKey = desKeyFor(key);
    if (!desKey) return std::nullopt;
    // The lambda may hold desKey by reference because openIvText calls it before returning.
    return openIvText(text, kDesIv, [&](const Bytes& cipher, const Bytes& iv) {
        return platform::tripleDesCbcDecrypt(cipher, *desKey, iv);
    });
}

std::optional<std::string> GQSecurityUtils::encrypt3DES(const std::string& plain, const std::string& key) {
    auto desKey = desKeyFor(key);
    auto iv = platform::randomBytes(kDesIv);
    // Text that is not UTF-8 is refused here because openIvText would refuse it after decryption.
    if (!desKey || !iv || !isText(plain)) return std::nullopt;
    auto cipher = platform::tripleDesCbcEncrypt(platform::bytesOf(plain), *desKey, *iv);
    if (!cipher) return std::nullopt;
    // The iv leads because the reader knows its size from the cipher. A 5-byte text pads to 8,
    // makes 16 bytes with the iv and gives 24 Base64 characters.
    return platform::base64Encode(concat({&*iv, &*cipher}));
}

std::optional<std::string> GQSecurityUtils::encryptAES(const std::string& plain, const std::string& key) {
    auto aesKey = aesKeyFor(key);
    auto iv = platform::randomBytes(kAesIv);
    if (!aesKey || !iv || !isText(plain)) return std::nullopt;
    auto cipher = platform::aesCbcEncrypt(platform::bytesOf(plain), *aesKey, *iv);
    if (!cipher) return std::nullopt;
    return platform::base64Encode(concat({&*iv, &*cipher}));
}

std::optional<std::string> GQSecurityUtils::decryptAES(const std::string& cipherText, const std::string& key) {
    auto aesKey = aesKeyFor(key);
    if (!aesKey) return std::nullopt;
    return openIvText(cipherText, kAesIv, [&](const Bytes& cipher, const Bytes& iv) {
        return platform::aesCbcDecrypt(cipher, *aesKey, iv);
    });
}

// Unlike encryptAES, the output does not contain the iv; the caller must keep it and pass the same
// one to decryptAESWithData. The data may be any bytes, with no UTF-8 test.
std::optional<Bytes> GQSecurityUtils::encryptAESWithData(const Bytes& data, const Bytes& key, const Bytes& iv) {
    auto aesKey = aesKeyFor(key);
    if (!aesKey) return std::nullopt;
    return platform::aesCbcEncrypt(data, *aesKey, iv);
}

std::optional<Bytes> GQSecurityUtils::decryptAESWithData(const Bytes& data, const Bytes& key, const Bytes& iv) {
    auto aesKey = aesKeyFor(key);
    if (!aesKey) return std::nullopt;
    return platform::aesCbcDecrypt(data, *aesKey, iv);
}

// Names are compared exactly, and an unknown carrier gives 0 just as a missing one does.
std::int64_t GQSecurityUtils::getOperatorId() {
    const auto name = GQCommonUtils::getCurrentCarrierName();
    if (!name) return 0;
    if (*name == GQCommonUtils::kChinaMobileName) return 1;
    if (*name == GQCommonUtils::kChinaUnicomName) return 2;
    if (*name == GQCommonUtils::kChinaTelecomName) return 3;
    return 0;
}

std::string GQSecurityUtils::encryptMD5(const std::string& text) { return platform::md5Hex(text); }

std::string GQSecurityUtils::getASK() {
    // Never destroyed: records may still be built on worker threads while the process exits.
    static const std::string* builtIn = new std::string(builtInASK());
    // The setting is looked up on each call, so a change applies from the next call on, and
    // records enciphered under the former key need that key to be opened.
    return platform::Settings::shared().value("security.ask", *builtIn);
}

std::optional<std::string> GQSecurityUtils::KeyChainLoad(const std::string& name, bool* unreadable) {
    std::string value;
    const auto result = platform::Keychain(kKeychainService).load(name, value);
    if (unreadable) *unreadable = result == platform::Keychain::LoadResult::Unreadable;
    if (result != platform::Keychain::LoadResult::Found) return std::nullopt;
    return value;
}

void GQSecurityUtils::KeyChainSave(const std::string& name, const std::string& value) {
    platform::Keychain(kKeychainService).save(name, value);
}

// The salt is not returned, so the value cannot be worked out again from the access code; a caller
// that wants to compare it later must keep it.
std::string GQSecurityUtils::buildCsrfWithAccessCode(const std::string& accessCode) {
    if (accessCode.empty()) return {};
    auto salt = platform::randomBytes(16);
    if (!salt) return {};
    const Bytes code = platform::bytesOf(accessCode);
    return platform::hexEncode(platform::sha256(concat({&*salt, &code})));
}

std::optional<std::string> GQSecurityUtils::getTokenWithAccessCode(const std::string& accessCode,
                                                                   const std::optional<std::string>& csrf,
                                                                   const NVKVendorConfig* vendorConfig) {
    // The vendor fields dereferenced below are not tested again, so isValid() has to vouch for the
    // key, the access id and the secret.
    if (!vendorConfig || !vendorConfig->isValid() || accessCode.empty()) return std::nullopt;
    auto salt = platform::randomBytes(kTokenSalt);
    auto nonce = platform::randomBytes(kTokenNonce);
    // Separate from the GCM nonce above: this one travels inside the sealed JSON as "n" and makes
    // each token's contents distinct.
    auto tokenNonce = platform::randomBytes(16);
    if (!salt || !nonce || !tokenNonce) return std::nullopt;
    auto key = tokenKey(*vendorConfig->vendorAccessSecret, *salt);
    if (!key) return std::nullopt;

    platform::Dictionary claims;
    claims["ac"] = accessCode;
    // A missing csrf is written as null, which openToken turns back into an empty optional.
    claims["csrf"] = csrf ? platform::Value(*csrf) : platform::Value();
    claims["vk"] = *vendorConfig->vendorKey;
    claims["sc"] = vendorConfig->sceneCode.value_or("");
    // Seconds become whole milliseconds, 1700000000.25 giving 1700000000250. The cast matters
    // because openToken accepts only an integer here.
    claims["ts"] = static_cast<long long>(platform::Clock::now().timeIntervalSince1970 * 1000.0);
    claims["n"] = platform::hexEncode(*tokenNonce);
    auto json = platform::writeJSON(platform::Value(std::move(claims)));
    if (!json) return std::nullopt;

    const std::string header = tokenHeader(*vendorConfig->vendorAccessId);
    auto sealed = platform::aesGcmSeal(platform::bytesOf(*json), *key, *nonce, platform::bytesOf(header));
    if (!sealed) return std::nullopt;
    // A JSON text of 100 bytes gives a body of 16 + 12 + 100 + 16 = 144 bytes, or 192 characters
    // after the second dot.
    return header + "." + platform::base64UrlEncode(concat({&*salt, &*nonce, &*sealed}));
}

std::optional<GQTokenContents> GQSecurityUtils::openToken(const std::string& token, const std::string& accessSecret) {
    auto parts = splitToken(token);
    if (!parts) return std::nullopt;
    const Bytes salt = slice(parts->body, 0, kTokenSalt);
    const Bytes nonce = slice(parts->body, kTokenSalt, kTokenNonce);
    const Bytes sealed = slice(parts->body, kTokenSalt + kTokenNonce, parts->body.size() - kTokenSalt - kTokenNonce);
    auto key = tokenKey(accessSecret, salt);
    if (!key) return std::nullopt;
    // Authenticates the header as received, not a rebuilt one. An altered header or body, or
    // another secret, ends here.
    auto plain = platform::aesGcmOpen(sealed, *key, nonce, platform::bytesOf(parts->header));
    if (!plain) return std::nullopt;
    auto value = platform::parseJSON(platform::textOf(*plain));
    if (!value || !value->isDictionary()) return std::nullopt;
    const platform::Value& v = *value;
    // Types are tested before the values are read, and claims not named here are ignored. The
    // timestamp and nonce are passed on without being judged.
    if (!v["ac"].isString() || !v["vk"].isString() || !v["sc"].isString() || !v["ts"].isInteger() ||
        !v["n"].isString() || !(v["csrf"].isString() || v["csrf"].isNull()))
        return std::nullopt;
    GQTokenContents out;
    out.accessId = parts->accessId;
    out.accessCode = v["ac"].asString();
    if (v["csrf"].isString()) out.csrf = v["csrf"].asString();
    out.vendorKey = v["vk"].asString();
    out.sceneCode = v["sc"].asString();
    out.timestampMs = v["ts"].asInteger();
    out.nonce = v["n"].asString();
    return out;
}

// Runs the whole split, so a token with a damaged or short body gives none even though only the id
// is wanted.
std::optional<std::string> GQSecurityUtils::tokenAccessId(const std::string& token) {
    auto parts = splitToken(token);
    if (!parts) return std::nullopt;
    return parts->accessId;
}
