// The application's authentication info string: the input is the decrypted text, enciphered as an
// application would before it reaches the parser.
#include <memory>

#include "FuzzSupport.h"
#include "common/GQSecurityUtils.h"
#include "common/NVKRequest.h"
#include "core/NVKBizServiceV2.h"
#include "platform/device/DeviceProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::home();
    static auto* service = [] {
        platform::DeviceProfile::update([](platform::DeviceProfile& p) { p.bundleIdentifier = "com.example.fuzz"; });
        return new NVKBizServiceV2();
    }();
    const std::string plain(fuzzsupport::text(data, size));
    for (const auto& info : {GQSecurityUtils::encrypt3DES(plain, "com.example.fuzz"), std::optional<std::string>(plain)}) {
        if (!info) continue;
        auto request = NVKRequest::requestWithServiceType(2);
        request->milestone = 1;
        request->setParam("info", *info);
        service->parseSDKInfoWithRequest(request, [](const NVKResponseRef&) {});
    }
    return 0;
}
