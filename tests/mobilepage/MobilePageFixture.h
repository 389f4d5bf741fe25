// The China Mobile page suites' common ground: a 375 x 667 phone at scale 2 with a 20-point status
// bar, the deterministic text measurer, and a portrait device.
#pragma once

#include <gtest/gtest.h>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Settings.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Font.h"

namespace mobilepagetest {

class MobilePageTest : public ::testing::Test {
protected:
    void SetUp() override { setScreen(375, 667); }

    static void setScreen(double width, double height) {
        platform::DeviceProfile p;
        p.systemVersion = "13.5";
        p.bundleIdentifier = "com.example.mobilepagetest";
        p.screen.width = width;
        p.screen.height = height;
        p.screen.scale = 2;
        p.screen.statusBarHeight = 20;
        platform::DeviceProfile::setCurrent(p);
        platform::TextMeasurer::setCurrent(nullptr);
    }

    void TearDown() override {
        platform::Application::sharedApplication().reset();
        platform::Device::currentDevice().reset();
        for (const char* key : {"hollin.termsHost.cm", "hollin.termsHost.cu", "hollin.termsHost.ct"})
            platform::Settings::shared().remove(key);
    }
};

}  // namespace mobilepagetest
