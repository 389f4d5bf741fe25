// The asynchronous socket's queue of operations: reads that the read buffer already satisfies are
// taken one after the other, however many there are.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "carriers/china-telecom/SocketHttpRequest/QuillonAsyncSocket.h"
#include "gateways/TestHTTPServer.h"
#include "platform/dispatch/Dispatch.h"

namespace {

// The socket's callbacks write these fields while the test thread waits on them, so every access,
// the getters included, takes mutex_.
class LineCounter : public QuillonAsyncSocketDelegate {
public:
    void socketDidReadData(QuillonAsyncSocket&, const platform::Bytes& data, long tag) override {
        std::lock_guard lk(mutex_);
        // A read's tag is the index it was queued with, so it has to equal the number of lines
        // counted so far: the third read carries tag 2 and finds lines_ at 2. One mismatch sets
        // the flag for good.
        if (data != platform::Bytes{'\n'} || tag != static_cast<long>(lines_)) outOfOrder_ = true;
        ++lines_;
        cv_.notify_all();
    }
    void socketDidDisconnect(QuillonAsyncSocket&, const std::shared_ptr<platform::Error>& error) override {
        std::lock_guard lk(mutex_);
        // A close without an error still stores a text, because wait() takes a non-empty string as
        // the end of the connection.
        disconnectError_ = error ? error->description() : "disconnected";
        cv_.notify_all();
    }
    // Waits until `count` lines are in or the connection ended.
    std::size_t wait(std::size_t count) {
        std::unique_lock lk(mutex_);
        // An early end or the time limit returns the count reached, so a failed expectation shows
        // how far the reads got.
        cv_.wait_for(lk, std::chrono::seconds(120), [&] { return lines_ >= count || !disconnectError_.empty(); });
        return lines_;
    }
    bool outOfOrder() {
        std::lock_guard lk(mutex_);
        return outOfOrder_;
    }
    std::string disconnectError() {
        std::lock_guard lk(mutex_);
        return disconnectError_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t lines_ = 0;
    bool outOfOrder_ = false;
    std::string disconnectError_;
};

TEST(QuillonAsyncSocketTest, ManyReadsSatisfiedFromTheBufferAreTakenInOrder) {
    constexpr std::size_t kLines = 1'000'000;
    gateways::TestHTTPServer server(nullptr);
    server.setRawHandler([](const gateways::HTTPRequest&) {
        std::string lines;
        for (std::size_t i = 0; i < kLines; ++i) lines += "\n";
        return gateways::RawHTTPAnswer{lines, true};
    });
    auto delegate = std::make_shared<LineCounter>();
    auto socket = QuillonAsyncSocket::create(delegate, platform::dispatch::createSerialQueue("test.lines"));
    std::shared_ptr<platform::Error> error;
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", server.port(), 30, &error));
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    socket->writeData(platform::Bytes(request.begin(), request.end()), 30, -1);
    // All reads are queued without waiting for any answer, so they pile up while the lines arrive.
    // With a million of them, handling that nested one call deeper per satisfied read would risk
    // running out of stack.
    for (std::size_t i = 0; i < kLines; ++i) socket->readDataToData(platform::Bytes{'\n'}, -1, static_cast<long>(i));
    EXPECT_EQ(delegate->wait(kLines), kLines) << delegate->disconnectError();
    EXPECT_FALSE(delegate->outOfOrder());
    socket->disconnect();
}

}  // namespace
