/*
 * Wraps a web view that is made on first use and passes its navigation callbacks on as events for
 * the responder chain. Loading an address creates the web view, sets this object as its navigation
 * delegate and starts the request; the callbacks then send the start and finish events.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceWebView.h"

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceBase.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVResponder.h"

const std::shared_ptr<platform::WebView>& ZVAppearanceWebView::webView() {
    if (!webView_) {
        webView_ = std::make_shared<platform::WebView>(bounds(), platform::WebViewConfiguration{});
        webView_->setBackgroundColor(platform::Color::whiteColor());
        // The delegate is held weakly; it shares this view's life.
        webView_->setNavigationDelegate(
            std::shared_ptr<platform::WebNavigationDelegate>(shared_from_this(), static_cast<WebNavigationDelegate*>(this)));
        addSubview(webView_);
    }
    return webView_;
}

void ZVAppearanceWebView::loadPrivacyURL(const std::string& url) {
    if (url.empty()) return;
    webView()->loadRequest(url);
}

void ZVAppearanceWebView::layoutSubviews() {
    // Uses the field and not the accessor, so a layout pass before the first load doesn't create a
    // web view.
    if (webView_) webView_->setFrame(bounds());
}

// The payload is an empty string; receivers go by the event name alone.
void ZVAppearanceWebView::webViewDidStartProvisionalNavigation(platform::WebView&, const std::string&) {
    cmcc_respondEvent(*this, kZVWebStartLoadingEvent, platform::Value(std::string()));
}

void ZVAppearanceWebView::webViewDidFinishNavigation(platform::WebView&, const std::string&) {
    cmcc_respondEvent(*this, kZVWebFinishLoadingEvent, platform::Value(std::string()));
}
