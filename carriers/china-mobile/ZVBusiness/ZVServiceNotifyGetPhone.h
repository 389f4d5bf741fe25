// ZVServiceNotifyGetPhone: the number of a China Unicom or China Telecom SIM through the China Mobile
// gateway. The gateway answers the get-phone request with a redirect to the other carrier's gateway;
// this service fetches that address from the cellular interface and posts what the other carrier
// returned back to the China Mobile gateway (the notify request), whose answer ends the chain.
//
// What the network hands over is checked: the redirect must name an http or https address, at most
// kMaxRedirects redirects are followed in one chain, the other carrier's answer is at most
// kMaxAnswerBytes of UTF-8 (the exchange stops reading there), and the notify body's "data" is written after the address's query items
// so that none of them can replace it. The notify request is printed only when printing is on, with
// the other carrier's answer masked. Every failure ends the chain once: "200038" (redirect or answer
// unusable), "200086" (no notify request), or the network's failure dictionary.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "carriers/china-mobile/ZVBusiness/ZVServiceGetPhone.h"
#include "platform/foundation/URL.h"

class ZVServiceNotifyGetPhone : public ZVServiceGetPhone {
public:
    static constexpr int kMaxRedirects = 3;
    static constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

    explicit ZVServiceNotifyGetPhone(const ZVServiceNetworkClass& networkClass) : ZVServiceGetPhone(networkClass) {}

    std::string className() const override { return "ZVServiceNotifyGetPhone"; }

    void serviceNetworkDisposedRedirectionResponse(const platform::URLResponse& response) override;
    // Rewrites the path (and, when pplocation carries one, the query) in place.
    static void notifyURLFromURLComponents(platform::URLComponents& components, const std::string& pplocation);
    std::optional<platform::URLRequest> notifyRequest();
    void startNotifyWithWapData(const platform::Value& wapData);

private:
    void finishWithCode(const char* code);
    std::atomic<int> redirects_{0};
};
