// URL texts: the one percent-encoding of the library, and the components of an absolute address.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The bytes left as they are by percentEncode(); every other byte becomes %XX (upper-case hex).
enum class URLCharacters {
    // Letters, digits and "-._~" (RFC 3986 unreserved): for query names and values that must not
    // change what the query says.
    Unreserved,
    // Unreserved and "!$&'()*+,;=:@/?": what a URL fragment (and a query as a whole) may carry.
    Fragment,
};

std::string percentEncode(std::string_view text, URLCharacters allowed);
// percentEncode(text, URLCharacters::Fragment).
std::string addingPercentEncodingForURLFragment(const std::string& text);
// %XX escapes decoded ("+" stays "+"); none when an escape is malformed or the result is not valid
// UTF-8.
std::optional<std::string> removingPercentEncoding(const std::string& text);

struct URLQueryItem {
    std::string name;
    std::optional<std::string> value;  // none: the item has no "="

    bool operator==(const URLQueryItem&) const = default;
};

enum class URLPortZero { Refuse, Accept };

// The parts of an absolute address "scheme://[userinfo@]host[:port][/path][?query][#fragment]".
// Path, query and fragment stay percent-encoded as written.
struct URLComponents {
    std::string scheme;  // lower case
    std::string userInfo;  // as written, "" when none
    std::string host;    // as written (IPv6 without brackets); names in lower case
    std::optional<int> port;
    std::string path;                   // "" when the address has none
    std::optional<std::string> query;   // without the "?"; "" for a bare "?"
    std::optional<std::string> fragment;

    // None unless the text is such an address: a scheme, "//", a host, a port of 1 to 65535 when
    // given (0 too with URLPortZero::Accept, for callers that give port 0 a meaning of their own), a
    // closed "[...]" around an IPv6 host, no blank or control character anywhere.
    static std::optional<URLComponents> parse(std::string_view text, URLPortZero portZero = URLPortZero::Refuse);

    // The port, else the scheme's (80 for http, 443 for https), else 0.
    int effectivePort() const;
    // Path ("/" when empty) and "?query" when there is one: the target of an HTTP request line.
    std::string requestTarget() const;
    // Host (bracketed when IPv6) and ":port" when a port was written: the HTTP "Host" value.
    std::string authority() const;
    // The query split at "&" into items, each name and value split at the first "=" and
    // percent-decoded (a part that does not decode stays as written). Empty without a query.
    std::vector<URLQueryItem> queryItems() const;
    // The first value of the item with that name (an item without "=" gives ""); none when absent.
    std::optional<std::string> queryValue(const std::string& name) const;
    // Sets the query from items, each name and value encoded with URLCharacters::Unreserved.
    void setQueryItems(const std::vector<URLQueryItem>& items);
    // The address as text again.
    std::string string() const;
    // A reference (absolute, "//host...", "/path", or relative to this address' path) as an absolute
    // address; none when the result is no address.
    std::optional<URLComponents> resolve(std::string_view reference) const;
};

}  // namespace platform
