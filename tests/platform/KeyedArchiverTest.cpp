/*
 * Sends values and objects through the keyed archive and back, and checks what it refuses. An
 * object archives itself as a dictionary under a class name; reading finds the decoder registered
 * for that name, but only if the caller listed the name as allowed. The fixture registers the
 * decoders once, before its first test. Most refusal checks start from a good archive and alter
 * its bytes or the allowed names, and expect an empty result rather than an exception.
 */
#include "platform/foundation/KeyedArchiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using platform::Archivable;
using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::KeyedArchiver;
using platform::Value;

namespace {

// A record with text that may be absent, numbers and nested records, as the caches and vendor sets are.
class ArchTestRecord final : public Archivable {
public:
    std::string className() const override { return "ArchTestRecord"; }
    // The keys written here must match those that decode reads, since nothing else ties the two
    // together.
    Dictionary encodeWithCoder() const override {
        Dictionary d;
        platform::encodeText(d, "name", name);
        d["count"] = Value(static_cast<long long>(count));
        d["ratio"] = Value(ratio);
        // An empty map is left out entirely, and decode takes the missing key as no children.
        if (!children.empty()) {
            Dictionary kids;
            for (const auto& [k, c] : children) kids[k] = Value(c);
            d["children"] = Value(std::move(kids));
        }
        return d;
    }
    // Rebuilds a record from its fields. Nested records have already been decoded by the time they
    // arrive here, so they are only checked for their type.
    static std::shared_ptr<Archivable> decode(const Dictionary& d) {
        auto r = std::make_shared<ArchTestRecord>();
        r->name = platform::decodeText(d, "name");
        r->count = platform::decodeInteger(d, "count");
        r->ratio = platform::decodeDouble(d, "ratio");
        if (auto it = d.find("children"); it != d.end()) {
            for (const auto& [k, v] : it->second.asDictionary()) {
                auto child = v.asObjectOf<ArchTestRecord>();
                // One child of the wrong type refuses the whole record, so a caller does not get a
                // set with an entry silently dropped.
                if (!child) return nullptr;
                r->children[k] = child;
            }
        }
        return r;
    }

    // Optional, so that a missing name stays distinct from an empty one after a round trip.
    std::optional<std::string> name;
    std::int64_t count = 0;
    double ratio = 0;
    std::map<std::string, std::shared_ptr<ArchTestRecord>> children;
};

// Archives without trouble, but its registered decoder gives null, which is how a decoder refuses
// its fields.
class ArchRefusingRecord final : public Archivable {
public:
    std::string className() const override { return "ArchRefusingRecord"; }
    Dictionary encodeWithCoder() const override { return {}; }
};

// Archives without trouble, but no decoder is registered for its name, so only reading it back
// fails.
class ArchUnregisteredRecord final : public Archivable {
public:
    std::string className() const override { return "ArchUnregisteredRecord"; }
    Dictionary encodeWithCoder() const override { return {{"a", 1}}; }
};

class KeyedArchiverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The name must equal what className returns, as that is the name stored in the archive.
        KeyedArchiver::registerClass("ArchTestRecord", &ArchTestRecord::decode);
        KeyedArchiver::registerClass("ArchRefusingRecord", [](const Dictionary&) { return nullptr; });
    }

    // Builds a new set at each call, so a test may change its copy. The values are chosen to show
    // losses: a negative count for the sign, and 1/3, which has no exact binary form, for
    // rounding.
    static std::shared_ptr<ArchTestRecord> sampleSet() {
        auto set = std::make_shared<ArchTestRecord>();
        set->name = "scene-1";
        for (const char* key : {"cm_zyhl", "cu_xw", "ct_sjl"}) {
            auto c = std::make_shared<ArchTestRecord>();
            c->name = std::string(key) + "-id";
            c->count = -42;
            c->ratio = 1.0 / 3.0;
            set->children[key] = c;
        }
        return set;
    }
};

TEST_F(KeyedArchiverTest, PlainValuesComeBackExactly) {
    // Has more digits than a double can hold. The test compares with the stored double, not with
    // the written digits, so the archive must keep its full precision.
    const double precise = 1712345678.123456789;
    // Covers the edges: the smallest long long, the smallest positive double, an empty text, an
    // empty list, and bytes that include zero.
    Value v = Value::dictionary({
        {"null", Value()},
        {"yes", true},
        {"one", 1},
        {"min", Value(std::numeric_limits<long long>::min())},
        {"double", precise},
        {"tiny", Value(std::numeric_limits<double>::denorm_min())},
        {"text", "中国电信 \"quoted\""},
        {"empty", ""},
        {"bytes", Value(Bytes{0, 1, 2, 255})},
        {"list", Value::array({1, "two", Value::array({}), Value::dictionary({{"k", 3.5}})})},
    });
    auto data = KeyedArchiver::archivedData(v);
    ASSERT_TRUE(data);
    // Only the two container classes are named. Text, numbers and bytes inside a container need no
    // entry of their own, unlike a scalar at the root.
    auto back = KeyedArchiver::unarchivedValue(*data, {"NSDictionary", "NSArray"});
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
    EXPECT_TRUE((*back)["yes"].isBool());  // a boolean does not turn into the number 1
    EXPECT_TRUE((*back)["one"].isInteger());
    EXPECT_EQ((*back)["double"].asDouble(), precise);
}

TEST_F(KeyedArchiverTest, ObjectsRoundTripWithNestedObjectsAndAbsentFields) {
    auto set = sampleSet();
    // Clears one name before archiving, to see that it comes back absent while its neighbours keep
    // theirs.
    set->children["cu_xw"]->name.reset();
    auto data = KeyedArchiver::archivedData(Value(set));
    ASSERT_TRUE(data);
    // The mutable dictionary name also lets the nested children dictionary through, although the
    // other tests allow it as NSDictionary.
    auto back = KeyedArchiver::unarchivedObject<ArchTestRecord>(*data, {"ArchTestRecord", "NSMutableDictionary"});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "scene-1");
    ASSERT_EQ(back->children.size(), 3u);
    EXPECT_EQ(back->children["cm_zyhl"]->name, "cm_zyhl-id");
    EXPECT_FALSE(back->children["cu_xw"]->name);
    EXPECT_EQ(back->children["ct_sjl"]->count, -42);
    EXPECT_EQ(back->children["ct_sjl"]->ratio, 1.0 / 3.0);
}

TEST_F(KeyedArchiverTest, RefusesClassesOutsideTheAllowedSet) {
    auto data = *KeyedArchiver::archivedData(Value(sampleSet()));
    struct Case {
        std::set<std::string> allowed;
        bool accepted;
    };
    const Case cases[] = {
        {{"ArchTestRecord", "NSDictionary"}, true},
        {{"ArchTestRecord"}, false},             // the nested dictionary is not allowed
        {{"NSDictionary"}, false},               // the root class is not allowed
        {{"OtherRecord", "NSDictionary"}, false},
        {{}, false},
    };
    // The same archive is read with every set, so the allowed names alone decide the outcome.
    for (const auto& c : cases) {
        auto v = KeyedArchiver::unarchivedValue(data, c.allowed);
        EXPECT_EQ(v.has_value(), c.accepted) << c.allowed.size();
    }
    // A root of another type than asked for gives none as well.
    auto plain = *KeyedArchiver::archivedData(Value::dictionary({{"a", 1}}));
    // Both names are allowed and the archive is sound, but the root is a dictionary and not the
    // record asked for.
    EXPECT_FALSE(KeyedArchiver::unarchivedObject<ArchTestRecord>(plain, {"ArchTestRecord", "NSDictionary"}));
    // A root scalar must be named.
    auto text = *KeyedArchiver::archivedData(Value("x"));
    EXPECT_FALSE(KeyedArchiver::unarchivedValue(text, {"NSDictionary"}));
    EXPECT_EQ(KeyedArchiver::unarchivedValue(text, {"NSString"})->asString(), "x");
}

TEST_F(KeyedArchiverTest, ObjectsWithoutADecoderOrThatRefuseTheirFieldsGiveNone) {
    auto unregistered = KeyedArchiver::archivedData(Value(std::make_shared<ArchUnregisteredRecord>()));
    // Archiving does not need a decoder, so this must succeed before the refusal on reading means
    // anything.
    ASSERT_TRUE(unregistered);
    EXPECT_FALSE(KeyedArchiver::unarchivedValue(*unregistered, {"ArchUnregisteredRecord"}));
    auto refusing = KeyedArchiver::archivedData(Value(std::make_shared<ArchRefusingRecord>()));
    ASSERT_TRUE(refusing);
    EXPECT_FALSE(KeyedArchiver::unarchivedValue(*refusing, {"ArchRefusingRecord"}));
}

TEST_F(KeyedArchiverTest, ValuesHoldingObjectsThatCannotArchiveGiveNone) {
    auto block = std::make_shared<platform::Block>([] {});
    EXPECT_FALSE(KeyedArchiver::archivedData(Value(block)));
    // One object that cannot be archived refuses the whole value, even deep inside a list.
    EXPECT_FALSE(KeyedArchiver::archivedData(Value::array({1, Value(block)})));
    Value deep = 1;
    // Wraps the number in 100 arrays. Writing has a depth limit as reading does, so it gives none
    // instead of an archive that could not be read back.
    for (int i = 0; i < 100; ++i) deep = Value(Array{deep});
    EXPECT_FALSE(KeyedArchiver::archivedData(deep));
}

TEST_F(KeyedArchiverTest, DamagedBytesGiveNone) {
    const std::set<std::string> allowed{"ArchTestRecord", "NSDictionary", "NSArray", "NSString"};
    const Bytes good = *KeyedArchiver::archivedData(Value(sampleSet()));
    // Shows first that the untouched archive is accepted. Otherwise the refusals below could pass
    // for an unrelated reason.
    ASSERT_TRUE(KeyedArchiver::unarchivedValue(good, allowed));

    EXPECT_FALSE(KeyedArchiver::unarchivedValue({}, allowed));
    Bytes magic = good;
    magic[0] = 'X';
    EXPECT_FALSE(KeyedArchiver::unarchivedValue(magic, allowed));
    // Tries every cut, from no bytes to one byte short, so the end of the data is met inside each
    // kind of field the archive holds.
    for (std::size_t n = 0; n < good.size(); ++n) {
        Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(KeyedArchiver::unarchivedValue(cut, allowed)) << "prefix of " << n << " bytes";
    }
    Bytes trailing = good;
    // A complete value followed by one spare byte is refused: the reader must use up all the
    // input.
    trailing.push_back(0);
    EXPECT_FALSE(KeyedArchiver::unarchivedValue(trailing, allowed));

    // A text whose length claims more than is there, an unknown tag, and nesting beyond the limit.
    Bytes huge = {'P', 'K', 'A', '1', 's', 0xff, 0xff, 0xff, 0x7f, 'a'};
    EXPECT_FALSE(KeyedArchiver::unarchivedValue(huge, allowed));
    Bytes unknown = {'P', 'K', 'A', '1', 'z'};
    EXPECT_FALSE(KeyedArchiver::unarchivedValue(unknown, allowed));
    Bytes nested = {'P', 'K', 'A', '1'};
    // Two hundred nested lists of one element each, closed by a single inner value, so that depth
    // is the only thing wrong.
    for (int i = 0; i < 200; ++i) nested.insert(nested.end(), {'a', 1, 0, 0, 0});
    nested.push_back('n');
    EXPECT_FALSE(KeyedArchiver::unarchivedValue(nested, allowed));
}

TEST_F(KeyedArchiverTest, RandomlyCorruptedArchivesNeverCrash) {
    const std::set<std::string> allowed{"ArchTestRecord", "NSDictionary", "NSArray"};
    const Bytes good = *KeyedArchiver::archivedData(Value(sampleSet()));
    // A fixed seed gives the same corruptions on each run, so a failing round can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        Bytes b = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        // Changes 1 to 4 bytes. Two changes may hit the same place or write the value already
        // there, so a round can leave the archive valid.
        for (int i = 0; i < flips; ++i) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
        // No result is expected either way, since a changed byte may just alter a number or a
        // letter. If a value comes back, describing it walks all of it.
        auto v = KeyedArchiver::unarchivedValue(b, allowed);
        // Whatever comes back is a whole value.
        if (v) (void)v->description();
    }
}

}  // namespace
