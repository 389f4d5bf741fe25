// NVKLoginView: the content view of the authorization page. It owns the page's elements with their
// default look, applies the customisation model once when built, assembles the agreement text with its
// links, shows and hides the loading indicator and reports taps to its delegate. The default layout is
// setLayoutSubviewsWithScreenSize. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/uikit/View.h"

#include "page/GQCustomModel.h"
#include "page/NVKLoginViewActionDelegate.h"
#include "page/NVKTextView.h"

class NVKLoginView final : public platform::View, public platform::TextViewDelegate {
public:
    // The tag of the page's loading indicator.
    static constexpr long kLoadingTag = 923932;
    // The check box side of a fresh model; also the side of a box too large to be placed on the page.
    static constexpr double kDefaultCheckBoxSide = 17;

    // Builds the whole page; the delegate is held weakly.
    static std::shared_ptr<NVKLoginView> make(const std::shared_ptr<NVKLoginViewActionDelegate>& delegate,
                                              std::shared_ptr<GQCustomModel> model, std::optional<std::string> phoneNumber,
                                              std::string carrierType);
    NVKLoginView() = default;
    std::string className() const override { return "NVKLoginView"; }

    bool isAlert() const { return isAlert_; }
    bool checkBoxIsChecked() const;

    void showLoading();
    void hideLoading();
    // The loading indicators this page has shown and not yet hidden (topmost last).
    std::size_t loadingIndicatorCount() const { return loadings_.size(); }

    void updateViewShowWithModel(const std::shared_ptr<GQCustomModel>& model);
    void initSubviews();
    void makeMaskLayer();
    // The default layout, for the main screen's bounds size.
    void setLayoutSubviewsWithScreenSize(platform::Size size);

    // Tap targets.
    void clickNavigationLeftButtonAction();
    void clickNavigationCloseButtonAction();
    void clickLoginButtonAction();
    void clickChangeButtonAction();
    void clickCheckButtonAction();

    // TextViewDelegate: links go to the delegate, which keeps the platform from opening them.
    bool textViewShouldInteractWithURL(platform::TextView& textView, const std::string& url,
                                       platform::Range range) override;

    // Elements (created on first access and kept).
    std::shared_ptr<platform::View> view_navigationBar();
    std::shared_ptr<platform::Label> label_navigationTitle();
    std::shared_ptr<platform::Button> btn_leftBar();
    std::shared_ptr<platform::View> view_rightBar() const { return view_rightBar_; }
    std::shared_ptr<platform::Button> btn_close();
    std::shared_ptr<platform::ImageView> img_logo();
    std::shared_ptr<platform::Label> label_slogan();
    std::shared_ptr<platform::Label> label_number();
    std::shared_ptr<platform::Button> btn_login();
    std::shared_ptr<platform::Button> btn_change();
    std::shared_ptr<platform::Button> btn_check();
    std::shared_ptr<NVKTextView> tv_privacy();

    std::shared_ptr<NVKLoginViewActionDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<NVKLoginViewActionDelegate>& d) { delegate_ = d; }
    const std::shared_ptr<GQCustomModel>& model() const { return model_; }
    const std::optional<std::string>& phoneNumber() const { return phoneNumber_; }
    const std::string& carrierType() const { return carrierType_; }

    // The carrier's terms for a vendor key: name and address.
    struct Terms {
        std::string name;
        std::string url;
    };
    static Terms carrierTerms(const std::string& carrierType);
    static std::string carrierSlogan(const std::string& carrierType);
    // The three carrier terms addresses, in the order China Unicom, China Mobile, China Telecom.
    static std::vector<std::string> carrierTermsAddresses();

private:
    void init(const std::shared_ptr<NVKLoginViewActionDelegate>& delegate, std::shared_ptr<GQCustomModel> model,
              std::optional<std::string> phoneNumber, std::string carrierType);
    void buildAgreementText(const std::shared_ptr<GQCustomModel>& model);
    void placeApplicationViews();
    bool isPageElement(const platform::View* v) const;

    bool isAlert_ = false;
    std::shared_ptr<platform::View> view_navigationBar_;
    std::shared_ptr<platform::Label> label_navigationTitle_;
    std::shared_ptr<platform::Button> btn_leftBar_;
    std::shared_ptr<platform::View> view_rightBar_;
    std::shared_ptr<platform::Button> btn_close_;
    std::shared_ptr<platform::ImageView> img_logo_;
    std::shared_ptr<platform::Label> label_slogan_;
    std::shared_ptr<platform::Label> label_number_;
    std::shared_ptr<platform::Button> btn_login_;
    std::shared_ptr<platform::Button> btn_change_;
    std::shared_ptr<platform::Button> btn_check_;
    std::shared_ptr<NVKTextView> tv_privacy_;
    std::weak_ptr<NVKLoginViewActionDelegate> delegate_;
    std::shared_ptr<GQCustomModel> model_;
    std::optional<std::string> phoneNumber_;
    std::string carrierType_;
    // Indicators this page added, oldest first.
    std::vector<std::weak_ptr<platform::ActivityIndicatorView>> loadings_;
    // The frame last set on each application view, to tell a frame the application gave anew.
    std::map<const platform::View*, std::pair<std::weak_ptr<platform::View>, platform::Rect>> placed_;
};
