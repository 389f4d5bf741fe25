#include "UnicomTestSupport.h"

#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "platform/security/Crypto.h"

namespace unicomtest {

RSAKeyPair::RSAKeyPair(unsigned bits) { key_ = EVP_RSA_gen(bits); }

RSAKeyPair::~RSAKeyPair() { EVP_PKEY_free(key_); }

platform::Bytes RSAKeyPair::publicKeyDER() const {
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(key_, &der);
    if (len <= 0) return {};
    platform::Bytes out(der, der + len);
    OPENSSL_free(der);
    return out;
}

std::string RSAKeyPair::publicKeyBase64() const { return platform::base64Encode(publicKeyDER()); }

std::optional<platform::Bytes> RSAKeyPair::decrypt(const platform::Bytes& block) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
    if (!ctx) return std::nullopt;
    std::optional<platform::Bytes> result;
    std::size_t len = 0;
    if (EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_decrypt(ctx, nullptr, &len, block.data(), block.size()) == 1) {
        platform::Bytes out(len);
        if (EVP_PKEY_decrypt(ctx, out.data(), &len, block.data(), block.size()) == 1) {
            out.resize(len);
            result = out;
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return result;
}

}  // namespace unicomtest
