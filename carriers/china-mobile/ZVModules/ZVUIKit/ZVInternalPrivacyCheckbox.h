// ZVInternalPrivacyCheckbox: the terms check box, whose touch area may be widened beyond its frame
// by edge insets (negative insets grow it).
#pragma once

#include "platform/uikit/View.h"

class ZVInternalPrivacyCheckbox final : public platform::Button {
public:
    std::string className() const override { return "ZVInternalPrivacyCheckbox"; }

    platform::EdgeInsets hitEdgeInsets() const { return hitEdgeInsets_; }
    void setHitEdgeInsets(platform::EdgeInsets insets) { hitEdgeInsets_ = insets; }
    double hitScale() const { return hitScale_; }
    // Insets of the button's size at this moment times the scale; a button without a size keeps
    // zero insets.
    void setHitScale(double scale);

    bool pointInside(platform::Point point) const override;

private:
    platform::EdgeInsets hitEdgeInsets_;
    double hitScale_ = 0;
};
