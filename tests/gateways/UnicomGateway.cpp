/*
 * Plays the carrier's side of the pre-check exchange: one TLS server passes each request to
 * handle(), a second takes the client's reports. A pre-check is parsed, verified and recorded,
 * then answered with a refusal, by the script or by successAnswer(); a redirect goes through a
 * session token that a later hop request turns back into the session key. Server threads and the
 * test share the script, sessions, counters and records, all under mutex_. That mutex is not
 * recursive, so nothing that holds it may call newSession(), successAnswer() or the getters that
 * lock it.
 */
#include "gateways/UnicomGateway.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>

#include "gateways/GatewayCrypto.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"

using platform::Dictionary;
using platform::Value;

namespace gateways {

namespace {

// One AES block of 16 bytes, used as text. Being fixed, it makes equal text under an equal key
// seal to equal output.
constexpr const char* kIV = "1357913579135791";

// High half of each byte first: 0xAF gives "af", or "AF" with upper.
std::string hex(const unsigned char* p, std::size_t n, bool upper) {
    static const char* lo = "0123456789abcdef";
    static const char* up = "0123456789ABCDEF";
    const char* digits = upper ? up : lo;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string md5Upper(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    return hex(digest, len, true);
}

// Stricter than usual URL encoding: everything but ASCII letters and digits is escaped, even '-',
// '.' and '_', so "a-1" becomes "a%2D1". The unsigned loop variable keeps bytes from 0x80 up from
// reaching isalnum as negative values.
std::string percentEncode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// Values stay as sent, without percent-decoding. Each item splits at its first '=', so '=' padding
// inside a value survives. "?a=1&b" gives a="1" and b=""; for a repeated name the last value wins
// in the map, while `order` lists every occurrence.
std::map<std::string, std::string> queryItems(const std::string& target, std::vector<std::string>* order = nullptr) {
    std::map<std::string, std::string> items;
    const auto q = target.find('?');
    if (q == std::string::npos) return items;
    std::size_t pos = q + 1;
    // The bound includes size() so that a target ending in '&' yields one last empty item, which
    // the name check drops; the step past the end then stops the loop.
    while (pos <= target.size()) {
        auto amp = target.find('&', pos);
        if (amp == std::string::npos) amp = target.size();
        const std::string item = target.substr(pos, amp - pos);
        const auto eq = item.find('=');
        const std::string name = item.substr(0, eq);
        if (!name.empty()) {
            items[name] = eq == std::string::npos ? "" : item.substr(eq + 1);
            if (order) order->push_back(name);
        }
        pos = amp + 1;
    }
    return items;
}

// Values that are not strings are kept as their description text. A body that is not a JSON object
// gives an empty map, not an error.
std::map<std::string, std::string> flatJSON(const std::string& body) {
    std::map<std::string, std::string> out;
    const auto v = platform::parseJSON(body);
    if (!v || !v->isDictionary()) return out;
    for (const auto& [k, value] : v->asDictionary()) out[k] = value.isString() ? value.asString() : value.description();
    return out;
}

}  // namespace

// The key and certificate come before the servers, because the handler reaches key_ through
// `this`. Tests can pass one CA to several gateways; without one, a new CA is made.
UnicomGateway::UnicomGateway(Options options) : ca_(options.ca ? options.ca : std::make_shared<TestCA>()) {
    key_ = EVP_RSA_gen(1024);
    TestHTTPServer::Options tls;
    tls.tls = true;
    tls.identity = ca_->issue(options.certificateNames);
    server_ = std::make_unique<TestHTTPServer>([this](const HTTPRequest& rq) { return handle(rq); }, tls);
    logServer_ = std::make_unique<TestHTTPServer>(
        [](const HTTPRequest&) { return HTTPAnswer::json(200, R"({"code":"0"})"); }, tls);
}

UnicomGateway::~UnicomGateway() {
    // Stopping joins the threads that run handle(), so it must come before key_ is freed. It
    // cannot be left to the members' destructors either: mutex_, sessions_ and the records are
    // declared after server_ and so are destroyed before it.
    server_->stop();
    logServer_->stop();
    EVP_PKEY_free(key_);
}

// i2d_PUBKEY allocates the buffer because `der` starts null, so it must go back through
// OPENSSL_free. Returns "" when encoding fails.
std::string UnicomGateway::publicKeyBase64() const {
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(key_, &der);
    if (len <= 0) return "";
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    return base64Encode(bytes);
}

// The first encrypt call, with no output buffer, only asks for the size (128 bytes for this
// 1024-bit key); the second does the work. PKCS#1 padding is random, so each call gives a
// different text, and unwrap() opens them all to the same key. Returns "" on failure.
std::string UnicomGateway::fallbackWrappedKey() const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
    std::string out;
    std::size_t len = 0;
    const std::string plain = kFallbackSessionKey;
    if (ctx && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_encrypt(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(plain.data()), plain.size()) == 1) {
        std::string cipher(len, '\0');
        if (EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                             reinterpret_cast<const unsigned char*>(plain.data()), plain.size()) == 1) {
            cipher.resize(len);
            out = base64Encode(cipher);
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// The settings are shared by the process, so the gateway installed last wins. Ports and key belong
// to this instance, so its values are of no use to another gateway.
void UnicomGateway::installSettings() const {
    auto& s = platform::Settings::shared();
    s.set("unicom.gatewayBaseURL", server_->baseURL());
    s.set("unicom.logServiceBaseURL", logServer_->baseURL());
    s.set("unicom.rsaPublicKey", publicKeyBase64());
    s.set("unicom.fallbackSessionKey", kFallbackSessionKey);
    s.set("unicom.fallbackWrappedKey", fallbackWrappedKey());
    s.set("tls.caFile", ca_->certificateFile());
}

// Keep this list in step with installSettings(). Keys are removed, not put back to the values they
// had before.
void UnicomGateway::removeSettings() {
    for (const char* key : {"unicom.gatewayBaseURL", "unicom.logServiceBaseURL", "unicom.rsaPublicKey",
                            "unicom.fallbackSessionKey", "unicom.fallbackWrappedKey", "tls.caFile"})
        platform::Settings::shared().remove(key);
}

// A pre-check already past its copy of the script keeps the old one; later ones see the change.
void UnicomGateway::setScript(Script script) {
    std::lock_guard lk(mutex_);
    script_ = std::move(script);
}

// The key's 16 characters are the AES key bytes themselves, not hex to decode; any other length
// gives nullopt. Padding adds 1 to 16 bytes, which the 32 spare bytes cover: 16 bytes of text
// become 32 sealed bytes, returned as 64 lower-case hex digits.
std::optional<std::string> UnicomGateway::seal(const std::string& plain, const std::string& key) {
    if (key.size() != 16) return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(plain.size() + 32, '\0');
    int len1 = 0, len2 = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                        reinterpret_cast<const unsigned char*>(kIV)) == 1 &&
              EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len1,
                                reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len1, &len2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return hex(reinterpret_cast<const unsigned char*>(out.data()), static_cast<std::size_t>(len1 + len2), false);
}

// Returns nullopt for bad base64 or a failed decryption. The length of the result is left to the
// caller: handlePrecheck() insists on 16 bytes.
std::optional<std::string> UnicomGateway::unwrap(const std::string& base64) const {
    const auto cipher = base64Decode(base64);
    if (!cipher) return std::nullopt;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
    std::optional<std::string> result;
    std::size_t len = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(cipher->data());
    if (ctx && EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_decrypt(ctx, nullptr, &len, in, cipher->size()) == 1) {
        // `len` is first an upper bound, then the true length after decryption, hence the resize.
        std::string out(len, '\0');
        if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, in, cipher->size()) == 1) {
            out.resize(len);
            result = out;
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return result;
}

// Tokens run "s1", "s2" and so on. Sessions are not removed after use, so the same hop URL can be
// fetched again.
std::string UnicomGateway::newSession(const std::string& key) {
    std::lock_guard lk(mutex_);
    const std::string token = "s" + std::to_string(next_++);
    sessions_[token] = key;
    return token;
}

// If the key has the wrong length, "data" is "" while "code" stays "0".
HTTPAnswer UnicomGateway::sealedAnswer(const std::string& plain, const std::string& key) {
    const Dictionary answer{{"code", "0"}, {"msg", "success"}, {"data", seal(plain, key).value_or("")}};
    return HTTPAnswer::json(200, platform::writeJSON(Value(answer)).value_or(""));
}

// Without a given code, one is built from the count so far and the key's first four characters:
// the first for key "0F1E2D3C4B5A6978" is "CU-AC-1-0F1E". Codes passed in by a script are recorded
// and counted too. Counting and recording share one lock, so two threads cannot get the same
// number.
HTTPAnswer UnicomGateway::successAnswer(const std::string& sessionKey, const std::string& accessCode) {
    std::string code = accessCode;
    {
        std::lock_guard lk(mutex_);
        if (code.empty()) code = "CU-AC-" + std::to_string(accessCodes_.size() + 1) + "-" + sessionKey.substr(0, 4);
        accessCodes_.push_back(code);
    }
    const Dictionary data{{"accessCode", code}, {"mobile", kMobile}, {"expires", 600}};
    return sealedAnswer(percentEncode(platform::writeJSON(Value(data)).value_or("")), sessionKey);
}

// The HTTP status is 200 even for a refusal; the outcome lies in "code". A nullopt leaves the
// member out entirely, whereas "" sends it empty.
HTTPAnswer UnicomGateway::codeAnswer(const std::string& code, const std::optional<std::string>& msg,
                                     const std::optional<std::string>& data) {
    Dictionary answer{{"code", code}};
    if (msg) answer["msg"] = *msg;
    if (data) answer["data"] = *data;
    return HTTPAnswer::json(200, platform::writeJSON(Value(answer)).value_or(""));
}

// Each call opens a new session, because the hop request carries only the token and the key must
// be found again from it. msgId goes into the URL unescaped; the hop handler does not read it.
HTTPAnswer UnicomGateway::redirectAnswer(const std::string& sessionKey, const std::string& msgId) {
    HTTPAnswer a = HTTPAnswer::text(302, "");
    a.headers.emplace_back("Location",
                           server_->baseURL() + "/openapi/netauth/hop?t=" + newSession(sessionKey) + "&msgId=" + msgId);
    return a;
}

HTTPAnswer UnicomGateway::loopAnswer() const {
    HTTPAnswer a = HTTPAnswer::text(302, "");
    a.headers.emplace_back("Location", server_->baseURL() + "/openapi/netauth/loop?x=1");
    return a;
}

// The reason phrase is "OK" whatever the status. Chunked bodies are sent as two halves: "abcde"
// becomes chunks of 2 and 3 bytes, then the closing zero chunk.
HTTPAnswer UnicomGateway::rawAnswer(const HTTPAnswer& answer, bool chunked, std::size_t pieceSize) {
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " OK\r\n";
    for (const auto& [n, v] : answer.headers) head += n + ": " + v + "\r\n";
    std::string body;
    if (chunked) {
        head += "Transfer-Encoding: chunked\r\n";
        const std::size_t half = answer.body.size() / 2;
        for (const std::string& part : {answer.body.substr(0, half), answer.body.substr(half)}) {
            char size[16];
            std::snprintf(size, sizeof size, "%zx", part.size());
            body += std::string(size) + "\r\n" + part + "\r\n";
        }
        body += "0\r\n\r\n";
    } else {
        head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
        body = answer.body;
    }
    const std::string whole = head + "Connection: close\r\n\r\n" + body;
    std::vector<std::string> parts;
    // A zero step would never end the loop below. Cuts fall anywhere, even inside a header or
    // chunk size: 100 bytes in pieces of 40 give 40, 40 and 20.
    if (pieceSize == 0) pieceSize = whole.size();
    for (std::size_t at = 0; at < whole.size(); at += pieceSize) parts.push_back(whole.substr(at, pieceSize));
    return HTTPAnswer::raw(parts);
}

HTTPAnswer UnicomGateway::handle(const HTTPRequest& rq) {
    const std::string path = rq.path();
    if (path == kPrecheckPath) return handlePrecheck(rq);
    if (path == "/openapi/netauth/hop") {
        const auto items = queryItems(rq.target);
        std::string key;
        {
            std::lock_guard lk(mutex_);
            // Counted before the lookup, so hops with an unknown token count as well.
            ++hops_;
            // A missing "t" looks up "", which matches nothing since every token starts with "s".
            // The key is copied out so that successAnswer() can take the lock itself.
            const auto it = sessions_.find(items.count("t") ? items.at("t") : "");
            if (it != sessions_.end()) key = it->second;
        }
        if (key.empty()) return codeAnswer("1", "unknown session");
        return successAnswer(key);
    }
    // Leads back to the same path and counts each round in hops_, so a test can see how many
    // redirects a client follows before giving up.
    if (path == "/openapi/netauth/loop") {
        std::lock_guard lk(mutex_);
        ++hops_;
        HTTPAnswer a = HTTPAnswer::text(302, "");
        a.headers.emplace_back("Location", server_->baseURL() + "/openapi/netauth/loop?x=1");
        return a;
    }
    return HTTPAnswer::text(404, "not found");
}

// The checks run in order and the first failure is kept, since each later step needs an empty
// refusal. With both "fp" and "sign" absent, the reason is "missing fp"; a parameter that is
// present but empty passes this first check.
HTTPAnswer UnicomGateway::handlePrecheck(const HTTPRequest& rq) {
    Precheck pc;
    pc.http = rq;
    pc.params = queryItems(rq.target, &pc.keyOrder);
    auto param = [&](const char* k) { return pc.params.count(k) ? pc.params.at(k) : std::string(); };
    for (const char* required : {"client_id", "client_type", "format", "packname", "version", "timeStamp", "fp", "key", "sign"})
        if (!pc.params.count(required) && pc.refusal.empty()) pc.refusal = std::string("missing ") + required;
    if (pc.refusal.empty() && param("client_id") != kAppId) pc.refusal = "unknown client_id";
    if (pc.refusal.empty()) {
        // Values are joined in the map's byte order of names, not the order sent, and parameters
        // beyond the required ones count too. For "b=2&a=1&sign=X" the digest covers "12" plus the
        // secret. The signature must be in upper-case hex to match.
        std::string content;
        for (const auto& [k, v] : pc.params)
            if (k != "sign") content += v;
        if (md5Upper(content + kAppSecret) != param("sign")) pc.refusal = "bad sign";
    }
    if (pc.refusal.empty()) {
        // AES-128 needs exactly 16 bytes, so a key that unwraps to another length is refused here,
        // before any answer is sealed with it.
        const auto key = unwrap(param("key"));
        if (!key || key->size() != 16) pc.refusal = "bad key";
        else pc.sessionKey = *key;
    }
    Script script;
    {
        // Refused requests are recorded as well, and before answering, so a script that calls
        // prechecks() finds its own request there. The script is copied and run after the lock is
        // released, because the answer builders it calls lock mutex_ again.
        std::lock_guard lk(mutex_);
        prechecks_.push_back(pc);
        script = script_;
    }
    // Refusals come before the script, so a script only sees pre-checks with a verified signature
    // and a 16-byte session key.
    if (!pc.refusal.empty()) return codeAnswer("103", pc.refusal);
    if (script) return script(*this, pc);
    return successAnswer(pc.sessionKey);
}

std::vector<UnicomGateway::Precheck> UnicomGateway::prechecks() const {
    std::lock_guard lk(mutex_);
    return prechecks_;
}

// A code is listed once its answer is built, whether or not the client receives it.
std::vector<std::string> UnicomGateway::issuedAccessCodes() const {
    std::lock_guard lk(mutex_);
    return accessCodes_;
}

// Hop and loop requests share this one count.
std::size_t UnicomGateway::hopCount() const {
    std::lock_guard lk(mutex_);
    return hops_;
}

std::vector<HTTPRequest> UnicomGateway::reports() const { return logServer_->requests(); }

// Keeps arrival order and one entry per report: a body that does not parse appears as an empty
// map, so the size still equals the number of reports to that path.
std::vector<std::map<std::string, std::string>> UnicomGateway::reportsTo(const std::string& path) const {
    std::vector<std::map<std::string, std::string>> out;
    for (const auto& rq : logServer_->requests())
        if (rq.path() == path) out.push_back(flatJSON(rq.body));
    return out;
}

}  // namespace gateways
