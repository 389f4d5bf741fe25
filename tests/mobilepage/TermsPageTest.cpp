// The terms page: built from the carrier configuration, presented over the authorization page, loads
// its address with the loading indicator shown meanwhile, shows the terms-page appearance in its bar
// and closes from its back item.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceAuthView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceBase.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVImages.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalPrivacyView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalLoadingView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVWebViewController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Settings.h"
#include "platform/uikit/Application.h"
#include "platform/webkit/WebView.h"

#include "mobilepage/MobilePageFixture.h"

namespace {

using platform::dispatch::MainQueue;

class TermsPageTest : public mobilepagetest::MobilePageTest {
protected:
    void SetUp() override {
        MobilePageTest::SetUp();
        root = std::make_shared<platform::ViewController>();
        platform::Application::sharedApplication().keyWindow()->setRootViewController(root);
    }
    void TearDown() override {
        // Loads still queued are run while the test's content provider is in place. The provider
        // is static, so it is then reset to keep one test's page out of the next.
        MainQueue::shared().drain();
        platform::WebView::setContentProvider(nullptr);
        MobilePageTest::TearDown();
    }
    // Besides returning the navigation controller, this stores the page in web, replacing the one
    // from an earlier call. The address is set here, before any presentation, since presenting
    // starts the load. Callers get null if no navigation could be built.
    std::shared_ptr<ZVNavigationController> termsPage(const std::string& url) {
        config->setConvertedModel(model);
        auto nav = ZVWebViewController::navigationWithCarrierConfiguration(config);
        if (!nav) return nullptr;
        web = std::dynamic_pointer_cast<ZVWebViewController>(nav->topViewController());
        web->setPrivacyURL(url);
        return nav;
    }
    std::shared_ptr<ZVLoginCarrierConfiguration> config = std::make_shared<ZVLoginCarrierConfiguration>(1, 0);
    ZVCustomModel model;
    std::shared_ptr<platform::ViewController> root;
    std::shared_ptr<ZVWebViewController> web;
};

TEST_F(TermsPageTest, NavigationIsOverFullScreenWithTheBarColourAndNeedsAConfiguration) {
    // Without a configuration there is no page at all, and callers have to expect null.
    EXPECT_EQ(ZVWebViewController::navigationWithCarrierConfiguration(nullptr), nullptr);
    model.webNavColor = platform::Color{0.1, 0.2, 0.3, 1};
    auto nav = termsPage("https://terms.example/a");
    ASSERT_TRUE(nav);
    EXPECT_EQ(nav->modalPresentationStyle(), platform::ModalPresentationStyle::OverFullScreen);
    EXPECT_EQ(nav->transitioningDelegate(), nullptr);
    EXPECT_TRUE(nav->modalPresentationCapturesStatusBarAppearance());
    EXPECT_EQ(nav->navigationBar()->barTintColor(), (platform::Color{0.1, 0.2, 0.3, 1}));
    // The page holds the same configuration object, not a copy of it.
    EXPECT_EQ(web->loginConfiguration(), config);

    // Without a colour of its own the bar takes the package's blue, so the white title shows.
    model.webNavColor.reset();
    // The second call converts the changed model into the same configuration and builds a new page
    // from it, so the colour of the first page can't carry over.
    EXPECT_EQ(termsPage("https://terms.example/a")->navigationBar()->barTintColor(), ZVAppearanceHexColor(0x0091D8));
}

TEST_F(TermsPageTest, PresentingLoadsTheAddressWithTheIndicatorShownUntilTheLoadEnds) {
    // The provider supplies the page content in place of a network and has to be installed before
    // presenting, as the load begins there.
    platform::WebView::setContentProvider([](const std::string&) { return "<title>条款</title>"; });
    auto nav = termsPage("https://terms.example/contract.html");
    ASSERT_TRUE(root->presentViewController(nav, false, nullptr));
    auto content = web->webContentView();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->superview(), web->view());
    EXPECT_EQ(content->frame(), web->view()->bounds());
    EXPECT_EQ(content->webView()->frame(), content->bounds());
    // The request is already recorded when presenting returns, before the main queue has run. The
    // loading indicator comes only later, from queued work.
    EXPECT_EQ(content->webView()->loadedRequests(), std::vector<std::string>{"https://terms.example/contract.html"});
    EXPECT_EQ(content->appearance(), config->appearanceWeb());

    const auto loading = [&] { return ZVInternalLoadingView::loadingViewForView(web->view()) != nullptr; };
    // Draining would run past the short time in which the indicator is visible. This runs the
    // queue just until the condition holds, so the state between the start and end of the load can
    // be examined.
    ASSERT_TRUE(MainQueue::shared().runUntil(loading, 10));  // the load starts
    EXPECT_EQ(content->webView()->title(), "");
    MainQueue::shared().drain();  // and ends
    EXPECT_FALSE(ZVInternalLoadingView::loadingViewForView(web->view()));
    EXPECT_EQ(content->webView()->title(), "条款");
}

TEST_F(TermsPageTest, AnEmptyAddressLoadsNothing) {
    // The helper is called inside the argument and sets web, which is why the next line can
    // already use it. The controller is presented as usual, and only the request is left out.
    ASSERT_TRUE(root->presentViewController(termsPage(""), false, nullptr));
    EXPECT_TRUE(web->webContentView()->webView()->loadedRequests().empty());
    MainQueue::shared().drain();
    EXPECT_FALSE(ZVInternalLoadingView::loadingViewForView(web->view()));
}

TEST_F(TermsPageTest, BarShowsBackItemAndTitleWithoutSeparator) {
    auto back = platform::Image::filled({10, 18}, 2, platform::Color::blackColor());
    model.webNavReturnImg = back;
    auto nav = termsPage("https://terms.example/a");
    ASSERT_TRUE(root->presentViewController(nav, false, nullptr));
    const auto bar = nav->navigationBar();
    EXPECT_FALSE(bar->isHidden());

    const auto& item = web->navigationItem();
    ASSERT_TRUE(item->leftBarButtonItem());
    auto backView = std::dynamic_pointer_cast<platform::ImageView>(item->leftBarButtonItem()->customView());
    ASSERT_TRUE(backView);
    // The bar shows the given image as cmcc_navigationIcon returns it, so the expected value goes
    // through the same function.
    EXPECT_EQ(backView->image(), cmcc_navigationIcon(back));
    EXPECT_EQ(backView->superview(), bar);
    // The item takes its size from the image, 10 by 18, and isn't stretched to the height of the
    // bar.
    EXPECT_EQ(backView->frame().size, (platform::Size{10, 18}));

    auto title = std::dynamic_pointer_cast<platform::Label>(item->titleView());
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "服务条款");
    EXPECT_EQ(title->superview(), bar);
    EXPECT_GT(title->frame().width(), 0);
    // The title is centred on the whole bar, not on the space that remains beside the back item.
    EXPECT_DOUBLE_EQ(title->frame().midX(), bar->frame().width() / 2);

    // No image view inside the bar's parts stays visible, and the shadow image is empty.
    for (const auto& part : bar->subviews())
        for (const auto& sub : part->subviews())
            if (std::dynamic_pointer_cast<platform::ImageView>(sub)) {
                // The scan looks one level below the bar's own subviews. The back image is a
                // direct child of the bar, as checked above, so it isn't among the views that must
                // be hidden.
                EXPECT_TRUE(sub->isHidden());
            }
    // An image has to be set even though it is empty: as in UIKit, no shadow image at all would
    // mean the default separator line.
    ASSERT_TRUE(bar->shadowImage());
    EXPECT_EQ(bar->shadowImage()->size(), (platform::Size{0, 0}));
}

TEST_F(TermsPageTest, BackItemTapClosesThePage) {
    auto nav = termsPage("https://terms.example/a");
    ASSERT_TRUE(root->presentViewController(nav, false, nullptr));
    auto backView = web->navigationItem()->leftBarButtonItem()->customView();
    // The tap only starts the closing. The page is gone once the drain below has run the queued
    // work.
    ASSERT_TRUE(backView->tapGesture());
    MainQueue::shared().drain();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_FALSE(nav->view()->superview());
    // Closing again, with nothing presented, does nothing.
    web->closePageAction();
    MainQueue::shared().drain();
}

TEST_F(TermsPageTest, ClosingBeforeTheLoadEndsLeavesNoIndicatorOrPage) {
    auto nav = termsPage("https://terms.example/a");
    ASSERT_TRUE(root->presentViewController(nav, false, nullptr));
    // This stops while the load is under way, with the indicator on screen, so the close below
    // comes before the load's end has been handled.
    ASSERT_TRUE(MainQueue::shared().runUntil(
        [&] { return ZVInternalLoadingView::loadingViewForView(web->view()) != nullptr; }, 10));
    web->closePageAction();
    // The drain runs both the closing and what is left of the load, and the late end of the load
    // must not bring the indicator back.
    MainQueue::shared().drain();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_FALSE(ZVInternalLoadingView::loadingViewForView(web->view()));
}

// What the facade does with a tapped link: the terms page over the page, for that address.
struct OpensTerms final : ZVAuthViewControllerEventDelegate {
    // The terms page is built from the tapped page's own configuration, so both share one
    // appearance. It is presented from that page and not from the root, which stacks it on top
    // instead of replacing the page.
    void authViewControllerDidTouchPrivacyURL(ZVAuthViewController& vc, const std::string& url) override {
        auto nav = ZVWebViewController::navigationWithCarrierConfiguration(vc.loginConfiguration());
        std::dynamic_pointer_cast<ZVWebViewController>(nav->topViewController())->setPrivacyURL(url);
        vc.presentViewController(nav, true, nullptr);
        // The navigation controller is kept so that the test can compare it with what the page
        // presents.
        opened = nav;
    }
    std::shared_ptr<ZVNavigationController> opened;
};

TEST_F(TermsPageTest, TappingTheCarrierTermsOnThePresentedPageOpensThemOverIt) {
    // This host and port end up in the carrier terms' address checked below, so the setting is
    // made before the configuration is created and converted.
    platform::Settings::shared().set("hollin.termsHost.cm", "terms.example:8443");
    auto carrier = std::make_shared<ZVLoginCarrierConfiguration>(1, 0);
    carrier->setSecurityPhone("138****0000");
    carrier->setConvertedModel(model);
    auto page = ZVAuthViewController::navigationWithCarrierConfiguration(carrier);
    auto vc = std::dynamic_pointer_cast<ZVAuthViewController>(page->topViewController());
    auto delegate = std::make_shared<OpensTerms>();
    // The delegate is in place before the page is shown, so the tap event that climbs from the
    // text view to the controller reaches it.
    vc->setAuthEventDelegate(delegate);
    ASSERT_TRUE(root->presentViewController(page, true, nullptr));
    MainQueue::shared().drain();

    const auto& textView = vc->authView()->privacyView()->privacyTextView();
    ASSERT_TRUE(textView->tapText("中国移动认证服务条款"));
    MainQueue::shared().drain();
    ASSERT_TRUE(delegate->opened);
    // The delegate presents from the inner page controller, yet the presentation is found on the
    // navigation controller that contains it.
    EXPECT_EQ(page->presentedViewController(), delegate->opened);
    EXPECT_TRUE(platform::Application::sharedApplication().openedURLs().empty());
    auto terms = std::dynamic_pointer_cast<ZVWebViewController>(delegate->opened->topViewController());
    // The setting supplies the host with its port, while the scheme and the path of the document
    // are added to it.
    EXPECT_EQ(terms->privacyURL(), "https://terms.example:8443/resources/html/contract.html");
    EXPECT_EQ(terms->webContentView()->webView()->loadedRequests(), std::vector<std::string>{terms->privacyURL()});
    EXPECT_TRUE(delegate->opened->view()->isInWindow());

    // Closing the terms page leaves the authorization page in place.
    ASSERT_TRUE(terms->navigationItem()->leftBarButtonItem()->customView()->tapGesture());
    MainQueue::shared().drain();
    EXPECT_EQ(page->presentedViewController(), nullptr);
    // Two presentations are stacked at this point, and the back item must take away only the upper
    // one. If it dismissed from the root, the authorization page would go too.
    EXPECT_EQ(root->presentedViewController(), page);
    EXPECT_TRUE(vc->authView()->isInWindow());
}

}  // namespace
