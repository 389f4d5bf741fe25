/*
 * Turns vendor fields and session keys into their transport form and back with OpenSSL. A field
 * passes through AES-CBC and then Base64, with its IV carried in front of the cipher text, and
 * decryption walks the same path backwards. RSA work goes through one routine for both directions.
 * The cipher helpers report failure as an empty optional, while a key pair that cannot be
 * generated throws from its constructor.
 */
#include "gateways/GatewayCrypto.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <stdexcept>
#include <vector>

namespace gateways {

std::string base64Encode(const std::string& bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. Five bytes reserve 4 * 2 + 1 = 9; the call returns 8 and the resize
    // drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> base64Decode(const std::string& text) {
    // Base64 with padding comes in groups of four, so other lengths are refused; empty text passes
    // and decodes to an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t len = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (!text.empty() && text.back() == '=') --len;
    // Handles the second padding character: "aGk=" decodes to 3 bytes and is cut to 2, while
    // "aA==" is cut twice and leaves 1.
    if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
    out.resize(len);
    return out;
}

namespace {

// Reads 16 bytes from both key16 and iv without checking, so callers must supply that many.
std::optional<std::string> aesCBC(bool encrypt, const std::string& key16, const unsigned char* iv,
                                  const std::string& input) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return std::nullopt;
    // Padding can lengthen the output by up to one block of 16 bytes, so 32 spare bytes are enough
    // for both writes.
    std::string out(input.size() + 32, '\0');
    int len1 = 0, len2 = 0;
    // The steps stop at the first failure. The final call writes behind the len1 bytes already
    // produced, and when decrypting it fails on malformed padding.
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key16.data()),
                                iv, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len1,
                               reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len1, &len2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    out.resize(static_cast<std::size_t>(len1 + len2));
    return out;
}

}  // namespace

std::optional<std::string> aesEncryptField(const std::string& plain, const std::string& keyText) {
    if (keyText.size() < 16) return std::nullopt;
    unsigned char iv[16];
    // A fresh IV per field makes equal plain texts encipher differently. Five plain bytes become
    // one 16-byte block; with the IV that is 32 bytes, or 44 Base64 characters.
    if (RAND_bytes(iv, sizeof iv) != 1) return std::nullopt;
    auto cipher = aesCBC(true, keyText.substr(0, 16), iv, plain);
    if (!cipher) return std::nullopt;
    return base64Encode(std::string(reinterpret_cast<char*>(iv), sizeof iv) + *cipher);
}

std::optional<std::string> aesDecryptField(const std::string& base64, const std::string& keyText) {
    if (keyText.size() < 16) return std::nullopt;
    auto raw = base64Decode(base64);
    // The smallest valid input is 32 bytes, the IV and one block, because PKCS#7 adds padding even
    // to an empty text.
    if (!raw || raw->size() < 32 || raw->size() % 16 != 0) return std::nullopt;
    return aesCBC(false, keyText.substr(0, 16), reinterpret_cast<const unsigned char*>(raw->data()), raw->substr(16));
}

RSAKeyPair::RSAKeyPair(int bits) {
    key_ = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (!key_) throw std::runtime_error("RSA key generation failed");
}

RSAKeyPair::~RSAKeyPair() { EVP_PKEY_free(key_); }

std::string RSAKeyPair::publicKeyPEM() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // data points into memory owned by the BIO, so it is copied before the BIO is freed.
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
}

namespace {
// Opens or seals input with one RSA operation. With a 2048-bit key OAEP-SHA-256 holds at most 256
// - 2 * 32 - 2 = 190 bytes, so a longer plain text gives none.
std::optional<std::string> rsaOAEP(EVP_PKEY* key, bool encrypt, const std::string& input) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (!ctx) return std::nullopt;
    std::optional<std::string> result;
    size_t outLen = 0;
    auto in = reinterpret_cast<const unsigned char*>(input.data());
    // Initialisation has to precede the padding settings. The last call passes no buffer and only
    // asks for the output size.
    bool ok = (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
              EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 &&
              EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1 &&
              (encrypt ? EVP_PKEY_encrypt(ctx, nullptr, &outLen, in, input.size())
                       : EVP_PKEY_decrypt(ctx, nullptr, &outLen, in, input.size())) == 1;
    if (ok) {
        std::string out(outLen, '\0');
        auto o = reinterpret_cast<unsigned char*>(out.data());
        if ((encrypt ? EVP_PKEY_encrypt(ctx, o, &outLen, in, input.size())
                     : EVP_PKEY_decrypt(ctx, o, &outLen, in, input.size())) == 1) {
            // The size asked for first is an upper bound; after decryption outLen holds the real
            // length, such as 16 for a session key in a 256-byte block.
            out.resize(outLen);
            result = std::move(out);
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return result;
}
}  // namespace

std::optional<std::string> RSAKeyPair::decryptOAEP(const std::string& cipher) const { return rsaOAEP(key_, false, cipher); }
std::optional<std::string> RSAKeyPair::encryptOAEP(const std::string& plain) const { return rsaOAEP(key_, true, plain); }

}  // namespace gateways
