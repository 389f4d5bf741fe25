#include "platform/device/DeviceProfile.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/foundation/JSON.h"

namespace platform {

namespace {

// Thrown inside the parser only; fromJSON turns it into the error text.
struct ProfileError {
    std::string message;
};

// Builds the message from the full member path: where "bundle.identifier" and expected "text" give
// "bundle.identifier" in quotes, then must be text.
[[noreturn]] void fail(const std::string& where, const char* expected) {
    throw ProfileError{"\"" + where + "\" must be " + expected};
}

// The pointer leads into the dictionary itself, so it is good only while that dictionary lives
// unchanged.
const Value* member(const Dictionary& d, const std::string& key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

// An explicit null counts as absent, while an empty string is kept as a value. The prefix in where
// carries its own trailing dot and serves only the error text.
std::optional<std::string> optText(const Dictionary& d, const std::string& key, const std::string& where) {
    const Value* v = member(d, key);
    if (!v || v->isNull()) return std::nullopt;
    if (!v->isString()) fail(where + key, "text");
    return v->asString();
}

const Dictionary* optObject(const Dictionary& d, const std::string& key, const std::string& where) {
    const Value* v = member(d, key);
    if (!v || v->isNull()) return nullptr;
    if (!v->isDictionary()) fail(where + key, "an object");
    return &v->asDictionary();
}

// Booleans are refused explicitly, so true cannot pass as a number even if Value counts it as one.
double number(const Dictionary& d, const std::string& key, const std::string& where, double fallback) {
    const Value* v = member(d, key);
    if (!v || v->isNull()) return fallback;
    if (!v->isNumber() || v->isBool()) fail(where + key, "a number");
    return v->asDouble();
}

bool boolean(const Dictionary& d, const std::string& key, const std::string& where, bool fallback) {
    const Value* v = member(d, key);
    if (!v || v->isNull()) return fallback;
    if (!v->isBool()) fail(where + key, "true or false");
    return v->asBool();
}

// Takes the path without a trailing dot, unlike the helpers above, because the path itself is
// named when the value is not an object.
CarrierInfo carrier(const Value& v, const std::string& where) {
    if (!v.isDictionary()) fail(where, "an object");
    const auto& d = v.asDictionary();
    const std::string w = where + ".";
    CarrierInfo c;
    c.carrierName = optText(d, "carrierName", w);
    c.mobileCountryCode = optText(d, "mobileCountryCode", w);
    c.mobileNetworkCode = optText(d, "mobileNetworkCode", w);
    c.isoCountryCode = optText(d, "isoCountryCode", w);
    return c;
}

// Fills a default-built profile member by member. A throw from any helper discards the partly
// filled profile, so callers get a whole profile or none.
DeviceProfile parse(const Dictionary& root) {
    DeviceProfile p;
    p.systemVersion = optText(root, "systemVersion", "").value_or("");
    // Left unset when absent, because resolvedModelIdentifier falls back only then; an empty
    // string counts as set and stops the fallback.
    p.modelIdentifier = optText(root, "modelIdentifier", "");
    p.simulator = boolean(root, "simulator", "", false);
    p.deviceKind = optText(root, "deviceKind", "").value_or("");

    if (const Dictionary* b = optObject(root, "bundle", "")) {
        p.bundleIdentifier = optText(*b, "identifier", "bundle.");
        if (const Dictionary* info = optObject(*b, "info", "bundle.")) p.bundleInfo = *info;
    }

    if (const Dictionary* t = optObject(root, "telephony", "")) {
        if (const Value* dc = member(*t, "defaultCarrier"); dc && !dc->isNull())
            p.defaultCarrier = carrier(*dc, "telephony.defaultCarrier");
        if (const Dictionary* sp = optObject(*t, "serviceProviders", "telephony.")) {
            // Built apart and then assigned, so an empty object gives a present but empty map,
            // while an absent or null member leaves the field unset.
            std::map<std::string, CarrierInfo> providers;
            for (const auto& [slot, c] : *sp) providers[slot] = carrier(c, "telephony.serviceProviders." + slot);
            p.serviceProviders = std::move(providers);
        }
        p.dataServiceIdentifier = optText(*t, "dataServiceIdentifier", "telephony.");
        if (const Dictionary* rat = optObject(*t, "radioAccessTechnology", "telephony.")) {
            for (const auto& [slot, name] : *rat) {
                // Null is an error here, unlike for the optional members, since each listed slot
                // must name a technology.
                if (!name.isString()) fail("telephony.radioAccessTechnology." + slot, "text");
                p.radioAccessTechnology[slot] = name.asString();
            }
        }
    }

    p.statusBarCarrierName = optText(root, "statusBarCarrierName", "");

    if (auto r = optText(root, "reachability", "")) {
        // The match is exact and case-sensitive; an empty string is an error too, and only absence
        // or null keeps NotReachable.
        if (*r == "none") p.reachability = ReachabilityStatus::NotReachable;
        else if (*r == "wifi") p.reachability = ReachabilityStatus::ReachableViaWiFi;
        else if (*r == "cellular") p.reachability = ReachabilityStatus::ReachableViaWWAN;
        else fail("reachability", "\"none\", \"wifi\" or \"cellular\"");
    }

    if (const Dictionary* s = optObject(root, "screen", "")) {
        ScreenInfo& sc = p.screen;
        // The fallback is the value ScreenInfo already holds, so a screen object with only scale 3
        // still has width 375, height 812 and status bar height 20.
        sc.width = number(*s, "width", "screen.", sc.width);
        sc.height = number(*s, "height", "screen.", sc.height);
        sc.scale = number(*s, "scale", "screen.", sc.scale);
        sc.statusBarHeight = number(*s, "statusBarHeight", "screen.", sc.statusBarHeight);
        if (const Dictionary* in = optObject(*s, "safeAreaInsets", "screen.")) {
            sc.safeAreaInsets.top = number(*in, "top", "screen.safeAreaInsets.", 0);
            sc.safeAreaInsets.left = number(*in, "left", "screen.safeAreaInsets.", 0);
            sc.safeAreaInsets.bottom = number(*in, "bottom", "screen.safeAreaInsets.", 0);
            sc.safeAreaInsets.right = number(*in, "right", "screen.safeAreaInsets.", 0);
        }
        // Checked after the read, and only when a screen object is given; otherwise the default
        // scale of 2 stands.
        if (sc.scale <= 0) fail("screen.scale", "a positive number");
    }

    if (const Value* list = member(root, "interfaceAddresses"); list && !list->isNull()) {
        // An empty array still sets the field, to an empty list, which differs from leaving it
        // unset.
        if (!list->isArray()) fail("interfaceAddresses", "an array");
        std::vector<InterfaceAddress> addresses;
        int i = 0;
        for (const Value& e : list->asArray()) {
            // The index moves on before any check, so a fault in the second entry is reported as
            // interfaceAddresses[1].
            const std::string where = "interfaceAddresses[" + std::to_string(i++) + "]";
            if (!e.isDictionary()) fail(where, "an object");
            const auto& d = e.asDictionary();
            InterfaceAddress a;
            auto name = optText(d, "interface", where + ".");
            auto addr = optText(d, "address", where + ".");
            auto family = optText(d, "family", where + ".");
            // These three members are required within an entry. The address may be empty text and
            // its form is not checked against the family.
            if (!name || name->empty()) fail(where + ".interface", "non-empty text");
            if (!addr) fail(where + ".address", "text");
            if (!family || (*family != "ipv4" && *family != "ipv6")) fail(where + ".family", "\"ipv4\" or \"ipv6\"");
            a.interface = *name;
            a.address = *addr;
            a.ipv6 = *family == "ipv6";
            a.up = boolean(d, "up", where + ".", true);
            addresses.push_back(std::move(a));
        }
        p.interfaceAddresses = std::move(addresses);
    }
    return p;
}

// The profile pointer starts at a default profile and is only ever swapped for a newly made one,
// so readers need no null check. The mutex guards both pointer and count.
struct CurrentProfile {
    std::mutex mutex;
    std::shared_ptr<const DeviceProfile> profile = std::make_shared<const DeviceProfile>();
    std::uint64_t generation = 0;
};

// Created on first use and never deleted, so code that runs during exit still finds a live mutex
// and profile.
CurrentProfile& holder() {
    static auto* h = new CurrentProfile;  // read during exit too
    return *h;
}

}  // namespace

double DeviceProfile::systemVersionNumber() const {
    // Leading whitespace, an optional sign, digits with at most one decimal point.
    std::size_t i = 0;
    const std::string& s = systemVersion;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Digits must be seen before the text counts as a number: "-" or "." alone gives 0, as does
    // "iOS 13", where the scan stops at the first letter.
    bool digits = false, point = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') digits = true;
        else if (s[i] == '.' && !point) point = true;
        else break;
    }
    if (!digits) return 0;
    // Only the scanned part goes to strtod, which would otherwise also take exponents and
    // hexadecimal. For "12.4.1" the scan ends at the second point and passes "12.4".
    return std::strtod(s.substr(start, i - start).c_str(), nullptr);
}

std::optional<std::string> DeviceProfile::resolvedModelIdentifier() const {
    if (modelIdentifier) return modelIdentifier;
    // A simulator profile never falls through to uname; without the variable it has no model.
    if (simulator) {
        const char* env = std::getenv("SIMULATOR_MODEL_IDENTIFIER");
        if (env) return std::string(env);
        return std::nullopt;
    }
    return unameMachine();
}

std::optional<CarrierInfo> DeviceProfile::effectiveDefaultCarrier() const {
    if (defaultCarrier) return defaultCarrier;
    if (!serviceProviders || serviceProviders->empty()) return std::nullopt;
    // An ordered map makes the last fallback stable: without slot 1 the provider with the lowest
    // key is used.
    if (auto it = serviceProviders->find(kSlot1ServiceIdentifier); it != serviceProviders->end()) return it->second;
    return serviceProviders->begin()->second;
}

std::optional<std::string> DeviceProfile::currentRadioAccessTechnology() const {
    if (radioAccessTechnology.empty()) return std::nullopt;
    if (dataServiceIdentifier) {
        // A data-service identifier with no radio entry does not end the search; it falls through
        // to slot 1 and then to the lowest key.
        if (auto it = radioAccessTechnology.find(*dataServiceIdentifier); it != radioAccessTechnology.end())
            return it->second;
    }
    if (auto it = radioAccessTechnology.find(kSlot1ServiceIdentifier); it != radioAccessTechnology.end())
        return it->second;
    return radioAccessTechnology.begin()->second;
}

// The error text is written only on failure, so a caller should judge by the returned optional and
// not by the string. A null error pointer is accepted.
std::optional<DeviceProfile> DeviceProfile::fromJSON(std::string_view text, std::string* error) {
    auto setError = [&](std::string m) {
        if (error) *error = std::move(m);
    };
    auto root = parseJSON(text);
    if (!root) {
        setError("device profile: not JSON text");
        return std::nullopt;
    }
    if (!root->isDictionary()) {
        setError("device profile: the top level must be an object");
        return std::nullopt;
    }
    try {
        return parse(root->asDictionary());
    } catch (const ProfileError& e) {
        setError("device profile: " + e.message);
        return std::nullopt;
    }
}

std::optional<DeviceProfile> DeviceProfile::loadFile(const std::string& path, std::string* error) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "device profile: cannot read " + path + ": " + (errno ? std::strerror(errno) : "cannot open");
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return fromJSON(text.str(), error);
}

// Copies the shared pointer under the lock. A caller's snapshot stays alive and unchanged after a
// later setCurrent.
std::shared_ptr<const DeviceProfile> DeviceProfile::current() {
    auto& h = holder();
    std::lock_guard lk(h.mutex);
    return h.profile;
}

void DeviceProfile::setCurrent(DeviceProfile profile) {
    // The new profile is allocated before the lock is taken, which keeps the locked part down to a
    // swap and a count.
    auto next = std::make_shared<const DeviceProfile>(std::move(profile));
    auto& h = holder();
    {
        std::lock_guard lk(h.mutex);
        h.profile.swap(next);
        ++h.generation;
    }
    // The previous profile (now in `next`) is released outside the lock.
}

void DeviceProfile::resetCurrent() { setCurrent(DeviceProfile{}); }

// Starts at 0 and changes together with the profile. A reader that caches should read this before
// current(): a change in between then only causes another recomputation, while the reverse order
// could tie old facts to the new count.
std::uint64_t DeviceProfile::generation() {
    auto& h = holder();
    std::lock_guard lk(h.mutex);
    return h.generation;
}

std::optional<std::string> unameMachine() {
    struct utsname u {};
    // A failed call and an empty machine field both become none, so callers never get empty text
    // from here.
    if (uname(&u) != 0 || u.machine[0] == '\0') return std::nullopt;
    return std::string(u.machine);
}

}  // namespace platform
