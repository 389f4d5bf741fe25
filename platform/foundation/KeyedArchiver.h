// KeyedArchiver: turns a Value, or an object that knows how to encode itself, into self-describing
// bytes and back. Unarchiving names the classes it accepts and refuses anything else, so stored bytes
// can never produce an object of a type the caller did not ask for.
//
// Class names: archivable objects use their className(); plain values are "NSNull", "NSNumber",
// "NSString", "NSData", "NSArray" and "NSDictionary" ("NSMutableArray" and "NSMutableDictionary" are
// accepted for the last two). The root must be of an allowed class; inside it, every object and every
// array or dictionary must be of an allowed class too, while null, numbers, text and data always pass.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Value.h"

namespace platform {

// An object that can be archived. Its fields go into a dictionary whose values may be plain values or
// other archivable objects; the class registers a decoder under its className().
class Archivable : public Object {
public:
    virtual Dictionary encodeWithCoder() const = 0;
};

class KeyedArchiver {
public:
    // Builds the object from its decoded fields; nullptr refuses the archive.
    using Decoder = std::function<std::shared_ptr<Archivable>(const Dictionary& fields)>;

    // Registers (or replaces) the decoder of a class. Thread-safe; call before unarchiving that class.
    static void registerClass(const std::string& className, Decoder decoder);

    // None when the value holds an object that is not Archivable, or nesting deeper than 64 levels.
    static std::optional<Bytes> archivedData(const Value& root);

    // None when the bytes are damaged, or hold a class outside `allowedClasses`, or a class without a
    // registered decoder, or a decoder refuses its fields.
    static std::optional<Value> unarchivedValue(const Bytes& data, const std::set<std::string>& allowedClasses);

    // The root object as T, or none (also when the root is of another type).
    template <class T>
    static std::shared_ptr<T> unarchivedObject(const Bytes& data, const std::set<std::string>& allowedClasses) {
        auto v = unarchivedValue(data, allowedClasses);
        return v ? v->asObjectOf<T>() : nullptr;
    }

    // The class name a value is archived under.
    static std::string archivedClassName(const Value& value);
};

// Reading fields in a decoder: text when the key holds text, else none; numbers when it holds a number,
// else 0.
std::optional<std::string> decodeText(const Dictionary& fields, const std::string& key);
std::int64_t decodeInteger(const Dictionary& fields, const std::string& key);
double decodeDouble(const Dictionary& fields, const std::string& key);
// Writing fields: an absent text writes no key.
void encodeText(Dictionary& fields, const std::string& key, const std::optional<std::string>& text);

}  // namespace platform
