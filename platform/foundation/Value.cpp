#include "platform/foundation/Value.h"

#include <cinttypes>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace platform {

std::string Object::description() const {
    return "<" + className() + ": " + pointerText(this) + ">";
}

// A null reference leaves the value null instead of an Object holding nothing. Describer relies on
// this when it calls description() on the held object without a check.
Value::Value(ObjectRef o) {
    if (o) v_ = std::move(o);
}

bool Value::asBool() const {
    switch (type()) {
        case Type::Bool: return std::get<bool>(v_);
        case Type::Integer: return std::get<std::int64_t>(v_) != 0;
        case Type::Double: return std::get<double>(v_) != 0.0;
        case Type::String: return boolValueOfText(std::get<std::string>(v_));
        default: return false;
    }
}

std::int64_t Value::asInteger() const {
    switch (type()) {
        case Type::Bool: return std::get<bool>(v_) ? 1 : 0;
        case Type::Integer: return std::get<std::int64_t>(v_);
        case Type::Double: {
            double d = std::get<double>(v_);
            // Converting a NaN or an out-of-range double to an integer is undefined, so these
            // cases are settled before the cast. The bounds lie slightly inside the 64-bit limits
            // of about 9.223e18, so a double of 9.21e18 already gives INT64_MAX. The cast itself
            // drops the fraction: -2.7 gives -2.
            if (std::isnan(d)) return 0;
            if (d >= 9.2e18) return INT64_MAX;
            if (d <= -9.2e18) return INT64_MIN;
            return static_cast<std::int64_t>(d);
        }
        // Reads a leading number and ignores the rest: " 42px" gives 42, text without a number
        // gives 0, and an overflowing number gives the nearest limit.
        case Type::String: return static_cast<std::int64_t>(std::strtoll(std::get<std::string>(v_).c_str(), nullptr, 10));
        default: return 0;
    }
}

double Value::asDouble() const {
    switch (type()) {
        case Type::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
        // Integers beyond 2^53 may be rounded to the nearest double.
        case Type::Integer: return static_cast<double>(std::get<std::int64_t>(v_));
        case Type::Double: return std::get<double>(v_);
        case Type::String: return std::strtod(std::get<std::string>(v_).c_str(), nullptr);
        default: return 0.0;
    }
}

namespace {
// Never destroyed: worker threads may still read values while the process exits.
const std::string& kEmptyString = *new std::string;
const Bytes& kEmptyBytes = *new Bytes;
const Array& kEmptyArray = *new Array;
const Dictionary& kEmptyDictionary = *new Dictionary;
const Value& kNull = *new Value;
}  // namespace

// The reference points into this value, or to a constant that outlives it when the kind differs.
// It must not be used after the value is changed to another kind or destroyed.
const std::string& Value::asString() const { return isString() ? std::get<std::string>(v_) : kEmptyString; }
const Bytes& Value::asBytes() const { return isBytes() ? std::get<Bytes>(v_) : kEmptyBytes; }
const Array& Value::asArray() const { return isArray() ? std::get<Array>(v_) : kEmptyArray; }
const Dictionary& Value::asDictionary() const { return isDictionary() ? std::get<Dictionary>(v_) : kEmptyDictionary; }
ObjectRef Value::asObject() const { return isObject() ? std::get<ObjectRef>(v_) : nullptr; }

// Content of another kind is discarded, so calling this on the integer 5 leaves an empty string.
// The two accessors below treat arrays and dictionaries the same way.
std::string& Value::mutableString() {
    if (!isString()) v_ = std::string();
    return std::get<std::string>(v_);
}
Array& Value::mutableArray() {
    if (!isArray()) v_ = Array();
    return std::get<Array>(v_);
}
Dictionary& Value::mutableDictionary() {
    if (!isDictionary()) v_ = Dictionary();
    return std::get<Dictionary>(v_);
}

// Never inserts, unlike std::map. A missing key or a value that is no dictionary gives the shared
// null, so v["a"]["b"] is null when "a" is absent.
const Value& Value::operator[](const std::string& key) const {
    if (!isDictionary()) return kNull;
    const auto& d = std::get<Dictionary>(v_);
    auto it = d.find(key);
    return it == d.end() ? kNull : it->second;
}

bool Value::contains(const std::string& key) const {
    return isDictionary() && std::get<Dictionary>(v_).count(key) > 0;
}

bool Value::operator==(const Value& other) const {
    if (isNumber() && other.isNumber()) {
        // One double is enough to compare both as doubles, so 1 equals 1.0. Two integers take the
        // next line, which keeps all 64 bits exact.
        if ((isDouble() || other.isDouble())) return asDouble() == other.asDouble();
        return asInteger() == other.asInteger();
    }
    return v_ == other.v_;
}

// Skips blanks, one sign and leading zeros, then lets the next character decide. " -007" reaches
// '7' and is true; "000" runs out and is false; "0.5" stops at '.' and is false; "no" is false.
bool boolValueOfText(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i >= s.size()) return false;
    const char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string pointerText(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// Fixed six decimals, so 1.5 gives "1.500000"; numberText() gives the short form instead.
std::string formatDouble(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", d);
    return buf;
}

namespace {

std::string numberText(double d) {
    // Whole numbers below 1e15 are written without fraction or exponent, so 3.0 gives "3". From
    // 1e15 on the loop below takes over and gives "1e+15".
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", d);
        return buf;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    // Shortest form that reads back the same value.
    for (int prec = 1; prec <= 17; ++prec) {
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", prec, d);
        // 0.1 already matches at one digit, while one third needs sixteen. Seventeen digits
        // suffice for every finite double, so only NaN, which equals nothing, falls through to
        // buf.
        if (std::strtod(shorter, nullptr) == d) return shorter;
    }
    return buf;
}

// Inside collections Foundation quotes a string unless it is made of letters, digits and "_" only.
bool isPlainText(const std::string& s) {
    // An empty string must be quoted, or nothing would show in its place. In the loop '.' and
    // bytes from 0x80 up also pass, so accented UTF-8 text stays unquoted.
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '_' || c == '.' || c >= 0x80)) return false;
    return true;
}

// Writes a description into one buffer, so the cost follows the output; stops once `limit` bytes
// are written.
class Describer {
public:
    explicit Describer(std::size_t limit) : limit_(limit) {}

    std::string out;
    // Set once, by append(), and never cleared. Later writes then do nothing and the collection
    // loops end early.
    bool cut = false;

    // The caller has already written the indentation or the key, so the opening bracket is not
    // padded. Elements go one level deeper and the closing bracket returns to indent. A string
    // given directly is written raw; one inside a collection goes through nested() and may be
    // quoted.
    void value(const Value& v, int indent) {
        if (cut) return;
        switch (v.type()) {
            case Value::Type::Null: append("<null>"); break;
            case Value::Type::Bool: append(v.asBool() ? "1" : "0"); break;
            case Value::Type::Integer: append(std::to_string(v.asInteger())); break;
            case Value::Type::Double: append(numberText(v.asDouble())); break;
            case Value::Type::String: append(v.asString()); break;
            case Value::Type::Bytes: bytes(v.asBytes()); break;
            case Value::Type::Array: {
                const auto& a = v.asArray();
                append("(\n");
                for (std::size_t i = 0; i < a.size() && !cut; ++i) {
                    pad(indent + 1);
                    nested(a[i], indent + 1);
                    append(i + 1 < a.size() ? ",\n" : "\n");
                }
                pad(indent);
                append(")");
                break;
            }
            case Value::Type::Dictionary: {
                const auto& d = v.asDictionary();
                append("{\n");
                for (auto it = d.begin(); it != d.end() && !cut; ++it) {
                    pad(indent + 1);
                    text(it->first);
                    append(" = ");
                    nested(it->second, indent + 1);
                    append(";\n");
                }
                pad(indent);
                append("}");
                break;
            }
            case Value::Type::Object: append(v.asObject()->description()); break;
        }
    }

private:
    void append(std::string_view s) {
        if (cut) return;
        if (out.size() + s.size() <= limit_) {
            out.append(s);
            return;
        }
        // out never exceeds limit_, so this cannot wrap, and s[n] exists because s did not fit.
        // With 2 bytes left and "aé" (3 bytes), n starts at 2 on the second byte of "é", backs up
        // to 1, and only "a" is written.
        std::size_t n = limit_ - out.size();
        // Back up to the start of a character.
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
        out.append(s.substr(0, n));
        cut = true;
    }
    void pad(int indent) {
        if (cut) return;
        const std::size_t n = static_cast<std::size_t>(indent) * 4;
        // Padding that does not fit goes through append(), which fills the remaining room and sets
        // cut.
        if (out.size() + n > limit_) return append(std::string(n, ' '));
        out.append(n, ' ');
    }
    void nested(const Value& v, int indent) {
        if (v.isString())
            text(v.asString());
        else
            value(v, indent);
    }
    void text(const std::string& s) {
        if (isPlainText(s)) return append(s);
        std::string q = "\"";
        for (char c : s) {
            // The backslash is escaped as well as the quote, so an escape can be told from a
            // literal backslash; a newline becomes \n to keep the entry on one line.
            if (c == '"' || c == '\\') q += '\\';
            if (c == '\n') {
                q += "\\n";
                continue;
            }
            q += c;
        }
        q += '"';
        append(q);
    }
    void bytes(const Bytes& b) {
        static const char* hex = "0123456789abcdef";
        std::string s = "<";
        for (std::size_t i = 0; i < b.size(); ++i) {
            // A blank separates groups of four bytes: 01 02 03 04 05 gives "<01020304 05>", and no
            // bytes give "<>".
            if (i && i % 4 == 0) s += ' ';
            s += hex[b[i] >> 4];
            s += hex[b[i] & 15];
        }
        s += '>';
        append(s);
    }

    std::size_t limit_;
};

}  // namespace

std::string describe(const Value& value, int indent) {
    Describer d(SIZE_MAX);
    d.value(value, indent);
    return std::move(d.out);
}

std::string describeCapped(const Value& value, std::size_t maxBytes) {
    Describer d(maxBytes);
    d.value(value, 0);
    // The mark is added after the limit was applied, so a cut result is longer than maxBytes by
    // the length of kCutMark.
    if (d.cut) d.out += kCutMark;
    return std::move(d.out);
}

std::string capText(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // text is longer than maxBytes here, so text[n] is within it. As in Describer, the cut moves
    // back to the start of a UTF-8 character.
    std::size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::string out(text.substr(0, n));
    out += kCutMark;
    return out;
}

std::string Value::description() const { return describe(*this, 0); }

// An absent key and a value that is not a string both give "", even for a number, which
// textOrNumber() would convert.
std::string stringValue(const Dictionary& dict, const std::string& key) {
    auto it = dict.find(key);
    return it != dict.end() && it->second.isString() ? it->second.asString() : std::string();
}

double decimalValueOfText(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    const std::size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            i = j;
        }
    }
    // Only the decimal prefix reaches strtod, so it cannot read a form of its own.
    return std::strtod(std::string(s.substr(start, i - start)).c_str(), nullptr);
}

std::string textOrNumber(const Value& value) {
    if (value.isString()) return value.asString();
    if (value.isBool()) return value.asBool() ? "1" : "0";
    if (value.isInteger()) return std::to_string(value.asInteger());
    if (value.isDouble()) return numberText(value.asDouble());
    // Null, bytes, collections and objects have no text here and give "".
    return {};
}

}  // namespace platform
