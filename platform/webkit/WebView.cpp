/*
 * Plays out a page load as two main-queue steps, with no network access of its own. loadRequest
 * records the URL and posts startLoad, which tells the navigation delegate and posts finishLoad;
 * that step takes the HTML from the process-wide provider, sets the title, then tells the title
 * observers and last the delegate. The posted steps hold the view weakly, so a view destroyed in
 * between ends its load silently.
 */
#include "platform/webkit/WebView.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/dispatch/Dispatch.h"

namespace platform {

namespace {
std::mutex& providerMutex() {
    static std::mutex m;
    return m;
}
WebView::ContentProvider& providerSlot() {
    static WebView::ContentProvider p;
    return p;
}
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
}  // namespace

WebView::WebView(Rect frame, WebViewConfiguration configuration) : View(frame), configuration_(configuration) {}

WebView::~WebView() = default;

void WebView::setContentProvider(ContentProvider provider) {
    std::lock_guard lk(providerMutex());
    providerSlot() = std::move(provider);
}

std::string WebView::titleOfHTML(const std::string& html) {
    // Lower-casing keeps the length, so offsets found in the copy fit the original. For "<TITLE>
    // Hi </TITLE>", gt is 6 and close is 11; the cut gives " Hi ", trimmed to "Hi" with its case
    // kept.
    const std::string l = lower(html);
    auto open = l.find("<title");
    if (open == std::string::npos) return "";
    auto gt = l.find('>', open);
    if (gt == std::string::npos) return "";
    auto close = l.find("</title", gt);
    if (close == std::string::npos) return "";
    std::string t = html.substr(gt + 1, close - gt - 1);
    const auto b = t.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const auto e = t.find_last_not_of(" \t\r\n");
    return t.substr(b, e - b + 1);
}

void WebView::loadRequest(const std::string& url) {
    loads_.push_back(url);
    // Counted rather than flagged, so with overlapping loads isLoading stays true until the last
    // one finishes.
    ++pending_;
    std::weak_ptr<View> weak = weak_from_this();
    dispatch::MainQueue::shared().async([weak, url] {
        if (auto self = std::static_pointer_cast<WebView>(weak.lock())) self->startLoad(url);
    });
}

void WebView::startLoad(const std::string& url) {
    if (auto d = navigationDelegate()) d->webViewDidStartProvisionalNavigation(*this, url);
    std::weak_ptr<View> weak = weak_from_this();
    dispatch::MainQueue::shared().async([weak, url] {
        if (auto self = std::static_pointer_cast<WebView>(weak.lock())) self->finishLoad(url);
    });
}

void WebView::finishLoad(const std::string& url) {
    --pending_;
    ContentProvider provider;
    {
        std::lock_guard lk(providerMutex());
        // Copied so that it runs outside the lock: a provider that calls setContentProvider would
        // otherwise block on this mutex.
        provider = providerSlot();
    }
    const auto html = provider ? provider(url) : std::nullopt;
    title_ = html ? titleOfHTML(*html) : "";
    // A copy, so a callback may add or remove observers without upsetting the loop; one removed
    // meanwhile still hears this change.
    const auto observers = observers_;
    for (const auto& [token, entry] : observers)
        if (entry.first == "title" && entry.second) entry.second("title", Value(title_));
    if (auto d = navigationDelegate()) d->webViewDidFinishNavigation(*this, url);
}

int WebView::addObserver(const std::string& keyPath, Observer observer) {
    const int token = nextToken_++;
    observers_[token] = {keyPath, std::move(observer)};
    return token;
}

void WebView::removeObserver(int token) { observers_.erase(token); }

}  // namespace platform
