/*
 * Breaks attributed text into lines and adds up the space they need. Layout first measures every
 * character into a table, then walks it greedily, closing a line at a newline, at the width limit
 * or at the line limit. The resulting lines hold character ranges and sizes but no text, so the
 * sizing functions and drawing work from them alongside the original string.
 */
#include "platform/uikit/TextLayout.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
std::shared_ptr<Font> fontAt(const AttributedString& text, std::size_t i, const std::shared_ptr<Font>& def) {
    const auto& f = text.attributesAt(i).font;
    if (f) return f;
    return def ? def : Font::systemFontOfSize(17);
}
// Length is in UTF-8 bytes, so any character of three or more bytes allows a break, while accented
// Latin letters of two bytes do not.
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
    // Zero, negative and NaN widths give no lines; an infinite width is valid and means no
    // wrapping.
    if (!(maxWidth > 0)) return lines;
    const auto measurer = TextMeasurer::current();
    const std::size_t n = text.length();
    struct Glyph {
        double width = 0, height = 0;
        bool newline = false, breakAfter = false;
    };
    std::vector<Glyph> glyphs(n);
    const auto fallback = defaultFont ? defaultFont : Font::systemFontOfSize(17);
    for (const auto& run : text.attributeRuns()) {
        const auto& font = run.attributes->font ? run.attributes->font : fallback;
        const double height = measurer->lineHeight(*font);
        for (std::size_t i = run.range.location; i < run.range.end(); ++i) {
            const std::string ch = text.substring(Range{i, 1});
            auto& g = glyphs[i];
            g.newline = ch == "\n";
            g.breakAfter = breaksAfter(ch);
            g.width = g.newline ? 0 : measurer->widthOfText(ch, *font);
            g.height = height;
        }
    }
    auto emit = [&](std::size_t b, std::size_t e) {
        TextLine line;
        line.range = Range{b, e - b};
        for (std::size_t i = b; i < e; ++i) {
            line.width += glyphs[i].width;
            line.height = std::max(line.height, glyphs[i].height);
        }
        // An empty line has the height of its newline. After a final newline b equals n, so the
        // index is held at the last character.
        if (b == e) line.height = glyphs.empty() ? 0 : glyphs[std::min(b, n - 1)].height;
        lines.push_back(line);
    };
    std::size_t start = 0;
    while (start < n) {
        // A maxLines of 0 or less sets no limit. The rest stops at the next newline, and text
        // after that is dropped.
        if (maxLines > 0 && static_cast<long>(lines.size()) == maxLines - 1) {
            // Last allowed line takes the rest (clipped when drawn).
            std::size_t e = start;
            while (e < n && !glyphs[e].newline) ++e;
            emit(start, e);
            return lines;
        }
        double w = 0;
        std::size_t i = start, lastBreak = 0;
        bool haveBreak = false;
        for (; i < n; ++i) {
            if (glyphs[i].newline) break;
            // The tiny allowance keeps rounding from wrapping text that fits exactly. A line takes
            // at least one character, however wide, so the loop always advances.
            if (w + glyphs[i].width > maxWidth + 1e-9 && i > start) break;
            w += glyphs[i].width;
            if (glyphs[i].breakAfter) {
                lastBreak = i + 1;
                haveBreak = true;
            }
        }
        if (i < n && glyphs[i].newline) {
            emit(start, i);
            start = i + 1;
            // A final newline opens one more, empty line: "a\n" lays out as two.
            if (start == n) emit(start, start);
            continue;
        }
        if (i >= n) {
            emit(start, n);
            break;
        }
        std::size_t end = i;
        // With unit widths and a limit of 4, "ab cd" overflows at index 4 and goes back to 3,
        // giving "ab " and "cd". Without an earlier break, or in other modes, the line is cut
        // where it overflowed.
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

// The first character's style speaks for the whole text; negative spacing counts as 0.
double lineSpacingOf(const AttributedString& text) {
    if (text.length() == 0) return 0;
    const auto style = text.attributesAt(0).paragraphStyle;
    return style && style->lineSpacing > 0 ? style->lineSpacing : 0;
}

Size boundingSizeWithSpacing(const std::vector<TextLine>& lines, const AttributedString& text) {
    Size s = boundingSize(lines);
    // Spacing goes only between lines: three lines of 20 with spacing 4 make 68.
    if (!lines.empty()) s.height += lineSpacingOf(text) * static_cast<double>(lines.size() - 1);
    return s;
}

}  // namespace platform
