/*
 * Connects the login page view to the completion that hears about its taps. viewDidLoad hands the
 * stored number, carrier and model to a new NVKLoginView, which calls the click methods back; they
 * report through report(), except the agreement link, which builds its own event and opens a web
 * page. The stored fields share one mutex and are copied out, so it is not held while the view or
 * the completion runs. Number and carrier have to be set before viewDidLoad, while completion and
 * milestone are read afresh for each event.
 */
#include "page/GQSSOLoginViewController.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/Application.h"

#include "page/GQWebViewController.h"
#include "monitoring/NVKLogger.h"
#include "page/NVKLoginView.h"
#include "monitoring/ZRMMonitor.h"

using platform::dispatch::MainQueue;

GQSSOLoginViewController::~GQSSOLoginViewController() {
    NVKLogger::warnLogger("GQSSOLoginViewController dealloc()");
    // The records of a login attempt go out when its page goes away.
    ZRMMonitor::uploadMonitorByManual();
}

std::string GQSSOLoginViewController::phoneNumber() const {
    std::lock_guard lk(mutex_);
    return phoneNumber_;
}
void GQSSOLoginViewController::setPhoneNumber(std::string number) {
    std::lock_guard lk(mutex_);
    phoneNumber_ = std::move(number);
}
std::string GQSSOLoginViewController::carrierType() const {
    std::lock_guard lk(mutex_);
    return carrierType_;
}
void GQSSOLoginViewController::setCarrierType(std::string carrier) {
    std::lock_guard lk(mutex_);
    carrierType_ = std::move(carrier);
}
std::int64_t GQSSOLoginViewController::milestone() const {
    std::lock_guard lk(mutex_);
    return milestone_;
}
void GQSSOLoginViewController::setMilestone(std::int64_t milestone) {
    std::lock_guard lk(mutex_);
    milestone_ = milestone;
}
std::shared_ptr<GQCustomModel> GQSSOLoginViewController::model() const {
    std::lock_guard lk(mutex_);
    return model_;
}
void GQSSOLoginViewController::setModel(std::shared_ptr<GQCustomModel> model) {
    std::lock_guard lk(mutex_);
    model_ = std::move(model);
}
GQSSOLoginViewController::Completion GQSSOLoginViewController::completion() const {
    std::lock_guard lk(mutex_);
    // Handing out a copy lets the caller run it unlocked. Run under mutex_, a completion that came
    // back to one of these accessors would deadlock, as std::mutex is not recursive.
    return completion_;
}
void GQSSOLoginViewController::setCompletion(Completion completion) {
    std::lock_guard lk(mutex_);
    completion_ = std::move(completion);
}
std::shared_ptr<NVKLoginView> GQSSOLoginViewController::loginView() const {
    std::lock_guard lk(mutex_);
    return loginView_;
}
void GQSSOLoginViewController::setLoginView(std::shared_ptr<NVKLoginView> view) {
    std::lock_guard lk(mutex_);
    loginView_ = std::move(view);
}

// --- Core operations ---

void GQSSOLoginViewController::showLoading() {
    // The queued block holds the page weakly, so it does not prolong the page's life; if the page
    // is gone by then, the block does nothing.
    std::weak_ptr<ViewController> weak = weak_from_this();
    MainQueue::shared().async([weak] {
        auto self = std::static_pointer_cast<GQSSOLoginViewController>(weak.lock());
        if (!self) return;
        // The view is looked up when the block runs, not when it is posted, so a call made before
        // viewDidLoad still takes effect if the view exists by then.
        if (auto v = self->loginView()) v->showLoading();
    });
}

void GQSSOLoginViewController::hideLoading() {
    std::weak_ptr<ViewController> weak = weak_from_this();
    MainQueue::shared().async([weak] {
        auto self = std::static_pointer_cast<GQSSOLoginViewController>(weak.lock());
        if (!self) return;
        if (auto v = self->loginView()) v->hideLoading();
    });
}

bool GQSSOLoginViewController::loginControllerIsViewLoaded() {
    // A sync onto the main queue from the main thread would wait for itself, so that case reads
    // directly.
    if (MainQueue::isMainThread()) return isViewLoaded();
    bool loaded = false;
    // The references stay valid because sync returns only after the block has run. The caller is
    // held up until then and must not own a lock the main thread is waiting for.
    MainQueue::shared().sync([this, &loaded] { loaded = isViewLoaded(); });
    return loaded;
}

void GQSSOLoginViewController::dismissLoginControllerAnimated(bool flag, std::function<void()> completion) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto run = [weak, flag, completion] {
        auto self = weak.lock();
        // When the page is already gone, completion is not called, so a caller cannot count on
        // hearing back.
        if (!self) return;
        // The navigation controller and the page go together, with anything presented above them.
        platform::ViewControllerRef holder = self->navigationController();
        if (!holder) holder = self;
        // By UIKit's rules a controller that presents something dismisses just that. Asked
        // directly, the holder would close an open agreement page and leave the login page up, so
        // its presenter is asked instead.
        if (auto presenter = holder->presentingViewController())
            presenter->dismissViewControllerAnimated(flag, completion);
        else
            holder->dismissViewControllerAnimated(flag, completion);
    };
    if (MainQueue::isMainThread()) run();
    else MainQueue::shared().async(run);
}

// --- View controller ---

void GQSSOLoginViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(platform::Color{1, 1, 1, 1});
    auto self = std::static_pointer_cast<GQSSOLoginViewController>(shared_from_this());
    auto m = model();
    auto page = NVKLoginView::make(self, m, phoneNumber(), carrierType());
    // Stored before it is added to the hierarchy, so layout passes and loading calls can find it.
    setLoginView(page);
    if (page->isAlert()) {
        // An alert leaves part of the screen uncovered, so the white set above gives way to the
        // model's colour, or to none. The colour's own alpha is overwritten by alertBlurViewAlpha.
        std::optional<platform::Color> bg;
        if (m && m->alertBlurViewColor()) {
            bg = *m->alertBlurViewColor();
            bg->alpha = m->alertBlurViewAlpha();
        }
        view()->setBackgroundColor(bg);
    }
    view()->addSubview(page);
}

void GQSSOLoginViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // The page view draws its own bar, so the navigation controller's is hidden while the page
    // shows and brought back in viewDidDisappear.
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true, animated);
}

void GQSSOLoginViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    if (auto nav = navigationController()) nav->setNavigationBarHidden(false, animated);
}

void GQSSOLoginViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    if (auto page = loginView()) page->setLayoutSubviewsWithScreenSize(platform::Screen::mainScreen().bounds.size);
}

unsigned long GQSSOLoginViewController::supportedInterfaceOrientations() const {
    auto m = model();
    return m ? m->supportedInterfaceOrientations() : 0;
}

bool GQSSOLoginViewController::prefersStatusBarHidden() const {
    auto m = model();
    return m && m->prefersStatusBarHidden();
}

long GQSSOLoginViewController::preferredStatusBarStyle() const {
    auto m = model();
    return m ? m->preferredStatusBarStyle() : 0;
}

// --- Page events ---

void GQSSOLoginViewController::report(const char* currentCode, const char* legacyCode, const char* msg,
                                      bool withChecked) {
    auto done = completion();
    if (!done) return;
    platform::Dictionary event;
    // A login tap gives "700002" when milestone is 1 and "6672" when it is 0.
    event["resultCode"] = milestone() != 0 ? currentCode : legacyCode;
    event["msg"] = msg;
    if (withChecked) {
        auto page = loginView();
        // False also when there is no page view yet.
        event["isChecked"] = page && page->checkBoxIsChecked();
    }
    done(event);
}

void GQSSOLoginViewController::clickNavigationLeftButtonActionWithTargetView(NVKLoginView& view) {
    (void)view;
    dismissLoginControllerAnimated(true, nullptr);
    report("700000", "6667", "关闭授权页", false);
}

void GQSSOLoginViewController::clickNavigationCloseButtonActionWithTargetView(NVKLoginView& view) {
    clickNavigationLeftButtonActionWithTargetView(view);
}

void GQSSOLoginViewController::clickLoginButtonActionWithTargetView(NVKLoginView& view) {
    (void)view;
    // Sent whether or not the box is ticked, so the receiver has to look at isChecked before it
    // goes on.
    report("700002", "6672", "点击了登录按钮", true);
}

void GQSSOLoginViewController::clickChangeButtonActionWithTargetView(NVKLoginView& view) {
    (void)view;
    report("700001", "6669", "切换到其他方式", false);
}

void GQSSOLoginViewController::clickCheckButtonActionWithTargetView(NVKLoginView& view) {
    (void)view;
    // NVKLoginView flips the box before it calls here, so isChecked is the state after the tap.
    report("700003", "6670", "点击了协议CheckBox按钮", true);
}

void GQSSOLoginViewController::clickProtocolAttributedStringWithTargetView(NVKLoginView& view, const std::string& url) {
    (void)view;
    if (url.empty()) return;
    if (auto done = completion()) {
        platform::Dictionary event;
        event["resultCode"] = milestone() != 0 ? "700004" : "6671";
        // The event carries the decoded address, or "" if decoding fails; the web page below gets
        // the encoded one and decodes it itself.
        event["url"] = platform::removingPercentEncoding(url).value_or("");
        done(event);
    }
    auto web = GQWebViewController::initWithUrl(url);
    web->setModel(model());
    // In UIKit this style keeps the login page in the hierarchy underneath, so its
    // viewDidDisappear does not run and the navigation bar stays hidden.
    web->setModalPresentationStyle(platform::ModalPresentationStyle::OverFullScreen);
    presentViewController(web, true, nullptr);
}
