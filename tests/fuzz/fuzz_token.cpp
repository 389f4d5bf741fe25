// Tokens handed back by an application's server: opened and read without trusting their form.
#include "FuzzSupport.h"
#include "common/GQSecurityUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string token(fuzzsupport::text(data, size));
    (void)GQSecurityUtils::openToken(token, "fuzz-secret");
    (void)GQSecurityUtils::tokenAccessId(token);
    (void)GQSecurityUtils::decryptAES(token, "0123456789abcdef");
    (void)GQSecurityUtils::decrypt3DES(token, "com.example.fuzz");
    return 0;
}
