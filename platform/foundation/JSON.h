// JSON reading and writing, in the manner of NSJSONSerialization.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform {

// Deepest nesting of arrays and objects that parseJSON accepts; real answers stay far below it, and
// everything that walks a Value (description, writing, copies) may then recurse without care.
inline constexpr std::size_t kMaxJSONDepth = 512;

// Parses JSON text; none when the text is not JSON or nests deeper than kMaxJSONDepth. Never throws.
std::optional<Value> parseJSON(std::string_view text);

// Whether the value is made only of null, numbers, text, arrays and dictionaries (and finite numbers).
bool isValidJSONObject(const Value& value);

// Writes JSON text: compact ({"a":1}) or pretty (two-space indent, " : " between key and value).
// "/" is written as "\/". Bytes in text that are not UTF-8 become U+FFFD. None for a value that
// isValidJSONObject refuses.
std::optional<std::string> writeJSON(const Value& value, bool pretty = false);

// Replaces every byte sequence that is not UTF-8 by U+FFFD.
std::string sanitizeUTF8(std::string_view text);
// Number of characters (code points) in UTF-8 text.
std::size_t utf8Length(std::string_view text);

}  // namespace platform
