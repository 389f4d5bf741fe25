// Percent-encoding of URL texts, as Foundation's string operations do it.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Every byte outside the characters allowed in a URL fragment (letters, digits and
// "!$&'()*+,-./:;=?@_~") becomes %XX, upper-case hexadecimal.
std::string addingPercentEncodingForURLFragment(const std::string& text);
// %XX escapes decoded; none when an escape is malformed or the result is not valid UTF-8.
std::optional<std::string> removingPercentEncoding(const std::string& text);

}  // namespace platform
