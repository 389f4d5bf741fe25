// The China Telecom gateway's answer: its JSON, and the enciphered "data" opened with the call's key.
#include "FuzzSupport.h"
#include "carriers/china-telecom/QuillonCrypt.h"
#include "carriers/china-telecom/QuillonParasUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzzsupport::text(data, size));
    const std::string key = "0123456789abcdef";
    if (auto answer = QuillonParasUtil::dicFromJsonStr(text)) {
        auto it = answer->find("data");
        if (it != answer->end() && it->second.isString())
            if (auto plain = QuillonCrypt::decrypt(it->second.asString(), key)) (void)QuillonParasUtil::dicFromJsonStr(*plain);
    }
    if (auto plain = QuillonCrypt::decrypt(text, key)) (void)QuillonParasUtil::dicFromJsonStr(*plain);
    return 0;
}
