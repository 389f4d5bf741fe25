// GQSSOLoginViewController: the authorization page controller. The vendor layer creates it on the main
// queue, fills in the masked number, carrier, milestone, model and completion before the view loads,
// and presents it (nvkPresentViewController, UIViewController+NVKPresentation.h). Every tap on the page
// becomes an event dictionary for the completion, called on the main thread. The core's four
// operations (show/hide loading, the view-loaded query, dismissal) may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/uikit/ViewController.h"

#include "common/NVKLoginPage.h"
#include "page/GQCustomModel.h"
#include "page/NVKLoginViewActionDelegate.h"

class NVKLoginView;

class GQSSOLoginViewController : public platform::ViewController, public NVKLoginViewActionDelegate, public NVKLoginPage {
public:
    using Completion = std::function<void(const platform::Dictionary& event)>;

    GQSSOLoginViewController() = default;
    ~GQSSOLoginViewController() override;
    static std::shared_ptr<GQSSOLoginViewController> make() { return std::make_shared<GQSSOLoginViewController>(); }
    std::string className() const override { return "GQSSOLoginViewController"; }

    // Set before the view loads; the page view takes them at that moment.
    std::string phoneNumber() const;            // "000****0000" until set
    void setPhoneNumber(std::string number);
    std::string carrierType() const;            // "ct_sjl" until set: "cm_zyhl", "cu_xw" or "ct_sjl"
    void setCarrierType(std::string carrier);
    std::int64_t milestone() const;             // 0: legacy event codes; otherwise the current ones
    void setMilestone(std::int64_t milestone);
    std::shared_ptr<GQCustomModel> model() const;
    void setModel(std::shared_ptr<GQCustomModel> model);
    Completion completion() const;
    void setCompletion(Completion completion);
    std::shared_ptr<NVKLoginView> loginView() const;
    void setLoginView(std::shared_ptr<NVKLoginView> view);

    // --- For the core, any thread ---
    // Posted to the main queue, in call order.
    void showLoading() override;
    void hideLoading() override;
    // Read on the main queue (synchronously when called elsewhere).
    bool loginControllerIsViewLoaded() override;
    // Dismisses the navigation controller holding the page (with anything it presents, such as the
    // agreement web page), or the page itself when it has none. At once on the main thread, else posted.
    void dismissLoginControllerAnimated(bool flag, std::function<void()> completion) override;

    // --- View controller ---
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    bool shouldAutorotate() const override { return true; }
    unsigned long supportedInterfaceOrientations() const override;
    bool prefersStatusBarHidden() const override;
    long preferredStatusBarStyle() const override;

    // --- NVKLoginViewActionDelegate ---
    void clickNavigationLeftButtonActionWithTargetView(NVKLoginView& view) override;
    void clickNavigationCloseButtonActionWithTargetView(NVKLoginView& view) override;
    void clickLoginButtonActionWithTargetView(NVKLoginView& view) override;
    void clickChangeButtonActionWithTargetView(NVKLoginView& view) override;
    void clickCheckButtonActionWithTargetView(NVKLoginView& view) override;
    void clickProtocolAttributedStringWithTargetView(NVKLoginView& view, const std::string& url) override;
    bool implementsProtocolLinkTap() const override { return true; }

private:
    void report(const char* currentCode, const char* legacyCode, const char* msg, bool withChecked);

    mutable std::mutex mutex_;
    std::string phoneNumber_ = "000****0000";
    std::string carrierType_ = "ct_sjl";
    std::int64_t milestone_ = 0;
    std::shared_ptr<GQCustomModel> model_;
    Completion completion_;
    std::shared_ptr<NVKLoginView> loginView_;
};
