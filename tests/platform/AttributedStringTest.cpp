// Attributed text: attributes held per run of characters (a long text with a long link holds the link
// once), links and their ranges, replacing ranges, and finding text at character boundaries.
#include <gtest/gtest.h>

#include <string>

#include "platform/uikit/AttributedString.h"
#include "platform/uikit/Font.h"
#include "platform/uikit/TextLayout.h"

namespace {

using platform::AttributedString;
using platform::Color;
using platform::Range;
using platform::TextAttributes;

std::string repeated(const std::string& unit, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += unit;
    return s;
}

// Bytes of link text the string holds over all its runs.
std::size_t linkBytesHeld(const AttributedString& text) {
    std::size_t bytes = 0;
    for (const auto& run : text.attributeRuns())
        if (run.attributes->link) bytes += run.attributes->link->size();
    return bytes;
}

TEST(AttributedStringRuns, ALongLinkOnALongTextIsHeldOnce) {
    const std::string name = repeated("服务条款", 1 << 16);  // 262,144 characters, 768 KiB
    const std::string url = "https://terms.example/" + repeated("a", 1 << 20);
    AttributedString text("我已阅读并同意" + name + "和隐私政策");
    text.addLink(url, Range{7, platform::utf8CharacterCount(name)});
    text.addParagraphStyle({0, platform::LineBreakMode::ByCharWrapping}, Range{0, text.length()});

    EXPECT_EQ(text.attributeRunCount(), 3u);
    EXPECT_EQ(linkBytesHeld(text), url.size());
    const auto links = text.links();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].range, (Range{7, platform::utf8CharacterCount(name)}));

    // Copies and layouts of it stay within a few runs too.
    const auto copy = text.copy();
    copy->addForegroundColor(Color::whiteColor(), Range{0, copy->length()});
    EXPECT_EQ(copy->attributeRunCount(), 3u);
    EXPECT_FALSE(platform::layoutText(*copy, 300, platform::LineBreakMode::ByCharWrapping, nullptr).empty());
}

TEST(AttributedStringRuns, RangesSplitAndEqualNeighboursJoin) {
    AttributedString text("abcdefghij");
    const auto font = platform::Font::systemFontOfSize(13);
    text.addFont(font, Range{2, 3});       // a b [c d e] f g h i j
    text.addFont(font, Range{5, 2});       // joins: [c..g]
    EXPECT_EQ(text.attributeRunCount(), 3u);
    EXPECT_EQ(text.attributesAt(6).font, font);
    EXPECT_FALSE(text.attributesAt(7).font);
    EXPECT_FALSE(text.attributesAt(99).font);  // past the end: none

    // A link across a change of font is one link, with one range.
    text.addLink("https://a.example", Range{4, 5});
    Range effective;
    EXPECT_EQ(text.linkAt(8, &effective), "https://a.example");
    EXPECT_EQ(effective, (Range{4, 5}));
    EXPECT_EQ(text.links().size(), 1u);
    EXPECT_FALSE(text.linkAt(3));

    // Ranges reaching past the end apply to what lies inside; an overflowing length too.
    text.addForegroundColor(Color::blackColor(), Range{8, static_cast<std::size_t>(-1)});
    EXPECT_EQ(text.attributesAt(9).foregroundColor, Color::blackColor());
    EXPECT_FALSE(text.attributesAt(7).foregroundColor);

    // The same value over the whole text leaves one run per distinct rest.
    text.addFont(font, Range{0, text.length()});
    text.addLink("https://a.example", Range{0, text.length()});
    text.addForegroundColor(Color::blackColor(), Range{0, text.length()});
    EXPECT_EQ(text.attributeRunCount(), 1u);
}

TEST(AttributedStringRuns, ReplacingARangeKeepsTheAttributesAroundIt) {
    TextAttributes gray;
    gray.foregroundColor = Color{0.6, 0.6, 0.6, 1};
    AttributedString text("登录即同意&&默认&&并授权", gray);
    TextAttributes link;
    link.link = "https://terms.example";
    const AttributedString terms("《服务条款》", link);
    text.replaceCharactersInRange(text.rangeOfString("&&默认&&"), terms);

    EXPECT_EQ(text.string(), "登录即同意《服务条款》并授权");
    const auto links = text.links();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].range, (Range{5, 6}));
    EXPECT_EQ(text.attributesAt(0).foregroundColor, gray.foregroundColor);
    EXPECT_EQ(text.attributesAt(12).foregroundColor, gray.foregroundColor);
    EXPECT_FALSE(text.attributesAt(12).link);
    EXPECT_EQ(text.attributeRunCount(), 3u);

    // Replacing by the same text with the same attributes joins the runs again.
    text.replaceCharactersInRange(Range{5, 6}, AttributedString("《服务条款》", gray));
    EXPECT_EQ(text.attributeRunCount(), 1u);
}

TEST(AttributedStringFind, FirstOccurrenceAtCharacterBoundaries) {
    // Long repeats: found, in characters.
    const std::string haystack = repeated("a", 200000) + "b";
    const AttributedString text(haystack);
    EXPECT_EQ(text.rangeOfString(repeated("a", 100000) + "b"), (Range{100000, 100001}));
    EXPECT_EQ(text.rangeOfString(repeated("a", 100000) + "c").location, Range::kNotFound);

    const AttributedString chinese("我已阅读并同意服务条款和服务条款");
    EXPECT_EQ(chinese.rangeOfString("服务条款"), (Range{7, 4}));
    EXPECT_EQ(chinese.rangeOfString("").location, Range::kNotFound);
    EXPECT_EQ(chinese.rangeOfString("服务条款和服务条款和").location, Range::kNotFound);

    // Bytes that match inside a character are no match; the next whole one is. The stray lead byte
    // makes the first character "\xE5\xE5\x8D", then "\x8F" and "x" stand alone.
    const std::string whole = "\xE5\x8D\x8F";
    const AttributedString stray("\xE5" + whole + "x" + whole);
    EXPECT_EQ(stray.rangeOfString(whole.substr(1)).location, Range::kNotFound);
    EXPECT_EQ(stray.rangeOfString(whole), (Range{3, 1}));
}

}  // namespace
