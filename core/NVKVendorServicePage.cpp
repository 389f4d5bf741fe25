// The page side of the vendor service: the page parameters, presenting the authorization page on the
// main queue, and turning each page event into a response.
#include <algorithm>

#include "page/GQCustomModel.h"
#include "page/GQSSOLoginViewController.h"
#include "common/NVKConfiguration.h"
#include "common/NVKDiskCache.h"
#include "page/NVKLoginView.h"
#include "monitoring/NVKMonitor.h"
#include "core/NVKPendingPage.h"
#include "core/NVKResultCode.h"
#include "core/NVKVendorService.h"
#include "page/UIViewController+NVKPresentation.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Clock.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/ViewController.h"

using platform::Date;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr double kPresentationDuration = 0.25;

// The masks are tested with &, so a model that allows either upright orientation counts as
// portrait.
constexpr unsigned long kPortraitBits = platform::InterfaceOrientationMaskPortrait |
                                        platform::InterfaceOrientationMaskPortraitUpsideDown;
constexpr unsigned long kLandscapeBits = platform::InterfaceOrientationMaskLandscape;

// Looks the key up without inserting it. An absent key gives an empty Value, which fails the
// isString and isNumber tests below, so a missing entry is treated like one of the wrong type.
Value entry(const Dictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? Value() : it->second;
}

// Gives outcomes decided here the same dictionary shape that loginPageEventWithRequest reads from
// the page's own events, so both take one path to the completion.
Dictionary pageEvent(NVKResult result, std::int64_t milestone) {
    return Dictionary{{"resultCode", NVKResultCode::code(result, milestone)},
                      {"msg", NVKResultCode::message(result, milestone, {})}};
}

// The monitor type of a page event, or none.
std::optional<NVKMonitorType> pageMonitorType(const std::string& code, const std::string& url) {
    if (code == "6665" || code == "600001" || code == "3344" || code == "600002") return NVKMonitorTypeAuthPageStart;
    if (code == "6667" || code == "700000") return NVKMonitorTypeAuthPageReturn;
    if (code == "6669" || code == "700001") return NVKMonitorTypeAuthPageSwitch;
    if (code == "6672" || code == "700002") return NVKMonitorTypeAuthPageLogin;
    if (code == "6671" || code == "700004") {
        // Only the carriers' own terms count; the application's terms are its own business.
        const auto terms = NVKLoginView::carrierTermsAddresses();
        if (std::find(terms.begin(), terms.end(), url) != terms.end()) return NVKMonitorTypeAuthPageProtocol;
    }
    return std::nullopt;
}

// Whether the page the core holds is still shown (and not on its way out). Main thread.
bool pageIsUp() {
    auto page = std::dynamic_pointer_cast<GQSSOLoginViewController>(NVKConfiguration::sharedInstance().loginController());
    if (!page) return false;
    platform::ViewControllerRef holder = page->navigationController();
    if (!holder) holder = page;
    return holder->presentingViewController() && !holder->isBeingDismissed();
}

}  // namespace

void NVKVendorService::perfectPresentPageParamsWithRequest(const NVKRequestRef& request) {
    if (!request) return;
    auto model = request->param("model").asObjectOf<GQCustomModel>();
    // A request without a model is shown with the model's defaults.
    if (!model) model = GQCustomModel::make();
    const platform::Rect screen = platform::Screen::mainScreen().bounds;
    const double w = screen.size.width, h = screen.size.height;

    platform::Rect content = screen;
    if (auto block = model->contentViewFrameBlock()) content = block(screen.size, screen.size, screen);
    // Content must start at or before the top left corner and be at least screen size. On a 390 by
    // 844 screen, a 390 by 600 sheet at y 244 fails on both y and height, so isFullScreen is NO.
    const bool fullScreen = content.origin.x <= 0 && content.origin.y <= 0 && content.size.width >= w &&
                            content.size.height >= h;

    const unsigned long mask = model->supportedInterfaceOrientations();
    // The current shape of the screen wins when the model allows it. At 390 by 844 one portrait
    // bit is enough for YES, and a landscape-only mask gives NO; at 844 by 390 a landscape bit
    // gives NO, and a portrait-only mask gives YES. A square screen takes the second branch.
    const bool vertical = w < h ? (mask & kPortraitBits) != 0 : (mask & kLandscapeBits) == 0;

    request->setParam("isFullScreen", fullScreen);
    request->setParam("isVertical", vertical);
    request->setParam("isChecked", model->checkBoxIsChecked());
    request->setParam("isCheckboxHidden", model->checkBoxIsHidden());
}

void NVKVendorService::privatePresentLoginPageWithRequest(const NVKRequestRef& request,
                                                          const NVKVendorConfigRef& vendorConfig,
                                                          const std::shared_ptr<NVKPreLoginCache>& preLoginCache,
                                                          bool isDebug, NVKCompletion complete,
                                                          std::shared_ptr<NVKPendingPage> pending) {
    if (!request) return;
    if (!pending) pending = NVKPendingPage::begin();
    perfectPresentPageParamsWithRequest(request);
    const Date start = platform::Clock::now();
    std::weak_ptr<platform::ViewController> weakController =
        request->param("controller").asObjectOf<platform::ViewController>();
    auto model = request->param("model").asObjectOf<GQCustomModel>();
    const std::int64_t milestone = request->milestone;
    const bool isFullScreen = isFlagSet(request, "isFullScreen");

    std::optional<std::string> maskNumber = preLoginCache ? preLoginCache->maskNumber() : std::nullopt;
    std::optional<std::string> vendorKey = vendorConfig ? vendorConfig->vendorKey : std::nullopt;

    std::weak_ptr<NVKVendorService> weak = weak_from_this();
    platform::dispatch::MainQueue::shared().async([weak, weakController, model, milestone, isFullScreen, maskNumber,
                                                   vendorKey, request, start, isDebug, complete, pending] {
        auto self = weak.lock();
        if (!self) {
            pending->end();
            return;
        }
        auto refuse = [&](NVKResult why) {
            pending->end();
            self->loginPageEventWithRequest(request, pageEvent(why, milestone), start, isDebug, complete);
        };
        auto controller = weakController.lock();
        if (!controller) {
            // The application let its controller go before the page could be shown: nothing to show
            // it on, and the login call must still end.
            refuse(NVKResult::ControllerUnsupported);
            return;
        }
        // A page still up would be lost to the core once another took its place: no dismissal would
        // reach it any more.
        if (controller->presentedViewController() || pageIsUp()) {
            refuse(NVKResult::ControllerPresenting);
            return;
        }

        auto page = GQSSOLoginViewController::make();
        if (maskNumber) page->setPhoneNumber(*maskNumber);
        if (vendorKey) page->setCarrierType(*vendorKey);
        page->setMilestone(milestone);
        page->setModel(model);
        // The page holds the request and the completion, not the service.
        std::weak_ptr<NVKVendorService> weakService = weak;
        page->setCompletion([weakService, request, start, isDebug, complete](const Dictionary& event) {
            if (auto service = weakService.lock())
                service->loginPageEventWithRequest(request, event, start, isDebug, complete);
        });

        const unsigned long direction = model ? model->presentDirection() : 0;
        if (!nvkPresentViewController(controller, page, direction, kPresentationDuration, isFullScreen, nullptr)) {
            // Refused by the platform (the controller is busy presenting or dismissing, or is in no
            // window): not shown.
            refuse(NVKResult::ControllerPresenting);
            return;
        }
        NVKConfiguration::sharedInstance().setLoginController(page);
        // Held first, finished after: a dismissal asked for in between finds one or the other.
        const auto waiting = pending->finish();
        self->loginPageEventWithRequest(request, pageEvent(NVKResult::PageShown, milestone), start, isDebug, complete);
        // The application cancelled while the page was on its way: it goes as soon as it is up.
        for (const auto& d : waiting) page->dismissLoginControllerAnimated(d.animated, d.completion);
    });
}

void NVKVendorService::loginPageEventWithRequest(const NVKRequestRef& request, const Dictionary& result,
                                                 Date startDate, bool isDebug, const NVKCompletion& complete) {
    auto response = std::make_shared<NVKResponse>();
    const Value code = entry(result, "resultCode");
    response->resultCode = code.isString() ? code.asString() : std::string();
    // Success is decided by exclusion: just these two codes fail, so a "6667" event, for example,
    // arrives with isSuccess YES.
    response->isSuccess = response->resultCode != "3344" && response->resultCode != "600002";
    const Value msg = entry(result, "msg");
    response->msg = msg.isString() ? msg.asString() : std::string();
    const Value checked = entry(result, "isChecked");
    if (checked.isNumber()) response->isChecked = checked.asBool();
    const Value url = entry(result, "url");
    if (url.isString()) response->url = url.asString();

    // Debugging switches off the monitor event alone; the completion below still gets the
    // response.
    if (!isDebug) {
        if (auto type = pageMonitorType(response->resultCode, response->url))
            NVKMonitor::monitorWithType(*type, startDate, request, response, std::nullopt);
    }
    if (complete) complete(response);
}
