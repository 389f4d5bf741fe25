#include "gateways/TestHTTPServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string_view>

namespace gateways {

// Lower-cases the name because parseHead stores names that way. A missing header and an empty one
// both give "".
std::string HTTPRequest::header(const std::string& name) const {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = headers.find(lower);
    return it == headers.end() ? std::string() : it->second;
}

HTTPAnswer HTTPAnswer::json(int status, std::string body) {
    return {status, {{"Content-Type", "application/json; charset=utf-8"}}, std::move(body)};
}

// Carries the parts as the values of nameless headers, marked by the kRaw status. serve() writes
// them in order, one write per part, and adds no status line or header.
HTTPAnswer HTTPAnswer::raw(const std::vector<std::string>& parts) {
    HTTPAnswer a;
    a.status = kRaw;
    for (const auto& p : parts) a.headers.emplace_back("", p);
    return a;
}

HTTPAnswer HTTPAnswer::text(int status, std::string body) {
    return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

namespace {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// 16 MiB, compared with the declared length before the rest of the body is read.
constexpr std::size_t kMaxBodyBytes = 16u << 20;
// Applies to each single wait, not to the whole connection: a client that keeps sending something
// can stay longer.
constexpr int kIdleTimeoutMs = 10000;

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Also drops a trailing carriage return: " a b \r" becomes "a b".
std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

// One accepted connection, plain or TLS, on a non-blocking socket; every wait also wakes on stop.
class Connection {
public:
    // Takes over both the descriptor and the SSL object; the destructor releases them, so whoever
    // builds a Connection must not close either. The wait callback returns false on stop or
    // time-out.
    Connection(int fd, SSL* ssl, std::function<bool(short, int)> wait) : fd_(fd), ssl_(ssl), wait_(std::move(wait)) {}
    ~Connection() {
        if (ssl_) {
            // The TLS close notice can be sent only after a finished handshake and while the
            // socket is still open, hence the order here.
            if (handshakeDone_) SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        ::close(fd_);
    }

    // Ends the connection with a reset: no TLS close, SO_LINGER 0.
    void abort() {
        // Clearing the flag makes the destructor skip the TLS close notice.
        handshakeDone_ = false;
        // Lingering for zero seconds makes close() drop unsent data and send a reset instead of a
        // normal end.
        linger lg{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }

    // On a non-blocking socket SSL_accept stops whenever it needs the peer, so it is repeated
    // after each successful wait. Plain connections pass straight through.
    bool handshake() {
        if (!ssl_) return true;
        for (;;) {
            int r = SSL_accept(ssl_);
            if (r == 1) {
                handshakeDone_ = true;
                return true;
            }
            if (!waitAfter(SSL_get_error(ssl_, r))) return false;
        }
    }

    // > 0 bytes, 0 at the end of the stream, < 0 on error, stop or idle time-out.
    long readSome(char* buf, std::size_t len) {
        for (;;) {
            if (ssl_) {
                int r = SSL_read(ssl_, buf, static_cast<int>(len));
                if (r > 0) return r;
                int err = SSL_get_error(ssl_, r);
                // Only a proper TLS close notice counts as the end of the stream; a TLS peer that
                // just drops the TCP connection gives -1.
                if (err == SSL_ERROR_ZERO_RETURN) return 0;
                if (!waitAfter(err)) return -1;
            } else {
                ssize_t r = ::recv(fd_, buf, len, 0);
                if (r >= 0) return static_cast<long>(r);
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
                if (!wait_(POLLIN, kIdleTimeoutMs)) return -1;
            }
        }
    }

    // Whether the last failed write gave up waiting (idle time-out or stop) rather than met an error.
    bool writeGaveUp() const { return writeGaveUp_; }

    bool writeAll(const std::string& data) { return writeAll(data.data(), data.size()); }
    bool writeAll(const char* bytes, std::size_t size) {
        const std::string_view data(bytes, size);
        writeGaveUp_ = false;
        std::size_t off = 0;
        while (off < data.size()) {
            if (ssl_) {
                int r = SSL_write(ssl_, data.data() + off, static_cast<int>(data.size() - off));
                if (r > 0) {
                    off += static_cast<std::size_t>(r);
                    continue;
                }
                if (!waitAfter(SSL_get_error(ssl_, r))) return false;
            } else {
                ssize_t r = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
                if (r > 0) {
                    off += static_cast<std::size_t>(r);
                    continue;
                }
                if (r < 0 && errno == EINTR) continue;
                if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    if (!wait_(POLLOUT, kIdleTimeoutMs)) {
                        writeGaveUp_ = true;
                        return false;
                    }
                    continue;
                }
                return false;
            }
        }
        return true;
    }

private:
    bool waitAfter(int sslError) {
        bool ok = false;
        if (sslError == SSL_ERROR_WANT_READ) ok = wait_(POLLIN, kIdleTimeoutMs);
        else if (sslError == SSL_ERROR_WANT_WRITE) ok = wait_(POLLOUT, kIdleTimeoutMs);
        else {
            ERR_clear_error();
            return false;
        }
        if (!ok) writeGaveUp_ = true;
        return ok;
    }

    int fd_;
    SSL* ssl_;
    bool handshakeDone_ = false;
    bool writeGaveUp_ = false;
    std::function<bool(short, int)> wait_;
};

namespace {

// Expects the head without its final blank line. "GET /a HTTP/1.1" gives method "GET" and target
// "/a"; the version must be set off by a space but is not examined. Returns false when either
// space is missing.
bool parseHead(const std::string& head, HTTPRequest& rq) {
    std::size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    std::size_t sp1 = requestLine.find(' ');
    // Passes npos on when there was no first space: npos + 1 would wrap to 0 and search from the
    // start.
    std::size_t sp2 = requestLine.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    rq.method = requestLine.substr(0, sp1);
    rq.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        std::size_t colon = line.find(':');
        // A line without a colon is skipped and does not fail the request.
        if (colon == std::string::npos) continue;
        std::string name = trim(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = trim(line.substr(colon + 1));
        auto [it, inserted] = rq.headers.emplace(name, value);
        // A repeated header is joined in order of arrival: "a" and then "b" are stored as "a, b".
        if (!inserted) it->second += ", " + value;
    }
    return true;
}

std::string serialise(const HTTPAnswer& a, bool keepAlive = false) {
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
    bool chunked = false;
    for (const auto& [name, value] : a.headers) {
        out += name + ": " + value + "\r\n";
        if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) chunked = true;
    }
    // A chunked answer carries no length of its own: both together are a malformed answer.
    if (!chunked) out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    out += a.body;
    return out;
}

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TestHTTPServer: ") + what);
}

}  // namespace

// Sets up the TLS context, the stop pipe and the listening socket before the accept thread starts,
// because that thread uses them at once. A failed check throws before any thread exists.
TestHTTPServer::TestHTTPServer(HTTPHandler handler, Options options)
    : handler_(std::move(handler)), options_(std::move(options)) {
    // Writes to a peer that went away must fail, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);

    if (options_.tls) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        check(ctx_ != nullptr, "TLS context");
        SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
        BIO* certBio = BIO_new_mem_buf(options_.identity.certificatePEM.data(),
                                       static_cast<int>(options_.identity.certificatePEM.size()));
        X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        BIO_free(certBio);
        BIO* keyBio = BIO_new_mem_buf(options_.identity.privateKeyPEM.data(),
                                      static_cast<int>(options_.identity.privateKeyPEM.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        BIO_free(keyBio);
        bool ok = cert && key && SSL_CTX_use_certificate(ctx_, cert) == 1 && SSL_CTX_use_PrivateKey(ctx_, key) == 1;
        // The context keeps its own references, so ours are dropped here. The result is checked
        // only afterwards, so both are freed on failure too; freeing null does nothing.
        X509_free(cert);
        EVP_PKEY_free(key);
        check(ok, "server certificate");
    }

    check(pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) == 0, "pipe");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    check(listenFd_ >= 0, "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the system pick a free port, which getsockname reads back below; servers running
    // side by side do not collide.
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
    check(::listen(listenFd_, 64) == 0, "listen");
    socklen_t len = sizeof addr;
    check(::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0, "getsockname");
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

TestHTTPServer::~TestHTTPServer() {
    // Must come before the context is freed, since workers create their SSL objects from it.
    stop();
    if (ctx_) SSL_CTX_free(ctx_);
}

// Only the first call does the work. A later or concurrent call returns at once, possibly before
// the first has finished.
void TestHTTPServer::stop() {
    if (stopped_.exchange(true)) return;
    char byte = 1;
    // Never read: the pipe stays readable and wakes every wait.
    [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &byte, 1);
    // Once the accept thread has ended, no new worker can be added, so the reaping that follows
    // gets them all. The descriptors are closed last because workers poll the pipe until they end.
    if (acceptThread_.joinable()) acceptThread_.join();
    reapWorkers(true);
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::string TestHTTPServer::baseURL() const {
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Holds for every request from now on until it is changed, except those that take a queued fault
// first.
void TestHTTPServer::setFault(Fault fault) {
    std::lock_guard lk(mutex_);
    fault_ = fault;
}

void TestHTTPServer::setRawAnswer(std::string bytes) {
    std::lock_guard lk(mutex_);
    rawAnswer_ = std::move(bytes);
}

// Used instead of the ordinary handler when a request has no fault or its delay has ended; null
// brings the ordinary handler back.
void TestHTTPServer::setRawHandler(RawHTTPHandler handler) {
    std::lock_guard lk(mutex_);
    rawHandler_ = std::move(handler);
}

void TestHTTPServer::setStreamHandler(StreamHTTPHandler handler) {
    std::lock_guard lk(mutex_);
    streamHandler_ = std::move(handler);
}

std::vector<StreamOutcome> TestHTTPServer::streamOutcomes() const {
    std::lock_guard lk(mutex_);
    return streams_;
}

bool TestHTTPServer::waitForStreams(std::size_t count, double seconds) const {
    std::unique_lock lk(mutex_);
    return abandonedChanged_.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return streams_.size() >= count; });
}

void TestHTTPServer::streamEnded(const StreamOutcome& outcome) {
    {
        std::lock_guard lk(mutex_);
        streams_.push_back(outcome);
    }
    abandonedChanged_.notify_all();
}

// Used up by one request. Queued faults are taken in order, ahead of the lasting one.
void TestHTTPServer::pushFault(Fault fault) {
    std::lock_guard lk(mutex_);
    queuedFaults_.push_back(fault);
}

// Read when a delay begins, so a request already being held back keeps its old delay.
void TestHTTPServer::setDelaySeconds(double seconds) {
    std::lock_guard lk(mutex_);
    delaySeconds_ = seconds;
}

std::vector<HTTPRequest> TestHTTPServer::requests() const {
    std::lock_guard lk(mutex_);
    return requests_;
}

std::size_t TestHTTPServer::requestCount() const {
    std::lock_guard lk(mutex_);
    return requests_.size();
}

std::size_t TestHTTPServer::abandonedCount() const {
    std::lock_guard lk(mutex_);
    return abandoned_;
}

// The count runs over the server's whole life, so a test that has already seen one abandoned
// request waits for 2 to catch the next. The wait releases the mutex, which lets workers raise the
// count; false means the time ran out first.
bool TestHTTPServer::waitForAbandoned(std::size_t count, double seconds) const {
    std::unique_lock lk(mutex_);
    return abandonedChanged_.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return abandoned_ >= count; });
}

// With Reset queued and None as the lasting fault, the first request is reset and the next is
// answered normally.
Fault TestHTTPServer::takeFault() {
    std::lock_guard lk(mutex_);
    if (!queuedFaults_.empty()) {
        Fault f = queuedFaults_.front();
        queuedFaults_.pop_front();
        return f;
    }
    return fault_;
}

// False on stop or when timeoutMs passed without the event.
bool TestHTTPServer::waitFor(int fd, short events, int timeoutMs) const {
    pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {fd, events, 0}};
    for (;;) {
        int r = ::poll(fds, 2, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        // A stop wins even when the socket is ready too. Otherwise any event on the socket counts
        // as success, errors included; the read or write that follows reports those.
        if (fds[0].revents) return false;
        return true;
    }
}

// Joins the finished workers, or with `all` every worker, waiting for those still running.
void TestHTTPServer::reapWorkers(bool all) {
    std::vector<Worker> finished;
    {
        std::lock_guard lk(workersMutex_);
        // Moves the workers to keep to the front. With done flags yes, no, yes and `all` false,
        // one stays and two are taken out.
        auto it = std::partition(workers_.begin(), workers_.end(), [&](const Worker& w) { return !all && !w.done->load(); });
        std::move(it, workers_.end(), std::back_inserter(finished));
        workers_.erase(it, workers_.end());
    }
    // Joined outside the lock, so a slow worker does not hold up others that need the list.
    for (auto& w : finished) w.thread.join();
}

void TestHTTPServer::acceptLoop() {
    while (!stopped_) {
        // No time limit: only a connection or a stop ends this wait.
        if (!waitFor(listenFd_, POLLIN, -1)) break;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // The client may have gone again before it was accepted; the loop just waits for the next
        // one.
        if (fd < 0) continue;
        ++connections_;
        // Clearing out finished workers on each new connection keeps the list from growing through
        // a long test.
        reapWorkers(false);
        // Shared by the thread and its list entry, so the flag keeps its address when entries are
        // moved about in the list.
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lk(workersMutex_);
        workers_.push_back({std::thread([this, fd, done] {
                                serve(fd);
                                *done = true;
                            }),
                            done});
    }
}

void TestHTTPServer::serve(int fd) {
    SSL* ssl = nullptr;
    if (ctx_) {
        ssl = SSL_new(ctx_);
        if (!ssl) {
            ::close(fd);
            return;
        }
        SSL_set_fd(ssl, fd);
    }
    Connection conn(fd, ssl, [this, fd](short events, int ms) { return waitFor(fd, events, ms); });
    if (!conn.handshake()) return;
    std::string data;  // read and not yet taken by a request
    while (serveOne(conn, fd, data) && !stopped_) {
    }
}

bool TestHTTPServer::serveOne(Connection& conn, int fd, std::string& data) {
    char buf[16384];
    std::size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > kMaxHeaderBytes) {
            conn.writeAll(serialise(HTTPAnswer::text(431, "header too large")));
            return false;
        }
        long n = conn.readSome(buf, sizeof buf);
        if (n <= 0) return false;
        data.append(buf, static_cast<std::size_t>(n));
    }
    HTTPRequest rq;
    if (!parseHead(data.substr(0, headEnd), rq)) {
        conn.writeAll(serialise(HTTPAnswer::text(400, "bad request line")));
        return false;
    }
    if (!rq.header("transfer-encoding").empty()) {
        conn.writeAll(serialise(HTTPAnswer::text(411, "send a Content-Length")));
        return false;
    }
    std::size_t length = 0;
    const std::string cl = rq.header("content-length");
    if (!cl.empty()) {
        try {
            length = std::stoul(cl);
        } catch (...) {
            conn.writeAll(serialise(HTTPAnswer::text(400, "bad Content-Length")));
            return false;
        }
    }
    if (length > kMaxBodyBytes) {
        conn.writeAll(serialise(HTTPAnswer::text(413, "body too large")));
        return false;
    }
    rq.body = data.substr(headEnd + 4);
    while (rq.body.size() < length) {
        long n = conn.readSome(buf, sizeof buf);
        if (n <= 0) return false;
        rq.body.append(buf, static_cast<std::size_t>(n));
    }
    // What follows the body belongs to the next request.
    data = rq.body.substr(length);
    rq.body.resize(length);
    {
        std::lock_guard lk(mutex_);
        requests_.push_back(rq);
    }
    const bool keepAlive = options_.keepAlive && strcasecmp(rq.header("connection").c_str(), "close") != 0;

    HTTPAnswer answer;
    switch (takeFault()) {
    case Fault::CloseWithoutAnswer:
        return false;
    case Fault::Reset:
        conn.abort();
        return false;
    case Fault::RawAnswer: {
        std::string raw;
        {
            std::lock_guard lk(mutex_);
            raw = rawAnswer_;
        }
        conn.writeAll(raw);
        return false;
    }
    case Fault::Status500:
        answer = HTTPAnswer::json(500, R"({"code":"500","msg":"internal error"})");
        break;
    case Fault::NotJSON:
        answer = {200, {{"Content-Type", "text/html"}}, "<html><body>maintenance</body></html>"};
        break;
    case Fault::Delay: {
        double seconds;
        {
            std::lock_guard lk(mutex_);
            seconds = delaySeconds_;
        }
        // Held back until the delay ends or the server stops; a client that closes meanwhile is seen
        // at once (its end of the stream, or a reset), so tests can tell it let go of the connection.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
            const int r = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || fds[0].revents || stopped_) return false;  // stopped
            if (r == 0) break;
            if (conn.readSome(buf, sizeof buf) <= 0) {
                {
                    std::lock_guard lk(mutex_);
                    ++abandoned_;
                }
                abandonedChanged_.notify_all();
                return false;
            }
        }
        [[fallthrough]];
    }
    case Fault::None: {
        RawHTTPHandler raw;
        StreamHTTPHandler streamed;
        {
            std::lock_guard lk(mutex_);
            raw = rawHandler_;
            streamed = streamHandler_;
        }
        if (streamed) {
            StreamedAnswer a;
            try {
                a = streamed(rq);
            } catch (...) {
                conn.writeAll(serialise(HTTPAnswer::text(500, "handler failed")));
                return false;
            }
            const int one = 1;
            const int small = 16 * 1024;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            StreamOutcome outcome;
            bool ok = conn.writeAll(a.head);
            const std::size_t piece = std::max<std::size_t>(1, a.pieceBytes);
            const std::string fill(std::min(piece, a.bodyBytes), a.fill);
            while (ok && outcome.bodyBytesSent < a.bodyBytes) {
                const std::size_t n = std::min(piece, a.bodyBytes - outcome.bodyBytesSent);
                ok = conn.writeAll(fill.data(), n);
                if (ok) outcome.bodyBytesSent += n;
            }
            if (!ok) {
                outcome.clientClosed = !conn.writeGaveUp();
            } else {
                outcome.allSent = true;
                // Held open until the client ends the connection; a server that gives up first
                // (stop, or a client silent for a minute) says so.
                while (a.holdOpen && waitFor(fd, POLLIN, 60000)) {
                    if (conn.readSome(buf, sizeof buf) <= 0) {
                        outcome.clientClosed = !stopped_;
                        break;
                    }
                }
            }
            streamEnded(outcome);
            return false;
        }
        if (raw) {
            RawHTTPAnswer rawAnswer;
            try {
                rawAnswer = raw(rq);
            } catch (...) {
                rawAnswer = {serialise(HTTPAnswer::text(500, "handler failed")), false};
            }
            if (!conn.writeAll(rawAnswer.bytes) || !rawAnswer.holdOpen) return false;
            while (conn.readSome(buf, sizeof buf) > 0) {
            }
            return false;
        }
    }
        try {
            answer = handler_ ? handler_(rq) : HTTPAnswer::text(404, "no handler");
        } catch (...) {
            answer = HTTPAnswer::text(500, "handler failed");
        }
        break;
    }
    if (answer.status == HTTPAnswer::kRaw) {
        for (const auto& part : answer.headers)
            if (!conn.writeAll(part.second)) return false;
        return false;
    }
    return conn.writeAll(serialise(answer, keepAlive)) && keepAlive;
}

}  // namespace gateways
