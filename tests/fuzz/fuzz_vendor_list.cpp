// The maker's gateway's vendor-list answer, decoded into a scene's carrier configurations.
#include "FuzzSupport.h"
#include "common/NVKRequest.h"
#include "core/NVKVendorListAnswer.h"
#include "platform/foundation/JSON.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Called for its side effects: the temporary home and the loopback settings must be in place
    // before anything is decoded.
    fuzzsupport::home();
    auto answer = platform::parseJSON(fuzzsupport::text(data, size));
    if (!answer) return 0;
    auto request = NVKRequest::requestWithServiceType(3);
    // Both passes share one parsed answer and one request object; only the milestone differs
    // between them.
    for (std::int64_t milestone : {0, 1}) {
        request->milestone = milestone;
        (void)NVKDecodeVendorListAnswer(true, "", "0123456789abcdef", *answer, std::string("scene-fuzz"), request, std::nullopt);
    }
    return 0;
}
