// GQCustomModel: how the host application styles the authorization page. Setters check what they are
// given (clamping numbers, replacing bad array entries, refusing arrays of the wrong shape), so readers
// may use what they read as it is. Frame blocks are wrapped on setting in a block that clamps the
// application's result. Built by the application, then read on the main thread by the page.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/uikit/AttributedString.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Font.h"
#include "platform/uikit/Geometry.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/View.h"

class GQCustomModel final : public platform::Object {
public:
    using Size = platform::Size;
    using Rect = platform::Rect;
    using Color = platform::Color;
    using ImageRef = std::shared_ptr<platform::Image>;
    using FontRef = std::shared_ptr<platform::Font>;
    using TextRef = std::shared_ptr<platform::AttributedString>;
    using ViewRef = std::shared_ptr<platform::View>;
    // (screen size, size of the view that holds the element, the default frame) -> the frame to use.
    using FrameBlock = std::function<Rect(Size screenSize, Size superViewSize, Rect frame)>;
    using CustomViewBlock = std::function<void(const ViewRef& customAreaView)>;
    // Screen size, then the frames of the content view, navigation bar, alert title bar, logo, slogan,
    // number, login button, change button and agreement area.
    using CustomViewLayoutBlock = std::function<void(Size screenSize, Rect contentViewFrame, Rect navFrame,
                                                     Rect alertBarFrame, Rect logoFrame, Rect sloganFrame,
                                                     Rect numberFrame, Rect loginFrame, Rect changeBtnFrame,
                                                     Rect privacyFrame)>;

    GQCustomModel();
    static std::shared_ptr<GQCustomModel> make() { return std::make_shared<GQCustomModel>(); }
    std::string className() const override { return "GQCustomModel"; }
    std::string description() const override;

    // Minimum font sizes; a smaller font, or none, becomes the system font of that size.
    static constexpr double kMinNumberFontSize = 16;
    static constexpr double kMinPrivacyFontSize = 12;

    // --- Page and alert mode ---
    FrameBlock contentViewFrameBlock() const;
    void setContentViewFrameBlock(FrameBlock block);
    unsigned long supportedInterfaceOrientations() const;
    void setSupportedInterfaceOrientations(unsigned long mask);
    std::optional<Color> alertBlurViewColor() const;
    void setAlertBlurViewColor(std::optional<Color> color);  // none clears
    double alertBlurViewAlpha() const;
    void setAlertBlurViewAlpha(double alpha);
    // Top-left, bottom-left, bottom-right, top-right (and any further entries).
    std::vector<double> alertCornerRadiusArray() const;
    // An array of at least 4 entries; entries that are not numbers, are negative or are not finite
    // become 0. Anything else (null included) is refused.
    void setAlertCornerRadiusArray(const platform::Value& array);
    void setAlertCornerRadiusArray(const std::vector<double>& radii);

    // --- Alert title bar ---
    std::optional<Color> alertTitleBarColor() const;
    void setAlertTitleBarColor(std::optional<Color> color);
    bool alertBarIsHidden() const;
    void setAlertBarIsHidden(bool hidden);
    TextRef alertTitle() const;
    void setAlertTitle(TextRef title);
    ImageRef alertCloseImage() const;
    void setAlertCloseImage(ImageRef image);
    bool alertCloseItemIsHidden() const;
    void setAlertCloseItemIsHidden(bool hidden);
    FrameBlock alertTitleBarFrameBlock() const;
    void setAlertTitleBarFrameBlock(FrameBlock block);
    FrameBlock alertTitleFrameBlock() const;
    void setAlertTitleFrameBlock(FrameBlock block);
    FrameBlock alertCloseItemFrameBlock() const;
    void setAlertCloseItemFrameBlock(FrameBlock block);

    // --- Navigation bar ---
    bool navIsHidden() const;
    void setNavIsHidden(bool hidden);
    std::optional<Color> navColor() const;
    void setNavColor(std::optional<Color> color);  // none is refused
    TextRef navTitle() const;
    void setNavTitle(TextRef title);
    ImageRef navBackImage() const;
    void setNavBackImage(ImageRef image);
    bool hideNavBackItem() const;
    void setHideNavBackItem(bool hide);
    ViewRef navMoreView() const;
    void setNavMoreView(ViewRef view);
    FrameBlock navBackButtonFrameBlock() const;
    void setNavBackButtonFrameBlock(FrameBlock block);
    FrameBlock navTitleFrameBlock() const;
    void setNavTitleFrameBlock(FrameBlock block);
    FrameBlock navMoreViewFrameBlock() const;
    void setNavMoreViewFrameBlock(FrameBlock block);

    // --- Presentation and status bar ---
    // 0 from the bottom, 1 from the right, 2 from the top, 3 from the left.
    unsigned long presentDirection() const;
    void setPresentDirection(unsigned long direction);
    bool prefersStatusBarHidden() const;
    void setPrefersStatusBarHidden(bool hidden);
    long preferredStatusBarStyle() const;
    void setPreferredStatusBarStyle(long style);

    // --- Logo ---
    ImageRef logoImage() const;
    void setLogoImage(ImageRef image);
    bool logoIsHidden() const;
    void setLogoIsHidden(bool hidden);
    FrameBlock logoFrameBlock() const;
    void setLogoFrameBlock(FrameBlock block);
    double logoWidth() const;
    void setLogoWidth(double v);
    double logoHeight() const;
    void setLogoHeight(double v);
    double logoTopOffetY() const;
    void setLogoTopOffetY(double v);

    // --- Slogan ---
    TextRef sloganText() const;
    void setSloganText(TextRef text);
    bool sloganIsHidden() const;
    void setSloganIsHidden(bool hidden);
    FrameBlock sloganFrameBlock() const;
    void setSloganFrameBlock(FrameBlock block);
    double sloganTopOffetY() const;
    void setSloganTopOffetY(double v);

    // --- Masked number ---
    std::optional<Color> numberColor() const;
    void setNumberColor(std::optional<Color> color);
    FontRef numberFont() const;
    void setNumberFont(FontRef font);
    FrameBlock numberFrameBlock() const;
    void setNumberFrameBlock(FrameBlock block);
    double numberTopOffetY() const;
    void setNumberTopOffetY(double v);
    double numberOffetX() const;
    void setNumberOffetX(double v);

    // --- Login button ---
    TextRef loginBtnText() const;
    void setLoginBtnText(TextRef text);
    // [0] selected, [1] normal, [2] selected and highlighted.
    std::optional<std::vector<ImageRef>> loginBtnBgImgs() const;
    // An array of at least 3 entries; an entry that is not an image becomes an empty image. Anything
    // else (null included) is refused.
    void setLoginBtnBgImgs(const platform::Value& images);
    void setLoginBtnBgImgs(const std::vector<ImageRef>& images);
    bool autoHideLoginLoading() const;
    void setAutoHideLoginLoading(bool v);
    FrameBlock loginBtnFrameBlock() const;
    void setLoginBtnFrameBlock(FrameBlock block);
    double loginBtnTopOffetY() const;
    void setLoginBtnTopOffetY(double v);
    double loginBtnHeight() const;
    // Values below 40, and values that are not finite, become 40.
    void setLoginBtnHeight(double v);
    double loginBtnLRPadding() const;
    void setLoginBtnLRPadding(double v);

    // --- Check box ---
    // [0] unchecked, [1] checked.
    std::optional<std::vector<ImageRef>> checkBoxImages() const;
    // Null clears; an array of at least 2 entries is taken as for loginBtnBgImgs; else refused.
    void setCheckBoxImages(const platform::Value& images);
    void setCheckBoxImages(const std::optional<std::vector<ImageRef>>& images);
    bool checkBoxIsChecked() const;
    void setCheckBoxIsChecked(bool checked);
    bool checkBoxIsHidden() const;
    void setCheckBoxIsHidden(bool hidden);
    double checkBoxWH() const;
    // Negative values and values that are not finite are refused; 0 is stored while the box is hidden.
    // A side whose box the layout cannot place on the page is laid out at the default 17.
    void setCheckBoxWH(double side);

    // --- Agreement texts ---
    // [0] name, [1] URL text.
    std::optional<std::vector<std::string>> privacyOne() const;
    std::optional<std::vector<std::string>> privacyTwo() const;
    std::optional<std::vector<std::string>> privacyThree() const;
    // Null clears; an array of at least 2 entries is stored with "" for every entry that is not a
    // string; anything else is refused.
    void setPrivacyOne(const platform::Value& term);
    void setPrivacyTwo(const platform::Value& term);
    void setPrivacyThree(const platform::Value& term);
    void setPrivacyOne(const std::optional<std::vector<std::string>>& term);
    void setPrivacyTwo(const std::optional<std::vector<std::string>>& term);
    void setPrivacyThree(const std::optional<std::vector<std::string>>& term);
    // [0] plain text colour, [1] link colour.
    std::optional<std::vector<Color>> privacyColors() const;
    // Null clears; an array of at least 2 entries, every one a colour (platform::ColorObject), is
    // stored; anything else is refused.
    void setPrivacyColors(const platform::Value& colors);
    void setPrivacyColors(const std::optional<std::vector<Color>>& colors);
    long privacyAlignment() const;
    void setPrivacyAlignment(long alignment);
    std::optional<std::string> privacyPreText() const;
    void setPrivacyPreText(std::optional<std::string> text);
    std::optional<std::string> privacySufText() const;
    void setPrivacySufText(std::optional<std::string> text);
    // Accepted only when the whole text lies within "<([《（【『" (pre) or ">)]》）】』" (suf); none
    // clears; anything else is refused.
    std::optional<std::string> privacyOperatorPreText() const;
    void setPrivacyOperatorPreText(const platform::Value& text);
    std::optional<std::string> privacyOperatorSufText() const;
    void setPrivacyOperatorSufText(const platform::Value& text);
    FontRef privacyFont() const;
    void setPrivacyFont(FontRef font);
    FrameBlock privacyFrameBlock() const;
    void setPrivacyFrameBlock(FrameBlock block);
    // Negative values and values that are not finite become 0.
    double privacyBottomOffetY() const;
    void setPrivacyBottomOffetY(double v);
    double privacyLRPadding() const;
    void setPrivacyLRPadding(double v);

    // --- Change button ---
    TextRef changeBtnTitle() const;
    void setChangeBtnTitle(TextRef title);
    bool changeBtnIsHidden() const;
    void setChangeBtnIsHidden(bool hidden);
    FrameBlock changeBtnFrameBlock() const;
    void setChangeBtnFrameBlock(FrameBlock block);
    double changeBtnTopOffetY() const;
    void setChangeBtnTopOffetY(double v);

    // --- Agreement web page ---
    std::optional<Color> privacyNavColor() const;
    void setPrivacyNavColor(std::optional<Color> color);  // none is refused
    FontRef privacyNavTitleFont() const;
    void setPrivacyNavTitleFont(FontRef font);
    std::optional<Color> privacyNavTitleColor() const;
    void setPrivacyNavTitleColor(std::optional<Color> color);  // none is refused
    ImageRef privacyNavBackImage() const;
    void setPrivacyNavBackImage(ImageRef image);

    // --- Application views ---
    CustomViewBlock customViewBlock() const;
    void setCustomViewBlock(CustomViewBlock block);
    CustomViewLayoutBlock customViewLayoutBlock() const;
    void setCustomViewLayoutBlock(CustomViewLayoutBlock block);

private:
    struct State;
    void setTerm(std::optional<std::vector<std::string>> State::*field, const platform::Value& term);

    // The fields, under one lock (the core reads and writes a few of them on its own queues while the
    // application may still be setting others). Shared with the frame-block wrappers, which read the
    // current check box settings without keeping the model itself alive.
    std::shared_ptr<State> s_;
};
