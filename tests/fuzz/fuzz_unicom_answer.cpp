// The China Unicom pre-check answer: its JSON, and the "data" cipher text (hexadecimal AES) opened
// with the session key and URL-decoded into JSON.
#include "FuzzSupport.h"
#include "carriers/china-unicom/KivCryptUtil.h"
#include "carriers/china-unicom/KivPhoneTools.h"
#include "platform/foundation/JSON.h"

namespace {
void open(const std::string& hex) {
    if (auto plain = KivCryptUtil::decryptAES(hex, "0123456789abcdef"))
        if (auto decoded = KivPhoneTools::URLDecoded(*plain)) (void)platform::parseJSON(*decoded);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzzsupport::text(data, size));
    if (auto answer = platform::parseJSON(text); answer && answer->isDictionary() && (*answer)["data"].isString())
        open((*answer)["data"].asString());
    open(text);
    (void)KivPhoneTools::URLDecoded(text);
    return 0;
}
