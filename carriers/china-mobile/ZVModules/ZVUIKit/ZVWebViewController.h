// ZVWebViewController: the terms page opened from a link of the authorization page. It shows the
// address in privacyURL in a ZVAppearanceWebView under a bar of the terms-page appearance (back item
// that closes the page, title, bar colour, no separator line) and shows the loading indicator while
// the page loads. Set privacyURL before the page is presented. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceWebView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVCanvasViewController.h"

class ZVWebViewController final : public ZVCanvasViewController, public ZVEventResponder {
public:
    using ZVCanvasViewController::ZVCanvasViewController;
    std::string className() const override { return "ZVWebViewController"; }

    // The terms page and its navigation controller (presented over full screen, the platform's own
    // transition); none without a configuration.
    static std::shared_ptr<ZVNavigationController> navigationWithCarrierConfiguration(
        std::shared_ptr<ZVLoginCarrierConfiguration> configuration);

    const std::string& privacyURL() const { return privacyURL_; }
    void setPrivacyURL(std::string url) { privacyURL_ = std::move(url); }

    std::shared_ptr<ZVAppearanceCanvasView> contentView() override;
    std::shared_ptr<ZVAppearanceWebView> webContentView() {
        return std::dynamic_pointer_cast<ZVAppearanceWebView>(contentView());
    }
    void viewDidLoad() override;
    void cmcc_respondEvent(const std::string& event, const platform::Value& data) override;

    // The back item's action: dismisses the page, animated.
    void closePageAction();

private:
    void configNavigationBar();
    void hideNavigationBarSeparator();
    std::string privacyURL_;
};
