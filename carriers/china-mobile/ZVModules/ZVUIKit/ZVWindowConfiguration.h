// ZVWindowConfiguration: how the page is presented, filled from the application's model and read by
// the page's controllers. A plain value holder.
#pragma once

#include "platform/uikit/Geometry.h"

struct ZVWindowConfiguration {
    bool windowMode = false;
    platform::Size windowSizeScale;  // width and height factors of the screen
    platform::Size controllerSize;
    double cornerRadius = 0;
    unsigned direction = 0;  // 0 bottom, 1 right, 2 top, 3 left
    long orientation = 0;    // device orientation while shown; 0 keeps the current one
    long modalPresentationStyle = 0;
    long modalTransitionStyle = 0;
    long statusBarStyle = 0;
};
