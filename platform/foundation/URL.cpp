#include "platform/foundation/URL.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace platform {

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The lead byte sets the length, each following byte adds six bits, and the finished code point is
// then range-checked. Empty text is valid.
bool validUTF8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        std::size_t len;
        char32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Refuses code points written longer than needed, surrogates and values above 10FFFF. C0
        // AF decodes to 2F, which fits in one byte, so it fails.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}


bool isAllowed(unsigned char c, URLCharacters allowed) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c == '-' || c == '.' || c == '_' || c == '~') return true;
    // The zero test is needed because strchr also matches the terminating null. '%' and '#' are in
    // neither set, so they are encoded even in a fragment.
    return allowed == URLCharacters::Fragment && c != 0 && std::strchr("!$&'()*+,;=:@/?", c) != nullptr;
}

}  // namespace

// Works byte by byte, so "é" in UTF-8 becomes "%C3%A9". Existing escapes are not recognised: "%20"
// turns into "%2520". The unsigned loop variable keeps both table indexes within 0-15.
std::string percentEncode(std::string_view text, URLCharacters allowed) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (isAllowed(c, allowed)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string addingPercentEncodingForURLFragment(const std::string& text) {
    return percentEncode(text, URLCharacters::Fragment);
}

std::optional<std::string> removingPercentEncoding(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be present, so text ending in "%4" is refused. A '+' is left as it is,
        // not turned into a space.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Checked only once everything is decoded, because one character can span several escapes.
    if (!validUTF8(out)) return std::nullopt;
    return out;
}

// --- URLComponents ------------------------------------------------------------------------------

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool validScheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

// Text with malformed escapes, such as "100%", is kept as it stands, so one bad item does not lose
// the rest of the query.
std::string decodedOrAsWritten(const std::string& part) { return removingPercentEncoding(part).value_or(part); }

// The path with "." and ".." segments taken out.
std::string withoutDotSegments(const std::string& path) {
    // Works as a stack on which ".." drops the last segment and has no effect at the root:
    // "/a/b/../c" becomes "/a/c". When the path ends in "." or "..", the slash is kept, so
    // "/a/b/.." gives "/a/".
    std::vector<std::string> segments;
    std::size_t start = 0;
    const bool absolute = !path.empty() && path[0] == '/';
    if (absolute) start = 1;
    bool trailingSlash = false;
    // Including the end position lets "/a/" yield a final empty segment, which preserves its
    // trailing slash.
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const bool last = slash == std::string::npos;
        if (segment == ".") {
            trailingSlash = last;
        } else if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            trailingSlash = last;
        } else {
            segments.push_back(segment);
            trailingSlash = false;
        }
        if (last) break;
        start = slash + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i) out += '/';
        out += segments[i];
    }
    if (trailingSlash && !out.empty() && out.back() != '/') out += '/';
    return out;
}

}  // namespace

std::optional<URLComponents> URLComponents::parse(std::string_view text, URLPortZero portZero) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || !validScheme(text.substr(0, colon))) return std::nullopt;
    if (text.substr(colon + 1, 2) != "//") return std::nullopt;
    URLComponents out;
    out.scheme = lower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 3);
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);

    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        out.userInfo = std::string(authority.substr(0, at));
        authority = authority.substr(at + 1);
    }
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.host = lower(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            portText = after.substr(1);
            hasPort = true;
        }
    } else {
        const std::size_t portColon = authority.find(':');
        out.host = lower(authority.substr(0, portColon));
        if (portColon != std::string_view::npos) {
            portText = authority.substr(portColon + 1);
            hasPort = true;
        }
        if (out.host.find_first_of("[]") != std::string::npos) return std::nullopt;
    }
    if (out.host.empty()) return std::nullopt;
    if (hasPort && !portText.empty()) {
        int port = 0;
        const auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (ec != std::errc() || ptr != portText.data() + portText.size() || port < 0 || port > 65535 ||
            (port == 0 && portZero == URLPortZero::Refuse))
            return std::nullopt;
        out.port = port;
    }
    if (const std::size_t hash = tail.find('#'); hash != std::string_view::npos) {
        out.fragment = std::string(tail.substr(hash + 1));
        tail = tail.substr(0, hash);
    }
    if (const std::size_t q = tail.find('?'); q != std::string_view::npos) {
        out.query = std::string(tail.substr(q + 1));
        tail = tail.substr(0, q);
    }
    out.path = std::string(tail);
    return out;
}

// A port in the URL wins over the scheme's default; 0 means that neither is known.
int URLComponents::effectivePort() const {
    if (port) return *port;
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return 0;
}

// HTTP needs a non-empty path in the request line, hence the "/". The fragment is left out, as it
// is not sent to a server.
std::string URLComponents::requestTarget() const {
    std::string out = path.empty() ? "/" : path;
    if (query) out += "?" + *query;
    return out;
}

// Leaves out the user part. A port that was written stays even if it is the scheme's default.
std::string URLComponents::authority() const {
    std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

// Empty pieces are skipped and the first '=' splits a piece: "a=1&&b&c=" gives a with "1", b
// without a value and c with an empty one.
std::vector<URLQueryItem> URLComponents::queryItems() const {
    std::vector<URLQueryItem> items;
    if (!query || query->empty()) return items;
    std::size_t start = 0;
    while (start <= query->size()) {
        std::size_t amp = query->find('&', start);
        if (amp == std::string::npos) amp = query->size();
        const std::string piece = query->substr(start, amp - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            if (eq == std::string::npos) {
                items.push_back({decodedOrAsWritten(piece), std::nullopt});
            } else {
                items.push_back({decodedOrAsWritten(piece.substr(0, eq)), decodedOrAsWritten(piece.substr(eq + 1))});
            }
        }
        start = amp + 1;
    }
    return items;
}

// The first item of that name wins. A name without '=' gives empty text, so none means the name is
// absent.
std::optional<std::string> URLComponents::queryValue(const std::string& name) const {
    for (const auto& item : queryItems()) {
        if (item.name == name) return item.value.value_or("");
    }
    return std::nullopt;
}

// The strict character set also encodes '&' and '=', so queryItems gets the same names and values
// back. An empty list leaves a query that is present but empty.
void URLComponents::setQueryItems(const std::vector<URLQueryItem>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += '&';
        out += percentEncode(item.name, URLCharacters::Unreserved);
        if (item.value) out += "=" + percentEncode(*item.value, URLCharacters::Unreserved);
    }
    query = std::move(out);
}

// The scheme and host come out in lower case and the port as a plain number, so the text may
// differ from what was parsed.
std::string URLComponents::string() const {
    std::string out = scheme + "://";
    if (!userInfo.empty()) out += userInfo + "@";
    out += authority();
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<URLComponents> URLComponents::resolve(std::string_view reference) const {
    // A colon marks a scheme only if the text before it is a valid one, so "a/b:c" is still a
    // relative path.
    if (const std::size_t colon = reference.find(':');
        colon != std::string_view::npos && validScheme(reference.substr(0, colon)) &&
        reference.substr(0, colon).find_first_of("/?#") == std::string_view::npos)
        return parse(reference);
    // Only the scheme is inherited here; host, port and path come from the reference.
    if (reference.substr(0, 2) == "//") return parse(scheme + ":" + std::string(reference));
    for (unsigned char c : reference)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    URLComponents out = *this;
    // The base's fragment is never inherited, not even by an empty reference, which otherwise
    // returns the base unchanged.
    out.fragment.reset();
    std::string ref(reference);
    if (const std::size_t hash = ref.find('#'); hash != std::string::npos) {
        out.fragment = ref.substr(hash + 1);
        ref.erase(hash);
    }
    if (ref.empty()) return out;
    std::optional<std::string> query;
    if (const std::size_t q = ref.find('?'); q != std::string::npos) {
        query = ref.substr(q + 1);
        ref.erase(q);
    }
    if (ref.empty()) {
        // A reference with only a query keeps the base's path.
        out.query = query;
        return out;
    }
    if (ref[0] == '/') {
        out.path = withoutDotSegments(ref);
    } else {
        const std::string base = path.empty() ? "/" : path;
        // Replaces everything after the last slash of the base path: "/a/b" with "c" gives "/a/c".
        // An empty base path counts as "/".
        out.path = withoutDotSegments(base.substr(0, base.rfind('/') + 1) + ref);
    }
    // Once the reference has a path, the base's query is dropped, even if the reference brings
    // none.
    out.query = query;
    return out;
}

}  // namespace platform
