#include "platform/uikit/AttributedString.h"

#include <algorithm>

namespace platform {

namespace {
std::size_t charLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;  // a stray continuation byte counts as one character
}

// Byte offsets of every occurrence of `needle` in `text`, in order, each handed to `found` until it
// answers true (Knuth-Morris-Pratt: time linear in both, whatever repeats they hold).
template <class Found>
void forEachOccurrence(const std::string& text, const std::string& needle, Found found) {
    const std::size_t m = needle.size();
    if (m == 0 || m > text.size()) return;
    std::vector<std::size_t> fail(m, 0);
    for (std::size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && needle[i] != needle[k]) k = fail[k - 1];
        if (needle[i] == needle[k]) ++k;
        fail[i] = k;
    }
    for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != needle[k]) k = fail[k - 1];
        if (text[i] == needle[k]) ++k;
        if (k == m) {
            if (found(i + 1 - m)) return;
            k = fail[k - 1];
        }
    }
}
}  // namespace

bool TextAttributes::operator==(const TextAttributes& other) const {
    return font == other.font && foregroundColor == other.foregroundColor && backgroundColor == other.backgroundColor &&
           link == other.link && paragraphStyle == other.paragraphStyle;
}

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

std::size_t utf8CharacterCount(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count)
        i += std::min(charLength(static_cast<unsigned char>(text[i])), text.size() - i);
    return count;
}

AttributedString::AttributedString(std::string text, TextAttributes attributes) : text_(std::move(text)) {
    for (std::size_t i = 0; i < text_.size();) {
        offsets_.push_back(i);
        i += std::min(charLength(static_cast<unsigned char>(text_[i])), text_.size() - i);
    }
    length_ = offsets_.size();
    offsets_.push_back(text_.size());
    if (length_ > 0) runs_.push_back(Run{0, std::move(attributes)});
}

std::size_t AttributedString::runIndexAt(std::size_t index) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), index,
                               [](std::size_t i, const Run& r) { return i < r.start; });
    return static_cast<std::size_t>(it - runs_.begin()) - 1;
}

std::size_t AttributedString::splitAt(std::size_t index) {
    const std::size_t r = runIndexAt(index);
    if (runs_[r].start == index) return r;
    Run tail{index, runs_[r].attributes};
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r + 1), std::move(tail));
    return r + 1;
}

void AttributedString::mergeRuns(std::size_t first, std::size_t last) {
    if (runs_.empty()) return;
    last = std::min(last, runs_.size() - 1);
    if (first >= last) return;
    std::size_t out = first;
    for (std::size_t i = first + 1; i <= last; ++i) {
        if (runs_[i].attributes == runs_[out].attributes) continue;
        ++out;
        if (out != i) runs_[out] = std::move(runs_[i]);
    }
    // Runs after `last` move up behind the merged ones.
    const std::size_t removed = last - out;
    if (removed == 0) return;
    std::move(runs_.begin() + static_cast<std::ptrdiff_t>(last + 1), runs_.end(),
              runs_.begin() + static_cast<std::ptrdiff_t>(out + 1));
    runs_.resize(runs_.size() - removed);
}

template <class Apply>
void AttributedString::applyToRange(Range range, Apply apply) {
    const std::size_t from = range.location;
    const std::size_t to = std::min(range.end() < from ? length_ : range.end(), length_);
    if (from >= to) return;
    const std::size_t first = splitAt(from);
    const std::size_t endRun = to < length_ ? splitAt(to) : runs_.size();
    for (std::size_t i = first; i < endRun; ++i) apply(runs_[i].attributes);
    mergeRuns(first > 0 ? first - 1 : 0, endRun);
}

void AttributedString::replaceCharactersInRange(Range range, const AttributedString& replacement) {
    const std::size_t from = std::min(range.location, length_);
    const std::size_t to = std::min(std::max(range.end(), from), length_);
    AttributedString out(text_.substr(0, offsets_[from]) + replacement.text_ + text_.substr(offsets_[to]));
    // Bytes that only make characters together across a seam change the count: the attributes
    // cannot be placed then, and the text keeps none.
    if (out.length_ != from + replacement.length_ + (length_ - to)) {
        *this = std::move(out);
        return;
    }
    std::vector<Run> runs;
    for (std::size_t i = 0; i < runs_.size() && runs_[i].start < from; ++i) runs.push_back(runs_[i]);
    for (const auto& r : replacement.runs_) runs.push_back(Run{from + r.start, r.attributes});
    const std::size_t afterReplacement = from + replacement.length_;
    if (to < length_) {
        const std::size_t r = runIndexAt(to);
        runs.push_back(Run{afterReplacement, runs_[r].attributes});
        for (std::size_t i = r + 1; i < runs_.size(); ++i)
            runs.push_back(Run{runs_[i].start - to + afterReplacement, runs_[i].attributes});
    }
    out.runs_ = std::move(runs);
    if (!out.runs_.empty()) out.mergeRuns(0, out.runs_.size() - 1);
    *this = std::move(out);
}

void AttributedString::addFont(std::shared_ptr<Font> font, Range range) {
    applyToRange(range, [&](TextAttributes& a) { a.font = font; });
}

void AttributedString::addForegroundColor(Color color, Range range) {
    applyToRange(range, [&](TextAttributes& a) { a.foregroundColor = color; });
}

void AttributedString::addLink(std::string url, Range range) {
    applyToRange(range, [&](TextAttributes& a) { a.link = url; });
}

void AttributedString::addParagraphStyle(ParagraphStyle style, Range range) {
    applyToRange(range, [&](TextAttributes& a) { a.paragraphStyle = style; });
}

const TextAttributes& AttributedString::attributesAt(std::size_t index) const {
    static const TextAttributes none;
    return index < length_ ? runs_[runIndexAt(index)].attributes : none;
}

std::vector<AttributedString::AttributeRun> AttributedString::attributeRuns() const {
    std::vector<AttributeRun> out;
    out.reserve(runs_.size());
    for (std::size_t i = 0; i < runs_.size(); ++i)
        out.push_back({Range{runs_[i].start, runEnd(i) - runs_[i].start}, &runs_[i].attributes});
    return out;
}

std::optional<std::string> AttributedString::linkAt(std::size_t index, Range* effectiveRange) const {
    if (index >= length_) return std::nullopt;
    const std::size_t r = runIndexAt(index);
    const auto& url = runs_[r].attributes.link;
    if (!url) return std::nullopt;
    if (effectiveRange) {
        std::size_t b = r, e = r;
        while (b > 0 && runs_[b - 1].attributes.link == url) --b;
        while (e + 1 < runs_.size() && runs_[e + 1].attributes.link == url) ++e;
        *effectiveRange = Range{runs_[b].start, runEnd(e) - runs_[b].start};
    }
    return url;
}

std::vector<AttributedString::LinkRun> AttributedString::links() const {
    std::vector<LinkRun> out;
    for (std::size_t i = 0; i < runs_.size();) {
        const auto& url = runs_[i].attributes.link;
        std::size_t e = i;
        while (e + 1 < runs_.size() && runs_[e + 1].attributes.link == url) ++e;
        if (url) out.push_back({Range{runs_[i].start, runEnd(e) - runs_[i].start}, *url});
        i = e + 1;
    }
    return out;
}

Range AttributedString::rangeOfString(const std::string& needle) const {
    Range found{Range::kNotFound, 0};
    forEachOccurrence(text_, needle, [&](std::size_t at) {
        // The match must start and end on character boundaries.
        const auto b = std::lower_bound(offsets_.begin(), offsets_.end(), at);
        if (b == offsets_.end() || *b != at) return false;
        const auto e = std::lower_bound(b, offsets_.end(), at + needle.size());
        if (e == offsets_.end() || *e != at + needle.size()) return false;
        found = Range{static_cast<std::size_t>(b - offsets_.begin()), static_cast<std::size_t>(e - b)};
        return true;
    });
    return found;
}

std::string AttributedString::substring(Range range) const {
    const std::size_t b = std::min(range.location, length_);
    // For a location past the end, end() is not used, since adding a length to kNotFound would
    // wrap round to a small number.
    const std::size_t e = std::min(range.location >= length_ ? length_ : range.end(), length_);
    return text_.substr(offsets_[b], offsets_[std::max(b, e)] - offsets_[b]);
}

}  // namespace platform
