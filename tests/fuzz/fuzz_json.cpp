// JSON text: the reader, and everything that walks what it builds (writer, descriptions).
#include "FuzzSupport.h"
#include "platform/foundation/JSON.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto v = platform::parseJSON(fuzzsupport::text(data, size));
    if (!v) return 0;
    (void)platform::describeCapped(*v, platform::kMaxLogTextBytes);
    (void)v->description();
    auto compact = platform::writeJSON(*v);
    auto pretty = platform::writeJSON(*v, true);
    if (!compact || !pretty) return 0;  // numbers too large for JSON (read as infinity) are refused
    // What the writer gives, the reader takes back as the same value.
    auto again = platform::parseJSON(*compact);
    if (!again || !(*again == *v) || !platform::parseJSON(*pretty)) std::abort();
    return 0;
}
