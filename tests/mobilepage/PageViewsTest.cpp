// The package's page views: layout from the appearance, the terms area and its events, the terms
// text builder, the check box's touch area, and the message and loading overlays.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceAuthView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalAlertView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalLoadingView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalPrivacyResolver.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVLoginCarrierConfiguration.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVResponder.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Clock.h"

#include "mobilepage/MobilePageFixture.h"

using platform::Value;

namespace {

// Stands where the page controller stands: the first responder up the chain.
class EventSink final : public platform::View, public ZVEventResponder {
public:
    // The frame given to the tests matches the fixture's screen, 375 x 667, so page coordinates
    // and sink coordinates coincide.
    explicit EventSink(platform::Rect frame) : View(frame) {}
    // Events are kept in the order they arrive and nothing is answered, so a test can check both
    // which event came and how many.
    void cmcc_respondEvent(const std::string& event, const Value& data) override { events.push_back({event, data}); }
    std::vector<std::pair<std::string, Value>> events;
};

// Builds attributes that carry just a link, the form in which these tests pass an agreement's
// address along with its name.
platform::TextAttributes link(const std::string& url) {
    platform::TextAttributes a;
    a.link = url;
    return a;
}

// Runs queued main-queue work, including work queued by that work, until a pass returns zero. The
// limit of ten passes keeps a block that queues itself again from hanging a test.
void drainMain() {
    for (int i = 0; i < 10 && platform::dispatch::MainQueue::shared().drain() > 0;) ++i;
}

class PageViewsTest : public mobilepagetest::MobilePageTest {
protected:
    void SetUp() override {
        // The fixture comes first: it sets the device profile and the text measurer that the views
        // built below are laid out with.
        MobilePageTest::SetUp();
        sink = std::make_shared<EventSink>(platform::Rect(0, 0, 375, 667));
        sink->markAsWindowRoot();
        view = std::make_shared<ZVAppearanceAuthView>(platform::Rect(0, 0, 375, 667));
        // The view must sit under the sink before a test acts on it, since its events reach the
        // sink by climbing the responder chain.
        sink->addSubview(view);
        view->setSecurityPhone("138****0000");
    }
    void TearDown() override {
        // Work still queued is run while the view and the application state exist; the fixture's
        // reset follows at the end.
        drainMain();
        platform::View::clearAnimationLog();
        MobilePageTest::TearDown();
    }
    // Loads the model into the configuration again on each call. A test changes a field and calls
    // this once more, and fields set earlier in the same test stay in force.
    std::shared_ptr<ZVAppearanceAuth> convert() {
        config.setConvertedModel(model);
        return config.appearanceAuth();
    }

    ZVLoginCarrierConfiguration config{1, 0};
    ZVCustomModel model;
    std::shared_ptr<EventSink> sink;
    std::shared_ptr<ZVAppearanceAuthView> view;
};

TEST_F(PageViewsTest, DefaultLayoutOnA375By667Screen) {
    view->setAppearance(convert());
    const auto number = view->phoneNumberLabel()->frame();
    EXPECT_EQ(number.y(), 140);
    // Centred on the page: 375 / 2 = 187.5.
    EXPECT_DOUBLE_EQ(number.midX(), 187.5);
    const auto login = view->loginButton()->frame();
    EXPECT_EQ(login.x(), 45);
    EXPECT_EQ(login.width(), 375 - 90);
    EXPECT_EQ(login.height(), 40);
    // The button's default y hangs from the number label's bottom edge, not from the page, so
    // moving the number moves the button too.
    EXPECT_DOUBLE_EQ(login.y(), number.maxY() + 10);
    const auto terms = view->privacyView()->frame();
    EXPECT_EQ(terms.x(), 45);
    // The terms area is anchored by its bottom edge, at 652, so a longer text grows upwards.
    EXPECT_DOUBLE_EQ(terms.maxY(), 667 - 15);
    EXPECT_LE(terms.width(), 375 - 90 + 12);  // the box beside a text of at most the margins' width
    EXPECT_EQ(view->privacyView()->privacyCheckbox()->frame(), (platform::Rect{0, 0, 12, 12}));
}

TEST_F(PageViewsTest, GivenPositionsAndFallbacks) {
    model.logBtnOffsetY = Value(300);
    view->setAppearance(convert());
    EXPECT_EQ(view->loginButton()->frame().y(), 300);

    model.logBtnOffsetY_B = Value(100);  // the bottom margin wins
    model.logBtnHeight = 50;
    view->setAppearance(convert());
    // logBtnOffsetY is still 300 here. The bottom margin is measured to the button's lower edge:
    // 667 - 50 - 100 = 517.
    EXPECT_EQ(view->loginButton()->frame().y(), 667 - 50 - 100);

    model.numberOffsetY_B = Value(2000);  // would leave the page: back to the default origin
    model.numberOffsetX = Value(20);
    view->setAppearance(convert());
    EXPECT_EQ(view->phoneNumberLabel()->frame().y(), 140);
    model.numberOffsetY_B = Value(100);
    view->setAppearance(convert());
    const auto number = view->phoneNumberLabel()->frame();
    // With a margin that fits, the label's lower edge lies at 567. The x offset moves the centre
    // from 187.5 to 207.5, so it is a shift and not a left margin.
    EXPECT_DOUBLE_EQ(number.maxY(), 667 - 100);
    EXPECT_DOUBLE_EQ(number.midX(), 187.5 + 20);

    model.logBtnOffsetY_B = Value(-500);  // below the page: the default y
    view->setAppearance(convert());
    // The margin of -500 would give 667 - 50 + 500 = 1117. The button falls back to 10 under the
    // number, which now ends at 567, so to 577 and not to the 300 still held in logBtnOffsetY.
    EXPECT_DOUBLE_EQ(view->loginButton()->frame().y(), view->phoneNumberLabel()->frame().maxY() + 10);

    model.privacyOffsetY = Value(400);
    // The pair is the left and the right margin, leaving at most 375 - 20 - 30 = 325 for the area.
    model.appPrivacyOriginLR = Value(platform::Array{Value(20), Value(30)});
    model.checkboxWH = Value(8);
    view->setAppearance(convert());
    EXPECT_EQ(view->privacyView()->frame().origin, (platform::Point{20, 400}));
    EXPECT_LE(view->privacyView()->frame().width(), 375 - 50);
    // The 8 asked for is below the smallest side, so the box keeps 12.
    EXPECT_EQ(view->privacyView()->privacyCheckbox()->frame().size, (platform::Size{12, 12}));
}

TEST_F(PageViewsTest, LoginTapFollowsTheTermsAndTheTip) {
    view->setAppearance(convert());
    EXPECT_FALSE(view->loginButton()->isEnabled());
    // A touch sent straight to the disabled button must not produce an event either.
    view->loginButton()->sendTouchUpInside();
    EXPECT_TRUE(sink->events.empty());

    // Accepting the terms enables the button and tells the controller.
    view->privacyView()->checkboxAction();
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0].first, kZVAuthCheckPrivacyState);
    EXPECT_TRUE(sink->events[0].second.asBool());
    EXPECT_TRUE(view->loginButton()->isEnabled());
    EXPECT_TRUE(view->loginButton()->tap());
    EXPECT_EQ(sink->events.back().first, kZVAuthLoginEvent);
    EXPECT_TRUE(sink->events.back().second.asBool());

    // With a tip text, the button stays enabled and an unaccepted tap says NO.
    view->privacyView()->checkboxAction();
    EXPECT_FALSE(view->loginButton()->isEnabled());
    model.checkTipText = "请先同意条款";
    view->setAppearance(convert());
    EXPECT_TRUE(view->loginButton()->isEnabled());
    // Drops the events of the earlier steps, so the count below covers this one touch.
    sink->events.clear();
    view->loginButton()->sendTouchUpInside();
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0].first, kZVAuthLoginEvent);
    // The event's value carries the state of the terms. Applying the appearance again did not
    // accept them.
    EXPECT_FALSE(sink->events[0].second.asBool());
}

TEST_F(PageViewsTest, TermsLinksAreReportedNotOpenedAndSelectionIsCleared) {
    model.appPrivacy = std::vector{platform::AttributedString::make("应用条款", link("https://app.example/t"))};
    // The marked placeholder takes the carrier's terms; the application's agreement becomes a link
    // because its name occurs in the rest of the template.
    model.appPrivacyDemo = platform::AttributedString::make("同意&&默认&&与应用条款");
    view->setAppearance(convert());
    const auto& textView = view->privacyView()->privacyTextView();
    EXPECT_TRUE(textView->tapText("应用条款"));
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0].first, kZVAuthTouchPrivacyURL);
    EXPECT_EQ(sink->events[0].second.asString(), "https://app.example/t");
    // The address travels in the event alone, which leaves it to the controller to show the page.
    EXPECT_TRUE(platform::Application::sharedApplication().openedURLs().empty());
    textView->selectRange({0, 3});
    // A range of three characters was selected, and the text view drops it at once.
    EXPECT_EQ(textView->selectedRange().length, 0u);

    view->switchAccountButton()->sendTouchUpInside();
    EXPECT_EQ(sink->events.back().first, kZVAuthSwitchEvent);
}

TEST_F(PageViewsTest, LongTermsHoldTheirLinksOnce) {
    // A megabyte-long agreement with a megabyte-long address in a megabyte-long template: the terms
    // text holds each link once, in a handful of runs.
    std::string name, url = "https://app.example/";
    while (name.size() < (1u << 20)) name += "用户服务协议";
    while (url.size() < (1u << 20)) url += "agreement/";
    // The name's unit is 18 bytes in UTF-8, so the loop stops at 58255 units, 1048590 bytes. That
    // is 349530 characters, the length the link's range must have below.
    model.appPrivacy = std::vector{platform::AttributedString::make(name, link(url))};
    model.appPrivacyDemo = platform::AttributedString::make("登录即同意&&默认&&和" + name + "并授权");
    view->setAppearance(convert());
    const auto text = view->privacyView()->privacyTextView()->attributedText();
    ASSERT_TRUE(text);
    // Five runs are the lead-in, the carrier's link, the joining word, the application's link and
    // the ending.
    EXPECT_LE(text->attributeRunCount(), 5u);
    std::size_t linkBytes = 0;
    for (const auto& run : text->attributeRuns())
        if (run.attributes->link) linkBytes += run.attributes->link->size();
    // The bound of two addresses leaves room for the carrier's own short link, but not for a
    // second copy of the long one.
    EXPECT_LT(linkBytes, 2 * url.size());
    const auto links = text->links();
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[1].url, url);
    EXPECT_EQ(links[1].range.length, platform::utf8CharacterCount(name));
}

TEST_F(PageViewsTest, NoNumberLocksTheUserOut) {
    // Whatever number the model holds, the check box and the login button stay where a finger
    // reaches them.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    using Set = std::function<void(ZVCustomModel&, double)>;
    // The names serve the failure message. logBtnOriginLR appears twice because it may hold one
    // margin or two.
    const std::vector<std::pair<const char*, Set>> fields = {
        {"logBtnOffsetY", [](ZVCustomModel& m, double v) { m.logBtnOffsetY = Value(v); }},
        {"logBtnOffsetY_B", [](ZVCustomModel& m, double v) { m.logBtnOffsetY_B = Value(v); }},
        {"logBtnOriginLR", [](ZVCustomModel& m, double v) { m.logBtnOriginLR = Value(platform::Array{Value(v)}); }},
        {"logBtnOriginLR2", [](ZVCustomModel& m, double v) { m.logBtnOriginLR = Value(platform::Array{Value(v), Value(10)}); }},
        {"logBtnHeight", [](ZVCustomModel& m, double v) { m.logBtnHeight = v; }},
        {"numberOffsetX", [](ZVCustomModel& m, double v) { m.numberOffsetX = Value(v); }},
        {"numberOffsetY_B", [](ZVCustomModel& m, double v) { m.numberOffsetY_B = Value(v); }},
        {"checkboxWH", [](ZVCustomModel& m, double v) { m.checkboxWH = Value(v); }},
        {"appPrivacyOriginLR", [](ZVCustomModel& m, double v) { m.appPrivacyOriginLR = Value(platform::Array{Value(v), Value(v)}); }},
        {"privacyOffsetY", [](ZVCustomModel& m, double v) { m.privacyOffsetY = Value(v); }},
        {"privacyOffsetY_B", [](ZVCustomModel& m, double v) { m.privacyOffsetY_B = Value(v); }},
    };
    // Besides values that are not finite, the list holds huge finite ones and ordinary ones that
    // still clash with the page: terms margins of 300 on both sides would leave 375 - 600 = -225
    // for the width.
    for (const auto& [name, set] : fields)
        for (const double v : {nan, inf, -inf, 1e308, -1e308, 1e6, 300.0, 100.0}) {
            ZVCustomModel m;
            // Accepted terms enable the login button without a tip text, so a failed tap below
            // points to the layout.
            m.privacyState = true;
            set(m, v);
            // A fresh configuration for each case keeps one field's value from leaking into the
            // next.
            ZVLoginCarrierConfiguration fresh{1, 0};
            fresh.setConvertedModel(m);
            auto page = std::make_shared<ZVAppearanceAuthView>(platform::Rect(0, 0, 375, 667));
            sink->addSubview(page);
            page->setSecurityPhone("138****0000");
            page->setAppearance(fresh.appearanceAuth());
            // Login is tapped first, while the terms are still accepted; tapping the box may take
            // that back and disable the button.
            EXPECT_TRUE(page->loginButton()->tap()) << name << " = " << v;
            EXPECT_TRUE(page->privacyView()->privacyCheckbox()->tap()) << name << " = " << v;
            // Each page covers the whole sink, so it is taken away before the next one is added.
            page->removeFromSuperview();
        }

    // Numbers that are not finite are not taken, as those out of range are not.
    ZVCustomModel m;
    m.logBtnHeight = inf;
    m.checkboxWH = Value(inf);
    m.logBtnOriginLR = Value(platform::Array{Value(inf)});
    ZVLoginCarrierConfiguration c{1, 0};
    c.setConvertedModel(m);
    // The refused values leave the defaults behind: a height of 40, a box side of 0 and a left
    // margin that counts as not set.
    EXPECT_EQ(c.appearanceAuth()->loginBtnHeight, 40);
    EXPECT_EQ(c.appearanceAuth()->checkBoxSideLength, 0);
    EXPECT_FALSE(ZVAppearanceIsSet(c.appearanceAuth()->loginBtnOriginXL));
    // A finite side too large for the page: the box takes the smallest side.
    model.checkboxWH = Value(1e6);
    view->setAppearance(convert());
    EXPECT_EQ(view->privacyView()->privacyCheckbox()->frame().size, (platform::Size{12, 12}));
}

TEST_F(PageViewsTest, ApplicationViewsGetTheFramesInThePageCoordinates) {
    std::vector<platform::Rect> frames;
    model.authViewBlock = [&](const std::shared_ptr<platform::View>& v, platform::Rect number, platform::Rect login,
                              platform::Rect box, platform::Rect text) {
        EXPECT_EQ(v, view);
        frames = {number, login, box, text};
    };
    view->setAppearance(convert());
    // Shows that the block ran inside setAppearance, and guards the indexing below.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], view->phoneNumberLabel()->frame());
    EXPECT_EQ(frames[1], view->loginButton()->frame());
    const auto area = view->privacyView()->frame();
    // The box lies at 0, 0 within the terms area, so in page coordinates it has the area's own
    // origin.
    EXPECT_EQ(frames[2].origin, area.origin);
    // The text starts after the 12-point box and a gap of 1.5: with the default left margin, 45 +
    // 12 + 1.5 = 58.5.
    EXPECT_DOUBLE_EQ(frames[3].x(), area.x() + 12 + 1.5);
    EXPECT_EQ(frames[3].y(), area.y());
}

TEST(PrivacyResolver, CarrierTermsFillThePlaceholderAndAgreementsBecomeLinks) {
    const auto carrier = platform::AttributedString::make("移动条款", link("https://cm.example/c"));
    const auto one = platform::AttributedString::make("用户协议", link("https://app.example/1"));
    const auto two = platform::AttributedString::make("隐私政策", link("https://app.example/2"));
    const auto absent = platform::AttributedString::make("未出现", link("https://app.example/3"));
    // The first entry fills the placeholder. The others are looked up by name in the template, and
    // one whose name does not occur there adds neither text nor link.
    ZVInternalPrivacyResolver r("同意&&默认&&、用户协议和隐私政策", {carrier, one, two, absent});
    auto text = r.resolvedPrivacyWithAttributes({});
    EXPECT_EQ(text->string(), "同意移动条款、用户协议和隐私政策");
    std::vector<std::string> urls;
    for (const auto& l : text->links()) urls.push_back(l.url);
    EXPECT_EQ(urls, (std::vector<std::string>{"https://cm.example/c", "https://app.example/1", "https://app.example/2"}));

    r.enclosePrivacyMark = "《》";
    text = r.resolvedPrivacyWithAttributes({});
    // The marks go round the carrier's terms alone; agreements found by name keep the template's
    // wording. Resolving again starts from the same template, so the first result leaves no trace.
    EXPECT_EQ(text->string(), "同意《移动条款》、用户协议和隐私政策");
    // The link takes in the marks: it starts after the two characters of the lead-in and spans 1 +
    // 4 + 1 = 6.
    EXPECT_EQ(text->links().front().range, (platform::Range{2, 6}));
}

TEST(PrivacyCheckbox, HitAreaGrowsByTheInsetsUnlessDisabled) {
    auto box = std::make_shared<ZVInternalPrivacyCheckbox>();
    box->setHitScale(3);  // no size yet: the area stays the frame
    box->setFrame({0, 0, 10, 10});
    // The insets are worked out when the scale is set. Were they derived from the later frame, a
    // scale of 3 would reach 30 points out and take in this point, so callers must size the box
    // first.
    EXPECT_FALSE(box->pointInside({-5, 5}));
    box->setHitScale(1);
    // Scale 1 times the side of 10 gives 10 on each side, so the area runs from -10 to 20: 19 is
    // inside and 21 is not.
    EXPECT_EQ(box->hitEdgeInsets(), (platform::EdgeInsets{-10, -10, -10, -10}));
    EXPECT_TRUE(box->pointInside({-5, 5}));
    EXPECT_TRUE(box->pointInside({19, 19}));
    EXPECT_FALSE(box->pointInside({21, 5}));
    box->setEnabled(false);
    EXPECT_FALSE(box->pointInside({-5, 5}));
}

class OverlaysTest : public mobilepagetest::MobilePageTest {
protected:
    void SetUp() override {
        MobilePageTest::SetUp();
        // Time moves only by advance from here on, so the message's delay can be tested without
        // waiting.
        platform::Clock::useManual();
        host = std::make_shared<platform::View>(platform::Rect(0, 0, 375, 667));
    }
    void TearDown() override {
        drainMain();
        platform::Clock::useReal();
        platform::View::clearAnimationLog();
        MobilePageTest::TearDown();
    }
    std::shared_ptr<platform::View> host;
};

TEST_F(OverlaysTest, MessageSitsAboveLaterViewsAndHidesAfterItsDelay) {
    auto alert = ZVInternalAlertView::showAlertText("", nullptr, host);
    // Centred across, (375 - 30) / 2 = 172.5, with its top 215 above the bottom edge, at 452.
    EXPECT_EQ(alert->backgroundImageView()->frame(), (platform::Rect{(375 - 30) / 2.0, 667 - 215, 30, 20}));
    // This view fills the host, so by order of adding alone it would take the touch tested below.
    host->addSubview(std::make_shared<platform::View>(host->bounds()));
    drainMain();  // the fade-in ends
    EXPECT_EQ(alert->alpha(), 1);
    // Its layer keeps it above the view added after it.
    EXPECT_TRUE(host->hitTest(alert->backgroundImageView()->frame().origin)->isDescendantOfView(alert.get()));
    platform::Clock::advance(1.4);
    // Advancing the clock is not enough: work that has come due runs when the queue is drained.
    drainMain();
    EXPECT_TRUE(alert->superview());
    platform::Clock::advance(0.2);
    drainMain();
    // Still there after 1.4 seconds and gone after 1.6, the fade-out included.
    EXPECT_FALSE(alert->superview());

    auto text = ZVInternalAlertView::showAlertText("请先同意服务条款", nullptr, host);
    const auto bg = text->backgroundImageView()->frame();
    EXPECT_GT(bg.width(), 30);
    EXPECT_EQ(text->titleLabel()->frame().origin, (platform::Point{15, 10}));
}

TEST_F(OverlaysTest, LoadingViewsStackAndStopFromTheTop) {
    auto first = ZVInternalLoadingView::startLoadingInSuperView(host);
    // A second start does not reuse the first view; both stay in the host, and the lookup finds
    // the newer one.
    auto second = ZVInternalLoadingView::startLoadingInSuperView(host);
    drainMain();
    EXPECT_TRUE(second->loadingActivity()->isAnimating());
    // Centred in the host: (375 - 30) / 2 = 172.5 and (667 - 30) / 2 = 318.5.
    EXPECT_EQ(second->containerView()->frame(), (platform::Rect{172.5, 318.5, 30, 30}));
    EXPECT_EQ(ZVInternalLoadingView::loadingViewForView(host), second);
    ZVInternalLoadingView::stopLoadingInSuperView(host);
    EXPECT_FALSE(second->loadingActivity()->isAnimating());
    // One stop ends one loading view. The lookup passes over the stopped one at once, without a
    // drain, so each start needs its own stop.
    EXPECT_EQ(ZVInternalLoadingView::loadingViewForView(host), first);
    EXPECT_TRUE(first->loadingActivity()->isAnimating());
}

}  // namespace
