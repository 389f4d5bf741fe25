/*
 * Converts between JSON text and values: jsonToDict reads a record's content back, recordContent
 * produces it, and contentLater postpones that work until the returned function is called.
 */
#include "monitoring/ZRMUtil.h"

#include "platform/foundation/JSON.h"

using platform::Dictionary;
using platform::Value;

std::optional<Dictionary> ZRMUtil::jsonToDict(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    auto parsed = platform::parseJSON(platform::sanitizeUTF8(*text));
    if (!parsed || !parsed->isDictionary()) return std::nullopt;
    return parsed->asDictionary();
}

std::optional<Dictionary> ZRMUtil::jsonToDict(const Value& text) {
    if (!text.isString()) return std::nullopt;
    return jsonToDict(std::optional<std::string>(text.asString()));
}

std::optional<std::string> ZRMUtil::recordContent(const Value& record) {
    // A string passes through unchanged even when it is not JSON, so jsonToDict may later answer
    // nullopt for it.
    if (record.isString()) return record.asString();
    if (!record.isArray() && !record.isDictionary()) return std::nullopt;
    // Containers can hold values JSON cannot express; those give nullopt before the writer sees
    // them.
    if (!platform::isValidJSONObject(record)) return std::nullopt;
    return platform::writeJSON(record, false);
}

std::function<std::optional<std::string>()> ZRMUtil::contentLater(std::function<platform::Value()> build) {
    return [build = std::move(build)]() -> std::optional<std::string> {
        const platform::Value record = build();
        if (record.isNull()) return std::nullopt;
        return recordContent(record);
    };
}
