/*
 * Shows a message box that runs its own life cycle once showAlertText has started it. The order
 * there matters: the alert joins its host first, because setAlertText measures against the
 * superview, and the text is laid out before show starts the fade. After the fade in, a delayed
 * block on the main queue fades the alert out and takes it off its host. The host's view tree owns
 * the alert meanwhile, so a caller may drop the returned pointer.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalAlertView.h"

#include <limits>

#include "platform/dispatch/Dispatch.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Font.h"
#include "platform/uikit/TextLayout.h"

ZVInternalAlertView::ZVInternalAlertView(platform::Rect frame) : View(frame) {
    setAlpha(0);
    setBackgroundColor(platform::Color::clearColor());
    // Above the page's own views, whatever is added after it.
    setZPosition(30000000);
    titleLabel_ = std::make_shared<platform::Label>();
    // Zero lifts the line limit, so the label can show as many lines as setAlertText measures.
    titleLabel_->setNumberOfLines(0);
    backgroundImageView_ = std::make_shared<platform::ImageView>();
    backgroundImageView_->addSubview(titleLabel_);
}

std::shared_ptr<ZVInternalAlertView> ZVInternalAlertView::showAlertText(const std::string& text,
                                                                        std::shared_ptr<platform::Image> background,
                                                                        const std::shared_ptr<platform::View>& view,
                                                                        double autoHideDelay) {
    if (!view) return nullptr;
    auto alert = std::make_shared<ZVInternalAlertView>(platform::Screen::mainScreen().bounds);
    view->addSubview(alert);
    alert->setAlertText(text, std::move(background));
    // Must come before show, which copies the delay; a later change does not affect a hide already
    // under way.
    alert->autoHideDelay = autoHideDelay;
    alert->show();
    return alert;
}

void ZVInternalAlertView::setAlertText(const std::string& text, std::shared_ptr<platform::Image> background) {
    // Added here, not in the constructor: a view has no owner to point its subviews at until then.
    if (backgroundImageView_->superview().get() != this) addSubview(backgroundImageView_);
    const auto holder = superview();
    // Without a superview the alert's own frame stands in as the area to lay out in.
    const platform::Size s = holder ? holder->frame().size : frame().size;
    platform::TextAttributes attributes;
    attributes.font = platform::Font::systemFontOfSize(14);
    attributes.foregroundColor = platform::Color::whiteColor();
    platform::ParagraphStyle style;
    style.lineSpacing = 5;
    style.alignment = static_cast<long>(platform::TextAlignment::Center);
    style.lineBreakMode = platform::LineBreakMode::ByCharWrapping;
    attributes.paragraphStyle = style;
    auto attributed = platform::AttributedString::make(text, attributes);
    platform::Size fit;
    // Empty text skips measuring, so the box is only as large as its padding.
    if (!text.empty()) {
        // Wrapping leaves 100 points free across the host: a 375-point wide host wraps the text at
        // 275.
        const auto lines = platform::layoutText(*attributed, s.width - 100, platform::LineBreakMode::ByCharWrapping,
                                                attributes.font);
        fit = platform::boundingSize(lines);
        // Spacing lies between lines only, so n lines add n - 1 gaps: three lines add 2 * 5 = 10
        // points. Without this the label would be too short for its last line.
        if (!lines.empty()) fit.height += style.lineSpacing * static_cast<double>(lines.size() - 1);
    }
    // The padding is 15 points on each side and 10 above and below, which must match the label's
    // origin of (15, 10) set at the end. The top edge is fixed 215 points above the host's bottom,
    // so longer text grows downwards: in a host 667 high the box starts at y 452.
    const double w = fit.width + 30, h = fit.height + 20;
    backgroundImageView_->setFrame({(s.width - w) / 2, s.height - 215, w, h});
    backgroundImageView_->setImage(std::move(background));
    titleLabel_->setAttributedText(attributed);
    titleLabel_->setFrame({15, 10, fit.width, fit.height});
}

void ZVInternalAlertView::show() {
    // The wait holds only a weak pointer, so an alert whose host goes away early is freed and the
    // delayed block does nothing. The fade out then captures a strong one, which keeps the alert
    // alive until its completion has removed it.
    std::weak_ptr<View> weak = shared_from_this();
    const double delay = autoHideDelay;
    animateWithDuration(0.5, 0, [this] { setAlpha(1); }, [weak, delay](bool) {
        platform::dispatch::after(delay, platform::dispatch::MainQueue::sharedRef(), [weak] {
            auto self = weak.lock();
            if (!self) return;
            animateWithDuration(0.5, 0, [self] { self->setAlpha(0); }, [self](bool) { self->removeFromSuperview(); });
        });
    });
}
