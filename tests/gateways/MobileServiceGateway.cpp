/*
 * Plays the number, token and log services for a client under test: a request is parsed, checked
 * and recorded, and then a script set for its path may replace the built-in answer. Asking for a
 * number either issues a scrip at once or opens a session and redirects. That session becomes
 * usable once the plain server has handed out its text, and the notify request trades the text for
 * a scrip. A scrip that has not expired then buys tokens. The handlers of all servers share
 * sessions, scrips, scripts and records under one mutex that is not recursive, so it is released
 * before a helper that locks it or a script is called.
 */
#include "gateways/MobileServiceGateway.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/URL.h"
#include "platform/security/Crypto.h"

namespace gateways {

namespace {

using platform::Dictionary;
using platform::Value;

std::string text(const Value& v, const char* key) { return platform::textOrNumber(v[key]); }

// A dictionary that cannot be written becomes "{}", so the client still gets a 200 with a JSON
// body.
HTTPAnswer jsonAnswer(const Dictionary& d) { return HTTPAnswer::json(200, platform::writeJSON(Value(d)).value_or("{}")); }

// A refusal travels with HTTP status 200; only "resultCode" tells it from a success.
HTTPAnswer refused(const char* code, const char* desc) { return jsonAnswer({{"resultCode", code}, {"desc", desc}}); }

std::string upper(std::string s) {
    // The cast to unsigned char matters because toupper is undefined for negative values, which a
    // plain char may hold.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Gives each file a directory of its own, which is why the destructor removes the parent path.
// Returns an empty string when the directory cannot be made.
std::string writeTemp(const std::string& content, const std::string& name) {
    namespace fs = std::filesystem;
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string.
    std::string pattern = (fs::temp_directory_path() / "zv-gateway-XXXXXX").string();
    const char* dir = mkdtemp(pattern.data());
    if (!dir) return {};
    const std::string file = std::string(dir) + "/" + name;
    std::ofstream(file) << content;
    return file;
}

std::string random(const std::string& prefix) {
    // Twelve bytes make 24 hex digits, so random("scrip-") is 30 characters long.
    return prefix + platform::hexEncode(platform::randomBytes(12).value_or(platform::Bytes(12, 7)));
}

// Milliseconds since 1970, the unit of ScripEntry::expiry. Issuing and checking a scrip both read
// this clock, so moving it makes scrips expire.
double nowMs() { return platform::Clock::now().timeIntervalSince1970 * 1000.0; }

}  // namespace

MobileServiceGateway::MobileServiceGateway(Options options) : options_(std::move(options)) {
    // Reads options_ because the parameter has already been moved from.
    ca_ = options_.ca ? options_.ca : std::make_shared<TestCA>();
    MobileGateway::Options mo;
    mo.ca = ca_;
    gateway_ = std::make_unique<MobileGateway>(mo);
    gateway_->setHandler([this](const HTTPRequest& rq, bool) {
        const HTTPAnswer a = handleGateway(rq);
        MobileAnswer m;
        m.status = a.status;
        m.headers = a.headers;
        m.body = a.body;
        {
            // Locked only here: handleGateway takes the same mutex itself and must have returned
            // first.
            std::lock_guard lk(mutex_);
            m.framing = framing_;
        }
        // Matters for chunked framing only: a name like "resultCode" has 10 letters and cannot
        // arrive whole in one 7-byte chunk.
        m.chunkSize = 7;
        // Redirects keep length framing whatever setFraming chose.
        if (a.status >= 300 && a.status < 400) m.framing = MobileAnswer::Framing::Length;
        bool typed = false;
        for (const auto& h : m.headers) typed = typed || h.first == "Content-Type";
        // Covers answers that name no type, such as the 302 that builtIn puts together by hand.
        if (!typed) m.headers.emplace_back("Content-Type", "application/json");
        return m;
    });
    certFile_ = writeTemp(gateway_->certificateDER(), "gateway.der");
    // Issued by the same CA as the gateway's certificate, so pinning it fails on the certificate
    // itself and not on its issuer.
    otherCertFile_ = writeTemp(ca_->issueForLoopback().certificatePEM, "other.pem");
    TestHTTPServer::Options tls;
    tls.tls = true;
    tls.identity = ca_->issueForLoopback();
    log_ = std::make_unique<TestHTTPServer>([this](const HTTPRequest& rq) { return handleLog(rq); }, tls);
    other_ = std::make_unique<TestHTTPServer>([this](const HTTPRequest& rq) { return handleOther(rq); });
}

// The handlers capture this and use the mutex and maps, which are declared after the servers and
// so destroyed before them. The servers therefore have to stop here, ahead of the members.
MobileServiceGateway::~MobileServiceGateway() {
    gateway_.reset();
    log_->stop();
    other_->stop();
    namespace fs = std::filesystem;
    // With an error code, a failed deletion does not throw out of the destructor.
    std::error_code ec;
    for (const auto& f : {certFile_, otherCertFile_})
        if (!f.empty()) fs::remove_all(fs::path(f).parent_path(), ec);
}

// The certificate settings are paths to files, and the pinned one is deleted with this object, so
// the settings should not be used after it is gone.
void MobileServiceGateway::installSettings() const {
    auto& s = platform::Settings::shared();
    s.set("hollin.gatewayHost", "127.0.0.1:" + std::to_string(gateway_->port(true)));
    s.set("hollin.logHost", "127.0.0.1:" + std::to_string(log_->port()));
    s.set("hollin.pinnedCertificate", certFile_);
    s.set("hollin.logSignSecret", kLogSecret);
    s.set("tls.caFile", ca_->certificateFile());
}

// Also clears the "hollin.close..." switches, which installSettings does not set, so that one
// test's switches do not reach the next. "tls.caFile" stays as it is.
void MobileServiceGateway::removeSettings() {
    auto& s = platform::Settings::shared();
    for (const char* key : {"hollin.gatewayHost", "hollin.logHost", "hollin.pinnedCertificate", "hollin.logSignSecret",
                            "hollin.closeCertVerify", "hollin.closeSDK", "hollin.closeWaps", "hollin.closeLogReport"})
        s.remove(key);
}

void MobileServiceGateway::setFraming(MobileAnswer::Framing framing) {
    std::lock_guard lk(mutex_);
    framing_ = framing;
}

void MobileServiceGateway::setScript(const std::string& path, Script script) {
    std::lock_guard lk(mutex_);
    if (script)
        scripts_[path] = std::move(script);
    else
        scripts_.erase(path);
}

// Returns a copy made under the lock, so a test can walk it while requests still arrive. A path
// without requests gives an empty list.
std::vector<MobileServiceGateway::Received> MobileServiceGateway::received(const std::string& path) const {
    std::lock_guard lk(mutex_);
    auto it = received_.find(path);
    return it == received_.end() ? std::vector<Received>{} : it->second;
}

std::vector<std::string> MobileServiceGateway::issuedTokens() const {
    std::lock_guard lk(mutex_);
    return tokens_;
}

std::vector<std::string> MobileServiceGateway::issuedScrips() const {
    std::lock_guard lk(mutex_);
    // Kept beside the scrips_ map because the map is sorted by its random keys and loses the order
    // of issue. Expired scrips stay listed.
    return scripOrder_;
}

// The fields are joined with no separator, in this order: version "2.0", msgid "m1" and timestamp
// "17" give md5("2.0cm-test-appm117" + appKey). The key is a parameter because builtIn refuses a
// body that carries it.
std::string MobileServiceGateway::getPhoneSign(const Value& body, const std::string& appKey) {
    return platform::md5Hex(text(body, "version") + text(body, "appid") + text(body, "msgid") + text(body, "timestamp") +
                            appKey);
}

// Here the key comes from the body itself, so a match proves nothing about the key; builtIn
// compares "appkey" with kAppKey separately.
std::string MobileServiceGateway::tokenSign(const Value& body) {
    return platform::md5Hex(text(body, "version") + text(body, "appid") + text(body, "appkey") + text(body, "scrip"));
}

void MobileServiceGateway::record(const std::string& path, const Received& r) {
    std::lock_guard lk(mutex_);
    received_[path].push_back(r);
}

// None means either that no script is set or that the script declined; in both cases the built-in
// answer stands. The script is copied out and run unlocked, so it may call setScript or received.
std::optional<HTTPAnswer> MobileServiceGateway::scripted(const std::string& path, Received& r) {
    Script script;
    {
        std::lock_guard lk(mutex_);
        auto it = scripts_.find(path);
        if (it != scripts_.end()) script = it->second;
    }
    if (!script) return std::nullopt;
    return script(r);
}

HTTPAnswer MobileServiceGateway::scrip(const std::string& number, const std::string& operatorName) {
    const std::string s = random("scrip-");
    // A lifetime of 3600 seconds adds 3600000 ms. With a lifetime of 0 the scrip is refused at
    // once, since builtIn takes expiry <= now as expired.
    const double expiry = nowMs() + options_.scripLifetime * 1000.0;
    {
        std::lock_guard lk(mutex_);
        scrips_[s] = ScripEntry{number, operatorName, expiry};
        scripOrder_.push_back(s);
    }
    char ed[32];
    // "%.0f" writes whole milliseconds without an exponent, and the client gets them as text.
    std::snprintf(ed, sizeof ed, "%.0f", expiry);
    return jsonAnswer({{"resultCode", "103000"},
                       {"desc", "成功"},
                       {"securityPhone", number},
                       {"phonescrip", s},
                       {"phonescripED", std::string(ed)},
                       {"operatorName", operatorName}});
}

HTTPAnswer MobileServiceGateway::handleGateway(const HTTPRequest& rq) {
    Received r;
    r.http = rq;
    r.body = platform::parseJSON(rq.body).value_or(Value());
    const std::string path = rq.path();
    // Runs before the script, so the record and the script both see the refusal. Its effects, such
    // as an issued token or an opened session, remain even when a script replaces the answer.
    HTTPAnswer answer = builtIn(r);
    record(path, r);
    if (auto s = scripted(path, r)) return *s;
    return answer;
}

HTTPAnswer MobileServiceGateway::builtIn(Received& r) {
    const HTTPRequest& rq = r.http;
    const std::string path = rq.path();
    const Value& body = r.body;
    if (rq.method != "POST" || !body.isDictionary()) {
        r.refusal = "not a JSON POST";
        return HTTPAnswer::json(400, "{\"resultCode\":\"103100\"}");
    }
    if (path == "/unisdk/rs/getPrePhonescrip") {
        // The appkey may only enter through the signature here; a body that contains it is refused
        // even if the signature matches.
        if (rq.header("appid") != kAppId || text(body, "appid") != kAppId ||
            text(body, "sign") != getPhoneSign(body, kAppKey) || body.contains("appkey")) {
            r.refusal = "signature";
            return refused("103101", "签名错误");
        }
        const std::string type = text(body, "operatortype");
        // Any other operator type, a missing one included, is served as China Mobile.
        if (type == "2" || type == "3") {
            const std::string carrier = type == "2" ? "cu" : "ct";
            std::string session;
            {
                std::lock_guard lk(mutex_);
                session = "s" + std::to_string(next_++);
                // The session starts unanswered, and notify refuses it until handleOther has
                // served its text.
                sessions_[session] = Session{carrier, random("wap-" + carrier + "-"), false};
            }
            HTTPAnswer redirect;
            redirect.status = 302;
            redirect.headers = {{"Location", other_->baseURL() + "/wap/getnumber?session=" + session},
                                {"pplocation", "notify/" + carrier + "?ver=2.0&session=" + session}};
            return redirect;
        }
        return scrip(kMobileNumber, "中国移动");
    }
    if (path == "/unisdk/notify/cu" || path == "/unisdk/notify/ct") {
        const std::string carrier = path.substr(path.size() - 2);
        const std::string session = text(body, "session");
        Session s;
        {
            std::lock_guard lk(mutex_);
            auto it = sessions_.find(session);
            // A refusal here leaves the session in place, so the client can still fetch the text
            // and try again.
            if (it == sessions_.end() || it->second.carrier != carrier || !it->second.answered) {
                r.refusal = "unknown session";
                return refused("103102", "会话无效");
            }
            s = it->second;
            // Removed before the data is compared, so one attempt uses the session up even when
            // the text is wrong.
            sessions_.erase(it);
        }
        if (text(body, "data") != s.answer || rq.header("interfaceVersion") != text(body, "ver") ||
            rq.header("appid") != kAppId) {
            r.refusal = "notify data";
            return refused("103101", "数据校验失败");
        }
        return carrier == "cu" ? scrip(kUnicomNumber, "中国联通") : scrip(kTelecomNumber, "中国电信");
    }
    if (path == "/unisdk/api/getAuthToken") {
        if (rq.header("appid") != kAppId || rq.header("interfaceVersion") != "6.0" || text(body, "appid") != kAppId ||
            text(body, "appkey") != kAppKey || text(body, "sign") != tokenSign(body)) {
            r.refusal = "signature";
            return refused("103101", "签名错误");
        }
        ScripEntry entry;
        {
            std::lock_guard lk(mutex_);
            auto it = scrips_.find(text(body, "scrip"));
            // A scrip is not removed when used, so it can buy several tokens until it expires.
            if (it == scrips_.end() || it->second.expiry <= nowMs()) {
                r.refusal = "scrip";
                return refused("103102", "scrip无效");
            }
            entry = it->second;
        }
        const std::string token = random("CMTK-");
        {
            std::lock_guard lk(mutex_);
            tokens_.push_back(token);
        }
        char ed[32];
        std::snprintf(ed, sizeof ed, "%.0f", entry.expiry);
        Dictionary answer{{"resultCode", "103000"},
                          {"desc", "成功"},
                          {"token", token},
                          {"phonescrip", text(body, "scrip")},
                          {"phonescripED", std::string(ed)}};
        // The number's first three digits make the id: "138****0001" gives "open-138".
        if (text(body, "userCapaid") == "200") answer["openId"] = "open-" + entry.number.substr(0, 3);
        return jsonAnswer(answer);
    }
    r.refusal = "no such path";
    return HTTPAnswer::json(404, "{\"resultCode\":\"103404\"}");
}

HTTPAnswer MobileServiceGateway::handleLog(const HTTPRequest& rq) {
    Received r;
    r.http = rq;
    r.body = platform::parseJSON(rq.body).value_or(Value());
    const Value& header = r.body["header"];
    // The comparison is case-sensitive, so a signature in lower-case hex is refused.
    const std::string expected = upper(platform::md5Hex("2.0" + text(header, "appid") + text(header, "systemtime") +
                                                        text(header, "msgid") + "@" + kLogSecret));
    HTTPAnswer answer = jsonAnswer({{"resultCode", "103000"}});
    if (rq.path() != "/log/logReport" || text(header, "sign") != expected || text(header, "appid") != kAppId) {
        r.refusal = "signature";
        answer = refused("103101", "签名错误");
    }
    // Recorded under this fixed path even when the request asked for another one.
    record("/log/logReport", r);
    if (auto s = scripted("/log/logReport", r)) return *s;
    return answer;
}

HTTPAnswer MobileServiceGateway::handleOther(const HTTPRequest& rq) {
    Received r;
    r.http = rq;
    std::string answer;
    if (rq.method == "GET" && rq.path() == "/wap/getnumber") {
        // The request target has no scheme or host, so a fixed one is put in front to make a whole
        // URL for the parser.
        auto parts = platform::URLComponents::parse("http://127.0.0.1" + rq.target);
        const std::string session = parts ? parts->queryValue("session").value_or("") : "";
        std::lock_guard lk(mutex_);
        auto it = sessions_.find(session);
        if (it != sessions_.end()) {
            // The session stays, so a repeated GET gets the same text.
            it->second.answered = true;
            answer = it->second.answer;
        }
    }
    // An empty text stands for a wrong method, a wrong path or a session that does not exist.
    if (answer.empty()) r.refusal = "unknown session";
    record("/wap/getnumber", r);
    if (auto s = scripted("/wap/getnumber", r)) return *s;
    return answer.empty() ? HTTPAnswer::text(404, "no session") : HTTPAnswer::text(200, answer);
}

}  // namespace gateways
