/*
 * Turns the three entry operations into runs: each passes its request type to start, which wraps
 * the listener in a KivResultUtils and queues one KivAccOpen run on the global queue. App id and
 * secret are stored process-wide in KivMultConfig, not per run. A process-wide counter goes up
 * before a run is queued and comes down when its listener has been served.
 */
#include "carriers/china-unicom/KivAuthHelper.h"

#include <atomic>

#include "carriers/china-unicom/KivAccOpen.h"
#include "carriers/china-unicom/KivMultConfig.h"
#include "carriers/china-unicom/KivUpload.h"

namespace {
std::atomic<int> gRunsInFlight{0};
}  // namespace

int KivAuthHelper::runsInFlight() { return gRunsInFlight.load(); }

KivAuthHelper::KivAuthHelper() : workQueue_(platform::dispatch::globalQueue()) {}

KivAuthHelper& KivAuthHelper::getInstance() {
    static KivAuthHelper* instance = new KivAuthHelper;
    return *instance;
}

std::string KivAuthHelper::sdkVersion() { return KivMultConfig::getVersion(); }

void KivAuthHelper::initWithAppId(const std::string& appId, const std::string& appSecret) {
    KivMultConfig::setAppId(appId);
    KivMultConfig::setAppSecret(appSecret);
    KivUpload::getInstance().uploadLog("1001", "");
}

void KivAuthHelper::getAccessCode(double timeout, int netType, Listener listener) {
    start(timeout, netType, KivAccOpen::AccessCode, std::move(listener));
}

void KivAuthHelper::mobileAuth(double timeout, int netType, Listener listener) {
    start(timeout, netType, KivAccOpen::Verification, std::move(listener));
}

void KivAuthHelper::login(double timeout, int netType, Listener listener) {
    start(timeout, netType, KivAccOpen::Login, std::move(listener));
}

void KivAuthHelper::start(double timeout, int netType, int type, Listener listener) {
    // Made before anything can fail, so the failure below goes through the same one-shot deliverer.
    ++gRunsInFlight;
    auto resultUtils = std::make_shared<KivResultUtils>([listener = std::move(listener)](const platform::Dictionary& d) {
        // The destructor lowers the count after the listener returns or throws, and also when the
        // listener is empty. A listener that calls runsInFlight therefore still finds its own run
        // counted.
        struct Done {
            ~Done() { --gRunsInFlight; }
        } done;
        if (listener) listener(d);
    });
    workQueue_->async([timeout, netType, type, resultUtils] {
        try {
            // The shared value belongs to whichever run wrote it last; this run keeps its own
            // limit through the argument on the next line.
            KivMultConfig::setTimeout(timeout);
            KivAccOpen::initWithListener(resultUtils, timeout)->getAccessCode(netType, type);
        } catch (...) {
            resultUtils->sendFail("sdk异常", "");
        }
    });
}
