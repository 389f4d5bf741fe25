/*
 * Wraps a domain, a code and a text in a newly allocated error on each call; the code is passed on
 * unchanged and the pointer is never null.
 */
#include "carriers/china-mobile/ZVModules/ZVError/ZVNetworkError.h"

std::shared_ptr<platform::Error> ZVNetworkError::networkErrorInClass(const std::string& className, std::int64_t code,
                                                                     const std::string& description) {
    return std::make_shared<platform::Error>(className, code,
                                             platform::Dictionary{{"NSLocalizedDescription", description}});
}
