// NVKTextView: the agreement text. It answers link taps but offers no edit menu, never becomes first
// responder and, from system version 10.0, takes no long presses.
#pragma once

#include <string>

#include "platform/uikit/View.h"

class NVKTextView final : public platform::TextView {
public:
    std::string className() const override { return "NVKTextView"; }
    // Every edit-menu action is refused, and the shared menu is hidden.
    bool canPerformAction(const std::string& action) override;
    bool canBecomeFirstResponder() const override { return false; }
    bool becomeFirstResponder() override { return false; }
    void addGestureRecognizer(std::shared_ptr<platform::GestureRecognizer> recognizer) override;
};
