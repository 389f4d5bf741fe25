#include "carriers/china-unicom/KivNetHelper.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/URL.h"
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

// Empty pieces are kept, so "a&&b" gives three and an empty text gives one empty piece; callers
// that count words have to skip the empty ones.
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

// Host, port and path of an absolute address; a missing port, or one below 1, is 443 (every hop uses
// TLS).
struct URLParts {
    std::string scheme, host, path;
    int port = 443;
};

std::optional<URLParts> parseURL(const std::string& url) {
    const auto c = platform::URLComponents::parse(url, platform::URLPortZero::Accept);
    if (!c || c->host.empty()) return std::nullopt;
    const int port = c->port.value_or(443);
    return URLParts{c->scheme, c->host, c->path, port < 1 ? 443 : port};
}

// The status word of the first line; "200" when that line has fewer than two words.
std::string statusOf(const std::vector<std::string>& lines) {
    if (lines.empty()) return "200";
    std::vector<std::string> words;
    // Skipping empty pieces makes repeated spaces harmless: "HTTP/1.1  302 Found" still yields
    // "302".
    for (const auto& w : split(lines.front(), " "))
        if (!w.empty()) words.push_back(w);
    return words.size() >= 2 ? words[1] : "200";
}

// The first "Location" line whose value holds a "?".
std::optional<std::string> locationOf(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if (line.empty()) break;  // end of the head
        // The name must match letter for letter and be followed by a colon and one space. A value
        // that holds the same separator again is cut there, because only the second piece is used.
        const auto parts = split(line, ": ");
        if (parts.size() >= 2 && parts[0] == "Location" && parts[1].find('?') != std::string::npos) return parts[1];
    }
    return std::nullopt;
}

}  // namespace

// The object has to be owned by a shared_ptr from the start, since httpHop, doSocket and
// doSimpleHttpsPost call shared_from_this and startTimer calls weak_from_this.
std::shared_ptr<KivNetHelper> KivNetHelper::create() { return std::shared_ptr<KivNetHelper>(new KivNetHelper); }

std::string KivNetHelper::precheckURL() {
    std::string base = platform::Settings::shared().value("unicom.gatewayBaseURL", kDefaultGatewayBaseURL);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + kPrecheckPath;
}

void KivNetHelper::setTimeout(double seconds) {
    std::lock_guard lock(mutex_);
    // The deadline is a point in time counted from this call, not from the first request. With 5
    // s, a first hop that takes 3 s leaves 2 s for all the others.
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
    // Starts a fresh record for a pre-check: the clock of the first hop starts here, and the hops,
    // message id and error text of an earlier request are dropped.
    statistics302_ = true;
    lastRequestTime_ = nowMs();
    startURL_ = url;
    statistics302Array_.clear();
    accessCodeMsgId_.reset();
    errorDescription_.reset();
}

// Closes the hop that is under way and opens the next one, whose address is `url`; none means
// there is no next hop. It takes the lock itself, so callers must not hold it.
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
    // The first message id found in a redirect address is kept for the run. For
    // "?messageid=77&x=1" the pieces are "?messageid=77" and "x=1", and the id is "77"; the
    // leading "?" does no harm because the name is searched for anywhere in the piece. A second
    // "=" ends the value.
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
    // Only a pre-check address starts a record. Any other request switches recording off but
    // leaves the earlier hops readable.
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
    // Tested before every hop, because a chain of quick redirects could use up the time without a
    // single request running out.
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
    // URLSession must hand redirects back instead of following them; otherwise the hops could be
    // neither counted, timed nor held to https.
    rq.followRedirects = false;
    rq.maxBodyBytes = kMaxAnswerBytes;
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
                // hopsLeft includes the request just answered, so a redirect that arrives at 1 is
                // refused and at most kMaxHops requests go out. An address that cannot be parsed
                // or is not https ends the run as well.
                if (hopsLeft <= 1 || !next || next->scheme != "https") {
                    const auto e = platform::URLSession::makeError(
                        hopsLeft <= 1 ? platform::URLError::kHTTPTooManyRedirects : platform::URLError::kBadServerResponse,
                        hopsLeft <= 1 ? "too many HTTP redirects" : "redirect to an address that is not https", url);
                    self->record302(std::nullopt, e->localizedDescription());
                    failure(e);
                    return;
                }
                self->record302(response.redirectLocation, std::nullopt);
                // The next hop is a GET without a body, whatever the first method was, but it
                // repeats the same headers.
                self->httpHop(response.redirectLocation, "GET", "", header, hopsLeft - 1, success, failure);
                return;
            }
            // The last hop is recorded before the answer is handed on, so the receiver of either
            // callback finds the statistics complete.
            self->record302(std::nullopt, std::nullopt);
            const auto json = platform::parseJSON(response.body);
            if (!json) return failure(jsonError());
            // Valid JSON that is no dictionary, such as an array, still counts as success and
            // arrives as an empty dictionary.
            success(json->isDictionary() ? json->asDictionary() : Dictionary{});
        });
    task->resume();
}

// ---- watchdog ----

void KivNetHelper::startTimer(Failure failure) {
    auto timer = platform::dispatch::TimerSource::create(platform::dispatch::globalQueue());
    // The helper owns the timer through kivTimer_, so a strong reference in the handler would keep
    // both alive in a cycle.
    std::weak_ptr<KivNetHelper> weak = weak_from_this();
    timer->setEventHandler([weak, failure] {
        auto self = weak.lock();
        // Stopping and testing are one step: only the event that stops the running watchdog reports.
        if (self && self->stopTimer()) failure(timeoutError());
    });
    {
        std::lock_guard lock(mutex_);
        // A second start while a watchdog is running changes nothing: the first timer and its
        // failure callback stay in force.
        if (kivTimer_) return;
        kivTimer_ = timer;
        watchdogFailure_ = failure;
        hopCount_ = 0;
        pendingRedirect_.reset();
    }
    // Read after the lock is released, since remaining takes it too. A deadline that has already
    // passed sets the timer to 0 instead of a negative delay.
    const double left = remaining();
    timer->setTimer(left > 0 ? left : 0);
    timer->resume();
}

bool KivNetHelper::isTimerRunning() const {
    std::lock_guard lock(mutex_);
    return kivTimer_ != nullptr;
}

// Answers true to just one caller for each started watchdog and false to later ones, so asking it
// before calling back keeps a run from reporting twice. Whoever gets true must deliver the result,
// because nobody else will.
bool KivNetHelper::stopTimer() {
    std::shared_ptr<platform::dispatch::TimerSource> timer;
    std::vector<std::shared_ptr<KivSSLSocket>> sockets;
    {
        std::lock_guard lock(mutex_);
        if (!kivTimer_) return false;
        timer = std::move(kivTimer_);
        kivTimer_.reset();
        watchdogFailure_ = nullptr;  // it holds the run
        // Emptying the lists under the lock cuts the sockets off from the run: their later
        // callbacks find no state and return.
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
    // Asks the server to close after its answer, which also gives an end to answers that carry no
    // length of their own.
    text += "Connection: close\r\n";
    text += "\r\n";
    return text;
}

// To be called with the lock held, and the pointer is good only until the lock is released, since
// stopTimer and doSocket remove entries. Null means that the socket no longer belongs to the run.
KivNetHelper::SocketState* KivNetHelper::stateOf(KivSSLSocket& socket) {
    const auto it = socketStates_.find(&socket);
    return it == socketStates_.end() ? nullptr : &it->second;
}

void KivNetHelper::doSocket(const std::string& url, const std::string& param, const Dictionary& header,
                            Success success, Failure failure) {
    auto self = shared_from_this();  // the run's sockets report here until the last hop is done
    Hop hop{url, param, header};
    for (;;) {
        // A stopped watchdog means that the result has been delivered, so the loop leaves without
        // a report. The same happens if startTimer was not called first.
        if (!isTimerRunning()) return;
        const auto parts = parseURL(hop.url);
        // Path and query are written into the request line as they are, where a space or line
        // break would end the target early.
        if (!parts || parts->path.find_first_of("\r\n ") != std::string::npos ||
            hop.query.find_first_of("\r\n ") != std::string::npos) {
            if (stopTimer()) failure(socketError("host/port error"));
            return;
        }
        const int port = parts->port;
        // The first hop starts the record; a redirect closes the hop before it and opens its own.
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
            // Testing the watchdog and adding the socket happen under one lock. Either stopTimer
            // comes later and finds the socket in kivArray_ to close it, or it came first and no
            // connection is opened.
            std::lock_guard lock(mutex_);
            socket->setDeadline(deadline_);
            if (!kivTimer_) return;  // the watchdog fired meanwhile
            kivArray_.push_back(socket);
            SocketState state;
            platform::HTTPReaderLimits limits;
            limits.maxHeaderBytes = kMaxAnswerBytes;
            limits.maxBodyBytes = kMaxAnswerBytes;
            state.reader = std::make_shared<platform::HTTPResponseReader>(limits);
            socketStates_[socket.get()] = std::move(state);
        }
        // The connection, the handshake, the request and the reading all happen in callbacks
        // during this call; a redirect they found waits in pendingRedirect_ afterwards.
        socket->connectToHost(parts->host, port);

        // The hop is over: close its socket before the next one opens.
        std::optional<Hop> next;
        {
            std::lock_guard lock(mutex_);
            next = std::move(pendingRedirect_);
            // A moved-from optional still counts as holding a value, so without the reset the next
            // hop would seem to have a redirect waiting.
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
        // hopCount_ includes the hop just finished, so a redirect from hop number kMaxHops is not
        // followed.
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
            // Each read may end the hop or the whole run, so both are tested before the next one:
            // done marks an answered hop, and a missing state means the run was stopped.
            if (!kivTimer_ || !state || state->done) return;
        }
        socket.readData();
    }
}

// No data at all means the peer has closed; empty data does not, and feeds nothing to the reader.
void KivNetHelper::didReadSocket(KivSSLSocket& socket, const std::optional<Bytes>& data) {
    try {
        {
            std::lock_guard lock(mutex_);
            SocketState* state = stateOf(socket);
            if (!state || state->done) return;
            if (data && !data->empty()) {
                state->received = true;
                // The head, and everything once the reader refused the answer (a one-word status line).
                const bool refused = state->reader->state() == platform::HTTPResponseReader::State::Failed;
                // Collection stops after the chunk that completes the blank line, so the head may
                // also hold the first bytes of the body. The size is tested before appending, so
                // the last chunk may take it past the limit.
                if ((refused || state->head.find("\r\n\r\n") == std::string::npos) && state->head.size() < kMaxAnswerBytes)
                    state->head.append(data->begin(), data->end());
                state->reader->feed(data->data(), data->size());
            }
            // Tells the reader that no more bytes will come, so that it can settle an answer whose
            // body runs to the close.
            if (!data) state->reader->finish();
        }
        answerOfSocket(socket, !data);
    } catch (...) {
        if (stopTimer()) socket.sslFailureBlock()(*socketError("read failed"));
    }
}

// Decides after each read whether to wait, to follow a redirect or to end the run. It works on
// copies taken under the lock, because the callbacks at the end run without it.
void KivNetHelper::answerOfSocket(KivSSLSocket& socket, bool ended) {
    std::string head;
    std::shared_ptr<platform::HTTPResponseReader> reader;
    bool received = false;
    {
        std::lock_guard lock(mutex_);
        SocketState* state = stateOf(socket);
        if (!state) return;
        head = state->head;
        reader = state->reader;
        received = state->received;
    }
    using Reader = platform::HTTPResponseReader;
    if (reader->state() == Reader::State::Incomplete && !ended) return;  // wait for more
    const auto firstLineEnd = head.find("\r\n");
    std::size_t words = 0;
    for (const auto& w : split(head.substr(0, firstLineEnd), " ")) words += w.empty() ? 0 : 1;
    // A status line of one word is read to the close of the connection.
    const bool oneWordStatus = received && firstLineEnd != std::string::npos && words < 2 &&
                               reader->failure() == Reader::Failure::Malformed;
    if (oneWordStatus && !ended && head.size() < kMaxAnswerBytes) return;

    // The status line and a Location are read as the gateway's clients always have: the second word
    // of the first line ("200" without one), and only a Location that carries a query is followed.
    const auto headEnd = head.find("\r\n\r\n");
    const auto lines = split(head.substr(0, headEnd), "\r\n");
    const std::string status = received ? statusOf(lines) : "200";
    if (headEnd != std::string::npos && (status == "302" || status == "301")) {
        if (const auto location = locationOf(lines)) {
            const auto q = location->find('?');
            const auto q2 = location->find('?', q + 1);
            Hop next{*location, location->substr(q + 1, q2 == std::string::npos ? std::string::npos : q2 - q - 1), {}};
            std::lock_guard lock(mutex_);
            SocketState* state = stateOf(socket);
            if (!kivTimer_ || !state) return;
            // Ends the read loop in didConnectSocket, after which doSocket picks up the redirect.
            // The watchdog keeps running, since the run is not over.
            state->done = true;
            pendingRedirect_ = std::move(next);
            return;
        }
    }

    {
        std::lock_guard lock(mutex_);
        if (SocketState* state = stateOf(socket)) state->done = true;
    }
    // Recorded before the result goes out, so the callbacks can read the finished statistics.
    record302(std::nullopt, std::nullopt);
    if (!stopTimer()) return;  // the run ended already
    const auto failure = socket.sslFailureBlock();
    if (!received) return failure(*socketError("response null"));
    std::string body;
    if (reader->isComplete()) {
        body = reader->takeBody();
    } else if (reader->failure() == Reader::Failure::HeadersTooLarge || reader->failure() == Reader::Failure::BodyTooLarge) {
        return failure(*socketError("response too large"));
    } else if (oneWordStatus && ended && headEnd != std::string::npos) {
        // Skips the four characters of the blank line; the reader gave no body for such an answer,
        // so it is taken from the collected text.
        body = head.substr(headEnd + 4);
    } else {
        return failure(*socketError("response format error"));
    }
    const auto json = platform::parseJSON(body);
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
        // A wait that ran out at the run's deadline is the run's time-out, reported as the watchdog's.
        const bool timedOut = remaining() <= 0.05;
        Failure watchdog;
        {
            std::lock_guard lock(mutex_);
            watchdog = watchdogFailure_;
        }
        if (timedOut && watchdog) {
            if (stopTimer()) watchdog(timeoutError());
            return;
        }
        // No hop is recorded: a run that failed before any answer sends no redirect-cost report.
        if (stopTimer()) failure(*error);
    } catch (...) {
    }
}

void KivNetHelper::didReceiveChallenge(KivSSLSocket& socket, const std::shared_ptr<platform::TLSTrust>& trust,
                                       const std::function<void(bool)>& completion) {
    // A missing trust object is refused; otherwise the certificate is judged against the host this
    // socket was opened for.
    completion(trust && trust->evaluate(socket.host()));
}

// ---- reports ----

void KivNetHelper::doSimpleHttpsPost(const std::string& url, const std::string& body) {
    const auto parts = parseURL(url);
    if (!parts || parts->scheme != "https") return;  // reports carry the access code: never in the clear
    // A silent log service is let go at this helper's time-out, read on platform::Clock like the
    // run's watchdog; the transfer's own limit is the same time in real time.
    const double seconds = timeout();
    platform::URLRequest rq;
    rq.url = url;
    rq.method = "POST";
    rq.body = body;
    rq.timeoutInterval = seconds;
    rq.maxBodyBytes = kMaxAnswerBytes;  // the answer is not read; a hostile service must not fill memory
    auto timer = platform::dispatch::TimerSource::create(platform::dispatch::globalQueue());
    auto self = shared_from_this();
    // The completion holds the timer and ends it; the timer only looks the task up.
    auto task = platform::URLSession::shared().dataTask(
        std::move(rq), [self, timer](const platform::URLResponse&, const std::shared_ptr<Error>&) { timer->cancel(); });
    std::weak_ptr<platform::URLSessionTask> weakTask = task;
    timer->setEventHandler([weakTask] {
        if (auto t = weakTask.lock()) t->cancel();
    });
    timer->setTimer(seconds);
    timer->resume();
    task->resume();
}
