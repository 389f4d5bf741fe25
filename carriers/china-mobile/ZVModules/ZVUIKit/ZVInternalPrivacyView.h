// ZVInternalPrivacyView: the terms area: a check box and, beside it, the terms text with its links.
// Link taps are reported to the delegate and never opened by the text view; a selection is cleared
// at once. Main thread only.
#pragma once

#include <limits>
#include <memory>
#include <string>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalPrivacyCheckbox.h"
#include "platform/uikit/AttributedString.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/View.h"

class ZVInternalPrivacyView;

class ZVInternalPrivacyViewTouchDelegate {
public:
    virtual ~ZVInternalPrivacyViewTouchDelegate() = default;
    virtual void privacyViewDidTouchPrivacyURL(ZVInternalPrivacyView& view, const std::string& url) = 0;
    virtual void privacyViewDidAbidePrivacy(ZVInternalPrivacyView& view, bool abide) = 0;
};

class ZVInternalPrivacyView final : public platform::View, public platform::TextViewDelegate {
public:
    static std::shared_ptr<ZVInternalPrivacyView> make(platform::Rect frame);
    explicit ZVInternalPrivacyView(platform::Rect frame) : View(frame) {}
    std::string className() const override { return "ZVInternalPrivacyView"; }

    bool abide() const { return abide_; }
    void setAbide(bool abide);
    std::weak_ptr<ZVInternalPrivacyViewTouchDelegate> privacyDelegate;
    const std::shared_ptr<ZVInternalPrivacyCheckbox>& privacyCheckbox() const { return checkbox_; }
    const std::shared_ptr<platform::TextView>& privacyTextView() const { return textView_; }

    // A side length of 12 or less gives 12.
    void setCheckedImage(std::shared_ptr<platform::Image> checked, std::shared_ptr<platform::Image> unchecked,
                         double sideLength);
    void setAttributedPrivacyText(const platform::AttributedString& text, double maxWidth,
                                  platform::TextAttributes linkAttributes);
    void checkboxAction();

    bool textViewShouldInteractWithURL(platform::TextView& textView, const std::string& url,
                                       platform::Range range) override;
    void textViewDidChangeSelection(platform::TextView& textView) override;

private:
    void build();
    bool abide_ = false;
    std::shared_ptr<ZVInternalPrivacyCheckbox> checkbox_;
    std::shared_ptr<platform::TextView> textView_;
};
