// The one table of result codes and messages. Every producer picks its code and message here, by the
// situation and the request's interface (milestone 0: legacy four-digit codes; otherwise six-digit).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

enum class NVKResult {
    Success,                  // environment check, pre-fetch, verification token, legacy gateway check
    InfoParsed,               // the authentication info string was parsed
    LoginSuccess,             // a login token
    PageShown,                // the authorization page's presentation started
    ControllerUnsupported,    // no view controller, or not one
    ControllerPresenting,     // the view controller already presents another page
    NoCarrierConfiguration,   // no valid configuration for the data SIM's carrier (%@ carrier name)
    VendorArrayEmpty,         // legacy operation before any configuration (legacy only)
    VendorListFailed,         // the gateway's vendor list failed (message: the gateway's)
    NoSim,
    NetworkUnusable,
    NotChinaCarrier,          // %@ carrier name
    CarrierRefusedToken,      // verification or login access code refused (carrier text)
    CarrierMalformedCM,       // verification/login answer not a dictionary
    CarrierMalformedCU,
    CarrierMalformedCT,
    UnsupportedVendorToken,   // %@ vendor key
    CarrierRefusedMask,       // masked number refused (carrier text or malformed message)
    UnsupportedVendorMask,    // %@ vendor key
    Demoted,
    RateLimited,
    Timeout,
    CarrierTimeout,           // carrier text
    InfoAbsent,
    InfoDecryptFailed,
    InfoTooFewFields,
    InfoKeysInvalid,          // %@ the info string as passed
    InfoNotSet,
    NetworkChanged,
    AuthTypeInvalid,
    PageLoadedPrefetch,
    PageClose,                // page events, in the order of their codes
    PageSwitch,
    PageLogin,
    PageCheckBox,
    PageAgreement,
};

struct NVKResultCode {
    // The code of the situation on the request's interface; "" where that interface never produces it.
    static std::string code(NVKResult result, std::int64_t milestone);
    // The message text, "%@" left in place; "" where the message comes from elsewhere (carrier text,
    // the gateway's message, the protection handler's message on the legacy interface).
    static std::string message(NVKResult result, std::int64_t milestone);
    // The message with each "%@" filled in turn.
    static std::string message(NVKResult result, std::int64_t milestone, std::initializer_list<std::string_view> args);
    // "%@,%@" of the carrier's code and message; the China Mobile login token uses a full-width comma.
    static std::string carrierText(std::string_view code, std::string_view msg, bool fullWidthComma = false);
    // Fills each "%@" of the pattern in turn.
    static std::string format(std::string_view pattern, std::initializer_list<std::string_view> args);

    static constexpr const char* kSuccess = "600000";
    static constexpr const char* kLegacySuccess = "6666";
    static constexpr const char* kLegacyLoginSuccess = "6668";
};
