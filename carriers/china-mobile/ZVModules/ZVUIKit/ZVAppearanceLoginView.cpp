#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceLoginView.h"

ZVAppearanceLoginView::ZVAppearanceLoginView(platform::Rect frame) : ZVAppearanceCanvasView(frame) {}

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

void ZVAppearanceLoginView::setAppearance(const std::shared_ptr<ZVAppearanceLogin>& appearance) {
    if (appearance) configLoginAppearance(*appearance);
}

void ZVAppearanceLoginView::configLoginAppearance(const ZVAppearanceLogin& appearance) {
    const auto& button = loginButton();
    button->setAttributedTitle(appearance.loginBtnText(), platform::ControlStateNormal);
    button->setBackgroundImage(appearance.loginBtnNormalImg, platform::ControlStateNormal);
    button->setBackgroundImage(appearance.loginBtnSelectedImg, platform::ControlStateDisabled);
}
