/*
 * Checks how GQCustomModel stores what an application sets: its defaults, the limits its setters
 * apply and the corrections made to frame blocks. Bad input is clamped, replaced entry by entry or
 * refused, depending on the property, so tests often set a good value first and then a bad one to
 * see whether the old value survives. Null has no common meaning either: it clears some properties
 * and is ignored by others. Frame blocks are wrapped when set, and the application's rectangle is
 * corrected when the wrapper is called.
 */
#include <limits>
#include <cmath>

#include "PageFixture.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Image.h"

using platform::Rect;
using platform::Size;
using platform::Value;
using pagetest::fixedFrame;

namespace {

class CustomModelTest : public pagetest::PageTest {};

TEST_F(CustomModelTest, AFreshModelHoldsTheDefaults) {
    GQCustomModel m;
    EXPECT_EQ(m.supportedInterfaceOrientations(), 2u);
    EXPECT_DOUBLE_EQ(m.alertBlurViewAlpha(), 0.6);
    EXPECT_EQ(m.alertBlurViewColor(), platform::Color::blackColor());
    EXPECT_EQ(m.alertCornerRadiusArray(), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(m.checkBoxWH(), 17);
    EXPECT_EQ(m.privacyBottomOffetY(), 15);
    EXPECT_EQ(m.privacyLRPadding(), 18);
    EXPECT_TRUE(m.autoHideLoginLoading());
    EXPECT_EQ(m.loginBtnHeight(), 0);  // defaults bypass the setters
    EXPECT_EQ(m.presentDirection(), 0u);
    EXPECT_FALSE(m.checkBoxIsChecked());
    EXPECT_FALSE(m.navIsHidden());
    // Unset properties read as empty, which is distinct from holding a default value.
    EXPECT_FALSE(m.navColor());
    EXPECT_FALSE(m.numberFont());
    EXPECT_FALSE(m.contentViewFrameBlock());
    // Both check box images come from the bundle.
    auto images = m.checkBoxImages();
    ASSERT_TRUE(images);
    // Stops the test before the entries are indexed.
    ASSERT_EQ(images->size(), 2u);
    // The order is part of the contract: unchecked first, checked second. Swapped images would
    // fail, because "icon_uncheck" does not contain "icon_check".
    EXPECT_NE((*images)[0]->sourcePath()->find("icon_uncheck"), std::string::npos);
    EXPECT_NE((*images)[1]->sourcePath()->find("icon_check"), std::string::npos);
}

TEST_F(CustomModelTest, WithoutBothBundleImagesThereAreNoCheckBoxImages) {
    // Set before the model is created, so the missing path is in force whenever the model looks
    // for its images.
    platform::Settings::shared().set("bundle.resourcePath", "/nonexistent-page-resources");
    GQCustomModel m;
    EXPECT_FALSE(m.checkBoxImages());
}

TEST_F(CustomModelTest, DescriptionShowsTheFourFlags) {
    GQCustomModel m;
    m.setNavIsHidden(true);
    m.setCheckBoxIsHidden(true);
    const std::string d = m.description();
    // rfind with position 0 tests for a prefix. The address after it changes from run to run, so
    // the flags are searched for separately.
    EXPECT_EQ(d.rfind("GQCustomModel[0x", 0), 0u) << d;
    EXPECT_NE(d.find("] : _prefersStatusBarHidden = 0,_navIsHidden = 1,_checkBoxIsChecked = 0,_checkBoxIsHidden = 1"),
              std::string::npos)
        << d;
}

// For the two navigation colours, none is ignored and the earlier red stays. For the alert blur
// colour, none is stored and even the black default goes away.
TEST_F(CustomModelTest, ColourSettersTellNoneFromRefusal) {
    GQCustomModel m;
    const platform::Color red{1, 0, 0, 1};
    m.setNavColor(red);
    m.setNavColor(std::nullopt);
    EXPECT_EQ(m.navColor(), red);
    m.setPrivacyNavColor(red);
    m.setPrivacyNavColor(std::nullopt);
    EXPECT_EQ(m.privacyNavColor(), red);
    m.setAlertBlurViewColor(std::nullopt);
    EXPECT_FALSE(m.alertBlurViewColor());
}

// The number font has a minimum of 16 and the agreement font one of 12, while the agreement page's
// title font accepts 8 unchanged. A font that is too small loses its name as well as its size.
TEST_F(CustomModelTest, FontsBelowTheMinimumBecomeTheSystemFontOfTheMinimum) {
    GQCustomModel m;
    m.setNumberFont(platform::Font::fontWithName("PingFangSC-Regular", 14));
    EXPECT_EQ(m.numberFont()->pointSize(), 16);
    EXPECT_TRUE(m.numberFont()->isSystemFont());
    m.setNumberFont(platform::Font::fontWithName("PingFangSC-Regular", 20));
    EXPECT_EQ(m.numberFont()->pointSize(), 20);
    EXPECT_EQ(m.numberFont()->fontName(), "PingFangSC-Regular");
    // Null does not keep the 20-point font set before it; it gives the 16-point system font.
    m.setNumberFont(nullptr);
    EXPECT_EQ(m.numberFont()->pointSize(), 16);
    // Just under the limit, so it is raised to 12. The next call shows that 12 itself is accepted.
    m.setPrivacyFont(platform::Font::systemFontOfSize(11.9));
    EXPECT_EQ(m.privacyFont()->pointSize(), 12);
    m.setPrivacyFont(platform::Font::systemFontOfSize(12));
    EXPECT_EQ(m.privacyFont()->pointSize(), 12);
    m.setPrivacyNavTitleFont(platform::Font::systemFontOfSize(8));
    EXPECT_EQ(m.privacyNavTitleFont()->pointSize(), 8);
}

TEST_F(CustomModelTest, NumbersAreClampedOnSetting) {
    GQCustomModel m;
    m.setLoginBtnHeight(30);
    EXPECT_EQ(m.loginBtnHeight(), 40);
    m.setLoginBtnHeight(40);
    EXPECT_EQ(m.loginBtnHeight(), 40);
    m.setLoginBtnLRPadding(200);
    // The upper limit, a quarter of a 375-point width. Setting exactly 93.75 is allowed.
    EXPECT_DOUBLE_EQ(m.loginBtnLRPadding(), 93.75);
    m.setLoginBtnLRPadding(93.75);
    EXPECT_DOUBLE_EQ(m.loginBtnLRPadding(), 93.75);
    m.setPrivacyBottomOffetY(-1);
    EXPECT_EQ(m.privacyBottomOffetY(), 0);
    m.setPrivacyLRPadding(-0.5);
    EXPECT_EQ(m.privacyLRPadding(), 0);
}

// NaN compares false with everything, so a plain "less than the minimum" test would let it
// through, and positive infinity would pass one too. Both must end up where a negative value does.
TEST_F(CustomModelTest, NumbersThatAreNotFiniteFallBackAsNegativeOnes) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (const double v : {nan, inf, -inf}) {
        // A new model for each value, so that a result cannot be left over from the previous one.
        GQCustomModel m;
        m.setCheckBoxWH(20);
        m.setCheckBoxWH(v);  // refused
        EXPECT_EQ(m.checkBoxWH(), 20) << v;
        m.setLoginBtnHeight(v);
        // Positive infinity also falls back to the minimum of 40, although it is larger.
        EXPECT_EQ(m.loginBtnHeight(), 40) << v;
        m.setPrivacyBottomOffetY(v);
        EXPECT_EQ(m.privacyBottomOffetY(), 0) << v;
        m.setPrivacyLRPadding(v);
        EXPECT_EQ(m.privacyLRPadding(), 0) << v;
        m.setAlertCornerRadiusArray(Value::array({v, 1, v, 2}));
        // Only the non-finite entries become 0; the finite 1 and 2 keep their places.
        EXPECT_EQ(m.alertCornerRadiusArray(), (std::vector<double>{0, 1, 0, 2})) << v;
    }
    // Large but finite values keep their rules.
    GQCustomModel m;
    m.setCheckBoxWH(1e308);
    // The side of the check box has no upper limit as long as the value is finite.
    EXPECT_EQ(m.checkBoxWH(), 1e308);
    // The padding is an exception: infinity ends at the upper limit of 93.75, not at 0.
    m.setLoginBtnLRPadding(std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(m.loginBtnLRPadding(), 93.75);
}

TEST_F(CustomModelTest, ArraysAreCheckedEntryByEntry) {
    GQCustomModel m;
    // The negative and the non-numeric entry become 0, and a fifth entry is kept.
    m.setAlertCornerRadiusArray(Value::array({5, -3, "x", 8, 9}));
    EXPECT_EQ(m.alertCornerRadiusArray(), (std::vector<double>{5, 0, 0, 8, 9}));
    m.setAlertCornerRadiusArray(Value::array({1, 2, 3}));
    m.setAlertCornerRadiusArray(Value());
    // Neither the three-entry array nor null changed anything, so the five values from the first
    // call remain.
    EXPECT_EQ(m.alertCornerRadiusArray(), (std::vector<double>{5, 0, 0, 8, 9}));

    m.setPrivacyOne(Value::array({"隐私政策", 42}));
    // An entry that is not text becomes an empty string, so the entries after it would not shift.
    EXPECT_EQ(m.privacyOne(), (std::vector<std::string>{"隐私政策", ""}));
    m.setPrivacyOne(Value::array({"only"}));
    m.setPrivacyOne(Value("not an array"));
    // An array with a single entry and a value that is not an array are both refused. Null, tried
    // next, clears the property.
    EXPECT_EQ(m.privacyOne(), (std::vector<std::string>{"隐私政策", ""}));
    m.setPrivacyOne(Value());
    EXPECT_FALSE(m.privacyOne());

    const auto red = platform::ColorObject::value({1, 0, 0, 1});
    const auto blue = platform::ColorObject::value({0, 0, 1, 1});
    m.setPrivacyColors(Value::array({red, blue}));
    // Unlike the texts above, one bad colour rejects the whole array, so the second entry is still
    // blue afterwards.
    m.setPrivacyColors(Value::array({red, 3}));
    ASSERT_TRUE(m.privacyColors());
    EXPECT_EQ((*m.privacyColors())[1], (platform::Color{0, 0, 1, 1}));
    m.setPrivacyColors(Value());
    EXPECT_FALSE(m.privacyColors());

    auto img = platform::Image::filled({4, 4}, 1, {1, 0, 0, 1});
    // Refused for its length of two. The three-entry array below also holds a bad entry and is
    // accepted.
    m.setLoginBtnBgImgs(Value::array({img, "x"}));
    EXPECT_FALSE(m.loginBtnBgImgs());
    m.setLoginBtnBgImgs(Value::array({img, "x", img}));
    ASSERT_TRUE(m.loginBtnBgImgs());
    EXPECT_EQ((*m.loginBtnBgImgs())[0], img);
    EXPECT_EQ((*m.loginBtnBgImgs())[1]->size(), Size{});  // an empty image stands in
    m.setLoginBtnBgImgs(Value());
    // Null leaves the button images alone, whereas for the check box images below it clears them.
    EXPECT_TRUE(m.loginBtnBgImgs());

    m.setCheckBoxImages(Value::array({img}));
    // One image is too few, so the pair from the bundle is still there.
    EXPECT_EQ(m.checkBoxImages()->size(), 2u);
    m.setCheckBoxImages(Value());
    EXPECT_FALSE(m.checkBoxImages());
}

TEST_F(CustomModelTest, OperatorWrappersAcceptOnlyBrackets) {
    struct Case {
        Value value;
        bool pre, suf;
    } cases[] = {
        {Value("《"), true, false}, {Value("("), true, false},  {Value("《（"), true, false},
        {Value("》"), false, true}, {Value("）】"), false, true}, {Value("{"), false, false},
        {Value("《a"), false, false}, {Value(""), false, false}, {Value(7), false, false},
        // The whole text must occur within the list, not each character on its own.
        {Value("<([《（【『"), true, false}, {Value("《【"), false, false}, {Value("(("), false, false},
        {Value("（《"), false, false}, {Value("》）"), false, true}, {Value("））"), false, false},
    };
    // Both setters get the same value, so a row checks the opening and the closing list at once.
    // In the opening list "《（" are neighbours and pass; "《【" fails because "（" stands between
    // them, and "（《" fails because the order is reversed.
    for (const auto& c : cases) {
        GQCustomModel m;
        m.setPrivacyOperatorPreText(c.value);
        m.setPrivacyOperatorSufText(c.value);
        EXPECT_EQ(m.privacyOperatorPreText().has_value(), c.pre) << c.value.description();
        EXPECT_EQ(m.privacyOperatorSufText().has_value(), c.suf) << c.value.description();
    }
    GQCustomModel m;
    m.setPrivacyOperatorPreText(Value("《"));
    m.setPrivacyOperatorPreText(Value());
    // Null clears a wrapper that had been accepted; it is not refused like an unsuitable text.
    EXPECT_FALSE(m.privacyOperatorPreText());
}

TEST_F(CustomModelTest, HidingTheCheckBoxZeroesItsSideUntilSetAgain) {
    GQCustomModel m;
    m.setCheckBoxWH(-1);
    // The negative side was refused, leaving the default of 17.
    EXPECT_EQ(m.checkBoxWH(), 17);
    m.setCheckBoxIsHidden(true);
    EXPECT_EQ(m.checkBoxWH(), 0);
    m.setCheckBoxWH(20);
    // While the box is hidden, setting a side has no effect; it is not remembered for later
    // either.
    EXPECT_EQ(m.checkBoxWH(), 0);
    m.setCheckBoxIsHidden(false);
    // Showing the box again does not bring back 17 or 20. The side has to be set after the box is
    // shown.
    EXPECT_EQ(m.checkBoxWH(), 0);
    m.setCheckBoxWH(20);
    EXPECT_EQ(m.checkBoxWH(), 20);
}

TEST_F(CustomModelTest, FrameBlockWrappersClampTheApplicationsResult) {
    const Size screen{375, 667}, parent{375, 600};
    // Four different numbers, so a result shows which fields were taken from the default
    // rectangle.
    const Rect someDefault(1, 2, 3, 4);
    using Setter = void (GQCustomModel::*)(GQCustomModel::FrameBlock);
    using Getter = GQCustomModel::FrameBlock (GQCustomModel::*)() const;
    struct Case {
        const char* name;
        Setter set;
        Getter get;
        // The size of the containing view, which sets the limits. For the right-hand login button,
        // 300 + 200 exceeds 375, so x moves back to 375 - 200 = 175.
        Size parent;
        // What the application's block returns and what the wrapper must make of it. In the
        // low-left login row x rises from -10 to 0, the width from 50 to half the parent, 187.5,
        // and the height from 20 to 40. In the number row the 3 by 4 default size replaces 500 by
        // 500, so x is held to 375 - 3 = 372 and y to 600 - 4 = 596.
        Rect returned, expected;
    } cases[] = {
        {"login low-left", &GQCustomModel::setLoginBtnFrameBlock, &GQCustomModel::loginBtnFrameBlock, parent,
         Rect(-10, 500, 50, 20), Rect(0, 500, 187.5, 40)},
        {"login right", &GQCustomModel::setLoginBtnFrameBlock, &GQCustomModel::loginBtnFrameBlock, parent,
         Rect(300, 0, 200, 50), Rect(175, 0, 200, 50)},
        {"back button", &GQCustomModel::setNavBackButtonFrameBlock, &GQCustomModel::navBackButtonFrameBlock, parent,
         Rect(40, 20, 30, 30), Rect(29, 14, 30, 30)},
        {"back button negative width stays", &GQCustomModel::setNavBackButtonFrameBlock,
         &GQCustomModel::navBackButtonFrameBlock, parent, Rect(0, 0, -5, 10), Rect(0, 0, -5, 10)},
        {"content view", &GQCustomModel::setContentViewFrameBlock, &GQCustomModel::contentViewFrameBlock, screen,
         Rect(20, 100, -1, 300), Rect(20, 100, 375, 300)},
        {"content view too tall", &GQCustomModel::setContentViewFrameBlock, &GQCustomModel::contentViewFrameBlock,
         screen, Rect(-5, 10, 100, 667), Rect(0, 10, 100, 667)},
        {"more view", &GQCustomModel::setNavMoreViewFrameBlock, &GQCustomModel::navMoreViewFrameBlock, Size{300, 64},
         Rect(0, 30, 200, 50), Rect(200, 0, 100, 44)},
        {"title", &GQCustomModel::setNavTitleFrameBlock, &GQCustomModel::navTitleFrameBlock, Size{300, 64},
         Rect(250, -3, 100, 50), Rect(200, 0, 100, 44)},
        {"number keeps the default size", &GQCustomModel::setNumberFrameBlock, &GQCustomModel::numberFrameBlock,
         Size{375, 600}, Rect(374, 599, 500, 500), Rect(372, 596, 3, 4)},
        {"logo untouched", &GQCustomModel::setLogoFrameBlock, &GQCustomModel::logoFrameBlock, parent,
         Rect(-10, -10, 9999, -3), Rect(-10, -10, 9999, -3)},
    };
    for (const auto& c : cases) {
        GQCustomModel m;
        (m.*c.set)(fixedFrame(c.returned));
        EXPECT_EQ((m.*c.get)()(screen, c.parent, someDefault), c.expected) << c.name;
        (m.*c.set)(nullptr);
        // Setting null must leave no block at all. A wrapper around an empty function would look
        // set and fail when called.
        EXPECT_FALSE((m.*c.get)()) << c.name;
    }
    // The alert title bar's block is kept as given.
    GQCustomModel m;
    // The same kind of rectangle is corrected for other blocks, but this property applies no
    // limits.
    m.setAlertTitleBarFrameBlock(fixedFrame(Rect(-10, -10, 9999, 9999)));
    EXPECT_EQ(m.alertTitleBarFrameBlock()(screen, parent, someDefault), Rect(-10, -10, 9999, 9999));
}

TEST_F(CustomModelTest, AgreementBlockReadsTheCheckBoxWhenCalled) {
    GQCustomModel m;
    // Differs from every rectangle the blocks return, so getting it back means that the
    // application's result was refused.
    const Rect def(35, 600, 208, 15.6);
    m.setPrivacyFrameBlock(fixedFrame(Rect(10, 20, 10, 30)));
    EXPECT_EQ(m.privacyFrameBlock()({375, 667}, {375, 667}, def), def);  // not wider than the 17-point box
    // The block is not set again. Only the side changes, from 17 to 9, and the same 10-point width
    // now passes because the wrapper compares at call time.
    m.setCheckBoxWH(9);
    EXPECT_EQ(m.privacyFrameBlock()({375, 667}, {375, 667}, def), Rect(10, 20, 10, 30));
    // Hiding the box makes its side 0, so even a width of 0.5 is wide enough.
    m.setCheckBoxIsHidden(true);
    m.setPrivacyFrameBlock(fixedFrame(Rect(10, 20, 0.5, 30)));
    EXPECT_EQ(m.privacyFrameBlock()({375, 667}, {375, 667}, def), Rect(10, 20, 0.5, 30));
    // The wrapper outlives the model without holding it.
    auto block = [] {
        GQCustomModel temp;
        temp.setPrivacyFrameBlock(fixedFrame(Rect(0, 0, 100, 20)));
        return temp.privacyFrameBlock();
    }();
    // The model was destroyed when the lambda returned, so the wrapper may not rely on it here;
    // the application's rectangle still comes through.
    EXPECT_EQ(block({375, 667}, {375, 667}, def), Rect(0, 0, 100, 20));
}

}  // namespace
