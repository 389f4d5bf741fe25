/*
 * Stores values under string keys, either in a map or as archived bytes. A persistent write
 * archives the object and then picks the keychain or the user defaults from the key alone; reads
 * and removals make the same choice through storedArchive and removeArchive, so the three must
 * agree. The two kinds of entry are independent: setting or deleting one never touches the other,
 * even under the same key.
 */
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"

#include <map>
#include <mutex>

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Crypto.h"
#include "platform/security/Keychain.h"

using namespace platform;

namespace {

struct Memory {
    std::mutex mutex;
    std::map<std::string, Value> values;
};

// Created on first use and never freed, so threads still running while the process exits cannot
// meet a destroyed mutex or map.
Memory& memory() {
    static Memory* m = new Memory;
    return *m;
}

// Entries that hold a secret live in the keychain, never in the user defaults.
bool isSecretKey(const std::string& key) { return key == kZVStorageScripCacheKey; }

const Keychain& keychain() {
    static const Keychain* k = new Keychain("HollinUISDK");
    return *k;
}

// Archives are compared by plain class names, so "NSMutableArray" has to become "NSArray" before
// the comparison; names not listed pass unchanged.
std::string plainClass(const std::string& expected) {
    if (expected == "NSMutableDictionary") return "NSDictionary";
    if (expected == "NSMutableArray") return "NSArray";
    if (expected == "NSMutableString") return "NSString";
    if (expected == "NSMutableData") return "NSData";
    return expected;
}

std::optional<Bytes> storedArchive(const std::string& key) {
    if (isSecretKey(key)) {
        auto text = keychain().load(key);
        if (!text) return std::nullopt;
        // Undoes the base64 that setPersistentObject applies to keychain entries; the user
        // defaults hold the raw archive.
        return base64Decode(*text);
    }
    return UserDefaults::standardUserDefaults().dataForKey(key);
}

void removeArchive(const std::string& key) {
    if (isSecretKey(key)) {
        keychain().remove(key);
    } else {
        UserDefaults::standardUserDefaults().removeObjectForKey(key);
    }
}

}  // namespace

void ZVSDKStorage::setMemoryObject(const Value& object, const std::string& key) {
    Memory& m = memory();
    std::lock_guard lk(m.mutex);
    // Null is never stored, so a null from memoryObjectWithKey can only mean that the key is
    // absent.
    if (object.isNull()) {
        m.values.erase(key);
    } else {
        m.values[key] = object;
    }
}

Value ZVSDKStorage::memoryObjectWithKey(const std::string& key) {
    Memory& m = memory();
    std::lock_guard lk(m.mutex);
    auto it = m.values.find(key);
    return it != m.values.end() ? it->second : Value();
}

bool ZVSDKStorage::deleteMemoryObjectWithKey(const std::string& key) {
    Memory& m = memory();
    std::lock_guard lk(m.mutex);
    return m.values.erase(key) != 0;
}

void ZVSDKStorage::resetMemory() {
    Memory& m = memory();
    std::lock_guard lk(m.mutex);
    m.values.clear();
}

void ZVSDKStorage::setPersistentObject(const Value& object, const std::string& key) {
    if (object.isNull()) {
        removeArchive(key);
        return;
    }
    auto archive = KeyedArchiver::archivedData(object);
    // When archiving fails, the entry already stored under the key stays.
    if (!archive) return;
    if (isSecretKey(key)) {
        keychain().save(key, base64Encode(*archive));
    } else {
        UserDefaults::standardUserDefaults().setObject(Value(*archive), key);
    }
}

Value ZVSDKStorage::persistentObjectWithKey(const std::string& key, const std::string& expectedClass) {
    auto archive = storedArchive(key);
    if (!archive) return {};
    const std::string wanted = plainClass(expectedClass);
    auto value = KeyedArchiver::unarchivedValue(*archive, {wanted, "NSDictionary", "NSArray"});
    // Both containers are accepted whatever was asked for, so the top-level class is checked too:
    // a stored dictionary read as "NSString" gives null.
    if (!value || KeyedArchiver::archivedClassName(*value) != wanted) return {};
    return *value;
}

bool ZVSDKStorage::deletePersistentObjectWithKey(const std::string& key, const std::string& expectedClass) {
    // An entry of another class reads as null here, so it is kept and the answer is false.
    if (persistentObjectWithKey(key, expectedClass).isNull()) return false;
    removeArchive(key);
    return true;
}
