// The login view's logo, slogan and switch-account button: content from the page appearance and the
// carrier's slogan, placed centred from the top and under the login button, offsets that stay inside.
#include <gtest/gtest.h>

#include <memory>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceAuthView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVImages.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVLoginCarrierConfiguration.h"

#include "mobilepage/MobilePageFixture.h"

namespace {

using platform::Rect;

// The view is tested here without a controller. The configuration is a member so that a test can
// change the slogan before the page is built from it.
class LogoSloganSwitchTest : public mobilepagetest::MobilePageTest {
protected:
    // An empty model is converted first, so the positions that follow are the defaults. The frames
    // are read straight after the setters, with no separate layout call.
    std::shared_ptr<ZVAppearanceAuthView> page(double height = 667) {
        config.setConvertedModel(ZVCustomModel{});
        auto view = std::make_shared<ZVAppearanceAuthView>(Rect(0, 0, 375, height));
        view->setSloganText(config.sloganText());
        view->setAppearance(config.appearanceAuth());
        return view;
    }
    ZVLoginCarrierConfiguration config{1, 0};
};

TEST_F(LogoSloganSwitchTest, DefaultsAreCentredAtTheTopAndUnderTheLoginButton) {
    auto view = page();
    const auto logo = view->logoImageView();
    EXPECT_EQ(logo->image(), cmcc_logoImage());
    // Centred across the view: (375 - 60) / 2 = 157.5.
    EXPECT_EQ(logo->frame(), (Rect{157.5, 60, 60, 60}));
    EXPECT_FALSE(logo->isHidden());
    EXPECT_LE(logo->frame().maxY(), view->phoneNumberLabel()->frame().minY());

    const auto slogan = view->sloganLabel();
    EXPECT_EQ(slogan->text(), "中国移动提供认证服务");
    EXPECT_DOUBLE_EQ(slogan->frame().midX(), 187.5);
    // The parts are stacked from the login button downwards. The slogan starts 12 points below the
    // button, and the switch button 12 points below the slogan.
    EXPECT_DOUBLE_EQ(slogan->frame().minY(), view->loginButton()->frame().maxY() + 12);

    const auto change = view->switchAccountButton();
    ASSERT_TRUE(change->currentAttributedTitle());
    EXPECT_EQ(change->currentAttributedTitle()->string(), "切换账号");
    EXPECT_DOUBLE_EQ(change->frame().midX(), 187.5);
    EXPECT_DOUBLE_EQ(change->frame().minY(), slogan->frame().maxY() + 12);
    EXPECT_GT(change->frame().width(), 0);
    // All above the terms area.
    EXPECT_LE(change->frame().maxY(), view->privacyView()->frame().minY());
}

TEST_F(LogoSloganSwitchTest, AppearanceMovesResizesAndHides) {
    config.setConvertedModel(ZVCustomModel{});
    auto appearance = config.appearanceAuth();
    appearance->logoSize = {80, 40};
    appearance->logoOffsetY = 10;
    appearance->sloganOffsetY = 5;
    appearance->switchAccountOffsetY = -4;
    appearance->setSwitchAccountText("换个号码");
    auto view = std::make_shared<ZVAppearanceAuthView>(Rect(0, 0, 375, 667));
    view->setSloganText(config.sloganText());
    view->setAppearance(appearance);
    // The new width is centred again, (375 - 80) / 2 = 147.5, and the offset is added to the
    // default top, 60 + 10 = 70.
    EXPECT_EQ(view->logoImageView()->frame(), (Rect{147.5, 70, 80, 40}));
    const double under = view->loginButton()->frame().maxY();
    EXPECT_DOUBLE_EQ(view->sloganLabel()->frame().minY(), under + 12 + 5);
    // The switch button is measured from the slogan's actual bottom edge, so the slogan's offset
    // of 5 moves it too. Its own -4 then narrows the gap from 12 to 8.
    EXPECT_DOUBLE_EQ(view->switchAccountButton()->frame().minY(), view->sloganLabel()->frame().maxY() + 12 - 4);
    EXPECT_EQ(view->switchAccountButton()->currentAttributedTitle()->string(), "换个号码");

    // An offset that would leave the view is dropped; hidden parts stay hidden.
    appearance->logoOffsetY = -500;
    appearance->logoHidden = true;
    appearance->switchAccountHidden = true;
    // The appearance has to be set again for the edits to take effect. The logo would land at 60 -
    // 500 = -440, so it returns to its default top of 60.
    view->setAppearance(appearance);
    EXPECT_EQ(view->logoImageView()->frame().y(), 60);
    EXPECT_TRUE(view->logoImageView()->isHidden());
    EXPECT_TRUE(view->switchAccountButton()->isHidden());
}

TEST_F(LogoSloganSwitchTest, NoSloganLeavesTheSwitchUnderTheLoginButton) {
    // The empty slogan is set before page() and survives the conversion there. A hidden slogan
    // takes up neither height nor gap, so 12 points are counted once, not twice.
    config.setSloganText("");
    auto view = page();
    EXPECT_TRUE(view->sloganLabel()->isHidden());
    EXPECT_DOUBLE_EQ(view->switchAccountButton()->frame().minY(), view->loginButton()->frame().maxY() + 12);
}

}  // namespace
