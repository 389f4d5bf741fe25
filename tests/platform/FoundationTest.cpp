/*
 * Pins the value type and the JSON reader and writer by example: typed reads that fall back to a
 * default on a mismatch, the brace-style description text, and parse and write results that are
 * empty on refusal. The tests build their own values and share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "platform/foundation/JSON.h"
#include "platform/foundation/Value.h"

using platform::Dictionary;
using platform::Value;

TEST(Value, TypedReadsNeverThrowAndDefaultOnMismatch) {
    Value s("12.5abc"), n(7), d(2.5), b(true), nul;
    EXPECT_EQ(s.asString(), "12.5abc");
    EXPECT_EQ(n.asString(), "");
    EXPECT_EQ(nul.asDictionary().size(), 0u);
    EXPECT_EQ(d.asInteger(), 2);
    // A number is read from the front of a text, so "12.5abc" gives 12.5, but the number 7 is not
    // turned into text by asString. That conversion belongs to textOrNumber, checked below.
    EXPECT_DOUBLE_EQ(s.asDouble(), 12.5);
    EXPECT_TRUE(b.isNumber());
    EXPECT_EQ(b.asInteger(), 1);
    EXPECT_TRUE(Value("YES").asBool());
    EXPECT_FALSE(Value("no").asBool());
    EXPECT_EQ(Value(Dictionary{{"a", 1}})["b"].type(), Value::Type::Null);
    EXPECT_EQ(platform::textOrNumber(Value(2.5)), "2.5");
    EXPECT_EQ(platform::textOrNumber(Value(3)), "3");
}

TEST(Value, DescriptionsFollowTheFoundationStyle) {
    Value v(Dictionary{{"timeout", 2.5}, {"name", "a b"}, {"list", Value::array({1, "x"})}});
    EXPECT_EQ(v.description(),
              "{\n    list = (\n        1,\n        x\n    );\n    name = \"a b\";\n    timeout = 2.5;\n}");
    EXPECT_EQ(Value(Dictionary{}).description(), "{\n}");
}

TEST(JSON, ParsesAndRefusesWithoutThrowing) {
    auto v = platform::parseJSON(R"({"a":1,"b":[true,null,2.5,"中"],"c":{"d":"e"}})");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["a"].asInteger(), 1);
    EXPECT_TRUE((*v)["b"].asArray()[0].isBool());
    EXPECT_EQ((*v)["b"].asArray()[3].asString(), "中");
    EXPECT_EQ((*v)["c"]["d"].asString(), "e");
    for (const char* bad : {"", "{", "{\"a\":}", "jsonp({})", "\xff\xfe"}) EXPECT_FALSE(platform::parseJSON(bad)) << bad;
}

TEST(JSON, WritesCompactAndPrettyForms) {
    Value v(Dictionary{{"a", 1}, {"u", "x/y"}});
    EXPECT_EQ(*platform::writeJSON(v), R"({"a":1,"u":"x\/y"})");
    EXPECT_EQ(*platform::writeJSON(v, true), "{\n  \"a\" : 1,\n  \"u\" : \"x\\/y\"\n}");
    EXPECT_EQ(*platform::writeJSON(Value(platform::Array{})), "[]");
}

TEST(JSON, InvalidUTF8IsReplacedNotDropped) {
    // Neither \xff nor the unfinished \xc3 is valid UTF-8. Each becomes U+FFFD, three bytes long,
    // so the text grows from 4 bytes to 8.
    Value v(Dictionary{{"k", std::string("ok\xff\xc3")}});
    auto text = platform::writeJSON(v);
    ASSERT_TRUE(text);
    auto back = platform::parseJSON(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["k"].asString(), "ok\xEF\xBF\xBD\xEF\xBF\xBD");
    // Counts characters, not bytes: two of three bytes each and one of a single byte give 3, not
    // 7.
    EXPECT_EQ(platform::utf8Length("中国a"), 3u);
}

TEST(JSON, RefusesValuesThatAreNotJSON) {
    EXPECT_FALSE(platform::writeJSON(Value(platform::Bytes{1, 2})));
    EXPECT_FALSE(platform::writeJSON(Value(Dictionary{{"o", std::make_shared<platform::Block>(nullptr)}})));
    EXPECT_FALSE(platform::writeJSON(Value(std::numeric_limits<double>::infinity())));
}
