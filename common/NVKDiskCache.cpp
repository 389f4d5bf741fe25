/*
 * Moves login and verification records between memory and the user-defaults store. Saving copies
 * the record, turns it into a dictionary for the keyed archiver, encrypts the archive and writes
 * it under a key built from the scene code; loading runs the same steps backwards and ends in the
 * class's decode. Each record guards its fields with its own mutex, and operations that need
 * several fields work on one snapshot. Loading does not check freshness or origin, so a caller has
 * to run the isValid checks on what it gets back.
 */
#include "common/NVKDiskCache.h"

#include "common/GQSecurityUtils.h"
#include "common/NVKRequest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Crypto.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

namespace {

// Runs during static initialization and ties each class name to its decode function, which is how
// the archiver can rebuild a record from stored bytes. The names are the same constants that
// className() returns, so the writing and reading sides agree.
const bool kArchivingRegistered = [] {
    platform::KeyedArchiver::registerClass(NVKPreLoginCache::kClassName, &NVKPreLoginCache::decode);
    platform::KeyedArchiver::registerClass(NVKPreVerityTokenCache::kClassName, &NVKPreVerityTokenCache::decode);
    return true;
}();

// setData and dataForKey both use this key and iv. If either changed, entries already stored would
// no longer come back as the archive that was written.
Bytes cacheKeyBytes() { return platform::bytesOf(GQSecurityUtils::getASK()); }
Bytes cacheIvBytes() { return platform::bytesOf(GQSecurityUtils::kDiskCacheIV); }

bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }
// Besides descriptions, this text goes into the cache keys, so changing "(null)" would lose track
// of entries saved without a scene code.
std::string textOrNull(const std::optional<std::string>& s) { return s ? *s : "(null)"; }

// Same cellular IP (none never matches) and the same scene code (none matches only none).
bool sameOrigin(const std::optional<std::string>& givenIp, const std::optional<std::string>& givenScene,
                const std::optional<std::string>& ip, const std::optional<std::string>& scene) {
    // An empty scene code counts as a code: "" matches a stored "" but not a stored none.
    if (!givenIp || !ip || *givenIp != *ip) return false;
    if (givenScene) return scene && *scene == *givenScene;
    return !scene;
}

// The limit is inclusive and a larger offset ends validity earlier: with expiredTime 1000 and
// offset 60, a record is in time up to and including 940.
bool inTime(double expiredTime, double offset) {
    return platform::Clock::now().timeIntervalSince1970 <= expiredTime - offset;
}

}  // namespace

// --- NVKDiskCache ------------------------------------------------------------------------------------

std::optional<Bytes> NVKDiskCache::archivedObject(const Value& object) {
    // None from here makes setData return early, so storing a null object does not erase the
    // entry; removeObjectForKey is the way to do that.
    if (object.isNull()) return std::nullopt;
    return platform::KeyedArchiver::archivedData(object);
}

std::optional<Value> NVKDiskCache::unarchivedObjectWithData(const std::optional<Bytes>& data,
                                                            const std::optional<std::string>& cls,
                                                            const std::optional<std::set<std::string>>& classes) {
    if (!data) return std::nullopt;
    // Stored bytes are only ever opened as the classes the caller names.
    if (cls) return platform::KeyedArchiver::unarchivedValue(*data, {*cls});
    if (classes) return platform::KeyedArchiver::unarchivedValue(*data, *classes);
    return std::nullopt;
}

void NVKDiskCache::setData(const std::optional<Bytes>& data, const std::string& key) {
    if (key.empty() || !data) return;
    auto cipher = GQSecurityUtils::encryptAESWithData(*data, cacheKeyBytes(), cacheIvBytes());
    // An empty cipher counts as a failure, matching dataForKey, which treats empty stored bytes as
    // no value. Returning before the store is touched is what keeps the previous entry.
    if (!cipher || cipher->empty()) return;
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(Value(std::move(*cipher)), key);
    defaults.synchronize();
}

std::optional<Bytes> NVKDiskCache::dataForKey(const std::string& key) {
    if (key.empty()) return std::nullopt;
    auto stored = platform::UserDefaults::standardUserDefaults().dataForKey(key);
    if (!stored || stored->empty()) return std::nullopt;
    // Only decryption happens here; whether the bytes are an archive of an accepted class is
    // decided later, in unarchivedObjectWithData.
    return GQSecurityUtils::decryptAESWithData(*stored, cacheKeyBytes(), cacheIvBytes());
}

void NVKDiskCache::setObject(const Value& object, const std::string& key) { setData(archivedObject(object), key); }

std::optional<Value> NVKDiskCache::objectForKey(const std::string& key, const std::optional<std::string>& cls,
                                               const std::optional<std::set<std::string>>& classes) {
    (void)kArchivingRegistered;
    // A missing or undecryptable entry needs no check here, because none passes straight through
    // unarchivedObjectWithData.
    return unarchivedObjectWithData(dataForKey(key), cls, classes);
}

void NVKDiskCache::removeObjectForKey(const std::string& key) {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(key);
    // Flushed as in setData, so that a removed record does not reappear at the next launch.
    defaults.synchronize();
}

// --- NVKPreLoginCache --------------------------------------------------------------------------------

NVKPreLoginCache::NVKPreLoginCache() { (void)kArchivingRegistered; }
// The mutex is not copied: the fields are read under the source's lock, and the new record starts
// with a mutex of its own.
NVKPreLoginCache::NVKPreLoginCache(const NVKPreLoginCache& other) : platform::Archivable(), f_(other.snapshot()) {}
NVKPreLoginCache& NVKPreLoginCache::operator=(const NVKPreLoginCache& other) {
    if (this == &other) return *this;
    // The source's lock is already released when this record's own lock is taken. Holding both
    // could deadlock two threads that assign a = b and b = a at the same time.
    Fields f = other.snapshot();
    std::lock_guard lk(mutex_);
    f_ = std::move(f);
    return *this;
}

// Copies all fields under one lock, so a method that compares or prints several of them cannot mix
// values from before and after another thread's change.
NVKPreLoginCache::Fields NVKPreLoginCache::snapshot() const {
    std::lock_guard lk(mutex_);
    return f_;
}

// Defines one getter and setter pair over f_. The getter returns a copy, so no reference to
// guarded data leaves the lock. Each setter locks separately, so a series of setter calls is not
// one atomic change. A Type with a comma outside parentheses would be split into two macro
// arguments.
#define NVK_GUARDED_FIELD(Class, Type, getter, setter, member) \
    Type Class::getter() const {                               \
        std::lock_guard lk(mutex_);                            \
        return f_.member;                                      \
    }                                                          \
    void Class::setter(Type v) {                               \
        std::lock_guard lk(mutex_);                            \
        f_.member = std::move(v);                              \
    }

// A new persistent field needs more than a line here: also the Fields member, the declarations in
// the header, and matching entries in encodeWithCoder and decode.
NVK_GUARDED_FIELD(NVKPreLoginCache, NVKPreLoginCache::Text, sceneCode, setSceneCode, sceneCode)
NVK_GUARDED_FIELD(NVKPreLoginCache, NVKPreLoginCache::Text, maskNumber, setMaskNumber, maskNumber)
NVK_GUARDED_FIELD(NVKPreLoginCache, NVKPreLoginCache::Text, cellularIp, setCellularIp, cellularIp)
NVK_GUARDED_FIELD(NVKPreLoginCache, NVKPreLoginCache::Text, accessCode, setAccessCode, accessCode)
NVK_GUARDED_FIELD(NVKPreLoginCache, std::int64_t, operatorId, setOperatorId, operatorId)
NVK_GUARDED_FIELD(NVKPreLoginCache, double, expiredTime, setExpiredTime, expiredTime)
NVK_GUARDED_FIELD(NVKPreLoginCache, NVKPreLoginCache::Text, privacyUrl, setPrivacyUrl, privacyUrl)
NVK_GUARDED_FIELD(NVKPreLoginCache, NVKPreLoginCache::Text, privacyName, setPrivacyName, privacyName)

bool NVKPreLoginCache::isValidMaskNumberWithCellularIp(const Text& cellularIp, const Text& sceneCode) const {
    // The expiry plays no part here, so the masked number remains usable after its access code has
    // run out or been cleared.
    const Fields f = snapshot();
    return sameOrigin(cellularIp, sceneCode, f.cellularIp, f.sceneCode) && nonEmpty(f.maskNumber);
}

bool NVKPreLoginCache::isValidAccessCodeWithCellularIp(const Text& cellularIp, const Text& sceneCode,
                                                       double expiredOffsetTime) const {
    // One snapshot serves all the conditions, so the code and the expiry that are tested belong to
    // the same moment.
    const Fields f = snapshot();
    return sameOrigin(cellularIp, sceneCode, f.cellularIp, f.sceneCode) && nonEmpty(f.maskNumber) &&
           nonEmpty(f.accessCode) && inTime(f.expiredTime, expiredOffsetTime);
}

void NVKPreLoginCache::clearAccessCode() {
    // Both fields change under one lock, so no reader sees the emptied code with the old expiry.
    // An entry already on disk keeps its code until the record is saved again or removed.
    std::lock_guard lk(mutex_);
    f_.accessCode = std::string();
    f_.expiredTime = 0;
}

// Scene code "A" gives "NVKPreLoginCacheKeyA" and none gives "NVKPreLoginCacheKey(null)". Saving,
// clearing and loading all build the key here, so a changed prefix would orphan existing entries.
std::string NVKPreLoginCache::cacheKey(const Text& sceneCode) { return "NVKPreLoginCacheKey" + textOrNull(sceneCode); }

void NVKPreLoginCache::saveToLocalCache() const {
    // The archiver gets a separate copy, so later changes to this record do not reach the object
    // being archived, and this record need not be owned by a shared_ptr.
    NVKDiskCache::setObject(Value(copy()), cacheKey(sceneCode()));
}

// The key follows the record's present scene code; after setSceneCode, this removes the new code's
// entry and leaves the old one stored.
void NVKPreLoginCache::clearLocalCache() const { NVKDiskCache::removeObjectForKey(cacheKey(sceneCode())); }

std::shared_ptr<NVKPreLoginCache> NVKPreLoginCache::getFromLocalCacheWithSceneCode(const Text& sceneCode) {
    // Gives null when nothing readable is stored, and gives an expired record like any other.
    return NVKDiskCache::objectOfClass<NVKPreLoginCache>(cacheKey(sceneCode), kClassName);
}

std::string NVKPreLoginCache::description() const {
    // A non-empty access code is replaced by the mask, while none prints "(null)" and a cleared
    // code prints as empty text, so the two states can still be told apart.
    const Fields f = snapshot();
    return "<NVKPreLoginCache: " + platform::pointerText(this) + ", sceneCode = " + textOrNull(f.sceneCode) +
           ", maskNumber = " + textOrNull(f.maskNumber) + ", cellularIp = " + textOrNull(f.cellularIp) +
           ", accessCode = " + (nonEmpty(f.accessCode) ? kNVKMaskedValue : textOrNull(f.accessCode)) +
           ", operatorId = " + std::to_string(f.operatorId) + ", expiredTime = " + platform::formatDouble(f.expiredTime) +
           ">";
}

// These names are the stored format and must stay equal to those in decode; renaming one would cut
// off the value in entries already on disk.
Dictionary NVKPreLoginCache::encodeWithCoder() const {
    const Fields f = snapshot();
    Dictionary d;
    platform::encodeText(d, "sceneCode", f.sceneCode);
    platform::encodeText(d, "maskNumber", f.maskNumber);
    platform::encodeText(d, "cellularIp", f.cellularIp);
    platform::encodeText(d, "accessCode", f.accessCode);
    // The cast fixes the integer type, since int64_t is long on some platforms and long long on
    // others.
    d["operatorId"] = Value(static_cast<long long>(f.operatorId));
    d["expiredTime"] = Value(f.expiredTime);
    platform::encodeText(d, "privacyUrl", f.privacyUrl);
    platform::encodeText(d, "privacyName", f.privacyName);
    return d;
}

std::shared_ptr<platform::Archivable> NVKPreLoginCache::decode(const Dictionary& fields) {
    auto c = std::make_shared<NVKPreLoginCache>();
    // Written without the lock because no other thread can reach the new record yet.
    Fields& f = c->f_;
    f.sceneCode = platform::decodeText(fields, "sceneCode");
    f.maskNumber = platform::decodeText(fields, "maskNumber");
    f.cellularIp = platform::decodeText(fields, "cellularIp");
    f.accessCode = platform::decodeText(fields, "accessCode");
    f.operatorId = platform::decodeInteger(fields, "operatorId");
    f.expiredTime = platform::decodeDouble(fields, "expiredTime");
    f.privacyUrl = platform::decodeText(fields, "privacyUrl");
    f.privacyName = platform::decodeText(fields, "privacyName");
    return c;
}

// --- NVKPreVerityTokenCache --------------------------------------------------------------------------

NVKPreVerityTokenCache::NVKPreVerityTokenCache() { (void)kArchivingRegistered; }
NVKPreVerityTokenCache::NVKPreVerityTokenCache(const NVKPreVerityTokenCache& other)
    : platform::Archivable(), f_(other.snapshot()) {}
NVKPreVerityTokenCache& NVKPreVerityTokenCache::operator=(const NVKPreVerityTokenCache& other) {
    if (this == &other) return *this;
    // As in NVKPreLoginCache, the snapshot is finished before this record's lock is taken, so the
    // two locks are never held together.
    Fields f = other.snapshot();
    std::lock_guard lk(mutex_);
    f_ = std::move(f);
    return *this;
}

NVKPreVerityTokenCache::Fields NVKPreVerityTokenCache::snapshot() const {
    std::lock_guard lk(mutex_);
    return f_;
}

NVK_GUARDED_FIELD(NVKPreVerityTokenCache, NVKPreVerityTokenCache::Text, sceneCode, setSceneCode, sceneCode)
NVK_GUARDED_FIELD(NVKPreVerityTokenCache, NVKPreVerityTokenCache::Text, cellularIp, setCellularIp, cellularIp)
NVK_GUARDED_FIELD(NVKPreVerityTokenCache, NVKPreVerityTokenCache::Text, accessCode, setAccessCode, accessCode)
NVK_GUARDED_FIELD(NVKPreVerityTokenCache, std::int64_t, operatorId, setOperatorId, operatorId)
NVK_GUARDED_FIELD(NVKPreVerityTokenCache, double, expiredTime, setExpiredTime, expiredTime)

#undef NVK_GUARDED_FIELD

bool NVKPreVerityTokenCache::isValidAccessCodeWithCellularIp(const Text& cellularIp, const Text& sceneCode,
                                                             double expiredOffsetTime) const {
    // This record has no masked number, so origin, a non-empty code and the time limit decide
    // alone.
    const Fields f = snapshot();
    return sameOrigin(cellularIp, sceneCode, f.cellularIp, f.sceneCode) && nonEmpty(f.accessCode) &&
           inTime(f.expiredTime, expiredOffsetTime);
}

// The separate prefix lets both kinds of record exist for one scene code: "A" is stored here under
// "NVKPreVerityTokenCacheKeyA", beside the login entry.
std::string NVKPreVerityTokenCache::cacheKey(const Text& sceneCode) {
    return "NVKPreVerityTokenCacheKey" + textOrNull(sceneCode);
}

void NVKPreVerityTokenCache::saveToLocalCache() const {
    // The copy constructor takes the snapshot, so the archived object is independent of this one.
    NVKDiskCache::setObject(Value(std::make_shared<NVKPreVerityTokenCache>(*this)), cacheKey(sceneCode()));
}

void NVKPreVerityTokenCache::clearLocalCache() const { NVKDiskCache::removeObjectForKey(cacheKey(sceneCode())); }

std::shared_ptr<NVKPreVerityTokenCache> NVKPreVerityTokenCache::getFromLocalCacheWithSceneCode(const Text& sceneCode) {
    // Naming the class restricts what may be opened: an entry holding another class does not come
    // back as this record.
    return NVKDiskCache::objectOfClass<NVKPreVerityTokenCache>(cacheKey(sceneCode), kClassName);
}

std::string NVKPreVerityTokenCache::description() const {
    const Fields f = snapshot();
    return "<NVKPreVerityTokenCache: " + platform::pointerText(this) + ", sceneCode = " + textOrNull(f.sceneCode) +
           ", cellularIp = " + textOrNull(f.cellularIp) +
           ", accessCode = " + (nonEmpty(f.accessCode) ? kNVKMaskedValue : textOrNull(f.accessCode)) +
           ", operatorId = " + std::to_string(f.operatorId) + ", expiredTime = " + platform::formatDouble(f.expiredTime) +
           ">";
}

// Field names and types mirror decode below; both sides have to change together.
Dictionary NVKPreVerityTokenCache::encodeWithCoder() const {
    const Fields f = snapshot();
    Dictionary d;
    platform::encodeText(d, "sceneCode", f.sceneCode);
    platform::encodeText(d, "cellularIp", f.cellularIp);
    platform::encodeText(d, "accessCode", f.accessCode);
    d["operatorId"] = Value(static_cast<long long>(f.operatorId));
    d["expiredTime"] = Value(f.expiredTime);
    return d;
}

std::shared_ptr<platform::Archivable> NVKPreVerityTokenCache::decode(const Dictionary& fields) {
    auto c = std::make_shared<NVKPreVerityTokenCache>();
    // Filled directly through f_, before the record is handed to anyone. The result is returned as
    // the base type, and objectOfClass turns it back into the concrete class.
    Fields& f = c->f_;
    f.sceneCode = platform::decodeText(fields, "sceneCode");
    f.cellularIp = platform::decodeText(fields, "cellularIp");
    f.accessCode = platform::decodeText(fields, "accessCode");
    f.operatorId = platform::decodeInteger(fields, "operatorId");
    f.expiredTime = platform::decodeDouble(fields, "expiredTime");
    return c;
}
