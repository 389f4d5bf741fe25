/*
 * Pins down percent encoding and the parsing, writing and resolving of URLs, mostly with tables of
 * inputs and exact results. Parsing is tested first because the query and reference tests start
 * from a parsed address. Input that can't be accepted has to give an empty optional, so the tables
 * of bad input check for that and not for an error code. Where a part can be absent or empty, the
 * two are told apart.
 */
#include <gtest/gtest.h>

#include "platform/foundation/URL.h"

using platform::URLCharacters;
using platform::URLComponents;
using platform::URLQueryItem;

TEST(PercentEncoding, TheTwoCharacterSetsAndDecoding) {
    // Unreserved characters first, then those only the fragment set leaves alone, then the ones
    // both sets escape: space, quotes, brackets, control characters and a three-byte UTF-8
    // character, which is escaped byte by byte.
    const std::string all = "aZ09-._~!$&'()*+,;=:@/? %\"#[]<>\\^`{|}\x01\x7f中";
    EXPECT_EQ(platform::percentEncode(all, URLCharacters::Unreserved),
              "aZ09-._~%21%24%26%27%28%29%2A%2B%2C%3B%3D%3A%40%2F%3F%20%25%22%23%5B%5D%3C%3E%5C%5E%60%7B%7C%7D%01%7F"
              "%E4%B8%AD");
    EXPECT_EQ(platform::percentEncode(all, URLCharacters::Fragment),
              "aZ09-._~!$&'()*+,;=:@/?%20%25%22%23%5B%5D%3C%3E%5C%5E%60%7B%7C%7D%01%7F%E4%B8%AD");
    EXPECT_EQ(platform::addingPercentEncodingForURLFragment(all), platform::percentEncode(all, URLCharacters::Fragment));
    // The length is given because a string built from the bare literal would end at the zero byte.
    EXPECT_EQ(platform::percentEncode(std::string("a\0b", 3), URLCharacters::Fragment), "a%00b");

    // A plus sign stays a plus and isn't read as a space; hex digits may be in either case.
    EXPECT_EQ(platform::removingPercentEncoding("a%20b+%E4%B8%ad"), "a b+中");
    // The last two are well-formed escapes, but the bytes they stand for are not valid UTF-8, so
    // decoding fails as a whole.
    for (const char* bad : {"%", "%2", "%zz", "a%4", "%FF", "%C0%80"})
        EXPECT_FALSE(platform::removingPercentEncoding(bad)) << bad;
    // Decoding undoes either encoding.
    for (auto set : {URLCharacters::Unreserved, URLCharacters::Fragment})
        EXPECT_EQ(platform::removingPercentEncoding(platform::percentEncode("x y/中?&=", set)), "x y/中?&=");
}

TEST(URLComponents, ParsesAbsoluteAddresses) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<int> port;
        const char* path;
        std::optional<std::string> query;
        int effectivePort;
        const char* target;
        const char* authority;
    };
    // A query of nullopt means no question mark, an empty one means a question mark with nothing
    // after it, and the request target keeps that difference. An empty path becomes "/" in the
    // target only. Port 0 as the effective port marks a scheme without a known default.
    const std::vector<Case> cases = {
        {"https://Gateway.Example:8443/a/b?x=1&y=%20#frag", "https", "gateway.example", 8443, "/a/b", "x=1&y=%20", 8443,
         "/a/b?x=1&y=%20", "gateway.example:8443"},
        {"HTTP://10.0.0.1", "http", "10.0.0.1", std::nullopt, "", std::nullopt, 80, "/", "10.0.0.1"},
        {"https://h?q", "https", "h", std::nullopt, "", "q", 443, "/?q", "h"},
        {"https://[::1]:9443/p", "https", "::1", 9443, "/p", std::nullopt, 9443, "/p", "[::1]:9443"},
        {"https://h:/p?", "https", "h", std::nullopt, "/p", "", 443, "/p?", "h"},
        {"ftp://h/f", "ftp", "h", std::nullopt, "/f", std::nullopt, 0, "/f", "h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto u = URLComponents::parse(c.text);
        ASSERT_TRUE(u);
        EXPECT_EQ(u->scheme, c.scheme);
        EXPECT_EQ(u->host, c.host);
        EXPECT_EQ(u->port, c.port);
        EXPECT_EQ(u->path, c.path);
        EXPECT_EQ(u->query, c.query);
        EXPECT_EQ(u->effectivePort(), c.effectivePort);
        EXPECT_EQ(u->requestTarget(), c.target);
        EXPECT_EQ(u->authority(), c.authority);
    }
    const auto withUser = URLComponents::parse("https://u:p@h/x#f");
    ASSERT_TRUE(withUser);
    EXPECT_EQ(withUser->userInfo, "u:p");
    EXPECT_EQ(withUser->fragment, "f");
    EXPECT_EQ(withUser->string(), "https://u:p@h/x#f");

    for (const char* bad : {"", "h/p", "https:/h", "https://", "https://:80/", "https://h:0/", "https://h:65536/",
                            "https://h:8x/", "https://[::1/p", "https://[::1]x/", "https://h p/", "https://h/\r\n",
                            "1http://h/", "https://a[b]/"})
        EXPECT_FALSE(URLComponents::parse(bad)) << bad;
    // Port 0 only for the callers that give it a meaning.
    const auto zero = URLComponents::parse("https://h:0/p", platform::URLPortZero::Accept);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->port, 0);
    // Accepting port 0 moves the lower bound only; 65535 stays the highest port.
    EXPECT_FALSE(URLComponents::parse("https://h:65536/", platform::URLPortZero::Accept));
}

TEST(URLComponents, QueryItemsDecodeAndEncode) {
    // Covers an empty piece between two ampersands, which is dropped, a value holding its own
    // equals sign, split at the first one only, and a broken escape, which is kept as written.
    const auto u = URLComponents::parse("https://h/p?a=1&b=%E4%B8%AD%20x&&flag&c=x=y&d=%zz&a=2");
    ASSERT_TRUE(u);
    const std::vector<URLQueryItem> expected = {
        {"a", "1"}, {"b", "中 x"}, {"flag", std::nullopt}, {"c", "x=y"}, {"d", "%zz"}, {"a", "2"}};
    EXPECT_EQ(u->queryItems(), expected);
    EXPECT_EQ(u->queryValue("a"), "1");
    // queryValue gives an empty string for a name without a value and nullopt only for a name that
    // isn't there; for a repeated name the first one counts.
    EXPECT_EQ(u->queryValue("flag"), "");
    EXPECT_FALSE(u->queryValue("none"));

    URLComponents v = *u;
    v.setQueryItems({{"k y", "a&b=c"}, {"中", std::nullopt}});
    EXPECT_EQ(v.query, "k%20y=a%26b%3Dc&%E4%B8%AD");
    EXPECT_EQ(v.queryItems(), (std::vector<URLQueryItem>{{"k y", "a&b=c"}, {"中", std::nullopt}}));
}

TEST(URLComponents, ResolvesReferences) {
    const auto base = URLComponents::parse("https://h:8443/a/b/c?q=1#f");
    ASSERT_TRUE(base);
    // "../d" drops the last segment of /a/b/c and then goes up one, giving /a/d. A lone query
    // keeps the path, a lone fragment keeps path and query, and ".." steps beyond the root are
    // ignored.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"http://other/x", "http://other/x"},
        {"//other:1/y?z", "https://other:1/y?z"},
        {"/p?x=1", "https://h:8443/p?x=1"},
        {"d?x", "https://h:8443/a/b/d?x"},
        {"../d", "https://h:8443/a/d"},
        {"./", "https://h:8443/a/b/"},
        {"?n=2", "https://h:8443/a/b/c?n=2"},
        {"#g", "https://h:8443/a/b/c?q=1#g"},
        {"/../../x", "https://h:8443/x"},
    };
    for (const auto& [ref, expected] : cases) {
        const auto r = base->resolve(ref);
        ASSERT_TRUE(r) << ref;
        EXPECT_EQ(r->string(), expected) << ref;
    }
    EXPECT_FALSE(base->resolve("/a b"));
    EXPECT_FALSE(base->resolve("https://"));
}
