/*
 * Builds a login page from a model, runs a layout pass and compares frames, texts, images, links
 * and taps with values worked out by hand. Most tests fill a GQCustomModel, pass it to build(),
 * then read the view's elements; the mode tests use make() alone. Taps come back through the
 * shared Recorder, whose list of strings keeps their order. The expected numbers rest on the
 * fixture's 375 x 667 screen with a 20-point status bar and on its text measurer, so a change
 * there shifts many of them. A model has to be filled before the view is built from it.
 */
#include <cmath>
#include <limits>

#include "page/NVKLoginView.h"
#include "PageFixture.h"
#include "platform/foundation/URL.h"

using platform::Rect;
using platform::Size;
using platform::Value;
using pagetest::fixedFrame;

namespace {

// Records what the page view reports.
class Recorder final : public NVKLoginViewActionDelegate {
public:
    void clickNavigationLeftButtonActionWithTargetView(NVKLoginView&) override { calls.push_back("back"); }
    void clickNavigationCloseButtonActionWithTargetView(NVKLoginView&) override { calls.push_back("close"); }
    void clickLoginButtonActionWithTargetView(NVKLoginView&) override { calls.push_back("login"); }
    void clickChangeButtonActionWithTargetView(NVKLoginView&) override { calls.push_back("change"); }
    // Reads the state from the view during the callback, so "check:on" after a first tap also
    // proves that the box is switched before the delegate is told.
    void clickCheckButtonActionWithTargetView(NVKLoginView& v) override {
        calls.push_back(v.checkBoxIsChecked() ? "check:on" : "check:off");
    }
    // The "link:" prefix is five characters long; the tap test cuts it off with substr(5) to get
    // the address back.
    void clickProtocolAttributedStringWithTargetView(NVKLoginView&, const std::string& url) override {
        calls.push_back("link:" + url);
    }
    // Answers whether the delegate wants link taps. With false, the view leaves the tapped address
    // to the platform and the method above is not called.
    bool implementsProtocolLinkTap() const override { return takesLinks; }
    bool takesLinks = true;
    std::vector<std::string> calls;
};

// Centred on the test screen: (375 - 300) / 2 = 37.5 and (667 - 400) / 2 = 133.5. Expected frames
// in alert mode are relative to this card, not to the screen.
const Rect kAlertFrame(37.5, 133.5, 300, 400);

class LoginViewTest : public pagetest::PageTest {
protected:
    // Makes the view and runs exactly one layout pass at the fixture's portrait size. Tests that
    // change the screen call make() and the layout themselves, and the test that counts passes
    // includes this one. The 11 characters of the number decide the expected width of its label.
    std::shared_ptr<NVKLoginView> build(std::shared_ptr<GQCustomModel> model, std::string carrier = "ct_sjl") {
        auto v = NVKLoginView::make(recorder, std::move(model), "000****0000", std::move(carrier));
        v->setLayoutSubviewsWithScreenSize({375, 667});
        return v;
    }
    // The content frame is the only thing set, and it alone puts the page in alert mode; the other
    // values stay at the model's defaults.
    std::shared_ptr<GQCustomModel> alertModel() {
        auto m = GQCustomModel::make();
        m->setContentViewFrameBlock(fixedFrame(kAlertFrame));
        return m;
    }
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// A page is an alert when its frame starts right of or below the screen's origin, or is narrower
// or shorter than the screen. One point is enough: a width of 374 counts. A negative origin or a
// larger size does not, and NaN does not either, since comparisons such as NaN > 0 and NaN < 375
// are false.
TEST_F(LoginViewTest, AlertModeIsDecidedByTheContentFrame) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Rect frame;
        bool alert;
    } cases[] = {
        {Rect(0, 0, 375, 667), false},  {Rect(1, 0, 375, 667), true},   {Rect(0, 1, 375, 667), true},
        {Rect(0, 0, 374, 667), true},   {Rect(0, 0, 375, 666), true},   {Rect(-1, 0, 375, 667), false},
        {Rect(0, -1, 375, 667), false}, {Rect(0, 0, 376, 668), false},  {Rect(nan, nan, nan, nan), false},
    };
    for (const auto& c : cases) {
        auto model = GQCustomModel::make();
        model->setContentViewFrameBlock(fixedFrame(c.frame));
        // No layout pass is run here, so the mode has to be settled by make() itself.
        EXPECT_EQ(NVKLoginView::make(recorder, model, "1", "ct_sjl")->isAlert(), c.alert);
    }
}

TEST_F(LoginViewTest, ANanFrameLeavesFullScreenMode) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto model = GQCustomModel::make();
    model->setContentViewFrameBlock(fixedFrame(Rect(nan, nan, nan, nan)));
    auto page = NVKLoginView::make(recorder, model, "1", "ct_sjl");
    EXPECT_FALSE(page->isAlert());
}

// Vertical positions in the body start at the bar's bottom, 64 (status bar 20 + bar 44): logo 64 +
// 32 = 96, slogan 64 + 150 = 214, number 64 + 220 = 284, login 64 + 270 = 334, change 64 + 344 =
// 408.
TEST_F(LoginViewTest, DefaultFramesInFullScreenMode) {
    auto v = build(GQCustomModel::make());
    ASSERT_FALSE(v->isAlert());
    EXPECT_EQ(v->frame(), Rect(0, 0, 375, 667));
    EXPECT_EQ(v->view_navigationBar()->frame(), Rect(0, 0, 375, 64));
    EXPECT_EQ(v->btn_leftBar()->frame(), Rect(15, 20, 44, 44));
    EXPECT_EQ(v->btn_close()->frame(), Rect());
    // The title leaves the same margin on both sides: 15 + 44 = 59 for the back button, and 375 -
    // 2 * 59 = 257.
    EXPECT_EQ(v->label_navigationTitle()->frame(), Rect(59, 20, 257, 44));
    EXPECT_EQ(v->img_logo()->frame(), Rect(142.5, 96, 90, 90));
    EXPECT_EQ(v->label_slogan()->frame(), Rect(18, 214, 339, 16 * 1.2));
    const Rect number = v->label_number()->frame();
    // The fixture's measurer gives a narrow character 0.55 of the point size: 11 * 24 * 0.55 =
    // 145.2, which centres the label at x = 114.9.
    EXPECT_DOUBLE_EQ(number.width(), 11 * 24 * 0.55);
    EXPECT_DOUBLE_EQ(number.x(), (375 - number.width()) / 2);
    EXPECT_EQ(number.y(), 284);
    EXPECT_EQ(v->btn_login()->frame(), Rect(18, 334, 339, 50));
    EXPECT_EQ(v->btn_change()->frame(), Rect(127.5, 408, 120, 25));
    // "我已阅读并同意天翼账号认证服务条款": 17 wide characters of 13 points on one line of 322.
    const Rect text = v->tv_privacy()->frame();
    // The full-width characters count as one point size each, 17 * 13 = 221, which fits the 375 -
    // 2 * 18 - 17 = 322 points left beside the box, so the text stays on one line of 15.6.
    EXPECT_DOUBLE_EQ(text.width(), 17 * 13);
    EXPECT_DOUBLE_EQ(text.height(), 13 * 1.2);
    // The text starts after the 18-point padding and the 17-point check box. The box shares the
    // text's top edge, here 667 - 15.6 - 15 = 636.4.
    EXPECT_EQ(text.x(), 35);
    EXPECT_DOUBLE_EQ(text.y(), 667 - text.height() - 15);
    EXPECT_EQ(v->btn_check()->frame(), Rect(18, text.y(), 17, 17));
}

// The offsets are those of full-screen mode, but they start at the alert bar's bottom, 41, since a
// card has no status bar above it: logo 41 + 32 = 73, login 41 + 270 = 311.
TEST_F(LoginViewTest, DefaultFramesInAlertMode) {
    auto v = build(alertModel());
    ASSERT_TRUE(v->isAlert());
    EXPECT_EQ(v->frame(), kAlertFrame);
    EXPECT_EQ(v->view_navigationBar()->frame(), Rect(0, 0, 300, 41));
    // The close button takes the right end of the bar, 300 - 15 - 41 = 244, while the back button
    // gets a zero frame. In full-screen mode it is the other way round.
    EXPECT_EQ(v->btn_close()->frame(), Rect(244, 0, 41, 41));
    EXPECT_EQ(v->btn_leftBar()->frame(), Rect());
    EXPECT_EQ(v->label_navigationTitle()->frame(), Rect(56, 0, 188, 41));
    EXPECT_EQ(v->img_logo()->frame(), Rect(105, 73, 90, 90));
    EXPECT_EQ(v->label_slogan()->frame(), Rect(18, 191, 264, 16 * 1.2));
    EXPECT_EQ(v->label_number()->frame().y(), 261);
    EXPECT_EQ(v->btn_login()->frame(), Rect(18, 311, 264, 50));
    EXPECT_EQ(v->btn_change()->frame(), Rect(90, 385, 120, 25));
    const Rect text = v->tv_privacy()->frame();
    EXPECT_EQ(text.x(), 35);
    EXPECT_DOUBLE_EQ(text.y(), 400 - text.height() - 15);
    EXPECT_EQ(v->btn_check()->frame(), Rect(18, text.y(), 17, 17));
    // Alert-mode title text is 18 points.
    auto title = v->btn_login()->attributedTitleForState(platform::ControlStateNormal);
    EXPECT_EQ(title->attributesAt(0).font->pointSize(), 18);
    // The mask covers the card.
    ASSERT_TRUE(v->maskLayer());
    // The mask is in the view's own coordinates, so its origin is zero although the card itself
    // sits at (37.5, 133.5).
    EXPECT_EQ(v->maskLayer()->frame, Rect(0, 0, 300, 400));
}

// Default offsets grow with the longer screen side over 667: the login button goes to 64 + 270 *
// 812 / 667, about 392.7. The 64 of the bar is not scaled. The screen is set before make(), and
// the layout pass is given the same size.
TEST_F(LoginViewTest, TallerScreensScaleTheDefaults) {
    setScreen(375, 812);
    auto v = NVKLoginView::make(recorder, GQCustomModel::make(), "1", "ct_sjl");
    v->setLayoutSubviewsWithScreenSize({375, 812});
    EXPECT_DOUBLE_EQ(v->btn_login()->frame().y(), 64 + 270 * 812 / 667.0);
    // Landscape uses the larger side too.
    setScreen(812, 375);
    v = NVKLoginView::make(recorder, GQCustomModel::make(), "1", "ct_sjl");
    v->setLayoutSubviewsWithScreenSize({812, 375});
    EXPECT_DOUBLE_EQ(v->img_logo()->frame().y(), 64 + 32 * 812 / 667.0);
    // A default title built in landscape is empty.
    EXPECT_EQ(v->label_navigationTitle()->text(), "");
}

// Checks on which side of each limit a value is still accepted; a refused one falls back to the
// default. With fh = 28.8 and room = 603, a number offset of 574.2 fits exactly and is kept, while
// 574.7 gives the default 220. The login button is stricter: a height of 603 or an offset of 553
// already falls back, and 602 and 552 are kept.
TEST_F(LoginViewTest, TopOffsetsAndHeightsAtTheirLimits) {
    const double fh = 24 * 1.2;   // the number's fitted height
    const double room = 667 - 64;  // H - navMaxY
    struct Case {
        const char* name;
        std::function<void(GQCustomModel&)> set;
        std::function<double(NVKLoginView&)> read;
        double expected;
    } cases[] = {
        {"number offset too far", [](GQCustomModel& m) { m.setNumberTopOffetY(1000); },
         [](NVKLoginView& v) { return v.label_number()->frame().y(); }, 64 + 220},
        {"number offset exactly fits", [&](GQCustomModel& m) { m.setNumberTopOffetY(room - fh); },
         [](NVKLoginView& v) { return v.label_number()->frame().y(); }, 64 + room - fh},
        {"number offset just past", [&](GQCustomModel& m) { m.setNumberTopOffetY(room - fh + 0.5); },
         [](NVKLoginView& v) { return v.label_number()->frame().y(); }, 64 + 220},
        {"login height equal to the room", [&](GQCustomModel& m) { m.setLoginBtnHeight(room); },
         [](NVKLoginView& v) { return v.btn_login()->frame().height(); }, 50},
        {"login height just under", [&](GQCustomModel& m) { m.setLoginBtnHeight(room - 1); },
         [](NVKLoginView& v) { return v.btn_login()->frame().height(); }, room - 1},
        {"login offset exactly at the bottom", [&](GQCustomModel& m) { m.setLoginBtnTopOffetY(room - 50); },
         [](NVKLoginView& v) { return v.btn_login()->frame().y(); }, 64 + 270},
        {"login offset just inside", [&](GQCustomModel& m) { m.setLoginBtnTopOffetY(room - 51); },
         [](NVKLoginView& v) { return v.btn_login()->frame().y(); }, 64 + room - 51},
        {"logo offset taken as given", [](GQCustomModel& m) { m.setLogoTopOffetY(5000); },
         [](NVKLoginView& v) { return v.img_logo()->frame().y(); }, 64 + 5000},
        {"bottom gap leaving no room", [&](GQCustomModel& m) { m.setPrivacyBottomOffetY(room - 13 * 1.2); },
         [](NVKLoginView& v) { return 667 - v.tv_privacy()->frame().maxY(); }, 15},
        {"bottom gap just fitting", [&](GQCustomModel& m) { m.setPrivacyBottomOffetY(room - 13 * 1.2 - 1); },
         [](NVKLoginView& v) { return 667 - v.tv_privacy()->frame().maxY(); }, room - 13 * 1.2 - 1},
        {"padding leaving no width", [](GQCustomModel& m) { m.setPrivacyLRPadding(179); },
         [](NVKLoginView& v) { return v.tv_privacy()->frame().x(); }, 17 + 18},
        {"padding leaving some width", [](GQCustomModel& m) { m.setPrivacyLRPadding(178); },
         [](NVKLoginView& v) { return v.tv_privacy()->frame().x(); }, 17 + 178},
    };
    // Each case gets a fresh model, so one setting cannot influence the next. The comparison
    // allows 1e-9 because products such as 13 * 1.2 are not exact in binary. In the padding cases,
    // 179 leaves 375 - 17 - 2 * 179 = 0 points for the text and is refused; 178 leaves 2 and is
    // kept.
    for (const auto& c : cases) {
        auto m = GQCustomModel::make();
        c.set(*m);
        auto v = build(m);
        EXPECT_NEAR(c.read(*v), c.expected, 1e-9) << c.name;
    }
}

// An empty rectangle from the back button's block hides the button but leaves its default frame in
// place, so hidden state and frame have to be checked separately.
TEST_F(LoginViewTest, BarBlocksShowHideAndMoveTheButtons) {
    auto m = GQCustomModel::make();
    m->setNavBackButtonFrameBlock(fixedFrame(Rect()));
    auto v = build(m);
    EXPECT_TRUE(v->btn_leftBar()->isHidden());
    EXPECT_EQ(v->btn_leftBar()->frame(), Rect(15, 20, 44, 44));

    m = GQCustomModel::make();
    // The block outranks the hide flag: a non-empty result shows the button. Its y counts from
    // below the status bar, so 0 becomes 20.
    m->setHideNavBackItem(true);
    m->setNavBackButtonFrameBlock(fixedFrame(Rect(10, 0, 30, 30)));
    v = build(m);
    EXPECT_FALSE(v->btn_leftBar()->isHidden());
    EXPECT_EQ(v->btn_leftBar()->frame(), Rect(10, 20, 30, 30));

    m = GQCustomModel::make();
    // With the flag alone the button has a zero frame, and the title, with nothing on either side,
    // takes the bar's whole width.
    m->setHideNavBackItem(true);
    v = build(m);
    EXPECT_EQ(v->btn_leftBar()->frame(), Rect());
    EXPECT_EQ(v->label_navigationTitle()->frame(), Rect(0, 20, 375, 44));
    // One view on the right is enough to bring back both margins: it sits at 375 - 15 - 44 = 316,
    // and the title keeps 59 points on the left too, so that it stays centred.
    m->setNavMoreView(std::make_shared<platform::View>());
    v = build(m);
    EXPECT_EQ(v->view_rightBar()->frame(), Rect(316, 20, 44, 44));
    EXPECT_EQ(v->label_navigationTitle()->frame(), Rect(59, 20, 257, 44));
    EXPECT_EQ(v->view_rightBar()->superview(), v->view_navigationBar());
}

TEST_F(LoginViewTest, AlertBarBlocksAndFlags) {
    auto m = alertModel();
    // Of the block's rectangle only the height is used; the bar still starts at the card's corner
    // and spans its 300 points. The body follows the new height, which puts the logo at 60 + 32.
    m->setAlertTitleBarFrameBlock(fixedFrame(Rect(10, 10, 100, 60)));
    auto v = build(m);
    EXPECT_EQ(v->view_navigationBar()->frame(), Rect(0, 0, 300, 60));
    EXPECT_EQ(v->img_logo()->frame().y(), 60 + 32);

    m = alertModel();
    m->setAlertCloseItemIsHidden(true);
    v = build(m);
    EXPECT_TRUE(v->btn_close()->isHidden());
    EXPECT_EQ(v->label_navigationTitle()->frame(), Rect(0, 0, 300, 41));

    m = alertModel();
    // A hidden bar has no height, so the body starts at the card's top edge and the logo's y is
    // just its offset, 32.
    m->setAlertBarIsHidden(true);
    v = build(m);
    EXPECT_EQ(v->view_navigationBar()->frame(), Rect());
    EXPECT_EQ(v->img_logo()->frame().y(), 32);
    // The application's view in alert mode is never shown in the bar.
    m = alertModel();
    m->setNavMoreView(std::make_shared<platform::View>());
    v = build(m);
    EXPECT_EQ(v->view_rightBar()->superview(), nullptr);
}

// A body block is handed the default frame measured from the bar's bottom, so it sees y = 32 where
// the page has 96, and its answer is read the same way. A null or empty answer hides the element;
// the logo's frame then becomes zero, unlike the back button's.
TEST_F(LoginViewTest, BodyBlocksGetRelativeFramesAndDecideVisibility) {
    auto m = GQCustomModel::make();
    Rect seen;
    m->setLogoFrameBlock([&](Size, Size, Rect f) {
        seen = f;
        return Rect::null();
    });
    auto v = build(m);
    EXPECT_EQ(seen, Rect(142.5, 32, 90, 90));
    EXPECT_EQ(v->img_logo()->frame(), Rect());
    EXPECT_TRUE(v->img_logo()->isHidden());

    m = GQCustomModel::make();
    // As with the back button, a usable frame from the block wins over the hide flag. The y of 10
    // is moved below the bar: 64 + 10 = 74.
    m->setLogoIsHidden(true);
    m->setLogoFrameBlock(fixedFrame(Rect(0, 10, 50, 50)));
    v = build(m);
    EXPECT_EQ(v->img_logo()->frame(), Rect(0, 74, 50, 50));
    EXPECT_FALSE(v->img_logo()->isHidden());

    m = GQCustomModel::make();
    m->setChangeBtnFrameBlock(fixedFrame(Rect()));
    v = build(m);
    EXPECT_TRUE(v->btn_change()->isHidden());

    m = GQCustomModel::make();
    // With alignment 1, box and text are centred as one group: its left edge is (375 - 17 - width)
    // / 2, and the text follows 17 points later. Neither the block's x of 3 nor the padding of 60
    // enters into it; the block's y does, as 64 + 100.
    m->setPrivacyAlignment(1);
    m->setPrivacyLRPadding(60);
    m->setPrivacyFrameBlock(fixedFrame(Rect(3, 100, 300, 40)));
    v = build(m);
    const Rect t = v->tv_privacy()->frame();
    EXPECT_DOUBLE_EQ(t.x(), 17 * 0.5 + (375 - t.width()) * 0.5);
    EXPECT_EQ(t.y(), 164);
    EXPECT_EQ(v->btn_check()->frame().x(), t.x() - 17);
}

// Two ways of using the custom area: `once` gets its frame a single time at creation, `everyPass`
// is placed again by the layout block. Both must end up 64 points lower after any number of
// passes, so the shift may not add up for `once` (64, then 128) nor be missing for `everyPass`.
TEST_F(LoginViewTest, ApplicationViewsSitBelowTheBar) {
    std::shared_ptr<platform::View> once = std::make_shared<platform::View>(Rect(0, 0, 100, 20));
    std::shared_ptr<platform::View> everyPass = std::make_shared<platform::View>();
    auto m = GQCustomModel::make();
    m->setCustomViewBlock([&](const std::shared_ptr<platform::View>& area) {
        area->addSubview(once);
        area->addSubview(everyPass);
    });
    int passes = 0;
    Rect navSeen, loginSeen;
    // The bar's frame arrives in page coordinates, the login button's relative to the bar's
    // bottom, hence y = 270 here and not 334. In full-screen mode the alert bar's frame is zero.
    m->setCustomViewLayoutBlock([&](Size, Rect, Rect nav, Rect alertBar, Rect, Rect, Rect, Rect login, Rect, Rect) {
        ++passes;
        navSeen = nav;
        loginSeen = login;
        EXPECT_EQ(alertBar, Rect());
        everyPass->setFrame(Rect(0, 0, 100, 20));
    });
    auto v = build(m);
    v->showLoading();
    // The spinner is also a child of the page but does not belong to the application, so its frame
    // is kept here to prove that later passes do not push it down with the custom views.
    const Rect spinner = v->viewWithTag(NVKLoginView::kLoadingTag)->frame();
    for (int i = 0; i < 3; ++i) {
        v->setLayoutSubviewsWithScreenSize({375, 667});
        EXPECT_EQ(once->frame(), Rect(0, 64, 100, 20));
        EXPECT_EQ(everyPass->frame(), Rect(0, 64, 100, 20));
    }
    // One pass from build() and three from the loop; showing the spinner does not run the block.
    EXPECT_EQ(passes, 4);
    EXPECT_EQ(navSeen, Rect(0, 0, 375, 64));
    EXPECT_EQ(loginSeen, Rect(18, 270, 339, 50));
    EXPECT_EQ(v->viewWithTag(NVKLoginView::kLoadingTag)->frame(), spinner);
    // The application's views lie beneath the page's elements.
    EXPECT_LT(std::find(v->subviews().begin(), v->subviews().end(), once) - v->subviews().begin(),
              std::find(v->subviews().begin(), v->subviews().end(), v->view_navigationBar()) - v->subviews().begin());
}

// --- Agreement text ---

std::string decoded(const std::string& link) { return platform::removingPercentEncoding(link).value_or("?"); }

// Terms are joined to the carrier's by "和" and to one another by "、", and the suffix follows
// without a link. Ranges count characters, not bytes: the opening words take 0 to 6, and the
// carrier's name the ten from 7.
TEST_F(LoginViewTest, AgreementTextWithNoneToThreeTerms) {
    const std::string carrier = "天翼账号认证服务条款";
    struct Case {
        int terms;
        std::string text;
    } cases[] = {
        {0, "我已阅读并同意" + carrier},
        {1, "我已阅读并同意" + carrier + "和用户协议"},
        {2, "我已阅读并同意" + carrier + "和用户协议、隐私政策"},
        {3, "我已阅读并同意" + carrier + "和用户协议、隐私政策、儿童条款"},
    };
    const std::vector<std::pair<std::string, std::string>> terms = {
        {"用户协议", "https://app.example/user?a=1&b=中"},
        {"隐私政策", "https://app.example/privacy#top"},
        {"儿童条款", "https://app.example/kids"}};
    for (const auto& c : cases) {
        auto m = GQCustomModel::make();
        if (c.terms > 0) m->setPrivacyOne(std::vector<std::string>{terms[0].first, terms[0].second});
        if (c.terms > 1) m->setPrivacyTwo(std::vector<std::string>{terms[1].first, terms[1].second});
        if (c.terms > 2) m->setPrivacyThree(std::vector<std::string>{terms[2].first, terms[2].second});
        m->setPrivacySufText("并授权获取本机号码");
        auto v = build(m);
        auto text = v->tv_privacy()->attributedText();
        EXPECT_EQ(text->string(), c.text + "并授权获取本机号码");
        const auto links = text->links();
        // Must be an assertion that stops the test, because the lines below index into the list.
        ASSERT_EQ(links.size(), static_cast<std::size_t>(c.terms + 1)) << c.terms;
        EXPECT_EQ(links[0].range, (platform::Range{7, 10}));
        EXPECT_EQ(decoded(links[0].url), NVKLoginView::carrierTerms("ct_sjl").url);
        // Skips the opening words, the carrier's name and the "和". Each term then takes four
        // characters and one separator, so the links start at 18, 23 and 28.
        std::size_t at = 7 + 10 + 1;
        for (int i = 0; i < c.terms; ++i) {
            EXPECT_EQ(links[i + 1].range, (platform::Range{at, 4})) << i;
            EXPECT_EQ(decoded(links[i + 1].url), terms[i].second);
            at += 5;
        }
        // Links are kept encoded for the fragment character set.
        if (c.terms > 0) {
            EXPECT_EQ(links[1].url.find('#') == std::string::npos, true);
        }
        EXPECT_EQ(text->attributesAt(0).paragraphStyle->lineBreakMode, platform::LineBreakMode::ByCharWrapping);
    }
}

TEST_F(LoginViewTest, LongTermsHoldTheirLinkOnce) {
    // A megabyte-long name and address: the text holds each once (a handful of runs), not a copy of
    // the address per character.
    std::string name, url = "https://app.example/";
    while (name.size() < (1u << 20)) name += "用户服务协议";
    while (url.size() < (1u << 20)) url += "agreement/";
    auto m = GQCustomModel::make();
    m->setPrivacyOne(std::vector<std::string>{name, url});
    auto v = build(m);
    const auto text = v->tv_privacy()->attributedText();
    // Four runs are enough: opening words, carrier's link, "和" and the long link. A run for each
    // character would give hundreds of thousands.
    EXPECT_LE(text->attributeRunCount(), 4u);
    std::size_t linkBytes = 0;
    for (const auto& run : text->attributeRuns())
        if (run.attributes->link) linkBytes += run.attributes->link->size();
    // The sum also contains the carrier's own address, so the bound is twice the long address and
    // not its exact size.
    EXPECT_LT(linkBytes, 2 * url.size());
    const auto links = text->links();
    ASSERT_EQ(links.size(), 2u);
    // The name's length in bytes would be wrong here: each of its characters takes three bytes in
    // UTF-8, so the range is about a third of name.size().
    EXPECT_EQ(links[1].range.length, platform::utf8CharacterCount(name));
}

// A second term without a first is dropped, text and link alike. The texts set around the
// carrier's name become part of its link: 10 characters plus the two marks give a length of 12.
TEST_F(LoginViewTest, AgreementTermsNeedTheirPredecessors) {
    auto m = GQCustomModel::make();
    m->setPrivacyTwo(std::vector<std::string>{"隐私政策", "https://app.example/p"});
    m->setPrivacyOperatorPreText(Value("《"));
    m->setPrivacyOperatorSufText(Value("》"));
    auto v = build(m, "cu_xw");
    auto text = v->tv_privacy()->attributedText();
    EXPECT_EQ(text->string(), "我已阅读并同意《联通统一认证服务条款》");
    ASSERT_EQ(text->links().size(), 1u);
    EXPECT_EQ(text->links()[0].range, (platform::Range{7, 12}));

    // A name found earlier in the text gets its link there.
    m = GQCustomModel::make();
    m->setPrivacyPreText("请阅读协议A后");
    m->setPrivacyOne(std::vector<std::string>{"协议A", "https://app.example/a"});
    v = build(m, "cm_zyhl");
    text = v->tv_privacy()->attributedText();
    EXPECT_EQ(text->string(), "请阅读协议A后中国移动认证服务条款和协议A");
    ASSERT_EQ(text->links().size(), 2u);
    // The first occurrence of "协议A" begins at character 3, ahead of the carrier's link at 7. The
    // count of two shows that the later occurrence, after "和", gets no link of its own.
    EXPECT_EQ(text->links()[0].range, (platform::Range{3, 3}));
}

// Without a box the user could not agree by tapping it, so building the page marks the model as
// checked and selects the login button. The opening words change to say that logging in means
// agreeing.
TEST_F(LoginViewTest, HiddenCheckBoxAgreesForTheUser) {
    auto m = GQCustomModel::make();
    m->setCheckBoxIsHidden(true);
    auto v = build(m);
    EXPECT_TRUE(m->checkBoxIsChecked());
    EXPECT_TRUE(v->btn_login()->isSelected());
    EXPECT_TRUE(v->checkBoxIsChecked());
    // rfind() with position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(v->tv_privacy()->attributedText()->string().rfind("点击一键登录表示您已阅读并同意", 0), 0u);
}

TEST_F(LoginViewTest, ModelImagesReplaceTheDefaultsOnlyWhenComplete) {
    auto img = platform::Image::filled({4, 4}, 1, {1, 0, 0, 1});
    auto m = GQCustomModel::make();
    m->setLoginBtnBgImgs(Value::array({img, img}));  // refused by the model: too short
    m->setCheckBoxImages(Value::array({img, img}));
    auto v = build(m);
    EXPECT_NE(v->btn_login()->backgroundImageForState(platform::ControlStateNormal), img);
    EXPECT_EQ(v->btn_check()->imageForState(platform::ControlStateSelected), img);
    // Full-screen mode puts the gray back image on the back button.
    EXPECT_NE(v->btn_leftBar()->imageForState(0)->sourcePath()->find("icon_nav_back_gray"), std::string::npos);
    // Images are looked up when a view is built, so the view made before this line keeps its own.
    // A default image that cannot be found leaves the button without one, and the page is still
    // built. TearDown removes the setting.
    platform::Settings::shared().set("bundle.resourcePath", "/nonexistent-page-resources");
    v = build(GQCustomModel::make());
    EXPECT_FALSE(v->btn_leftBar()->imageForState(0));
}

// --- Taps ---

TEST_F(LoginViewTest, TapsGoThroughTheViewTree) {
    auto v = build(GQCustomModel::make());
    EXPECT_TRUE(v->btn_login()->tap());
    EXPECT_TRUE(v->btn_change()->tap());
    EXPECT_TRUE(v->btn_check()->tap());
    EXPECT_TRUE(v->btn_leftBar()->tap());
    EXPECT_FALSE(v->btn_close()->tap());  // zero frame in full-screen mode
    // Four entries for five taps: the one on the close button was refused and reported nothing.
    // The tap on the box also selects the login button, as checked next.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"login", "change", "check:on", "back"}));
    EXPECT_TRUE(v->btn_login()->isSelected());

    recorder->calls.clear();
    // While the spinner is shown the page takes no taps, and hiding it restores them. The single
    // entry found further down also shows that the refused login tap was not recorded.
    v->showLoading();
    EXPECT_FALSE(v->btn_login()->tap());
    v->hideLoading();
    EXPECT_TRUE(v->tv_privacy()->tapText("天翼账号认证服务条款"));
    EXPECT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(decoded(recorder->calls[0].substr(5)), NVKLoginView::carrierTerms("ct_sjl").url);
    // A link the delegate takes is not opened by the platform as well; the next test covers the
    // opposite case.
    EXPECT_TRUE(platform::Application::sharedApplication().openedURLs().empty());
}

TEST_F(LoginViewTest, LinksAreLeftToThePlatformWithoutTheDelegatesSlot) {
    // The tap still counts as handled, but nothing reaches the recorder and the platform opens
    // exactly one address.
    recorder->takesLinks = false;
    auto v = build(GQCustomModel::make());
    EXPECT_TRUE(v->tv_privacy()->tapText("天翼账号认证服务条款"));
    EXPECT_TRUE(recorder->calls.empty());
    EXPECT_EQ(platform::Application::sharedApplication().openedURLs().size(), 1u);
}

TEST_F(LoginViewTest, AgreementTextOffersNoEditMenuNorLongPress) {
    auto v = build(GQCustomModel::make());
    auto& menu = platform::MenuController::sharedMenuController();
    // The menu is made visible first, so that the check after canPerformAction() proves that
    // merely asking also closes an open menu.
    menu.setMenuVisible(true);
    EXPECT_FALSE(v->tv_privacy()->canPerformAction("copy:"));
    EXPECT_FALSE(menu.isMenuVisible());
    EXPECT_FALSE(v->tv_privacy()->becomeFirstResponder());
    auto press = std::make_shared<platform::GestureRecognizer>(platform::GestureRecognizer::Kind::LongPress);
    // Adding the recognizer is what disables it; the test never does so itself.
    v->tv_privacy()->addGestureRecognizer(press);
    EXPECT_FALSE(press->isEnabled());
}

// --- Loading indicator ---

TEST_F(LoginViewTest, TwoShowsAndOneHideLeaveOneSpinner) {
    // Each show adds a spinner and each hide removes one, so two shows and one hide leave one
    // turning. The page accepts touches again after the first hide, even though a spinner is still
    // there.
    auto v = build(GQCustomModel::make());
    v->showLoading();
    v->showLoading();
    v->hideLoading();
    auto spinner = std::dynamic_pointer_cast<platform::ActivityIndicatorView>(v->viewWithTag(NVKLoginView::kLoadingTag));
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_EQ(spinner->center().x, 375 / 2.0);
    EXPECT_EQ(spinner->style(), platform::ActivityIndicatorView::Style::Gray);
    EXPECT_EQ(v->loadingIndicatorCount(), 1u);
    EXPECT_TRUE(v->isUserInteractionEnabled());
    v->hideLoading();
    EXPECT_FALSE(v->viewWithTag(NVKLoginView::kLoadingTag));
    v->hideLoading();  // nothing left: nothing changes
}

TEST_F(LoginViewTest, HidingTheSpinnerLeavesAnApplicationViewWithItsTag) {
    auto mine = std::make_shared<platform::View>(Rect(0, 0, 10, 10));
    // The application's view carries the same tag as the spinner, so a lookup by tag alone could
    // find the wrong one. Hiding may remove only what showLoading() added, whether or not a
    // spinner is present.
    mine->setTag(NVKLoginView::kLoadingTag);
    auto m = GQCustomModel::make();
    m->setCustomViewBlock([&](const std::shared_ptr<platform::View>& area) { area->addSubview(mine); });
    auto v = build(m);
    v->hideLoading();
    EXPECT_EQ(mine->superview(), v);
    v->showLoading();
    v->hideLoading();
    EXPECT_EQ(mine->superview(), v);
    EXPECT_EQ(v->loadingIndicatorCount(), 0u);
    EXPECT_TRUE(v->isUserInteractionEnabled());
}

TEST_F(LoginViewTest, AlertMaskRoundsTheCornersInOrder) {
    auto m = alertModel();
    // The radii run from the top left counter-clockwise: top left, bottom left, bottom right, top
    // right. The mask has one path for each quarter of the card, 150 x 200, rounded at its outer
    // corner only; a radius of 10 shows up there as 20 x 20.
    m->setAlertCornerRadiusArray(std::vector<double>{10, 10, 0, 0});
    auto v = build(m);
    const auto& mask = v->maskLayer();
    ASSERT_TRUE(mask);
    using P = platform::RoundedRectPath;
    ASSERT_EQ(mask->path.size(), 4u);
    EXPECT_EQ(mask->path[0], (P{Rect(0, 0, 150, 200), P::TopLeft, {20, 20}}));
    EXPECT_EQ(mask->path[1], (P{Rect(0, 200, 150, 200), P::BottomLeft, {20, 20}}));
    EXPECT_EQ(mask->path[2], (P{Rect(150, 200, 150, 200), P::BottomRight, {0, 0}}));
    EXPECT_EQ(mask->path[3], (P{Rect(150, 0, 150, 200), P::TopRight, {0, 0}}));
    EXPECT_FALSE(v->clipsToBounds());
}

}  // namespace

TEST_F(LoginViewTest, NoNumberLocksTheUserOut) {
    // Whatever number a setter gets, the check box and the login button stay where a finger reaches
    // them, in both modes.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    using Setter = void (GQCustomModel::*)(double);
    const std::vector<std::pair<const char*, Setter>> setters = {
        {"alertBlurViewAlpha", &GQCustomModel::setAlertBlurViewAlpha},
        {"logoWidth", &GQCustomModel::setLogoWidth},
        {"logoHeight", &GQCustomModel::setLogoHeight},
        {"logoTopOffetY", &GQCustomModel::setLogoTopOffetY},
        {"sloganTopOffetY", &GQCustomModel::setSloganTopOffetY},
        {"numberTopOffetY", &GQCustomModel::setNumberTopOffetY},
        {"numberOffetX", &GQCustomModel::setNumberOffetX},
        {"loginBtnTopOffetY", &GQCustomModel::setLoginBtnTopOffetY},
        {"loginBtnHeight", &GQCustomModel::setLoginBtnHeight},
        {"loginBtnLRPadding", &GQCustomModel::setLoginBtnLRPadding},
        {"checkBoxWH", &GQCustomModel::setCheckBoxWH},
        {"privacyBottomOffetY", &GQCustomModel::setPrivacyBottomOffetY},
        {"privacyLRPadding", &GQCustomModel::setPrivacyLRPadding},
        {"changeBtnTopOffetY", &GQCustomModel::setChangeBtnTopOffetY}};
    // The page is placed in the root controller's view under the key window, so that the taps run
    // through a complete view tree.
    auto root = installRoot();
    for (const bool alert : {false, true})
        for (const auto& [name, set] : setters)
            for (const double v : {nan, inf, -inf, 1e308, -1e308, 1e6, 100.0}) {
                // A new model for each value keeps the settings apart: 14 setters, 7 values and 2
                // modes give 196 pages, each with one unusual number.
                auto m = alert ? alertModel() : GQCustomModel::make();
                ((*m).*set)(v);
                auto view = build(m);
                root->view()->addSubview(view);
                EXPECT_TRUE(view->btn_check()->tap()) << name << " = " << v << (alert ? " (alert)" : "");
                EXPECT_TRUE(view->btn_login()->tap()) << name << " = " << v << (alert ? " (alert)" : "");
                // Takes the page out again, so that pages do not pile up in the root view and the
                // next one is tapped alone.
                view->removeFromSuperview();
            }
}

// An oversized box would push the text off the page. A side of 40 fits and moves the text to 40 +
// 18 = 58; 1e308 is replaced by 17, which puts the text back at 35 and the box at the padding's
// edge, level with the text's top.
TEST_F(LoginViewTest, ABoxTooLargeForThePageTakesTheDefaultSide) {
    auto m = GQCustomModel::make();
    m->setCheckBoxWH(40);  // fits: laid out as given
    auto v = build(m);
    EXPECT_EQ(v->btn_check()->frame().size, (Size{40, 40}));
    EXPECT_DOUBLE_EQ(v->tv_privacy()->frame().x(), 40 + 18);
    m = GQCustomModel::make();
    m->setCheckBoxWH(1e308);
    v = build(m);
    EXPECT_EQ(v->btn_check()->frame().size, (Size{17, 17}));
    EXPECT_DOUBLE_EQ(v->tv_privacy()->frame().x(), 17 + 18);
    EXPECT_EQ(v->btn_check()->frame().origin, (platform::Point{18, v->tv_privacy()->frame().y()}));
}
