#include "carriers/china-unicom/KivNetHelper.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "platform/net/URLSession.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Error;

namespace {

constexpr const char* kPrecheckPath = "/openapi/netauth/precheck/wp";
constexpr const char* kDefaultGatewayBaseURL = "https://precheck.kiv-unicom.example";

double nowMs() { return platform::Clock::monotonic() * 1000.0; }

std::shared_ptr<Error> jsonError() {
    return std::make_shared<Error>(
        "NSCocoaErrorDomain", 3840,
        Dictionary{{"NSLocalizedDescription", "The data couldn't be read because it isn't in the correct format."}});
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> split(const std::string& text, const std::string& sep) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        const auto at = text.find(sep, pos);
        if (at == std::string::npos) {
            out.push_back(text.substr(pos));
            return out;
        }
        out.push_back(text.substr(pos, at - pos));
        pos = at + sep.size();
    }
}

struct URLParts {
    std::string scheme, host, path;
    int port = 0;
};

// scheme://host[:port][/path][?query]; none when there is no host.
std::optional<URLParts> parseURL(const std::string& url) {
    URLParts p;
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return std::nullopt;
    p.scheme = lower(url.substr(0, schemeEnd));
    std::string rest = url.substr(schemeEnd + 3);
    const auto authorityEnd = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, authorityEnd);
    std::string tail = authorityEnd == std::string::npos ? "" : rest.substr(authorityEnd);
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    const auto colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']') == std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
        if (!port.empty()) {
            if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
                return std::nullopt;
            p.port = std::stoi(port);
        }
    }
    p.host = authority;
    if (p.host.empty()) return std::nullopt;
    const auto queryAt = tail.find_first_of("?#");
    p.path = tail.substr(0, queryAt);
    return p;
}

// One answer read from a raw socket, as far as it has arrived.
struct Framed {
    bool headComplete = false;
    bool complete = false;  // the whole answer is here
    bool bad = false;       // the framing cannot be read
    std::string body;       // decoded once complete
};

// Frames an HTTP/1.1 answer: Content-Length, chunked, or the end of the stream.
Framed frame(const std::string& text, bool ended, const std::string& status) {
    Framed f;
    const auto headEnd = text.find("\r\n\r\n");
    if (headEnd == std::string::npos) return f;
    f.headComplete = true;
    const std::string head = text.substr(0, headEnd);
    const std::string rest = text.substr(headEnd + 4);
    std::optional<std::size_t> contentLength;
    bool chunked = false;
    for (const auto& line : split(head, "\r\n")) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string value = lower(trim(line.substr(colon + 1)));
        if (name == "transfer-encoding" && value.find("chunked") != std::string::npos) chunked = true;
        if (name == "content-length") {
            if (value.empty() || value.size() > 12 ||
                !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) {
                f.bad = true;
                return f;
            }
            contentLength = static_cast<std::size_t>(std::stoull(value));
        }
    }
    if (status == "204" || status == "304" || (status.size() == 3 && status[0] == '1')) {
        f.complete = true;
        return f;
    }
    if (chunked) {
        std::size_t pos = 0;
        std::string body;
        for (;;) {
            const auto lineEnd = rest.find("\r\n", pos);
            if (lineEnd == std::string::npos) return f;
            std::string sizeText = trim(rest.substr(pos, lineEnd - pos));
            sizeText = sizeText.substr(0, sizeText.find(';'));
            if (sizeText.empty() || sizeText.size() > 8 ||
                !std::all_of(sizeText.begin(), sizeText.end(), [](unsigned char c) { return std::isxdigit(c); })) {
                f.bad = true;
                return f;
            }
            const std::size_t size = std::stoul(sizeText, nullptr, 16);
            pos = lineEnd + 2;
            if (size == 0) {
                // Trailers, then the empty line.
                if (rest.compare(pos, 2, "\r\n") == 0 || rest.find("\r\n\r\n", pos) != std::string::npos || ended) {
                    f.complete = true;
                    f.body = body;
                }
                return f;
            }
            if (rest.size() < pos + size + 2) return f;
            if (rest.compare(pos + size, 2, "\r\n") != 0) {
                f.bad = true;
                return f;
            }
            body.append(rest, pos, size);
            pos += size + 2;
        }
    }
    if (contentLength) {
        if (rest.size() < *contentLength) return f;
        f.complete = true;
        f.body = rest.substr(0, *contentLength);
        return f;
    }
    // Framed by the end of the stream.
    if (ended) {
        f.complete = true;
        f.body = rest;
    }
    return f;
}

// The status word of the first line; "200" when that line has fewer than two words.
std::string statusOf(const std::vector<std::string>& lines) {
    if (lines.empty()) return "200";
    std::vector<std::string> words;
    for (const auto& w : split(lines.front(), " "))
        if (!w.empty()) words.push_back(w);
    return words.size() >= 2 ? words[1] : "200";
}

// The first "Location" line whose value holds a "?".
std::optional<std::string> locationOf(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if (line.empty()) break;  // end of the head
        const auto parts = split(line, ": ");
        if (parts.size() >= 2 && parts[0] == "Location" && parts[1].find('?') != std::string::npos) return parts[1];
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<KivNetHelper> KivNetHelper::create() { return std::shared_ptr<KivNetHelper>(new KivNetHelper); }

std::string KivNetHelper::precheckURL() {
    std::string base = platform::Settings::shared().value("unicom.gatewayBaseURL", kDefaultGatewayBaseURL);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + kPrecheckPath;
}

void KivNetHelper::setTimeout(double seconds) {
    std::lock_guard lock(mutex_);
    timeout_ = seconds > 0 ? seconds : 5.0;
    deadline_ = platform::Clock::monotonic() + timeout_;
}

double KivNetHelper::timeout() const {
    std::lock_guard lock(mutex_);
    return timeout_;
}

double KivNetHelper::remaining() const {
    std::lock_guard lock(mutex_);
    return deadline_ - platform::Clock::monotonic();
}

std::shared_ptr<Error> KivNetHelper::socketError(const std::string& description) {
    return std::make_shared<Error>(kErrorDomain, 5, Dictionary{{"NSLocalizedDescription", description}});
}

std::shared_ptr<Error> KivNetHelper::timeoutError() {
    return std::make_shared<Error>(kErrorDomain, kTimeoutCode, Dictionary{{"NSLocalizedDescription", "time out"}});
}

std::vector<KivStatistics> KivNetHelper::statistics302Array() const {
    std::lock_guard lock(mutex_);
    return statistics302Array_;
}

std::optional<std::string> KivNetHelper::accessCodeMsgId() const {
    std::lock_guard lock(mutex_);
    return accessCodeMsgId_;
}

std::optional<std::string> KivNetHelper::errorDescription() const {
    std::lock_guard lock(mutex_);
    return errorDescription_;
}

std::size_t KivNetHelper::openSocketCount() const {
    std::lock_guard lock(mutex_);
    return kivArray_.size();
}

void KivNetHelper::resetStatistics(const std::string& url) {
    std::lock_guard lock(mutex_);
    statistics302_ = true;
    lastRequestTime_ = nowMs();
    startURL_ = url;
    statistics302Array_.clear();
    accessCodeMsgId_.reset();
    errorDescription_.reset();
}

void KivNetHelper::record302(const std::optional<std::string>& url, const std::optional<std::string>& error) {
    std::lock_guard lock(mutex_);
    if (!statistics302_) return;
    KivStatistics hop;
    const std::string start = startURL_.value_or("");
    hop.url = start.substr(0, start.find('?'));
    char cost[32];
    std::snprintf(cost, sizeof cost, "%.0f", nowMs() - lastRequestTime_);
    hop.timecost = cost;
    statistics302Array_.push_back(hop);
    lastRequestTime_ = nowMs();
    startURL_ = url;
    if (error) errorDescription_ = *error;
    if (url && !accessCodeMsgId_) {
        const auto q = url->find('?');
        if (q == std::string::npos) return;
        for (const auto& item : split(url->substr(q), "&")) {
            if (item.find("messageid") == std::string::npos && item.find("msgId") == std::string::npos) continue;
            const auto eq = item.find('=');
            if (eq != std::string::npos) {
                const auto next = item.find('=', eq + 1);
                accessCodeMsgId_ = item.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
            }
            break;
        }
    }
}

// ---- HTTPS route ----

void KivNetHelper::doHttp(const std::string& url, const std::string& httpMethod, const std::string& param,
                          const Dictionary& header, Success success, Failure failure) {
    if (url.find(precheckURL()) != std::string::npos) {
        resetStatistics(url);
    } else {
        std::lock_guard lock(mutex_);
        statistics302_ = false;
    }
    httpHop(url, httpMethod, param, header, kMaxHops, std::move(success), std::move(failure));
}

void KivNetHelper::httpHop(const std::string& url, const std::string& method, const std::string& body,
                           const Dictionary& header, int hopsLeft, Success success, Failure failure) {
    const double left = remaining();
    if (left <= 0) {
        record302(std::nullopt, "The request timed out.");
        failure(platform::URLSession::makeError(platform::URLError::kTimedOut, "The request timed out.", url));
        return;
    }
    platform::URLRequest rq;
    rq.url = url;
    rq.method = method;
    if (method == "POST") rq.body = body;
    for (const auto& [name, value] : header) rq.headers.emplace_back(name, value.isString() ? value.asString() : value.description());
    rq.timeoutInterval = left;
    rq.followRedirects = false;
    rq.maxBodyBytes = kMaxAnswerBytes;
    std::weak_ptr<KivNetHelper> weak = weak_from_this();
    auto self = shared_from_this();
    auto task = platform::URLSession::shared().dataTask(
        std::move(rq), [self, url, method, body, header, hopsLeft, success, failure](
                           const platform::URLResponse& response, const std::shared_ptr<Error>& error) {
            if (error) {
                self->record302(std::nullopt, error->localizedDescription());
                // A cancelled task still ends the run, as a failure.
                failure(error);
                return;
            }
            if (!response.redirectLocation.empty()) {
                const auto next = parseURL(response.redirectLocation);
                if (hopsLeft <= 1 || !next || next->scheme != "https") {
                    const auto e = platform::URLSession::makeError(
                        hopsLeft <= 1 ? platform::URLError::kHTTPTooManyRedirects : platform::URLError::kBadServerResponse,
                        hopsLeft <= 1 ? "too many HTTP redirects" : "redirect to an address that is not https", url);
                    self->record302(std::nullopt, e->localizedDescription());
                    failure(e);
                    return;
                }
                self->record302(response.redirectLocation, std::nullopt);
                self->httpHop(response.redirectLocation, "GET", "", header, hopsLeft - 1, success, failure);
                return;
            }
            self->record302(std::nullopt, std::nullopt);
            const auto json = platform::parseJSON(response.body);
            if (!json) return failure(jsonError());
            success(json->isDictionary() ? json->asDictionary() : Dictionary{});
        });
    task->resume();
}

// ---- watchdog ----

void KivNetHelper::startTimer(Failure failure) {
    auto timer = platform::dispatch::TimerSource::create(platform::dispatch::globalQueue());
    std::weak_ptr<KivNetHelper> weak = weak_from_this();
    timer->setEventHandler([weak, failure] {
        auto self = weak.lock();
        // Stopping and testing are one step: only the event that stops the running watchdog reports.
        if (self && self->stopTimer()) failure(timeoutError());
    });
    {
        std::lock_guard lock(mutex_);
        if (kivTimer_) return;
        kivTimer_ = timer;
        hopCount_ = 0;
        pendingRedirect_.reset();
    }
    const double left = remaining();
    timer->setTimer(left > 0 ? left : 0);
    timer->resume();
}

bool KivNetHelper::isTimerRunning() const {
    std::lock_guard lock(mutex_);
    return kivTimer_ != nullptr;
}

bool KivNetHelper::stopTimer() {
    std::shared_ptr<platform::dispatch::TimerSource> timer;
    std::vector<std::shared_ptr<KivSSLSocket>> sockets;
    {
        std::lock_guard lock(mutex_);
        if (!kivTimer_) return false;
        timer = std::move(kivTimer_);
        kivTimer_.reset();
        sockets.swap(kivArray_);
        socketStates_.clear();
        pendingRedirect_.reset();
    }
    timer->cancel();
    // Outside the lock: a close reports to this object.
    for (const auto& s : sockets) s->closeSocket();
    return true;
}

// ---- socket route ----

std::string KivNetHelper::sendData(const std::string&, const Dictionary& header, const std::string& host,
                                   const std::string& path) const {
    std::string text = "GET " + path + " HTTP/1.1\r\n";
    for (const auto& [name, value] : header) {
        const std::string v = value.isString() ? value.asString() : value.description();
        // A line break in a header would let a value write lines of its own.
        if (name.find_first_of("\r\n") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
        text += name + ": " + v + "\r\n";
    }
    text += "Host: " + host + "\r\n";
    text += "Connection: close\r\n";
    text += "\r\n";
    return text;
}

KivNetHelper::SocketState* KivNetHelper::stateOf(KivSSLSocket& socket) {
    const auto it = socketStates_.find(&socket);
    return it == socketStates_.end() ? nullptr : &it->second;
}

void KivNetHelper::doSocket(const std::string& url, const std::string& param, const Dictionary& header,
                            Success success, Failure failure) {
    auto self = shared_from_this();  // the run's sockets report here until the last hop is done
    Hop hop{url, param, header};
    for (;;) {
        if (!isTimerRunning()) return;
        const auto parts = parseURL(hop.url);
        if (!parts || parts->path.find_first_of("\r\n ") != std::string::npos ||
            hop.query.find_first_of("\r\n ") != std::string::npos) {
            if (stopTimer()) failure(socketError("host/port error"));
            return;
        }
        const int port = parts->port < 1 ? 443 : parts->port;
        if (hop.url.find(precheckURL()) != std::string::npos) resetStatistics(hop.url);
        else record302(hop.url, std::nullopt);
        {
            std::lock_guard lock(mutex_);
            ++hopCount_;
        }
        const std::string text = sendData(hop.query, hop.header, parts->host, parts->path + "?" + hop.query);
        KivSSLSocket::FailureBlock socketFailure = [failure](const Error& e) { failure(std::make_shared<Error>(e)); };
        auto socket = std::make_shared<KivSSLSocket>(self, Bytes(text.begin(), text.end()), success, socketFailure);
        {
            std::lock_guard lock(mutex_);
            socket->setDeadline(deadline_);
            if (!kivTimer_) return;  // the watchdog fired meanwhile
            kivArray_.push_back(socket);
            socketStates_[socket.get()] = SocketState{};
        }
        socket->connectToHost(parts->host, port);

        // The hop is over: close its socket before the next one opens.
        std::optional<Hop> next;
        {
            std::lock_guard lock(mutex_);
            next = std::move(pendingRedirect_);
            pendingRedirect_.reset();
            std::erase(kivArray_, socket);
            socketStates_.erase(socket.get());
        }
        socket->closeSocket();
        if (!next) {
            // A hop that ended without any report (no TLS session could even be made) still ends the run.
            if (stopTimer()) failure(socketError("read failed"));
            return;
        }
        int hops;
        {
            std::lock_guard lock(mutex_);
            hops = hopCount_;
        }
        if (hops >= kMaxHops) {
            record302(std::nullopt, "too many redirects");
            if (stopTimer()) failure(socketError("too many redirects"));
            return;
        }
        hop = std::move(*next);
    }
}

void KivNetHelper::didConnectSocket(KivSSLSocket& socket, const std::string&, int) {
    socket.startSSL(Dictionary{});
    if (!socket.isSecure()) return;  // the failure went to didDisconnectSocket
    socket.writeData(socket.sslHttpData());
    // Read until the answer is framed, the peer closes, or the run ends.
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            const SocketState* state = stateOf(socket);
            if (!kivTimer_ || !state || state->done) return;
        }
        socket.readData();
    }
}

void KivNetHelper::didReadSocket(KivSSLSocket& socket, const std::optional<Bytes>& data) {
    try {
        {
            std::lock_guard lock(mutex_);
            SocketState* state = stateOf(socket);
            if (!state || state->done) return;
            if (data) state->data.insert(state->data.end(), data->begin(), data->end());
        }
        answerOfSocket(socket, !data);
    } catch (...) {
        if (stopTimer()) socket.sslFailureBlock()(*socketError("read failed"));
    }
}

void KivNetHelper::answerOfSocket(KivSSLSocket& socket, bool ended) {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        SocketState* state = stateOf(socket);
        if (!state) return;
        text.assign(state->data.begin(), state->data.end());
    }
    const auto failure = socket.sslFailureBlock();
    auto finish = [&](const std::shared_ptr<Error>& error) {
        {
            std::lock_guard lock(mutex_);
            if (SocketState* state = stateOf(socket)) state->done = true;
        }
        record302(std::nullopt, std::nullopt);
        if (stopTimer() && failure) failure(*error);
    };
    if (text.size() > kMaxAnswerBytes) return finish(socketError("response too large"));
    const auto lines = split(text, "\r\n");
    const std::string status = statusOf(text.empty() ? std::vector<std::string>{} : lines);
    const Framed framed = frame(text, ended, status);
    if (framed.bad) return finish(socketError("response format error"));
    if (!framed.complete && !ended) return;  // wait for more

    if (!text.empty() && (status == "302" || status == "301")) {
        if (const auto location = locationOf(lines)) {
            const auto q = location->find('?');
            const auto q2 = location->find('?', q + 1);
            Hop next{*location, location->substr(q + 1, q2 == std::string::npos ? std::string::npos : q2 - q - 1), {}};
            std::lock_guard lock(mutex_);
            SocketState* state = stateOf(socket);
            if (!kivTimer_ || !state) return;
            state->done = true;
            pendingRedirect_ = std::move(next);
            return;
        }
    }

    {
        std::lock_guard lock(mutex_);
        if (SocketState* state = stateOf(socket)) state->done = true;
    }
    record302(std::nullopt, std::nullopt);
    if (!stopTimer()) return;  // the run ended already
    if (text.empty()) return failure(*socketError("response null"));
    if (!framed.headComplete || !framed.complete) return failure(*socketError("response format error"));
    const auto json = platform::parseJSON(framed.body);
    if (!json) return failure(*jsonError());
    socket.sslSuccessBlock()(json->isDictionary() ? json->asDictionary() : Dictionary{});
}

void KivNetHelper::didDisconnectSocket(KivSSLSocket& socket, const std::optional<Error>& error) {
    try {
        if (!error) return;
        const auto failure = socket.sslFailureBlock();
        if (!failure) return;
        {
            std::lock_guard lock(mutex_);
            if (!kivTimer_ || !stateOf(socket)) return;
        }
        // A wait that ran out at the run's deadline is the run's time-out, not a read failure.
        const bool timedOut = remaining() <= 0.05;
        record302(std::nullopt, timedOut ? std::string("time out") : error->localizedDescription());
        if (stopTimer()) failure(timedOut ? *timeoutError() : *error);
    } catch (...) {
    }
}

void KivNetHelper::didReceiveChallenge(KivSSLSocket& socket, const std::shared_ptr<platform::TLSTrust>& trust,
                                       const std::function<void(bool)>& completion) {
    completion(trust && trust->evaluate(socket.host()));
}

// ---- reports ----

void KivNetHelper::doSimpleHttpsPost(const std::string& url, const std::string& body) {
    const auto parts = parseURL(url);
    if (!parts || parts->scheme != "https") return;  // reports carry the access code: never in the clear
    platform::URLRequest rq;
    rq.url = url;
    rq.method = "POST";
    rq.body = body;
    auto self = shared_from_this();
    auto task = platform::URLSession::shared().dataTask(
        std::move(rq), [self](const platform::URLResponse&, const std::shared_ptr<Error>&) {});
    task->resume();
}
