// ZVSDKLogin: the China Mobile client's process-wide facade: registration of the access id and key,
// the time-out, console printing, the number fetch, the number-verification token and the deletion
// of the cached scrip. Settings go to memory storage (ZVSDKStorage); each operation's own values are
// also handed to its run, so two operations started together keep theirs. Completions run on the
// main thread, once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "carriers/china-mobile/ZVBusiness/ZVServiceOperation.h"
#include "carriers/china-mobile/ZVBusiness/ZVStatistics.h"
#include "platform/foundation/Value.h"

class ZVSDKLogin : public platform::Object {
public:
    using Completion = std::function<void(const platform::Value& result)>;

    static constexpr double kDefaultTimeoutMs = 8000;

    static ZVSDKLogin& shareLogin();

    // Stores "appid" and "appkey", puts "timeOut" back to 8000 and stores "sdkVersion".
    void registerAppId(const std::string& appId, const std::string& appKey);
    // Milliseconds; 0 or less stores 8000.
    void setTimeoutInterval(double milliseconds);
    void printConsoleEnable(bool enable);

    // The masked number: the completion gets the result; the info is then sent as a log record.
    void getPhoneNumberCompletion(Completion completion);
    // The number-verification token (capability "50", "mobileAuth_ios"), number fetched first. The
    // overload carries its own time-out (milliseconds; 0 or less: 8000).
    void mobileAuthCompletion(Completion completion);
    void mobileAuthCompletion(Completion completion, double timeoutMs);

    // Removes the scrip cache from persistent and memory storage; YES when either entry existed.
    bool delectScrip();

    // {"carrier": integer carrier code, "networkType": integer network type} of the diagnosis.
    platform::Dictionary networkInfo() const;

    const std::shared_ptr<ZVStatistics>& statistics() const { return statistics_; }

    std::string className() const override { return "ZVSDKLogin"; }

private:
    ZVSDKLogin();
    void runWithLog(const std::string& requestType, const platform::Value& userCapaid, double timeoutMs,
                    bool token, Completion completion);

    std::shared_ptr<ZVStatistics> statistics_;
};
