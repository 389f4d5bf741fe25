/*
 * Builds the terms text in two steps: plain text first, so the names stand in their final wording,
 * then each name is looked up and replaced by its attributed copy, which carries the link.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalPrivacyResolver.h"

namespace {

// One pass that builds the result: replacing in place moves the rest of the text at every occurrence.
void replaceAll(std::string& text, const std::string& needle, const std::string& with) {
    // An empty needle is found at every position without advancing, so the loop below would never
    // end.
    if (needle.empty()) return;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, from)) {
        out.append(text, from, at - from);
        out += with;
        from = at + needle.size();
    }
    // Each match moves from past a non-empty needle, so 0 here means no match and the text stays
    // as it is.
    if (from == 0) return;
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

}  // namespace

ZVInternalPrivacyResolver::ZVInternalPrivacyResolver(std::string privacyTemplate, std::vector<TextRef> privacyObjects)
    : privacyTemplate(std::move(privacyTemplate)), privacies(std::move(privacyObjects)) {}

ZVInternalPrivacyResolver::TextRef ZVInternalPrivacyResolver::resolvedPrivacyWithAttributes(
    const platform::TextAttributes& attributes) const {
    const std::string placeholder = detectedPlaceholder + firstPrivacyPlaceholder + detectedPlaceholder;
    std::string text = privacyTemplate;
    std::vector<TextRef> kept;
    bool first = true;
    for (const auto& entry : privacies) {
        if (!entry) continue;
        TextRef piece = entry->copy();
        const auto mark = platform::utf8Characters(enclosePrivacyMark);
        // The mark is counted in characters, not bytes. With "《》" and the name "X", the first
        // non-null agreement becomes "《X》", keeping the attributes of its first character; any
        // other mark length encloses nothing.
        if (first && mark.size() == 2)
            piece = platform::AttributedString::make(mark[0] + entry->string() + mark[1], piece->attributesAt(0));
        first = false;
        if (text.find(placeholder) != std::string::npos) replaceAll(text, placeholder, piece->string());
        kept.push_back(piece);
    }
    auto result = platform::AttributedString::make(text, attributes);
    for (const auto& piece : kept) {
        // The search includes the enclosing mark, so the range covers it too.
        const platform::Range at = result->rangeOfString(piece->string());
        if (at.location != platform::Range::kNotFound) result->replaceCharactersInRange(at, *piece);
    }
    return result;
}
