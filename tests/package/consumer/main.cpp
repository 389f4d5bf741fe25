// An application of its own, built against the installed package: it reaches into each of the four
// libraries with the include lines the libraries use among themselves.
#include <cstdio>

#include "core/GQCommonHandler.h"
#include "core/NVKResultCode.h"
#include "carriers/china-telecom/QuillonSDKVersion.h"
#include "carriers/china-mobile/ZVBusiness/ZVSDKVersion.h"
#include "platform/foundation/JSON.h"

int main() {
    platform::Dictionary report{
        {"version", GQCommonHandler::sharedInstance().getVersion()},
        {"success", NVKResultCode::code(NVKResult::Success, 1)},
        {"telecom", std::string(QuillonSDKVersionString())},
        {"mobile", std::string(ZVSDKVersionString())},
    };
    auto text = platform::writeJSON(report);
    if (!text) return 1;
    std::printf("%s\n", text->c_str());
    return 0;
}
