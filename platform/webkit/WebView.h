// A headless web view: it records the requests it is asked to load, takes each page's content from a
// content provider (none: an empty page), exposes the page's title and tells observers of its key
// paths ("title") when a load ends. The settings the page makes are recorded. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/uikit/View.h"

namespace platform {

struct WebPreferences {
    double minimumFontSize = 0;
    bool javaScriptEnabled = true;
    bool javaScriptCanOpenWindowsAutomatically = false;
};

struct WebViewConfiguration {
    WebPreferences preferences;
};

class WebView;

// Both delegate interfaces have only optional operations. The navigation delegate hears when a load
// starts and when it ends, on the main queue, in that order; the stand-in calls no UI delegate
// operation.
class WebNavigationDelegate {
public:
    virtual ~WebNavigationDelegate() = default;
    virtual void webViewDidStartProvisionalNavigation(WebView& webView, const std::string& url) {
        (void)webView;
        (void)url;
    }
    virtual void webViewDidFinishNavigation(WebView& webView, const std::string& url) {
        (void)webView;
        (void)url;
    }
};
class WebUIDelegate {
public:
    virtual ~WebUIDelegate() = default;
};

class WebView final : public View {
public:
    WebView(Rect frame, WebViewConfiguration configuration);
    ~WebView() override;
    std::string className() const override { return "WKWebView"; }

    const WebViewConfiguration& configuration() const { return configuration_; }
    bool allowsBackForwardNavigationGestures() const { return backForwardGestures_; }
    void setAllowsBackForwardNavigationGestures(bool v) { backForwardGestures_ = v; }
    std::shared_ptr<WebNavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
    void setNavigationDelegate(const std::shared_ptr<WebNavigationDelegate>& d) { navigationDelegate_ = d; }
    std::shared_ptr<WebUIDelegate> UIDelegate() const { return uiDelegate_.lock(); }
    void setUIDelegate(const std::shared_ptr<WebUIDelegate>& d) { uiDelegate_ = d; }

    // Starts a load: on the main queue the navigation delegate hears it start, then it ends with the
    // provider's page (its <title> becomes the title, told to the observers and the delegate).
    void loadRequest(const std::string& url);
    const std::vector<std::string>& loadedRequests() const { return loads_; }
    const std::string& title() const { return title_; }
    bool isLoading() const { return pending_ > 0; }

    // Key-value observation of "title": the callback gets the key path and the new value.
    using Observer = std::function<void(const std::string& keyPath, const Value& newValue)>;
    int addObserver(const std::string& keyPath, Observer observer);
    void removeObserver(int token);
    std::size_t observerCount() const { return observers_.size(); }

    // The page content for a URL (HTML); none gives an empty page. Process-wide (tests, demo).
    using ContentProvider = std::function<std::optional<std::string>(const std::string& url)>;
    static void setContentProvider(ContentProvider provider);
    // The text of the first <title> element; "" when there is none.
    static std::string titleOfHTML(const std::string& html);

private:
    void startLoad(const std::string& url);
    void finishLoad(const std::string& url);

    WebViewConfiguration configuration_;
    bool backForwardGestures_ = false;
    std::weak_ptr<WebNavigationDelegate> navigationDelegate_;
    std::weak_ptr<WebUIDelegate> uiDelegate_;
    std::vector<std::string> loads_;
    std::string title_;
    int pending_ = 0;
    int nextToken_ = 1;
    std::map<int, std::pair<std::string, Observer>> observers_;
};

}  // namespace platform
