/*
 * Enlarges a button's touch area by edge insets, set directly or worked out from its size, which
 * the hit test then applies in place of the plain frame.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalPrivacyCheckbox.h"

// Vertical insets come from the height and horizontal ones from the width: a 20 by 20 box at scale
// 3 gets -60 on each side, a touch area of 140 by 140. Later frame changes do not update the
// insets.
void ZVInternalPrivacyCheckbox::setHitScale(double scale) {
    hitScale_ = scale;
    const double w = frame().width(), h = frame().height();
    hitEdgeInsets_ = {-h * scale, -w * scale, -h * scale, -w * scale};
}

// Zero insets, or a disabled, hidden or almost transparent box, leave the decision to the ordinary
// button test. Otherwise the left and top edges count as inside and the right and bottom edges do
// not.
bool ZVInternalPrivacyCheckbox::pointInside(platform::Point point) const {
    if (hitEdgeInsets_ == platform::EdgeInsets{} || !isEnabled() || isHidden() || alpha() <= 0.01)
        return Button::pointInside(point);
    const auto& in = hitEdgeInsets_;
    const double x = in.left, y = in.top;
    const double w = frame().width() - (in.left + in.right), h = frame().height() - (in.top + in.bottom);
    return point.x >= x && point.y >= y && point.x < x + w && point.y < y + h;
}
