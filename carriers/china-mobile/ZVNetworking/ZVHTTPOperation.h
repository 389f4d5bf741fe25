// ZVHTTPOperation: one HTTP/1.1 request over ZVBSDSocket (bound to the cellular interface when
// useCellular is set, TLS for https), with the answer parsed after every read: it ends at the read
// that completes a Content-Length or chunked answer, or at the peer's close for an answer framed by
// the close (whatever was read is the body). The body may be as long as the request's maxBodyBytes,
// at most kMaxAnswerBytes: the exchange stops reading at the piece that goes past it (a
// Content-Length past it is refused before the body is read). Malformed framing and a peer that
// closes before the framing completes end with an error; the request's timeoutInterval bounds the
// whole exchange.
//
// main() runs the exchange on the calling thread (put it on a queue), as one loop: the socket's
// delegate calls only say what comes next, so the stack stays as deep however many pieces the answer
// arrives in. The completion runs exactly once: at the end of the exchange, or at once from cancel()
// (on the cancelling thread) with what is there. Operation errors (domain "ZVHTTPOperation"): -999
// "Cancelled request", -1 "Invalidate request", -1000 "Invalidate scheme or host", -1004 "SocketClass
// is nil", -1011 "Bad response" (malformed or truncated answer), -1103 "Answer too large" (past the
// cap); socket errors pass through (ZVBSDSocket.h).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "carriers/china-mobile/ZVNetworking/ZVSocket.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLSession.h"

class ZVHTTPOperation final : public ZVSocketDelegate, public std::enable_shared_from_this<ZVHTTPOperation> {
public:
    using Completion = std::function<void(const std::optional<platform::Bytes>& body,
                                          const std::optional<platform::URLResponse>& response,
                                          const std::shared_ptr<platform::Error>& error)>;

    static constexpr std::size_t kMaxAnswerBytes = 4u << 20;
    static constexpr std::int64_t kBadResponseCode = -1011;
    static constexpr std::int64_t kAnswerTooLargeCode = platform::URLError::kDataLengthExceedsMaximum;  // -1103

    // initWithRequest:.
    static std::shared_ptr<ZVHTTPOperation> create(std::optional<platform::URLRequest> request);
    ~ZVHTTPOperation() override;

    // ZVBSDSocket's factory.
    static ZVSocketClass socketClass();

    void setCompletion(Completion completion);
    void setUseCellular(bool on) { useCellular_ = on; }
    void setWifiwwanNetwork(bool on) { wifiwwanNetwork_ = on; }

    void main();
    void cancel();
    bool isCancelled() const { return cancelled_; }
    bool isFinished() const { return finished_; }
    bool isExecuting() const { return false; }

    // The request message: request line, "Host", "User-Agent", "Connection: keep-alive", the
    // request's own fields (replacing those of the same name), "Content-Length" and the body for a
    // POST with a body. None without a request address.
    std::optional<platform::Bytes> requestData() const;

    // ZVSocketDelegate.
    void socketDidConnectThroughIPType(ZVSocket& socket, const std::string& ipType) override;
    void socketDidWriteComplete(ZVSocket& socket) override;
    void socketDidReadData(ZVSocket& socket, const platform::Bytes& data) override;
    void socketDidOccurError(ZVSocket& socket, const std::shared_ptr<platform::Error>& error) override;
    void socketDidClose(ZVSocket& socket) override;

private:
    explicit ZVHTTPOperation(std::optional<platform::URLRequest> request);
    void finishTask();
    void serializeHTTPResponseMessage(bool closed);
    std::shared_ptr<platform::Error> operationError(std::int64_t code, const std::string& description) const;

    // What the exchange does next; set by the delegate calls, run by the loop in main(). The
    // operation's thread only.
    enum class Step { None, Write, Read };

    struct Parser;
    const std::optional<platform::URLRequest> request_;
    std::unique_ptr<Parser> parser_;
    Step next_ = Step::None;
    platform::Bytes message_;  // the request message, once connected
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
    bool useCellular_ = false;
    bool wifiwwanNetwork_ = false;

    mutable std::mutex mutex_;  // guards what finishTask reads
    Completion completion_;
    std::shared_ptr<ZVSocket> socket_;
    std::optional<platform::URLResponse> response_;
    std::optional<platform::Bytes> body_;
    std::shared_ptr<platform::Error> error_;
};
