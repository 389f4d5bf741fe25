/*
 * Formats a title and a value as one line for the installed sink or standard error. Both print
 * methods end in emit, which masks the content first; they differ in whether an argument or the
 * stored debug flag permits printing. The sink and its mutex are shared by the whole process.
 */
#include "carriers/china-mobile/ZVModules/ZVLogger/ZVConsoleLogger.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"

using namespace platform;

namespace {

std::mutex& sinkMutex() {
    // Never freed, so a line logged while static objects are destroyed at exit still finds a live
    // mutex.
    static std::mutex* m = new std::mutex;
    return *m;
}

std::function<void(const std::string&)>& sink() {
    static auto* s = new std::function<void(const std::string&)>;
    return *s;
}

bool isSecretKey(const std::string& key) {
    static const std::set<std::string> kSecrets = {"appkey", "scrip", "phonescrip", "token", "sign",
                                                   "privateKey", "openId", "accessToken"};
    return kSecrets.count(key) != 0;
}

void emit(const std::string& title, const Value& content) {
    const std::string line = "[HollinUISDK] " + title + ": " + ZVConsoleLogger::masked(content).description();
    // Held while the sink runs, so lines come out one at a time. The mutex is not recursive: a
    // sink must not log or call setSink.
    std::lock_guard lk(sinkMutex());
    if (sink()) {
        sink()(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

}  // namespace

Value ZVConsoleLogger::masked(const Value& content) {
    if (content.isDictionary()) {
        Dictionary out;
        for (const auto& [k, v] : content.asDictionary()) {
            // A null stays visible, which shows that the value was missing.
            out[k] = (isSecretKey(k) && !v.isNull()) ? Value("******") : masked(v);
        }
        return out;
    }
    if (content.isArray()) {
        Array out;
        for (const auto& v : content.asArray()) out.push_back(masked(v));
        return out;
    }
    return content;
}

void ZVConsoleLogger::printConsoleWithTitile(const std::string& title, const Value& content, bool control) {
    if (control) emit(title, content);
}

void ZVConsoleLogger::internalPrintConsoleWithTitile(const std::string& title, const Value& content) {
    if (ZVSDKStorage::memoryObjectWithKey(kZVStorageDebugControl).asBool()) emit(title, content);
}

void ZVConsoleLogger::setSink(std::function<void(const std::string&)> newSink) {
    std::lock_guard lk(sinkMutex());
    sink() = std::move(newSink);
}
