// GQWebViewController: shows one agreement over the authorization page, with a bar of its own (back
// button and title) above a web view. The title is the web page's own, else the name the application
// gave the agreement with that address, else "服务条款".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/View.h"
#include "platform/uikit/ViewController.h"
#include "platform/webkit/WebView.h"

#include "page/GQCustomModel.h"

class GQWebViewController final : public platform::ViewController,
                                  public platform::WebNavigationDelegate,
                                  public platform::WebUIDelegate {
public:
    // The agreement's address as the link carries it (percent-encoded); none for no address.
    static std::shared_ptr<GQWebViewController> initWithUrl(std::optional<std::string> url);
    explicit GQWebViewController(std::optional<std::string> url) : url_(std::move(url)) {}
    ~GQWebViewController() override;
    std::string className() const override { return "GQWebViewController"; }

    std::shared_ptr<platform::View> navBgView();
    std::shared_ptr<platform::Button> navBackButton();
    std::shared_ptr<platform::Label> navTitleLabel();
    std::shared_ptr<platform::WebView> webView();
    const std::optional<std::string>& url() const { return url_; }
    const std::shared_ptr<GQCustomModel>& model() const { return model_; }
    // None is refused.
    void setModel(std::shared_ptr<GQCustomModel> model);

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    bool shouldAutorotate() const override { return true; }
    unsigned long supportedInterfaceOrientations() const override;

    // The back button's action.
    void dismissVC();

private:
    void titleDidChange();

    std::shared_ptr<platform::View> navBgView_;
    std::shared_ptr<platform::Button> navBackButton_;
    std::shared_ptr<platform::Label> navTitleLabel_;
    std::shared_ptr<platform::WebView> webView_;
    std::optional<std::string> url_;
    std::shared_ptr<GQCustomModel> model_;
    int titleObservation_ = 0;
};
