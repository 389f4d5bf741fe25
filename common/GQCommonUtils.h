// GQCommonUtils: what the library asks about the device (the carrier of the SIM that carries data,
// SIM presence, cellular data, network type, interface addresses, a per-install identifier), JSON and
// date texts for the records, and small image and layout helpers for the page. Never instantiated;
// every operation may be called from any thread (the image and layout helpers are meant for the main
// thread) and reports no error: missing facts give "", none, NO or the documented defaults.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Geometry.h"
#include "platform/uikit/Image.h"

class GQCommonUtils {
public:
    GQCommonUtils() = delete;

    static constexpr const char* kChinaMobileName = "中国移动";
    static constexpr const char* kChinaUnicomName = "中国联通";
    static constexpr const char* kChinaTelecomName = "中国电信";

    using Carrier = platform::CarrierInfo;

    // --- Carrier ---------------------------------------------------------------------------------
    // The carrier of the SIM that carries data (the default carrier where the per-slot facts do not
    // decide), under the process-wide carrier lock. Also sets the optional carrier text: "name-MCCMNC"
    // of the other SIM on a dual-SIM device, else "".
    static std::optional<Carrier> getCurrentCarrier();
    // The optional carrier text of the last getCurrentCarrier (read under the same lock).
    static std::string getOptionalCarrierInfo();
    // Both from one pass, so no other caller's pass comes between them.
    struct CarrierChoice {
        std::optional<Carrier> carrier;
        std::string optionalCarrierInfo;
    };
    static CarrierChoice getCurrentCarrierChoice();
    static std::optional<std::string> getCurrentCarrierName();
    // YES when the current carrier's name is one of the three carrier names; the name (or none) is
    // written to *carrierName when given.
    static bool isChinaOperator(std::optional<std::string>* carrierName = nullptr);
    static bool isChinaMobile();
    static bool isChinaUnicom();
    static bool isChinaTelecom();
    // MCC followed by MNC of the current carrier ("" for each one missing).
    static std::string getCurrentCarrierCode();
    // "ChinaMobile", "ChinaUnicom", "ChinaTelecom", "OtherChinaMobileNetwork" or "NoChinaMobileNetwork".
    static std::string getCurrentMobileNetworkName();
    // The carrier name the status bar shows, or none.
    static std::optional<std::string> getStatusBarCarrierName();
    // YES when some SIM reports a non-empty ISO country code.
    static bool simSupportedIsOK();

    // The operator id of GQSecurityUtils::getOperatorId(), and a recorded one to notice a change.
    static std::int64_t getCurrentOperatoId();
    static void resetOperatoId();
    // Records `operatorId` when it is a number; `stamp` is not read.
    static void resetCarrierInfoStamp(const platform::Value& stamp, const platform::Value& operatorId);
    // NO when nothing is recorded, else whether the recorded id differs from the current one.
    static bool isChangedCarrier();

    // --- Network ---------------------------------------------------------------------------------
    // Internet reachability is cellular (status 2).
    static bool reachableViaWWAN();
    // "pdp_ip0/ipv4" holds an address.
    static bool isWWANOpen();
    static bool checkDeviceCellularDataEnable();
    // Cellular data is on and the network type is neither "NoInternet" nor empty.
    static bool networkValid();
    static std::optional<std::string> getCellularIp();
    // "<interface>/ipv4" and "<interface>/ipv6" to the address of each up interface; none when empty.
    static std::optional<std::map<std::string, std::string>> getIPAddresses();
    // The first of en0, then pdp_ip0 (IPv4 before IPv6 when preferred, else IPv6 first), else "0.0.0.0".
    static std::string getMobilePrivateIPAddress(bool preferIPv4);
    // "NoInternet", "WiFi", or the radio type name ("WWAN" when it has none). The reachability probe's
    // host is the setting "net.reachabilityHost".
    static std::string getNetworktype();
    // The radio type name of the current radio access technology ("4G", "3G", ...; "WWAN" otherwise).
    static std::string getNetType();

    // --- Application -----------------------------------------------------------------------------
    // The per-install identifier: loaded once per process from the keychain item "NVK_UniqueId_<bundle
    // identifier>", made (MD5 of bundle identifier, UUID and time) and saved on the global queue when
    // missing; "" when it cannot be made (a later call tries again).
    static std::string getUniqueID();
    static std::optional<std::string> getBundleId();
    // "CFBundleDisplayName", else "CFBundleName".
    static std::optional<std::string> getAppName();

    // --- Texts -----------------------------------------------------------------------------------
    // The pretty-printed JSON of an array or dictionary with every line feed removed (indentation and
    // " : " stay); "" for anything that is not valid JSON.
    static std::string objToJson(const platform::Value& object);
    // "yyyy年MM月dd日 HH:mm:ss" in "Asia/Shanghai"; "" for no date.
    static std::string formatterDate(const std::optional<platform::Date>& date);
    // A date from "yyyy-MM-dd-HH-mm-ss" in the device's time zone; none when the text does not match.
    static std::optional<platform::Date> dateFromString(const std::string& text);

    // --- Images and layout -----------------------------------------------------------------------
    // A solid image at the main screen's scale; rounded corners clip it (a negative radius counts as 0).
    static std::shared_ptr<platform::Image> imageWithColor(platform::Color color, platform::Size size,
                                                           bool isRoundedCorner, double radius);
    static std::shared_ptr<platform::Image> imageWithColor(platform::Color color, platform::Size size) {
        return imageWithColor(color, size, false, 0);
    }
    // The image of that name in the resource bundle "Pirelox" of the main bundle.
    static std::shared_ptr<platform::Image> imageFromBundleWithName(const std::string& name);
    // The text drawn by a label of size x size points in the named font at `size` points.
    static std::shared_ptr<platform::Image> imageWithIcon(const std::string& text, const std::string& fontName,
                                                          unsigned size, std::optional<platform::Color> color);
    static std::shared_ptr<platform::Image> imageWithImage(const std::shared_ptr<platform::Image>& image,
                                                           platform::Size size);
    static double getSafeAreaBottom();
    static double getSafeAreaTop();
    static double getStatusBarHeight();
    static bool isWhiteColor(const std::optional<platform::Color>& color);

    // Drops the recorded operator id (tests).
    static void resetForTesting();
};
