/*
 * Runs a TLS server and a plain one whose requests both end in answer(), which asks the test's
 * handler for a MobileAnswer and sends its serialised bytes. The constructor also makes two RSA
 * keys: the gateway key, published as certificate words, opens what was enciphered for the
 * gateway, and the client key, handed out as PEM, is used to verify signatures. The remaining
 * methods let a handler or test decipher and check what was received.
 */
#include "gateways/MobileGateway.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

#include "gateways/GatewayCrypto.h"
#include "platform/foundation/Settings.h"

namespace gateways {

namespace {

// Turns a failed OpenSSL step into an exception, for places where there is no useful answer to
// give back.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("MobileGateway: ") + what);
}

// The caller owns the key and frees it with EVP_PKEY_free.
EVP_PKEY* newRSAKey(int bits) {
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
    check(key != nullptr, "RSA key");
    return key;
}

// A self-signed certificate of the key, DER.
std::string selfSignedDER(EVP_PKEY* key) {
    X509* cert = X509_new();
    check(cert != nullptr, "certificate");
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Starts an hour in the past, so a clock running slightly behind still finds the certificate
    // valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("mobile gateway key"), -1,
                               -1, 0);
    // Issuer and subject are the same name, and the signature below uses the certificate's own
    // key, which is what makes it self-signed.
    X509_set_issuer_name(cert, name);
    check(X509_sign(cert, key, EVP_sha256()) > 0, "sign certificate");
    // A null pointer makes i2d_X509 allocate the buffer itself; it is copied into a string and
    // then released with OPENSSL_free.
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    X509_free(cert);
    check(len > 0, "certificate DER");
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    return out;
}

// Writes the bytes as space-separated 32-bit hexadecimal words, low byte first: 30 82 03 0a
// becomes "0a038230". Up to three zero bytes are added to fill the last word; DER states its own
// length, so they can be told from the certificate.
std::string words(std::string der) {
    while (der.size() % 4) der.push_back('\0');
    std::string out;
    for (std::size_t i = 0; i < der.size(); i += 4) {
        std::uint32_t w = 0;
        // Goes from the fourth byte down to the first, so the first ends up lowest. The cast to
        // unsigned char stops bytes above 7f from being sign-extended over the others.
        for (int b = 3; b >= 0; --b) w = (w << 8) | static_cast<unsigned char>(der[i + static_cast<std::size_t>(b)]);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08x", w);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

// No cipher or passphrase is given, so the PEM holds the key unencrypted. The text belongs to the
// BIO and is copied before that is freed.
std::string privatePEM(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

MobileAnswer MobileAnswer::json(std::string body, Framing framing) {
    MobileAnswer a;
    a.headers = {{"Content-Type", "application/json;charset=UTF-8"}};
    a.body = std::move(body);
    a.framing = framing;
    return a;
}

std::string MobileAnswer::serialised() const {
    // Raw text replaces the whole answer: status, headers, body and framing are then ignored.
    if (raw) return *raw;
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    switch (framing) {
    case Framing::Length:
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        break;
    case Framing::Chunked: {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        // A chunkSize of 0 sends the body as one chunk. With 4, a body of 10 bytes goes out as
        // chunks of 4, 4 and 2; an empty body gives only the closing zero chunk.
        const std::size_t step = chunkSize ? chunkSize : (body.empty() ? 1 : body.size());
        for (std::size_t off = 0; off < body.size(); off += step) {
            const std::string piece = body.substr(off, step);
            char size[20];
            // Chunk sizes are hexadecimal in HTTP, so 16 bytes are announced as "10".
            std::snprintf(size, sizeof size, "%zx", piece.size());
            out += std::string(size) + "\r\n" + piece + "\r\n";
        }
        out += "0\r\n\r\n";
        break;
    }
    case Framing::Close:
        // Nothing states the length here; the end of the connection marks the end of the body, so
        // answer() never holds such a connection open.
        out += "Connection: close\r\n\r\n" + body;
        break;
    }
    return out;
}

MobileGateway::MobileGateway(Options options) : ca_(options.ca ? options.ca : std::make_shared<TestCA>()) {
    identity_ = ca_->issue(options.certificateNames);
    // With PKCS#1 v1.5 padding a 1024-bit key takes at most 128 - 11 = 117 bytes of plain text in
    // one block.
    gatewayKey_ = newRSAKey(1024);
    clientKey_ = newRSAKey(2048);
    certificateWords_ = words(selfSignedDER(gatewayKey_));
    clientKeyPEM_ = privatePEM(clientKey_);
    tlsServer_ = std::make_unique<TestHTTPServer>(nullptr, TestHTTPServer::Options{true, identity_});
    plainServer_ = std::make_unique<TestHTTPServer>(nullptr, TestHTTPServer::Options{false, {}});
    // Set only after the keys and texts are ready, as both handlers capture this object and differ
    // only in the tls flag they pass on.
    tlsServer_->setRawHandler([this](const HTTPRequest& rq) { return answer(rq, true); });
    plainServer_->setRawHandler([this](const HTTPRequest& rq) { return answer(rq, false); });
}

MobileGateway::~MobileGateway() {
    // Both servers stop before the keys are freed, because a handler still running may be calling
    // rsaDecrypt or verifyClientSignature.
    tlsServer_->stop();
    plainServer_->stop();
    EVP_PKEY_free(gatewayKey_);
    EVP_PKEY_free(clientKey_);
}

void MobileGateway::setHandler(MobileHandler handler) {
    std::lock_guard lk(mutex_);
    handler_ = std::move(handler);
}

RawHTTPAnswer MobileGateway::answer(const HTTPRequest& request, bool tls) {
    MobileHandler handler;
    {
        std::lock_guard lk(mutex_);
        // Copied under the lock and called outside it, so a handler may take its time or call
        // setHandler itself without deadlock. A request already under way keeps the handler it
        // started with.
        handler = handler_;
    }
    const MobileAnswer a = handler ? handler(request, tls) : MobileAnswer::json(R"({"resultCode":"103000"})");
    // holdOpen counts only where the framing shows the client where the body ends; raw and
    // close-framed answers override it.
    return {a.serialised(), !a.raw && a.framing != MobileAnswer::Framing::Close && a.holdOpen};
}

// Gives the certificate the TLS server presents, not the self-signed one behind certificateWords_.
std::string MobileGateway::certificateDER() const {
    // The BIO only reads from the PEM string and makes no copy, so identity_ must stay unchanged
    // during the parse.
    BIO* bio = BIO_new_mem_buf(identity_.certificatePEM.data(), static_cast<int>(identity_.certificatePEM.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    check(cert != nullptr, "leaf");
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    X509_free(cert);
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    return out;
}

// Sets the same process-wide key as MakerGateway, so a test that runs both needs one common CA
// passed to each.
void MobileGateway::installSettings() const { platform::Settings::shared().set("tls.caFile", ca_->certificateFile()); }

// Lists the TLS requests first and the plain ones after them, not in order of arrival across the
// two servers.
std::vector<HTTPRequest> MobileGateway::requests() const {
    auto all = tlsServer_->requests();
    auto plain = plainServer_->requests();
    all.insert(all.end(), plain.begin(), plain.end());
    return all;
}

// Decrypts with the gateway key and PKCS#1 v1.5 padding. The first decrypt call only yields a
// buffer size; the second sets len to the true length, to which the text is cut.
std::optional<std::string> MobileGateway::rsaDecrypt(const std::string& cipher) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(gatewayKey_, nullptr);
    if (!ctx) return std::nullopt;
    std::optional<std::string> out;
    std::size_t len = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
    if (EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_decrypt(ctx, nullptr, &len, in, cipher.size()) == 1) {
        std::string plain(len, '\0');
        if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, in, cipher.size()) == 1) {
            plain.resize(len);
            out = std::move(plain);
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

bool MobileGateway::verifyClientSignature(const std::string& text, const std::string& signature) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    // Both a mismatch (0) and an error (negative) differ from 1 and count as not verified. pctx
    // belongs to md, so only md is freed.
    bool ok = md && EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), nullptr, clientKey_) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

// Unlike aesDecryptField, this format carries no IV: the whole Base64 content is cipher text and
// the IV is all zeros.
std::optional<std::string> MobileGateway::aesDecrypt(const std::string& base64, const std::string& keyText) {
    auto cipher = base64Decode(base64);
    if (!cipher) return std::nullopt;
    unsigned char key[16] = {0};
    // A key text shorter than 16 bytes is filled up with zeros and a longer one is cut: "abc"
    // gives three bytes and thirteen zeros.
    for (std::size_t i = 0; i < keyText.size() && i < 16; ++i) key[i] = static_cast<unsigned char>(keyText[i]);
    const unsigned char iv[16] = {0};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return std::nullopt;
    std::string plain(cipher->size() + 16, '\0');
    int len = 0, tail = 0;
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
                    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                                      reinterpret_cast<const unsigned char*>(cipher->data()), static_cast<int>(cipher->size())) == 1 &&
                    EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // Covers input that is not whole blocks as well as bad padding, which is how a wrong key
    // usually shows.
    if (!ok) return std::nullopt;
    plain.resize(static_cast<std::size_t>(len + tail));
    return plain;
}

}  // namespace gateways
