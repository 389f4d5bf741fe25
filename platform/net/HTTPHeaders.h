// Header fields of HTTP messages: names compare without regard to case, as HTTP wants.
#pragma once

#include <map>
#include <string>

namespace platform {

struct HeaderNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using HTTPHeaders = std::map<std::string, std::string, HeaderNameLess>;

}  // namespace platform
