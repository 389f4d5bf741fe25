// AttributedString: UTF-8 text with attribute runs (font, colour, link, paragraph style). Ranges count
// characters (Unicode code points), not bytes. Attributes are kept per run of characters that share
// them, so a long text with a long link costs the text plus the link, not their product.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Font.h"

namespace platform {

struct Range {
    std::size_t location = 0;
    std::size_t length = 0;
    std::size_t end() const { return location + length; }
    bool operator==(const Range&) const = default;
    static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
};

enum class TextAlignment : long { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };
enum class LineBreakMode : long { ByWordWrapping = 0, ByCharWrapping = 1, ByClipping = 2 };

struct ParagraphStyle {
    long alignment = 0;  // TextAlignment values; others kept as given
    LineBreakMode lineBreakMode = LineBreakMode::ByWordWrapping;
    double lineSpacing = 0;  // points between lines
    bool operator==(const ParagraphStyle&) const = default;
};

struct TextAttributes {
    std::shared_ptr<Font> font;
    std::optional<Color> foregroundColor;
    std::optional<Color> backgroundColor;
    std::optional<std::string> link;
    std::optional<ParagraphStyle> paragraphStyle;
    bool operator==(const TextAttributes& other) const;
};

class AttributedString final : public Object {
public:
    explicit AttributedString(std::string text = "", TextAttributes attributes = {});
    std::string className() const override { return "NSConcreteMutableAttributedString"; }
    std::string description() const override { return text_; }

    static std::shared_ptr<AttributedString> make(std::string text, TextAttributes attributes = {}) {
        return std::make_shared<AttributedString>(std::move(text), std::move(attributes));
    }

    const std::string& string() const { return text_; }
    // In characters.
    std::size_t length() const { return length_; }

    // Each setter applies to the characters of the range that lie inside the text.
    void addFont(std::shared_ptr<Font> font, Range range);
    void addForegroundColor(Color color, Range range);
    void addLink(std::string url, Range range);
    void addParagraphStyle(ParagraphStyle style, Range range);

    // The attributes of one character; empty ones past the end. Valid until the string changes.
    const TextAttributes& attributesAt(std::size_t index) const;
    // Maximal runs of characters with equal attributes, in text order, covering the whole text.
    struct AttributeRun {
        Range range;
        const TextAttributes* attributes = nullptr;  // valid until the string changes
    };
    std::vector<AttributeRun> attributeRuns() const;
    std::size_t attributeRunCount() const { return runs_.size(); }
    // The link at a character, and the whole run of characters carrying that same link.
    std::optional<std::string> linkAt(std::size_t index, Range* effectiveRange = nullptr) const;
    struct LinkRun {
        Range range;
        std::string url;
        bool operator==(const LinkRun&) const = default;
    };
    // Maximal runs of equal links, in text order.
    std::vector<LinkRun> links() const;

    // The first occurrence of a text, in characters; location kNotFound when absent (or empty).
    Range rangeOfString(const std::string& needle) const;

    // The UTF-8 text of a character range (clamped to the text).
    std::string substring(Range range) const;

    // Replaces the characters of a range (clamped to the text) by another text with its attributes.
    void replaceCharactersInRange(Range range, const AttributedString& replacement);

    std::shared_ptr<AttributedString> copy() const { return std::make_shared<AttributedString>(*this); }

private:
    struct Run {
        std::size_t start = 0;  // first character; the run ends where the next one starts
        TextAttributes attributes;
    };
    // The run holding a character (index < length_).
    std::size_t runIndexAt(std::size_t index) const;
    std::size_t runEnd(std::size_t runIndex) const {
        return runIndex + 1 < runs_.size() ? runs_[runIndex + 1].start : length_;
    }
    // Makes a run start at a character (index < length_) and answers its index.
    std::size_t splitAt(std::size_t index);
    // Joins neighbouring runs with equal attributes between two run indices (inclusive, clamped).
    void mergeRuns(std::size_t first, std::size_t last);
    template <class Apply>
    void applyToRange(Range range, Apply apply);

    std::string text_;
    std::size_t length_ = 0;
    std::vector<std::size_t> offsets_;  // byte offset of each character, plus the end
    std::vector<Run> runs_;             // by start; the first starts at 0; none for an empty text
};

// Characters (code points) of UTF-8 text.
std::size_t utf8CharacterCount(const std::string& text);
std::vector<std::string> utf8Characters(const std::string& text);

}  // namespace platform
