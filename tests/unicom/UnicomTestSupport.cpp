/*
 * Counts this process's TCP connections to a given peer port by matching its own socket inodes
 * against the kernel's tables, and wraps one OpenSSL RSA key. The key pair exports its public half
 * as DER or Base64, and decrypts blocks encrypted to it. Both exports start from the same DER
 * encoding.
 */
#include "UnicomTestSupport.h"

#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fstream>
#include <set>
#include <sstream>

#include "platform/security/Crypto.h"
#include "support/TestSupport.h"

namespace unicomtest {

std::size_t socketsConnectedTo(std::uint16_t port) {
    const auto held = testsupport::socketDescriptorInodes();
    const std::set<std::string> inodes(held.begin(), held.end());
    std::size_t n = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
            std::istringstream row(line);
            std::string field, remote, inode;
            for (int i = 0; i < 10 && row >> field; ++i) {
                if (i == 2) remote = field;
                if (i == 9) inode = field;
            }
            const auto colon = remote.find(':');
            // The tables also list other processes' sockets, so the inode decides ownership.
            if (colon == std::string::npos || !inodes.count(inode)) continue;
            // The port is hexadecimal after the colon: "0100007F:1F90" gives 8080.
            if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port) ++n;
        }
    }
    return n;
}

RSAKeyPair::RSAKeyPair(unsigned bits) { key_ = EVP_RSA_gen(bits); }

RSAKeyPair::~RSAKeyPair() { EVP_PKEY_free(key_); }

platform::Bytes RSAKeyPair::publicKeyDER() const {
    // A null pointer makes i2d_PUBKEY allocate the buffer, which is freed here once copied.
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
        // The first call reports only an upper bound, the modulus size; the second sets the real
        // plaintext length, hence the resize.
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
