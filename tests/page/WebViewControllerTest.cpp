/*
 * Opens GQWebViewController on pages served from memory and checks the title, bar and web view
 * that result. The title is settled only when the load ends, so open encodes the address, sets the
 * model, loads and lays out the view, then drains the main queue. The remaining tests drive the
 * controller by hand to follow its observer on the web view, which lasts as long as the
 * controller, and its dismissal by the back button.
 */
#include "page/GQWebViewController.h"
#include "PageFixture.h"
#include "platform/foundation/URL.h"

using platform::Rect;

namespace {

class WebViewControllerTest : public pagetest::PageTest {
protected:
    // The base goes first, as it sets the screen and image folder the page is built from; its
    // TearDown also removes the provider set here.
    void SetUp() override {
        PageTest::SetUp();
        platform::WebView::setContentProvider([](const std::string& url) -> std::optional<std::string> {
            // The upper-case tag and the spaces inside it make this page cover tag case and
            // trimming as well. Other addresses get a page with no title, which sends the
            // controller to its fallbacks.
            if (url == "https://app.example/titled") return "<html><head><TITLE> 用户服务协议 </TITLE></head></html>";
            return "<html><body>no title</body></html>";
        });
    }
    // The page for a link as the agreement text carries it, loaded and with its first load ended.
    std::shared_ptr<GQWebViewController> open(const std::string& address, std::shared_ptr<GQCustomModel> model) {
        auto web = GQWebViewController::initWithUrl(platform::addingPercentEncodingForURLFragment(address));
        web->setModel(std::move(model));
        web->loadViewIfNeeded();
        web->view()->layoutIfNeeded();
        pagetest::drainMain();
        return web;
    }
};

// A title found in the page is shown trimmed. Without one, the name of the model's privacy entry
// with the same address is used, so /二 gives 隐私政策. With no matching entry, or one whose name is
// empty like /three, the title is 服务条款.
TEST_F(WebViewControllerTest, TitleRules) {
    auto m = GQCustomModel::make();
    m->setPrivacyOne(std::vector<std::string>{"用户协议", "https://app.example/one"});
    m->setPrivacyTwo(std::vector<std::string>{"隐私政策", "https://app.example/二"});
    m->setPrivacyThree(std::vector<std::string>{"", "https://app.example/three"});
    struct Case {
        std::string address, title;
    } cases[] = {
        {"https://app.example/titled", "用户服务协议"},
        {"https://app.example/二", "隐私政策"},
        {"https://terms.ct.example/sdk/agreement/detail.do?appKey=E_189&hidetop=true&returnUrl=", "服务条款"},
        {"https://app.example/three", "服务条款"},
    };
    for (const auto& c : cases) {
        auto web = open(c.address, m);
        // The request carries the plain address again, 二 included, so the controller has undone
        // the encoding applied in open.
        ASSERT_EQ(web->webView()->loadedRequests(), std::vector<std::string>{c.address});
        EXPECT_EQ(web->navTitleLabel()->text(), c.title) << c.address;
        const auto font = web->navTitleLabel()->attributedText()->attributesAt(0).font;
        EXPECT_EQ(font->fontName(), "PingFangSC-Regular");
        EXPECT_EQ(font->pointSize(), 18);
        // The title is centred on the whole 375-point width, at 187.5, and not on the space beside
        // the back button.
        EXPECT_EQ(web->navTitleLabel()->center().x, 375 / 2.0);
        EXPECT_EQ(web->navTitleLabel()->center().y, web->navBackButton()->center().y);
    }
}

TEST_F(WebViewControllerTest, BarAndWebViewFollowTheModel) {
    auto m = GQCustomModel::make();
    auto web = open("https://app.example/titled", m);
    EXPECT_EQ(web->navBgView()->backgroundColor(), platform::Color::whiteColor());
    EXPECT_NE(web->navBackButton()->imageForState(0)->sourcePath()->find("icon_nav_back_gray"), std::string::npos);
    // The bar is the 20-point status bar plus 44, which makes 64. The button is centred in the
    // lower 44, at 20 + (44 - 30) / 2 = 27, and the web view takes the remaining 667 - 64 = 603.
    EXPECT_EQ(web->navBgView()->frame(), Rect(0, 0, 375, 64));
    EXPECT_EQ(web->navBackButton()->frame(), Rect(15, 27, 30, 30));
    EXPECT_EQ(web->webView()->frame(), Rect(0, 64, 375, 603));
    const auto& prefs = web->webView()->configuration().preferences;
    EXPECT_TRUE(prefs.javaScriptEnabled);
    EXPECT_TRUE(prefs.javaScriptCanOpenWindowsAutomatically);
    EXPECT_EQ(prefs.minimumFontSize, 0);
    EXPECT_TRUE(web->webView()->allowsBackForwardNavigationGestures());
    EXPECT_EQ(web->webView()->navigationDelegate(), web);

    auto back = platform::Image::filled({10, 10}, 2, {1, 0, 0, 1});
    m->setPrivacyNavColor(platform::Color{0, 0, 0, 1});
    m->setPrivacyNavBackImage(back);
    m->setPrivacyNavTitleColor(platform::Color{1, 0, 0, 1});
    m->setPrivacyNavTitleFont(platform::Font::systemFontOfSize(9));
    // The changed model is read by a newly opened page.
    web = open("https://app.example/titled", m);
    EXPECT_EQ(web->navBgView()->backgroundColor(), platform::Color::blackColor());
    EXPECT_EQ(web->navBackButton()->imageForState(0), back);
    const auto a = web->navTitleLabel()->attributedText()->attributesAt(0);
    EXPECT_EQ(a.font->pointSize(), 9);
    EXPECT_EQ(a.foregroundColor, (platform::Color{1, 0, 0, 1}));
    // No model is refused.
    web->setModel(nullptr);
    EXPECT_EQ(web->model(), m);
}

TEST_F(WebViewControllerTest, WithoutAnAddressThePageStaysEmptyAndStillWatchesTheTitle) {
    auto web = GQWebViewController::initWithUrl(std::nullopt);
    web->loadViewIfNeeded();
    EXPECT_TRUE(web->webView()->loadedRequests().empty());
    // The observer is added when the view loads, whether or not there is an address to request.
    EXPECT_EQ(web->webView()->observerCount(), 1u);
    // A link that does not decode loads nothing either.
    auto bad = GQWebViewController::initWithUrl("https://app.example/%FF");
    // The byte FF cannot occur in UTF-8, so this address has no decoded form to load.
    bad->loadViewIfNeeded();
    EXPECT_TRUE(bad->webView()->loadedRequests().empty());
}

TEST_F(WebViewControllerTest, ReleasingThePageEndsTheObservation) {
    auto web = GQWebViewController::initWithUrl("https://app.example/titled");
    web->loadViewIfNeeded();
    // Kept apart from the controller so that the count can be read after the controller is gone.
    auto webView = web->webView();
    EXPECT_EQ(webView->observerCount(), 1u);
    // This must be the last strong reference: if the web view held its delegate strongly, the
    // controller would live on and the count would stay 1.
    web.reset();
    EXPECT_EQ(webView->observerCount(), 0u);
    pagetest::drainMain();  // the load that ends now has no one to tell
}

TEST_F(WebViewControllerTest, TheBackButtonDismissesThePage) {
    auto root = installRoot();
    auto web = GQWebViewController::initWithUrl("https://app.example/titled");
    web->setModalPresentationStyle(platform::ModalPresentationStyle::OverFullScreen);
    ASSERT_TRUE(root->presentViewController(web, true, nullptr));
    pagetest::drainMain();
    // The drain above lets the presentation finish before the tap asks for the dismissal.
    ASSERT_TRUE(web->navBackButton()->tap());
    pagetest::drainMain();
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_EQ(web->supportedInterfaceOrientations(), platform::InterfaceOrientationMaskPortrait);
}

}  // namespace
