/*
 * Refuses edit actions and switches off long-press recognizers before the base class receives
 * them.
 */
#include "page/NVKTextView.h"

#include "platform/device/DeviceProfile.h"

bool NVKTextView::canPerformAction(const std::string& action) {
    (void)action;
    platform::MenuController::sharedMenuController().hideMenu();
    return false;
}

void NVKTextView::addGestureRecognizer(std::shared_ptr<platform::GestureRecognizer> recognizer) {
    // The recognizer is disabled, not dropped, so the base call below still gets it.
    if (recognizer && recognizer->kind() == platform::GestureRecognizer::Kind::LongPress &&
        platform::DeviceProfile::current()->systemVersionNumber() >= 10.0)
        recognizer->setEnabled(false);
    TextView::addGestureRecognizer(std::move(recognizer));
}
