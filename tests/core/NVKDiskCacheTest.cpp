/*
 * Checks how pre-login and pre-verification records are encrypted into UserDefaults, read back,
 * and judged usable for an address, scene and time. A record is saved under a key made of its
 * class name and scene code, and reading goes back through decryption and a type check, with any
 * failure giving no record. Validity is then decided on the record itself, against the wall clock.
 * The fixture fixes that clock at kNow and uses its own home, and the key setting "security.ask"
 * is removed after each test because Settings is shared.
 */
#include "common/NVKDiskCache.h"

#include <gtest/gtest.h>

#include "common/GQSecurityUtils.h"
#include "TempHome.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Crypto.h"
#include "support/TestSupport.h"

using platform::Bytes;
using platform::UserDefaults;
using platform::Value;

namespace {

// All expiry times below are offsets from this fixed moment, which makes the margins exact.
constexpr double kNow = 1700000000.0;

class NVKDiskCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DeviceProfile::update([](platform::DeviceProfile& p) { p.bundleIdentifier = "com.example.cache"; });
        platform::Clock::setWallTime(kNow);
    }
    void TearDown() override {
        platform::DeviceProfile::resetCurrent();
        platform::Settings::shared().remove("security.ask");
    }

    static std::shared_ptr<NVKPreLoginCache> preLogin(std::optional<std::string> scene, double expiresIn = 1200) {
        auto c = std::make_shared<NVKPreLoginCache>();
        c->setSceneCode(std::move(scene));
        c->setMaskNumber("138****0000");
        c->setCellularIp("10.1.2.3");
        c->setAccessCode("AC-SECRET-0001");
        c->setOperatorId(1);
        c->setExpiredTime(kNow + expiresIn);
        return c;
    }
    static UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }

    coretest::TempHome home_;
    // Members are built before SetUp() and destroyed after TearDown(), so the manual clock is
    // already there when SetUp() sets the wall time.
    testsupport::ManualClock clock_;
};

TEST_F(NVKDiskCacheTest, PreLoginRecordRoundTripsEncryptedAndOnDisk) {
    auto c = preLogin("S1");
    // The expiry is compared for equality after reading back. A double near 1.7 billion has steps
    // of about 0.00000024, so storing whole seconds or a shortened decimal text would fail.
    c->setExpiredTime(kNow + 600.123456789012);
    c->setPrivacyUrl("https://terms.example/p");
    c->setPrivacyName("《条款》");
    c->saveToLocalCache();

    auto stored = defaults().dataForKey("NVKPreLoginCacheKeyS1");
    ASSERT_TRUE(stored);
    const std::string raw(stored->begin(), stored->end());
    // The class name is searched for along with the field values, since an archive left
    // unencrypted would be expected to show it.
    for (const char* plain : {"AC-SECRET-0001", "138****0000", "10.1.2.3", "NVKPreLoginCache"})
        EXPECT_EQ(raw.find(plain), std::string::npos) << plain;
    // Already in the file: a fresh store over the same file sees it.
    UserDefaults reread(defaults().path());
    EXPECT_EQ(reread.dataForKey("NVKPreLoginCacheKeyS1"), stored);

    auto back = NVKPreLoginCache::getFromLocalCacheWithSceneCode("S1");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sceneCode(), "S1");
    EXPECT_EQ(back->maskNumber(), "138****0000");
    EXPECT_EQ(back->cellularIp(), "10.1.2.3");
    EXPECT_EQ(back->accessCode(), "AC-SECRET-0001");
    EXPECT_EQ(back->operatorId(), 1);
    EXPECT_EQ(back->expiredTime(), kNow + 600.123456789012);
    EXPECT_EQ(back->privacyUrl(), "https://terms.example/p");
    EXPECT_EQ(back->privacyName(), "《条款》");
    // The description may end up in logs, so it must leave the access code out.
    EXPECT_EQ(back->description().find("AC-SECRET-0001"), std::string::npos);

    auto copy = back->copy();
    // Changing the source after copying shows that the copy has its own fields.
    back->setMaskNumber("changed");
    EXPECT_EQ(copy->maskNumber(), "138****0000");
    EXPECT_EQ(copy->expiredTime(), back->expiredTime());
}

TEST_F(NVKDiskCacheTest, PreVerificationRecordRoundTrips) {
    NVKPreVerityTokenCache c;
    c.setSceneCode("S1");
    c.setCellularIp("10.1.2.3");
    c.setAccessCode("VERIFY-CODE");
    c.setOperatorId(3);
    // The half second must survive the round trip, so the expiry cannot be kept as an integer.
    c.setExpiredTime(kNow + 0.5);
    c.saveToLocalCache();
    ASSERT_TRUE(defaults().dataForKey("NVKPreVerityTokenCacheKeyS1"));
    auto back = NVKPreVerityTokenCache::getFromLocalCacheWithSceneCode("S1");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->accessCode(), "VERIFY-CODE");
    EXPECT_EQ(back->operatorId(), 3);
    EXPECT_EQ(back->expiredTime(), kNow + 0.5);
    // Both record types use scene "S1" here; the class name in the key keeps them from finding
    // each other's entry.
    EXPECT_FALSE(NVKPreLoginCache::getFromLocalCacheWithSceneCode("S1")) << "another record's key";
    back->clearLocalCache();
    EXPECT_FALSE(NVKPreVerityTokenCache::getFromLocalCacheWithSceneCode("S1"));
}

TEST_F(NVKDiskCacheTest, EachSceneHasItsOwnEntry) {
    preLogin("S1")->saveToLocalCache();
    auto other = preLogin("S2");
    other->setMaskNumber("139****1111");
    other->saveToLocalCache();
    EXPECT_EQ(NVKPreLoginCache::getFromLocalCacheWithSceneCode("S1")->maskNumber(), "138****0000");
    EXPECT_EQ(NVKPreLoginCache::getFromLocalCacheWithSceneCode("S2")->maskNumber(), "139****1111");
    EXPECT_FALSE(NVKPreLoginCache::getFromLocalCacheWithSceneCode("S3"));
    // A newly built record can clear an entry saved by another object, because the key depends on
    // the scene and not on the instance.
    preLogin("S1")->clearLocalCache();
    EXPECT_FALSE(NVKPreLoginCache::getFromLocalCacheWithSceneCode("S1"));
    EXPECT_TRUE(NVKPreLoginCache::getFromLocalCacheWithSceneCode("S2"));
    // The last write of a key wins.
    other->setMaskNumber("137****2222");
    other->saveToLocalCache();
    EXPECT_EQ(NVKPreLoginCache::getFromLocalCacheWithSceneCode("S2")->maskNumber(), "137****2222");
}

TEST_F(NVKDiskCacheTest, DamagedOrForeignEntriesReadAsNoneAndStay) {
    const std::string key = NVKPreLoginCache::cacheKey("S1");
    // Random bytes have the right stored type, data, but do not open as an encrypted record.
    const Bytes junk = *platform::randomBytes(64);
    defaults().setObject(Value(junk), key);
    EXPECT_FALSE(NVKPreLoginCache::getFromLocalCacheWithSceneCode("S1"));
    EXPECT_EQ(defaults().dataForKey(key), junk) << "a read never removes";

    // Here the stored type itself is wrong: text where data is expected.
    defaults().setObject(Value("not data"), key);
    EXPECT_FALSE(NVKPreLoginCache::getFromLocalCacheWithSceneCode("S1"));

    // Encrypted well, but an archive of another record type.
    NVKPreVerityTokenCache foreign;
    foreign.setSceneCode("S1");
    // Bypasses saveToLocalCache(), which would pick the record's own key, to place the wrong type
    // under the pre-login key.
    NVKDiskCache::setObject(Value(std::make_shared<NVKPreVerityTokenCache>(foreign)), key);
    // Shows that the entry was written, so the failed read that follows comes from the type check
    // and not from an empty slot.
    ASSERT_TRUE(NVKDiskCache::dataForKey(key));
    EXPECT_FALSE(NVKPreLoginCache::getFromLocalCacheWithSceneCode("S1"));

    // Encrypted with another key.
    preLogin("S1")->saveToLocalCache();
    // The read must work first, or the failure under the other key would prove nothing.
    ASSERT_TRUE(NVKPreLoginCache::getFromLocalCacheWithSceneCode("S1"));
    platform::Settings::shared().set("security.ask", "another-record-key-text");
    EXPECT_FALSE(NVKPreLoginCache::getFromLocalCacheWithSceneCode("S1"));
    platform::Settings::shared().remove("security.ask");
    // With the former key back the record opens again: the failed read did not damage or remove
    // it.
    EXPECT_TRUE(NVKPreLoginCache::getFromLocalCacheWithSceneCode("S1"));

    // Neither a class nor a class set: nothing is opened.
    EXPECT_FALSE(NVKDiskCache::objectForKey(key, std::nullopt, std::nullopt));
}

TEST_F(NVKDiskCacheTest, WritesThatCannotBeDoneLeaveThePreviousValue) {
    // A snapshot of the whole store, so a write under some unexpected key would be noticed as
    // well.
    const auto before = defaults().dictionaryRepresentation();
    NVKDiskCache::setObject(Value(preLogin("S1")), "");
    EXPECT_EQ(defaults().dictionaryRepresentation(), before) << "empty key";

    preLogin("S1")->saveToLocalCache();
    const auto saved = defaults().dataForKey("NVKPreLoginCacheKeyS1");
    // Neither a null value nor absent data counts as a request to delete; the entry stays, as the
    // single comparison below checks for all three attempts.
    NVKDiskCache::setObject(Value(), "NVKPreLoginCacheKeyS1");
    NVKDiskCache::setData(std::nullopt, "NVKPreLoginCacheKeyS1");
    // AES keys have 16, 24 or 32 bytes and this text has 5, so encryption fails and the save must
    // leave the old entry alone.
    platform::Settings::shared().set("security.ask", "short");  // too short to be an AES key
    preLogin("S1")->saveToLocalCache();
    platform::Settings::shared().remove("security.ask");
    EXPECT_EQ(defaults().dataForKey("NVKPreLoginCacheKeyS1"), saved);
    EXPECT_FALSE(NVKDiskCache::dataForKey(""));
}

TEST_F(NVKDiskCacheTest, AccessCodeExpiryMargin) {
    // With 600.5 seconds left, a margin of 600 still fits and one of 601 does not.
    auto c = preLogin("S1", 600.5);
    EXPECT_TRUE(c->isValidAccessCodeWithCellularIp("10.1.2.3", "S1", 600));
    EXPECT_FALSE(c->isValidAccessCodeWithCellularIp("10.1.2.3", "S1", 601));
    c->setExpiredTime(kNow + 600);
    EXPECT_TRUE(c->isValidAccessCodeWithCellularIp("10.1.2.3", "S1", 600)) << "exactly at the margin";
    // Leaves 599.999 seconds, just under the margin, which shows that the limit is inclusive but
    // has no slack.
    clock_.advance(0.001);
    EXPECT_FALSE(c->isValidAccessCodeWithCellularIp("10.1.2.3", "S1", 600));
    EXPECT_TRUE(c->isValidMaskNumberWithCellularIp("10.1.2.3", "S1")) << "the number does not expire";

    NVKPreVerityTokenCache v;
    v.setSceneCode("S1");
    v.setCellularIp("10.1.2.3");
    v.setAccessCode("code");
    // 30 seconds remain, enough for a margin of 20 but not for 600.
    v.setExpiredTime(kNow + 30);
    EXPECT_TRUE(v.isValidAccessCodeWithCellularIp("10.1.2.3", "S1", 20)) << "no masked number needed";
    EXPECT_FALSE(v.isValidAccessCodeWithCellularIp("10.1.2.3", "S1", 600));
}

TEST_F(NVKDiskCacheTest, RecordsAreUsedOnlyForTheirAddressAndScene) {
    using Text = std::optional<std::string>;
    // Absence is treated differently for the two fields: two absent scenes match, but two absent
    // addresses do not, because a record without an address cannot be tied to a connection.
    struct Case {
        const char* label;
        Text recordIp, recordScene, askedIp, askedScene;
        bool valid;
    } cases[] = {
        {"same", "10.1.2.3", "A", "10.1.2.3", "A", true},
        {"both without scene", "10.1.2.3", std::nullopt, "10.1.2.3", std::nullopt, true},
        {"other address", "10.1.2.3", "A", "10.9.9.9", "A", false},
        {"record without address", std::nullopt, "A", "10.1.2.3", "A", false},
        {"asked without address", "10.1.2.3", "A", std::nullopt, "A", false},
        {"neither has an address", std::nullopt, "A", std::nullopt, "A", false},
        {"other scene", "10.1.2.3", "B", "10.1.2.3", "A", false},
        {"record without scene, asked with", "10.1.2.3", std::nullopt, "10.1.2.3", "A", false},
        {"record with scene, asked without", "10.1.2.3", "A", "10.1.2.3", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto r = preLogin(c.recordScene);
        r->setCellularIp(c.recordIp);
        EXPECT_EQ(r->isValidMaskNumberWithCellularIp(c.askedIp, c.askedScene), c.valid) << c.label;
        // The margin of 10 is far below the 1200 seconds left here and the 100 left below, so
        // address and scene alone decide the result.
        EXPECT_EQ(r->isValidAccessCodeWithCellularIp(c.askedIp, c.askedScene, 10), c.valid) << c.label;
        NVKPreVerityTokenCache v;
        v.setSceneCode(c.recordScene);
        v.setCellularIp(c.recordIp);
        v.setAccessCode("code");
        v.setExpiredTime(kNow + 100);
        EXPECT_EQ(v.isValidAccessCodeWithCellularIp(c.askedIp, c.askedScene, 10), c.valid) << c.label;
    }
}

TEST_F(NVKDiskCacheTest, ClearedAccessCodeKeepsTheNumber) {
    auto c = preLogin("S1");
    c->clearAccessCode();
    EXPECT_EQ(c->accessCode(), "");
    // The expiry goes to 0 together with the code, while address, scene and number stay, so the
    // record still serves for the masked number.
    EXPECT_EQ(c->expiredTime(), 0);
    EXPECT_TRUE(c->isValidMaskNumberWithCellularIp("10.1.2.3", "S1"));
    EXPECT_FALSE(c->isValidAccessCodeWithCellularIp("10.1.2.3", "S1", 10));
    c->saveToLocalCache();
    auto back = NVKPreLoginCache::getFromLocalCacheWithSceneCode("S1");
    ASSERT_TRUE(back);
    // The cleared code comes back as "", not as absent, so saving after clearing keeps the same
    // state.
    EXPECT_EQ(back->accessCode(), "");
    EXPECT_TRUE(back->isValidMaskNumberWithCellularIp("10.1.2.3", "S1"));

    // An empty number makes the record unusable even though address and scene still match.
    c->setMaskNumber("");
    EXPECT_FALSE(c->isValidMaskNumberWithCellularIp("10.1.2.3", "S1"));
}

}  // namespace
