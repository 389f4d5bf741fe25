// NVKNavigationController: lets the controller on top of its stack decide rotation.
#pragma once

#include <string>

#include "platform/uikit/ViewController.h"

class NVKNavigationController final : public platform::NavigationController {
public:
    explicit NVKNavigationController(platform::ViewControllerRef root) : NavigationController(std::move(root)) {}
    std::string className() const override { return "NVKNavigationController"; }
    bool shouldAutorotate() const override;
    unsigned long supportedInterfaceOrientations() const override;
};
