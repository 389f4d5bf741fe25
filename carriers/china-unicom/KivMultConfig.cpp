/*
 * Holds the app id, app secret and time-out in one struct behind one mutex, and looks up the RSA
 * key and the fallback keys in the platform Settings on each call. Getters return copies, so no
 * caller keeps a reference into the guarded state.
 */
#include "carriers/china-unicom/KivMultConfig.h"

#include <mutex>

#include "platform/foundation/Duration.h"
#include "platform/foundation/Settings.h"

namespace {

struct State {
    std::mutex mutex;
    std::string appId;
    std::string appSecret;
    double timeout = 0;
};

State& state() {
    // Created on first use and not destroyed, so a run still working at process exit finds a live
    // mutex.
    static State* s = new State;
    return *s;
}

}  // namespace

void KivMultConfig::setAppId(const std::string& appId) {
    std::lock_guard lock(state().mutex);
    state().appId = appId;
}

std::string KivMultConfig::getAppId() {
    std::lock_guard lock(state().mutex);
    return state().appId;
}

void KivMultConfig::setAppSecret(const std::string& appSecret) {
    std::lock_guard lock(state().mutex);
    state().appSecret = appSecret;
}

std::string KivMultConfig::getAppSecret() {
    std::lock_guard lock(state().mutex);
    return state().appSecret;
}

std::string KivMultConfig::getRSAKey() { return platform::Settings::shared().value(kRSAKeySetting); }

std::string KivMultConfig::getFallbackSessionKey() {
    return platform::Settings::shared().value(kFallbackSessionKeySetting);
}

std::string KivMultConfig::getFallbackWrappedKey() {
    return platform::Settings::shared().value(kFallbackWrappedKeySetting);
}

std::string KivMultConfig::getVersion() { return std::string("4.1.3") + "IR02" + "B0320"; }

void KivMultConfig::setTimeout(double seconds) {
    std::lock_guard lock(state().mutex);
    state().timeout = seconds;
}

double KivMultConfig::getTimeout() {
    std::lock_guard lock(state().mutex);
    // A stored 0 or -1 gives 5.0; a positive value goes through boundedSeconds first.
    return state().timeout > 0 ? platform::boundedSeconds(state().timeout) : 5.0;
}
