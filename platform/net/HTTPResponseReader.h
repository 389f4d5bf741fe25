// HTTPResponseReader: reads one HTTP/1.x answer from the bytes of a raw connection, as they arrive,
// for the routes that speak HTTP over their own sockets.
//
// What callers may rely on:
// - feed() takes the bytes in any pieces; the answer is Complete at the piece that ends its framing
//   (Content-Length, chunked with its last chunk and trailer, or no body for HEAD, 1xx, 204 and 304),
//   without waiting for the peer to close. An answer framed by the close of the connection (neither
//   header) completes only at finish().
// - Interim answers (1xx other than 101) are passed over: status, headers and body are those of the
//   answer that follows.
// - Only the bytes handed over are ever read. Bytes after the end of the answer are not taken; their
//   count is surplusBytes().
// - Failures are final: Malformed (not HTTP, a broken header, a conflicting or unreadable
//   Content-Length), BadChunk (a chunk size that is not hexadecimal or does not fit, a chunk not
//   closed by CR LF), HeadersTooLarge, BodyTooLarge (the limits below, checked as bytes arrive, so a
//   large answer is refused before it is read), Truncated (finish() before the framing ended).
// - Header values have surrounding blanks removed; repeated names are joined with ", " in headers()
//   and kept apart, in arrival order, in headerFields().
// - Not thread-safe: one reader per answer, used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/HTTPHeaders.h"

namespace platform {

class BoundSocket;
enum class SocketStatus;

struct HTTPReaderLimits {
    std::size_t maxHeaderBytes = 64 * 1024;  // status line and header fields together
    std::size_t maxBodyBytes = 8u << 20;     // the body as delivered (after de-chunking)
};

class HTTPResponseReader {
public:
    enum class State { Incomplete, Complete, Failed };
    enum class Failure { None, Malformed, BadChunk, HeadersTooLarge, BodyTooLarge, Truncated };
    enum class Framing { Unknown, None, ContentLength, Chunked, UntilClose };

    using Limits = HTTPReaderLimits;

    explicit HTTPResponseReader(Limits limits = Limits(), bool answersHEAD = false);
    ~HTTPResponseReader();
    HTTPResponseReader(const HTTPResponseReader&) = delete;
    HTTPResponseReader& operator=(const HTTPResponseReader&) = delete;

    // The next bytes of the connection; the state after them. Once Complete or Failed, nothing more
    // is taken.
    State feed(const void* data, std::size_t length);
    State feed(const std::string& bytes) { return feed(bytes.data(), bytes.size()); }
    // The peer closed the connection: an answer framed by the close completes; an incomplete one
    // fails with Truncated. A Complete or Failed answer stays as it is.
    State finish();

    State state() const { return state_; }
    bool isComplete() const { return state_ == State::Complete; }
    Failure failure() const { return failure_; }
    std::string failureText() const;  // for people; "" without a failure
    bool headersComplete() const { return headersComplete_; }
    Framing framing() const { return framing_; }

    int statusCode() const { return status_; }  // 0 until the status line has been read
    const std::string& reasonPhrase() const { return reason_; }
    int httpMajor() const { return major_; }
    int httpMinor() const { return minor_; }
    const HTTPHeaders& headers() const { return headers_; }
    const std::vector<std::pair<std::string, std::string>>& headerFields() const { return fields_; }
    // "" when absent.
    std::string header(const std::string& name) const;
    // De-chunked; what has arrived so far until Complete.
    const std::string& body() const { return body_; }
    std::string takeBody() { return std::move(body_); }
    std::size_t surplusBytes() const { return surplus_; }

    struct Parser;

private:
    friend struct Parser;
    void failWith(Failure failure);

    const Limits limits_;
    const bool answersHEAD_;
    std::unique_ptr<Parser> parser_;
    State state_ = State::Incomplete;
    Failure failure_ = Failure::None;
    std::string parserError_;
    bool headersComplete_ = false;
    Framing framing_ = Framing::Unknown;
    int status_ = 0;
    std::string reason_;
    int major_ = 0;
    int minor_ = 0;
    HTTPHeaders headers_;
    std::vector<std::pair<std::string, std::string>> fields_;
    std::string body_;
    std::size_t headerBytes_ = 0;
    std::size_t surplus_ = 0;
};

// Reads from the socket into the reader until the answer is Complete or Failed, the peer closes
// (then finish()), or the socket fails. Ok when the reader ended Complete or Failed (see its state);
// otherwise the socket's status (TimedOut, Reset, Closed, ...), the reader still Incomplete.
SocketStatus readResponse(BoundSocket& socket, HTTPResponseReader& reader);

}  // namespace platform
