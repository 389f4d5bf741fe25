/*
 * Wraps OpenSSL EVP so that ciphers, digests, key derivation, random bytes and text encodings work
 * on plain byte vectors. The CBC calls share one pass function and differ only in the cipher
 * object they hand it; the GCM pair shares a layout of ciphertext followed by tag. Key derivation
 * runs on an HMAC helper that duplicates a context prepared once. Both Base64 forms go through one
 * encoder and one decoder, told apart by alphabet and padding. The only state kept between calls
 * is a set of function-local statics, made on first use and held until the process ends.
 */
#include "platform/security/Crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <initializer_list>
#include <climits>
#include <memory>
#include <random>

namespace platform {

namespace {
// OpenSSL frees its state in an exit handler by default; the library's worker threads (uploads, the
// start-up configuration request) may still be using it while the process exits, so it stays.
[[maybe_unused]] const bool kOpenSSLKeptUntilExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}  // namespace


namespace {

// Lets every early return release the context; freeing it also clears the key schedule held
// inside.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Guards the int lengths that EVP takes.
bool fitsInt(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX) - 64; }

// One pass of a block cipher in CBC mode with PKCS#7 padding.
std::optional<Bytes> cbc(const EVP_CIPHER* cipher, bool encrypt, const Bytes& input, const Bytes& key,
                         const Bytes& iv) {
    // A null cipher is how aesCbcFor reports an unsupported key size, so that case ends here as
    // none.
    if (!cipher || !fitsInt(input.size())) return std::nullopt;
    // EVP takes the key and iv as bare pointers without lengths, so a short buffer would be read
    // past its end unless the sizes are compared first.
    if (key.size() != static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher)) ||
        iv.size() != static_cast<std::size_t>(EVP_CIPHER_get_iv_length(cipher)))
        return std::nullopt;
    const auto block = static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher));
    // Cipher text is always a whole, non-zero number of blocks.
    if (!encrypt && (input.empty() || input.size() % block != 0)) return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
        return std::nullopt;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 1);
    // Padding always adds 1 to 16 bytes for AES, so a 16-byte input grows to 32 and needs the
    // whole extra block. When decrypting, the same spare block satisfies the room EVP asks for.
    Bytes out(input.size() + block);
    int len = 0;
    int total = 0;
    // Empty input only gets here when encrypting. Skipping the update leaves len at 0, so the
    // final call writes one block of pure padding at the start of the buffer.
    if (!input.empty() &&
        EVP_CipherUpdate(ctx.get(), out.data(), &len, input.data(), static_cast<int>(input.size())) != 1)
        return std::nullopt;
    total = len;
    // When encrypting, this writes the padded last block; when decrypting, it checks and strips
    // the padding, and fails if that is malformed. The text decrypted so far is wiped before the
    // buffer goes back to the heap.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + total, &len) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    total += len;
    // Cuts the buffer to what was written. For 32 bytes of AES ciphertext holding 20 bytes of
    // text, the buffer is 48, the update gives 16, the final call 4, and 20 remain.
    out.resize(static_cast<std::size_t>(total));
    return out;
}

// A cipher fetched once and kept: initialising a context with the built-in object looks the
// algorithm up again each time. Falls back to that object if the fetch fails.
const EVP_CIPHER* fetchedOr(const char* name, const EVP_CIPHER* builtIn) {
    // The fetched object is never freed here: callers store the pointer in a static and use it for
    // the life of the process.
    const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, name, nullptr);
    return fetched ? fetched : builtIn;
}

// Picks the AES variant by key length in bytes. The first call prepares all three whichever size
// it asks for, and C++ makes that initialisation happen once even when threads race. Other sizes
// give null, which cbc turns into none.
const EVP_CIPHER* aesCbcFor(std::size_t keySize) {
    static const EVP_CIPHER* aes128 = fetchedOr("AES-128-CBC", EVP_aes_128_cbc());
    static const EVP_CIPHER* aes192 = fetchedOr("AES-192-CBC", EVP_aes_192_cbc());
    static const EVP_CIPHER* aes256 = fetchedOr("AES-256-CBC", EVP_aes_256_cbc());
    switch (keySize) {
        case 16: return aes128;
        case 24: return aes192;
        case 32: return aes256;
        default: return nullptr;
    }
}

const EVP_CIPHER* tripleDesCbc() {
    static const EVP_CIPHER* c = fetchedOr("DES-EDE3-CBC", EVP_des_ede3_cbc());
    return c;
}

const EVP_CIPHER* aes256Gcm() {
    static const EVP_CIPHER* c = fetchedOr("AES-256-GCM", EVP_aes_256_gcm());
    return c;
}

// Seal and open both insist on this nonce length and on the tag length below, so changing either
// makes data sealed earlier impossible to open.
constexpr std::size_t kGcmNonce = 12;
constexpr std::size_t kGcmTag = 16;

// Serves any EVP digest: the buffer starts at the largest size OpenSSL knows and is cut to the
// length reported, 16 bytes for MD5 or 32 for SHA-256. Empty data skips the update and still
// yields the digest of an empty message.
std::optional<Bytes> digest(const EVP_MD* md, const Bytes& data) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return std::nullopt;
    if (!data.empty() && EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1) return std::nullopt;
    Bytes out(static_cast<std::size_t>(EVP_MAX_MD_SIZE));
    unsigned len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) return std::nullopt;
    out.resize(len);
    return out;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Differs from the standard alphabet only at values 62 and 63, which become '-' and '_'.
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode64(const Bytes& data, const char* alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols, the exact
    // padded length.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Three bytes make 24 bits, read off as four 6-bit indexes. For 4D 61 6E the indexes are 19,
    // 22, 5 and 46, giving "TWFu".
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = data.size() - i;
    // One byte fills a symbol and a third of the next, whose low four bits stay zero: 4D gives
    // indexes 19 and 16, so "TQ==".
    if (rest == 1) {
        const std::uint32_t n = std::uint32_t{data[i]} << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        // Two bytes need three symbols, with the last two bits zero: 4D 61 gives 19, 22 and 4, so
        // "TWE=".
        const std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

// Finds a symbol's 6-bit value by its position in the alphabet, or -1 when it is not there. '=' is
// in neither alphabet, so padding left in the input is refused as well.
int sextet(char c, const char* alphabet) {
    for (int k = 0; k < 64; ++k)
        if (alphabet[k] == c) return k;
    return -1;
}

// Decodes unpadded symbols; refuses a tail of one symbol and tails whose unused bits are set.
std::optional<Bytes> decode64(std::string_view symbols, const char* alphabet) {
    // A lone last symbol carries six bits, too few for a byte, so lengths such as 1, 5 or 9 cannot
    // come from an encoder.
    if (symbols.size() % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(symbols.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : symbols) {
        const int v = sextet(c, alphabet);
        if (v < 0) return std::nullopt;
        // The accumulator is never cleared: bits already used drift upwards and fall off the
        // unsigned value, and the mask below picks out the current byte. For "TQ", 19 then 16 make
        // 0x4D0 with 12 bits; shifting by 4 gives the byte 4D.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // The bits left over must be zero, so that each byte string has one accepted spelling. "TQ"
    // leaves 0000 and passes; "TR" would also yield 4D but leaves 0001 and is refused.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::optional<Bytes> aesCbcEncrypt(const Bytes& plain, const Bytes& key, const Bytes& iv) {
    return cbc(aesCbcFor(key.size()), true, plain, key, iv);
}

std::optional<Bytes> aesCbcDecrypt(const Bytes& cipher, const Bytes& key, const Bytes& iv) {
    return cbc(aesCbcFor(key.size()), false, cipher, key, iv);
}

std::optional<Bytes> tripleDesCbcEncrypt(const Bytes& plain, const Bytes& key, const Bytes& iv) {
    return cbc(tripleDesCbc(), true, plain, key, iv);
}

std::optional<Bytes> tripleDesCbcDecrypt(const Bytes& cipher, const Bytes& key, const Bytes& iv) {
    return cbc(tripleDesCbc(), false, cipher, key, iv);
}

// The result is 16 bytes longer than the text. The caller must supply a nonce not used before
// under the same key, since GCM depends on that and nothing here keeps track of nonces.
std::optional<Bytes> aesGcmSeal(const Bytes& plain, const Bytes& key, const Bytes& nonce, const Bytes& aad) {
    if (key.size() != 32 || nonce.size() != kGcmNonce || !fitsInt(plain.size()) || !fitsInt(aad.size()))
        return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // The order matters: the cipher is chosen first, then the nonce length is set, and only then
    // are the key and nonce loaded, because the nonce is read with the length in force at that
    // moment.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), aes256Gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonce), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
        return std::nullopt;
    int len = 0;
    // A null output pointer marks these bytes as associated data, which the tag covers but which
    // are not encrypted or stored. They must go in before any text.
    if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
        return std::nullopt;
    Bytes out(plain.size() + kGcmTag);
    int total = 0;
    if (!plain.empty() &&
        EVP_EncryptUpdate(ctx.get(), out.data(), &len, plain.data(), static_cast<int>(plain.size())) != 1)
        return std::nullopt;
    total = len;
    // GCM adds no padding, so this writes no bytes, but it completes the tag that the next call
    // reads out.
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) return std::nullopt;
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTag), out.data() + total) != 1)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(total) + kGcmTag);
    return out;
}

std::optional<Bytes> aesGcmOpen(const Bytes& sealed, const Bytes& key, const Bytes& nonce, const Bytes& aad) {
    if (key.size() != 32 || nonce.size() != kGcmNonce || sealed.size() < kGcmTag || !fitsInt(sealed.size()) ||
        !fitsInt(aad.size()))
        return std::nullopt;
    // Sealed input of exactly 16 bytes is a valid empty message made of the tag alone; 20 bytes
    // carry 4 bytes of text.
    const std::size_t textLen = sealed.size() - kGcmTag;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), aes256Gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonce), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
        return std::nullopt;
    int len = 0;
    if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
        return std::nullopt;
    Bytes out(textLen + kGcmTag);
    int total = 0;
    if (textLen > 0 &&
        EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(textLen)) != 1)
        return std::nullopt;
    total = len;
    // The control call takes a non-const pointer while the sealed input is const, so the tag is
    // copied out. It has to be set before the final call, which compares it.
    std::array<std::uint8_t, kGcmTag> tag{};
    std::copy(sealed.end() - static_cast<std::ptrdiff_t>(kGcmTag), sealed.end(), tag.begin());
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTag), tag.data()) != 1)
        return std::nullopt;
    // The tag is checked only here, so until this succeeds the decrypted bytes are unproven. On a
    // mismatch they are wiped and none of them reach the caller.
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    total += len;
    out.resize(static_cast<std::size_t>(total));
    return out;
}

namespace {

// HMAC-SHA256 contexts are copied from one made once: fetching the algorithm and its digest by name
// is most of the cost of a short HMAC. The template itself is never keyed or used.
EVP_MAC_CTX* hmacSha256Template() {
    // Runs once. A failure is kept too: the static then stays null and each later HMAC reports
    // failure instead of trying again.
    static EVP_MAC_CTX* made = [] {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
        // The context holds its own reference to the algorithm, so this one can be dropped at
        // once; freeing null is allowed.
        EVP_MAC_free(mac);
        // A writable array is needed because the parameter constructor takes a non-const char
        // pointer; the size 0 passed with it means the length is measured from the string.
        char digestName[] = "SHA256";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0), OSSL_PARAM_construct_end()};
        if (ctx && EVP_MAC_CTX_set_params(ctx, params) != 1) {
            EVP_MAC_CTX_free(ctx);
            ctx = nullptr;
        }
        return ctx;
    }();
    return made;
}

// HMAC-SHA256 of the parts, in order, under `key`; 32 bytes into `out`.
bool hmacSha256(const Bytes& key, std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> parts, std::uint8_t* out) {
    EVP_MAC_CTX* tmpl = hmacSha256Template();
    // Each call keys its own duplicate, so concurrent calls share nothing but the unkeyed
    // template.
    EVP_MAC_CTX* ctx = tmpl ? EVP_MAC_CTX_dup(tmpl) : nullptr;
    if (!ctx) return false;
    // OpenSSL reads a null key pointer as "no key given", and an empty vector may hold null.
    // Pointing at a real byte with length 0 makes it an empty key instead.
    static const std::uint8_t kNone = 0;
    bool ok = EVP_MAC_init(ctx, key.empty() ? &kNone : key.data(), key.size(), nullptr) == 1;
    // Parts of size 0 are skipped, so a null pointer is fine with them, as in the first HKDF
    // round. After a failure the remaining parts are passed over.
    for (const auto& [data, size] : parts)
        if (ok && size > 0) ok = EVP_MAC_update(ctx, data, size) == 1;
    std::size_t len = 0;
    ok = ok && EVP_MAC_final(ctx, out, &len, 32) == 1 && len == 32;
    EVP_MAC_CTX_free(ctx);
    return ok;
}

}  // namespace

// HKDF with SHA-256 (extract, then expand), on HMAC contexts copied from one made once.
std::optional<Bytes> hkdfSha256(const Bytes& secret, const Bytes& salt, const Bytes& info, std::size_t length) {
    constexpr std::size_t kHash = 32;
    // The block counter is a single byte starting at 1, so at most 255 blocks of 32 bytes, 8160 in
    // all, can be made.
    if (length == 0 || length > 255 * kHash) return std::nullopt;
    Bytes prk(kHash);
    // No salt is a salt of hash-length zeros.
    const Bytes zeros(kHash, 0);
    // The extract step: the salt is the HMAC key and the secret is the message, not the other way
    // round.
    if (!hmacSha256(salt.empty() ? zeros : salt, {{secret.data(), secret.size()}}, prk.data())) return std::nullopt;
    Bytes out;
    // Output grows in whole blocks and may pass the requested length by up to 31 bytes; this room
    // spares a reallocation that would leave key material behind in freed memory.
    out.reserve(length + kHash);
    std::uint8_t block[kHash];
    std::size_t previous = 0;
    // The expand step: each block is the HMAC of the previous block, the info and the counter. A
    // length of 42 takes two rounds, giving 64 bytes that are cut to 42 at the end. At the maximum
    // length the loop stops before a wrapped counter could be used.
    for (std::uint8_t counter = 1; out.size() < length; ++counter) {
        const std::uint8_t* last = out.empty() ? nullptr : out.data() + out.size() - previous;
        if (!hmacSha256(prk, {{last, previous}, {info.data(), info.size()}, {&counter, 1}}, block)) return std::nullopt;
        out.insert(out.end(), block, block + kHash);
        previous = kHash;
    }
    OPENSSL_cleanse(prk.data(), prk.size());
    OPENSSL_cleanse(block, sizeof block);
    out.resize(length);
    return out;
}

// An empty result means failure, since a real MD5 is 16 bytes even for empty data.
Bytes md5(const Bytes& data) { return digest(EVP_md5(), data).value_or(Bytes{}); }

std::string md5Hex(std::string_view text) { return hexEncode(md5(bytesOf(text))); }

Bytes sha256(const Bytes& data) { return digest(EVP_sha256(), data).value_or(Bytes{}); }

std::optional<Bytes> randomBytes(std::size_t count) {
    Bytes out(count);
    // Asking for nothing succeeds with an empty buffer, which is different from none.
    if (count == 0) return out;
    if (!fitsInt(count) || RAND_bytes(out.data(), static_cast<int>(count)) != 1) return std::nullopt;
    return out;
}

std::string randomUUID() {
    Bytes b;
    if (auto r = randomBytes(16)) {
        b = std::move(*r);
    } else {
        // The generator failed: identifiers only need to be distinct, so fall back to the OS device.
        std::random_device rd;
        b.resize(16);
        for (auto& x : b) x = static_cast<std::uint8_t>(rd() & 0xFF);
    }
    // Overwrites the version and variant bits and leaves the other 122 random. A byte 3A at index
    // 6 becomes 4A, and FF at index 8 becomes BF, so the third group starts with 4 and the fourth
    // with 8, 9, A or B.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0F];
    }
    return out;
}

bool constantTimeEqual(const Bytes& a, const Bytes& b) {
    // Only the contents are compared in constant time; a difference in length shows at once.
    if (a.size() != b.size()) return false;
    // Empty vectors may hold null pointers, so they are settled before the comparison.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64Encode(const Bytes& data) { return encode64(data, kB64, true); }

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two '=' are stripped. As the whole length is a multiple of 4, the number stripped
    // fits the tail: "TQ==" leaves "TQ". In "T===" one '=' remains, and the decoder refuses it.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    return decode64(text.substr(0, text.size() - padding), kB64);
}

std::string base64UrlEncode(const Bytes& data) { return encode64(data, kB64Url, false); }

std::optional<Bytes> base64UrlDecode(std::string_view text) { return decode64(text, kB64Url); }

std::string hexEncode(const Bytes& data) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto b : data) {
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}

}  // namespace platform
