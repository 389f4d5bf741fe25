// Short messages over a view (the page's tip texts), shown with ZVInternalAlertView.
#pragma once

#include <string>

#include "platform/uikit/View.h"

void cmcc_showToast(const std::shared_ptr<platform::View>& view, const std::string& text);
// Removes every message shown over the view.
void cmcc_hideToast(const std::shared_ptr<platform::View>& view);
