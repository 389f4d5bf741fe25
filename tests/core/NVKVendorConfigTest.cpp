/*
 * Checks how encrypted carrier credentials become vendor configs, how those configs are compared,
 * validated and stored, and how a gateway answer becomes either a set or an error. The input is
 * built by encrypting plain strings with kKey, so decoding succeeds when the same key is passed to
 * moduleToModel. The store tests send such a set through the local cache and the keyed archiver
 * and compare what comes back. The last test feeds the same module data to
 * NVKDecodeVendorListAnswer, which pairs the optional set with a response whose code depends on
 * the request's milestone.
 */
#include "common/NVKVendorConfig.h"

#include <gtest/gtest.h>

#include "common/GQSecurityUtils.h"
#include "common/NVKDiskCache.h"
#include "core/NVKVendorListAnswer.h"
#include "TempHome.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/UserDefaults.h"

using platform::Dictionary;
using platform::Value;

namespace {

const std::string kKey = "vendor-list-key-0123456789";

// The result is dereferenced without a check, so the key must be one that encryptAES accepts.
// Tests that need a wrong or unusable key mostly pass it to the decoding side instead.
std::string enc(const std::string& plain, const std::string& key = kKey) { return *GQSecurityUtils::encryptAES(plain, key); }

// Only the values are encrypted; the field names stay plain, because the decoder looks the fields
// up by name before it decrypts them.
Value entry(const std::string& vendorKey, const std::string& id, const std::string& secret) {
    return Value::dictionary({{"vendor_key", enc(vendorKey)}, {"vendor_access_id", enc(id)}, {"vendor_access_secret", enc(secret)}});
}

// Tests index into this array, so the order matters: element 0 is cm_zyhl and element 1 is cu_xw.
// Three entries is also the fewest a valid set may have, so spoiling a single one is enough to
// make decoding fail.
Value threeCarriers() {
    return Value::array({entry("cm_zyhl", "cm-id", "cm-secret"), entry("cu_xw", "cu-id", "cu-secret"),
                         entry("ct_sjl", "ct-id", "ct-secret")});
}

// The optional parameters let a test tell an absent field from an empty one. Validity rejects
// both, but equality and archiving have rules of their own for absent values.
NVKVendorConfig config(std::optional<std::string> scene, std::optional<std::string> key, std::optional<std::string> id,
                       std::optional<std::string> secret) {
    NVKVendorConfig c;
    c.sceneCode = std::move(scene);
    c.vendorKey = std::move(key);
    c.vendorAccessId = std::move(id);
    c.vendorAccessSecret = std::move(secret);
    return c;
}

// The operator comes from vendorKey alone, by an exact, case-sensitive match: "ct_sjl" gives 3 and
// CTCC, while "CT_SJL" falls through to 0 and UNKNOWN, just as an absent key does.
TEST(NVKVendorConfigTest, OperatorNameAndValidity) {
    struct Case {
        std::optional<std::string> key;
        std::int64_t operatorId;
        const char* name;
    } cases[] = {{"cm_zyhl", 1, "CMCC"}, {"cu_xw", 2, "CUCC"}, {"ct_sjl", 3, "CTCC"},
                 {"CT_SJL", 0, "UNKNOWN"}, {"", 0, "UNKNOWN"}, {std::nullopt, 0, "UNKNOWN"}};
    for (const auto& c : cases) {
        auto v = config("S", c.key, "id", "secret");
        EXPECT_EQ(v.operatorId(), c.operatorId) << c.key.value_or("none");
        EXPECT_EQ(v.vendorName(), c.name) << c.key.value_or("none");
    }
    // The key "x" names no known operator and still passes, so validity asks for a key, an id and
    // a secret without judging the key's value.
    EXPECT_TRUE(config(std::nullopt, "x", "i", "s").isValid()) << "scene code plays no part";
    auto noId = config("S", "ct_sjl", "", "s");
    EXPECT_FALSE(noId.isValid());
    // An invalid config still reports its operator, because the missing id has no influence on the
    // lookup by key.
    EXPECT_EQ(noId.operatorId(), 3);
    EXPECT_FALSE(config("S", "ct_sjl", "i", std::nullopt).isValid());
    EXPECT_FALSE(config("S", std::nullopt, "i", "s").isValid());
    // Printing a config must not reveal its secret, whatever else the description contains.
    EXPECT_EQ(config("S", "ct_sjl", "i", "TOP-SECRET").description().find("TOP-SECRET"), std::string::npos);
}

// Each row of the table changes one field against base, so a comparison that skipped a field would
// fail on the row named after it. The "secreT" row differs in the case of one letter, which must
// count as a difference.
TEST(NVKVendorConfigTest, EqualityComparesEveryFieldAndTheSceneCodesPresence) {
    const auto base = config("S", "ct_sjl", "id", "secret");
    struct Case {
        const char* label;
        NVKVendorConfig other;
        bool equal;
    } cases[] = {
        {"same", base, true},
        {"other secret", config("S", "ct_sjl", "id", "secreT"), false},
        {"other id", config("S", "ct_sjl", "id2", "secret"), false},
        {"other key", config("S", "cu_xw", "id", "secret"), false},
        {"other scene", config("T", "ct_sjl", "id", "secret"), false},
        {"no scene on the other side", config(std::nullopt, "ct_sjl", "id", "secret"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(base.isEqualToVendorConfig(&c.other), c.equal) << c.label;

    // Two absent scene codes count as equal. Absent against "S" does not, in either direction: the
    // table has base on the left, and the check below puts it on the right.
    const auto noScene = config(std::nullopt, "ct_sjl", "id", "secret");
    auto alsoNoScene = config(std::nullopt, "ct_sjl", "id", "secret");
    EXPECT_TRUE(noScene.isEqualToVendorConfig(&alsoNoScene));
    EXPECT_FALSE(noScene.isEqualToVendorConfig(&base));
    // The other fields are stricter than the scene code: with an absent key a config is not even
    // equal to itself. Code that searches for a config by equality will therefore not find a
    // partial one.
    const auto noKey = config("S", std::nullopt, "id", "secret");
    EXPECT_FALSE(noKey.isEqualToVendorConfig(&noKey)) << "an absent value never equals";
    EXPECT_FALSE(base.isEqualToVendorConfig(nullptr));
    // The parameter accepts objects of other classes, so a foreign type has to give false and must
    // not be read as a config.
    NVKPreLoginCache notAConfig;
    EXPECT_FALSE(base.isEqualToVendorConfig(&notAConfig));
}

TEST(NVKVendorConfigTest, SetValidityNeedsThreeValidEntries) {
    NVKVendorConfigs set;
    EXPECT_EQ(set.count(), 0u);
    set.setObject(std::make_shared<NVKVendorConfig>(config("S", "cm_zyhl", "i", "s")), "cm_zyhl");
    set.setObject(std::make_shared<NVKVendorConfig>(config("S", "cu_xw", "i", "s")), "cu_xw");
    EXPECT_FALSE(set.isValid()) << "two entries";
    // Neither call may disturb the two entries already stored. The set stays one short, and the
    // next step can add the third.
    set.setObject(nullptr, "ct_sjl");
    set.setObject(std::make_shared<NVKVendorConfig>(config("S", "ct_sjl", "i", "s")), std::nullopt);
    EXPECT_EQ(set.count(), 2u) << "absent entries or keys are not stored";
    // The entry is stored although its id is empty: setObject does not validate, and the flaw
    // surfaces when the whole set is asked whether it is valid.
    set.setObject(std::make_shared<NVKVendorConfig>(config("S", "ct_sjl", "", "s")), "ct_sjl");
    EXPECT_FALSE(set.isValid()) << "an invalid entry";
    // Storing under ct_sjl again replaces the invalid entry. Were the old one kept beside it, the
    // set would still be invalid.
    set.setObject(std::make_shared<NVKVendorConfig>(config("S", "ct_sjl", "i", "s")), "ct_sjl");
    EXPECT_TRUE(set.isValid());
    EXPECT_EQ(set.objectForKey("ct_sjl")->vendorAccessId, "i");
    EXPECT_FALSE(set.objectForKey("xx"));
}

// moduleToModel decrypts each element, files it under its decrypted vendor key and hands the scene
// code to the set and its entries. It returns nothing when too few usable entries remain.
TEST(NVKVendorConfigTest, ModuleBuildsOneEntryPerVendorKey) {
    auto set = NVKVendorConfigs::moduleToModel(threeCarriers(), kKey, "S1");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->count(), 3u);
    EXPECT_EQ(set->sceneCode(), "S1");
    auto ct = set->objectForKey("ct_sjl");
    ASSERT_TRUE(ct);
    EXPECT_EQ(ct->sceneCode, "S1");
    EXPECT_EQ(ct->vendorAccessId, "ct-id");
    EXPECT_EQ(ct->vendorAccessSecret, "ct-secret");

    // One secret missing: the entry is dropped and two are not enough.
    Value missing = threeCarriers();
    // Element 1 is cu_xw, so cm_zyhl and ct_sjl are left. The single-entry decoder is checked
    // first, to show that the entry itself is refused before the set is found too small.
    missing.mutableArray()[1].mutableDictionary().erase("vendor_access_secret");
    EXPECT_FALSE(NVKVendorConfig::dictionaryToModel(missing.asArray()[1], kKey, "S1"));
    EXPECT_FALSE(NVKVendorConfigs::moduleToModel(missing, kKey, "S1"));

    // A later entry with the same key replaces the earlier one.
    Value four = threeCarriers();
    four.mutableArray().push_back(entry("cu_xw", "cu-id-2", "cu-secret-2"));
    // An absent scene code does not stop decoding; it just stays absent in the resulting set.
    auto replaced = NVKVendorConfigs::moduleToModel(four, kKey, std::nullopt);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->count(), 3u);
    EXPECT_EQ(replaced->objectForKey("cu_xw")->vendorAccessId, "cu-id-2");
    EXPECT_FALSE(replaced->sceneCode());

    // Keys are not checked.
    auto unknown = NVKVendorConfigs::moduleToModel(
        Value::array({entry("cm_zyhl", "a", "b"), entry("cu_xw", "a", "b"), entry("zz_new", "a", "b")}), kKey, "S1");
    ASSERT_TRUE(unknown);
    // The unrecognised entry counts towards the three that a set needs. That its operator is
    // unknown shows up only when the entry is asked for it.
    EXPECT_EQ(unknown->objectForKey("zz_new")->operatorId(), 0);
    EXPECT_EQ(unknown->objectForKey("zz_new")->vendorName(), "UNKNOWN");

    EXPECT_FALSE(NVKVendorConfigs::moduleToModel(Value::dictionary({{"0", entry("cm_zyhl", "a", "b")}}), kKey, "S1"));
    EXPECT_FALSE(NVKVendorConfigs::moduleToModel(threeCarriers(), "another-key-0123456789", "S1")) << "wrong key";
    EXPECT_FALSE(NVKVendorConfigs::moduleToModel(threeCarriers(), "short", "S1")) << "unusable key";
    // Five elements go in and three of them cannot be used: element 0 has its vendor key encrypted
    // under another key, one is a plain string, and one has a number where the encrypted key
    // belongs. Only cu_xw and ct_sjl remain, and two entries make no set.
    Value mixed = threeCarriers();
    mixed.mutableArray()[0] = Value::dictionary({{"vendor_key", enc("cm_zyhl", "another-key-0123456789")},
                                                 {"vendor_access_id", enc("a")},
                                                 {"vendor_access_secret", enc("b")}});
    mixed.mutableArray().push_back(Value("not a dictionary"));
    mixed.mutableArray().push_back(Value::dictionary({{"vendor_key", 7}, {"vendor_access_id", enc("a")}}));
    EXPECT_FALSE(NVKVendorConfigs::moduleToModel(mixed, kKey, "S1")) << "entries that do not open are skipped";
}

// Fixture for tests that write to local storage. The device profile is changed through static
// calls and outlives a single test, so TearDown has to reset it or the bundle identifier would
// carry over into later tests.
class NVKVendorConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DeviceProfile::update([](platform::DeviceProfile& p) { p.bundleIdentifier = "com.example.vendor"; });
    }
    void TearDown() override { platform::DeviceProfile::resetCurrent(); }
    // As a member it is constructed before SetUp and destroyed after TearDown, so it covers the
    // whole test.
    coretest::TempHome home_;
};

TEST_F(NVKVendorConfigStoreTest, SetIsStoredEncryptedPerSceneAndReadBack) {
    auto set = NVKVendorConfigs::moduleToModel(threeCarriers(), kKey, "S1");
    ASSERT_TRUE(set);
    set->saveToLocalCache();
    // The defaults key is "NVKVendorConfigs" followed by the scene code, which keeps the sets of
    // different scenes apart.
    auto raw = platform::UserDefaults::standardUserDefaults().dataForKey("NVKVendorConfigsS1");
    ASSERT_TRUE(raw);
    EXPECT_EQ(std::string(raw->begin(), raw->end()).find("ct-secret"), std::string::npos);

    auto back = NVKVendorConfigs::getFromLocalCacheWithSceneCode("S1");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sceneCode(), "S1");
    EXPECT_TRUE(back->isValid());
    // Walks the original set, so an entry lost on the way fails the lookup and a changed field
    // fails the comparison.
    for (const auto& [key, c] : set->dataSource()) {
        ASSERT_TRUE(back->objectForKey(key)) << key;
        EXPECT_TRUE(back->objectForKey(key)->isEqualToVendorConfig(c)) << key;
    }
    // Only S1 was saved. Another scene finds nothing, and an absent scene code does not fall back
    // to whatever set happens to be stored.
    EXPECT_FALSE(NVKVendorConfigs::getFromLocalCacheWithSceneCode("S2"));
    EXPECT_FALSE(NVKVendorConfigs::getFromLocalCacheWithSceneCode(std::nullopt));
}

TEST_F(NVKVendorConfigStoreTest, ArchiveKeepsAbsentFieldsAbsentAndRefusesOtherClasses) {
    auto partial = std::make_shared<NVKVendorConfig>(config(std::nullopt, "cm_zyhl", std::nullopt, "s"));
    auto shared = std::make_shared<NVKVendorConfigs>();
    shared->setObject(partial, "cm_zyhl");
    // The set holds a single entry that lacks an id, yet it is archived: validity is no condition
    // for archiving.
    auto data = platform::KeyedArchiver::archivedData(Value(shared));
    ASSERT_TRUE(data);
    // Unarchiving accepts only the listed classes. The set, its inner dictionary and the entries
    // must all be named, and leaving out the entry class makes the whole read fail.
    auto back = platform::KeyedArchiver::unarchivedObject<NVKVendorConfigs>(
        *data, {NVKVendorConfigs::kClassName, "NSMutableDictionary", NVKVendorConfig::kClassName});
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->sceneCode());
    auto c = back->objectForKey("cm_zyhl");
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->sceneCode);
    EXPECT_FALSE(c->vendorAccessId);
    EXPECT_EQ(c->vendorAccessSecret, "s");
    EXPECT_FALSE(platform::KeyedArchiver::unarchivedObject<NVKVendorConfigs>(
        *data, {NVKVendorConfigs::kClassName, "NSMutableDictionary"}))
        << "entries need their own class allowed";

    // A pre-login record stored under the set's key does not open as a set.
    NVKDiskCache::setObject(Value(std::make_shared<NVKPreLoginCache>()), NVKVendorConfigs::cacheKey("S1"));
    EXPECT_FALSE(NVKVendorConfigs::getFromLocalCacheWithSceneCode("S1"));
}

// The success flag alone does not decide the outcome: a flag of true with data that cannot be
// decoded is still reported as a failure. The milestone chooses the code family, 600000 or 600004
// for 1 and 6666 or 3333 for 0.
TEST(NVKVendorListAnswer, DecodesTheListOrFailsWithTheInterfacesCode) {
    const Value good = Value::dictionary(
        {{"requestId", "rid-1"}, {"module_list", Value::dictionary({{"module", threeCarriers()}})}});
    struct Case {
        const char* label;
        bool success;
        Value answer;
        std::string key;
        std::int64_t milestone;
        // Also serves as the expected isSuccess, since a response may claim success only when
        // there is a set to go with it.
        bool hasSet;
        const char* code;
        const char* msg;
        const char* traceId;
    } cases[] = {
        {"current, good", true, good, kKey, 1, true, "600000", "", "rid-1"},
        {"legacy, good", true, good, kKey, 0, true, "6666", "", "rid-1"},
        {"flag NO", false, good, kKey, 1, false, "600004", "gateway said no", "rid-1"},
        {"legacy flag NO", false, good, kKey, 0, false, "3333", "gateway said no", "rid-1"},
        {"wrong key", true, good, "another-key-0123456789", 1, false, "600004", "gateway said no", "rid-1"},
        {"module_list not a dictionary", true,
         Value::dictionary({{"requestId", "rid-2"}, {"module_list", threeCarriers()}}), kKey, 1, false, "600004",
         "gateway said no", "rid-2"},
        {"no requestId", true, Value::dictionary({{"module_list", Value::dictionary({{"module", threeCarriers()}})}}),
         kKey, 1, true, "600000", "", ""},
        {"answer not a dictionary", true, threeCarriers(), kKey, 1, false, "600004", "gateway said no", ""},
    };
    for (const auto& c : cases) {
        auto request = NVKRequest::requestWithServiceType(2);
        request->milestone = c.milestone;
        // The gateway text is passed in for every row, but a success must answer with an empty
        // msg. Only milestone 1 supplies a scene code.
        auto r = NVKDecodeVendorListAnswer(c.success, "gateway said no", c.key, c.answer,
                                           c.milestone ? std::optional<std::string>("S1") : std::nullopt, request,
                                           platform::Date{1700000000});
        ASSERT_TRUE(r.response) << c.label;
        EXPECT_EQ(bool(r.configs), c.hasSet) << c.label;
        EXPECT_EQ(r.response->isSuccess, c.hasSet) << c.label;
        EXPECT_EQ(r.response->resultCode, c.code) << c.label;
        EXPECT_EQ(r.response->msg, c.msg) << c.label;
        // The trace id is taken from requestId even when decoding fails, so a failed answer can
        // still be traced: the row with the misplaced module_list expects rid-2.
        EXPECT_EQ(r.response->vorpTraceId, c.traceId) << c.label;
        if (r.configs) {
            EXPECT_EQ(r.configs->sceneCode(), c.milestone ? std::optional<std::string>("S1") : std::nullopt) << c.label;
        }
    }
}

}  // namespace
