// The package's page controllers. ZVCanvasViewController keeps the carrier configuration, forces its
// orientation, owns the page's presentation manager, reports entry and exit of its content view and
// shows the loading indicator. ZVLoginViewController adds the message of a failed page;
// ZVAuthViewController is the authorization page, turning the page view's events into calls of its
// delegates and running the login tap. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceAuthView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceCanvasView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVLoginCarrierConfiguration.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVPresentation.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVResponder.h"
#include "platform/uikit/ViewController.h"

class ZVCanvasViewController;
class ZVAuthViewController;

// The bodies are empty so that an implementer overrides only the calls it needs.
class ZVCanvasViewControllerEventDelegate {
public:
    virtual ~ZVCanvasViewControllerEventDelegate() = default;
    // Sent when the content view is added to the page, which happens in viewWillAppear.
    virtual void canvasViewControllerDidEnter(ZVCanvasViewController& vc) { (void)vc; }
    // Sent after the content view has left the page, with the time since its entry; being covered
    // by a presented controller doesn't trigger it.
    virtual void canvasViewControllerDidExitWithResidencetime(ZVCanvasViewController& vc, double seconds) {
        (void)vc;
        (void)seconds;
    }
};

// Extends the general page events, so a single object given to setAuthEventDelegate receives those
// and the authorization events.
class ZVAuthViewControllerEventDelegate : public ZVCanvasViewControllerEventDelegate {
public:
    // The flag is the configuration's isSmsAuthOn, read when the event arrives.
    virtual void authViewControllerDidSwitchAccount(ZVAuthViewController& vc, bool smsAuthOn) {
        (void)vc;
        (void)smsAuthOn;
    }
    virtual void authViewControllerDidTouchPrivacyURL(ZVAuthViewController& vc, const std::string& url) {
        (void)vc;
        (void)url;
    }
    // Comes from a login tap as well as from the check event itself, so the same state may be
    // reported several times in a row.
    virtual void authViewControllerDidTouchPrivacyForState(ZVAuthViewController& vc, bool accepted) {
        (void)vc;
        (void)accepted;
    }
};

// Kept apart from the event delegate because this one does work: it carries out the login, while
// the other is only told what happened.
class ZVAuthViewControllerLoginDelegate {
public:
    virtual ~ZVAuthViewControllerLoginDelegate() = default;
    // `completion` stops the page's loading indicator, whatever it is given.
    virtual void authViewControllerDidLoginAuthCompletion(ZVAuthViewController& vc,
                                                          std::function<void(bool)> completion) = 0;
};

class ZVNavigationController final : public platform::NavigationController {
public:
    explicit ZVNavigationController(platform::ViewControllerRef root) : NavigationController(std::move(root)) {}
    std::string className() const override { return "ZVNavigationController"; }
};

// It is the delegate of its own content view: the view reports its moves here and this class
// forwards them. Subclasses change the page by overriding contentView and the loading methods.
class ZVCanvasViewController : public platform::ViewController, public ZVAppearanceCanvasViewDelegate {
public:
    explicit ZVCanvasViewController(std::shared_ptr<ZVLoginCarrierConfiguration> configuration);
    std::string className() const override { return "ZVCanvasViewController"; }

    // May be null if the controller was built without one.
    const std::shared_ptr<ZVLoginCarrierConfiguration>& loginConfiguration() const { return configuration_; }
    const std::shared_ptr<ZVPresentationManager>& presentationManager() const { return presentationManager_; }
    void setEventDelegate(std::weak_ptr<ZVCanvasViewControllerEventDelegate> delegate) {
        eventDelegate_ = std::move(delegate);
    }
    // Null once the delegate is gone, so check the result on each use; the returned pointer keeps
    // the delegate alive during the call.
    std::shared_ptr<ZVCanvasViewControllerEventDelegate> eventDelegate() const { return eventDelegate_.lock(); }

    virtual void startLoading();
    virtual void stopLoading();
    // Made on first use; subclasses make their own view.
    virtual std::shared_ptr<ZVAppearanceCanvasView> contentView();

    // The configuration sets the orientation in the constructor, and the page then stays in it.
    bool shouldAutorotate() const override { return false; }
    long preferredStatusBarStyle() const override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    void appearanceViewDidMoveToView(ZVAppearanceCanvasView& view) override;
    void appearanceViewDidRemoveFromView(ZVAppearanceCanvasView& view) override;

protected:
    // The navigation controller that presents a page of this configuration; none without one.
    static std::shared_ptr<ZVNavigationController> navigationFor(const std::shared_ptr<ZVCanvasViewController>& vc);
    // Null until contentView is first called. Protected because an overriding contentView must
    // store its view here: the appear and disappear steps read this field directly.
    std::shared_ptr<ZVAppearanceCanvasView> contentView_;

private:
    std::shared_ptr<ZVLoginCarrierConfiguration> configuration_;
    // Never null: it is made even without a configuration. navigationFor also hands it to the
    // navigation controller as its transitioning delegate.
    std::shared_ptr<ZVPresentationManager> presentationManager_;
    std::weak_ptr<ZVCanvasViewControllerEventDelegate> eventDelegate_;
};

class ZVLoginViewController : public ZVCanvasViewController {
public:
    using ZVCanvasViewController::ZVCanvasViewController;
    std::string className() const override { return "ZVLoginViewController"; }
    void showAlertWithMessage(const std::string& message);
};

// Being a ZVEventResponder lets it receive the events that the page view sends up the responder
// chain.
class ZVAuthViewController final : public ZVLoginViewController, public ZVEventResponder {
public:
    // Links startLoading to stopLoading, which finds the cover by this tag alone. No other view on
    // the page may use the value, or stopLoading could remove that view instead.
    static constexpr long kCustomLoadingTag = 10086;

    using ZVLoginViewController::ZVLoginViewController;
    std::string className() const override { return "ZVAuthViewController"; }

    // The page and its navigation controller; none without a configuration.
    static std::shared_ptr<ZVNavigationController> navigationWithCarrierConfiguration(
        std::shared_ptr<ZVLoginCarrierConfiguration> configuration);

    // Held weakly, so the caller must keep the delegate alive; once it is gone, login taps are
    // ignored.
    void setAuthDelegate(std::weak_ptr<ZVAuthViewControllerLoginDelegate> d) { authDelegate_ = std::move(d); }
    // Takes a shared_ptr but keeps only weak references, so the caller still has to own the
    // delegate.
    void setAuthEventDelegate(const std::shared_ptr<ZVAuthViewControllerEventDelegate>& d);
    std::shared_ptr<ZVAuthViewControllerEventDelegate> authEventDelegate() const { return authEventDelegate_.lock(); }

    std::shared_ptr<ZVAppearanceCanvasView> contentView() override;
    // Creates the page view if there is none yet, so it has the same need for a complete
    // configuration as contentView.
    std::shared_ptr<ZVAppearanceAuthView> authView() { return std::dynamic_pointer_cast<ZVAppearanceAuthView>(contentView()); }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void startLoading() override;
    void stopLoading() override;

    void cmcc_respondEvent(const std::string& event, const platform::Value& data) override;

private:
    // Handles a login tap. It expects a number, nonzero when the terms are accepted, and ignores
    // other payloads.
    void loginForData(const platform::Value& data);
    std::weak_ptr<ZVAuthViewControllerLoginDelegate> authDelegate_;
    std::weak_ptr<ZVAuthViewControllerEventDelegate> authEventDelegate_;
};
