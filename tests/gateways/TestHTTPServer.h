// A small threaded HTTP/1.1 server on 127.0.0.1 (port chosen by the system), plain or TLS, one
// request per connection (or, with keepAlive, as many as the client sends on it). A handler callback answers; scripted faults stand in for a gateway that
// misbehaves. stop() (or the destructor) wakes and joins every thread it started.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateways/TestCA.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace gateways {

struct HTTPRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string path() const { return target.substr(0, target.find('?')); }
    // "" when absent; the name in any case.
    std::string header(const std::string& name) const;
};

struct HTTPAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // An answer of status kRaw is written as it is: each header value in turn, one write (one TLS
    // record) each, then the connection closes.
    static constexpr int kRaw = -1;
    static HTTPAnswer raw(const std::vector<std::string>& parts);

    static HTTPAnswer json(int status, std::string body);
    static HTTPAnswer text(int status, std::string body);
};

using HTTPHandler = std::function<HTTPAnswer(const HTTPRequest&)>;

class Connection;

// Bytes written as they are in place of an HTTPAnswer; with holdOpen the connection then stays open
// until the client closes it (or stop, or an idle time-out), as a keep-alive server does.
struct RawHTTPAnswer {
    std::string bytes;
    bool holdOpen = false;
};
using RawHTTPHandler = std::function<RawHTTPAnswer(const HTTPRequest&)>;

// An answer written piece by piece, for clients that take an answer trickling in or must stop
// reading at a cap: `head` as it is (status line, fields and the blank line), then `bodyBytes` bytes
// of `fill` in sends of `pieceBytes` (one TLS record each, no Nagle delay, a small send buffer, so
// what the server sent is what the client's side took); then, with holdOpen, the connection stays
// open until the client closes it.
struct StreamedAnswer {
    std::string head;
    std::size_t bodyBytes = 0;
    std::size_t pieceBytes = 1;
    char fill = 'x';
    bool holdOpen = true;
};
using StreamHTTPHandler = std::function<StreamedAnswer(const HTTPRequest&)>;

// How the connection of a streamed answer ended.
struct StreamOutcome {
    std::size_t bodyBytesSent = 0;
    bool allSent = false;
    // The client closed or reset the connection (while the server wrote or held it open); false when
    // the server gave up (idle time-out, stop).
    bool clientClosed = false;
};

enum class Fault {
    None,
    CloseWithoutAnswer,  // reads the request, then closes the connection
    Delay,               // waits delaySeconds (or until stop) before answering
    Status500,           // answers 500 with a JSON dictionary body
    NotJSON,             // answers 200 with an HTML body
    Reset,               // reads the request, then resets the connection (RST, no TLS close)
    RawAnswer,           // writes the text of setRawAnswer() as it is, then closes
};

class TestHTTPServer {
public:
    struct Options {
        bool tls = false;
        ServerIdentity identity;  // certificate and key for TLS
        // Answers leave the connection open for the client's next request, unless it asked to close
        // it; a fault still ends the connection.
        bool keepAlive = false;
    };

    TestHTTPServer(HTTPHandler handler, Options options);
    explicit TestHTTPServer(HTTPHandler handler) : TestHTTPServer(std::move(handler), Options{}) {}
    ~TestHTTPServer();
    TestHTTPServer(const TestHTTPServer&) = delete;
    TestHTTPServer& operator=(const TestHTTPServer&) = delete;

    void stop();

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port>" (or http).
    std::string baseURL() const;

    // Applies to every later request until changed.
    void setFault(Fault fault);
    // Applies to the next request only; queued ones come before the standing fault.
    void pushFault(Fault fault);
    void setDelaySeconds(double seconds);
    // What Fault::RawAnswer writes.
    void setRawAnswer(std::string bytes);
    // When set, answers every request in place of the handler (the faults still come first).
    void setRawHandler(RawHTTPHandler handler);
    // The same for streamed answers (before a raw handler).
    void setStreamHandler(StreamHTTPHandler handler);
    // The outcomes of streamed answers whose connection has ended, in order.
    std::vector<StreamOutcome> streamOutcomes() const;
    // Waits until `count` streamed answers have ended, at most `seconds` (steady time).
    bool waitForStreams(std::size_t count, double seconds) const;

    // Requests read completely, in arrival order.
    std::vector<HTTPRequest> requests() const;
    std::size_t requestCount() const;
    // Connections accepted (a client that refused the certificate counts here but sends no request).
    std::size_t connectionCount() const { return connections_.load(); }
    // Connections whose client closed (or reset) them while Fault::Delay held the answer back.
    std::size_t abandonedCount() const;
    // Waits until abandonedCount() reaches `count`, at most `seconds` (steady time); true when it did.
    bool waitForAbandoned(std::size_t count, double seconds) const;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void acceptLoop();
    void serve(int fd);
    // One request of a connection; false when the connection ends after it.
    bool serveOne(Connection& conn, int fd, std::string& data);
    bool waitFor(int fd, short events, int timeoutMs) const;
    void reapWorkers(bool all);
    Fault takeFault();
    void streamEnded(const StreamOutcome& outcome);

    HTTPHandler handler_;
    RawHTTPHandler rawHandler_;        // under mutex_
    StreamHTTPHandler streamHandler_;  // under mutex_
    Options options_;
    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopped_{false};
    std::thread acceptThread_;
    std::mutex workersMutex_;
    std::vector<Worker> workers_;

    mutable std::mutex mutex_;
    mutable std::condition_variable abandonedChanged_;
    std::size_t abandoned_ = 0;
    std::vector<StreamOutcome> streams_;
    std::vector<HTTPRequest> requests_;
    std::deque<Fault> queuedFaults_;
    Fault fault_ = Fault::None;
    double delaySeconds_ = 1.0;
    std::string rawAnswer_;
    std::atomic<std::size_t> connections_{0};
};

}  // namespace gateways
