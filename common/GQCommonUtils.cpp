#include "common/GQCommonUtils.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "common/GQSecurityUtils.h"
#include "common/NVKLogSink.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/TimeZone.h"
#include "platform/net/InterfaceAddresses.h"
#include "platform/telephony/Telephony.h"
#include "platform/uikit/Application.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Lets callers treat a missing text and an empty one alike. The result may refer into the
// argument, so it must not be kept longer than the optional it came from.
const std::string& field(const std::optional<std::string>& s) {
    static const std::string* empty = new std::string;  // never destroyed: read during exit too
    return s ? *s : *empty;
}

// A slot counts as usable only with a name and both codes; the ISO country code is not required.
// An entry with a name but an empty network code is therefore passed over when a SIM is chosen.
bool complete(const std::optional<platform::CarrierInfo>& c) {
    return c && !field(c->carrierName).empty() && !field(c->mobileCountryCode).empty() &&
           !field(c->mobileNetworkCode).empty();
}

Value carrierValue(const platform::CarrierInfo& c) {
    Dictionary d;
    d["carrierName"] = field(c.carrierName);
    d["mobileCountryCode"] = field(c.mobileCountryCode);
    d["mobileNetworkCode"] = field(c.mobileNetworkCode);
    d["isoCountryCode"] = field(c.isoCountryCode);
    return Value(std::move(d));
}

// A missing carrier yields the same three keys with empty strings, so log entries have one shape.
Dictionary carrierFacts(const std::optional<platform::CarrierInfo>& c) {
    Dictionary d;
    d["carrierName"] = c ? field(c->carrierName) : std::string();
    d["mobileCountryCode"] = c ? field(c->mobileCountryCode) : std::string();
    d["mobileNetworkCode"] = c ? field(c->mobileNetworkCode) : std::string();
    return d;
}

Value providersValue(const std::optional<std::map<std::string, platform::CarrierInfo>>& providers) {
    // No provider map is logged as an empty string, which keeps it distinct from a map without
    // slots, logged as an empty dictionary.
    if (!providers) return Value("");
    Dictionary d;
    for (const auto& [slot, c] : *providers) d[slot] = carrierValue(c);
    return Value(std::move(d));
}

double systemVersion() { return platform::DeviceProfile::current()->systemVersionNumber(); }

// The carrier lock and what it guards.
struct CarrierState {
    std::mutex mutex;
    std::string optionalCarrierInfo;
};
CarrierState& carrierState() {
    static auto* s = new CarrierState;
    return *s;
}

struct OperatorState {
    std::mutex mutex;
    // Empty means that no baseline exists, which differs from a recorded id of 0.
    std::optional<std::int64_t> recorded;
};
OperatorState& operatorState() {
    static auto* s = new OperatorState;
    return *s;
}

struct UniqueIdState {
    std::mutex mutex;
    bool loaded = false;  // the keychain answered, with the item or without it
    // Both nullopt and an empty string mean that there is no usable id yet, so the next
    // getUniqueID() tries to make one.
    std::optional<std::string> kept;
};
UniqueIdState& uniqueIdState() {
    static auto* s = new UniqueIdState;
    return *s;
}

// Loading and saving must build the same name, or a stored id would not be found again. Without a
// bundle id the name is "NVK_UniqueId_(null)".
std::string uniqueIdItemName(const std::optional<std::string>& bundleId) {
    return "NVK_UniqueId_" + (bundleId ? *bundleId : std::string("(null)"));
}

// A log line gathered under the carrier lock and written after it is released, so that a log sink
// that asks for the carrier itself cannot deadlock.
struct PendingLog {
    bool info;
    std::string message;
    Dictionary details;
};

const platform::TimeZone& displayTimeZone() {
    // China has kept UTC+8 without daylight time since 1991; the fixed zone serves where no zone files exist.
    static const auto* zone = new platform::TimeZone(
        platform::TimeZone::named("Asia/Shanghai").value_or(platform::TimeZone::fixed(8 * 3600, "Asia/Shanghai")));
    return *zone;
}

std::string twoDigits(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// Reads 1 to maxDigits digits.
bool readNumber(const std::string& s, std::size_t& pos, std::size_t maxDigits, std::int64_t& out) {
    // Leaves `pos` behind the last digit taken and does not object to further digits; the caller's
    // next separator or end check rejects them. The callers ask for at most four digits, so `out`
    // cannot overflow.
    std::size_t n = 0;
    out = 0;
    // The cast is needed because isdigit() is undefined for negative char values, which bytes of
    // UTF-8 text can have.
    while (pos < s.size() && n < maxDigits && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        out = out * 10 + (s[pos++] - '0');
        ++n;
    }
    return n > 0;
}

}  // namespace

// --- Carrier -------------------------------------------------------------------------------------

GQCommonUtils::CarrierChoice GQCommonUtils::getCurrentCarrierChoice() {
    std::vector<PendingLog> logs;
    // Asked once, so one call gathers either all of its entries or none, and the provider
    // dictionary is not built when nobody listens.
    const bool logging = NVKLogSink::isActive();
    CarrierChoice choice;
    {
        CarrierState& state = carrierState();
        // Held for the whole selection, so that the stored text and the carrier returned come from
        // the same pass even when threads overlap.
        std::lock_guard lk(state.mutex);
        platform::TelephonyNetworkInfo info;
        const std::optional<Carrier> defaultCarrier = info.subscriberCellularProvider();
        // Cleared first because several paths below never set it; otherwise the text of an earlier
        // SIM arrangement would survive.
        state.optionalCarrierInfo.clear();

        // The fallback for each path that finds no better slot.
        std::optional<Carrier> result = defaultCarrier;
        const double version = systemVersion();
        if (version >= 12.0 && info.offersServiceSubscriberCellularProviders()) {
            const auto providers = info.serviceSubscriberCellularProviders();
            if (logging)
                logs.push_back({false, "getCurrentCarrier,serviceSubscriberCellularProviders",
                                Dictionary{{"carriers", providersValue(providers)}}});
            if (providers) {
                auto lookup = [&](const std::string& key) -> std::optional<Carrier> {
                    auto it = providers->find(key);
                    return it == providers->end() ? std::nullopt : std::optional<Carrier>(it->second);
                };
                const auto slot1 = lookup(platform::kSlot1ServiceIdentifier);
                const auto slot2 = lookup(platform::kSlot2ServiceIdentifier);
                const bool complete1 = complete(slot1), complete2 = complete(slot2);
                enum class Source { Default, Slot1, Slot2, Other } source = Source::Default;

                // On 13.0 and later, when the data service can be asked for, this branch alone
                // decides. A missing id or an incomplete entry keeps the default carrier, and the
                // status bar is not consulted.
                if (version >= 13.0 && info.offersDataServiceIdentifier()) {
                    const auto id = info.dataServiceIdentifier();
                    if (id) {
                        const auto entry = lookup(*id);
                        if (complete(entry)) {
                            // Assigned here because an id that is neither slot 1 nor slot 2
                            // becomes Source::Other, which the assignments further down do not
                            // handle.
                            result = entry;
                            source = *id == platform::kSlot1ServiceIdentifier   ? Source::Slot1
                                     : *id == platform::kSlot2ServiceIdentifier ? Source::Slot2
                                                                                : Source::Other;
                        }
                    }
                } else if (complete1 && complete2) {
                    // The headless status bar shows what the device profile says it shows.
                    const auto shownName = platform::statusBarCarrierName();
                    if (logging)
                        logs.push_back({true, "getStatusBarCarrierName,carrierName = " + shownName.value_or("(null)"), {}});
                    const std::string shown = shownName.value_or("");
                    // Both names are non-empty here, so an empty status bar text matches neither
                    // slot and the default carrier stays. If both slots have the shown name, slot
                    // 1 wins.
                    if (field(slot1->carrierName) == shown) source = Source::Slot1;
                    else if (field(slot2->carrierName) == shown) source = Source::Slot2;
                } else if (complete1) {
                    source = Source::Slot1;
                } else if (complete2) {
                    source = Source::Slot2;
                }
                if (source == Source::Slot1) result = slot1;
                if (source == Source::Slot2) result = slot2;

                // The other SIM is described only when both slots are usable and the choice fell
                // on one of them. With slot 1 chosen and slot 2 holding "Name", "460" and "01",
                // the text is "Name-46001".
                if (providers->size() >= 2 && complete1 && complete2) {
                    auto text = [](const Carrier& c) {
                        return field(c.carrierName) + "-" + field(c.mobileCountryCode) + field(c.mobileNetworkCode);
                    };
                    if (source == Source::Slot1) state.optionalCarrierInfo = text(*slot2);
                    if (source == Source::Slot2) state.optionalCarrierInfo = text(*slot1);
                }
            }
        }
        if (logging) logs.push_back({false, "getCurrentCarrier return", carrierFacts(result)});
        choice.carrier = std::move(result);
        // Copied under the lock so the caller gets a matching pair. A separate
        // getOptionalCarrierInfo() afterwards may already see another thread's result.
        choice.optionalCarrierInfo = state.optionalCarrierInfo;
    }
    for (const auto& l : logs) {
        if (l.info) NVKLogSink::infoLogger(l.message);
        else NVKLogSink::debugLogger(l.message, l.details);
    }
    return choice;
}

std::optional<GQCommonUtils::Carrier> GQCommonUtils::getCurrentCarrier() { return getCurrentCarrierChoice().carrier; }

// Returns what the latest getCurrentCarrierChoice() left and does not refresh it; before the first
// such call it is empty.
std::string GQCommonUtils::getOptionalCarrierInfo() {
    CarrierState& state = carrierState();
    std::lock_guard lk(state.mutex);
    return state.optionalCarrierInfo;
}

std::optional<std::string> GQCommonUtils::getCurrentCarrierName() {
    auto carrier = getCurrentCarrier();
    if (!carrier) return std::nullopt;
    return carrier->carrierName;
}

// Matches the name exactly against the three constants. `carrierName` may be null; otherwise it is
// written even when the answer is false, and becomes nullopt if no name is known.
bool GQCommonUtils::isChinaOperator(std::optional<std::string>* carrierName) {
    const auto name = getCurrentCarrierName();
    if (carrierName) *carrierName = name;
    return name && (*name == kChinaMobileName || *name == kChinaUnicomName || *name == kChinaTelecomName);
}

// An absent name never equals an engaged optional, so no carrier gives false. Each of these three
// checks runs a full carrier selection, so calling them in a row repeats the work and could
// straddle a SIM change.
bool GQCommonUtils::isChinaMobile() { return getCurrentCarrierName() == std::optional<std::string>(kChinaMobileName); }
bool GQCommonUtils::isChinaUnicom() { return getCurrentCarrierName() == std::optional<std::string>(kChinaUnicomName); }
bool GQCommonUtils::isChinaTelecom() { return getCurrentCarrierName() == std::optional<std::string>(kChinaTelecomName); }

std::string GQCommonUtils::getCurrentCarrierCode() {
    const auto c = getCurrentCarrier();
    if (!c) return {};
    // The parts are joined as text, which keeps leading zeros: "460" and "01" give "46001". If one
    // part is missing, the other is returned alone.
    return field(c->mobileCountryCode) + field(c->mobileNetworkCode);
}

std::string GQCommonUtils::getCurrentMobileNetworkName() {
    const std::string code = getCurrentCarrierCode();
    // Kept for a code that matches no list, including one shorter than five characters such as a
    // bare "460"; only an empty code is reported as no network.
    std::string name = "OtherChinaMobileNetwork";
    if (code.empty()) {
        name = "NoChinaMobileNetwork";
    } else if (code.size() >= 5) {
        if (code == "46000" || code == "46002" || code == "46004" || code == "46007" || code == "46020")
            name = "ChinaMobile";
        else if (code == "46001" || code == "46006" || code == "46009")
            name = "ChinaUnicom";
        else if (code == "46003" || code == "46005" || code == "46011")
            name = "ChinaTelecom";
    }
    NVKLogSink::infoLogger("getCurrentMobileNetworkName,name = " + name);
    return name;
}

std::optional<std::string> GQCommonUtils::getStatusBarCarrierName() {
    // The status bar of the headless application shows what the device profile says it shows.
    const auto name = platform::statusBarCarrierName();
    NVKLogSink::infoLogger("getStatusBarCarrierName,carrierName = " + name.value_or("(null)"));
    return name;
}

bool GQCommonUtils::simSupportedIsOK() {
    platform::TelephonyNetworkInfo info;
    if (systemVersion() >= 12.0 && info.offersServiceSubscriberCellularProviders()) {
        const auto providers = info.serviceSubscriberCellularProviders();
        if (NVKLogSink::isActive())
            NVKLogSink::debugLogger("simSupportedIsOK,serviceSubscriberCellularProviders",
                                   Dictionary{{"carriersDic", providersValue(providers)}});
        // One slot with an ISO country code is enough. If none has it, the single-provider query
        // below still gets its chance instead of the answer being false at once.
        if (providers)
            for (const auto& [slot, c] : *providers)
                if (!field(c.isoCountryCode).empty()) return true;
    }
    const auto carrier = info.subscriberCellularProvider();
    if (NVKLogSink::isActive()) NVKLogSink::debugLogger("simSupportedIsOK,subscriberCellularProvider", carrierFacts(carrier));
    return carrier && !field(carrier->isoCountryCode).empty();
}

std::int64_t GQCommonUtils::getCurrentOperatoId() { return GQSecurityUtils::getOperatorId(); }

void GQCommonUtils::resetOperatoId() {
    // Looked up before locking, so the mutex is not held during a call into another class.
    const std::int64_t current = getCurrentOperatoId();
    OperatorState& s = operatorState();
    std::lock_guard lk(s.mutex);
    s.recorded = current;
}

void GQCommonUtils::resetCarrierInfoStamp(const Value&, const Value& operatorId) {
    // Anything but a number leaves the earlier baseline untouched. The first argument is not used.
    if (!operatorId.isNumber()) return;
    OperatorState& s = operatorState();
    std::lock_guard lk(s.mutex);
    s.recorded = operatorId.asInteger();
}

bool GQCommonUtils::isChangedCarrier() {
    // Copied out under the lock, which is released before the lookup and the log call; a log sink
    // that calls back into the operator functions then does not block.
    std::optional<std::int64_t> recorded;
    {
        OperatorState& s = operatorState();
        std::lock_guard lk(s.mutex);
        recorded = s.recorded;
    }
    // Without a baseline there is nothing to compare, so no change is reported.
    if (!recorded) return false;
    const std::int64_t current = getCurrentOperatoId();
    NVKLogSink::debugLogger("isChangedCarrier,operatorId = " + std::to_string(*recorded) +
                           ",currentOperatorId = " + std::to_string(current));
    return *recorded != current;
}

// --- Network -------------------------------------------------------------------------------------

bool GQCommonUtils::reachableViaWWAN() {
    return platform::NetworkReachability::reachabilityForInternetConnection().currentReachabilityStatus() ==
           platform::ReachabilityStatus::ReachableViaWWAN;
}

// Considers only the IPv4 address of the cellular interface; one that has just an IPv6 address
// counts as closed here.
bool GQCommonUtils::isWWANOpen() {
    const auto ip = getCellularIp();
    return ip && !ip->empty();
}

// Reachability is asked only if no cellular IPv4 address was found, so an interface with IPv6
// alone can still count as enabled.
bool GQCommonUtils::checkDeviceCellularDataEnable() { return isWWANOpen() || reachableViaWWAN(); }

bool GQCommonUtils::networkValid() {
    // Cellular data is required first, so Wi-Fi alone does not pass. With cellular enabled, a
    // "WiFi" answer below is accepted as well.
    if (!checkDeviceCellularDataEnable()) return false;
    const std::string type = getNetworktype();
    return !type.empty() && type != "NoInternet";
}

std::optional<std::string> GQCommonUtils::getCellularIp() {
    const auto addresses = getIPAddresses();
    if (!addresses) return std::nullopt;
    auto it = addresses->find(std::string(platform::kCellularInterfaceAlias) + "/ipv4");
    if (it == addresses->end()) return std::nullopt;
    return it->second;
}

std::optional<std::map<std::string, std::string>> GQCommonUtils::getIPAddresses() {
    auto addresses = platform::addressesByInterfaceKey();
    if (NVKLogSink::isActive()) {
        Dictionary d;
        for (const auto& [k, v] : addresses) d[k] = v;
        NVKLogSink::infoLogger("getIPAddresses", Dictionary{{"addresses", Value(std::move(d))}});
    }
    // An empty map becomes nullopt after logging, so callers have one case to test for no
    // addresses.
    if (addresses.empty()) return std::nullopt;
    return addresses;
}

std::string GQCommonUtils::getMobilePrivateIPAddress(bool preferIPv4) {
    // The interface outranks the address family: with preferIPv4, a device that has only en0/ipv6
    // and pdp_ip0/ipv4 gets the en0/ipv6 address. The preference merely orders the two families
    // within an interface.
    static const char* const v4First[] = {"en0/ipv4", "en0/ipv6", "pdp_ip0/ipv4", "pdp_ip0/ipv6"};
    static const char* const v6First[] = {"en0/ipv6", "en0/ipv4", "pdp_ip0/ipv6", "pdp_ip0/ipv4"};
    const auto addresses = getIPAddresses();
    if (addresses) {
        for (const char* key : preferIPv4 ? v4First : v6First) {
            auto it = addresses->find(key);
            if (it != addresses->end()) return it->second;
        }
    }
    // Callers get this text when none of the four keys is present, so the result is never an empty
    // optional to unwrap.
    return "0.0.0.0";
}

std::string GQCommonUtils::getNetworktype() {
    const auto reach = platform::NetworkReachability::reachabilityWithHostName(
        platform::Settings::shared().value("net.reachabilityHost", "www.example.com"));
    const auto status = reach.currentReachabilityStatus();
    NVKLogSink::infoLogger("getNetworktype,internetStatus = " + std::to_string(static_cast<long>(status)));
    switch (status) {
        case platform::ReachabilityStatus::NotReachable: return "NoInternet";
        case platform::ReachabilityStatus::ReachableViaWWAN: {
            std::string t = getNetType();
            return t.empty() ? "WWAN" : t;
        }
        default: return "WiFi";
    }
}

std::string GQCommonUtils::getNetType() {
    static const auto* names = new std::map<std::string, std::string>{
        {"CTRadioAccessTechnologyGPRS", "GPRS"},
        {"CTRadioAccessTechnologyEdge", "2.75G EDGE"},
        {"CTRadioAccessTechnologyWCDMA", "3G"},
        {"CTRadioAccessTechnologyHSDPA", "3.5G HSDPA"},
        {"CTRadioAccessTechnologyHSUPA", "3.5G HSUPA"},
        {"CTRadioAccessTechnologyCDMA1x", "2G"},
        {"CTRadioAccessTechnologyCDMAEVDORev0", "3G"},
        {"CTRadioAccessTechnologyCDMAEVDORevA", "3G"},
        {"CTRadioAccessTechnologyCDMAEVDORevB", "3G"},
        {"CTRadioAccessTechnologyeHRPD", "HRPD"},
        {"CTRadioAccessTechnologyLTE", "4G"},
    };
    const auto tech = platform::TelephonyNetworkInfo().currentRadioAccessTechnology();
    if (!tech) return "WWAN";
    auto it = names->find(*tech);
    // A technology without an entry, like an unknown one, is reported by the general "WWAN"
    // instead of an empty text.
    return it == names->end() ? "WWAN" : it->second;
}

// --- Application ---------------------------------------------------------------------------------

std::optional<std::string> GQCommonUtils::getBundleId() {
    const Value v = platform::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleIdentifier");
    if (!v.isString()) return std::nullopt;
    return v.asString();
}

std::optional<std::string> GQCommonUtils::getAppName() {
    const auto bundle = platform::Bundle::mainBundle();
    Value name = bundle.objectForInfoDictionaryKey("CFBundleDisplayName");
    // Falls back only if the display name is absent. An empty display name is a string and is
    // returned as it is.
    if (name.isNull()) name = bundle.objectForInfoDictionaryKey("CFBundleName");
    if (!name.isString()) return std::nullopt;
    return name.asString();
}

std::string GQCommonUtils::getUniqueID() {
    UniqueIdState& s = uniqueIdState();
    std::lock_guard lk(s.mutex);
    if (!s.loaded) {
        bool unreadable = false;
        auto loaded = GQSecurityUtils::KeyChainLoad(uniqueIdItemName(getBundleId()), &unreadable);
        // A keychain that cannot be read may hold the identifier: never make another in its place
        // (the saved one would be replaced for good). "" now, and the next call reads again.
        if (unreadable) return {};
        s.loaded = true;
        s.kept = std::move(loaded);
    }
    if (s.kept && !s.kept->empty()) return *s.kept;

    const auto bundleId = getBundleId();
    const std::string uuid = GQSecurityUtils::randomUUIDString();
    if (!bundleId || uuid.empty()) {
        s.kept = std::string();
        return {};
    }
    const std::string id = GQSecurityUtils::encryptMD5(
        *bundleId + "_" + uuid + "_" + platform::formatDouble(platform::Clock::now().timeIntervalSince1970));
    s.kept = id;
    platform::dispatch::globalQueue()->async(
        [name = uniqueIdItemName(bundleId), id] { GQSecurityUtils::KeyChainSave(name, id); });
    return id;
}

// --- Texts ---------------------------------------------------------------------------------------

std::string GQCommonUtils::objToJson(const Value& object) {
    try {
        // Only containers are serialised; a bare string, number or null gives an empty text, the
        // same answer as a failure.
        if (!object.isArray() && !object.isDictionary()) return {};
        auto text = platform::writeJSON(object, true);
        if (!text) return {};
        std::string out;
        out.reserve(text->size());
        // JSON writes a line feed inside a string as an escape, so the raw ones removed here are
        // layout and the values stay intact.
        for (char c : *text)
            if (c != '\n') out += c;
        return out;
    } catch (...) {
        return {};
    }
}

std::string GQCommonUtils::formatterDate(const std::optional<platform::Date>& date) {
    // NaN and infinity have no calendar fields, so they are treated like a missing date.
    if (!date || !std::isfinite(date->timeIntervalSince1970)) return {};
    const auto c = platform::componentsOfDate(*date, displayTimeZone());
    char year[32];
    std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(c.year));
    // Gives for example "2024年01月05日 09:03:07", in the display zone and not in that of the device.
    return std::string(year) + "年" + twoDigits(c.month) + "月" + twoDigits(c.day) + "日 " + twoDigits(c.hour) + ":" +
           twoDigits(c.minute) + ":" + twoDigits(c.second);
}

std::optional<platform::Date> GQCommonUtils::dateFromString(const std::string& text) {
    // yyyy-MM-dd-HH-mm-ss
    std::int64_t parts[6];
    // These are upper limits, not exact widths: "2024-1-5-9-3-7" is read too, while
    // "20241-01-05-09-03-07" fails because a digit stands where the first dash is expected.
    static constexpr std::size_t digits[6] = {4, 2, 2, 2, 2, 2};
    std::size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        // The length test comes first so that the index stays in range; the increment then
        // consumes the dash.
        if (i > 0 && (pos >= text.size() || text[pos++] != '-')) return std::nullopt;
        if (!readNumber(text, pos, digits[i], parts[i])) return std::nullopt;
    }
    // Text left after the seconds makes the whole input invalid.
    if (pos != text.size()) return std::nullopt;
    platform::DateComponents c;
    c.year = parts[0];
    c.month = static_cast<int>(parts[1]);
    c.day = static_cast<int>(parts[2]);
    c.hour = static_cast<int>(parts[3]);
    c.minute = static_cast<int>(parts[4]);
    c.second = static_cast<int>(parts[5]);
    // The fields are taken as local time of the device, whereas formatterDate() writes in the
    // display zone, so the two are inverses only where the zones agree.
    return platform::dateFromComponents(c, platform::TimeZone::local());
}

// --- Images and layout ---------------------------------------------------------------------------

std::shared_ptr<platform::Image> GQCommonUtils::imageWithColor(platform::Color color, platform::Size size,
                                                               bool isRoundedCorner, double radius) {
    auto image = platform::Image::filled(size, platform::Screen::mainScreen().scale, color);
    if (!image || !isRoundedCorner) return image;
    // A negative radius is raised to 0 before clipping.
    return image->clippedToRoundedRect(radius < 0 ? 0 : radius);
}

std::shared_ptr<platform::Image> GQCommonUtils::imageFromBundleWithName(const std::string& name) {
    const auto path = platform::Bundle::mainBundle().pathForResource("Pirelox", "bundle");
    if (!path) return nullptr;
    const auto bundle = platform::Bundle::bundleWithPath(*path);
    if (!bundle) return nullptr;
    // The lookup takes a whole-number scale, so the screen's value is rounded and not cut: 2.999
    // becomes 3.
    const int scale = static_cast<int>(std::lround(platform::Screen::mainScreen().scale));
    return platform::Image::imageNamed(name, *bundle, scale);
}

std::shared_ptr<platform::Image> GQCommonUtils::imageWithIcon(const std::string& text, const std::string& fontName,
                                                              unsigned size, std::optional<platform::Color> color) {
    // One number sets both the text size and the sides of the square canvas.
    const double side = static_cast<double>(size);
    return platform::Image::withText({text, fontName, side, color}, platform::Size{side, side},
                                     platform::Screen::mainScreen().scale);
}

std::shared_ptr<platform::Image> GQCommonUtils::imageWithImage(const std::shared_ptr<platform::Image>& image,
                                                               platform::Size size) {
    if (!image) return nullptr;
    return image->scaledTo(size, platform::Screen::mainScreen().scale);
}

double GQCommonUtils::getSafeAreaBottom() {
    if (systemVersion() < 11.0) return 0;
    const auto window = platform::Application::sharedApplication().keyWindow();
    // Without a key window, for instance early in launch, the inset is 0.
    return window ? window->safeAreaInsets().bottom : 0;
}

double GQCommonUtils::getSafeAreaTop() {
    if (systemVersion() < 11.0) return 0;
    const auto window = platform::Application::sharedApplication().keyWindow();
    return window ? window->safeAreaInsets().top : 0;
}

double GQCommonUtils::getStatusBarHeight() {
    auto& app = platform::Application::sharedApplication();
    const double barHeight = app.statusBarFrameHeight();
    // A height of 0 stands for a hidden bar; a visible one gets the classic 20 points whatever its
    // reported height.
    const double base = barHeight == 0 ? 0 : 20;
    const double version = systemVersion();
    if (version < 11.0) return base;

    std::shared_ptr<platform::Window> window;
    bool fromScene = false;
    if (version >= 13.0 && app.offersConnectedScenes()) {
        for (const auto& scene : app.connectedScenes()) {
            // Only the first foreground-active scene is considered. If it has no windows the
            // search still stops, and the key window is used instead.
            if (scene.activationState == platform::Scene::ForegroundActive) {
                if (!scene.windows.empty()) {
                    window = scene.windows.front();
                    fromScene = true;
                }
                break;
            }
        }
    }
    if (!fromScene) window = app.keyWindow();
    double value = window ? window->safeAreaInsets().top : base;
    // A window can report no top inset while the bar is visible; the bar's own height then serves.
    // An inset of 0 with a 20-point bar gives 20, an inset of 47 stays 47, and a hidden bar leaves
    // the inset alone.
    if (value < 0.1 && barHeight != 0) value = barHeight;
    return value;
}

bool GQCommonUtils::isWhiteColor(const std::optional<platform::Color>& color) {
    if (!color) return false;
    // The component test also accepts white given as RGB when it does not compare equal to
    // whiteColor(). Alpha must be 1, so translucent white is not white here.
    return *color == platform::Color::whiteColor() ||
           (color->red == 1.0 && color->green == 1.0 && color->blue == 1.0 && color->alpha == 1.0);
}

// Forgets only the operator baseline, after which isChangedCarrier() is false again; the unique id
// and the stored carrier text remain.
void GQCommonUtils::resetForTesting() {
    OperatorState& s = operatorState();
    std::lock_guard lk(s.mutex);
    s.recorded.reset();
}
