// ZVSDKStorage stands in for the client's key-value store. Memory entries live as long as the
// process; persistent entries survive restarts: archived (KeyedArchiver) into the application's user
// defaults, except the scrip cache, which holds the scrip and its expiry and is kept in the keychain
// (an owner-only file) instead, never in the user defaults. Safe to call from any thread.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

// Memory keys.
inline constexpr const char* kZVStorageAppId = "appid";
inline constexpr const char* kZVStorageAppKey = "appkey";
inline constexpr const char* kZVStorageTimeOut = "timeOut";  // milliseconds
inline constexpr const char* kZVStorageSDKVersion = "sdkVersion";
inline constexpr const char* kZVStorageRequestType = "requestType";
inline constexpr const char* kZVStorageUserCapaid = "userCapaid";
inline constexpr const char* kZVStorageDebugControl = "SDK-Debug-Control";
inline constexpr const char* kZVStorageScripInfo = "Scrip-ScripEd-Info";
// Memory and persistent: the scrip cache record. Persistent: the per-install identifier.
inline constexpr const char* kZVStorageScripCacheKey = "com.hollinuisdk.cache.scrip";
inline constexpr const char* kZVStorageUniqueIdKey = "com.hollinuisdk.cache.uniqueid";

class ZVSDKStorage {
public:
    // Null removes the entry.
    static void setMemoryObject(const platform::Value& object, const std::string& key);
    // Null when absent.
    static platform::Value memoryObjectWithKey(const std::string& key);
    // YES when something was removed.
    static bool deleteMemoryObjectWithKey(const std::string& key);
    // Drops every memory entry (tests).
    static void resetMemory();

    // Null removes the entry. Objects must be plain values (no platform::Object).
    static void setPersistentObject(const platform::Value& object, const std::string& key);
    // The stored object when it is of the expected class (KeyedArchiver class names: "NSString",
    // "NSNumber", "NSData", "NSArray", "NSDictionary"; "NSMutableDictionary" and "NSMutableArray"
    // match the plain ones); null otherwise.
    static platform::Value persistentObjectWithKey(const std::string& key, const std::string& expectedClass);
    // YES when an entry of the expected class was removed.
    static bool deletePersistentObjectWithKey(const std::string& key, const std::string& expectedClass);
};
