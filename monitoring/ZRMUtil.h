// ZRMUtil: the JSON conversions of the monitoring engine.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class ZRMUtil {
public:
    // The dictionary that JSON text holds at its top level; none for no text, "", text that is not
    // JSON and JSON whose top level is not an object. Bytes that are not UTF-8 read as U+FFFD, so such
    // text still gives its dictionary.
    static std::optional<platform::Dictionary> jsonToDict(const std::optional<std::string>& text);
    static std::optional<platform::Dictionary> jsonToDict(const platform::Value& text);

    // The content a record is stored with: text unchanged; an array or a dictionary made only of JSON
    // values as its compact JSON text (bytes that are not UTF-8 become U+FFFD); none for anything else.
    static std::optional<std::string> recordContent(const platform::Value& record);

    // What makes a record's content later, on the store's queue: the record `build` gives, as
    // recordContent stores it; none when it gives null.
    static std::function<std::optional<std::string>()> contentLater(std::function<platform::Value()> build);
};
