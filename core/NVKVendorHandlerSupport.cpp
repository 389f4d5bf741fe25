#include "core/NVKVendorHandlerSupport.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "core/NVKResultCode.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Duration.h"

using platform::Value;

namespace {

double numberOrText(const Value& v) {
    if (v.isString()) return platform::decimalValueOfText(v.asString());
    if (v.isNumber()) return v.asDouble();
    return 0;
}

// An entry name that speaks of a credential: access code, token, secret, or a scrip that can be
// exchanged for a token (any case, "_" ignored).
bool isCredentialKey(const std::string& key) {
    // Brings the spellings together: "access_code", "accessCode" and "Access-Code" all become
    // "accesscode".
    std::string k;
    for (char c : key)
        if (c != '_' && c != '-') k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "scrip" has to match the whole name, because "description" contains it and would otherwise
    // be masked. The other words match anywhere, so "tokenExpires" is masked as well.
    return k.find("accesscode") != std::string::npos || k.find("token") != std::string::npos ||
           k.find("secret") != std::string::npos || k == "scrip" || k.find("phonescrip") != std::string::npos;
}

bool containsCredential(const std::string& s, const std::vector<std::string>& credentials) {
    // Empty credentials are skipped: an empty text is found in every string, so one of them would
    // mask every text.
    for (const auto& c : credentials)
        if (!c.empty() && s.find(c) != std::string::npos) return true;
    return false;
}

}  // namespace

double NVKVendorHandlerSupport::timeoutSeconds(const Value& timeout) {
    const double t = numberOrText(timeout);
    // The comparison also sends NaN to the default, as it does 0 and negative values.
    return t > 0 ? platform::boundedSeconds(t) : kDefaultTimeout;
}

double NVKVendorHandlerSupport::timeoutSeconds(const NVKRequestRef& request) {
    return timeoutSeconds(request ? request->param("timeout") : Value());
}

std::string NVKVendorHandlerSupport::successCode(std::int64_t milestone) {
    return NVKResultCode::code(NVKResult::Success, milestone);
}

std::string NVKVendorHandlerSupport::chinaMobileLoginSuccessCode(std::int64_t milestone) {
    return NVKResultCode::code(NVKResult::LoginSuccess, milestone);
}

std::string NVKVendorHandlerSupport::timeoutCode(std::int64_t milestone) {
    return NVKResultCode::code(NVKResult::CarrierTimeout, milestone);
}

std::string NVKVendorHandlerSupport::failureCode(Operation operation, std::int64_t milestone) {
    // With milestone 1 a masked number gives "600012" and the other operations "600011"; with
    // milestone 0 both rows hold "4444".
    return NVKResultCode::code(operation == Operation::MaskNumber ? NVKResult::CarrierRefusedMask : NVKResult::CarrierRefusedToken,
                               milestone);
}

std::string NVKVendorHandlerSupport::text(const Value& answer, const std::string& key) {
    const Value& v = answer[key];
    return v.isString() ? v.asString() : std::string();
}

std::string NVKVendorHandlerSupport::resultCode(const Value& code) {
    if (code.isString() || code.isNumber()) return platform::textOrNumber(code);
    return kUnreadableResultCode;
}

double NVKVendorHandlerSupport::seconds(const Value& value) {
    const double s = numberOrText(value);
    // Text such as "1e999" overflows to infinity and gives 0 here. Unlike timeoutSeconds, a
    // negative value is passed on, so callers have to expect one.
    return std::isfinite(s) ? s : 0;
}

double NVKVendorHandlerSupport::now() { return platform::Clock::now().timeIntervalSince1970; }

Value NVKVendorHandlerSupport::masked(const Value& answer, const std::vector<std::string>& credentials) {
    // The whole text is replaced, not just the matching part, so nothing around a credential shows
    // either.
    if (answer.isString()) return containsCredential(answer.asString(), credentials) ? Value(kLogMask) : answer;
    if (answer.isArray()) {
        platform::Array out;
        out.reserve(answer.asArray().size());
        for (const auto& e : answer.asArray()) out.push_back(masked(e, credentials));
        return Value(std::move(out));
    }
    if (answer.isDictionary()) {
        platform::Dictionary out;
        for (const auto& [k, e] : answer.asDictionary()) {
            // A credential entry is masked whatever its type, unless it holds nothing.
            const bool empty = e.isNull() || (e.isString() && e.asString().empty());
            out.emplace(k, isCredentialKey(k) && !empty ? Value(kLogMask) : masked(e, credentials));
        }
        return Value(std::move(out));
    }
    // Numbers and null come back unchanged; they are masked only through the name of the
    // dictionary entry that holds them.
    return answer;
}

std::string NVKVendorHandlerSupport::maskedDescription(const Value& answer, const std::vector<std::string>& credentials) {
    // Masking comes before the cut to the size limit. The other way round, a credential cut in
    // half would no longer match and its first part would be logged.
    return platform::describeCapped(masked(answer, credentials), platform::kMaxLogTextBytes);
}

std::string NVKVendorHandlerSupport::maskedDescription(const std::shared_ptr<platform::Error>& error,
                                                       const std::vector<std::string>& credentials) {
    if (!error) return "(null)";
    // masked returns a dictionary for a dictionary, so asDictionary holds here. Domain and code
    // are carried over as they are.
    return platform::Error(error->domain(), error->code(), masked(Value(error->userInfo()), credentials).asDictionary())
        .description();
}
