// Error: what NSError carries (domain, code, user info).
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Value.h"

namespace platform {

// Holds a failure as a domain, a numeric code and a dictionary of details, set at construction and
// read back through const accessors.
class Error final : public Object {
public:
    Error(std::string domain, std::int64_t code, Dictionary userInfo = {})
        : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

    std::string className() const override { return "NSError"; }
    // Domain and code are written in full; the user info goes through describeCapped with
    // kMaxLogTextBytes as its limit, since a dictionary can hold far more than a log line should.
    std::string description() const override {
        return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) +
               " UserInfo=" + describeCapped(Value(userInfo_), kMaxLogTextBytes);
    }

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const Dictionary& userInfo() const { return userInfo_; }
    std::string localizedDescription() const { return stringValue(userInfo_, "NSLocalizedDescription"); }

private:
    std::string domain_;
    std::int64_t code_;
    Dictionary userInfo_;
};

}  // namespace platform
