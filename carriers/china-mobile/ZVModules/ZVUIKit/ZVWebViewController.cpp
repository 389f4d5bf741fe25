/*
 * Builds a web page inside its own navigation controller and reacts to the page's loading events.
 * The factory creates both controllers from one configuration, the bar is filled when the view
 * loads, and the web view is made on the first call of contentView(), which also starts loading
 * the address. Start and finish events from the web view come back through cmcc_respondEvent and
 * switch the loading indicator.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVWebViewController.h"

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceBase.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVImages.h"

std::shared_ptr<ZVNavigationController> ZVWebViewController::navigationWithCarrierConfiguration(
    std::shared_ptr<ZVLoginCarrierConfiguration> configuration) {
    if (!configuration) return nullptr;
    // A default model is converted only when no window configuration exists, so one already set is
    // kept. The call acts on the caller's shared object, not on a copy.
    if (!configuration->windowConfiguration()) configuration->setConvertedModel(ZVCustomModel{});
    auto nav = navigationFor(std::make_shared<ZVWebViewController>(configuration));
    if (!nav) return nullptr;
    nav->setTransitioningDelegate(nullptr);
    nav->setModalPresentationStyle(platform::ModalPresentationStyle::OverFullScreen);
    if (const auto& web = configuration->appearanceWeb()) nav->navigationBar()->setBarTintColor(web->navigationBarColor());
    return nav;
}

void ZVWebViewController::viewDidLoad() {
    ZVCanvasViewController::viewDidLoad();
    configNavigationBar();
    hideNavigationBarSeparator();
}

void ZVWebViewController::configNavigationBar() {
    // May be null; the bar then gets the icon chosen for a null image and a title without text.
    const auto& web = loginConfiguration()->appearanceWeb();
    auto back = std::make_shared<platform::ImageView>(cmcc_navigationIcon(web ? web->topLeftImage : nullptr));
    back->sizeToFit();
    // Image views ignore touches by default, so the tap would not arrive without this.
    back->setUserInteractionEnabled(true);
    auto tap = std::make_shared<platform::GestureRecognizer>(platform::GestureRecognizer::Kind::Tap);
    // The page owns the bar item, which owns the view with this recognizer; a strong capture would
    // close the circle and keep the page alive.
    std::weak_ptr<ViewController> weak = weak_from_this();
    tap->addAction([weak](platform::GestureRecognizer&) {
        if (auto self = std::static_pointer_cast<ZVWebViewController>(weak.lock())) self->closePageAction();
    });
    back->addGestureRecognizer(tap);
    navigationItem()->setLeftBarButtonItem(std::make_shared<platform::BarButtonItem>(back));

    auto title = std::make_shared<platform::Label>();
    title->setAttributedText(web ? web->attributedTopTitle : nullptr);
    title->sizeToFit();
    navigationItem()->setTitleView(title);
}

void ZVWebViewController::hideNavigationBarSeparator() {
    auto nav = navigationController();
    if (!nav) return;
    const auto bar = nav->navigationBar();
    // The separator is an image view inside the bar's background.
    for (const auto& part : bar->subviews())
        for (const auto& sub : part->subviews())
            if (std::dynamic_pointer_cast<platform::ImageView>(sub)) sub->setHidden(true);
    bar->setShadowImage(platform::Image::emptyImage());
}

std::shared_ptr<ZVAppearanceCanvasView> ZVWebViewController::contentView() {
    // Later calls return the same view, so an address set after the first call is not loaded.
    if (contentView_) return contentView_;
    auto page = std::make_shared<ZVAppearanceWebView>(view()->bounds());
    page->setTouchEventDelegate(std::static_pointer_cast<ZVCanvasViewController>(shared_from_this()));
    page->setAppearance(loginConfiguration()->appearanceWeb());
    page->loadPrivacyURL(privacyURL_);
    contentView_ = page;
    return contentView_;
}

void ZVWebViewController::cmcc_respondEvent(const std::string& event, const platform::Value&) {
    if (event == kZVWebStartLoadingEvent) startLoading();
    else if (event == kZVWebFinishLoadingEvent) stopLoading();
}

void ZVWebViewController::closePageAction() {
    // Dismissing through the navigation controller takes the bar and the page away together.
    if (auto nav = navigationController()) nav->dismissViewControllerAnimated(true, nullptr);
    else dismissViewControllerAnimated(true, nullptr);
}
