// The user-defaults file as found on disk: whatever it holds, loading keeps the process alive.
#include <fstream>

#include "FuzzSupport.h"
#include "platform/foundation/UserDefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzsupport::home() + "/fuzz.defaults";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    platform::UserDefaults store(path);
    (void)store.dictionaryRepresentation();
    (void)store.stringForKey("nvk_configCode");
    return 0;
}
