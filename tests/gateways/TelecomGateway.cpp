/*
 * Plays a pre-authorisation gateway over a TLS and a plain server that share one handler. A
 * request must be signed, recent and carry an unused nonce, and it brings a random key sealed
 * under a key derived from the app secret; that random key in turn seals the data of the answers.
 * Redirects store the key in sessions_ under a token placed in the URL, because the follow-up
 * request does not bring the key again. Scripts may replace the answers to accepted requests and
 * to redirect requests, using the same answer builders. Those builders lock the mutex themselves,
 * so it must be free when they are called.
 */
#include "gateways/TelecomGateway.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>

#include "gateways/GatewayCrypto.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"

namespace gateways {

namespace {

// Derives a 32-byte AES-256 key. The salt is fixed, so info is what separates the uses: "key-wrap"
// and "response" give unrelated keys even from the same input.
std::optional<std::string> hkdf(const std::string& ikm, const std::string& info) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    if (!ctx) return std::nullopt;
    const std::string salt = "QuillonCrypt.v1";
    unsigned char out[32];
    std::size_t len = sizeof out;
    // The parameters can be set only between init and derive. OpenSSL reports some failures with
    // negative numbers, hence the comparison with 1 at each step.
    bool ok = EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) == 1 &&
              EVP_PKEY_CTX_set1_hkdf_salt(ctx, reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size())) == 1 &&
              EVP_PKEY_CTX_set1_hkdf_key(ctx, reinterpret_cast<const unsigned char*>(ikm.data()), static_cast<int>(ikm.size())) == 1 &&
              EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(info.data()), static_cast<int>(info.size())) == 1 &&
              EVP_PKEY_derive(ctx, out, &len) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return std::string(reinterpret_cast<char*>(out), len);
}

// Base64(nonce(12) || AES-256-GCM cipher text || tag(16)).
std::optional<std::string> gcmSeal(const std::string& plain, const std::string& key, const std::string& aad) {
    unsigned char nonce[12];
    // A new nonce for each call: repeating one under the same key breaks GCM. It also makes two
    // seals of the same text differ.
    if (RAND_bytes(nonce, sizeof nonce) != 1) return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(reinterpret_cast<char*>(nonce), sizeof nonce);
    std::string cipher(plain.size() + 16, '\0');
    int len = 0, total = 0;
    // The key must hold 32 bytes, as hkdf returns. The update without an output buffer feeds in
    // aad, which the tag covers but the result does not contain, and it has to precede the plain
    // text.
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size())) == 1 &&
              EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                                reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1;
    total = len;
    unsigned char tag[16];
    // The tag exists only after the final step, so it is fetched last.
    ok = ok && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + total, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
    total += len;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    // Drops the spare 16 bytes; GCM cipher text is as long as the plain text.
    cipher.resize(static_cast<std::size_t>(total));
    out += cipher;
    out.append(reinterpret_cast<char*>(tag), 16);
    return base64Encode(out);
}

std::optional<std::string> gcmOpen(const std::string& text, const std::string& key, const std::string& aad) {
    auto raw = base64Decode(text);
    // 28 is the 12-byte nonce plus the 16-byte tag. Exactly 28 bytes is valid and holds an empty
    // text; 44 bytes hold 16 bytes of cipher text, starting at offset 12.
    if (!raw || raw->size() < 28) return std::nullopt;
    const std::string nonce = raw->substr(0, 12);
    std::string tag = raw->substr(raw->size() - 16);
    const std::string cipher = raw->substr(12, raw->size() - 28);
    std::string plain(cipher.size() + 16, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, total = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                 reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size())) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                                reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) == 1;
    total = len;
    // The expected tag must be set before the final step, which fails if the key, aad, nonce or
    // cipher text differs. Until it succeeds the decrypted bytes are unverified, so a failure
    // returns none of them.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + total, &len) == 1;
    total += len;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    plain.resize(static_cast<std::size_t>(total));
    return plain;
}

// SHA-256 gives 32 bytes, so the result is 64 lower-case hex digits, high half first: byte 0xa7
// becomes "a7". The signature check compares text, so the client's digits must be lower case too.
std::string hmacHex(const std::string& key, const std::string& text) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
         mac, &len);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[mac[i] >> 4];
        out += hex[mac[i] & 15];
    }
    return out;
}

// Works byte by byte and keeps only letters, digits and "-._~": a space becomes "%20", "+" becomes
// "%2B", and a UTF-8 character becomes one escape per byte. Both sides must encode alike or the
// signatures differ.
std::string encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Needs two characters after the percent sign; a cut-off escape such as "%4" at the end is
        // copied as it stands. A "+" is not turned into a space.
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A repeated name keeps its last value and a name without "=" gets an empty one: "/p?a=1&b&a=2"
// gives a = "2" and b = "".
std::map<std::string, std::string> parseQuery(const std::string& target) {
    std::map<std::string, std::string> out;
    std::size_t q = target.find('?');
    if (q == std::string::npos) return out;
    std::string query = target.substr(q + 1);
    std::size_t pos = 0;
    while (pos <= query.size()) {
        std::size_t amp = query.find('&', pos);
        // The last pair ends at the end of the query, which puts pos one past the size and ends
        // the loop.
        if (amp == std::string::npos) amp = query.size();
        std::string pair = query.substr(pos, amp - pos);
        std::size_t eq = pair.find('=');
        if (!pair.empty()) out[decode(pair.substr(0, eq))] = eq == std::string::npos ? std::string() : decode(pair.substr(eq + 1));
        pos = amp + 1;
    }
    return out;
}

// Builds the text that is signed. The map is already sorted by name, so the order in which
// parameters arrived does not matter: b = "x y" and a = "1" give "a=1&b=x%20y".
std::string canonical(const std::map<std::string, std::string>& params) {
    std::string out;
    for (const auto& [k, v] : params) {
        // The signature cannot cover itself.
        if (k == "sign") continue;
        if (!out.empty()) out += "&";
        out += encode(k) + "=" + encode(v);
    }
    return out;
}

// A missing parameter reads as empty, so the checks treat the two alike.
std::string paramOf(const std::map<std::string, std::string>& p, const std::string& k) {
    auto it = p.find(k);
    return it == p.end() ? std::string() : it->second;
}

std::string compact(const platform::Value& v) { return platform::writeJSON(v).value_or("{}"); }

}  // namespace

TelecomGateway::TelecomGateway(Options options) : ca_(options.ca ? options.ca : std::make_shared<TestCA>()) {
    TestHTTPServer::Options tls;
    tls.tls = true;
    tls.identity = ca_->issue(options.certificateNames);
    // The flag tells handle which server took the request, so hop and loop redirects lead back to
    // the same one.
    tlsServer_ = std::make_unique<TestHTTPServer>([this](const HTTPRequest& rq) { return handle(rq, true); }, tls);
    plainServer_ = std::make_unique<TestHTTPServer>([this](const HTTPRequest& rq) { return handle(rq, false); });
}

// The handlers capture this, so both servers stop before the members they use are destroyed.
TelecomGateway::~TelecomGateway() {
    tlsServer_->stop();
    plainServer_->stop();
}

void TelecomGateway::installSettings(bool tls) const {
    auto& s = platform::Settings::shared();
    s.set("quillon.preauthBaseURL", baseURL(tls));
    s.set("tls.caFile", ca_->certificateFile());
}

std::string TelecomGateway::baseURL(bool tls) const { return tls ? tlsServer_->baseURL() : plainServer_->baseURL(); }

void TelecomGateway::setPreAuthScript(PreAuthScript script) {
    std::lock_guard lk(mutex_);
    preAuthScript_ = std::move(script);
}

void TelecomGateway::setRedirectScript(RedirectScript script) {
    std::lock_guard lk(mutex_);
    redirectScript_ = std::move(script);
}

// The random key is not used directly but goes through hkdf with "response". open() has to derive
// it the same way and use the same empty aad.
std::optional<std::string> TelecomGateway::seal(const std::string& plain, const std::string& key) {
    auto k = hkdf(key, "response");
    if (!k) return std::nullopt;
    return gcmSeal(plain, *k, "");
}

std::optional<std::string> TelecomGateway::open(const std::string& sealed, const std::string& key) {
    auto k = hkdf(key, "response");
    if (!k) return std::nullopt;
    return gcmOpen(sealed, *k, "");
}

HTTPAnswer TelecomGateway::successAnswer(const std::string& randomKey, bool jsonp) {
    std::string code;
    {
        std::lock_guard lk(mutex_);
        // The number and the list entry are made under one lock, so no two codes share a number.
        // With a key starting "0123456789" the first code is "CTAC-1-01234567".
        code = "CTAC-" + std::to_string(accessCodes_.size() + 1) + "-" + randomKey.substr(0, 8);
        accessCodes_.push_back(code);
    }
    platform::Dictionary data{{"number", kNumber}, {"accessCode", code}, {"expiredTime", 600}, {"operatorType", "3"}};
    platform::Dictionary answer{{"result", 0},
                                {"msg", "success"},
                                {"extra", platform::Dictionary{{"nested", platform::Dictionary{{"deep", true}}}, {"n", 1}}},
                                {"data", seal(compact(platform::Value(data)), randomKey).value_or("")}};
    std::string body = compact(platform::Value(answer));
    // The same JSON is wrapped as a script call and sent as text, so a client has to strip
    // "jsonpCallback(" and ");" before parsing.
    if (jsonp) return HTTPAnswer::text(200, "jsonpCallback(" + body + ");");
    return HTTPAnswer::json(200, body);
}

HTTPAnswer TelecomGateway::resultAnswer(int result, const std::string& msg) {
    return HTTPAnswer::json(200, compact(platform::Value(platform::Dictionary{{"result", result}, {"msg", msg}})));
}

// dataJSON is sealed exactly as given and not parsed, so a script can also send a malformed
// redirect.
HTTPAnswer TelecomGateway::answer30002(const std::string& randomKey, const std::string& dataJSON) {
    platform::Dictionary answer{{"result", 30002}, {"msg", "redirect"}, {"data", seal(dataJSON, randomKey).value_or("")}};
    return HTTPAnswer::json(200, compact(platform::Value(answer)));
}

std::string TelecomGateway::newSession(const std::string& randomKey) {
    std::lock_guard lk(mutex_);
    std::string token = "s" + std::to_string(nextSession_++);
    // The entry is not removed when used, so the same URL can be followed more than once.
    sessions_[token] = randomKey;
    return token;
}

// The index comes back as "i" and lands in the Redirect record, which lets a script tell several
// URLs apart. The base may name either server.
std::string TelecomGateway::redirectURL(const std::string& base, const std::string& randomKey, int index) {
    return base + "/auth/redirect.do?t=" + newSession(randomKey) + "&i=" + std::to_string(index);
}

// The count is what remains after this redirect: hops = 2 leads through n=2, n=1 and n=0, so the
// client follows three redirects before the success answer.
HTTPAnswer TelecomGateway::hopAnswer(const std::string& base, const std::string& randomKey, int hops) {
    HTTPAnswer a = HTTPAnswer::text(302, "moved");
    a.headers.emplace_back("Location", base + "/auth/hop.do?t=" + newSession(randomKey) + "&n=" + std::to_string(hops));
    return a;
}

// Points to a path that answers with this same redirect again, so only the client's own limit ends
// the chain. It needs no session.
HTTPAnswer TelecomGateway::loopAnswer(const std::string& base) {
    HTTPAnswer a = HTTPAnswer::text(302, "moved");
    a.headers.emplace_back("Location", base + "/auth/loop.do");
    return a;
}

HTTPAnswer TelecomGateway::handle(const HTTPRequest& rq, bool tls) {
    {
        std::lock_guard lk(mutex_);
        // Recorded before any check, so refused requests and unknown paths are listed too.
        all_.push_back(rq);
    }
    const std::string path = rq.path();
    if (path == "/auth/preauth.do") return handlePreAuth(rq, tls);
    const auto query = parseQuery(rq.target);
    // Has to come before the session lookup, because a loop URL carries no token.
    if (path == "/auth/loop.do") return loopAnswer(baseURL(tls));
    std::string key;
    {
        std::lock_guard lk(mutex_);
        auto it = sessions_.find(paramOf(query, "t"));
        if (it != sessions_.end()) key = it->second;
    }
    // Precedes the remaining path tests, so an unknown path gets 404 only with a valid token, and
    // this result otherwise.
    if (key.empty()) return resultAnswer(-30001, "unknown session");
    if (path == "/auth/hop.do") {
        // A missing or non-numeric count reads as 0 and ends the chain with success.
        int hops = std::atoi(paramOf(query, "n").c_str());
        if (hops > 0) return hopAnswer(baseURL(tls), key, hops - 1);
        return successAnswer(key);
    }
    if (path == "/auth/redirect.do") {
        Redirect r{rq, tls, key, std::atoi(paramOf(query, "i").c_str())};
        RedirectScript script;
        {
            std::lock_guard lk(mutex_);
            redirects_.push_back(r);
            // Copied under the lock and called after it, since a script uses builders that lock
            // the mutex again.
            script = redirectScript_;
        }
        return script ? script(*this, r) : successAnswer(key);
    }
    return HTTPAnswer::text(404, "not found");
}

HTTPAnswer TelecomGateway::handlePreAuth(const HTTPRequest& rq, bool tls) {
    PreAuth pa{rq, tls, {}, {}, {}};
    if (rq.method == "POST") {
        auto v = platform::parseJSON(rq.body);
        if (v && v->isDictionary()) {
            // A value that is not a string is replaced by a marker, so a signature made over the
            // real value no longer matches.
            for (const auto& [k, val] : v->asDictionary()) pa.params[k] = val.isString() ? val.asString() : "<not text>";
        } else {
            pa.refusal = "body is not a JSON object";
        }
    } else {
        pa.params = parseQuery(rq.target);
    }
    auto refuse = [&](const char* why) {
        // Every check still runs after a failure, but the first reason is the one kept.
        if (pa.refusal.empty()) pa.refusal = why;
    };
    const std::string& sign = paramOf(pa.params, "sign");
    if (paramOf(pa.params, "appKey") != kAppKey) refuse("unknown appKey");
    if (sign.empty() || sign != hmacHex(kAppSecret, canonical(pa.params))) refuse("bad signature");
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const long long ts = std::atoll(paramOf(pa.params, "timeStamp").c_str());
    // Allows five minutes (300000 ms) either way. Missing or non-numeric text reads as 0 and is
    // refused.
    if (ts <= 0 || std::llabs(now - ts) > 300000) refuse("stale timestamp");
    const std::string nonce = paramOf(pa.params, "nonce");
    {
        std::lock_guard lk(mutex_);
        // insert reports whether the nonce was new. It is used up even if an earlier check failed,
        // so a corrected retry needs another one; a nonce under 16 characters is not stored.
        if (nonce.size() < 16 || !nonces_.insert(nonce).second) refuse("nonce missing or used");
    }
    if (auto wrapKeyBytes = hkdf(kAppSecret, "key-wrap")) {
        // The app key is the aad, so a random key sealed for another app key does not open.
        if (auto key = gcmOpen(paramOf(pa.params, "encKey"), *wrapKeyBytes, kAppKey)) pa.randomKey = *key;
    }
    if (pa.randomKey.empty()) refuse("encKey cannot be opened");

    PreAuthScript script;
    {
        std::lock_guard lk(mutex_);
        // Refused requests are recorded as well, with their reason, but the script is not called
        // for them.
        preAuths_.push_back(pa);
        script = preAuthScript_;
    }
    if (!pa.refusal.empty()) return resultAnswer(-10001, "refused: " + pa.refusal);
    return script ? script(*this, pa) : successAnswer(pa.randomKey);
}

std::vector<TelecomGateway::PreAuth> TelecomGateway::preAuths() const {
    std::lock_guard lk(mutex_);
    return preAuths_;
}

std::vector<TelecomGateway::Redirect> TelecomGateway::redirects() const {
    std::lock_guard lk(mutex_);
    return redirects_;
}

std::vector<std::string> TelecomGateway::issuedAccessCodes() const {
    std::lock_guard lk(mutex_);
    return accessCodes_;
}

// One list for both servers, in the order in which handle took the requests.
std::vector<HTTPRequest> TelecomGateway::allRequests() const {
    std::lock_guard lk(mutex_);
    return all_;
}

}  // namespace gateways
