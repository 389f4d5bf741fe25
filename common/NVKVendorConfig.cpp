/*
 * Turns the gateway's encrypted vendor list into checked carrier credentials and keeps one set per
 * scene in the disk cache. A list is decrypted entry by entry, unusable entries are dropped, and
 * the set is accepted only if enough remain. A set is saved as a copy and rebuilt through the
 * decode functions, which must be registered with the archiver first. The set's mutex guards its
 * map and scene code but not the configurations inside, which are shared by pointer and must stay
 * unchanged once stored.
 */
#include "common/NVKVendorConfig.h"

#include "common/GQSecurityUtils.h"
#include "common/NVKDiskCache.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Registered before main, so stored sets can be read from the first call on.
const bool kArchivingRegistered = (NVKVendorConfig::registerArchiving(), true);

bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

std::string textOrNull(const std::optional<std::string>& s) { return s ? *s : "(null)"; }

// A missing or non-text field goes on as an empty cipher instead of stopping here; isValid judges
// the decrypted result later.
std::optional<std::string> decryptField(const Dictionary& entry, const char* key, const std::string& aesKey) {
    auto it = entry.find(key);
    const std::string cipher = (it != entry.end() && it->second.isString()) ? it->second.asString() : std::string();
    return GQSecurityUtils::decryptAES(cipher, aesKey);
}

}  // namespace

// Only mentions the constant; the registration itself runs when this unit's statics are
// initialized.
NVKVendorConfig::NVKVendorConfig() { (void)kArchivingRegistered; }

std::int64_t NVKVendorConfig::operatorId() const {
    if (!vendorKey) return 0;
    if (*vendorKey == "cm_zyhl") return 1;
    if (*vendorKey == "cu_xw") return 2;
    if (*vendorKey == "ct_sjl") return 3;
    return 0;
}

// Goes through operatorId() instead of comparing keys again: "cu_xw" gives 2 and so "CUCC". A new
// carrier needs its key there and its name here.
std::string NVKVendorConfig::vendorName() const {
    switch (operatorId()) {
        case 1: return "CMCC";
        case 2: return "CUCC";
        case 3: return "CTCC";
        default: return "UNKNOWN";
    }
}

bool NVKVendorConfig::isValid() const {
    return nonEmpty(vendorKey) && nonEmpty(vendorAccessId) && nonEmpty(vendorAccessSecret);
}

bool NVKVendorConfig::isEqualToVendorConfig(const platform::Object* other) const {
    const auto* o = dynamic_cast<const NVKVendorConfig*>(other);
    // The cast gives null both for a null pointer and for an object of another type, so one test
    // covers the two.
    if (!o) return false;
    if (sceneCode.has_value() != o->sceneCode.has_value()) return false;
    if (sceneCode && *sceneCode != *o->sceneCode) return false;
    // Stricter than the scene code test: two absent scene codes match, but two absent ids do not,
    // so a configuration that lacks one of these three fields is not even equal to itself.
    auto same = [](const std::optional<std::string>& mine, const std::optional<std::string>& theirs) {
        return mine && theirs && *mine == *theirs;
    };
    return same(vendorKey, o->vendorKey) && same(vendorAccessId, o->vendorAccessId) &&
           same(vendorAccessSecret, o->vendorAccessSecret);
}

std::shared_ptr<NVKVendorConfig> NVKVendorConfig::dictionaryToModel(const Value& entry, const std::string& aesKey,
                                                                    const std::optional<std::string>& sceneCode) {
    if (!entry.isDictionary()) return nullptr;
    const Dictionary& d = entry.asDictionary();
    auto config = std::make_shared<NVKVendorConfig>();
    config->sceneCode = sceneCode;
    config->vendorKey = decryptField(d, "vendor_key", aesKey);
    config->vendorAccessId = decryptField(d, "vendor_access_id", aesKey);
    config->vendorAccessSecret = decryptField(d, "vendor_access_secret", aesKey);
    // One absent or empty field gives up the whole entry; moduleToModel then skips it and goes on
    // with the next.
    return config->isValid() ? config : nullptr;
}

// The secret shows as masked whenever the optional holds a text, even an empty one; only an absent
// secret prints "(null)".
std::string NVKVendorConfig::description() const {
    return "<NVKVendorConfig: " + platform::pointerText(this) + ", sceneCode = " + textOrNull(sceneCode) +
           ", vendorKey = " + textOrNull(vendorKey) + ", vendorAccessId = " + textOrNull(vendorAccessId) +
           ", vendorAccessSecret = " + (vendorAccessSecret ? kNVKMaskedValue : "(null)") + ">";
}

// These field names are the stored format and must match those in decode; renaming one side alone
// loses the field in sets already stored.
Dictionary NVKVendorConfig::encodeWithCoder() const {
    Dictionary d;
    platform::encodeText(d, "sceneCode", sceneCode);
    platform::encodeText(d, "vendorKey", vendorKey);
    platform::encodeText(d, "vendorAccessId", vendorAccessId);
    platform::encodeText(d, "vendorAccessSecret", vendorAccessSecret);
    return d;
}

// Does not call isValid, so code that needs complete credentials must check the result itself.
std::shared_ptr<platform::Archivable> NVKVendorConfig::decode(const Dictionary& fields) {
    auto c = std::make_shared<NVKVendorConfig>();
    c->sceneCode = platform::decodeText(fields, "sceneCode");
    c->vendorKey = platform::decodeText(fields, "vendorKey");
    c->vendorAccessId = platform::decodeText(fields, "vendorAccessId");
    c->vendorAccessSecret = platform::decodeText(fields, "vendorAccessSecret");
    return c;
}

// Both classes are needed to read one set back, because its entries are archived as objects of
// their own.
void NVKVendorConfig::registerArchiving() {
    platform::KeyedArchiver::registerClass(NVKVendorConfig::kClassName, &NVKVendorConfig::decode);
    platform::KeyedArchiver::registerClass(NVKVendorConfigs::kClassName, &NVKVendorConfigs::decode);
}

// ---------------------------------------------------------------------------------------------------

NVKVendorConfigs::NVKVendorConfigs() { (void)kArchivingRegistered; }

std::optional<std::string> NVKVendorConfigs::sceneCode() const {
    std::lock_guard lk(mutex_);
    return sceneCode_;
}

void NVKVendorConfigs::setSceneCode(std::optional<std::string> sceneCode) {
    std::lock_guard lk(mutex_);
    sceneCode_ = std::move(sceneCode);
}

// The key is taken as given and not compared with the configuration's own vendorKey. A second call
// with the same key replaces the entry.
void NVKVendorConfigs::setObject(NVKVendorConfigRef config, const std::optional<std::string>& vendorKey) {
    if (!config || !vendorKey) return;
    std::lock_guard lk(mutex_);
    dataSource_[*vendorKey] = std::move(config);
}

NVKVendorConfigRef NVKVendorConfigs::objectForKey(const std::string& vendorKey) const {
    std::lock_guard lk(mutex_);
    auto it = dataSource_.find(vendorKey);
    return it == dataSource_.end() ? nullptr : it->second;
}

// Copies the map but not the configurations: the copy can be walked without the lock, yet its
// pointers lead to the same objects.
NVKVendorConfigs::DataSource NVKVendorConfigs::dataSource() const {
    std::lock_guard lk(mutex_);
    return dataSource_;
}

std::uint64_t NVKVendorConfigs::count() const {
    std::lock_guard lk(mutex_);
    return dataSource_.size();
}

bool NVKVendorConfigs::isValid() const {
    std::lock_guard lk(mutex_);
    if (dataSource_.size() < 3) return false;
    for (const auto& [key, config] : dataSource_)
        if (!config || !config->isValid()) return false;
    return true;
}

std::shared_ptr<NVKVendorConfigs> NVKVendorConfigs::moduleToModel(const Value& module, const std::string& aesKey,
                                                                  const std::optional<std::string>& sceneCode) {
    if (!module.isArray()) return nullptr;
    auto set = std::make_shared<NVKVendorConfigs>();
    set->setSceneCode(sceneCode);
    for (const Value& entry : module.asArray()) {
        auto config = NVKVendorConfig::dictionaryToModel(entry, aesKey, sceneCode);
        if (config) set->setObject(config, config->vendorKey);
    }
    // Entries with the same vendor key count once. Three valid entries keyed "cm_zyhl", "cm_zyhl"
    // and "cu_xw" leave two in the map, which is below the minimum of three, so the result is
    // none.
    return set->isValid() ? set : nullptr;
}

// The scene code "a1" gives "NVKVendorConfigsa1"; no scene code gives "NVKVendorConfigs(null)".
std::string NVKVendorConfigs::cacheKey(const std::optional<std::string>& sceneCode) {
    return "NVKVendorConfigs" + textOrNull(sceneCode);
}

void NVKVendorConfigs::saveToLocalCache() const {
    // The store archives a shared object; archive a copy so this set need not be owned by a pointer.
    auto copy = std::make_shared<NVKVendorConfigs>();
    {
        // Held only while copying, so the disk write does not block other users of this set. The
        // copy's fields are written without its own lock because no other thread can see it yet.
        std::lock_guard lk(mutex_);
        copy->sceneCode_ = sceneCode_;
        copy->dataSource_ = dataSource_;
    }
    // The key comes from the copy, so key and content agree even if the scene code changes
    // meanwhile.
    NVKDiskCache::setObject(Value(copy), cacheKey(copy->sceneCode_));
}

// The loaded set is not checked with isValid here; decode may even return an empty one.
std::shared_ptr<NVKVendorConfigs> NVKVendorConfigs::getFromLocalCacheWithSceneCode(
    const std::optional<std::string>& sceneCode) {
    (void)kArchivingRegistered;
    auto v = NVKDiskCache::objectForKey(cacheKey(sceneCode), std::nullopt,
                                        std::set<std::string>{kClassName, "NSMutableDictionary", NVKVendorConfig::kClassName});
    return v ? v->asObjectOf<NVKVendorConfigs>() : nullptr;
}

std::string NVKVendorConfigs::description() const {
    // Entries and scene code come through getters that lock one after the other, so this method
    // must not hold mutex_ itself.
    const auto entries = dataSource();
    std::string out = "<NVKVendorConfigs: " + platform::pointerText(this) + ", sceneCode = " + textOrNull(sceneCode()) +
                      ", dataSource = {";
    bool first = true;
    for (const auto& [key, config] : entries) {
        out += (first ? "" : ", ") + key + " = " + (config ? config->description() : "(null)");
        first = false;
    }
    return out + "}>";
}

Dictionary NVKVendorConfigs::encodeWithCoder() const {
    std::lock_guard lk(mutex_);
    Dictionary d;
    platform::encodeText(d, "sceneCode", sceneCode_);
    Dictionary entries;
    for (const auto& [key, config] : dataSource_) entries[key] = Value(config);
    d["dataSource"] = Value(std::move(entries));
    return d;
}

std::shared_ptr<platform::Archivable> NVKVendorConfigs::decode(const Dictionary& fields) {
    auto set = std::make_shared<NVKVendorConfigs>();
    set->sceneCode_ = platform::decodeText(fields, "sceneCode");
    auto it = fields.find("dataSource");
    // A missing dictionary is taken as an empty set, not as a failure.
    if (it == fields.end()) return set;
    // Anything but a dictionary of configurations is damage.
    if (!it->second.isDictionary()) return nullptr;
    for (const auto& [key, value] : it->second.asDictionary()) {
        auto config = value.asObjectOf<NVKVendorConfig>();
        // One unusable entry refuses the whole set, so a reader does not get a partial one.
        if (!config) return nullptr;
        set->dataSource_[key] = std::move(config);
    }
    return set;
}
