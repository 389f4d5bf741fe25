/*
 * Implements the shared parts of a service chain: a name-to-factory registry, helpers that build
 * requests, JSON and signing texts, and the locked data each service carries.
 * serviceLinkedWithClassNames turns a list of names into linked services, and
 * accessServiceWithData then loads a service with the data, results and completion of a run. The
 * registry has its own mutex, separate from each service's lock_. Neither mutex is recursive, so
 * code holding one must not call another method that takes it.
 */
#include "carriers/china-mobile/ZVBusiness/ZVService.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "carriers/china-mobile/ZVModules/ZVLogger/ZVConsoleLogger.h"
#include "carriers/china-mobile/ZVNetworking/ZVServiceNetwork.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/URL.h"

using namespace platform;

namespace {

struct Registry {
    // Guards classes; hold it for map access, not while a factory runs.
    std::mutex mutex;
    std::map<std::string, ZVServiceClassFactory> classes;
};

Registry& rawRegistry() {
    static Registry* r = new Registry;  // never destroyed: lookups may run while the process exits
    return *r;
}

// The registry, with the package's own classes registered on first use.
Registry& registry() {
    static std::once_flag packageClasses;
    // Registration done inside this call has to reach the map through rawRegistry(), as
    // registerClass does. Going through registry() would enter call_once again on the same flag
    // and hang.
    std::call_once(packageClasses, [] { ZVServiceRegisterPackageClasses(); });
    return rawRegistry();
}

std::shared_ptr<Error> makeError(const std::string& domain, std::int64_t code, const char* key, const std::string& text) {
    return std::make_shared<Error>(domain, code, Dictionary{{key, text}});
}

void deliver(const std::shared_ptr<Error>& err, std::shared_ptr<Error>* slot, const char* operation) {
    // A caller that passes a slot takes over the reporting, so nothing is printed in that case.
    if (slot) {
        *slot = err;
    } else {
        ZVConsoleLogger::internalPrintConsoleWithTitile(operation, Value(err));
    }
}

// The text a value prints as inside a joined signing text.
std::string textOf(const Value& v) {
    // Text is used as it stands, without quotes, and null adds nothing; other kinds, such as
    // arrays, fall back to their description.
    if (v.isString()) return v.asString();
    if (v.isNumber()) return textOrNumber(v);
    if (v.isNull()) return {};
    return v.description();
}

}  // namespace

ZVService::ZVService(const ZVServiceNetworkClass& networkClass) {
    // With an empty class serviceNetwork_ stays null, so users of serviceNetwork() must check it.
    if (networkClass) serviceNetwork_ = networkClass();
}

ZVService::~ZVService() = default;

void ZVService::registerClass(const std::string& className, ZVServiceClassFactory factory) {
    Registry& r = rawRegistry();
    std::lock_guard lk(r.mutex);
    // An empty factory removes the name, which is how unregisterClass works; the map therefore
    // never holds a factory that cannot be called.
    if (factory) {
        r.classes[className] = std::move(factory);
    } else {
        r.classes.erase(className);
    }
}

void ZVService::unregisterClass(const std::string& className) { registerClass(className, nullptr); }

ObjectRef ZVService::serviceWithClassName(const Value& className, const ZVServiceNetworkClass& networkClass) {
    if (!className.isString() || !networkClass) return nullptr;
    // The factory is copied out under the lock and called after its release, so a constructor may
    // use the registry itself and a concurrent unregisterClass cannot destroy the factory during
    // the call.
    ZVServiceClassFactory factory;
    {
        Registry& r = registry();
        std::lock_guard lk(r.mutex);
        auto it = r.classes.find(className.asString());
        if (it == r.classes.end()) return nullptr;
        factory = it->second;
    }
    return factory(networkClass);
}

std::shared_ptr<ZVService> ZVService::serviceLinkedWithClassNames(const Value& classNames,
                                                                  const ZVServiceNetworkClass& networkClass) {
    if (!classNames.isArray() || classNames.asArray().empty()) return nullptr;
    const Array& names = classNames.asArray();
    // The first name is stricter than the rest: if it makes nothing, or an object that is not a
    // ZVService, there is no chain at all.
    auto first = std::dynamic_pointer_cast<ZVService>(serviceWithClassName(names.front(), networkClass));
    if (!first) return nullptr;
    std::shared_ptr<ZVService> current = first;
    for (std::size_t i = 1; i < names.size() && current; ++i) {
        ObjectRef made = serviceWithClassName(names[i], networkClass);
        if (!made) continue;
        // setNext stores null for an object that is not a service, so next() then returns null and
        // the loop stops. With names A, missing, B the chain is A to B; with A, non-service, B it
        // is A alone.
        current->setNext(made);
        current = current->next();
    }
    return first;
}

std::string ZVService::URLEncodingWithString(const std::string& text) {
    // The query's allowed characters are the fragment's.
    return addingPercentEncodingForURLFragment(text);
}

std::string ZVService::currentTimestamp() {
    // Each call works on its own values: nothing shared between threads.
    const double now = Clock::now().timeIntervalSince1970;
    // Splits the time into whole seconds for the calendar fields and a fraction for the
    // milliseconds: 1700000000.25 gives 1700000000 and 250. The cap keeps the last field at three
    // digits.
    const double whole = std::floor(now);
    int millis = static_cast<int>((now - whole) * 1000.0);
    if (millis > 999) millis = 999;
    const DateComponents c = componentsOfDate(Date{whole}, TimeZone::local());
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld%02d%02d%02d%02d%02d%03d", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute, c.second, millis);
    return buf;
}

std::optional<Value> ZVService::jsonFromString(const std::string& text, std::shared_ptr<Error>* error) {
    // Checked before parsing so that empty text gets its own domain and code instead of the
    // general JSON error.
    if (text.empty()) {
        deliver(makeError("ZVStringToJSONDomain", -1, "NSLocalizedFailureReason", "Not UTF-8 string"), error,
                "jsonFromString:error:");
        return std::nullopt;
    }
    auto json = parseJSON(text);
    if (!json) {
        deliver(makeError("NSCocoaErrorDomain", 3840, "NSDebugDescription", "The data couldn't be read as JSON."),
                error, "jsonFromString:error:");
        return std::nullopt;
    }
    return json;
}

std::optional<Bytes> ZVService::dataFromJSON(const Value& json, std::shared_ptr<Error>* error) {
    if (json.isNull()) {
        deliver(makeError("ZVJSONToDataDomain", -1, "NSLocalizedFailureReason", "JSON is nil"), error,
                "dataFromJSON:error:");
        return std::nullopt;
    }
    // Just arrays and dictionaries are accepted at the top level; a bare number or text leaves
    // this empty and takes the same error path as a failed write.
    auto text = (json.isArray() || json.isDictionary()) ? writeJSON(json, true) : std::nullopt;
    if (!text) {
        deliver(makeError("NSCocoaErrorDomain", -1, "NSLocalizedDescription", "Invalidate JSON object"), error,
                "dataFromJSON:error:");
        return std::nullopt;
    }
    return Bytes(text->begin(), text->end());
}

std::optional<URLRequest> ZVService::requestWithURL(const std::optional<std::string>& url,
                                                    const std::optional<std::string>& method, const Value& data) {
    if (!url) return std::nullopt;
    const std::string& u = *url;
    const auto schemeEnd = u.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0) return std::nullopt;
    const std::string scheme = u.substr(0, schemeEnd);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    const std::size_t hostStart = schemeEnd + 3;
    const std::size_t hostEnd = u.find_first_of("/?#", hostStart);
    if (u.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart).empty()) {
        return std::nullopt;
    }
    // Spaces and control characters anywhere in the address refuse it, so callers must encode them
    // first. The unsigned type matters: with a signed char, UTF-8 bytes above 0x7f would be
    // negative and fail the test as well.
    for (unsigned char ch : u) {
        if (ch <= 0x20 || ch == 0x7f) return std::nullopt;
    }

    URLRequest request;
    request.url = u;
    request.method = method ? *method : "GET";
    request.timeoutInterval = 60;
    // A redirect is not followed automatically; a service learns of it through
    // serviceNetworkDisposedRedirectionResponse.
    request.followRedirects = false;
    const Value& head = data[kZVHTTPRequestHead];
    if (head.isDictionary()) {
        for (const auto& [name, value] : head.asDictionary()) {
            if (value.isString() || value.isNumber()) request.headers.emplace_back(name, textOrNumber(value));
        }
    }
    // The upper-case copy is for the comparison alone; "post" gets a body but is still sent as
    // "post".
    std::string upper = request.method;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (upper == "POST") {
        // No error slot is passed, so a body that cannot be written is reported on the console and
        // the request is still returned, with an empty body.
        if (auto body = dataFromJSON(data[kZVHTTPRequestBody])) request.body.assign(body->begin(), body->end());
    }
    return request;
}

std::string ZVService::sortedValuesInDictionary(const Value& dictionary, const Value& keys, const std::string& separator) {
    if (!dictionary.isDictionary() || !keys.isArray() || keys.asArray().empty()) return {};
    std::string out;
    // The order is that of keys, not alphabetical, and the separator follows each position even
    // when the value is absent or the key is not text. For keys a, b, c with a="1", c="3" and "&"
    // the result is "1&&3&", so positions stay fixed.
    for (const Value& key : keys.asArray()) {
        if (key.isString()) out += textOf(dictionary[key.asString()]);
        out += separator;
    }
    return out;
}

Array ZVService::interfaceElaspedsWithTimings(const Value& timings) {
    // Each text needs a pair of neighbours, so n timings give n-1 texts and fewer than two give an
    // empty array.
    if (!timings.isArray() || timings.asArray().size() < 2) return {};
    const Array& t = timings.asArray();
    Array out;
    for (std::size_t i = 1; i < t.size(); ++i) {
        const double ms = (t[i].asDouble() - t[i - 1].asDouble()) * 1000.0 + 0.5;
        out.emplace_back(std::to_string(static_cast<long long>(std::round(ms))));
    }
    return out;
}

std::optional<Dictionary> ZVService::fetchValuesWithKeysMap(const Value& keysMap, const Value& dataSource) {
    if (!keysMap.isDictionary() || keysMap.asDictionary().empty() || !dataSource.isDictionary() ||
        dataSource.asDictionary().empty()) {
        return std::nullopt;
    }
    Dictionary out;
    // Renames while copying: the map {"x": "y"} with the source {"x": "1"} gives {"y": "1"}. Null
    // values and targets that are not text are left out, and when two sources share a target the
    // later one visited wins.
    for (const auto& [source, target] : keysMap.asDictionary()) {
        if (!target.isString()) continue;
        const Value& v = dataSource[source];
        if (!v.isNull()) out[target.asString()] = v;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// The base ignores the configuration and calls the virtual URL(), so a subclass overriding just
// URL() answers here too.
std::optional<std::string> ZVService::URLWithDomainConfig(const Value&) const { return URL(); }

void ZVService::setNext(const ObjectRef& next) {
    // The cast gives null for a null or foreign object, so storing its result also clears an
    // earlier link.
    auto service = std::dynamic_pointer_cast<ZVService>(next);
    std::lock_guard lk(lock_);
    next_ = std::move(service);
}

std::shared_ptr<ZVService> ZVService::next() const {
    std::lock_guard lk(lock_);
    return next_;
}

ZVServiceCompletion ZVService::completion() const {
    std::lock_guard lk(lock_);
    // Returns a copy and leaves completionTaken_ alone, so reading the completion does not use it
    // up.
    return completion_;
}

void ZVService::accessServiceWithData(const Value& data, const Value& results, ZVServiceCompletion completion) {
    std::lock_guard lk(lock_);
    if (data.isDictionary()) {
        // Incoming entries replace those with the same key, while results are appended, so a
        // service used twice keeps what the first run left.
        for (const auto& [k, v] : data.asDictionary()) serviceData_[k] = v;
    }
    if (results.isArray()) {
        for (const auto& r : results.asArray()) results_.push_back(r);
    }
    completion_ = std::move(completion);
    // Re-arms the at-most-once rule for the new completion; without this a reused service would
    // still count as finished.
    completionTaken_ = false;
}

void ZVService::serviceNetworkDisposedRedirectionResponse(const URLResponse&) {}

void ZVService::setData(const Value& value, const std::string& key) {
    std::lock_guard lk(lock_);
    if (value.isNull()) {
        serviceData_.erase(key);
    } else {
        serviceData_[key] = value;
    }
}

Value ZVService::dataForKey(const std::string& key) const {
    std::lock_guard lk(lock_);
    auto it = serviceData_.find(key);
    // A copy leaves the lock, so the caller can read it while other threads change the entry.
    return it != serviceData_.end() ? it->second : Value();
}

bool ZVService::boolValueForKey(const std::string& key) const {
    // dataForKey takes the lock itself; holding lock_ here would deadlock.
    const Value v = dataForKey(key);
    return (v.isNumber() || v.isString()) && v.asBool();
}

std::int64_t ZVService::integerValueForKey(const std::string& key) const {
    const Value v = dataForKey(key);
    return (v.isNumber() || v.isString()) ? v.asInteger() : 0;
}

void ZVService::addDataForArrayKey(const Value& value, const std::string& key) {
    if (value.isNull()) return;
    std::lock_guard lk(lock_);
    auto it = serviceData_.find(key);
    // The array must have been stored with setData beforehand; it is not created here, and a value
    // of another kind is not replaced.
    if (it == serviceData_.end() || !it->second.isArray()) return;
    it->second.mutableArray().push_back(value);
}

void ZVService::removeDataForKeys(const std::vector<std::string>& keys) {
    // One lock spans the whole loop, so another thread sees the keys either all present or all
    // gone.
    std::lock_guard lk(lock_);
    for (const auto& k : keys) serviceData_.erase(k);
}

Dictionary ZVService::allData() const {
    // The copy is a snapshot. allResults locks separately, so the two calls together may straddle
    // a change by another thread.
    std::lock_guard lk(lock_);
    return serviceData_;
}

Array ZVService::allResults() const {
    std::lock_guard lk(lock_);
    return results_;
}

void ZVService::mergeResult(const Value& result) {
    if (!result.isDictionary()) return;
    std::lock_guard lk(lock_);
    // Unlike setData, a null value here is stored rather than erasing the key: dataForKey reads
    // null either way, but allData still contains the entry.
    for (const auto& [k, v] : result.asDictionary()) serviceData_[k] = v;
}

void ZVService::addResult(const Value& result) {
    // Other kinds are dropped silently, whereas accessServiceWithData appends the elements of its
    // array unchecked.
    if (!result.isDictionary()) return;
    std::lock_guard lk(lock_);
    results_.push_back(result);
}
