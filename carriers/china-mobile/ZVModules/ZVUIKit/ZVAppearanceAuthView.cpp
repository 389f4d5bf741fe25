/*
 * Turns a ZVAppearanceAuth into the frames of the authorization page and passes the page's touches
 * up the responder chain. setAppearance drives the layout in a fixed order, because later steps
 * read frames set by earlier ones: the login button hangs below the number, and the application's
 * block gets the finished frames. The masked number and the window mode are read during that pass,
 * so they must be set before it. Subviews are made on first access. The login button's enabled
 * state depends on both the terms' acceptance and toastEnable_, which the layout pass sets.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceAuthView.h"

#include <limits>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalPrivacyResolver.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVResponder.h"
#include "platform/uikit/Application.h"

namespace {

// Ratios of the main screen to 375 x 667, not of this view: in a smaller window the defaults still
// scale with the screen. A 414 x 736 screen gives kW 1.104 and kH about 1.103. A square screen
// counts as portrait.
struct Scale {
    double kW, kH;
    bool landscape;
};

Scale screenScale() {
    const platform::Size s = platform::Screen::mainScreen().bounds.size;
    return {s.width / 375, s.height / 667, s.width > s.height};
}

// A finger reaches the middle of the frame.
bool reachable(const platform::Rect& frame, const platform::Rect& bounds) {
    return frame.width() > 0 && frame.height() > 0 && frame.midX() >= bounds.minX() && frame.midX() <= bounds.maxX() &&
           frame.midY() >= bounds.minY() && frame.midY() <= bounds.maxY();
}

// Touching an edge still counts as inside. A NaN coordinate fails the comparisons, so such a frame
// takes the caller's fallback.
bool inside(const platform::Rect& frame, const platform::Rect& bounds) {
    return frame.minX() >= bounds.minX() && frame.minY() >= bounds.minY() && frame.maxX() <= bounds.maxX() &&
           frame.maxY() <= bounds.maxY();
}

}  // namespace

const std::shared_ptr<platform::ImageView>& ZVAppearanceAuthView::backgroundImageView() {
    if (!backgroundImageView_) {
        backgroundImageView_ = std::make_shared<platform::ImageView>();
        backgroundImageView_->setFrame(bounds());
        // Index 0 keeps the image behind subviews that were added earlier.
        insertSubviewAtIndex(backgroundImageView_, 0);
    }
    return backgroundImageView_;
}

const std::shared_ptr<platform::Label>& ZVAppearanceAuthView::phoneNumberLabel() {
    if (!phoneNumberLabel_) {
        phoneNumberLabel_ = std::make_shared<platform::Label>();
        addSubview(phoneNumberLabel_);
    }
    return phoneNumberLabel_;
}

const std::shared_ptr<ZVInternalPrivacyView>& ZVAppearanceAuthView::privacyView() {
    if (!privacyView_) {
        privacyView_ = ZVInternalPrivacyView::make({});
        // shared_from_this needs a shared_ptr that already owns this view, so this accessor must
        // not be reached from a constructor.
        privacyView_->privacyDelegate = std::dynamic_pointer_cast<ZVAppearanceAuthView>(shared_from_this());
        addSubview(privacyView_);
    }
    return privacyView_;
}

void ZVAppearanceAuthView::setAppearance(const std::shared_ptr<ZVAppearanceLogin>& appearance) {
    ZVAppearanceLoginView::setAppearance(appearance);
    auto auth = std::dynamic_pointer_cast<ZVAppearanceAuth>(appearance);
    // Any other appearance type gets the base class's handling only.
    if (!auth) return;
    layoutBackground(*auth);
    layoutNumber(*auth);
    layoutLoginButton(*auth);
    layoutLogoSloganAndSwitch();
    layoutPrivacy(*auth);
    callAuthViewBlock(*auth);
}

void ZVAppearanceAuthView::setWindowMode(bool windowMode) {
    ZVAppearanceLoginView::setWindowMode(windowMode);
    if (windowMode) setClipsToBounds(true);
}

void ZVAppearanceAuthView::layoutBackground(ZVAppearanceAuth& a) {
    // Returns before the accessor, so a page without an image never creates the image view here.
    if (!a.backGroundImage) return;
    backgroundImageView()->setImage(a.backGroundImage);
}

void ZVAppearanceAuthView::layoutNumber(ZVAppearanceAuth& a) {
    const Scale k = screenScale();
    const double W = frame().width(), H = frame().height();
    const auto& label = phoneNumberLabel();
    label->setAttributedText(platform::AttributedString::make(securityPhone_, a.phoneNumberAttributes()));
    // The size must be known before the centring below: a label 135 wide on a 375 wide page starts
    // at x = 120.
    label->sizeToFit();
    const platform::Size size = label->frame().size;
    const platform::Point origin{(W - size.width) / 2, 140 * k.kH};
    platform::Rect f{origin, size};
    // The offset shifts the centred x, while the bottom margin replaces y: page height 667, label
    // height 24 and margin 500 give y = 143.
    if (ZVAppearanceIsSet(a.phoneNumberOffsetPoint.x)) f.origin.x += a.phoneNumberOffsetPoint.x;
    if (ZVAppearanceIsSet(a.phoneNumberBottomMargin)) f.origin.y = H - size.height - a.phoneNumberBottomMargin;
    // Both adjustments are dropped together, even if only one of them pushed the label out.
    if (!inside(f, bounds())) f.origin = origin;
    label->setFrame(f);
}

void ZVAppearanceAuthView::layoutLoginButton(ZVAppearanceAuth& a) {
    const Scale k = screenScale();
    const double W = frame().width(), H = frame().height();
    const auto& button = loginButton();
    toastEnable_ = a.checkTipText.has_value();
    button->setAttributedTitle(a.loginBtnText(), platform::ControlStateNormal);
    button->setBackgroundImage(a.loginBtnNormalImg, platform::ControlStateNormal);
    button->setBackgroundImage(a.loginBtnSelectedImg, platform::ControlStateDisabled);
    // With a tip text the button stays enabled before acceptance, so that a tap can still reach
    // loginButtonAction and be reported.
    button->setEnabled(a.privacyState || toastEnable_);

    const double defaultX = k.landscape ? W / 3 : 45 * k.kW;
    const double defaultY = phoneNumberLabel()->frame().maxY() + 10 * k.kH;
    const double x = ZVAppearanceIsSet(a.loginBtnOriginXL) ? a.loginBtnOriginXL : defaultX;
    double y = defaultY;
    // The bottom margin wins over the top offset when both are set.
    if (ZVAppearanceIsSet(a.loginBtnBottomMargin)) y = H - a.loginBtnHeight - a.loginBtnBottomMargin;
    else if (ZVAppearanceIsSet(a.loginBtnOffsetY)) y = a.loginBtnOffsetY;
    // Without a right margin the left one is mirrored: x = 20 on a 375 wide page gives a width of
    // 335.
    const double right = ZVAppearanceIsSet(a.loginBtnOriginXR) ? a.loginBtnOriginXR : x;
    double width = W - (x + right);
    if (k.landscape) width = std::max(width, W / 3);
    platform::Rect f{x, y, width, a.loginBtnHeight};
    if (!inside(f, bounds())) {
        // Portrait keeps its x and width and only moves back to the default y, so the frame can
        // still be unusable; the next check covers that.
        if (k.landscape) f.origin.x = f.size.width = W / 3;
        f.origin.y = defaultY;
    }
    // Margins or a height that leave the button no place on the page would lock the user out: the
    // default frame instead.
    if (!reachable(f, bounds())) {
        const double w = k.landscape ? W / 3 : W - 2 * defaultX;
        // The height is fixed here because loginBtnHeight may be the cause: a height of 0 fails
        // reachable.
        f = {defaultX, defaultY, w, 40};
    }
    button->setFrame(f);
}

void ZVAppearanceAuthView::layoutPrivacy(ZVAppearanceAuth& a) {
    const Scale k = screenScale();
    const double W = frame().width(), H = frame().height();
    const auto& area = privacyView();
    area->setAbide(a.privacyState);
    double side = a.checkBoxSideLength;
    area->setCheckedImage(a.privacyCheckedImg(), a.privacyUncheckedImg(), side);

    ZVInternalPrivacyResolver resolver(a.privacyTemplate(), a.appPrivacies);
    resolver.detectedPlaceholder = "&&";
    if (a.enableGuillemet) resolver.enclosePrivacyMark = "《》";
    const auto text = resolver.resolvedPrivacyWithAttributes(a.privacyAttributes.value_or(platform::TextAttributes{}));

    const double defaultMargin = windowMode() && k.landscape ? 15 : 45 * k.kW;
    double left = defaultMargin, right = defaultMargin;
    // Both margins are needed; one alone is ignored.
    if (ZVAppearanceIsSet(a.privacyOriginXL) && ZVAppearanceIsSet(a.privacyOriginXR)) {
        left = a.privacyOriginXL;
        right = a.privacyOriginXR;
    }
    // Margins that leave the terms no width (or are not numbers one can lay out by) take the default.
    if (!(W - (left + right) > side)) left = right = defaultMargin;
    platform::TextAttributes links;
    links.foregroundColor = a.privacyColor();

    // Kept as a lambda because the check box's side may change below, and the area must then be
    // measured and placed again.
    const auto place = [&] {
        area->setAttributedPrivacyText(*text, W - (left + right), links);
        const platform::Size size = area->frame().size;
        const double x = a.privacyAligment == 1 ? (W - size.width) / 2 : left;
        double y;
        if (ZVAppearanceIsSet(a.privacyOffsetY)) {
            y = a.privacyOffsetY;
        } else {
            // A margin of 0 or less counts as not set.
            const double bottom = ZVAppearanceIsSet(a.privacyBottomMargin) && a.privacyBottomMargin > 0
                                      ? a.privacyBottomMargin
                                      : 15 * k.kH;
            y = H - size.height - bottom;
        }
        platform::Rect f{{x, y}, size};
        // Only y falls back; x stays. With page height 667, area height 60 and kH 1, y becomes
        // 592.
        if (!inside(f, bounds())) f.origin.y = H - size.height - 15 * k.kH;
        area->setFrame(f);
    };
    place();
    // A check box too large for the page would leave the user no way to accept the terms: it takes
    // the smallest side instead.
    platform::Rect box = area->privacyCheckbox()->frame();
    // The box's frame is relative to the terms area; reachable compares in page coordinates.
    box.origin.x += area->frame().x();
    box.origin.y += area->frame().y();
    if (side > 12 && !reachable(box, bounds())) {
        side = 12;
        area->setCheckedImage(a.privacyCheckedImg(), a.privacyUncheckedImg(), side);
        place();
    }
}

void ZVAppearanceAuthView::callAuthViewBlock(ZVAppearanceAuth& a) {
    if (!a.authViewBlock) return;
    const auto& area = privacyView();
    const platform::Rect areaFrame = area->frame();
    platform::Rect box = area->privacyCheckbox()->frame();
    box.origin = areaFrame.origin;
    platform::Rect text = area->privacyTextView()->frame();
    text.origin.x += areaFrame.x();
    text.origin.y = areaFrame.y();
    a.authViewBlock(shared_from_this(), phoneNumberLabel()->frame(), loginButton()->frame(), box, text);
}

// After acceptance the event carries the button's state. Before it, a tap sends false if a tip
// text was given, and nothing otherwise.
void ZVAppearanceAuthView::loginButtonAction(platform::Button& button) {
    if (privacyView()->abide()) {
        cmcc_respondEvent(*this, kZVAuthLoginEvent, platform::Value(button.isEnabled()));
    } else if (toastEnable_) {
        cmcc_respondEvent(*this, kZVAuthLoginEvent, platform::Value(false));
    }
}

void ZVAppearanceAuthView::switchAccountButtonAction(platform::Button&) {
    cmcc_respondEvent(*this, kZVAuthSwitchEvent, platform::Value(std::string()));
}

void ZVAppearanceAuthView::privacyViewDidTouchPrivacyURL(ZVInternalPrivacyView&, const std::string& url) {
    cmcc_respondEvent(*this, kZVAuthTouchPrivacyURL, platform::Value(url));
}

void ZVAppearanceAuthView::privacyViewDidAbidePrivacy(ZVInternalPrivacyView&, bool abide) {
    // Same rule as in layoutLoginButton: withdrawing acceptance disables the button only when
    // there is no tip text.
    loginButton()->setEnabled(abide || toastEnable_);
    cmcc_respondEvent(*this, kZVAuthCheckPrivacyState, platform::Value(abide));
}
