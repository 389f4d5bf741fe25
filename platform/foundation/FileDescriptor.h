// A file descriptor closed when its owner goes.
#pragma once

#include <unistd.h>

#include <utility>

namespace platform {

// Owns one descriptor, with -1 for none: a move hands it on and leaves -1 behind, so the
// destructor of a moved-from object closes nothing.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    // From here on the caller must close the descriptor; the destructor finds -1 and leaves it
    // alone.
    int release() { return std::exchange(fd_, -1); }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace platform
