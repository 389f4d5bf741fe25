#include "carriers/china-telecom/SocketHttpRequest/QuillonSocketRequest.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>

#include "carriers/china-telecom/QuillonLibLog.h"
#include "carriers/china-telecom/QuillonParasUtil.h"
#include "carriers/china-telecom/QuillonSingletonTimer.h"
#include "platform/foundation/Clock.h"
#include "platform/net/HTTPResponseReader.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {

double nowMs() { return platform::Clock::now().timeIntervalSince1970 * 1000.0; }

// Local time down to the millisecond. The cast truncates, so a fraction of 0.3456 s prints as
// .345. localtime_r fills the tm on this stack, where localtime would share one buffer between
// threads.
std::string dateText() {
    const double now = platform::Clock::now().timeIntervalSince1970;
    const std::time_t secs = static_cast<std::time_t>(std::floor(now));
    const int ms = static_cast<int>((now - std::floor(now)) * 1000.0);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    char out[80];
    std::snprintf(out, sizeof out, "%s.%03d", buf, ms);
    return out;
}

std::string lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
    // char from a non-ASCII header can hold.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Text that may go into a request line or a header as it is.
bool isHeaderSafe(const std::string& s) {
    // Rejects spaces and control bytes, because a space would split the request line and a CR or
    // LF would start a new header. Bytes from 0x80 up pass, and so does an empty string, which is
    // why callers test emptiness separately.
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The JSON object of an answer body: the body itself, or the argument of a jsonp call around it
// ("callback({...});"). A body that merely mentions jsonp is no answer.
std::optional<std::pair<Dictionary, std::string>> answerOf(const std::string& body) {
    const std::string text = trim(body);
    // Plain JSON is tried first, so a parenthesis inside one of its string values is not mistaken
    // for a jsonp call.
    if (auto d = QuillonParasUtil::dicFromJsonStr(text)) return std::make_pair(std::move(*d), text);
    std::size_t open = text.find('(');
    if (open == std::string::npos || open == 0) return std::nullopt;
    // Everything before the parenthesis has to look like a function name, such as cb or a.b_1. An
    // HTML page or a sentence containing a parenthesis fails here on its first space or angle
    // bracket.
    for (std::size_t i = 0; i < open; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '_' && c != '$' && c != '.') return std::nullopt;
    }
    std::string rest = text.substr(open + 1);
    // For cb({"result":0}); the remainder is {"result":0}); and loses first the semicolon, then
    // the closing parenthesis, leaving {"result":0}. The semicolon is optional, the parenthesis is
    // not.
    if (!rest.empty() && rest.back() == ';') rest.pop_back();
    rest = trim(rest);
    if (rest.empty() || rest.back() != ')') return std::nullopt;
    rest = trim(rest.substr(0, rest.size() - 1));
    if (auto d = QuillonParasUtil::dicFromJsonStr(rest)) return std::make_pair(std::move(*d), rest);
    return std::nullopt;
}

}  // namespace

// What deliver() needs, gathered while mutex_ is held so that delivery can run without it. Either
// dictionary and data are filled or error is; logRecord is present only when this outcome is to be
// logged.
struct QuillonSocketRequest::Outcome {
    std::optional<Dictionary> dictionary;
    Bytes data;
    std::shared_ptr<Error> error;
    std::string reqId;
    QuillonResponseBlock block;
    std::optional<Dictionary> logRecord;
};

// The constructor is private, so this is the way to get a request. Shared ownership is required:
// the timer and the delivery use shared_from_this(), and the socket gets a weak_from_this().
std::shared_ptr<QuillonSocketRequest> QuillonSocketRequest::create() {
    return std::shared_ptr<QuillonSocketRequest>(new QuillonSocketRequest);
}

QuillonSocketRequest::~QuillonSocketRequest() {
    if (totalTimeOutTimer_) totalTimeOutTimer_->cancel();
}

// ---- properties ----

#define QUILLON_PROPERTY(Type, getter, setter, field) \
    Type QuillonSocketRequest::getter() const {        \
        std::lock_guard lk(mutex_);                    \
        return field;                                  \
    }                                                  \
    void QuillonSocketRequest::setter(const Type& v) { \
        std::lock_guard lk(mutex_);                    \
        field = v;                                     \
    }

bool QuillonSocketRequest::SECURE_CONNECTION() const {
    std::lock_guard lk(mutex_);
    return secure_;
}
void QuillonSocketRequest::setSECURE_CONNECTION(bool secure) {
    std::lock_guard lk(mutex_);
    secure_ = secure;
}
std::int32_t QuillonSocketRequest::port() const {
    std::lock_guard lk(mutex_);
    return port_;
}
void QuillonSocketRequest::setPort(std::int32_t port) {
    std::lock_guard lk(mutex_);
    port_ = port;
}
// Connect time-out for one connection, in seconds. It is read again at each redirect, whereas the
// total time-out spans all of them.
double QuillonSocketRequest::timeoutInterval() const {
    std::lock_guard lk(mutex_);
    return timeoutInterval_;
}
void QuillonSocketRequest::setTimeoutInterval(double seconds) {
    std::lock_guard lk(mutex_);
    timeoutInterval_ = seconds;
}
double QuillonSocketRequest::totalTimeoutInterval() const {
    std::lock_guard lk(mutex_);
    return totalTimeoutInterval_;
}
// Read once, when getMobile() arms the timer; a change after that does not move the deadline. Zero
// or less becomes 3 seconds at that point.
void QuillonSocketRequest::setTotalTimeoutInterval(double seconds) {
    std::lock_guard lk(mutex_);
    totalTimeoutInterval_ = seconds;
}
// These getters return copies made under the lock. Once a redirect has been followed, host and
// path (like port and paramStr) give the redirect target, not what the caller set.
QUILLON_PROPERTY(std::string, host, setHost, host_)
QUILLON_PROPERTY(std::string, path, setPath, path_)
QUILLON_PROPERTY(std::string, reqId, setReqId, reqId_)
QUILLON_PROPERTY(std::string, redirectTag, setRedirectTag, redirectTag_)
QUILLON_PROPERTY(std::string, errorParams, setErrorParams, errorParams_)
#undef QUILLON_PROPERTY

void QuillonSocketRequest::setBlock(QuillonResponseBlock block) {
    std::lock_guard lk(mutex_);
    block_ = std::move(block);
}
std::string QuillonSocketRequest::paramStr() const {
    std::lock_guard lk(mutex_);
    return paramStr_;
}
std::string QuillonSocketRequest::hadCallback() const {
    std::lock_guard lk(mutex_);
    return hadCallback_;
}
// Null before getMobile() and again once the request has settled or been cancelled; a redirect
// replaces it with a new socket.
std::shared_ptr<QuillonAsyncSocket> QuillonSocketRequest::asyncSocket() const {
    std::lock_guard lk(mutex_);
    return asyncSocket_;
}

// Also true before the start and after the outcome, since there is no socket to ask then.
bool QuillonSocketRequest::isDisConnect() const {
    std::lock_guard lk(mutex_);
    return !asyncSocket_ || asyncSocket_->isDisconnected();
}

// ---- start ----

void QuillonSocketRequest::getMobile(const std::string& paramStr) {
    std::lock_guard lk(mutex_);
    if (started_) return;
    started_ = true;
    paramStr_ = paramStr;
    // The timer comes first because startSocketLocked() can fail at once on bad input. Settling
    // then cancels the timer; armed afterwards, it would be left running on a finished request.
    startTimerTickLocked();
    startSocketLocked();
}

void QuillonSocketRequest::cancel() {
    std::shared_ptr<QuillonAsyncSocket> sock;
    {
        std::lock_guard lk(mutex_);
        started_ = true;
        if (phase_ == Phase::Done) return;
        phase_ = Phase::Done;
        block_ = nullptr;
        sock = std::move(asyncSocket_);
        if (sock) sock->disconnect();
        if (totalTimeOutTimer_) {
            totalTimeOutTimer_->cancel();
            totalTimeOutTimer_.reset();
        }
    }
    // Network objects go on a background queue, never on the caller's.
    if (sock) platform::dispatch::globalQueue()->async([sock = std::move(sock)]() mutable { sock.reset(); });
}

// Opens one connection, for the first address and again for each redirect. The reader, message
// fields and start time are reset here, so a log record and totalTime_ describe the last
// connection only. redirects_ and the timer are left alone, which keeps the redirect limit and the
// total time-out spanning the whole chain.
void QuillonSocketRequest::startSocketLocked() {
    beginRequestTime_ = nowMs();
    date_ = dateText();
    ep_.clear();
    rt_ = -98765;
    msg_.clear();
    phase_ = Phase::Reading;
    body_.clear();
    platform::HTTPReaderLimits limits;
    limits.maxHeaderBytes = kMaxHeadBytes;
    limits.maxBodyBytes = kMaxBodyBytes;
    reader_ = std::make_unique<platform::HTTPResponseReader>(limits);

    // On a redirect the previous socket may still have callbacks queued. Once asyncSocket_ points
    // elsewhere, isCurrentLocked() turns them away.
    if (auto old = std::move(asyncSocket_)) old->disconnect();
    asyncSocket_ = QuillonAsyncSocket::create(weak_from_this(), platform::dispatch::globalQueue());

    // host_, path_, paramStr_ and reqId_ are pasted unescaped into the request, so they are
    // checked first, redirect targets included. The socket already exists here, and settling
    // disposes of it.
    if (!isHeaderSafe(host_) || !isHeaderSafe(path_) || !isHeaderSafe(paramStr_) || !isHeaderSafe(reqId_) ||
        path_.empty() || path_[0] != '/')
        return failLocked(kQuillonNetworkErrorCode, "网络错误");

    // Only the low 16 bits of port_ count: 8443 stays 8443, while 0 or 65536 selects the default,
    // 443 with TLS and 80 without.
    const std::uint16_t port = (port_ & 0xFFFF) ? static_cast<std::uint16_t>(port_ & 0xFFFF) : (secure_ ? 443 : 80);
    std::shared_ptr<Error> error;
    if (!asyncSocket_->connectToHost(host_, port, timeoutInterval_, &error)) {
        // The total time-out reports it.
        QuillonLibLog::console("Unable to connect to due to invalid configuration: " + (error ? error->description() : std::string()));
    }
    // Queued while mutex_ is still held. The connect callback needs that lock before it can write,
    // so the request cannot get ahead of the TLS handshake. The true asks for the extra decision
    // made in socketDidReceiveTrust(), and host_ is the name the certificate must carry.
    if (secure_) asyncSocket_->startTLS({true, host_});
}

void QuillonSocketRequest::startTimerTickLocked() {
    if (totalTimeoutInterval_ <= 0) totalTimeoutInterval_ = 3.0;
    totalTimeOutTimer_ = platform::dispatch::TimerSource::create(platform::dispatch::MainQueue::sharedRef());
    // The handler holds a strong reference, so an owner may drop the request while it is in
    // flight. Settling, cancelling or the tick itself lets go of the timer.
    totalTimeOutTimer_->setEventHandler([self = shared_from_this()] { self->timeTick(); });
    totalTimeOutTimer_->setTimer(totalTimeoutInterval_);
    totalTimeOutTimer_->resume();
}

// Filters callbacks from a socket that a redirect has replaced and those that come after the end.
// Delegate methods that touch request state call it first, under the lock.
bool QuillonSocketRequest::isCurrentLocked(const QuillonAsyncSocket& sock) const {
    return asyncSocket_.get() == &sock && phase_ != Phase::Done;
}

// ---- socket delegate (global queue) ----

void QuillonSocketRequest::socketDidConnectToHost(QuillonAsyncSocket& sock, const std::string&, std::uint16_t) {
    std::lock_guard lk(mutex_);
    if (!isCurrentLocked(sock)) return;
    const std::string deviceId = QuillonParasUtil::getLibLogDeviceId();
    // An IPv6 literal contains colons and needs brackets, so that a port can be told apart. The
    // port is named only when it is not the scheme's default: https on 8443 sends host:8443, https
    // on 443 just host.
    std::string hostHeader = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    if ((port_ & 0xFFFF) && (port_ & 0xFFFF) != (secure_ ? 443 : 80)) hostHeader += ":" + std::to_string(port_ & 0xFFFF);
    const std::string request = "GET " + path_ + "?" + paramStr_ + " HTTP/1.1\r\n" + "reqId: " + reqId_ + "\r\n" +
                                "deviceId: " + deviceId + "\r\n" + "Host: " + hostHeader + "\r\n\r\n";
    // Neither operation has a time-out of its own (-1); the total time-out bounds them. One read
    // is requested here, and socketDidReadData() asks for each next one.
    sock.writeData(bytesOf(request), -1, 0);
    sock.readData(-1, 0);
}

// Evaluates the chain on the global queue without taking mutex_, since it touches no request
// state. Unspecified is what evaluate() returns for a chain that holds, so it is accepted along
// with Proceed; any other result closes the connection.
void QuillonSocketRequest::socketDidReceiveTrust(QuillonAsyncSocket&, std::shared_ptr<const QuillonServerTrust> trust,
                                                 std::function<void(bool)> completion) {
    platform::dispatch::globalQueue()->async([trust = std::move(trust), completion = std::move(completion)] {
        auto result = trust->evaluate();
        completion(result == QuillonServerTrust::Result::Proceed || result == QuillonServerTrust::Result::Unspecified);
    });
}

void QuillonSocketRequest::socketDidReadData(QuillonAsyncSocket& sock, const Bytes& data, long) {
    std::lock_guard lk(mutex_);
    if (!isCurrentLocked(sock) || phase_ != Phase::Reading) return;
    // Remembered before feeding so that the head is handled once, on the chunk that completes it,
    // and not again for each later body chunk.
    const bool hadHead = reader_->headersComplete();
    if (reader_->feed(data.data(), data.size()) == platform::HTTPResponseReader::State::Failed)
        return failLocked(kQuillonNetworkErrorCode, reader_->failure() == platform::HTTPResponseReader::Failure::BodyTooLarge ||
                                                            reader_->failure() == platform::HTTPResponseReader::Failure::HeadersTooLarge
                                                        ? "数据过长"
                                                        : "网络错误");
    // The head decides on redirects and refusals before the body is read.
    if (!hadHead && reader_->headersComplete() && !handleHeadLocked()) return;
    if (reader_->isComplete()) {
        body_ = reader_->takeBody();
        return bodyCompleteLocked();
    }
    sock.readData(-1, 0);
}

// A null error means the request closed the socket itself and nothing is left to report. Otherwise
// a close by the peer may be the normal end of the body; if the reader does not accept it as such,
// the error's description determines the code.
void QuillonSocketRequest::socketDidDisconnect(QuillonAsyncSocket& sock, const std::shared_ptr<Error>& error) {
    std::lock_guard lk(mutex_);
    if (!isCurrentLocked(sock) || !error) return;
    // A body framed by the close of the connection ends here.
    if (phase_ == Phase::Reading && reader_->headersComplete() && error->domain() == QuillonAsyncSocket::kErrorDomain &&
        error->code() == QuillonAsyncSocket::ClosedError && reader_->finish() == platform::HTTPResponseReader::State::Complete) {
        body_ = reader_->takeBody();
        return bodyCompleteLocked();
    }
    const std::string description = QuillonParasUtil::getDescriptionFromError(error);
    failLocked(QuillonParasUtil::getErrCode(description), description);
}

// ---- the answer ----

bool QuillonSocketRequest::handleHeadLocked() {
    const int code = reader_->statusCode();
    std::string location;
    for (const auto& [field, value] : reader_->headerFields()) {
        const std::string name = lower(field);
        if (name == "log-level") QuillonParasUtil::saveLogLevel(value);
        else if (name == "p-ikgx") QuillonParasUtil::savePikgx(value);
        else if (name == "location") location = value;
    }

    if ((code == 301 || code == 302 || code == 303 || code == 307 || code == 308) && !location.empty()) {
        std::optional<QuillonURL> target;
        if (location[0] == '/' && (location.size() < 2 || location[1] != '/')) {
            std::string base = std::string(secure_ ? "https://" : "http://") +
                               (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_);
            if (port_ & 0xFFFF) base += ":" + std::to_string(port_ & 0xFFFF);
            target = QuillonParasUtil::parseURL(base + location);
        } else {
            target = QuillonParasUtil::parseURL(location);
        }
        // A request that started over TLS never goes on in the clear.
        if (!target || (secure_ && !target->secure) || ++redirects_ > kMaxRedirects) {
            failLocked(kQuillonNetworkErrorCode, "网络错误");
            return false;
        }
        secure_ = target->secure;
        host_ = target->host;
        path_ = target->path;
        port_ = target->port;
        paramStr_ = target->query;
        startSocketLocked();
        return false;
    }
    // Any other status: the body decides. A refusal carries the carrier's own code in its JSON; an
    // answer that is not JSON is a network error.
    return true;
}

void QuillonSocketRequest::bodyCompleteLocked() {
    auto answer = answerOf(body_);
    if (!answer) return failLocked(kQuillonNetworkErrorCode, "网络错误");
    Outcome outcome;
    // Holds the inner JSON text, without any jsonp wrapper, so it matches the dictionary.
    outcome.data = bytesOf(answer->second);
    outcome.dictionary = std::move(answer->first);

    const Dictionary& d = *outcome.dictionary;
    const auto it = d.find("result");
    // A missing result, or one that is not an integer, becomes kQuillonNoResultCode. It is still
    // delivered as an answer with no error, as is a non-zero result; the receiver has to look at
    // the code.
    const std::int64_t result =
        it == d.end() ? kQuillonNoResultCode : QuillonParasUtil::integerValue(it->second).value_or(kQuillonNoResultCode);
    // Set before the callback runs: the redirect request it starts reads them.
    if (result == 30002) {
        QuillonParasUtil::setQuillonSocketReqId(reqId_);
        QuillonParasUtil::setQuillonSocketErrorTempParams(errorParams_);
    }
    rt_ = static_cast<std::int32_t>(result);
    const std::string level = QuillonParasUtil::logLevel();
    bool log;
    if (result != 0) {
        msg_ = platform::stringValue(d, "msg");
        log = level != "OFF";
    } else {
        // On success errorParams_ is emptied, so the p field of a record written at level ALL is
        // empty. Non-zero results are logged at every level but OFF.
        errorParams_.clear();
        log = level == "ALL";
    }
    settleLocked(std::move(outcome), log);
}

void QuillonSocketRequest::failLocked(std::int64_t code, const std::string& msg) {
    // Makes a second failure a no-op, for example when the timer fires after cancel().
    if (phase_ == Phase::Done) return;
    Outcome outcome;
    outcome.error = QuillonParasUtil::requestError(code, msg);
    ep_ = msg;
    rt_ = static_cast<std::int32_t>(code);
    settleLocked(std::move(outcome), QuillonParasUtil::logLevel() != "OFF");
}

void QuillonSocketRequest::settleLocked(Outcome outcome, bool log) {
    phase_ = Phase::Done;
    hadCallback_ = kQuillonCallbackDone;
    totalTime_ = std::floor(nowMs() - beginRequestTime_);
    // A settled request keeps no socket; it is released on a background queue, not on the main queue
    // the delivery runs on.
    std::shared_ptr<QuillonAsyncSocket> sock = std::move(asyncSocket_);
    if (sock) {
        sock->disconnect();
        platform::dispatch::globalQueue()->async([sock = std::move(sock)]() mutable { sock.reset(); });
    }
    if (totalTimeOutTimer_) {
        totalTimeOutTimer_->cancel();
        totalTimeOutTimer_.reset();
    }
    outcome.reqId = reqId_;
    outcome.block = std::move(block_);
    block_ = nullptr;

    if (rt_ != 30002) {
        if (redirectTag_ == kQuillonInternalSocketRedirectTag &&
            QuillonParasUtil::getQuillonIRFirstUrlReqTag() == kQuillonInnerRedirectFirstUrl && rt_ != 0) {
            // The failed first of two redirect addresses: the second is asked next.
            QuillonParasUtil::setQuillonIRFirstUrlReqTag("");
        } else if (log) {
            outcome.logRecord = logRecordLocked();
        }
    }
    auto shared = std::make_shared<Outcome>(std::move(outcome));
    platform::dispatch::MainQueue::shared().async([self = shared_from_this(), shared] { self->deliver(shared); });
}

// Runs on the main queue without mutex_. The callback may therefore use this request's getters,
// which would deadlock on the non-recursive mutex if it were held. The record is stored before the
// callback is called.
void QuillonSocketRequest::deliver(const std::shared_ptr<Outcome>& outcome) {
    if (outcome->logRecord) {
        if (QuillonLibLog::errorFilePath()) QuillonLibLog::appendToErrorFile(*outcome->logRecord);
        QuillonSingletonTimer::sharedInstance().startTimerTickWithBlock([] { QuillonLibLog::logReport(); });
    }
    if (outcome->block) outcome->block(outcome->dictionary, outcome->data, std::nullopt, outcome->error, outcome->reqId);
}

void QuillonSocketRequest::timeTick() {
    std::lock_guard lk(mutex_);
    // The timer may fire just as an answer settles. Whichever gets the lock first wins, and the
    // other finds the request finished.
    if (hadCallback_ != kQuillonCallbackDone) failLocked(kQuillonTimeoutCode, "请求超时");
    if (totalTimeOutTimer_) {
        totalTimeOutTimer_->cancel();
        totalTimeOutTimer_.reset();
    }
}

// Call only after settleLocked() has set totalTime_; rt_, ep_ and msg_ have to be final too. An
// absent or empty operator type is written as "0".
Dictionary QuillonSocketRequest::logRecordLocked() const {
    Dictionary record;
    record["ri"] = reqId_;
    record["api"] = "preauth";
    record["tt"] = static_cast<long long>(totalTime_);
    record["t"] = date_;
    record["ep"] = ep_;
    record["rt"] = rt_;
    record["p"] = errorParams_;
    record["msg"] = msg_;
    const std::string ot = QuillonParasUtil::getQVOperatorType().value_or("");
    record["ot"] = ot.empty() ? std::string("0") : ot;
    return record;
}
