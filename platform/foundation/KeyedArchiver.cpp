/*
 * Writes a tree of Values as a compact byte archive and reads it back, rebuilding objects through
 * decoders registered under their class names. Writer and Reader are mirror images that walk the
 * tree recursively with the same tags and depth limit, so a change to one needs the same change in
 * the other. Reading admits only the classes the caller allows, and any error discards the whole
 * result. The decoder registry is the one piece of shared state and is guarded by its mutex; a
 * class must be registered before its objects are read, while writing does not need it.
 */
#include "platform/foundation/KeyedArchiver.h"

#include <cstring>
#include <map>
#include <mutex>

namespace platform {

// Layout: the magic "PKA1", then one node. A node is a tag byte and its payload:
//   'n' null, 'f' false, 't' true, 'i' int64 (8 bytes little-endian), 'd' double (its 8 IEEE bytes,
//   little-endian), 's' text and 'b' data (u32 length, bytes), 'a' array (u32 count, nodes),
//   'm' dictionary (u32 count, then key text and node per entry), 'o' object (class name text,
//   u32 count, then key text and node per field).
// Nothing may follow the root node.

namespace {

constexpr char kMagic[4] = {'P', 'K', 'A', '1'};
// The root has depth 0, so 65 nested levels pass and the next is refused. The limit also bounds
// the recursion, and with it the stack that a damaged archive can use up.
constexpr int kMaxDepth = 64;

std::mutex& registryMutex() {
    // Created at first use and never destroyed, so code that runs during static initialisation or
    // at exit can still lock it. The map below follows the same pattern.
    static auto* m = new std::mutex;
    return *m;
}
std::map<std::string, KeyedArchiver::Decoder>& registry() {
    static auto* r = new std::map<std::string, KeyedArchiver::Decoder>;
    return *r;
}

// Hands out a copy, so the lock is free again when the decoder runs; a decoder may then read
// another archive or register a class without a deadlock. An unknown name gives an empty Decoder.
KeyedArchiver::Decoder findDecoder(const std::string& name) {
    std::lock_guard lk(registryMutex());
    auto it = registry().find(name);
    return it == registry().end() ? KeyedArchiver::Decoder{} : it->second;
}

// Appends to one growing buffer that begins with the magic. After a false return the buffer holds
// a partial archive and must not be taken. An array holding just true becomes the magic, 'a', 01
// 00 00 00 and 't', ten bytes in all.
class Writer {
public:
    bool node(const Value& v, int depth) {
        if (depth > kMaxDepth) return false;
        switch (v.type()) {
            case Value::Type::Null: tag('n'); return true;
            case Value::Type::Bool: tag(v.asBool() ? 't' : 'f'); return true;
            case Value::Type::Integer: tag('i'); u64(static_cast<std::uint64_t>(v.asInteger())); return true;
            case Value::Type::Double: {
                tag('d');
                double d = v.asDouble();
                std::uint64_t bits;
                // Copies the bit pattern, so -0.0 and NaN keep their exact bits.
                std::memcpy(&bits, &d, sizeof bits);
                u64(bits);
                return true;
            }
            case Value::Type::String: tag('s'); return text(v.asString());
            case Value::Type::Bytes: {
                tag('b');
                const Bytes& b = v.asBytes();
                if (!u32(b.size())) return false;
                out_.insert(out_.end(), b.begin(), b.end());
                return true;
            }
            case Value::Type::Array: {
                tag('a');
                const Array& a = v.asArray();
                if (!u32(a.size())) return false;
                for (const auto& e : a)
                    if (!node(e, depth + 1)) return false;
                return true;
            }
            case Value::Type::Dictionary: tag('m'); return entries(v.asDictionary(), depth);
            case Value::Type::Object: {
                // An object that is not Archivable, or a null one, fails the whole archive rather
                // than leaving a gap in it.
                auto obj = std::dynamic_pointer_cast<Archivable>(v.asObject());
                if (!obj) return false;
                tag('o');
                if (!text(obj->className())) return false;
                // The fields are written like a dictionary's entries, so nested objects in them
                // are archived too and count against the depth limit.
                return entries(obj->encodeWithCoder(), depth);
            }
        }
        return false;
    }
    Bytes take() { return std::move(out_); }

private:
    void tag(char c) { out_.push_back(static_cast<std::uint8_t>(c)); }
    void u64(std::uint64_t x) {
        // Shifting fixes the byte order whatever the machine: 258 is written as 02 01 followed by
        // six zeros.
        for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    }
    bool u32(std::size_t n) {
        // A size above 4294967295 does not fit the four bytes; cutting it down would put the
        // reader out of step with all that follows.
        if (n > 0xffffffffu) return false;
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
        return true;
    }
    bool text(const std::string& s) {
        if (!u32(s.size())) return false;
        out_.insert(out_.end(), s.begin(), s.end());
        return true;
    }
    bool entries(const Dictionary& d, int depth) {
        if (!u32(d.size())) return false;
        for (const auto& [k, e] : d) {
            if (!text(k) || !node(e, depth + 1)) return false;
        }
        return true;
    }

    Bytes out_{kMagic, kMagic + 4};
};

// The mutable and the plain name are equivalent here, because the archive has one tag for both
// kinds.
bool containerAllowed(const std::set<std::string>& allowed, bool dictionary) {
    if (dictionary) return allowed.count("NSDictionary") || allowed.count("NSMutableDictionary");
    return allowed.count("NSArray") || allowed.count("NSMutableArray");
}

// Walks the bytes once from front to back. pos_ never passes the end of the data, which the
// subtractions in the length checks rely on. Both references must stay valid while the Reader is
// in use.
class Reader {
public:
    Reader(const Bytes& data, const std::set<std::string>& allowed) : data_(data), allowed_(allowed) {}

    std::optional<Value> root() {
        if (data_.size() < 4 || std::memcmp(data_.data(), kMagic, 4) != 0) return std::nullopt;
        pos_ = 4;
        if (pos_ >= data_.size()) return std::nullopt;
        // A root scalar must be asked for by name as well.
        const char t = static_cast<char>(data_[pos_]);
        // This check is for the root alone: with only "NSArray" allowed, an array of strings is
        // read but a bare string is refused. Containers and objects are not in this list, as
        // node() checks them at every depth.
        const char* scalar = t == 'n' ? "NSNull"
                             : (t == 'f' || t == 't' || t == 'i' || t == 'd') ? "NSNumber"
                             : t == 's' ? "NSString"
                             : t == 'b' ? "NSData"
                                        : nullptr;
        if (scalar && !allowed_.count(scalar)) return std::nullopt;
        Value v;
        // Bytes left over after the root mean that the archive is damaged, even if the root itself
        // was read well.
        if (!node(v, 0) || pos_ != data_.size()) return std::nullopt;
        return v;
    }

private:
    bool node(Value& out, int depth) {
        if (depth > kMaxDepth || pos_ >= data_.size()) return false;
        const char t = static_cast<char>(data_[pos_++]);
        switch (t) {
            case 'n': out = Value(); return true;
            case 'f': out = Value(false); return true;
            case 't': out = Value(true); return true;
            case 'i': {
                std::uint64_t x;
                if (!u64(x)) return false;
                // Undoes the writer's cast to unsigned: -1 is stored as eight FF bytes and comes
                // back as -1.
                out = Value(static_cast<long long>(x));
                return true;
            }
            case 'd': {
                std::uint64_t x;
                if (!u64(x)) return false;
                double d;
                std::memcpy(&d, &x, sizeof d);
                out = Value(d);
                return true;
            }
            case 's': {
                std::string s;
                if (!text(s)) return false;
                out = Value(std::move(s));
                return true;
            }
            case 'b': {
                std::size_t n;
                if (!length(n)) return false;
                // length() has already made sure that n bytes are there, so both iterators stay
                // within the data.
                Bytes b(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
                        data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
                pos_ += n;
                out = Value(std::move(b));
                return true;
            }
            case 'a': {
                if (!containerAllowed(allowed_, false)) return false;
                std::size_t n;
                if (!length(n)) return false;  // every element takes at least one byte
                Array a;
                a.reserve(n);
                for (std::size_t i = 0; i < n; ++i) {
                    Value e;
                    if (!node(e, depth + 1)) return false;
                    a.push_back(std::move(e));
                }
                out = Value(std::move(a));
                return true;
            }
            case 'm': {
                if (!containerAllowed(allowed_, true)) return false;
                Dictionary d;
                if (!entries(d, depth)) return false;
                out = Value(std::move(d));
                return true;
            }
            case 'o': {
                std::string name;
                // The name is checked against the caller's set before the registry is asked, so
                // being registered is not enough for a class to be created.
                if (!text(name) || !allowed_.count(name)) return false;
                auto decoder = findDecoder(name);
                if (!decoder) return false;
                Dictionary fields;
                // Fields are read in full before the decoder runs, so inner objects are built
                // before the one that holds them.
                if (!entries(fields, depth)) return false;
                auto obj = decoder(fields);
                // A decoder can turn down its fields by giving null, which fails the whole
                // archive.
                if (!obj) return false;
                out = Value(std::static_pointer_cast<Object>(std::move(obj)));
                return true;
            }
            default: return false;
        }
    }

    bool u64(std::uint64_t& x) {
        if (data_.size() - pos_ < 8) return false;
        x = 0;
        // Widened before the shift, because a byte would otherwise be shifted as an int, too
        // narrow for the upper four places.
        for (int i = 0; i < 8; ++i) x |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
        pos_ += 8;
        return true;
    }
    // A count or length that cannot fit in what is left is damage.
    bool length(std::size_t& n) {
        if (data_.size() - pos_ < 4) return false;
        n = 0;
        for (int i = 0; i < 4; ++i) n |= static_cast<std::size_t>(data_[pos_ + i]) << (8 * i);
        pos_ += 4;
        // With three bytes left, a count of 5 is refused at once, before memory is reserved for
        // it. Compared with what remains, not added to pos_, so no sum can overflow.
        return n <= data_.size() - pos_;
    }
    bool text(std::string& s) {
        std::size_t n;
        if (!length(n)) return false;
        s.assign(reinterpret_cast<const char*>(data_.data() + pos_), n);
        pos_ += n;
        return true;
    }
    bool entries(Dictionary& d, int depth) {
        std::size_t n;
        if (!length(n)) return false;
        // An entry takes at least five bytes (a four-byte key length and a tag), so a count that
        // is too high still ends at the first read that runs short.
        for (std::size_t i = 0; i < n; ++i) {
            std::string key;
            Value v;
            if (!text(key) || !node(v, depth + 1)) return false;
            // A key that occurs twice keeps its last value.
            d[std::move(key)] = std::move(v);
        }
        return true;
    }

    const Bytes& data_;
    const std::set<std::string>& allowed_;
    std::size_t pos_ = 0;
};

}  // namespace

// Registering a name again replaces its decoder; reads that already fetched the old one finish
// with it.
void KeyedArchiver::registerClass(const std::string& className, Decoder decoder) {
    std::lock_guard lk(registryMutex());
    registry()[className] = std::move(decoder);
}

std::optional<Bytes> KeyedArchiver::archivedData(const Value& root) {
    Writer w;
    if (!w.node(root, 0)) return std::nullopt;
    return w.take();
}

std::optional<Value> KeyedArchiver::unarchivedValue(const Bytes& data, const std::set<std::string>& allowedClasses) {
    return Reader(data, allowedClasses).root();
}

// Names the class a caller has to allow to read this value back as a root: the scalar names are
// those that root() looks for, and true and false count as numbers.
std::string KeyedArchiver::archivedClassName(const Value& value) {
    switch (value.type()) {
        case Value::Type::Null: return "NSNull";
        case Value::Type::Bool:
        case Value::Type::Integer:
        case Value::Type::Double: return "NSNumber";
        case Value::Type::String: return "NSString";
        case Value::Type::Bytes: return "NSData";
        case Value::Type::Array: return "NSArray";
        case Value::Type::Dictionary: return "NSDictionary";
        case Value::Type::Object: {
            auto o = value.asObject();
            return o ? o->className() : "NSNull";
        }
    }
    return {};
}

// A missing field and one of another type both give none, so a decoder has a single case to
// handle.
std::optional<std::string> decodeText(const Dictionary& fields, const std::string& key) {
    auto it = fields.find(key);
    if (it == fields.end() || !it->second.isString()) return std::nullopt;
    return it->second.asString();
}

// Gives 0 for a missing or non-numeric field, so a stored 0 cannot be told from an absent one; a
// decoder that needs the difference must look into the fields itself.
std::int64_t decodeInteger(const Dictionary& fields, const std::string& key) {
    auto it = fields.find(key);
    return it == fields.end() || !it->second.isNumber() ? 0 : it->second.asInteger();
}

double decodeDouble(const Dictionary& fields, const std::string& key) {
    auto it = fields.find(key);
    return it == fields.end() || !it->second.isNumber() ? 0.0 : it->second.asDouble();
}

// Absent text adds no field, so decodeText gives none again, whereas empty text is stored and
// comes back empty. An entry already under the key stays when the text is absent.
void encodeText(Dictionary& fields, const std::string& key, const std::optional<std::string>& text) {
    if (text) fields[key] = *text;
}

}  // namespace platform
