#include "carriers/china-mobile/ZVBusiness/ZVServiceOperation.h"

#include <atomic>
#include <mutex>

#include "carriers/china-mobile/ZVBusiness/ZVGatewayConfig.h"
#include "carriers/china-mobile/ZVBusiness/ZVService.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceGetPhone.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceGetToken.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceLogReport.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceNotifyGetPhone.h"
#include "carriers/china-mobile/ZVModules/ZVDataSource/ZVSDKDataSource.h"
#include "carriers/china-mobile/ZVModules/ZVError/ZVSDKErrorDescription.h"
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"
#include "carriers/china-mobile/ZVNetworking/ZVServiceNetwork.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Clock.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kScripCacheKey = kZVStorageScripCacheKey;
// Entries of the request data that no caller needs: secrets of the run.
constexpr const char* kPrivateDataKeys[] = {"appkey", "privateKey", kZVServiceSDKConfig};

// Raised when work starts and lowered in the main-queue block after the completion has returned,
// so a run still counts while its completion is waiting or running.
std::atomic<std::int64_t> gActiveRuns{0};

void registerClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        ZVService::registerServiceClass<ZVServiceGetPhone>("ZVServiceGetPhone");
        ZVService::registerServiceClass<ZVServiceNotifyGetPhone>("ZVServiceNotifyGetPhone");
        ZVService::registerServiceClass<ZVServiceGetToken>("ZVServiceGetToken");
        ZVService::registerServiceClass<ZVServiceLogReport>("ZVServiceLogReport");
    });
}

std::mutex gNetworkClassMutex;
ZVServiceNetworkClass gNetworkClass;

// Returns a copy taken under the lock, so a service being built is unaffected by a concurrent
// setNetworkClass(). It is read anew for each service.
ZVServiceNetworkClass networkClass() {
    std::lock_guard lk(gNetworkClassMutex);
    return gNetworkClass ? gNetworkClass : ZVServiceNetworkClass(ZVNetworkManager::networkClass());
}

std::shared_ptr<ZVService> makeService(const char* className) {
    registerClasses();
    return ZVService::serviceLinkedWithClassNames(Value(Array{Value(className)}), networkClass());
}

// Brings codes to text so they can be compared with the string constants: integer 103000 becomes
// "103000". A missing, empty or otherwise typed code counts as "200064".
std::string codeOf(const Value& answer) {
    const Value& v = answer["resultCode"];
    if (v.isString() && !v.asString().empty()) return v.asString();
    if (v.isInteger()) return std::to_string(v.asInteger());
    return "200064";
}

// The scrip cache record while it lasts: memory first, then persistent storage.
std::optional<Dictionary> cachedScrip() {
    Value record = ZVSDKStorage::memoryObjectWithKey(kScripCacheKey);
    // Persistent storage is read only when memory holds no dictionary. A record in memory that has
    // expired or lacks a scrip ends the lookup with nothing.
    if (!record.isDictionary()) record = ZVSDKStorage::persistentObjectWithKey(kScripCacheKey, "NSMutableDictionary");
    if (!record.isDictionary()) return std::nullopt;
    const Value& scrip = record["phonescrip"];
    if (!scrip.isString() || scrip.asString().empty() || ZVService::isPhonescripExpired(record["phonescripED"]))
        return std::nullopt;
    return record.asDictionary();
}

class Run : public std::enable_shared_from_this<Run> {
public:
    enum class Kind { GetPhone, Token };

    Run(Kind kind, bool useGetPhone, Value given, ZVOperationSettings settings, ZVServiceOperation::Completion completion)
        : kind_(kind), useGetPhone_(useGetPhone), given_(std::move(given)), settings_(std::move(settings)),
          completion_(std::move(completion)) {}

    void start() {
        ++gActiveRuns;
        registerClasses();
        auto self = shared_from_this();
        timer_ = platform::dispatch::TimerSource::create(platform::dispatch::globalQueue());
        // setTimer() is given seconds: the default of 8000 ms becomes 8.0.
        timer_->setTimer(settings_.timeOutMs / 1000.0);
        // The run owns the timer and the timer owns this handler, so a strong pointer here would
        // form a cycle and keep the run alive.
        std::weak_ptr<Run> weak = self;
        timer_->setEventHandler([weak] {
            if (auto run = weak.lock()) run->end(Dictionary{{"resultCode", kZVTimeoutCode}}, false);
        });
        timer_->resume();
        // Started after the timer, so time spent generating the data counts towards the time-out.
        ZVSDKDataSource::generateDataCompletion([self](const Dictionary& data) { self->onData(data); });
    }

private:
    bool ended() const { return ended_.load(); }

    void onData(Dictionary data) {
        if (ended()) return;
        data["timeOut"] = std::to_string(static_cast<long long>(settings_.timeOutMs));
        data["requestType"] = settings_.requestType;
        // A null setting also removes any value the data source supplied, so the run's settings
        // decide in both cases.
        if (settings_.userCapaid.isNull())
            data.erase("userCapaid");
        else
            data["userCapaid"] = settings_.userCapaid;
        data[kZVServiceSDKConfig] = ZVGatewayConfig::sdkConfig();
        {
            std::lock_guard lk(mutex_);
            data_ = std::move(data);
        }
        // A number run fetches whatever useGetPhone_ says; the flag matters only to token runs.
        if (kind_ == Kind::GetPhone || useGetPhone_) {
            fetchNumber();
            return;
        }
        // The data of an earlier number fetch stands in for a new one; without a scrip in it, the
        // cached scrip record does while it lasts.
        {
            Value given = given_;
            // The cached record replaces the given data as a whole, so the masked number and the
            // scrip come from the same fetch rather than being mixed.
            if (!given["phonescrip"].isString() || given["phonescrip"].asString().empty())
                if (auto record = cachedScrip()) given = Value(*record);
            std::lock_guard lk(mutex_);
            for (const char* key : {"securityPhone", "phonescrip", "phonescripED", "operatorName", "operatortype"}) {
                const Value& v = given[key];
                // Null entries are skipped so that they do not wipe out values from the data
                // source, such as its "operatortype".
                if (!v.isNull()) data_[key] = v;
            }
        }
        runToken();
    }

    // Hands out a copy, so services and storage can work on it without the lock being held.
    Dictionary data() {
        std::lock_guard lk(mutex_);
        return data_;
    }

    // Starts the service unless its gateway is closed; answers NO when the run ended there.
    bool startService(const std::shared_ptr<ZVService>& service, ZVServiceCompletion completion) {
        if (!service) {
            end(Dictionary{{"resultCode", "200027"}}, false);
            return false;
        }
        const Dictionary d = data();
        service->mergeResult(Value(d));
        if (!service->shouldAccessServiceGateway()) {
            end(Dictionary{{"resultCode", kZVGatewayClosedCode}}, false);
            return false;
        }
        {
            std::lock_guard lk(mutex_);
            active_ = service;
        }
        // The order of publishing and checking closes a race with end(), which sets ended_ first
        // and takes active_ afterwards. If the run ended before this check, the request is not
        // started; if it ends later, end() finds the service in active_ and can cancel it.
        if (ended()) return false;
        service->accessServiceWithData(Value(d), Value(Array{}), std::move(completion));
        // A time-out that came while the request was being started finds it in active_ and stops it.
        return true;
    }

    void fetchNumber() {
        if (auto record = cachedScrip()) {
            {
                std::lock_guard lk(mutex_);
                for (const auto& [k, v] : *record) data_[k] = v;
            }
            numberFetched(Dictionary{{"resultCode", kZVSuccessCode}, {"securityPhone", (*record)["securityPhone"]}});
            return;
        }
        auto service = makeService("ZVServiceNotifyGetPhone");
        auto self = shared_from_this();
        // The service keeps its completion until it ends its chain, which a service that got no
        // answer never does: the completion holds it weakly, so the two do not keep each other.
        std::weak_ptr<ZVService> weak = service;
        startService(service, [self, weak](const Value& result, const Array& results) {
            if (auto chain = weak.lock()) self->onNumber(chain, result, results);
        });
    }

    // The service's request has ended: nothing of it is left to stop.
    void settled() {
        // Without this, end() would find a finished service in active_ and call cancelAll() on its
        // network manager.
        std::lock_guard lk(mutex_);
        active_.reset();
    }

    void onNumber(const std::shared_ptr<ZVService>& service, const Value& result, const Array& results) {
        settled();
        if (ended()) return;
        // Falls back from the direct result to the last entry of the results, then to an empty
        // dictionary, which codeOf() turns into "200064".
        const Value answer = !result.isNull() ? result : (results.empty() ? Value(Dictionary{}) : results.back());
        const std::string code = codeOf(answer);
        const Dictionary serviceData = service->allData();
        {
            std::lock_guard lk(mutex_);
            // The get-phone exchange (and the redirect and notify that followed) as one interface log.
            auto get = [&](const char* key) {
                auto it = serviceData.find(key);
                return it == serviceData.end() ? Value(Array{}) : it->second;
            };
            Value elapsed = get("interfaceElasped");
            Value codes = get("interfaceCode");
            // Adds the closing time and the final code, which the service itself had no later step
            // to record. After a redirect, interfaceCode can thus receive 302 from the redirect,
            // 200 from the other carrier's answer and 103000 here.
            elapsed.mutableArray().push_back(Value(platform::Clock::monotonic()));
            codes.mutableArray().push_back(Value(code));
            Dictionary log{{"interfaceElasped", Value(ZVService::interfaceElaspedsWithTimings(elapsed))},
                           {"interfaceCode", codes},
                           {"interfaceType", get("interfaceType")}};
            Value& logs = data_["interfaceLogs"];
            if (!logs.isArray()) logs = Value(Array{});
            logs.mutableArray().push_back(Value(log));
            // Only non-empty strings from a successful answer are taken over, so a failure leaves
            // earlier values alone. "operatortype" is not among them; the one already in data_
            // goes into the cache record below.
            if (code == kZVSuccessCode)
                for (const char* key : {"securityPhone", "phonescrip", "phonescripED", "operatorName"}) {
                    const Value& v = answer[key];
                    if (v.isString() && !v.asString().empty()) data_[key] = v;
                }
            // Other keys the services learnt on the way, for the log record.
            for (const char* key : {"pplocation"}) {
                auto it = serviceData.find(key);
                if (it != serviceData.end()) data_[key] = it->second;
            }
        }
        if (code == kZVSuccessCode) {
            // data() locks mutex_ again, and std::mutex is not recursive, so this must stay
            // outside the block above.
            const Dictionary d = data();
            auto scrip = d.find("phonescrip");
            if (scrip != d.end()) {
                Dictionary record;
                for (const char* key : {"phonescrip", "phonescripED", "operatorName", "securityPhone", "operatortype"}) {
                    auto it = d.find(key);
                    if (it != d.end()) record[key] = it->second;
                }
                // Written to both stores, so cachedScrip() finds the new record in memory at once
                // and can still find it in persistent storage when memory holds none.
                ZVSDKStorage::setPersistentObject(Value(record), kScripCacheKey);
                ZVSDKStorage::setMemoryObject(Value(record), kScripCacheKey);
            }
        }
        numberFetched(Dictionary{{"resultCode", code}, {"desc", answer["desc"]}});
    }

    // Takes just the code from the answer; number, scrip and operator come from data_, so callers
    // have to store those first. A token run with both number and scrip goes on to the token step,
    // and all other cases end the run here.
    void numberFetched(const Dictionary& answer) {
        const std::string code = codeOf(Value(answer));
        const Dictionary d = data();
        auto text = [&](const char* key) {
            auto it = d.find(key);
            return it != d.end() && it->second.isString() ? it->second.asString() : std::string();
        };
        // A success code alone is not enough: with "103000" but no masked number, a number run
        // ends with success false.
        const bool gotNumber = code == kZVSuccessCode && !text("securityPhone").empty();
        if (kind_ == Kind::Token && gotNumber && !text("phonescrip").empty()) {
            runToken();
            return;
        }
        Dictionary result{{"resultCode", code}};
        if (!text("operatortype").empty()) result["operatortype"] = text("operatortype");
        if (!text("securityPhone").empty()) result["securityPhone"] = text("securityPhone");
        // The number step succeeded but cannot feed the token step, so its "103000" must not be
        // reported as the outcome of a token run.
        if (kind_ == Kind::Token && code == kZVSuccessCode) result["resultCode"] = "200064";  // no scrip to exchange
        end(result, kind_ == Kind::GetPhone && gotNumber);
    }

    void runToken() {
        if (ended()) return;
        auto service = makeService("ZVServiceGetToken");
        auto self = shared_from_this();
        std::weak_ptr<ZVService> weak = service;  // as in fetchNumber()
        startService(service, [self, weak](const Value&, const Array& results) {
            if (auto chain = weak.lock()) self->onToken(chain, results);
        });
    }

    void onToken(const std::shared_ptr<ZVService>& service, const Array& results) {
        settled();
        if (ended()) return;
        // An empty result list is treated as an answer with "200064", so the run ends with a code
        // either way.
        const Value answer = results.empty() ? Value(Dictionary{{"resultCode", "200064"}}) : results.back();
        {
            std::lock_guard lk(mutex_);
            // The service was started with the run's data, earlier logs included, so its array
            // replaces the run's; appending it would list those entries twice.
            const Value logs = service->dataForKey("interfaceLogs");
            if (logs.isArray()) data_["interfaceLogs"] = logs;
        }
        const bool gotToken = codeOf(answer) == kZVSuccessCode && answer["token"].isString() &&
                              !answer["token"].asString().empty();
        end(answer.asDictionary(), gotToken);
    }

public:
    // May be called from the timer, a network callback or the starting code. The atomic exchange
    // lets the first caller through and turns the rest away, which is what makes moving
    // completion_ and lowering the counter happen once.
    void end(Dictionary result, bool success) {
        if (ended_.exchange(true)) return;
        if (timer_) timer_->cancel();
        std::shared_ptr<ZVService> active;
        Dictionary info;
        {
            std::lock_guard lk(mutex_);
            // Moved out under the lock but cancelled after it is released: a callback triggered by
            // cancelAll() could call settled(), which needs the same mutex.
            active = std::move(active_);
            info = data_;
        }
        // A request still running (the time-out came first) belongs to a run that has ended: stop it.
        if (active)
            if (auto manager = std::dynamic_pointer_cast<ZVNetworkManager>(active->serviceNetwork())) manager->cancelAll();

        const std::string code = codeOf(Value(result));
        // Stores the code as text even if the service gave a number or none, and the description
        // below is looked up from it, replacing any "desc" the service returned.
        result["resultCode"] = code;
        result["desc"] = ZVSDKErrorDescription(code);
        auto trace = info.find("traceId");
        result["traceId"] = trace != info.end() ? trace->second : Value("");
        // Erased from the copy, before it is handed to the completion as info.
        for (const char* key : kPrivateDataKeys) info.erase(key);
        info["resultCode"] = code;
        info["responseTime"] = ZVService::currentTimestamp();
        Value& elapsed = info["elapsedTime"];
        if (!elapsed.isArray()) elapsed = Value(Array{});
        elapsed.mutableArray().push_back(Value(std::to_string(platform::Clock::monotonic())));

        auto completion = std::move(completion_);
        // The block captures the values it needs rather than the run, so the run can be destroyed
        // before the main queue gets to it.
        platform::dispatch::MainQueue::shared().async(
            [completion, result = Value(std::move(result)), success, info = Value(std::move(info))] {
                if (completion) completion(result, success, info);
                --gActiveRuns;
            });
    }

private:
    const Kind kind_;
    const bool useGetPhone_;
    const Value given_;
    const ZVOperationSettings settings_;
    ZVServiceOperation::Completion completion_;
    std::shared_ptr<platform::dispatch::TimerSource> timer_;
    std::atomic<bool> ended_{false};
    // Guards data_ and active_. The const members above need no lock, and ended_ is atomic so that
    // it can be checked without one.
    std::mutex mutex_;
    Dictionary data_;
    // The service whose request may still be running; null between steps and after the end.
    std::shared_ptr<ZVService> active_;
};

void startRun(Run::Kind kind, bool useGetPhone, const Value& given, const ZVOperationSettings& settings,
              ZVServiceOperation::Completion completion) {
    // This pointer is gone on return. From then on the run lives through the callback given to the
    // data source, as the timer holds only a weak pointer.
    auto run = std::make_shared<Run>(kind, useGetPhone, given, settings, std::move(completion));
    run->start();
}

}  // namespace

ZVOperationSettings ZVOperationSettings::fromMemory() {
    ZVOperationSettings s;
    s.requestType = ZVSDKStorage::memoryObjectWithKey("requestType").asString();
    s.userCapaid = ZVSDKStorage::memoryObjectWithKey("userCapaid");
    const Value t = ZVSDKStorage::memoryObjectWithKey("timeOut");
    // The stored value may be a number or text: "5000" gives 5000, while "abc" parses as 0 and so
    // falls back to 8000 below.
    const double ms = t.isNumber() ? t.asDouble() : std::strtod(t.asString().c_str(), nullptr);
    s.timeOutMs = ms > 0 ? ms : 8000;
    return s;
}

void ZVServiceOperation::performGetPhoneServiceCompletion(Completion completion) {
    performGetPhoneServiceCompletion(std::move(completion), ZVOperationSettings::fromMemory());
}

void ZVServiceOperation::performGetPhoneServiceCompletion(Completion completion, const ZVOperationSettings& settings) {
    startRun(Run::Kind::GetPhone, true, Value(), settings, std::move(completion));
}

void ZVServiceOperation::performLoginServiceUseGetPhone(bool useGetPhone, Completion completion) {
    performLoginServiceUseGetPhone(useGetPhone, Value(), std::move(completion), ZVOperationSettings::fromMemory());
}

void ZVServiceOperation::performLoginServiceUseGetPhone(bool useGetPhone, Completion completion,
                                                        const ZVOperationSettings& settings) {
    performLoginServiceUseGetPhone(useGetPhone, Value(), std::move(completion), settings);
}

void ZVServiceOperation::performLoginServiceUseGetPhone(bool useGetPhone, const Value& data, Completion completion) {
    performLoginServiceUseGetPhone(useGetPhone, data, std::move(completion), ZVOperationSettings::fromMemory());
}

void ZVServiceOperation::performLoginServiceUseGetPhone(bool useGetPhone, const Value& data, Completion completion,
                                                        const ZVOperationSettings& settings) {
    startRun(Run::Kind::Token, useGetPhone, data, settings, std::move(completion));
}

void ZVServiceOperation::performLoginServiceForType(const std::string& requestType, bool useGetPhone,
                                                    Completion completion) {
    performLoginServiceForType(requestType, useGetPhone, std::move(completion), ZVOperationSettings::fromMemory());
}

void ZVServiceOperation::performLoginServiceForType(const std::string& requestType, bool useGetPhone,
                                                    Completion completion, ZVOperationSettings settings) {
    // The explicit type overrides the one in the settings; they are passed by value, so the
    // caller's copy keeps its own.
    settings.requestType = requestType;
    startRun(Run::Kind::Token, useGetPhone, Value(), settings, std::move(completion));
}

void ZVServiceOperation::performLogServiceWithData(const Value& data, std::function<void()> completion) {
    registerClasses();
    auto service = makeService("ZVServiceLogReport");
    auto log = std::dynamic_pointer_cast<ZVServiceLogReport>(service);
    if (!log || !data.isDictionary()) {
        if (completion) platform::dispatch::MainQueue::shared().async(completion);
        return;
    }
    // Counted only after the early return above, whose completion does not lower the counter. The
    // decrement is in the sent handler.
    ++gActiveRuns;
    Dictionary record = data.asDictionary();
    record[kZVServiceSDKConfig] = ZVGatewayConfig::sdkConfig();
    // The caller's own values win; memory storage and the current time only fill gaps. The SDK
    // configuration above is overwritten regardless.
    for (const char* key : {"appid", "sdkVersion"})
        if (!record.count(key)) record[key] = ZVSDKStorage::memoryObjectWithKey(key);
    if (!record.count("responseTime")) record["responseTime"] = ZVService::currentTimestamp();
    // Set before the service is started, so the handler is in place however soon the record is
    // sent. It ignores the outcome: the completion runs whether or not sending succeeded.
    log->setSentHandler([completion](bool) {
        platform::dispatch::MainQueue::shared().async([completion] {
            if (completion) completion();
            --gActiveRuns;
        });
    });
    log->accessServiceWithData(Value(record), Value(Array{}), nullptr);
}

const char* ZVServiceOperation::scripCacheKey() { return kScripCacheKey; }

std::int64_t ZVServiceOperation::activeRuns() { return gActiveRuns.load(); }

void ZVServiceOperation::setNetworkClass(ZVServiceNetworkClass networkClass) {
    std::lock_guard lk(gNetworkClassMutex);
    gNetworkClass = std::move(networkClass);
}
