/*
 * Turns the bytes of one HTTP/1.x answer into status, headers and body by running http_parser over
 * each piece as it arrives. feed() runs the library synchronously; its callbacks in Parser write
 * straight into the owning reader and stop the parse by returning nonzero once a limit or the
 * framing is broken. The reader's state_ is the final word: callbacks set it first, and feed()
 * looks at the library's own error only while state_ is still Incomplete. readResponse() drives
 * this from a socket and turns the peer's close into finish().
 */
#include "platform/net/HTTPResponseReader.h"

#include <http_parser.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/net/BoundSocket.h"

namespace platform {

namespace {

// A string of blanks only gives "": b runs up to e and the second loop has nothing left. " a\t"
// gives b = 1, e = 2, so "a".
std::string trimmed(const std::string& s) {
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
    std::size_t b = 0, e = s.size();
    while (b < e && blank(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && blank(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

// Lives on the heap and is never moved, so the `this` kept in parser.data stays valid for every
// callback.
struct HTTPResponseReader::Parser {
    http_parser parser{};
    http_parser_settings settings{};
    HTTPResponseReader* owner = nullptr;
    std::string field;
    std::string value;
    bool inValue = false;
    // The library, as built, does not insist on the CR LF after a chunk's data; these check it.
    const char* end = nullptr;     // of the piece being parsed
    std::uint64_t chunkLeft = 0;   // data bytes of the current chunk still to come
    int closingLeft = 0;           // bytes of the CR LF after a chunk not yet checked

    // Checks the closing CR LF as far as [from, end) holds it; false (and the reader failed) when it
    // is something else.
    bool checkClosing(const char* from, const char* to) {
        static const char closing[] = "\r\n";
        while (closingLeft > 0 && from < to) {
            // closingLeft 2 expects closing[0], the CR; 1 expects closing[1], the LF. If the piece
            // ends after the CR, closingLeft stays 1 and feed() resumes with the LF in the next
            // piece.
            if (*from++ != closing[2 - closingLeft]) {
                owner->failWith(Failure::BadChunk);
                return false;
            }
            --closingLeft;
        }
        return true;
    }

    explicit Parser(HTTPResponseReader* reader) : owner(reader) {
        http_parser_init(&parser, HTTP_RESPONSE);
        parser.data = this;
        http_parser_settings_init(&settings);
        settings.on_message_begin = &Parser::onMessageBegin;
        settings.on_status = &Parser::onStatus;
        settings.on_header_field = &Parser::onHeaderField;
        settings.on_header_value = &Parser::onHeaderValue;
        settings.on_headers_complete = &Parser::onHeadersComplete;
        settings.on_body = &Parser::onBody;
        settings.on_message_complete = &Parser::onMessageComplete;
        settings.on_chunk_header = &Parser::onChunkHeader;
    }

    static int onChunkHeader(http_parser* p) {
        // At this callback the library keeps the chunk's size in content_length. The last chunk
        // has size 0 and no data, so onBody() never arms closingLeft for it.
        of(p).chunkLeft = p->content_length;
        return 0;
    }

    static Parser& of(http_parser* p) { return *static_cast<Parser*>(p->data); }

    // Counts toward the header limit; false (and the reader failed) when it is passed.
    bool countHeader(std::size_t n) {
        owner->headerBytes_ += n;
        if (owner->headerBytes_ <= owner->limits_.maxHeaderBytes) return true;
        owner->failWith(Failure::HeadersTooLarge);
        return false;
    }

    // The library may split names and values over several calls and does not announce the end of a
    // value; the next name or the end of the headers shows it. Testing inValue rather than
    // value.empty() keeps fields whose value is empty, and lets a name arriving in parts grow
    // without being stored early.
    void endField() {
        if (!inValue) return;
        std::string v = trimmed(value);
        // emplace() copies field, which is moved only afterwards. Two Set-Cookie fields "a=1" and
        // "b=2" become one "a=1, b=2" here and two entries in fields_.
        auto [it, inserted] = owner->headers_.emplace(field, v);
        if (!inserted) it->second += ", " + v;
        owner->fields_.emplace_back(std::move(field), std::move(v));
        field.clear();
        value.clear();
        inValue = false;
    }

    static int onMessageBegin(http_parser* p) {
        Parser& self = of(p);
        HTTPResponseReader& r = *self.owner;
        // A new answer after an interim one starts from nothing.
        r.headers_.clear();
        r.fields_.clear();
        r.reason_.clear();
        r.body_.clear();
        r.status_ = 0;
        // Each answer gets the full header allowance; what interim answers used does not count
        // against the real one.
        r.headerBytes_ = 0;
        r.headersComplete_ = false;
        r.framing_ = Framing::Unknown;
        self.field.clear();
        self.value.clear();
        self.inValue = false;
        return 0;
    }

    static int onStatus(http_parser* p, const char* at, std::size_t n) {
        Parser& self = of(p);
        if (!self.countHeader(n)) return 1;
        self.owner->reason_.append(at, n);
        return 0;
    }

    static int onHeaderField(http_parser* p, const char* at, std::size_t n) {
        Parser& self = of(p);
        if (!self.countHeader(n)) return 1;
        self.endField();
        self.field.append(at, n);
        return 0;
    }

    static int onHeaderValue(http_parser* p, const char* at, std::size_t n) {
        Parser& self = of(p);
        if (!self.countHeader(n)) return 1;
        self.inValue = true;
        self.value.append(at, n);
        return 0;
    }

    static int onHeadersComplete(http_parser* p) {
        Parser& self = of(p);
        HTTPResponseReader& r = *self.owner;
        // No further name follows the last header, so it is stored here.
        self.endField();
        r.status_ = p->status_code;
        r.major_ = p->http_major;
        r.minor_ = p->http_minor;
        r.headersComplete_ = true;
        const bool interim = p->status_code / 100 == 1 && p->status_code != 101;
        const bool noBody = r.answersHEAD_ || p->status_code / 100 == 1 || p->status_code == 204 ||
                            p->status_code == 304;
        // Tested before the lengths: an answer to HEAD may announce a large Content-Length without
        // sending a body, and must not fail the body limit for it.
        if (noBody) {
            r.framing_ = Framing::None;
        } else if (p->flags & F_CHUNKED) {
            r.framing_ = Framing::Chunked;
        } else if (p->content_length != ULLONG_MAX) {
            r.framing_ = Framing::ContentLength;
            if (p->content_length > r.limits_.maxBodyBytes) {
                r.failWith(Failure::BodyTooLarge);
                // Not 1, which the library would take as "no body follows" and carry on; -1 makes
                // it stop with an error.
                return -1;
            }
        } else {
            r.framing_ = Framing::UntilClose;
        }
        // 1: the parser expects no body (an answer to HEAD).
        return r.answersHEAD_ && !interim ? 1 : 0;
    }

    static int onBody(http_parser* p, const char* at, std::size_t n) {
        HTTPResponseReader& r = *of(p).owner;
        // Checked before appending, so body_ never grows past the limit, whatever the framing.
        if (r.body_.size() + n > r.limits_.maxBodyBytes) {
            r.failWith(Failure::BodyTooLarge);
            return 1;
        }
        r.body_.append(at, n);
        Parser& self = of(p);
        if (r.framing_ == Framing::Chunked) {
            // A chunk of 5 bytes arriving as 3 and 2 takes chunkLeft from 5 to 2 to 0. The minimum
            // keeps the unsigned count from wrapping.
            self.chunkLeft -= std::min<std::uint64_t>(self.chunkLeft, n);
            if (self.chunkLeft == 0) {
                self.closingLeft = 2;
                // at + n is the first byte after the chunk's data. If the piece ends right there,
                // nothing is compared yet and closingLeft stays 2 for the next feed().
                if (!self.checkClosing(at + n, self.end)) return 1;
            }
        }
        return 0;
    }

    static int onMessageComplete(http_parser* p) {
        HTTPResponseReader& r = *of(p).owner;
        if (p->status_code / 100 == 1 && p->status_code != 101) return 0;  // the real answer follows
        r.state_ = State::Complete;
        // Stops the parser here, so that bytes after the answer are left alone.
        http_parser_pause(p, 1);
        return 0;
    }
};

// parser_ is declared before state_ and the result fields, so they are not yet initialized while
// Parser is constructed; its constructor may only store the pointer.
HTTPResponseReader::HTTPResponseReader(Limits limits, bool answersHEAD)
    : limits_(limits), answersHEAD_(answersHEAD), parser_(std::make_unique<Parser>(this)) {}

// Defined here because unique_ptr needs the complete Parser type to delete it.
HTTPResponseReader::~HTTPResponseReader() = default;

// The first outcome wins: a later, more general failure cannot replace the precise one a callback
// recorded, and a Complete answer cannot become Failed.
void HTTPResponseReader::failWith(Failure failure) {
    if (state_ != State::Incomplete) return;
    state_ = State::Failed;
    failure_ = failure;
}

HTTPResponseReader::State HTTPResponseReader::feed(const void* data, std::size_t length) {
    if (state_ != State::Incomplete) {
        if (state_ == State::Complete) surplus_ += length;
        return state_;
    }
    if (length == 0) return state_;  // zero bytes would tell the parser the stream ended
    const auto* bytes = static_cast<const char*>(data);
    // The rest of a chunk's closing CR LF that the previous piece did not hold.
    if (!parser_->checkClosing(bytes, bytes + length)) return state_;
    // Must be set before the parser runs, since onBody() uses it as the bound when looking past
    // the chunk's data. checkClosing() only peeks: the same bytes still go to the parser.
    parser_->end = bytes + length;
    const std::size_t parsed = http_parser_execute(&parser_->parser, &parser_->settings, bytes, length);
    const auto error = static_cast<http_errno>(parser_->parser.http_errno);
    // Comes before the error check because the pause in onMessageComplete() leaves an error code
    // that would otherwise count as Malformed. With 120 bytes given and 100 parsed, the surplus is
    // 20.
    if (state_ == State::Complete) {
        surplus_ += length - std::min(parsed, length);
        return state_;
    }
    if (state_ == State::Failed) return state_;
    if (error != HPE_OK) {
        parserError_ = http_errno_description(error);
        switch (error) {
        case HPE_INVALID_CHUNK_SIZE:
        case HPE_INVALID_CONTENT_LENGTH:  // a chunk size too large to hold
        case HPE_STRICT:
            // The same codes can arise before the headers are complete, when framing_ is still
            // Unknown; then the header is at fault, not a chunk.
            failWith(framing_ == Framing::Chunked ? Failure::BadChunk : Failure::Malformed);
            break;
        case HPE_HEADER_OVERFLOW: failWith(Failure::HeadersTooLarge); break;
        default: failWith(Failure::Malformed); break;
        }
        return state_;
    }
    if (parsed != length) failWith(Failure::Malformed);
    return state_;
}

HTTPResponseReader::State HTTPResponseReader::finish() {
    if (state_ != State::Incomplete) return state_;
    // Length 0 signals the end of the stream. A body framed by the close then reaches
    // onMessageComplete() and is Complete; anything else, including a connection that sent
    // nothing, is left Incomplete and becomes Truncated.
    http_parser_execute(&parser_->parser, &parser_->settings, nullptr, 0);
    if (state_ == State::Incomplete) failWith(Failure::Truncated);
    return state_;
}

// An absent header and one with an empty value both give "".
std::string HTTPResponseReader::header(const std::string& name) const {
    const auto it = headers_.find(name);
    return it == headers_.end() ? std::string() : it->second;
}

std::string HTTPResponseReader::failureText() const {
    switch (failure_) {
    case Failure::None: return "";
    // parserError_ is filled only when the library itself rejected the bytes; failures found by
    // the callbacks have no detail to add.
    case Failure::Malformed: return "the answer is not well-formed HTTP" + (parserError_.empty() ? "" : ": " + parserError_);
    case Failure::BadChunk: return "the chunked body is broken" + (parserError_.empty() ? "" : ": " + parserError_);
    case Failure::HeadersTooLarge: return "the answer's header is too large";
    case Failure::BodyTooLarge: return "the answer's body is too large";
    case Failure::Truncated: return "the connection ended before the answer did";
    }
    return "";
}

SocketStatus readResponse(BoundSocket& socket, HTTPResponseReader& reader) {
    char buf[16384];
    // The state is tested before each read, so a connection the peer keeps open is not waited on
    // once the answer has ended.
    while (reader.state() == HTTPResponseReader::State::Incomplete) {
        std::size_t got = 0;
        const SocketStatus status = socket.read(buf, sizeof buf, &got);
        if (status == SocketStatus::PeerClosed) {
            // The result is Ok even if this ends in Truncated, so callers must look at the
            // reader's state too.
            reader.finish();
            break;
        }
        if (status != SocketStatus::Ok) return status;
        reader.feed(buf, got);
    }
    return SocketStatus::Ok;
}

}  // namespace platform
