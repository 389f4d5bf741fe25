/*
 * Breaks attributed text into lines by measuring one character at a time and filling each line up
 * to the width. The size functions then add up the resulting lines, with or without the
 * paragraph's line spacing. The current TextMeasurer is asked for again on each layout, so sizes
 * and drawing agree only while it stays the same.
 */
#include "platform/uikit/TextLayout.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
std::shared_ptr<Font> fontAt(const AttributedString& text, std::size_t i, const std::shared_ptr<Font>& def) {
    auto f = text.attributesAt(i).font;
    if (f) return f;
    return def ? def : Font::systemFontOfSize(17);
}
// Goes by UTF-8 length: a CJK character takes three bytes, an accented Latin letter two, so the
// latter allows no break.
bool breaksAfter(const std::string& ch) {
    return ch == " " || ch == "\t" || (ch.size() >= 3);  // spaces and wide characters
}
}  // namespace

double characterWidth(const AttributedString& text, std::size_t index, const std::shared_ptr<Font>& defaultFont) {
    const auto font = fontAt(text, index, defaultFont);
    return TextMeasurer::current()->widthOfText(text.substring(Range{index, 1}), *font);
}

std::vector<TextLine> layoutText(const AttributedString& text, double maxWidth, LineBreakMode mode,
                                 const std::shared_ptr<Font>& defaultFont, long maxLines) {
    std::vector<TextLine> lines;
    if (!(maxWidth > 0)) return lines;
    const auto measurer = TextMeasurer::current();
    const std::size_t n = text.length();
    std::vector<double> widths(n), heights(n);
    std::vector<std::string> chars(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto font = fontAt(text, i, defaultFont);
        chars[i] = text.substring(Range{i, 1});
        widths[i] = chars[i] == "\n" ? 0 : measurer->widthOfText(chars[i], *font);
        heights[i] = measurer->lineHeight(*font);
    }
    auto emit = [&](std::size_t b, std::size_t e) {
        TextLine line;
        line.range = Range{b, e - b};
        for (std::size_t i = b; i < e; ++i) {
            line.width += widths[i];
            line.height = std::max(line.height, heights[i]);
        }
        // An empty line borrows the height of the character at its position, or of the last one at
        // the end of the text.
        if (b == e) line.height = heights.empty() ? 0 : heights[std::min(b, n - 1)];
        lines.push_back(line);
    };
    std::size_t start = 0;
    while (start < n) {
        // With maxLines 1 the first paragraph becomes one line, however wide, and text after its
        // newline is dropped.
        if (maxLines > 0 && static_cast<long>(lines.size()) == maxLines - 1) {
            // Last allowed line takes the rest (clipped when drawn).
            std::size_t e = start;
            while (e < n && chars[e] != "\n") ++e;
            emit(start, e);
            return lines;
        }
        double w = 0;
        std::size_t i = start, lastBreak = 0;
        bool haveBreak = false;
        for (; i < n; ++i) {
            if (chars[i] == "\n") break;
            // The first character is taken even when it is too wide, otherwise the loop would not
            // advance. The small tolerance keeps text given exactly its measured width from
            // wrapping through rounding.
            if (w + widths[i] > maxWidth + 1e-9 && i > start) break;
            w += widths[i];
            if (breaksAfter(chars[i])) {
                lastBreak = i + 1;
                haveBreak = true;
            }
        }
        if (i < n && chars[i] == "\n") {
            emit(start, i);
            start = i + 1;
            // A newline at the very end opens one more, empty line.
            if (start == n) emit(start, start);
            continue;
        }
        if (i >= n) {
            emit(start, n);
            break;
        }
        std::size_t end = i;
        // "ab cd" at 10 per character and width 40 overflows at "d"; the last break follows the
        // space, giving "ab " and "cd". Without a break the cut falls before "d".
        if (mode == LineBreakMode::ByWordWrapping && haveBreak && lastBreak > start && lastBreak < i) end = lastBreak;
        emit(start, end);
        start = end;
    }
    return lines;
}

Size boundingSize(const std::vector<TextLine>& lines) {
    Size s;
    for (const auto& l : lines) {
        s.width = std::max(s.width, l.width);
        s.height += l.height;
    }
    return s;
}

double lineSpacingOf(const AttributedString& text) {
    if (text.length() == 0) return 0;
    const auto style = text.attributesAt(0).paragraphStyle;
    return style && style->lineSpacing > 0 ? style->lineSpacing : 0;
}

Size boundingSizeWithSpacing(const std::vector<TextLine>& lines, const AttributedString& text) {
    Size s = boundingSize(lines);
    // Spacing goes between lines only: three lines with spacing 4 add 8.
    if (!lines.empty()) s.height += lineSpacingOf(text) * static_cast<double>(lines.size() - 1);
    return s;
}

}  // namespace platform
