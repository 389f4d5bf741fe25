// Keyed archives as stored in the user defaults and the encrypted caches.
#include "FuzzSupport.h"
#include "platform/foundation/KeyedArchiver.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const platform::Bytes bytes(data, data + size);
    auto v = platform::KeyedArchiver::unarchivedValue(bytes, {"NSDictionary", "NSArray", "NSMutableDictionary", "NSString",
                                                              "NSNumber", "NSData", "NSNull"});
    if (!v) return 0;
    (void)platform::describeCapped(*v, platform::kMaxLogTextBytes);
    auto again = platform::KeyedArchiver::archivedData(*v);
    if (!again) return 0;
    auto back = platform::KeyedArchiver::unarchivedValue(*again, {"NSDictionary", "NSArray", "NSMutableDictionary",
                                                                  "NSString", "NSNumber", "NSData", "NSNull"});
    // Compared as bytes: a NaN read back is the same NaN, though never equal to itself.
    if (!back || platform::KeyedArchiver::archivedData(*back) != again) std::abort();
    return 0;
}
