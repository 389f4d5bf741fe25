// What every carrier handler does the same way: how long a request may take, which code an outcome
// gets on the request's interface, how carrier answers are read (type-checked), and how an answer is
// written into a log line without the credentials it carries.
//
// NVKCallOnceSlot: the completion of one request, shared by the answer paths of a carrier client
// (its completion and its failure, or a late answer and a time-out); whichever comes first takes it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/NVKRequest.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class NVKVendorHandlerSupport {
public:
    NVKVendorHandlerSupport() = delete;

    enum class Operation { VerifyToken, MaskNumber, LoginToken };

    static constexpr double kDefaultTimeout = 3.0;
    // What a result code that is neither text nor a number reads as.
    static constexpr const char* kUnreadableResultCode = "-99999";
    // What a log line shows in place of a credential.
    static constexpr const char* kLogMask = "******";

    // The request's "timeout" parameter in seconds: text (its leading decimal number) or a number;
    // anything else, a value not greater than 0, or one that is not finite gives 3.0.
    static double timeoutSeconds(const NVKRequestRef& request);
    static double timeoutSeconds(const platform::Value& timeout);

    // Codes by interface: milestone 0 the legacy codes, any other value the current ones.
    // Success of a verification, a masked number, and a China Telecom or China Unicom login token.
    static std::string successCode(std::int64_t milestone);
    // Success of a China Mobile login token.
    static std::string chinaMobileLoginSuccessCode(std::int64_t milestone);
    static std::string timeoutCode(std::int64_t milestone);
    // Any other failure: the masked number has its own code, verification and login token share one.
    static std::string failureCode(Operation operation, std::int64_t milestone);

    // A text field of an answer: missing, not text, or an answer that is no dictionary gives "".
    static std::string text(const platform::Value& answer, const std::string& key);
    // A carrier result code: text as it is, a number as its decimal text, anything else "-99999".
    static std::string resultCode(const platform::Value& code);
    // A lifetime in seconds from text (its leading decimal number) or a number; 0 otherwise.
    static double seconds(const platform::Value& value);
    // Seconds since 1970 (platform::Clock).
    static double now();

    // The description of a carrier answer for a log line: entries whose name speaks of an access
    // code, a token or a secret, and any text that contains one of `credentials`, show kLogMask.
    static std::string maskedDescription(const platform::Value& answer, const std::vector<std::string>& credentials = {});
    // The same for an error object; the user information is masked the same way.
    static std::string maskedDescription(const std::shared_ptr<platform::Error>& error,
                                         const std::vector<std::string>& credentials = {});
    // The answer with the credentials replaced (what maskedDescription describes).
    static platform::Value masked(const platform::Value& answer, const std::vector<std::string>& credentials = {});
};

class NVKCallOnceSlot {
public:
    explicit NVKCallOnceSlot(NVKCompletion complete) : complete_(std::move(complete)) {}

    // The completion, read and cleared in one step; empty for every later caller.
    NVKCompletion take() {
        std::lock_guard lk(mutex_);
        NVKCompletion out = std::move(complete_);
        complete_ = nullptr;
        return out;
    }
    bool isEmpty() const {
        std::lock_guard lk(mutex_);
        return !complete_;
    }

private:
    mutable std::mutex mutex_;
    NVKCompletion complete_;
};
