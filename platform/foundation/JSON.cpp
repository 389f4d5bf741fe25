/*
 * Turns JSON text into Values and back, and checks and repairs UTF-8. Reading feeds the nlohmann
 * parser's events to a ValueBuilder, which keeps the open containers on its own stack and leaves
 * the finished root in its result. Writing first checks the whole tree with isValidJSONObject and
 * only then recurses through it, so no partial text is handed out. Text writing, sanitizing and
 * counting share utf8SequenceLength, and so agree on which bytes are valid.
 */
#include "platform/foundation/JSON.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

namespace platform {

namespace {

// Builds the Value straight from the parser's events, with an explicit stack instead of recursion,
// and stops the parse at the first container deeper than kMaxJSONDepth.
class ValueBuilder {
public:
    using json = nlohmann::json;

    // Set when a value is finished with no container open, that is, by the root.
    std::optional<Value> result;

    bool null() { return put(Value()); }
    bool boolean(bool b) { return put(Value(b)); }
    bool number_integer(json::number_integer_t i) { return put(Value(static_cast<long long>(i))); }
    // Values up to 9223372036854775807 stay integers; 9223372036854775808 no longer fits a signed
    // 64-bit integer and becomes a double, which may lose its last digits.
    bool number_unsigned(json::number_unsigned_t u) {
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return put(Value(static_cast<long long>(u)));
        return put(Value(static_cast<double>(u)));
    }
    bool number_float(json::number_float_t d, const json::string_t&) { return put(Value(d)); }
    bool string(json::string_t& s) { return put(Value(std::move(s))); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Value(Dictionary())); }
    bool start_array(std::size_t) { return open(Value(Array())); }
    // Parked in the open object's frame until put() stores the value that follows. A nested
    // container gets a frame of its own, so its keys do not disturb this one.
    bool key(json::string_t& k) {
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Frame {
        Value container;
        std::string key;
    };

    // Gives a finished value to the innermost open container, or makes it the result when there is
    // none. A repeated key overwrites: {"a":1,"a":2} keeps 2.
    bool put(Value v) {
        if (stack_.empty()) {
            result = std::move(v);
            return true;
        }
        Frame& top = stack_.back();
        if (top.container.isArray())
            top.container.mutableArray().push_back(std::move(v));
        else
            top.container.mutableDictionary().insert_or_assign(std::move(top.key), std::move(v));
        return true;
    }
    bool open(Value container) {
        // Returning false makes the parser stop. With a limit of 512, the container at level 512
        // still opens and the one at level 513 ends the parse.
        if (stack_.size() >= kMaxJSONDepth) return false;
        stack_.push_back(Frame{std::move(container), {}});
        return true;
    }
    bool close() {
        // The container is moved out and its frame dropped before put(), so that put() finds the
        // parent on top of the stack, or an empty stack for the root.
        Value done = std::move(stack_.back().container);
        stack_.pop_back();
        return put(std::move(done));
    }

    std::vector<Frame> stack_;
};

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not valid UTF-8.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t n;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and the loop below must not read past
    // it.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and then 0x20AC,
        // the euro sign, with length 3.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses code points written longer than needed (C0 80 would be 0), values above 0x10FFFF,
    // and the surrogates, which are not characters of their own.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

void writeString(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8SequenceLength(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on by a single byte, so a valid character right after the bad byte is kept. A
            // cut-off E2 82 therefore gives two replacement characters.
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        char c = s[i++];
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// The indent is the level of the container itself: its entries go one level deeper and its closing
// bracket back to its own. The newline comes after the comma, and empty containers stay "[]" and
// "{}" even in pretty form.
void writeValue(std::string& out, const Value& v, bool pretty, int indent) {
    auto newline = [&](int level) {
        if (!pretty) return;
        out += '\n';
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    switch (v.type()) {
        case Value::Type::Null: out += "null"; break;
        case Value::Type::Bool: out += v.asBool() ? "true" : "false"; break;
        case Value::Type::Integer: out += std::to_string(v.asInteger()); break;
        case Value::Type::Double: out += textOrNumber(v); break;
        case Value::Type::String: writeString(out, v.asString()); break;
        case Value::Type::Array: {
            const auto& a = v.asArray();
            out += '[';
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (i) out += ',';
                newline(indent + 1);
                writeValue(out, a[i], pretty, indent + 1);
            }
            if (!a.empty()) newline(indent);
            out += ']';
            break;
        }
        case Value::Type::Dictionary: {
            const auto& d = v.asDictionary();
            out += '{';
            bool first = true;
            for (const auto& [k, e] : d) {
                if (!first) out += ',';
                first = false;
                newline(indent + 1);
                writeString(out, k);
                out += pretty ? " : " : ":";
                writeValue(out, e, pretty, indent + 1);
            }
            if (!d.empty()) newline(indent);
            out += '}';
            break;
        }
        // Bytes and objects have no JSON form; writeJSON turns such values away before this
        // function runs.
        default: break;
    }
}

}  // namespace

std::optional<Value> parseJSON(std::string_view text) {
    ValueBuilder builder;
    bool ok = false;
    try {
        // The last argument asks for the whole text to be consumed, so anything but white space
        // after the root is an error.
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    } catch (...) {
        ok = false;  // only a failed allocation can get here
    }
    // A result alone proves nothing: "1 2" sets it to 1 before the parser meets the second number
    // and fails.
    if (!ok || !builder.result) return std::nullopt;
    return std::move(builder.result);
}

// One refused element at any depth refuses the whole value. A plain number or text passes as the
// root too, not only a container.
bool isValidJSONObject(const Value& value) {
    switch (value.type()) {
        case Value::Type::Null:
        case Value::Type::Bool:
        case Value::Type::Integer:
        case Value::Type::String: return true;
        // JSON has no way to write NaN or infinity.
        case Value::Type::Double: return std::isfinite(value.asDouble());
        case Value::Type::Array:
            for (const auto& e : value.asArray())
                if (!isValidJSONObject(e)) return false;
            return true;
        case Value::Type::Dictionary:
            for (const auto& [k, e] : value.asDictionary())
                if (!isValidJSONObject(e)) return false;
            return true;
        default: return false;
    }
}

std::optional<std::string> writeJSON(const Value& value, bool pretty) {
    if (!isValidJSONObject(value)) return std::nullopt;
    std::string out;
    writeValue(out, value, pretty, 0);
    return out;
}

std::string sanitizeUTF8(std::string_view text) {
    std::string out;
    // Only a starting size: each invalid byte grows to the three bytes of U+FFFD.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8SequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

// An invalid byte counts as one character, so the count matches what sanitizeUTF8 would give: the
// bytes 61 FF C3 A9 count as 3.
std::size_t utf8Length(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8SequenceLength(text, i);
        i += n ? n : 1;
        ++count;
    }
    return count;
}

}  // namespace platform
