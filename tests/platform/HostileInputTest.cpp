// Outside input built to exhaust the stack or the clock: deep nesting, long descriptions.
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/JSON.h"
#include "platform/foundation/Value.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// The inner text sits in the deepest array: depth 2 with "1" gives [[1]].
std::string nestedArrays(std::size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// The innermost value is the number 1: depth 2 gives {"a":{"a":1}}.
std::string nestedObjects(std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(depth, '}');
    return s;
}

// Built from the inside out. Moving the value into each new array avoids copying the whole tree at
// every level.
Value nestedValue(std::size_t depth) {
    Value v("x");
    for (std::size_t i = 0; i < depth; ++i) v = Value(Array{std::move(v)});
    return v;
}

}  // namespace

TEST(JSONNesting, RefusesBeyondTheLimitAndKeepsEverythingBelow) {
    // Tests use the limit on both sides: a depth equal to it parses, and one more is refused, so
    // an off-by-one change fails here.
    const std::size_t limit = platform::kMaxJSONDepth;
    struct Case {
        std::string text;
        bool parses;
    } cases[] = {
        {nestedArrays(limit, "1"), true},
        {nestedObjects(limit), true},
        {nestedArrays(limit + 1), false},
        {nestedObjects(limit + 1), false},
        {nestedArrays(30000), false},
        {nestedObjects(30000), false},
        {nestedArrays(100000), false},
        // Deep but unclosed, and deep inside an otherwise shallow answer.
        {std::string(100000, '['), false},
        {"{\"result\":1,\"data\":" + nestedArrays(100000) + "}", false},
    };
    for (const auto& c : cases) {
        auto v = platform::parseJSON(c.text);
        // Only the first 40 bytes go into the message, as some of the inputs are over 100000 bytes
        // long.
        EXPECT_EQ(v.has_value(), c.parses) << c.text.substr(0, 40) << " (" << c.text.size() << " bytes)";
        if (v) {
            EXPECT_TRUE(platform::writeJSON(*v));  // everything that walks it stays on its feet
        }
    }
}

TEST(JSONNesting, ParsedValuesKeepTheirShape) {
    auto v = platform::parseJSON(R"({"a":[1,{"b":null,"c":[]}],"a2":{},"n":18446744073709551615,"d":{"k":1,"k":2}})");
    ASSERT_TRUE(v);
    // The number is 2^64 - 1, too large for a signed 64-bit integer, so it comes back as a double.
    // The repeated key "k" keeps its last value, and keys are written in sorted order, which puts
    // "d" before "n".
    EXPECT_EQ(*platform::writeJSON(*v), R"({"a":[1,{"b":null,"c":[]}],"a2":{},"d":{"k":2},"n":1.8446744073709552e+19})");
    for (const char* bad : {"[1,]", "{\"a\" 1}", "[1] [2]", "[\"\\ud800\"", "nul"}) EXPECT_FALSE(platform::parseJSON(bad)) << bad;
}

TEST(Descriptions, CappedTextIsCutAtACharacterAndMarked) {
    Value deep = nestedValue(1000);
    const std::string full = deep.description();
    // Each level indents by 4 spaces, so "x" at depth 1000 stands behind 4000 of them.
    EXPECT_NE(full.find(std::string(1000 * 4, ' ') + "x\n"), std::string::npos);
    // The mark is added after the 1000 bytes, so a cut result is longer than the cap.
    EXPECT_EQ(platform::describeCapped(deep, 1000), full.substr(0, 1000) + std::string(platform::kCutMark));

    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"short", 16, "short"},
        {"exactly", 7, "exactly"},
        {"abcdef", 3, "abc" + std::string(platform::kCutMark)},
        {"中文字", 4, "中" + std::string(platform::kCutMark)},  // 3 bytes each: never half a character
        {"中文字", 2, std::string(platform::kCutMark)},
    };
    for (const auto& c : cases) {
        // Both functions must agree on plain text. With a cap of 4 the cut moves back to byte 3,
        // the end of the first character; with a cap of 2 no character fits and the mark stands
        // alone.
        EXPECT_EQ(platform::capText(c.text, c.max), c.expected) << c.text << " " << c.max;
        EXPECT_EQ(platform::describeCapped(Value(c.text), c.max), c.expected) << c.text << " " << c.max;
    }
    const Value small(Dictionary{{"a", 1}});
    EXPECT_EQ(platform::describeCapped(small, 1000), small.description());
}
