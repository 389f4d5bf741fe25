// ZVNetworkError stands in for the client's error factory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"

class ZVNetworkError {
public:
    // An error of domain `className` with the description as NSLocalizedDescription.
    static std::shared_ptr<platform::Error> networkErrorInClass(const std::string& className, std::int64_t code,
                                                                const std::string& description);
};
