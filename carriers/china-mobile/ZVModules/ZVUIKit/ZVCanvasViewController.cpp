/*
 * Runs the life of a page: a static factory wraps the controller in a navigation controller,
 * appearing adds the content view, and disappearing removes it. The content view reports both
 * moves back to the controller, which passes them to its event delegate. On the authorization
 * page, user actions arrive as named events in cmcc_respondEvent and go from there to the event
 * delegate or, for a login tap, to the login delegate. The loading indicator stays up from an
 * accepted login tap until the login delegate calls its completion.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVCanvasViewController.h"

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalLoadingView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVToast.h"

ZVCanvasViewController::ZVCanvasViewController(std::shared_ptr<ZVLoginCarrierConfiguration> configuration)
    : configuration_(std::move(configuration)), presentationManager_(std::make_shared<ZVPresentationManager>()) {
    // Without a configuration the presentation manager keeps its own defaults and no orientation
    // is forced.
    if (!configuration_) return;
    configuration_->forceDeviceOrientation();
    if (const auto& w = configuration_->windowConfiguration()) {
        presentationManager_->direction = w->direction;
        presentationManager_->controllerSize = w->controllerSize;
    }
}

std::shared_ptr<ZVNavigationController> ZVCanvasViewController::navigationFor(
    const std::shared_ptr<ZVCanvasViewController>& vc) {
    if (!vc || !vc->configuration_) return nullptr;
    auto nav = std::make_shared<ZVNavigationController>(vc);
    nav->setModalPresentationCapturesStatusBarAppearance(true);
    if (const auto& w = vc->configuration_->windowConfiguration())
        nav->setModalPresentationStyle(static_cast<platform::ModalPresentationStyle>(w->modalPresentationStyle));
    // The manager belongs to the page controller, so the direction and size read in the
    // constructor apply to this transition.
    nav->setTransitioningDelegate(vc->presentationManager_);
    return nav;
}

long ZVCanvasViewController::preferredStatusBarStyle() const {
    const auto& w = configuration_ ? configuration_->windowConfiguration() : nullptr;
    return w ? w->statusBarStyle : 0;
}

void ZVCanvasViewController::viewDidLoad() { view()->setBackgroundColor(platform::Color::whiteColor()); }

// Registers the controller as the view's delegate, without which entry and exit would not be
// reported. It needs shared ownership of the controller, so it can't run during construction.
std::shared_ptr<ZVAppearanceCanvasView> ZVCanvasViewController::contentView() {
    if (!contentView_) {
        contentView_ = std::make_shared<ZVAppearanceCanvasView>(view()->bounds());
        contentView_->setTouchEventDelegate(std::dynamic_pointer_cast<ZVCanvasViewController>(shared_from_this()));
    }
    return contentView_;
}

void ZVCanvasViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Skipped while the view is still on the page, for instance when a controller presented over
    // it closes, so entry is reported once per stay.
    if (!contentView_ || !contentView_->superview()) contentView()->moveToView(view());
}

void ZVCanvasViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    // A page covered by a controller it presented has not been left: its view stays in place and
    // its residence time keeps running.
    if (!presentedViewController() && contentView_) contentView_->removeFromView();
}

void ZVCanvasViewController::startLoading() { ZVInternalLoadingView::startLoadingInSuperView(view()); }

void ZVCanvasViewController::stopLoading() { ZVInternalLoadingView::stopLoadingInSuperView(view()); }

void ZVCanvasViewController::appearanceViewDidMoveToView(ZVAppearanceCanvasView&) {
    if (auto d = eventDelegate()) d->canvasViewControllerDidEnter(*this);
}

void ZVCanvasViewController::appearanceViewDidRemoveFromView(ZVAppearanceCanvasView& view) {
    if (auto d = eventDelegate()) {
        d->canvasViewControllerDidExitWithResidencetime(*this, view.residenceTime());
        stopLoading();
    }
}

void ZVLoginViewController::showAlertWithMessage(const std::string& message) { cmcc_showToast(view(), message); }

std::shared_ptr<ZVNavigationController> ZVAuthViewController::navigationWithCarrierConfiguration(
    std::shared_ptr<ZVLoginCarrierConfiguration> configuration) {
    if (!configuration) return nullptr;
    // An empty model stands in when the application described no page, because the window
    // configuration is dereferenced below and in contentView.
    if (!configuration->windowConfiguration()) configuration->setConvertedModel(ZVCustomModel{});
    auto vc = std::make_shared<ZVAuthViewController>(configuration);
    auto nav = navigationFor(vc);
    if (!nav) return nullptr;
    const auto& w = *configuration->windowConfiguration();
    // A windowed page drops the presentation manager and uses the configured transition style
    // instead.
    if (w.windowMode) {
        nav->setTransitioningDelegate(nullptr);
        nav->setModalTransitionStyle(w.modalTransitionStyle);
    }
    // Replaces the presentation style that navigationFor took from the configuration, in both
    // modes.
    nav->setModalPresentationStyle(platform::ModalPresentationStyle::Custom);
    return nav;
}

// The delegate is stored twice: the base class uses its copy for entry and exit, this class uses
// its own for the authorization events.
void ZVAuthViewController::setAuthEventDelegate(const std::shared_ptr<ZVAuthViewControllerEventDelegate>& d) {
    setEventDelegate(d);
    authEventDelegate_ = d;
}

// Clear, unlike the base page, so that what lies behind shows around a windowed page; the page
// view brings its own white background.
void ZVAuthViewController::viewDidLoad() { view()->setBackgroundColor(platform::Color::clearColor()); }

void ZVAuthViewController::viewWillAppear(bool animated) {
    ZVLoginViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true, animated);
}

// Dereferences the configuration and its window configuration without a check, so the controller
// should come from navigationWithCarrierConfiguration, which makes sure of both.
std::shared_ptr<ZVAppearanceCanvasView> ZVAuthViewController::contentView() {
    if (contentView_) return contentView_;
    const auto& config = *loginConfiguration();
    const auto& w = *config.windowConfiguration();
    platform::Rect frame = view()->bounds();
    if (w.windowMode) {
        // Scales and centres the window: bounds of 375 x 667 with scales 0.8 and 0.5 give 300 x
        // 333.5 at (37.5, 166.75).
        const double width = frame.width() * w.windowSizeScale.width, height = frame.height() * w.windowSizeScale.height;
        frame = {(frame.width() - width) / 2, (frame.height() - height) / 2, width, height};
    }
    auto page = std::make_shared<ZVAppearanceAuthView>(frame);
    page->setCornerRadius(w.cornerRadius);
    page->setWindowMode(w.windowMode);
    page->setTouchEventDelegate(std::dynamic_pointer_cast<ZVCanvasViewController>(shared_from_this()));
    page->setSecurityPhone(config.securityPhone());
    // Must come before setAppearance, which builds the slogan label from this text.
    page->setSloganText(config.sloganText());
    page->setAppearance(config.appearanceAuth());
    page->setBackgroundColor(platform::Color::whiteColor());
    contentView_ = page;
    return contentView_;
}

void ZVAuthViewController::startLoading() {
    const auto& a = loginConfiguration()->appearanceAuth();
    // The application's own indicator goes into a full-size cover view, whose tag lets stopLoading
    // find it again.
    if (a && a->authLoadingViewBlock) {
        auto cover = std::make_shared<platform::View>(view()->bounds());
        cover->setTag(kCustomLoadingTag);
        view()->addSubview(cover);
        a->authLoadingViewBlock(cover);
        return;
    }
    ZVLoginViewController::startLoading();
}

void ZVAuthViewController::stopLoading() {
    // A cover on the page means the application's indicator was used; otherwise the package's own
    // is stopped.
    if (auto cover = view()->viewWithTag(kCustomLoadingTag)) {
        cover->removeFromSuperview();
        return;
    }
    ZVLoginViewController::stopLoading();
}

// Payloads are checked by type: the address must be a string and the terms state a number, else
// the event is dropped, as are unknown events.
void ZVAuthViewController::cmcc_respondEvent(const std::string& event, const platform::Value& data) {
    if (event == kZVAuthLoginEvent) {
        loginForData(data);
    } else if (event == kZVAuthSwitchEvent) {
        if (auto d = authEventDelegate()) d->authViewControllerDidSwitchAccount(*this, loginConfiguration()->isSmsAuthOn());
    } else if (event == kZVAuthTouchPrivacyURL) {
        if (auto d = authEventDelegate(); d && data.isString()) d->authViewControllerDidTouchPrivacyURL(*this, data.asString());
    } else if (event == kZVAuthCheckPrivacyState) {
        if (auto d = authEventDelegate(); d && data.isNumber()) d->authViewControllerDidTouchPrivacyForState(*this, data.asBool());
    }
}

// The number in the payload tells whether the terms are accepted. Without a login delegate the tap
// does nothing at all, not even report the state.
void ZVAuthViewController::loginForData(const platform::Value& data) {
    auto login = authDelegate_.lock();
    if (!login || !data.isNumber()) return;
    const bool accepted = data.asBool();
    // Called directly on this controller, so the event delegate hears the terms state before the
    // login starts or the tip appears.
    cmcc_respondEvent(kZVAuthCheckPrivacyState, data);
    if (accepted) {
        startLoading();
        // The completion may outlive the page; a weak reference keeps a pending login from holding
        // a closed page in memory.
        std::weak_ptr<ViewController> weak = shared_from_this();
        login->authViewControllerDidLoginAuthCompletion(*this, [weak](bool) {
            if (auto self = std::dynamic_pointer_cast<ZVAuthViewController>(weak.lock())) self->stopLoading();
        });
        return;
    }
    // Clears an earlier tip first, so repeated taps don't stack messages. Without a checkTipText
    // no new one appears.
    cmcc_hideToast(view());
    const auto& a = loginConfiguration()->appearanceAuth();
    if (a && a->checkTipText) cmcc_showToast(view(), *a->checkTipText);
}
