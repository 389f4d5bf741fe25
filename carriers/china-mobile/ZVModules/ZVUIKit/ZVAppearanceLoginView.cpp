/*
 * Builds and fills the views that login pages have in common. Each child view is made and added on
 * first access, so callers go through the accessors and never meet a null one. setAppearance fills
 * in content and sizes and stores the vertical offsets; layoutLogoSloganAndSwitch later turns
 * those sizes and offsets into positions. The layout step therefore needs both the appearance and
 * the login button's final frame to be in place first.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceLoginView.h"

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceAuth.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceBase.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Font.h"

namespace {

// Edges that touch count as inside, so a view exactly as wide as the page still passes.
bool inside(const platform::Rect& frame, const platform::Rect& bounds) {
    return frame.minX() >= bounds.minX() && frame.minY() >= bounds.minY() && frame.maxX() <= bounds.maxX() &&
           frame.maxY() <= bounds.maxY();
}

// An offset left open holds the huge not-set marker; as 0 it leaves the view at its default place.
double finiteOr0(double v) { return ZVAppearanceIsSet(v) ? v : 0; }

}  // namespace

ZVAppearanceLoginView::ZVAppearanceLoginView(platform::Rect frame) : ZVAppearanceCanvasView(frame) {}

// Needs the view to be owned by a shared_ptr already, because of shared_from_this, so it can't be
// called from a constructor. The action holds the view weakly: the view owns the button and the
// button owns the action, so a strong capture would keep all of them alive for good.
const std::shared_ptr<platform::Button>& ZVAppearanceLoginView::loginButton() {
    if (!loginButton_) {
        loginButton_ = std::make_shared<platform::Button>();
        std::weak_ptr<View> weak = shared_from_this();
        loginButton_->addTouchUpInsideAction([weak](platform::Control& c) {
            if (auto self = std::dynamic_pointer_cast<ZVAppearanceLoginView>(weak.lock()))
                self->loginButtonAction(static_cast<platform::Button&>(c));
        });
        addSubview(loginButton_);
    }
    return loginButton_;
}

const std::shared_ptr<platform::Button>& ZVAppearanceLoginView::switchAccountButton() {
    if (!switchAccountButton_) {
        switchAccountButton_ = std::make_shared<platform::Button>();
        std::weak_ptr<View> weak = shared_from_this();
        switchAccountButton_->addTouchUpInsideAction([weak](platform::Control& c) {
            if (auto self = std::dynamic_pointer_cast<ZVAppearanceLoginView>(weak.lock()))
                self->switchAccountButtonAction(static_cast<platform::Button&>(c));
        });
        addSubview(switchAccountButton_);
    }
    return switchAccountButton_;
}

const std::shared_ptr<platform::ImageView>& ZVAppearanceLoginView::logoImageView() {
    if (!logoImageView_) {
        logoImageView_ = std::make_shared<platform::ImageView>();
        addSubview(logoImageView_);
    }
    return logoImageView_;
}

const std::shared_ptr<platform::Label>& ZVAppearanceLoginView::sloganLabel() {
    if (!sloganLabel_) {
        sloganLabel_ = std::make_shared<platform::Label>();
        addSubview(sloganLabel_);
    }
    return sloganLabel_;
}

// A null appearance changes nothing. A plain ZVAppearanceLogin sets only the login button; the
// rest needs the cast to ZVAppearanceAuth to succeed.
void ZVAppearanceLoginView::setAppearance(const std::shared_ptr<ZVAppearanceLogin>& appearance) {
    if (!appearance) return;
    configLoginAppearance(*appearance);
    auto a = std::dynamic_pointer_cast<ZVAppearanceAuth>(appearance);
    if (!a) return;

    const auto& logo = logoImageView();
    logo->setImage(a->logoImage);
    // The given size, else the image's own.
    platform::Size size = a->logoSize;
    // Both sides must be positive for the given size to count: 100 x 0 falls back to the image's
    // size, or to an empty size without an image.
    if (!(size.width > 0 && size.height > 0)) size = a->logoImage ? a->logoImage->size() : platform::Size{};
    logo->setFrame({{0, 0}, size});
    logo->setContentMode(platform::ContentMode::ScaleAspectFit);
    logo->setHidden(a->logoHidden || !a->logoImage);
    logoOffsetY_ = finiteOr0(a->logoOffsetY);

    const auto& slogan = sloganLabel();
    platform::TextAttributes sloganAttributes;
    sloganAttributes.font = platform::Font::systemFontOfSize(12);
    sloganAttributes.foregroundColor = ZVAppearanceHexColor(0x999999);
    slogan->setAttributedText(platform::AttributedString::make(sloganText_, sloganAttributes));
    slogan->setTextAlignment(platform::TextAlignment::Center);
    slogan->sizeToFit();
    slogan->setHidden(sloganText_.empty());
    sloganOffsetY_ = finiteOr0(a->sloganOffsetY);

    const auto& change = switchAccountButton();
    change->setAttributedTitle(platform::AttributedString::make(a->switchAccountText(), a->switchAccountAttributes()),
                               platform::ControlStateNormal);
    // Layout reads the size back from the frame, so it has to be fitted after the title is set.
    change->sizeToFit();
    change->setHidden(a->switchAccountHidden);
    switchAccountOffsetY_ = finiteOr0(a->switchAccountOffsetY);
}

void ZVAppearanceLoginView::layoutLogoSloganAndSwitch() {
    // Gaps are scaled to the screen height against 667 points: on a 736-point screen the logo's 60
    // becomes about 66.2.
    const double kH = platform::Screen::mainScreen().bounds.size.height / 667;
    const double W = frame().width();
    const auto place = [this, W](platform::View& v, double y, double offset) {
        const platform::Size size = v.frame().size;
        platform::Rect f{(W - size.width) / 2, y + offset, size.width, size.height};
        // The whole frame is tested, so a view wider than the page also loses its offset.
        if (!inside(f, bounds())) f.origin.y = y;
        v.setFrame(f);
    };
    place(*logoImageView(), 60 * kH, logoOffsetY_);
    // The order matters from here: the slogan hangs from the login button's frame, and the
    // switch-account button from the slogan's new frame.
    place(*sloganLabel(), loginButton()->frame().maxY() + 12 * kH, sloganOffsetY_);
    // A hidden slogan takes no room; the switch-account button then moves up to sit 12 scaled
    // points under the login button.
    const double below = sloganLabel()->isHidden() ? loginButton()->frame().maxY() : sloganLabel()->frame().maxY();
    place(*switchAccountButton(), below + 12 * kH, switchAccountOffsetY_);
}

void ZVAppearanceLoginView::configLoginAppearance(const ZVAppearanceLogin& appearance) {
    const auto& button = loginButton();
    button->setAttributedTitle(appearance.loginBtnText(), platform::ControlStateNormal);
    button->setBackgroundImage(appearance.loginBtnNormalImg, platform::ControlStateNormal);
    button->setBackgroundImage(appearance.loginBtnSelectedImg, platform::ControlStateDisabled);
}
