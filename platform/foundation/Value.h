// Value: the dynamically typed value that stands in for the Foundation objects carried in dictionaries
// and arrays (NSNull, NSNumber, NSString, NSData, NSArray, NSDictionary and any other object).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// Base of every object that travels inside a Value (view controllers, models, blocks).
class Object {
public:
    virtual ~Object() = default;
    virtual std::string className() const = 0;
    // What "%@" prints for the object.
    virtual std::string description() const;
};

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
using Bytes = std::vector<std::uint8_t>;
using ObjectRef = std::shared_ptr<Object>;

class Value {
public:
    enum class Type { Null, Bool, Integer, Double, String, Bytes, Array, Dictionary, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Bytes b) : v_(std::move(b)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}
    Value(ObjectRef o);
    template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
    Value(std::shared_ptr<T> o) : Value(std::static_pointer_cast<Object>(std::move(o))) {}

    static Value array(std::initializer_list<Value> items) { return Value(Array(items)); }
    static Value dictionary(std::initializer_list<std::pair<const std::string, Value>> items) {
        return Value(Dictionary(items));
    }

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isDouble() const { return type() == Type::Double; }
    // NSNumber: booleans, integers and doubles alike.
    bool isNumber() const { return isBool() || isInteger() || isDouble(); }
    bool isString() const { return type() == Type::String; }
    bool isBytes() const { return type() == Type::Bytes; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isObject() const { return type() == Type::Object; }

    // Typed reads. A value of another type reads as the empty default (never throws); numbers convert
    // among themselves as NSNumber does.
    bool asBool() const;
    std::int64_t asInteger() const;
    double asDouble() const;
    const std::string& asString() const;
    const Bytes& asBytes() const;
    const Array& asArray() const;
    const Dictionary& asDictionary() const;
    ObjectRef asObject() const;
    template <class T>
    std::shared_ptr<T> asObjectOf() const {
        return std::dynamic_pointer_cast<T>(asObject());
    }

    // Mutable access; turns a value of another type into an empty one of the asked type first.
    std::string& mutableString();
    Array& mutableArray();
    Dictionary& mutableDictionary();

    // Dictionary lookup; a missing key or a non-dictionary gives null.
    const Value& operator[](const std::string& key) const;
    bool contains(const std::string& key) const;

    // The text that "%@" prints, in the style of the Foundation descriptions.
    std::string description() const;

    bool operator==(const Value& other) const;

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, Array, Dictionary, ObjectRef> v_;
    friend std::string describe(const Value&, int);
};

// Dictionary/array descriptions at an indentation level, as NSDictionary and NSArray print them.
// Time and memory follow the length of the text.
std::string describe(const Value& value, int indent = 0);

// Longest text of a log line's message, and of each of its details, before it goes into a record.
inline constexpr std::size_t kMaxLogTextBytes = 16 * 1024;
// Marks the place where a text was cut short.
inline constexpr std::string_view kCutMark = "…(cut)";
// The description, cut after `maxBytes` bytes (at a character boundary) and then marked with
// kCutMark; only the part kept is ever built.
std::string describeCapped(const Value& value, std::size_t maxBytes);
// The text cut after `maxBytes` bytes (at a character boundary) and marked with kCutMark; unchanged
// when it fits.
std::string capText(std::string_view text, std::size_t maxBytes);

// Text read as a boolean, as NSString's boolValue reads it: blanks, a sign and zeros, then YES on
// 'Y', 'y', 'T', 't' or a digit 1 to 9.
bool boolValueOfText(std::string_view text);

// Text read as a decimal number, as NSString's doubleValue reads it: leading blanks, a sign, digits
// with an optional point, an optional exponent; whatever follows is ignored. 0 when the text does not
// start so, so hexadecimal, "inf" and "nan" read as 0.
double decimalValueOfText(std::string_view text);

// Text read from a dictionary, type-checked: a missing value or one of another type gives "".
std::string stringValue(const Dictionary& dict, const std::string& key);
// Text, or the decimal text of a number; "" otherwise.
std::string textOrNumber(const Value& value);

// "%p": the address as Foundation prints it.
std::string pointerText(const void* p);
// "%f": six decimals.
std::string formatDouble(double d);

// A block without arguments carried as a dictionary value.
class Block final : public Object {
public:
    explicit Block(std::function<void()> fn) : fn_(std::move(fn)) {}
    std::string className() const override { return "NSBlock"; }
    void operator()() const {
        if (fn_) fn_();
    }

private:
    std::function<void()> fn_;
};

}  // namespace platform
