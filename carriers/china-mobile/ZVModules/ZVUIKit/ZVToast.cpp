/*
 * Shows a text in an alert view placed over another view and takes such alert views away again.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVToast.h"

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceBase.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalAlertView.h"

void cmcc_showToast(const std::shared_ptr<platform::View>& view, const std::string& text) {
    // Built on the first call and shared by later toasts.
    static const auto background = platform::Image::filled({4, 4}, 2, ZVAppearanceHexAlphaColor(0x000000, 0.7));
    ZVInternalAlertView::showAlertText(text, background, view);
}

void cmcc_hideToast(const std::shared_ptr<platform::View>& view) {
    if (!view) return;
    // A copy of the list, because removing a view changes the original during the loop.
    const auto subviews = view->subviews();
    for (const auto& v : subviews)
        if (std::dynamic_pointer_cast<ZVInternalAlertView>(v)) v->removeFromSuperview();
}
