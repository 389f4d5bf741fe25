// The device profile the host program loads from JSON.
#include "FuzzSupport.h"
#include "platform/device/DeviceProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    (void)platform::DeviceProfile::fromJSON(fuzzsupport::text(data, size), &error);
    return 0;
}
