// ZVAppearanceLogin: what every login page shows on its login button: the title and the normal and
// disabled backgrounds (the package's blue and grey unless replaced).
#pragma once

#include <memory>

#include "platform/uikit/AttributedString.h"
#include "platform/uikit/Image.h"

class ZVAppearanceLogin {
public:
    ZVAppearanceLogin();
    virtual ~ZVAppearanceLogin() = default;

    virtual std::shared_ptr<platform::AttributedString> loginBtnText() const { return loginBtnText_; }
    void setLoginBtnText(std::shared_ptr<platform::AttributedString> text) { loginBtnText_ = std::move(text); }

    std::shared_ptr<platform::Image> loginBtnNormalImg;
    std::shared_ptr<platform::Image> loginBtnSelectedImg;  // shown while the button is disabled

protected:
    std::shared_ptr<platform::AttributedString> loginBtnText_;
};
