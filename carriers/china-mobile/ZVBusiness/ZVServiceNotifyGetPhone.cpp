/*
 * Carries a get-phone request on after the gateway answers it with a redirect: the redirect
 * address is fetched, its bytes are kept as text, and that text is posted to an address rebuilt
 * from the original request. The steps pass values through the service's own data ("pplocation",
 * "data", "originalRequest"), so the redirect has to be handled before the notify request can be
 * built. Each step either starts the next network call or finishes the service with a result, and
 * the network callbacks hold a shared pointer to the service meanwhile.
 */
#include "carriers/china-mobile/ZVBusiness/ZVServiceNotifyGetPhone.h"

#include "carriers/china-mobile/ZVBusiness/ZVGatewayConfig.h"
#include "carriers/china-mobile/ZVNetworking/ZVServiceNetwork.h"
#include "platform/foundation/Clock.h"

using platform::Dictionary;
using platform::Value;

namespace {

bool isUnicom(const ZVService& s) { return platform::textOrNumber(s.dataForKey("operatortype")) == "2"; }

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUTF8(const platform::Bytes& b) {
    std::size_t i = 0;
    while (i < b.size()) {
        const unsigned c = b[i];
        std::size_t n;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // Subtracting keeps the check free of overflow. A sequence cut off at the end fails: with
        // size 5, i = 3 and n = 2, only 2 bytes are left where 3 are needed.
        if (b.size() - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends
            // as 0x20AC.
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        // Indexed by n, the smallest code point that needs that many continuation bytes. C0 80
        // decodes to 0, below kMin[1] = 0x80, so it is refused.
        static constexpr unsigned kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// A pplocation is a path (with an optional query) on the China Mobile gateway: nothing that could
// make the address say something else.
bool isSoundPPLocation(const std::string& p) {
    if (p.empty() || p.find("://") != std::string::npos || p.rfind("//", 0) == 0) return false;
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
    // fail the <= 0x20 test. A '#' would turn the rest into a fragment.
    for (unsigned char c : p)
        if (c <= 0x20 || c == 0x7F || c == '#' || c == '\\') return false;
    return true;
}

}  // namespace

void ZVServiceNotifyGetPhone::finishWithCode(const char* code) {
    finishServiceWithResult(Value(Dictionary{{"resultCode", code}}));
}

void ZVServiceNotifyGetPhone::serviceNetworkDisposedRedirectionResponse(const platform::URLResponse& response) {
    const Value described(Dictionary{{"statusCode", static_cast<std::int64_t>(response.statusCode)},
                                     {"Location", response.header("Location")},
                                     {"pplocation", response.header("pplocation")}});
    ZVGatewayConfig::print("重定向", described);
    // Counting comes before comparing, so three redirects pass and the fourth ends the chain.
    // Nothing here resets the counter; it belongs to the service object.
    if (++redirects_ > kMaxRedirects) {
        ZVGatewayConfig::print("重定向次数过多", described);
        finishWithCode("200038");
        return;
    }
    if (!boolValueForKey("wapCarrier")) {
        ZVGatewayConfig::print("移动网关发生重定向", described);
        finishWithCode("200038");
        return;
    }
    const std::string pplocation = response.header("pplocation");
    // Stored only when present, so a later redirect without the header leaves the earlier value
    // for notifyRequest().
    if (!pplocation.empty()) setData(Value(pplocation), "pplocation");

    const bool unicom = isUnicom(*this);
    // The type names the request about to start, while the code below belongs to the one that has
    // just ended in a redirect. The code of the new request is added when its answer arrives.
    addDataForArrayKey(Value(unicom ? "getUnicomMobile" : "getTelecomMobile"), "interfaceType");
    addDataForArrayKey(Value(std::to_string(response.statusCode)), "interfaceCode");
    addDataForArrayKey(Value(platform::Clock::monotonic()), "interfaceElasped");

    std::string location = response.redirectLocation.empty() ? response.header("Location") : response.redirectLocation;
    auto target = platform::URLComponents::parse(location);
    if (location.empty() || !target || (target->scheme != "http" && target->scheme != "https")) {
        ZVGatewayConfig::print("重定向地址不合法", Value(location));
        finishWithCode("200038");
        return;
    }
    auto request = requestWithURL(location, std::string("GET"), Value(Dictionary{}));
    if (!request) {
        finishWithCode("200038");
        return;
    }
    request->timeoutInterval = requestTimeout();
    request->maxBodyBytes = kMaxAnswerBytes;
    // The callback owns a reference, so the service outlives the request even if its starter lets
    // go.
    auto self = std::static_pointer_cast<ZVServiceNotifyGetPhone>(shared_from_this());
    serviceNetwork()->startNetworkInService(
        self, kZVNetworkTypeCarrier, request,
        Dictionary{{kZVNetworkConfigResponseData, kZVNetworkConfigResponseOrigin}},
        [self](const Value& answer) { self->startNotifyWithWapData(answer); });
}

void ZVServiceNotifyGetPhone::startNotifyWithWapData(const Value& wapData) {
    if (!wapData.isBytes()) {
        ZVGatewayConfig::print("WapData类型异常", Value(wapData.isDictionary() ? "NSDictionary" : "NSObject"));
        // A failure dictionary that already carries a code is passed on whole, which keeps the
        // network's own reason.
        if (wapData.isDictionary() && wapData.contains("resultCode"))
            finishServiceWithResult(wapData);
        else
            finishWithCode("200038");
        return;
    }
    addDataForArrayKey(Value("200"), "interfaceCode");
    const platform::Bytes& bytes = wapData.asBytes();
    if (bytes.size() > kMaxAnswerBytes || !isUTF8(bytes)) {
        ZVGatewayConfig::print("Data转字符串失败", Value(static_cast<std::int64_t>(bytes.size())));
        finishWithCode("200038");
        return;
    }
    // Has to be stored before notifyRequest() runs, which reads it back for the body.
    setData(Value(std::string(bytes.begin(), bytes.end())), "data");
    auto request = notifyRequest();
    if (!request) {
        ZVGatewayConfig::print("Notify请求为空", Value());
        finishWithCode("200086");
        return;
    }
    if (ZVGatewayConfig::printing()) {
        Dictionary shown{{"url", request->url}, {"method", request->method}, {"data", "******"}};
        ZVGatewayConfig::print("Notify Request", Value(shown));
    }
    const bool unicom = isUnicom(*this);
    addDataForArrayKey(Value(unicom ? "getNewUnicomPhoneNumberNotify" : "getNewTelecomPhoneNumberNotify"),
                       "interfaceType");
    addDataForArrayKey(Value(platform::Clock::monotonic()), "interfaceElasped");
    auto self = std::static_pointer_cast<ZVServiceNotifyGetPhone>(shared_from_this());
    serviceNetwork()->startNetworkInService(self, kZVNetworkTypeGateway, request, [self](const Value& answer) {
        self->finishServiceWithResult(answer.isDictionary() ? answer : Value(Dictionary{{"resultCode", "200064"}}));
    });
}

// Replaces everything from the first "/rs" on with pplocation. Path "/a/rs/b" and pplocation
// "notify?x=1" give "/a/notify?x=1", which splits into path "/a/notify" and query "x=1". Without
// "/rs" the whole path stays and pplocation is appended.
void ZVServiceNotifyGetPhone::notifyURLFromURLComponents(platform::URLComponents& components,
                                                         const std::string& pplocation) {
    const std::string& path = components.path;
    const auto rs = path.find("/rs");
    std::string newPath = rs == std::string::npos ? path : path.substr(0, rs);
    newPath += pplocation.rfind("/", 0) == 0 ? pplocation : "/" + pplocation;
    const auto q = newPath.find('?');
    if (q != std::string::npos) {
        const std::string query = newPath.substr(q + 1);
        // A bare trailing '?' is dropped from the path and leaves the original query in force.
        if (!query.empty()) components.query = query;
        newPath.resize(q);
    }
    components.path = newPath;
}

std::optional<platform::URLRequest> ZVServiceNotifyGetPhone::notifyRequest() {
    const Value pp = dataForKey("pplocation");
    const Value original = dataForKey("originalRequest");
    if (!pp.isString() || !isSoundPPLocation(pp.asString())) return std::nullopt;
    auto components = platform::URLComponents::parse(original["url"].asString());
    if (!components) return std::nullopt;
    notifyURLFromURLComponents(*components, pp.asString());
    Dictionary body;
    // Query items move into the POST body; when a name repeats, the last value wins, and an item
    // without a value becomes an empty string. The query is then cleared so they are not sent
    // twice.
    for (const auto& item : components->queryItems()) body[item.name] = item.value.value_or("");
    components->query.reset();
    // Last, so that no query item can stand in for the other carrier's answer.
    body["data"] = dataForKey("data").asString();
    Dictionary headers = original["headers"].asDictionary();
    // The header follows the body's version, replacing the one copied from the original request.
    if (body.count("ver")) headers["interfaceVersion"] = body["ver"];
    auto request = requestWithURL(components->string(), std::string("POST"),
                                  Value(Dictionary{{kZVHTTPRequestHead, headers}, {kZVHTTPRequestBody, body}}));
    if (request) request->timeoutInterval = requestTimeout();
    return request;
}
