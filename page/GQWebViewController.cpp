/*
 * Shows one web page under a bar drawn here. The accessors create the bar, button, label and web
 * view on first use, which lets setModel style the bar before the view loads; viewDidLoad then
 * puts the same objects on screen. The back button dismisses the controller, and an observer on
 * the web view's title keeps the label up to date. The web view's delegates come from
 * shared_from_this, so the controller has to be owned by a shared_ptr, as initWithUrl arranges.
 */
#include "page/GQWebViewController.h"

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/Application.h"

#include "common/GQCommonUtils.h"
#include "monitoring/NVKLogger.h"

using platform::Rect;

std::shared_ptr<GQWebViewController> GQWebViewController::initWithUrl(std::optional<std::string> url) {
    return std::make_shared<GQWebViewController>(std::move(url));
}

GQWebViewController::~GQWebViewController() {
    NVKLogger::warnLogger("GQWebViewController dealloc()");
    // Uses the field, not webView(): the accessor could create a web view, and shared_from_this
    // throws during destruction. A titleObservation_ of 0 means viewDidLoad never registered the
    // observer.
    if (webView_ && titleObservation_) webView_->removeObserver(titleObservation_);
}

std::shared_ptr<platform::View> GQWebViewController::navBgView() {
    if (!navBgView_) {
        navBgView_ = std::make_shared<platform::View>();
        navBgView_->setBackgroundColor(platform::Color{1, 1, 1, 1});
    }
    return navBgView_;
}

std::shared_ptr<platform::Button> GQWebViewController::navBackButton() {
    if (!navBackButton_) {
        navBackButton_ = std::make_shared<platform::Button>();
        // This size lasts: layout reads the width and height back from the frame and changes only
        // the position.
        navBackButton_->setFrame(Rect(0, 0, 30, 30));
        navBackButton_->setImage(GQCommonUtils::imageFromBundleWithName("icon_nav_back_gray"),
                                 platform::ControlStateNormal);
        navBackButton_->setImageContentMode(platform::ContentMode::ScaleAspectFit);
        // The controller owns the button and the button owns this action, so a strong capture
        // would form a cycle and the controller would never be destroyed.
        std::weak_ptr<ViewController> weak = weak_from_this();
        navBackButton_->addTouchUpInsideAction([weak](platform::Control&) {
            if (auto self = std::static_pointer_cast<GQWebViewController>(weak.lock())) self->dismissVC();
        });
    }
    return navBackButton_;
}

std::shared_ptr<platform::Label> GQWebViewController::navTitleLabel() {
    if (!navTitleLabel_) {
        navTitleLabel_ = std::make_shared<platform::Label>();
        navTitleLabel_->setFrame(Rect(0, 0, 100, 30));
        navTitleLabel_->setTextAlignment(platform::TextAlignment::Center);
    }
    return navTitleLabel_;
}

std::shared_ptr<platform::WebView> GQWebViewController::webView() {
    if (!webView_) {
        platform::WebViewConfiguration config;
        config.preferences.minimumFontSize = 0;
        config.preferences.javaScriptEnabled = true;
        config.preferences.javaScriptCanOpenWindowsAutomatically = true;
        const auto size = platform::Screen::mainScreen().bounds.size;
        webView_ = std::make_shared<platform::WebView>(Rect(0, 0, size.width, size.height), config);
        webView_->setBackgroundColor(platform::Color{1, 1, 1, 1});
        webView_->setAllowsBackForwardNavigationGestures(true);
        auto self = std::static_pointer_cast<GQWebViewController>(shared_from_this());
        webView_->setNavigationDelegate(self);
        webView_->setUIDelegate(self);
    }
    return webView_;
}

void GQWebViewController::setModel(std::shared_ptr<GQCustomModel> model) {
    if (!model) return;
    model_ = std::move(model);
    // Colour and image fall back to the defaults instead of keeping what is there, so a second
    // model without them resets the bar rather than showing the first model's look.
    navBgView()->setBackgroundColor(model_->privacyNavColor().value_or(platform::Color{1, 1, 1, 1}));
    auto image = model_->privacyNavBackImage();
    if (!image) image = GQCommonUtils::imageFromBundleWithName("icon_nav_back_gray");
    navBackButton()->setImage(image, platform::ControlStateNormal);
}

void GQWebViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(platform::Color{1, 1, 1, 1});
    view()->addSubview(navBgView());
    navBgView()->addSubview(navBackButton());
    navBgView()->addSubview(navTitleLabel());
    view()->addSubview(webView());
    // With no address, or one that cannot be decoded, nothing is loaded, but the bar still works
    // and the page can be closed.
    if (url_)
        if (auto text = platform::removingPercentEncoding(*url_)) webView()->loadRequest(*text);
    std::weak_ptr<ViewController> weak = weak_from_this();
    // This observer is the only caller of titleDidChange, so the label has no text until the first
    // title change arrives.
    titleObservation_ = webView()->addObserver("title", [weak](const std::string& keyPath, const platform::Value&) {
        auto self = std::static_pointer_cast<GQWebViewController>(weak.lock());
        if (self && keyPath == "title") self->titleDidChange();
    });
}

void GQWebViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    const double B = GQCommonUtils::getStatusBarHeight();
    const auto screen = platform::Screen::mainScreen().bounds.size;
    const double W = screen.width, H = screen.height;
    // With a status bar of 20 the bar is 64 high, and the web view takes the rest of the screen
    // from y 64 down.
    navBgView()->setFrame(Rect(0, 0, W, B + 44));
    const double N = B + 44;
    const auto back = navBackButton()->frame().size;
    // Centres the button in the 44 points below the status bar: a height of 30 under a status bar
    // of 20 gives y 27.
    navBackButton()->setFrame(Rect(15, B + (44 - back.height) / 2, back.width, back.height));
    const double t = navTitleLabel()->frame().height();
    // Leaves the button's width plus 15 free on both sides, so the title stays centred: 375 wide
    // with a button of 30 gives a width of 285, starting at x 45.
    const double T = W - 2 * back.width - 30;
    navTitleLabel()->setFrame(Rect((W - T) / 2, B + (44 - t) / 2, T, t));
    webView()->setFrame(Rect(webView()->frame().x(), N, W, H - N));
}

unsigned long GQWebViewController::supportedInterfaceOrientations() const {
    return model_ ? model_->supportedInterfaceOrientations() : platform::InterfaceOrientationMaskPortrait;
}

void GQWebViewController::dismissVC() { dismissViewControllerAnimated(true, nullptr); }

void GQWebViewController::titleDidChange() {
    std::string title = webView()->title();
    if (title.empty() && model_) {
        // The link was percent-encoded when it went into the agreement text, so it is decoded
        // before it is compared with the model's plain address.
        const std::string address = url_ ? platform::removingPercentEncoding(*url_).value_or("") : "";
        for (const auto& term : {model_->privacyOne(), model_->privacyTwo(), model_->privacyThree()}) {
            // Each entry is a name followed by an address. A missing or short one is passed over
            // and the search goes on; the first match wins.
            if (!term || term->size() < 2) continue;
            if ((*term)[1] == address) {
                title = (*term)[0];
                break;
            }
        }
    }
    if (title.empty()) title = "服务条款";

    platform::TextAttributes a;
    a.font = model_ ? model_->privacyNavTitleFont() : nullptr;
    // The cast drops the minor version: 8.4 counts as 8 and gets the system font, 9.0 gets
    // PingFang.
    if (!a.font)
        a.font = static_cast<int>(platform::DeviceProfile::current()->systemVersionNumber()) > 8
                     ? platform::Font::fontWithName("PingFangSC-Regular", 18)
                     : platform::Font::systemFontOfSize(18);
    a.foregroundColor = (model_ ? model_->privacyNavTitleColor() : std::nullopt).value_or(platform::Color{0.2, 0.2, 0.2, 1});
    auto label = navTitleLabel();
    label->setAttributedText(platform::AttributedString::make(title, a));
    // Fitting changes the label's size, so the centre is set afterwards. Its height comes from the
    // back button, which keeps the two in line.
    label->sizeToFit();
    label->setCenter({view()->frame().width() / 2, navBackButton()->center().y});
}
