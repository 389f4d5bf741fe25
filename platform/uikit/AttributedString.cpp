/*
 * Splits UTF-8 text into characters and keeps one set of attributes for each, so callers count in
 * characters while the text is stored as bytes. The constructor builds a table of byte offsets,
 * and searching and cutting go through it. The attribute setters touch only the per-character
 * list, while a replacement builds a whole new object so that text, offsets and attributes stay in
 * step.
 */
#include "platform/uikit/AttributedString.h"

#include <algorithm>

namespace platform {

namespace {
// The high bits of the lead byte give the length in bytes: 0xE4 matches the 0xE0 pattern, so 3.
std::size_t charLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;  // a stray continuation byte counts as one character
}
}  // namespace

std::vector<std::string> utf8Characters(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        // A character cut short by the end of the text takes just the bytes that are left, so the
        // pieces still join up to the input.
        const std::size_t n = std::min(charLength(static_cast<unsigned char>(text[i])), text.size() - i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

std::size_t utf8CharacterCount(const std::string& text) { return utf8Characters(text).size(); }

AttributedString::AttributedString(std::string text, TextAttributes attributes) : text_(std::move(text)) {
    for (std::size_t i = 0; i < text_.size();) {
        offsets_.push_back(i);
        i += std::min(charLength(static_cast<unsigned char>(text_[i])), text_.size() - i);
    }
    length_ = offsets_.size();
    // With this extra entry offsets_[length_] is valid, so a range that reaches the end needs no
    // special case. "aé" gives 0, 1, 3.
    offsets_.push_back(text_.size());
    attrs_.assign(length_, attributes);
}

void AttributedString::replaceCharactersInRange(Range range, const AttributedString& replacement) {
    const std::size_t from = std::min(range.location, length_);
    const std::size_t to = std::min(std::max(range.end(), from), length_);
    AttributedString out(text_.substr(0, offsets_[from]) + replacement.text_ + text_.substr(offsets_[to]));
    std::vector<TextAttributes> attrs(attrs_.begin(), attrs_.begin() + static_cast<std::ptrdiff_t>(from));
    attrs.insert(attrs.end(), replacement.attrs_.begin(), replacement.attrs_.end());
    attrs.insert(attrs.end(), attrs_.begin() + static_cast<std::ptrdiff_t>(to), attrs_.end());
    // Broken UTF-8 at a seam can join into a different number of characters. The attributes would
    // then not match one to one, so the new text keeps the empty ones from its constructor.
    if (attrs.size() == out.length_) out.attrs_ = std::move(attrs);
    *this = std::move(out);
}

void AttributedString::addFont(std::shared_ptr<Font> font, Range range) {
    for (std::size_t i = range.location; i < std::min(range.end(), length_); ++i) attrs_[i].font = font;
}

void AttributedString::addForegroundColor(Color color, Range range) {
    for (std::size_t i = range.location; i < std::min(range.end(), length_); ++i) attrs_[i].foregroundColor = color;
}

void AttributedString::addLink(std::string url, Range range) {
    for (std::size_t i = range.location; i < std::min(range.end(), length_); ++i) attrs_[i].link = url;
}

void AttributedString::addParagraphStyle(ParagraphStyle style, Range range) {
    for (std::size_t i = range.location; i < std::min(range.end(), length_); ++i) attrs_[i].paragraphStyle = style;
}

TextAttributes AttributedString::attributesAt(std::size_t index) const {
    return index < length_ ? attrs_[index] : TextAttributes{};
}

std::optional<std::string> AttributedString::linkAt(std::size_t index, Range* effectiveRange) const {
    if (index >= length_ || !attrs_[index].link) return std::nullopt;
    const auto& url = *attrs_[index].link;
    std::size_t b = index, e = index + 1;
    while (b > 0 && attrs_[b - 1].link == url) --b;
    while (e < length_ && attrs_[e].link == url) ++e;
    if (effectiveRange) *effectiveRange = Range{b, e - b};
    return url;
}

std::vector<AttributedString::LinkRun> AttributedString::links() const {
    std::vector<LinkRun> out;
    for (std::size_t i = 0; i < length_;) {
        Range r;
        if (auto url = linkAt(i, &r)) {
            out.push_back({r, *url});
            // The run holds at least character i, so the scan moves forward and visits each run
            // once.
            i = r.end();
        } else {
            ++i;
        }
    }
    return out;
}

Range AttributedString::rangeOfString(const std::string& needle) const {
    if (needle.empty()) return Range{Range::kNotFound, 0};
    for (std::size_t i = 0; i < length_; ++i) {
        if (text_.compare(offsets_[i], needle.size(), needle) == 0 && offsets_[i] + needle.size() <= text_.size()) {
            // The match must end on a character boundary.
            const std::size_t endByte = offsets_[i] + needle.size();
            // The position in the table is also the character index of the end. For "é" in "aé"
            // the match starts at character 1, endByte is 3, which is entry 2, and the length is
            // 1.
            auto it = std::lower_bound(offsets_.begin(), offsets_.end(), endByte);
            if (it != offsets_.end() && *it == endByte)
                return Range{i, static_cast<std::size_t>(it - offsets_.begin()) - i};
        }
    }
    return Range{Range::kNotFound, 0};
}

std::string AttributedString::substring(Range range) const {
    const std::size_t b = std::min(range.location, length_);
    // For a location past the end, end() is not used, since adding a length to kNotFound would
    // wrap round to a small number.
    const std::size_t e = std::min(range.location >= length_ ? length_ : range.end(), length_);
    return text_.substr(offsets_[b], offsets_[std::max(b, e)] - offsets_[b]);
}

}  // namespace platform
