// Writes the seed corpora of the fuzz targets into the folder given (tests/fuzz/corpus): small valid
// inputs of each format, so the fuzzers start from the real shapes. Run once; the seeds are kept.
#include <filesystem>
#include <fstream>
#include <string>

#include "carriers/china-telecom/QuillonCrypt.h"
#include "carriers/china-unicom/KivCryptUtil.h"
#include "common/GQSecurityUtils.h"
#include "common/NVKVendorConfig.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/KeyedArchiver.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Set once by main before the first seed() call, which builds its paths from it.
std::string root;

// An existing folder is accepted and an existing file is truncated, so a second run replaces seeds
// of the same name. Binary mode keeps the CRLF pairs and archive bytes exactly as given.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    const std::string dir = root + "/" + target;
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

// A value the writer refuses becomes an empty string, and so an empty seed.
std::string json(const Value& v) { return platform::writeJSON(v).value_or(""); }

std::string archive(const Value& v) {
    auto b = platform::KeyedArchiver::archivedData(v);
    return b ? std::string(b->begin(), b->end()) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the corpus folder, is accepted; otherwise the exit status is 2 and
    // nothing is written.
    if (argc != 2) return 2;
    root = argv[1];
    // The same text is the key in the vendor-list, telecom, unicom and token targets, so what is
    // enciphered with it here can be opened there. Change it in all of them together.
    const std::string key = "0123456789abcdef";

    // Mixes integer, fraction, non-ASCII text, null, boolean and an empty dictionary, so one seed
    // reaches many branches of the reader and writer.
    const Value nested = Value::dictionary({{"a", Value::array({1, 2.5, "中文", Value(), true})}, {"b", Value(Dictionary{})}});
    seed("fuzz_json", "object", json(nested));
    seed("fuzz_json", "pretty", platform::writeJSON(nested, true).value_or(""));
    // A raw string, so the backslashes reach the file as JSON escapes. It holds a surrogate pair,
    // a negative zero, a number near the top of the double range and 2^64 - 1, which does not fit
    // a signed 64-bit integer.
    seed("fuzz_json", "escapes", R"(["\u00e9\ud83d\ude00\/\n", -0.0, 1e308, 18446744073709551615])");

    // Contains nvk_configCode, the key that the defaults-file target looks up after loading.
    const Value stored = Value::dictionary({{"nvk_isDemoted", true}, {"nvk_configCode", "0"}, {"count", 3},
                                            {"stamp", 1712345678.5}, {"blob", Value(platform::Bytes{1, 2, 3})},
                                            {"list", Value::array({"x", Value::dictionary({{"k", "v"}})})}});
    seed("fuzz_keyed_archive", "dictionary", archive(stored));
    seed("fuzz_keyed_archive", "array", archive(Value::array({1, "two", Value()})));
    seed("fuzz_defaults_file", "store", archive(stored));

    seed("fuzz_device_profile", "telecom",
         R"({"systemVersion":"16.2","modelIdentifier":"iPhone14,2","bundleIdentifier":"com.example.host",)"
         R"("reachability":"wwan","radioAccessTechnology":"CTRadioAccessTechnologyLTE",)"
         R"("simProviders":{"0000000100000001":{"carrierName":"中国电信","mobileCountryCode":"460","mobileNetworkCode":"11"}},)"
         R"("dataServiceIdentifier":"0000000100000001","interfaceAddresses":[{"interface":"pdp_ip0","address":"10.1.2.3"}]})");

    // Enciphers one vendor field; a failure gives an empty field instead of stopping the run.
    auto field = [&](const std::string& s) { return GQSecurityUtils::encryptAES(s, key).value_or(""); };
    seed("fuzz_vendor_list", "answer",
         json(Value::dictionary({{"code", "0"},
                                 {"msg", "success"},
                                 {"requestId", "rq-1"},
                                 {"module_list",
                                  Value::dictionary({{"module", Value::array({Value::dictionary({
                                                                    {"vendor_key", field("ct_sjl")},
                                                                    {"vendor_access_id", field("ct-id")},
                                                                    {"vendor_access_secret", field("ct-secret")},
                                                                })})}})}})));

    // Nine comma-separated fields in plain text, because the target itself enciphers the input
    // before parsing.
    seed("fuzz_info_string", "fields", "cm-id,cm-secret,cu-id,cu-secret,ct-id,ct-secret,scene-a,x,1");
    seed("fuzz_info_string", "short", "a,b,c");

    NVKVendorConfig config;
    config.vendorKey = std::string("ct_sjl");
    config.vendorAccessId = std::string("ct-id");
    // Must equal the secret that the token target passes to openToken, as the token below is made
    // from this configuration.
    config.vendorAccessSecret = std::string("fuzz-secret");
    config.sceneCode = std::string("scene-a");
    seed("fuzz_token", "token", GQSecurityUtils::getTokenWithAccessCode("AC-1", std::nullopt, &config).value_or(""));
    seed("fuzz_token", "aes", GQSecurityUtils::encryptAES("plain", key).value_or(""));

    // The inner JSON is enciphered as a whole and then placed as a string under "data", since the
    // target opens that key only when it holds a string.
    const std::string ctData = json(Value::dictionary({{"number", "189****0001"}, {"accessCode", "AC"}, {"expiredTime", 600}}));
    seed("fuzz_telecom_answer", "success",
         json(Value::dictionary({{"result", 0}, {"msg", "success"}, {"data", QuillonCrypt::encrypt(ctData, key).value_or("")}})));
    // Has no "data", so it covers an answer in which there is nothing to decipher.
    seed("fuzz_telecom_answer", "refusal", R"({"result":-8100,"msg":"refused","reqId":"r1"})");

    // Same layering as the telecom seed, but enciphered with the unicom helper, whose form the
    // unicom target opens.
    const std::string cuData = json(Value::dictionary({{"accessCode", "AC"}, {"mobile", "186****0000"}, {"expires", 120}}));
    seed("fuzz_unicom_answer", "success",
         json(Value::dictionary({{"code", "0"}, {"msg", "ok"}, {"data", KivCryptUtil::encryptAES(cuData, key).value_or("")}})));

    // The first byte is not part of the answer: the target feeds pieces of 1 + byte % 64, here 1 +
    // 7 = 8 bytes. The seeds below give pieces of 4, 64 and 2 bytes.
    seed("fuzz_http_response", "length", std::string("\x07") + "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: b\r\n\r\nhello");
    seed("fuzz_http_response", "chunked",
         std::string("\x03") + "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nT: x\r\n\r\n");
    // Has neither a length nor chunks, so the body ends only when the target calls finish().
    seed("fuzz_http_response", "close", std::string("\x3f") + "HTTP/1.0 302 Found\r\nLocation: https://127.0.0.1/x\r\n\r\nbody");
    // An interim 100 answer comes before the final 204, so the reader meets two heads in one
    // stream.
    seed("fuzz_http_response", "interim", std::string("\x01") + "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n");
    return 0;
}
