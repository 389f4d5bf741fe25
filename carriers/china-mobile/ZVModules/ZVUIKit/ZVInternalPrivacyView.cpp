/*
 * Joins a check box and a linked text into one terms area and passes their events to a weakly held
 * delegate. Instances must come from make, since build needs a shared owner for the text view's
 * delegate and the box's action. Set the images before the text: setCheckedImage gives the box its
 * size, and setAttributedPrivacyText places the text beside the box and sizes the whole view from
 * both.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalPrivacyView.h"

std::shared_ptr<ZVInternalPrivacyView> ZVInternalPrivacyView::make(platform::Rect frame) {
    auto view = std::make_shared<ZVInternalPrivacyView>(frame);
    view->build();
    return view;
}

void ZVInternalPrivacyView::build() {
    setUserInteractionEnabled(true);
    textView_ = std::make_shared<platform::TextView>();
    textView_->setFrame(bounds());
    textView_->setDelegate(std::dynamic_pointer_cast<ZVInternalPrivacyView>(shared_from_this()));
    textView_->setEditable(false);
    textView_->setScrollEnabled(false);
    textView_->setShowsIndicators(false);
    textView_->setTextContainerInset({});
    textView_->setContentInset({});
    textView_->setBackgroundColor(platform::Color::clearColor());
    addSubview(textView_);

    checkbox_ = std::make_shared<ZVInternalPrivacyCheckbox>();
    // Set before the box has a size, so the insets stay zero and the links beside it stay tappable.
    checkbox_->setHitScale(3);
    std::weak_ptr<ZVInternalPrivacyView> weak = std::dynamic_pointer_cast<ZVInternalPrivacyView>(shared_from_this());
    // The view owns the box and the box keeps this action, so a strong capture would form a cycle
    // and the view would never be freed.
    checkbox_->addTouchUpInsideAction([weak](platform::Control&) {
        if (auto self = weak.lock()) self->checkboxAction();
    });
    addSubview(checkbox_);
}

// Sets the state from code without telling the delegate, unlike a tap, which goes through
// checkboxAction. The box's selected state and abide_ must change together.
void ZVInternalPrivacyView::setAbide(bool abide) {
    checkbox_->setSelected(abide);
    abide_ = abide;
}

void ZVInternalPrivacyView::setCheckedImage(std::shared_ptr<platform::Image> checked,
                                            std::shared_ptr<platform::Image> unchecked, double sideLength) {
    const double side = sideLength > 12 ? sideLength : 12;
    checkbox_->setFrame({0, 0, side, side});
    checkbox_->setBackgroundImage(std::move(unchecked), platform::ControlStateNormal);
    checkbox_->setBackgroundImage(std::move(checked), platform::ControlStateSelected);
}

// Styles a copy, so the caller's text keeps its own paragraph style. The spacing and wrapping must
// be applied before measuring, because they decide the height.
void ZVInternalPrivacyView::setAttributedPrivacyText(const platform::AttributedString& text, double maxWidth,
                                                     platform::TextAttributes linkAttributes) {
    auto styled = text.copy();
    platform::ParagraphStyle style;
    style.lineSpacing = 5;
    style.alignment = static_cast<long>(platform::TextAlignment::Left);
    style.lineBreakMode = platform::LineBreakMode::ByCharWrapping;
    styled->addParagraphStyle(style, {0, styled->length()});
    textView_->setAttributedText(styled);
    textView_->setLinkTextAttributes(std::move(linkAttributes));

    // The unbounded height lets the text take as many lines as it needs within maxWidth.
    const platform::Size fit = textView_->sizeThatFits({maxWidth, std::numeric_limits<double>::infinity()});
    // The text starts 1.5 points right of the box, at x 13.5 for a 12-point box. The view keeps
    // its origin and takes its height from the text.
    textView_->setFrame({checkbox_->frame().maxX() + 1.5, textView_->frame().y(), fit.width, fit.height});
    setFrame({frame().origin, {checkbox_->frame().width() + fit.width, fit.height}});
}

// The new state is the opposite of what the box shows now. Both copies are updated before the
// delegate is called, so a delegate that reads abide() already sees the new value.
void ZVInternalPrivacyView::checkboxAction() {
    const bool abide = !checkbox_->isSelected();
    checkbox_->setSelected(abide);
    abide_ = abide;
    if (auto d = privacyDelegate.lock()) d->privacyViewDidAbidePrivacy(*this, abide);
}

// The answer is false even when the delegate is gone; the tap then has no effect.
bool ZVInternalPrivacyView::textViewShouldInteractWithURL(platform::TextView&, const std::string& url,
                                                         platform::Range) {
    if (auto d = privacyDelegate.lock()) d->privacyViewDidTouchPrivacyURL(*this, url);
    return false;
}

// Acts only on a selection with some length. If the reset triggers this method again, the length
// is 0 and the chain ends there.
void ZVInternalPrivacyView::textViewDidChangeSelection(platform::TextView& textView) {
    if (textView.selectedRange().length > 0) textView.setSelectedRange({0, 0});
}
