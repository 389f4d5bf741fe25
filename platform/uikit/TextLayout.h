// Line breaking of attributed text with the current text measurer: what labels and text views size
// themselves by, and what the picture renderer draws.
#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/AttributedString.h"
#include "platform/uikit/Font.h"

namespace platform {

struct TextLine {
    Range range;         // characters of the line (a breaking newline excluded)
    double width = 0;
    double height = 0;   // the tallest font's line height on the line
};

// Breaks text into lines no wider than maxWidth (character wrapping, or word wrapping that breaks after
// spaces and between wide characters). A single line when maxWidth is infinite. No line at all when
// maxWidth is not positive: nothing fits. Characters without a font use `defaultFont`.
std::vector<TextLine> layoutText(const AttributedString& text, double maxWidth, LineBreakMode mode,
                                 const std::shared_ptr<Font>& defaultFont, long maxLines = 0);
// Width of the widest line and the sum of the line heights.
Size boundingSize(const std::vector<TextLine>& lines);
// The line spacing of the text's paragraph style (that of its first character), 0 without one.
double lineSpacingOf(const AttributedString& text);
// boundingSize plus the text's line spacing between the lines.
Size boundingSizeWithSpacing(const std::vector<TextLine>& lines, const AttributedString& text);
// The width of one character in its font.
double characterWidth(const AttributedString& text, std::size_t index, const std::shared_ptr<Font>& defaultFont);

}  // namespace platform
