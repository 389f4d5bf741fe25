/*
 * Makes a P-256 root certificate in memory, writes its PEM to a file in a new temp folder, and
 * signs server certificates with the root's key. Both kinds start from the same unsigned template;
 * the issuer name and the extensions are then filled in, and signing comes last because the
 * signature covers them. The root's key, certificate and file live as long as the object, while
 * issue() frees its own OpenSSL objects and hands back PEM text.
 */
#include "gateways/TestCA.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace gateways {

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TestCA: ") + what);
}

// Takes up to 64 random bits, so certificates under one issuer name do not share a serial number
// in practice.
void setRandomSerial(X509* cert) {
    BIGNUM* bn = BN_new();
    check(bn && BN_rand(bn, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
    check(BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr, "serial");
    BN_free(bn);
}

// The context names subject and issuer because some values are computed: "hash" digests the
// subject's key, and "keyid:always" copies the issuer's key identifier, which must therefore
// already be on the issuer.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, so the extension made here is still ours to free; -1 appends it.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Returns a certificate the caller owns, with no issuer and no signature yet.
X509* newCertificate(EVP_PKEY* subjectKey, const std::string& commonName) {
    X509* cert = X509_new();
    check(cert != nullptr, "certificate");
    // The version field counts from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(cert, 2);
    setRandomSerial(cert);
    // Valid from one hour ago, so a slightly slow clock still accepts it, until 48 hours from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
    X509_set_pubkey(cert, subjectKey);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Pirelox Tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    return cert;
}

std::string certificateToPEM(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO, so they are copied before it is freed.
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
}

std::string keyToPEM(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
}

bool isIPv4(const std::string& s) {
    in_addr a{};
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

}  // namespace

TestCA::TestCA(const std::string& commonName) {
    key_ = EVP_EC_gen("P-256");
    check(key_ != nullptr, "key");
    unsigned char tag[4];
    RAND_bytes(tag, sizeof tag);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, " %02x%02x%02x%02x", tag[0], tag[1], tag[2], tag[3]);
    // The random suffix gives two CAs made with the same common name different subject names.
    cert_ = newCertificate(key_, commonName + suffix);
    X509_set_issuer_name(cert_, X509_get_subject_name(cert_));
    addExtension(cert_, cert_, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert_, cert_, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert_, cert_, NID_subject_key_identifier, "hash");
    check(X509_sign(cert_, key_, EVP_sha256()) > 0, "sign");
    certPEM_ = certificateToPEM(cert_);

    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X characters in place, so the string holds the real path
    // afterwards.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/pirelox-ca-XXXXXX";
    check(mkdtemp(tmpl.data()) != nullptr, "temp folder");
    dir_ = tmpl;
    certFile_ = dir_ + "/ca.pem";
    // The temporary stream closes at the end of this statement, so the file is flushed before the
    // constructor returns.
    std::ofstream(certFile_) << certPEM_;
}

TestCA::~TestCA() {
    // The file goes first: rmdir removes only an empty folder.
    std::remove(certFile_.c_str());
    rmdir(dir_.c_str());
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

ServerIdentity TestCA::issue(const std::vector<std::string>& names, bool expired) const {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "server key");
    X509* cert = newCertificate(key, names.empty() ? std::string("server") : names.front());
    // Replaces the template's dates with a window from three days ago to one day ago.
    if (expired) {
        X509_gmtime_adj(X509_getm_notBefore(cert), -3 * 24 * 3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), -24 * 3600);
    }
    X509_set_issuer_name(cert, X509_get_subject_name(cert_));
    std::string san;
    for (const auto& n : names) san += (san.empty() ? "" : ",") + std::string(isIPv4(n) ? "IP:" : "DNS:") + n;
    addExtension(cert, cert_, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, cert_, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert, cert_, NID_ext_key_usage, "serverAuth");
    addExtension(cert, cert_, NID_authority_key_identifier, "keyid:always");
    if (!san.empty()) addExtension(cert, cert_, NID_subject_alt_name, san);
    // Signs with the CA's key_, not with the new server key.
    check(X509_sign(cert, key_, EVP_sha256()) > 0, "sign");
    ServerIdentity id{certificateToPEM(cert), keyToPEM(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return id;
}

}  // namespace gateways
