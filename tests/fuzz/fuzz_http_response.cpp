// HTTP/1.1 answers read from a raw socket, fed in pieces: the first byte chooses the piece size.
#include <algorithm>

#include "FuzzSupport.h"
#include "platform/net/HTTPResponseReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    for (bool head : {false, true}) {
        platform::HTTPReaderLimits limits;
        limits.maxBodyBytes = 1u << 20;
        platform::HTTPResponseReader reader(limits, head);
        std::size_t at = 1;
        while (at < size && reader.state() == platform::HTTPResponseReader::State::Incomplete) {
            const std::size_t n = std::min(piece, size - at);
            reader.feed(data + at, n);
            at += n;
        }
        reader.finish();
        (void)reader.failureText();
    }
    return 0;
}
