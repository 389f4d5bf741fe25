// ZVAppearanceWebView: the terms page's content: a web view filling it. It loads the terms address it
// is given and sends kZVWebStartLoadingEvent when the load starts and kZVWebFinishLoadingEvent when it
// ends up the responder chain (cmcc_respondEvent), so the controller can show its loading indicator
// in between. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceCanvasView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceWeb.h"
#include "platform/webkit/WebView.h"

class ZVAppearanceWebView final : public ZVAppearanceCanvasView, public platform::WebNavigationDelegate {
public:
    explicit ZVAppearanceWebView(platform::Rect frame) : ZVAppearanceCanvasView(frame) {}
    std::string className() const override { return "ZVAppearanceWebView"; }

    const std::shared_ptr<ZVAppearanceWeb>& appearance() const { return appearance_; }
    void setAppearance(std::shared_ptr<ZVAppearanceWeb> appearance) { appearance_ = std::move(appearance); }
    // Loads the address into the web view; an empty address loads nothing.
    void loadPrivacyURL(const std::string& url);
    // Made on first use.
    const std::shared_ptr<platform::WebView>& webView();

    void layoutSubviews() override;
    void webViewDidStartProvisionalNavigation(platform::WebView& webView, const std::string& url) override;
    void webViewDidFinishNavigation(platform::WebView& webView, const std::string& url) override;

private:
    std::shared_ptr<ZVAppearanceWeb> appearance_;
    std::shared_ptr<platform::WebView> webView_;
};
