// The page model's conversion into what the page reads: carrier texts, the page appearance with its
// open values, the window configuration and the terms page's bar.
#include <gtest/gtest.h>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceAuth.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVImages.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVLanguageConfiguration.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVLoginCarrierConfiguration.h"
#include "platform/foundation/Settings.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Font.h"

#include "mobilepage/MobilePageFixture.h"

using platform::Value;

namespace {

// The tests fill in a ZVCustomModel, pass it through setConvertedModel and read the result back
// from the configuration's appearance, window configuration or terms page appearance. Both members
// live for one test, so settings pile up within it: a later conversion still carries the fields
// assigned earlier. Where a blank start matters, a test builds its own configuration and model
// instead.
class CarrierConfigurationTest : public mobilepagetest::MobilePageTest {
protected:
    // The reference points into the appearance that the configuration keeps and updates in place.
    // A reference from an earlier call therefore shows the values of the latest conversion, so
    // copy a value first if the old one is still needed afterwards.
    ZVAppearanceAuth& convert(const ZVCustomModel& model) {
        config.setConvertedModel(model);
        return *config.appearanceAuth();
    }
    ZVLoginCarrierConfiguration config{1, 0};
    ZVCustomModel model;
};

TEST_F(CarrierConfigurationTest, CarrierCodeChoosesSloganAndTermsLink) {
    // The setting has to be in place before the configurations are built in the loop, because the
    // link expected for carrier 3 contains this host and port. The fixture's TearDown removes the
    // key, so the override does not reach the next test.
    platform::Settings::shared().set("hollin.termsHost.ct", "127.0.0.1:8443");
    // Codes 2 and 3 have texts of their own. Codes 0 and 9 stand for values outside the known ones
    // and must give the same slogan, name and link as code 1, which is the fallback.
    struct Case {
        int carrier;
        const char* slogan;
        std::string name;
        std::string link;
    } cases[] = {
        {1, "中国移动提供认证服务", ZVLanguageConfiguration::privacyForCMCC(0),
         "https://terms.cm.example/resources/html/contract.html"},
        {0, "中国移动提供认证服务", ZVLanguageConfiguration::privacyForCMCC(0),
         "https://terms.cm.example/resources/html/contract.html"},
        {9, "中国移动提供认证服务", ZVLanguageConfiguration::privacyForCMCC(0),
         "https://terms.cm.example/resources/html/contract.html"},
        {2, "中国联通提供认证服务", ZVLanguageConfiguration::privacyForCUCC(0),
         "https://terms.cu.example/authz/resource/html/disclaimer.html?fromsdk=true"},
        {3, "中国电信提供认证服务", ZVLanguageConfiguration::privacyForCTCC(0),
         "https://127.0.0.1:8443/sdk/agreement/detail.do"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.carrier);
        // The carrier code is a constructor argument, so each row needs a new configuration.
        ZVLoginCarrierConfiguration configuration(c.carrier, 0);
        EXPECT_EQ(configuration.sloganText(), c.slogan);
        // The pointer is checked with ASSERT because the next lines dereference it. A failure here
        // leaves the whole test, so the remaining rows are not run.
        ASSERT_TRUE(configuration.privacy());
        EXPECT_EQ(configuration.privacy()->string(), c.name);
        const auto links = configuration.privacy()->links();
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links[0].url, c.link);
        // The link is as long as the text it belongs to, so the whole name acts as the link and
        // not just a part of it.
        EXPECT_EQ(links[0].range.length, configuration.privacy()->length());
        EXPECT_FALSE(configuration.isSmsAuthOn());
    }
}

TEST_F(CarrierConfigurationTest, AnEmptyModelLeavesTheLayoutValuesOpenAndTheDefaultsInPlace) {
    ZVAppearanceAuth& a = convert(model);
    // These fields have no default number. They carry a marker meaning that the model gave
    // nothing, and the layout has to ask ZVAppearanceIsSet before calculating with them.
    for (double v : {a.loginBtnOffsetY, a.loginBtnBottomMargin, a.loginBtnOriginXL, a.loginBtnOriginXR,
                     a.phoneNumberBottomMargin, a.privacyOffsetY, a.privacyBottomMargin, a.privacyOriginXL,
                     a.privacyOriginXR, a.phoneNumberOffsetPoint.x, a.phoneNumberOffsetPoint.y})
        EXPECT_FALSE(ZVAppearanceIsSet(v));
    // Height and check box side differ from the open fields above: without a model value they
    // already hold plain numbers, 40 and 0.
    EXPECT_EQ(a.loginBtnHeight, 40);
    EXPECT_EQ(a.checkBoxSideLength, 0);
    ASSERT_EQ(a.appPrivacies.size(), 1u);
    // The carrier's own terms come first in the list even when the application adds none. The
    // comparison is between pointers, so it must be the very object the configuration holds, not a
    // copy with equal text.
    EXPECT_EQ(a.appPrivacies[0], config.privacy());
    // Images are compared by pointer as well, which works only while the built-in image functions
    // hand out the same object on repeated calls.
    EXPECT_EQ(a.privacyCheckedImg(), cmcc_checkBoxCheckImage());
    EXPECT_EQ(a.privacyUncheckedImg(), cmcc_checkBoxUnCheckImage());
    EXPECT_EQ(a.logoImage, cmcc_logoImage());

    EXPECT_EQ(a.phoneNumberAttributes().font->pointSize(), 20);
    EXPECT_TRUE(a.phoneNumberAttributes().font->isBold());
    EXPECT_EQ(a.phoneNumberAttributes().foregroundColor, platform::Color::blackColor());
    EXPECT_EQ(a.switchAccountAttributes().foregroundColor, ZVAppearanceHexColor(0x0091D8));
    EXPECT_EQ(a.switchAccountAttributes().font->pointSize(), 15);
    EXPECT_EQ(a.switchAccountText(), "切换账号");
    EXPECT_EQ(a.privacyColor(), ZVAppearanceHexColor(0x0091D8));
    EXPECT_EQ(a.privacyTemplate(), ZVLanguageConfiguration::privacyTemplate(0));
    const auto title = a.loginBtnText();
    EXPECT_EQ(title->string(), ZVLanguageConfiguration::loginBtnText(0));
    EXPECT_EQ(title->attributesAt(0).foregroundColor, platform::Color::whiteColor());
}

TEST_F(CarrierConfigurationTest, NumbersAreTakenOnlyWhenTheyAreNumbers) {
    // Each field is converted on its own, so a bad value does not spoil its partner: the offset of
    // 100 is taken while the bottom margin given as text stays open. The same holds for x at 12.5
    // beside an unusable y.
    model.logBtnOffsetY = Value(100);
    model.logBtnOffsetY_B = Value("30");  // text is not a number
    model.numberOffsetX = Value(12.5);
    model.numberOffsetY = Value("x");
    model.numberOffsetY_B = Value(0);
    model.privacyOffsetY = Value(0);
    model.privacyOffsetY_B = Value();
    ZVAppearanceAuth& a = convert(model);
    EXPECT_EQ(a.loginBtnOffsetY, 100);
    EXPECT_FALSE(ZVAppearanceIsSet(a.loginBtnBottomMargin));
    EXPECT_EQ(a.phoneNumberOffsetPoint.x, 12.5);
    EXPECT_FALSE(ZVAppearanceIsSet(a.phoneNumberOffsetPoint.y));
    EXPECT_EQ(a.phoneNumberBottomMargin, 0);  // 0 is a value, not an open one
    EXPECT_TRUE(ZVAppearanceIsSet(a.privacyOffsetY));
    EXPECT_FALSE(ZVAppearanceIsSet(a.privacyBottomMargin));
}

TEST_F(CarrierConfigurationTest, LoginButtonMarginsHeightAndImages) {
    // The margins are accepted as a whole or not at all. One number serves both sides, so {20}
    // gives 20 and 20, and two numbers are left and right. A negative entry, a third entry, text
    // or a bare number outside an array leaves both sides open, so {20, -1} loses its valid 20
    // too.
    struct Case {
        Value lr;
        bool set;
        double left, right;
    } cases[] = {
        {Value(platform::Array{Value(20)}), true, 20, 20},
        {Value(platform::Array{Value(20), Value(30)}), true, 20, 30},
        {Value(platform::Array{Value(20), Value(-1)}), false, 0, 0},
        {Value(platform::Array{Value(20), Value(30), Value(40)}), false, 0, 0},
        {Value(platform::Array{Value("20")}), false, 0, 0},
        {Value(20), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lr.description());
        // The appearance outlives a conversion, so a configuration shared between the rows could
        // carry margins from one row into the next.
        ZVLoginCarrierConfiguration configuration(1, 0);
        ZVCustomModel m;
        m.logBtnOriginLR = c.lr;
        configuration.setConvertedModel(m);
        const auto& a = *configuration.appearanceAuth();
        EXPECT_EQ(ZVAppearanceIsSet(a.loginBtnOriginXL), c.set);
        EXPECT_EQ(ZVAppearanceIsSet(a.loginBtnOriginXR), c.set);
        // The zeros in the rejected rows only fill the table and are not expected results, so the
        // sides are compared just for accepted input.
        if (c.set) {
            EXPECT_EQ(a.loginBtnOriginXL, c.left);
            EXPECT_EQ(a.loginBtnOriginXR, c.right);
        }
    }
    // The height has a lower limit of 40: a given 30 is raised to 40, while 40 and 44 pass
    // unchanged.
    for (auto [given, expected] : {std::pair{30.0, 40.0}, {40.0, 40.0}, {44.0, 44.0}}) {
        model.logBtnHeight = given;
        EXPECT_EQ(convert(model).loginBtnHeight, expected) << given;
    }

    const auto normal = platform::Image::filled({10, 10}, 2, platform::Color::blackColor());
    const auto disabled = platform::Image::filled({10, 10}, 2, platform::Color::whiteColor());
    model.logBtnImgs = {normal, disabled, normal};  // three: ignored
    EXPECT_EQ(convert(model).loginBtnNormalImg, cmcc_loginButtonImage(true));
    // A single image replaces the normal look only, and the selected look stays built in. With two
    // images the order counts: first normal, then selected.
    model.logBtnImgs = {normal};
    EXPECT_EQ(convert(model).loginBtnNormalImg, normal);
    EXPECT_EQ(convert(model).loginBtnSelectedImg, cmcc_loginButtonImage(false));
    model.logBtnImgs = {disabled, normal};
    EXPECT_EQ(convert(model).loginBtnNormalImg, disabled);
    EXPECT_EQ(convert(model).loginBtnSelectedImg, normal);
}

TEST_F(CarrierConfigurationTest, TermsAreaCheckBoxTemplateAndAgreements) {
    // A side that is too small becomes 0 instead of being raised to a minimum, unlike the button
    // height: 10 gives 0, while 14 is kept.
    model.checkboxWH = Value(10);
    EXPECT_EQ(convert(model).checkBoxSideLength, 0);
    model.checkboxWH = Value(14);
    EXPECT_EQ(convert(model).checkBoxSideLength, 14);

    // The terms margins are judged side by side, not as a pair. A single 20 sets the left margin
    // and leaves the right one open, where the login button would use it for both.
    model.appPrivacyOriginLR = Value(platform::Array{Value(20)});
    ZVAppearanceAuth& a = convert(model);
    EXPECT_EQ(a.privacyOriginXL, 20);
    EXPECT_FALSE(ZVAppearanceIsSet(a.privacyOriginXR));

    // The shared configuration already has a left margin of 20 from the step above, so a separate
    // one shows that text in the first place leaves left open while 16 still reaches the right
    // side.
    ZVLoginCarrierConfiguration other(1, 0);
    ZVCustomModel m;
    m.appPrivacyOriginLR = Value(platform::Array{Value("a"), Value(16)});
    other.setConvertedModel(m);
    EXPECT_FALSE(ZVAppearanceIsSet(other.appearanceAuth()->privacyOriginXL));
    EXPECT_EQ(other.appearanceAuth()->privacyOriginXR, 16);

    // The application's template is used only if it contains the placeholder. The second text has
    // none, so the conversion returns to the default template and does not keep the valid one
    // converted just before.
    model.appPrivacyDemo = platform::AttributedString::make("登录即同意&&默认&&和应用条款");
    EXPECT_EQ(convert(model).privacyTemplate(), "登录即同意&&默认&&和应用条款");
    model.appPrivacyDemo = platform::AttributedString::make("no placeholder here");
    EXPECT_EQ(convert(model).privacyTemplate(), ZVLanguageConfiguration::privacyTemplate(0));

    platform::TextAttributes linked;
    linked.link = "https://app.example/terms";
    const auto appTerms = platform::AttributedString::make("《应用条款》", linked);
    model.appPrivacy = std::vector{appTerms};
    model.privacySymbol = true;
    model.privacyState = true;
    model.appPrivacyAlignment = 1;
    model.checkedImg = platform::Image::filled({14, 14}, 2, platform::Color::blackColor());
    model.uncheckedImg = nullptr;  // none keeps the package's image
    ZVAppearanceAuth& b = convert(model);
    // The application's agreements follow the carrier's terms, so the carrier stays at index 0.
    // The size is asserted first because both entries are then read by index.
    ASSERT_EQ(b.appPrivacies.size(), 2u);
    EXPECT_EQ(b.appPrivacies[0], config.privacy());
    EXPECT_EQ(b.appPrivacies[1], appTerms);
    EXPECT_TRUE(b.enableGuillemet);
    EXPECT_TRUE(b.privacyState);
    EXPECT_EQ(b.privacyAligment, 1);
    EXPECT_EQ(b.privacyCheckedImg(), model.checkedImg);
    EXPECT_EQ(b.privacyUncheckedImg(), cmcc_checkBoxUnCheckImage());

    // A second conversion updates the same appearance, without doubling the agreements.
    const auto before = config.appearanceAuth();
    EXPECT_EQ(&convert(model), before.get());
    EXPECT_EQ(before->appPrivacies.size(), 2u);
}

TEST_F(CarrierConfigurationTest, DefaultsAreKeptOnceRead) {
    ZVAppearanceAuth& a = convert(model);
    // The font's address is compared, not its look: a default font must be stored at the first
    // read and handed out again, not built anew.
    const auto* font = a.phoneNumberAttributes().font.get();
    EXPECT_EQ(a.phoneNumberAttributes().font.get(), font);
    platform::TextAttributes red;
    red.foregroundColor = platform::Color::colorWithRed(1, 0, 0, 1);
    model.numberTextAttributes = red;
    // A default that was already read must not win over the model. The attributes were fetched
    // above, yet the next conversion has to replace them with the red ones.
    EXPECT_EQ(convert(model).phoneNumberAttributes().foregroundColor, red.foregroundColor);
    // The login title is built afresh each time while none is set.
    EXPECT_NE(a.loginBtnText(), a.loginBtnText());
    model.logBtnText = platform::AttributedString::make("Go");
    // Once the model supplies a title, the same object is returned, in contrast to the default
    // title, which is a different object at each call.
    EXPECT_EQ(convert(model).loginBtnText(), model.logBtnText);
}

TEST_F(CarrierConfigurationTest, WindowConfigurationIsNewAtEachConversion) {
    model.presentType = 3;
    model.authWindow = true;
    model.cornerRadius = 8;
    model.scaleW = 0.8;
    model.scaleH = 0.5;
    model.modalTransitionStyle = 2;
    model.modalPresentationStyle = 5;
    model.statusBarStyle = 1;
    model.faceOrientation = 1;
    config.setConvertedModel(model);
    const auto first = config.windowConfiguration();
    // Some fields change their name on the way: presentType becomes direction, authWindow becomes
    // windowMode, and scaleW and scaleH together form windowSizeScale.
    EXPECT_EQ(first->direction, 3u);
    EXPECT_TRUE(first->windowMode);
    EXPECT_EQ(first->cornerRadius, 8);
    EXPECT_EQ(first->windowSizeScale, (platform::Size{0.8, 0.5}));
    EXPECT_EQ(first->modalTransitionStyle, 2);
    EXPECT_EQ(first->modalPresentationStyle, 5);
    EXPECT_EQ(first->statusBarStyle, 1);
    EXPECT_EQ(first->controllerSize, (platform::Size{}));  // portrait: a zero size stays zero

    model.faceOrientation = 4;
    config.setConvertedModel(model);
    EXPECT_NE(config.windowConfiguration(), first);
    // With orientation 4 and no size given, the page takes the screen turned on its side, so 375 x
    // 667 becomes 667 x 375. A size from the model takes precedence, as the 300 x 200 below shows.
    EXPECT_EQ(config.windowConfiguration()->controllerSize, (platform::Size{667, 375}));
    model.controllerSize = {300, 200};
    config.setConvertedModel(model);
    EXPECT_EQ(config.windowConfiguration()->controllerSize, (platform::Size{300, 200}));
}

TEST_F(CarrierConfigurationTest, TermsPageBarTitleAndImage) {
    config.setConvertedModel(model);
    auto web = config.appearanceWeb();
    EXPECT_EQ(web->attributedTopTitle->string(), "服务条款");
    EXPECT_EQ(web->attributedTopTitle->attributesAt(0).foregroundColor, platform::Color::whiteColor());
    EXPECT_EQ(web->attributedTopTitle->attributesAt(0).font->pointSize(), 16);
    // The image stays empty in the appearance, and the default is filled in only when
    // cmcc_navigationIcon is asked. It returns the package's icon for none and otherwise the image
    // it was given.
    EXPECT_FALSE(web->topLeftImage);
    EXPECT_TRUE(cmcc_navigationIcon(web->topLeftImage));

    platform::TextAttributes attrs;
    attrs.foregroundColor = platform::Color::blackColor();
    model.webNavTitleAttrs = attrs;
    model.webNavColor = ZVAppearanceHexColor(0x123456);
    model.webNavReturnImg = platform::Image::filled({10, 10}, 2, platform::Color::blackColor());
    config.setConvertedModel(model);
    // Unlike the window configuration, the terms page appearance is updated in place, so the
    // pointer fetched before the second conversion shows the new title colour, bar colour and
    // image.
    EXPECT_EQ(config.appearanceWeb(), web);
    EXPECT_EQ(web->attributedTopTitle->attributesAt(0).foregroundColor, platform::Color::blackColor());
    EXPECT_EQ(web->webNavColor, ZVAppearanceHexColor(0x123456));
    EXPECT_EQ(cmcc_navigationIcon(web->topLeftImage), model.webNavReturnImg);
}

TEST_F(CarrierConfigurationTest, ForcedOrientationFallsBackToTheStatusBar) {
    auto& device = platform::Device::currentDevice();
    model.faceOrientation = 3;
    config.setConvertedModel(model);
    config.forceDeviceOrientation();
    EXPECT_EQ(device.orientation(), 3);
    model.faceOrientation = 0;
    config.setConvertedModel(model);
    config.forceDeviceOrientation();
    EXPECT_EQ(device.orientation(), 3);  // the status bar follows the last landscape turn
    // The orientation reads 3 both times, so the count is what proves that the second call reached
    // the device as well.
    EXPECT_EQ(device.orientationChanges(), 2);
}

// The marker has to remain recognisable after narrowing to float and after arithmetic such as
// adding a margin of 20. Zero and negative numbers count as real values, since offsets may be
// either.
TEST(AppearanceMarker, OpenValuesAreSeenThroughTheHelper) {
    EXPECT_FALSE(ZVAppearanceIsSet(kZVAppearanceNotSet));
    EXPECT_FALSE(ZVAppearanceIsSet(static_cast<float>(kZVAppearanceNotSet)));
    EXPECT_FALSE(ZVAppearanceIsSet(kZVAppearanceNotSet + 20));
    EXPECT_TRUE(ZVAppearanceIsSet(0));
    EXPECT_TRUE(ZVAppearanceIsSet(-20));
    // The hex value splits into three bytes, each divided by 255: FF gives 1, 80 gives 128 / 255
    // and 00 gives 0. Alpha is passed separately.
    EXPECT_EQ(ZVAppearanceHexAlphaColor(0xFF8000, 0.5), platform::Color::colorWithRed(1, 128 / 255.0, 0, 0.5));
}

}  // namespace
