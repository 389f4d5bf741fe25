#include "carriers/china-mobile/ZVNetworking/ZVHTTPOperation.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "carriers/china-mobile/ZVModules/ZVError/ZVNetworkError.h"
#include "carriers/china-mobile/ZVModules/ZVLogger/ZVConsoleLogger.h"
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"
#include "carriers/china-mobile/ZVNetworking/ZVBSDSocket.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/URL.h"
#include "platform/net/HTTPResponseReader.h"

using namespace platform;

namespace {

bool sameName(const std::string& a, const std::string& b) {
    // The sizes are compared first because this form of std::equal walks b for as long as a lasts
    // and would run past a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values, which a plain char above 0x7F can
               // have, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

struct ZVHTTPOperation::Parser {
    explicit Parser(std::size_t maxBodyBytes) : reader(HTTPReaderLimits{64 * 1024, maxBodyBytes}) {}
    HTTPResponseReader reader;
};

std::shared_ptr<ZVHTTPOperation> ZVHTTPOperation::create(std::optional<URLRequest> request) {
    // make_shared cannot reach the private constructor, so the object is created with new.
    return std::shared_ptr<ZVHTTPOperation>(new ZVHTTPOperation(std::move(request)));
}

ZVHTTPOperation::ZVHTTPOperation(std::optional<URLRequest> request)
    : request_(std::move(request)),
      parser_(std::make_unique<Parser>(request_ ? std::min(request_->maxBodyBytes, kMaxAnswerBytes) : kMaxAnswerBytes)) {}

ZVHTTPOperation::~ZVHTTPOperation() = default;

ZVSocketClass ZVHTTPOperation::socketClass() { return &ZVBSDSocket::socketWithHost; }

void ZVHTTPOperation::setCompletion(Completion completion) {
    std::lock_guard lk(mutex_);
    completion_ = std::move(completion);
}

std::shared_ptr<Error> ZVHTTPOperation::operationError(std::int64_t code, const std::string& description) const {
    return ZVSocket::errorInClass("ZVHTTPOperation", code, description);
}

void ZVHTTPOperation::main() {
    auto fail = [this](std::int64_t code, const char* text) {
        {
            std::lock_guard lk(mutex_);
            error_ = operationError(code, text);
        }
        finishTask();
    };
    if (cancelled_) return fail(-999, "Cancelled request");
    if (!request_) return fail(-1, "Invalidate request");
    auto url = URLComponents::parse(request_->url);
    if (!url || url->host.empty() || (url->scheme != "http" && url->scheme != "https")) {
        return fail(-1000, "Invalidate scheme or host");
    }
    const ZVSocketClass makeSocket = socketClass();
    if (!makeSocket) return fail(-1004, "SocketClass is nil");
    std::shared_ptr<ZVSocket> socket = makeSocket(url->host, std::to_string(url->effectivePort()));
    if (!socket) return fail(-1004, "SocketClass is nil");
    const bool https = url->scheme == "https";
    // An https request goes over TLS or not at all.
    if (https && !socket->respondsToUseTLS()) return fail(-1004, "SocketClass is nil");
    socket->setUseCellular(useCellular_);
    if (socket->respondsToUseTLS()) socket->setUseTLS(https);
    socket->setWifiwwanNetwork(wifiwwanNetwork_);
    socket->setTimeoutInterval(request_->timeoutInterval);
    socket->setSocketDelegate(weak_from_this());
    {
        std::lock_guard lk(mutex_);
        if (finished_) return;  // cancelled meanwhile
        socket_ = socket;
    }
    next_ = Step::None;
    socket->connect();
    // Connect, write and read continue from here, one call at a time.
    for (;;) {
        const Step step = std::exchange(next_, Step::None);
        if (finished_ || step == Step::None) break;
        if (step == Step::Write)
            socket->writeData(message_);
        else
            socket->readData();
    }
    // Every path of the exchange ends the operation; a socket that returned without a word ends it too.
    if (!finished_) {
        {
            std::lock_guard lk(mutex_);
            if (!error_) error_ = operationError(kBadResponseCode, "Bad response");
        }
        finishTask();
    }
}

void ZVHTTPOperation::cancel() {
    cancelled_ = true;
    {
        std::lock_guard lk(mutex_);
        // An answer already complete, or an error already recorded, is kept and not relabelled as
        // a cancellation.
        if (!error_ && !body_) error_ = operationError(-999, "Cancelled request");
    }
    finishTask();
}

void ZVHTTPOperation::finishTask() {
    // Cancelling and exchange threads can arrive together; the exchange lets exactly one of them
    // through.
    if (finished_.exchange(true)) return;
    Completion completion;
    std::shared_ptr<ZVSocket> socket;
    std::optional<Bytes> body;
    std::optional<URLResponse> response;
    std::shared_ptr<Error> error;
    {
        std::lock_guard lk(mutex_);
        // Taking the completion out of the member also releases what it captured once it has run;
        // the explicit null is there because a moved-from std::function has an unspecified state.
        completion = std::move(completion_);
        completion_ = nullptr;
        socket = socket_;
        body = body_;
        response = response_;
        error = error_;
    }
    // Both calls run outside the lock: a completion that calls cancel(), for example, would
    // otherwise block on mutex_, which is not recursive.
    if (socket) socket->disconnect();
    if (completion) completion(body, response, error);
}

std::optional<Bytes> ZVHTTPOperation::requestData() const {
    if (!request_) return std::nullopt;
    auto url = URLComponents::parse(request_->url);
    if (!url || url->host.empty()) return std::nullopt;
    std::string method = request_->method.empty() ? "GET" : request_->method;
    std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::toupper(c); });
    // The method goes into the request line unescaped, so only letters pass: "get" has become
    // "GET" by now, while "GET /x" contains a space and a slash and yields no message.
    if (method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) return std::nullopt;

    auto profile = DeviceProfile::current();
    std::vector<std::pair<std::string, std::string>> fields = {
        {"Host", url->authority()},
        {"User-Agent", "Mozila/5.0 (CFStream " + profile->deviceKind + " iOS " + profile->systemVersion + ")"},
        {"Connection", "keep-alive"},
    };
    for (const auto& [name, value] : request_->headers) {
        // A field that could end the head early would change what the request says.
        if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) {
            return std::nullopt;
        }
        // The init-capture is needed because C++17 lambdas cannot capture a structured binding
        // directly.
        auto same = std::find_if(fields.begin(), fields.end(), [&n = name](const auto& f) { return sameName(f.first, n); });
        if (same != fields.end()) {
            // The default's position and spelling stay and only the value changes: a request field
            // "user-agent: X" is sent as "User-Agent: X" in second place.
            same->second = value;
        } else {
            fields.emplace_back(name, value);
        }
    }
    // A body on a method other than POST is not sent.
    const bool withBody = method == "POST" && !request_->body.empty();
    if (withBody) {
        // The length is taken from the body itself: a caller's "content-length: 5" with a 12-byte
        // body is dropped and "Content-Length: 12" is appended, so the peer reads exactly what is
        // sent.
        fields.erase(std::remove_if(fields.begin(), fields.end(), [](const auto& f) { return sameName(f.first, "Content-Length"); }),
                     fields.end());
        fields.emplace_back("Content-Length", std::to_string(request_->body.size()));
    }
    std::string message = method + " " + url->requestTarget() + " HTTP/1.1\r\n";
    for (const auto& [name, value] : fields) message += name + ": " + value + "\r\n";
    message += "\r\n";
    if (withBody) message += request_->body;
    return Bytes(message.begin(), message.end());
}

void ZVHTTPOperation::socketDidConnectThroughIPType(ZVSocket&, const std::string& ipType) {
    if (finished_) return;
    ZVConsoleLogger::printConsoleWithTitile("当前蜂窝连接IP类型", Value(ipType),
                                            ZVSDKStorage::memoryObjectWithKey(kZVStorageDebugControl).asBool());
    auto message = requestData();
    if (!message) {
        {
            std::lock_guard lk(mutex_);
            error_ = operationError(-1, "Invalidate request");
        }
        finishTask();
        return;
    }
    message_ = std::move(*message);
    next_ = Step::Write;
}

void ZVHTTPOperation::socketDidWriteComplete(ZVSocket&) {
    if (finished_) return;
    message_.clear();
    next_ = Step::Read;
}

void ZVHTTPOperation::socketDidReadData(ZVSocket&, const Bytes& data) {
    if (finished_) return;
    parser_->reader.feed(data.data(), data.size());
    serializeHTTPResponseMessage(false);
    if (parser_->reader.state() == HTTPResponseReader::State::Incomplete) {
        next_ = Step::Read;
    } else {
        finishTask();
    }
}

void ZVHTTPOperation::socketDidOccurError(ZVSocket&, const std::shared_ptr<Error>& error) {
    if (finished_) return;
    {
        std::lock_guard lk(mutex_);
        error_ = error;
    }
    finishTask();
}

void ZVHTTPOperation::socketDidClose(ZVSocket&) {
    if (finished_) return;
    // An answer framed by the close is complete now; any other is cut short.
    parser_->reader.finish();
    // With true, an answer still incomplete after the reader's finish() becomes an error.
    serializeHTTPResponseMessage(true);
    finishTask();
}

void ZVHTTPOperation::serializeHTTPResponseMessage(bool closed) {
    HTTPResponseReader& reader = parser_->reader;
    std::lock_guard lk(mutex_);
    if (!response_ && reader.headersComplete() && request_) {
        URLResponse response;
        response.statusCode = reader.statusCode();
        response.headers = reader.headers();
        response.url = request_->url;
        response_ = std::move(response);
    }
    switch (reader.state()) {
    case HTTPResponseReader::State::Complete: {
        const std::string& body = reader.body();
        body_ = Bytes(body.begin(), body.end());
        break;
    }
    case HTTPResponseReader::State::Failed:
        if (reader.failure() == HTTPResponseReader::Failure::BodyTooLarge ||
            reader.failure() == HTTPResponseReader::Failure::HeadersTooLarge)
            error_ = operationError(kAnswerTooLargeCode, "Answer too large: " + reader.failureText());
        else
            error_ = operationError(kBadResponseCode, "Bad response: " + reader.failureText());
        break;
    case HTTPResponseReader::State::Incomplete:
        if (closed) error_ = operationError(kBadResponseCode, "Bad response: the connection closed before the answer ended");
        break;
    }
}
