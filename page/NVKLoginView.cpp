#include "page/NVKLoginView.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/Application.h"

#include "common/GQCommonUtils.h"

using platform::AttributedString;
using platform::Button;
using platform::Color;
using platform::Font;
using platform::Range;
using platform::Rect;
using platform::Size;

namespace {

const Color kPageBlue{24 / 255.0, 144 / 255.0, 1, 1};
const Color kDarkGray{0.2, 0.2, 0.2, 1};
const Color kMidGray{0.6, 0.6, 0.6, 1};
const Color kLightGray{242 / 255.0, 242 / 255.0, 242 / 255.0, 1};
// UIKit looks images and titles up by the exact combination of states, so a selected button being
// pressed needs entries of its own.
constexpr unsigned kSelectedHighlighted = platform::ControlStateSelected | platform::ControlStateHighlighted;

// The cast drops the minor version, so 8.4 is not modern and 9.0 is. PingFang SC comes with iOS
// from 9 on; older systems get the system font.
bool modernSystem() { return static_cast<int>(platform::DeviceProfile::current()->systemVersionNumber()) > 8; }

std::shared_ptr<Font> regularFont(double size) {
    return modernSystem() ? Font::fontWithName("PingFangSC-Regular", size) : Font::systemFontOfSize(size);
}

std::shared_ptr<Font> numberFont() {
    return modernSystem() ? Font::fontWithName("PingFangSC-Semibold", 24) : Font::boldSystemFontOfSize(24);
}

std::shared_ptr<AttributedString> styledText(const std::string& text, Color color, std::shared_ptr<Font> font) {
    platform::TextAttributes a;
    a.font = std::move(font);
    a.foregroundColor = color;
    return AttributedString::make(text, a);
}

Size screenSize() { return platform::Screen::mainScreen().bounds.size; }

// Frames handed to the application's blocks are counted from a base line (the status bar's or the
// bar's bottom); null and zero both become the zero frame.
Rect relative(Rect f, double base) {
    // Zero stands for "not shown", so it must not be shifted: moved by a base of 64 it would no
    // longer be recognised as zero.
    if (f.isNull() || f.isZero()) return Rect::zero();
    // With a base of 64, y 96 becomes 32, and absolute turns 32 back into 96.
    return Rect(f.x(), f.y() - base, f.width(), f.height());
}
Rect absolute(Rect r, double base) {
    if (r.isNull() || r.isZero()) return Rect::zero();
    return Rect(r.x(), r.y() + base, r.width(), r.height());
}

const std::string kUnicomPath = "/authz/resource/html/disclaimer.html?fromsdk=true";
const std::string kMobilePath = "/resources/html/contract.html";
const std::string kTelecomPath = "/sdk/agreement/detail.do?appKey=E_189&hidetop=true&returnUrl=";

// Read from the settings at each call, so a changed host shows up the next time the terms are
// asked for.
std::string host(const char* key, const char* fallback) { return platform::Settings::shared().value(key, fallback); }

}  // namespace

// --- Carrier texts ---

NVKLoginView::Terms NVKLoginView::carrierTerms(const std::string& carrierType) {
    if (carrierType == "cu_xw")
        return {"联通统一认证服务条款", host("page.termsHost.cu", "https://terms.cu.example") + kUnicomPath};
    if (carrierType == "cm_zyhl")
        return {"中国移动认证服务条款", host("page.termsHost.cm", "https://terms.cm.example") + kMobilePath};
    // A carrier that matches neither name above lands here too, so there is always a name and a
    // link to show. carrierSlogan differs: it gives an unknown carrier an empty text.
    return {"天翼账号认证服务条款", host("page.termsHost.ct", "https://terms.ct.example") + kTelecomPath};
}

std::vector<std::string> NVKLoginView::carrierTermsAddresses() {
    return {carrierTerms("cu_xw").url, carrierTerms("cm_zyhl").url, carrierTerms("ct_sjl").url};
}

std::string NVKLoginView::carrierSlogan(const std::string& carrierType) {
    if (carrierType == "cu_xw") return "中国联通提供认证服务";
    if (carrierType == "ct_sjl") return "中国电信提供认证服务";
    if (carrierType == "cm_zyhl") return "中国移动提供认证服务";
    return "";
}

// --- Construction ---

std::shared_ptr<NVKLoginView> NVKLoginView::make(const std::shared_ptr<NVKLoginViewActionDelegate>& delegate,
                                                 std::shared_ptr<GQCustomModel> model,
                                                 std::optional<std::string> phoneNumber, std::string carrierType) {
    // Two steps, because init needs shared_from_this for the button actions and the text delegate,
    // and that works only once a shared_ptr owns the view. A constructor could not do it.
    auto v = std::make_shared<NVKLoginView>();
    v->init(delegate, std::move(model), std::move(phoneNumber), std::move(carrierType));
    return v;
}

void NVKLoginView::init(const std::shared_ptr<NVKLoginViewActionDelegate>& delegate, std::shared_ptr<GQCustomModel> model,
                        std::optional<std::string> phoneNumber, std::string carrierType) {
    setBackgroundColor(Color::whiteColor());
    // These four come before the first accessor call, since the slogan, number and agreement text
    // read them when they are created and are not rebuilt later.
    delegate_ = delegate;
    model_ = std::move(model);
    phoneNumber_ = std::move(phoneNumber);
    carrierType_ = std::move(carrierType);

    const Size screen = screenSize();
    Rect frame(0, 0, screen.width, screen.height);
    if (model_)
        if (auto block = model_->contentViewFrameBlock()) frame = block(screen, screen, frame);
    // On a screen of 375 by 667, a frame of (38, 200, 300, 267) makes an alert and (0, 0, 375,
    // 667) does not. Later layout passes change the frame but do not decide this again.
    setFrame(frame);
    // NaN satisfies none of these, so it stays full screen.
    isAlert_ = frame.x() > 0 || frame.y() > 0 || frame.width() < screen.width || frame.height() < screen.height;

    // updateViewShowWithModel does not touch these two flags, so they are applied here. For the
    // back button, navBackButtonFrameBlock may overrule the flag during layout.
    btn_leftBar()->setHidden(model_ && model_->hideNavBackItem());
    btn_close()->setHidden(model_ && model_->alertCloseItemIsHidden());
    initSubviews();
    updateViewShowWithModel(model_);
}

void NVKLoginView::initSubviews() {
    // The order of adding is the stacking order, later views on top. The bar's own controls go
    // inside it, so they move and are clipped with it.
    addSubview(view_navigationBar());
    view_navigationBar()->addSubview(label_navigationTitle());
    view_navigationBar()->addSubview(btn_leftBar());
    view_navigationBar()->addSubview(btn_close());
    addSubview(img_logo());
    addSubview(label_slogan());
    addSubview(label_number());
    addSubview(btn_login());
    addSubview(btn_change());
    addSubview(btn_check());
    addSubview(tv_privacy());
}

// --- Elements ---

namespace {
template <class Self>
platform::Control::Action tapTarget(const std::shared_ptr<Self>& self, void (Self::*method)()) {
    // The page owns the button and the button owns this action, so a strong pointer would keep the
    // page alive for good. A tap after the page is gone does nothing.
    std::weak_ptr<Self> weak = self;
    return [weak, method](platform::Control&) {
        if (auto s = weak.lock()) ((*s).*method)();
    };
}
}  // namespace

std::shared_ptr<platform::View> NVKLoginView::view_navigationBar() {
    if (!view_navigationBar_) {
        view_navigationBar_ = std::make_shared<platform::View>();
        view_navigationBar_->setBackgroundColor(kPageBlue);
        // Layout hides the bar by giving it no height; without clipping, its title and buttons
        // would still be drawn.
        view_navigationBar_->setClipsToBounds(true);
    }
    return view_navigationBar_;
}

std::shared_ptr<platform::Label> NVKLoginView::label_navigationTitle() {
    if (!label_navigationTitle_) {
        label_navigationTitle_ = std::make_shared<platform::Label>();
        label_navigationTitle_->setTextAlignment(platform::TextAlignment::Center);
        label_navigationTitle_->setAttributedText(styledText("免密登录", Color::whiteColor(), regularFont(18)));
    }
    return label_navigationTitle_;
}

std::shared_ptr<Button> NVKLoginView::btn_leftBar() {
    if (!btn_leftBar_) {
        btn_leftBar_ = std::make_shared<Button>();
        btn_leftBar_->setImage(GQCommonUtils::imageFromBundleWithName("icon_nav_back_light"), platform::ControlStateNormal);
        btn_leftBar_->setImageContentMode(platform::ContentMode::ScaleAspectFit);
        btn_leftBar_->setContentHorizontalAlignment(platform::ContentHorizontalAlignment::Left);
        btn_leftBar_->addTouchUpInsideAction(tapTarget(std::static_pointer_cast<NVKLoginView>(shared_from_this()),
                                                       &NVKLoginView::clickNavigationLeftButtonAction));
    }
    return btn_leftBar_;
}

std::shared_ptr<Button> NVKLoginView::btn_close() {
    if (!btn_close_) {
        btn_close_ = std::make_shared<Button>();
        btn_close_->setImage(GQCommonUtils::imageFromBundleWithName("icon_close_gray"), platform::ControlStateNormal);
        btn_close_->setImageContentMode(platform::ContentMode::ScaleAspectFit);
        btn_close_->setContentHorizontalAlignment(platform::ContentHorizontalAlignment::Right);
        btn_close_->addTouchUpInsideAction(tapTarget(std::static_pointer_cast<NVKLoginView>(shared_from_this()),
                                                     &NVKLoginView::clickNavigationCloseButtonAction));
    }
    return btn_close_;
}

std::shared_ptr<platform::ImageView> NVKLoginView::img_logo() {
    if (!img_logo_) {
        img_logo_ = std::make_shared<platform::ImageView>();
        img_logo_->setContentMode(platform::ContentMode::ScaleAspectFit);
        img_logo_->setClipsToBounds(true);
    }
    return img_logo_;
}

std::shared_ptr<platform::Label> NVKLoginView::label_slogan() {
    if (!label_slogan_) {
        label_slogan_ = std::make_shared<platform::Label>();
        label_slogan_->setTextAlignment(platform::TextAlignment::Center);
        label_slogan_->setAttributedText(styledText(carrierSlogan(carrierType_), kMidGray, regularFont(16)));
    }
    return label_slogan_;
}

std::shared_ptr<platform::Label> NVKLoginView::label_number() {
    if (!label_number_) {
        label_number_ = std::make_shared<platform::Label>();
        label_number_->setTextAlignment(platform::TextAlignment::Center);
        label_number_->setTextColor(Color::blackColor());
        label_number_->setFont(numberFont());
        label_number_->setText(phoneNumber_.value_or(""));
    }
    return label_number_;
}

std::shared_ptr<Button> NVKLoginView::btn_login() {
    if (!btn_login_) {
        btn_login_ = std::make_shared<Button>();
        // Matches the default layout, which leaves 18 on each side: a screen of 375 gives an image
        // of 339 by 50. The button's real frame may differ if the model changes it.
        const Size bg{screenSize().width - 36, 50};
        // The normal state means the terms are not agreed to yet and is grey; the selected states
        // are blue. clickCheckButtonAction switches between them.
        btn_login_->setBackgroundImage(GQCommonUtils::imageWithColor(kLightGray, bg, true, 0), platform::ControlStateNormal);
        btn_login_->setBackgroundImage(GQCommonUtils::imageWithColor(kPageBlue, bg, true, 0), platform::ControlStateSelected);
        btn_login_->setBackgroundImage(GQCommonUtils::imageWithColor(kPageBlue, bg, true, 0), kSelectedHighlighted);
        auto title = styledText("一键登录", Color::whiteColor(), regularFont(isAlert_ ? 18 : 20));
        for (unsigned state : {unsigned(platform::ControlStateNormal), unsigned(platform::ControlStateSelected),
                               kSelectedHighlighted})
            btn_login_->setAttributedTitle(title, state);
        btn_login_->setAdjustsImageWhenHighlighted(false);
        btn_login_->setImageContentMode(platform::ContentMode::ScaleAspectFit);
        btn_login_->addTouchUpInsideAction(tapTarget(std::static_pointer_cast<NVKLoginView>(shared_from_this()),
                                                     &NVKLoginView::clickLoginButtonAction));
    }
    return btn_login_;
}

std::shared_ptr<Button> NVKLoginView::btn_change() {
    if (!btn_change_) {
        btn_change_ = std::make_shared<Button>();
        btn_change_->setTitle("切换到其他方式", platform::ControlStateNormal);
        btn_change_->setTitleColor(kPageBlue, platform::ControlStateNormal);
        btn_change_->setTitleFont(regularFont(16));
        btn_change_->sizeToFit();
        btn_change_->addTouchUpInsideAction(tapTarget(std::static_pointer_cast<NVKLoginView>(shared_from_this()),
                                                      &NVKLoginView::clickChangeButtonAction));
    }
    return btn_change_;
}

std::shared_ptr<Button> NVKLoginView::btn_check() {
    if (!btn_check_) {
        btn_check_ = std::make_shared<Button>();
        btn_check_->setImageContentMode(platform::ContentMode::ScaleAspectFit);
        btn_check_->setImage(GQCommonUtils::imageFromBundleWithName("icon_uncheck"), platform::ControlStateNormal);
        btn_check_->setImage(GQCommonUtils::imageFromBundleWithName("icon_check"), platform::ControlStateSelected);
        btn_check_->setSelected(false);
        btn_check_->addTouchUpInsideAction(tapTarget(std::static_pointer_cast<NVKLoginView>(shared_from_this()),
                                                     &NVKLoginView::clickCheckButtonAction));
    }
    return btn_check_;
}

std::shared_ptr<NVKTextView> NVKLoginView::tv_privacy() {
    if (!tv_privacy_) {
        tv_privacy_ = std::make_shared<NVKTextView>();
        tv_privacy_->setBackgroundColor(Color::clearColor());
        // UIKit lets links be tapped only in a text view that is not editable.
        tv_privacy_->setEditable(false);
        tv_privacy_->setScrollEnabled(false);
        tv_privacy_->setShowsIndicators(false);
        // With no insets, the size that layout measures is that of the text alone, so the check
        // box can sit right against its edge.
        tv_privacy_->setContentInset({});
        tv_privacy_->setTextContainerInset({});
        tv_privacy_->setDelegate(std::static_pointer_cast<NVKLoginView>(shared_from_this()));
        platform::TextAttributes link;
        link.foregroundColor = kPageBlue;
        link.backgroundColor = Color::clearColor();
        tv_privacy_->setLinkTextAttributes(link);

        // The default text, which stays when there is no model; with one, buildAgreementText
        // replaces it.
        const auto terms = carrierTerms(carrierType_);
        auto text = styledText("我已阅读并同意" + terms.name, kMidGray, regularFont(13));
        const Range r = text->rangeOfString(terms.name);
        text->addForegroundColor(kPageBlue, r);
        text->addLink(platform::addingPercentEncodingForURLFragment(terms.url), r);
        text->addParagraphStyle({0, platform::LineBreakMode::ByCharWrapping}, Range{0, text->length()});
        tv_privacy_->setAttributedText(text);
    }
    return tv_privacy_;
}

// Reads the field, because a const method cannot call the accessor that creates the button. Before
// the button exists the answer is false.
bool NVKLoginView::checkBoxIsChecked() const { return btn_check_ && btn_check_->isSelected(); }

// --- Applying the model ---

void NVKLoginView::updateViewShowWithModel(const std::shared_ptr<GQCustomModel>& model) {
    // Without a model the looks set by the accessors stay as they are.
    if (!model) return;
    // The application adds its own views here, before the page's elements are brought forward, so
    // they end up beneath the page's elements and cannot cover the login button or the terms.
    if (auto block = model->customViewBlock()) block(std::static_pointer_cast<View>(shared_from_this()));

    // Each view goes above the one before it, so the check box ends up on top.
    for (const std::shared_ptr<View>& v :
         std::initializer_list<std::shared_ptr<View>>{view_navigationBar(), img_logo(), label_number(), label_slogan(),
                                                      btn_login(), btn_change(), tv_privacy(), btn_check()})
        bringSubviewToFront(v);

    if (!isAlert_ && model->navColor()) view_navigationBar()->setBackgroundColor(model->navColor());
    if (isAlert_ && model->alertTitleBarColor()) view_navigationBar()->setBackgroundColor(model->alertTitleBarColor());

    if (!isAlert_) {
        auto img = model->navBackImage();
        // A model without a back image still changes the button: the grey icon replaces the light
        // one it was created with.
        if (!img) img = GQCommonUtils::imageFromBundleWithName("icon_nav_back_gray");
        if (img) btn_leftBar()->setImage(img, platform::ControlStateNormal);
    } else {
        auto img = model->alertCloseImage();
        if (!img) img = GQCommonUtils::imageFromBundleWithName("icon_close_gray");
        if (img) btn_close()->setImage(img, platform::ControlStateNormal);
    }

    auto title = isAlert_ ? model->alertTitle() : model->navTitle();
    if (!title) {
        // The default title depends on the screen's shape: upright or square shows a text,
        // landscape an empty one.
        const Size s = screenSize();
        title = styledText(s.width <= s.height ? "一键登录" : "", kDarkGray, regularFont(18));
    }
    label_navigationTitle()->setAttributedText(title);

    // Kept in either mode but added only to a full-screen bar; the alert branch of the layout does
    // not position it.
    view_rightBar_ = model->navMoreView();
    if (view_rightBar_ && !isAlert_) view_navigationBar()->addSubview(view_rightBar_);

    // From here on, an image, text, font or colour missing from the model leaves the element's
    // default in place, while the hidden flags are applied either way.
    if (auto img = model->logoImage()) img_logo()->setImage(img);
    img_logo()->setHidden(model->logoIsHidden());
    if (auto s = model->sloganText()) label_slogan()->setAttributedText(s);
    label_slogan()->setHidden(model->sloganIsHidden());
    if (auto f = model->numberFont()) label_number()->setFont(f);
    if (auto c = model->numberColor()) label_number()->setTextColor(c);

    if (auto t = model->loginBtnText())
        for (unsigned state : {unsigned(platform::ControlStateNormal), unsigned(platform::ControlStateSelected),
                               kSelectedHighlighted})
            btn_login()->setAttributedTitle(t, state);
    // The list runs selected, normal, pressed while selected, so its first image is not the normal
    // one. With fewer than three the list is ignored and the plain colours stay.
    if (auto imgs = model->loginBtnBgImgs(); imgs && imgs->size() > 2) {
        btn_login()->setBackgroundImage((*imgs)[0], platform::ControlStateSelected);
        btn_login()->setBackgroundImage((*imgs)[1], platform::ControlStateNormal);
        btn_login()->setBackgroundImage((*imgs)[2], kSelectedHighlighted);
    }

    // UIKit prefers an attributed title to a plain one, so this replaces the title set in
    // btn_change.
    if (auto t = model->changeBtnTitle()) btn_change()->setAttributedTitle(t, platform::ControlStateNormal);
    btn_change()->setHidden(model->changeBtnIsHidden());

    // A hidden check box means the user agrees by tapping login.
    if (model->checkBoxIsHidden()) model->setCheckBoxIsChecked(true);
    // Needs both images, unticked first; a list with only one is ignored so that the two states
    // always come from the same set.
    if (auto imgs = model->checkBoxImages(); imgs && imgs->size() > 1) {
        btn_check()->setImage((*imgs)[0], platform::ControlStateNormal);
        btn_check()->setImage((*imgs)[1], platform::ControlStateSelected);
    }
    btn_check()->setHidden(model->checkBoxIsHidden());
    // With a hidden box this is true, because the flag was just set in the model, so the login
    // button starts blue and events say checked. The model object itself is changed, which other
    // holders of it will see.
    btn_check()->setSelected(model->checkBoxIsChecked());
    btn_login()->setSelected(btn_check()->isSelected());

    // Comes last because the text may quote the login button's title, which has to be final by
    // now.
    buildAgreementText(model);
}

void NVKLoginView::buildAgreementText(const std::shared_ptr<GQCustomModel>& model) {
    Color textColor = kMidGray, linkColor = kPageBlue;
    // The first colour is for the text, the second for the links; a list with only one keeps both
    // defaults.
    if (auto colors = model->privacyColors(); colors && colors->size() > 1) {
        textColor = (*colors)[0];
        linkColor = (*colors)[1];
    }
    std::shared_ptr<Font> font = regularFont(13);
    if (auto f = model->privacyFont()) font = f;

    std::string lead;
    // The application's own lead wins, even when it is empty. Otherwise a hidden check box means
    // the tap on login is the consent, so the lead names the button, as in "点击一键登录表示您已阅读并同意".
    if (auto pre = model->privacyPreText()) {
        lead = *pre;
    } else if (model->checkBoxIsHidden()) {
        auto t = btn_login()->attributedTitleForState(platform::ControlStateNormal);
        lead = "点击" + (t ? t->string() : std::string()) + "表示您已阅读并同意";
    } else {
        lead = "我已阅读并同意";
    }

    const auto terms = carrierTerms(carrierType_);
    const std::string carrierPart =
        model->privacyOperatorPreText().value_or("") + terms.name + model->privacyOperatorSufText().value_or("");

    struct Term {
        std::string name, url;
    };
    std::vector<Term> appended;
    std::string text = lead + carrierPart;
    const char* joiner = "和";
    // Two extra terms A and B read as the carrier's terms, then "和A", then "、B". The loop stops at
    // the first missing, short or unnamed entry, so a gap at privacyTwo also leaves out
    // privacyThree.
    for (const auto& term : {model->privacyOne(), model->privacyTwo(), model->privacyThree()}) {
        if (!term || term->size() < 2 || (*term)[0].empty()) break;
        text += joiner + (*term)[0];
        appended.push_back({(*term)[0], (*term)[1]});
        joiner = "、";
    }
    if (auto suf = model->privacySufText(); suf && !suf->empty()) text += *suf;

    platform::TextAttributes base;
    base.font = font;
    base.foregroundColor = textColor;
    auto out = AttributedString::make(text, base);
    // The search is for the whole carrierPart, so text the application puts around the carrier's
    // name, such as "《" and "》", belongs to the link as well.
    out->addLink(platform::addingPercentEncodingForURLFragment(terms.url), out->rangeOfString(carrierPart));
    for (const auto& t : appended)
        out->addLink(platform::addingPercentEncodingForURLFragment(t.url), out->rangeOfString(t.name));
    // Covers the whole text, links included. An alignment of 1 is the value that the layout treats
    // as centred.
    out->addParagraphStyle({model->privacyAlignment(), platform::LineBreakMode::ByCharWrapping}, Range{0, out->length()});
    tv_privacy()->setAttributedText(out);

    // UIKit draws links with the text view's own link attributes, not the string's colour, so the
    // link colour has to be set here.
    platform::TextAttributes link;
    link.foregroundColor = linkColor;
    link.backgroundColor = Color::clearColor();
    tv_privacy()->setLinkTextAttributes(link);
}

// --- Taps ---

void NVKLoginView::clickNavigationLeftButtonAction() {
    if (auto d = delegate()) d->clickNavigationLeftButtonActionWithTargetView(*this);
}

void NVKLoginView::clickNavigationCloseButtonAction() {
    if (auto d = delegate()) d->clickNavigationCloseButtonActionWithTargetView(*this);
}

void NVKLoginView::clickLoginButtonAction() {
    if (auto d = delegate()) d->clickLoginButtonActionWithTargetView(*this);
}

void NVKLoginView::clickChangeButtonAction() {
    if (auto d = delegate()) d->clickChangeButtonActionWithTargetView(*this);
}

void NVKLoginView::clickCheckButtonAction() {
    // The box flips first and the login button follows, so a delegate that asks checkBoxIsChecked
    // in the call below gets the new state.
    btn_check()->setSelected(!btn_check()->isSelected());
    btn_login()->setSelected(btn_check()->isSelected());
    if (auto d = delegate()) d->clickCheckButtonActionWithTargetView(*this);
}

bool NVKLoginView::textViewShouldInteractWithURL(platform::TextView& textView, const std::string& url, Range range) {
    (void)textView;
    (void)range;
    auto d = delegate();
    // Returning true leaves the link to the text view's own handling; false means that the
    // delegate has dealt with it.
    if (!d || !d->implementsProtocolLinkTap()) return true;
    d->clickProtocolAttributedStringWithTargetView(*this, url);
    return false;
}

// --- Loading indicator ---

void NVKLoginView::showLoading() {
    auto indicator = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorView::Style::Gray);
    // The centre is in the page's own coordinates, so the indicator sits in the middle of an
    // alert, not of the screen.
    indicator->setCenter({frame().width() * 0.5, frame().height() * 0.5});
    indicator->setBackgroundColor(Color::clearColor());
    indicator->setTag(kLoadingTag);
    indicator->setHidesWhenStopped(true);
    addSubview(indicator);
    // Blocks touches on the whole page, the back and close buttons included, until hideLoading
    // turns them on again.
    setUserInteractionEnabled(false);
    indicator->startAnimating();
    // hideLoading checks these entries for expiry, as they do not keep the indicator alive; being
    // a subview does.
    loadings_.push_back(indicator);
}

void NVKLoginView::hideLoading() {
    // Only an indicator this page added: an application view may carry the same tag.
    std::erase_if(loadings_, [](const auto& w) { return w.expired(); });
    for (const auto& sub : subviews()) {
        if (sub->tag() != kLoadingTag) continue;
        auto it = std::find_if(loadings_.begin(), loadings_.end(),
                               [&](const auto& w) { return w.lock() == sub; });
        // The tag matches but the view is not in the list, so it belongs to the application and is
        // left alone.
        if (it == loadings_.end()) continue;
        // The lock keeps the indicator alive while it is stopped and taken out of the page.
        auto indicator = it->lock();
        loadings_.erase(it);
        indicator->stopAnimating();
        indicator->removeFromSuperview();
        setUserInteractionEnabled(true);
        // One call removes one indicator, and leaving at once avoids walking on through a list of
        // subviews that has just changed. If none is found, nothing on the page changes.
        return;
    }
}

// --- Alert mask ---

void NVKLoginView::makeMaskLayer() {
    const auto radii = model_ ? model_->alertCornerRadiusArray() : std::vector<double>{};
    // All four corners are needed; a shorter list leaves the layer without a new mask.
    if (radii.size() < 4) return;
    auto r = [&](std::size_t i) { return static_cast<double>(static_cast<float>(radii[i]) * 2.0f); };
    // The mask is four quarters that together fill the page, each rounding only its outer corner:
    // 300 by 200 gives quarters of 150 by 100. It is built from bounds, so the frame has to be set
    // before this is called.
    const double w = bounds().width() / 2, h = bounds().height() / 2;
    using P = platform::RoundedRectPath;
    platform::ShapeLayer mask;
    mask.frame = bounds();
    // The model's radii run top left, bottom left, bottom right, top right, which is
    // anticlockwise.
    mask.path = {P{Rect(0, 0, w, h), P::TopLeft, {r(0), r(0)}}, P{Rect(0, h, w, h), P::BottomLeft, {r(1), r(1)}},
                 P{Rect(w, h, w, h), P::BottomRight, {r(2), r(2)}}, P{Rect(w, 0, w, h), P::TopRight, {r(3), r(3)}}};
    setMaskLayer(std::move(mask));
    setClipsToBounds(false);
}

// --- Default layout ---

bool NVKLoginView::isPageElement(const platform::View* v) const {
    // The loading indicator is the platform's own class; a subclass belongs to the application.
    if (v && typeid(*v) == typeid(platform::ActivityIndicatorView)) return true;
    // Compares with the fields, so asking creates nothing. The bar's buttons and title are not
    // listed because they are subviews of the bar, while this is asked about the page's direct
    // subviews.
    return v == view_navigationBar_.get() || v == img_logo_.get() || v == label_slogan_.get() ||
           v == label_number_.get() || v == btn_login_.get() || v == btn_change_.get() || v == btn_check_.get() ||
           v == tv_privacy_.get();
}

void NVKLoginView::setLayoutSubviewsWithScreenSize(Size S) {
    const auto m = model_;
    auto num = [&](double (GQCustomModel::*get)() const) { return m ? ((*m).*get)() : 0.0; };
    auto flag = [&](bool (GQCustomModel::*get)() const) { return m && ((*m).*get)(); };
    auto block = [&](GQCustomModel::FrameBlock (GQCustomModel::*get)() const) {
        return m ? ((*m).*get)() : GQCustomModel::FrameBlock();
    };
    const auto bar = view_navigationBar();
    const auto fit = [](const View& v, double width) {
        return v.sizeThatFits({width, std::numeric_limits<double>::infinity()});
    };

    // 1. Own frame.
    if (auto b = block(&GQCustomModel::contentViewFrameBlock); isAlert_ && b) setFrame(b(S, S, frame()));
    else setFrame(Rect(0, 0, S.width, S.height));
    const double W = frame().width(), H = frame().height();
    const Size own{W, H};
    const Size screen = screenSize();
    const double k = std::max(screen.width, screen.height) / 667;
    const double sbh = GQCommonUtils::getStatusBarHeight();

    // 2. Mask.
    if (isAlert_) makeMaskLayer();

    // 3, 4. The bar.
    bar->setFrame(isAlert_ ? Rect(0, 0, W, 41) : Rect(0, 0, W, sbh + 44));
    if (isAlert_) {
        if (flag(&GQCustomModel::alertBarIsHidden)) {
            bar->setFrame(Rect::zero());
        } else if (auto b = block(&GQCustomModel::alertTitleBarFrameBlock)) {
            const Rect r = b(S, own, bar->frame());
            const Rect f = bar->frame();
            bar->setFrame(Rect(f.x(), f.y(), f.width(), r.height()));
        }
    }

    // 5. Bar buttons.
    if (isAlert_) {
        if (!flag(&GQCustomModel::alertCloseItemIsHidden)) {
            const double h = bar->frame().height();
            btn_close()->setFrame(Rect(W - h - 15, 0, h, h));
            if (auto b = block(&GQCustomModel::alertCloseItemFrameBlock))
                btn_close()->setFrame(b(S, bar->frame().size, btn_close()->frame()));
        }
    } else {
        if (flag(&GQCustomModel::navIsHidden)) {
            const Rect f = bar->frame();
            bar->setFrame(Rect(f.x(), f.y(), f.width(), 0));
        }
        btn_leftBar()->setFrame(flag(&GQCustomModel::hideNavBackItem) ? Rect::zero() : Rect(15, sbh, 44, 44));
        if (auto b = block(&GQCustomModel::navBackButtonFrameBlock)) {
            const Rect r = b(S, bar->frame().size, relative(btn_leftBar()->frame(), sbh));
            if (r.isNull() || r.isZero()) {
                btn_leftBar()->setHidden(true);
            } else {
                btn_leftBar()->setHidden(false);
                btn_leftBar()->setFrame(absolute(r, sbh));
            }
        }
        if (view_rightBar_) {
            view_rightBar_->setFrame(Rect(bar->frame().width() - 44 - 15, sbh, 44, 44));
            if (auto b = block(&GQCustomModel::navMoreViewFrameBlock))
                view_rightBar_->setFrame(absolute(b(S, bar->frame().size, relative(view_rightBar_->frame(), sbh)), sbh));
        }
    }

    // 6. Title.
    const auto title = label_navigationTitle();
    if (isAlert_) {
        const Rect c = btn_close()->frame();
        const double margin = std::min(c.maxX(), bar->frame().width() - c.minX());
        title->setFrame(Rect(margin, 0, W - 2 * margin, bar->frame().height()));
        if (auto b = block(&GQCustomModel::alertTitleFrameBlock)) title->setFrame(b(S, bar->frame().size, title->frame()));
    } else {
        const double a = btn_leftBar()->frame().maxX();
        const double moreLeft = view_rightBar_ ? view_rightBar_->frame().minX() : 0;
        const double margin = moreLeft > 0 ? std::max(a, bar->frame().width() - moreLeft) : a;
        title->setFrame(Rect(margin, sbh, W - 2 * margin, bar->frame().height() - sbh));
        if (auto b = block(&GQCustomModel::navTitleFrameBlock))
            title->setFrame(absolute(b(S, bar->frame().size, relative(title->frame(), sbh)), sbh));
    }

    auto navMaxY = [&] { return bar->frame().maxY(); };

    // 7. Logo.
    if (flag(&GQCustomModel::logoIsHidden)) {
        img_logo()->setFrame(Rect::zero());
    } else {
        const double w = num(&GQCustomModel::logoWidth) > 0 ? num(&GQCustomModel::logoWidth) : 90;
        const double h = num(&GQCustomModel::logoHeight) > 0 ? num(&GQCustomModel::logoHeight) : 90;
        const double t = num(&GQCustomModel::logoTopOffetY) > 0 ? num(&GQCustomModel::logoTopOffetY) : 32 * k;
        img_logo()->setFrame(Rect((W - w) * 0.5, navMaxY() + t, w, h));
    }
    if (auto b = block(&GQCustomModel::logoFrameBlock)) {
        img_logo()->setFrame(absolute(b(S, own, relative(img_logo()->frame(), navMaxY())), navMaxY()));
        img_logo()->setHidden(img_logo()->frame().isZero());
    }

    // 8. Slogan.
    if (flag(&GQCustomModel::sloganIsHidden)) {
        label_slogan()->setFrame(Rect::zero());
    } else {
        const double t = num(&GQCustomModel::sloganTopOffetY) > 0 ? num(&GQCustomModel::sloganTopOffetY) : 150 * k;
        label_slogan()->setFrame(Rect(18, navMaxY() + t, W - 36, fit(*label_slogan(), W - 36).height));
    }
    if (auto b = block(&GQCustomModel::sloganFrameBlock)) {
        label_slogan()->setFrame(absolute(b(S, own, relative(label_slogan()->frame(), navMaxY())), navMaxY()));
        label_slogan()->setHidden(label_slogan()->frame().isZero());
    }

    // 9. Number.
    {
        const Size f = fit(*label_number(), 150);
        double x = (W - f.width) * 0.5 + num(&GQCustomModel::numberOffetX);
        if (x < 0) x = 0;
        if (x + f.width > W) x = W - f.width;
        const double offset = num(&GQCustomModel::numberTopOffetY);
        const double t = offset > 0 && f.height + offset <= H - navMaxY() ? offset : 220 * k;
        label_number()->setFrame(Rect(x, navMaxY() + t, f.width, f.height));
        if (auto b = block(&GQCustomModel::numberFrameBlock))
            label_number()->setFrame(absolute(b(S, own, relative(label_number()->frame(), navMaxY())), navMaxY()));
    }

    // 10. Login button.
    {
        const double pad = num(&GQCustomModel::loginBtnLRPadding) > 0 ? num(&GQCustomModel::loginBtnLRPadding) : 18;
        const double height = num(&GQCustomModel::loginBtnHeight);
        const double b = height > 0 && height < H - navMaxY() ? height : 50;
        const double offset = num(&GQCustomModel::loginBtnTopOffetY);
        const double t = offset > 0 && b + offset < H - navMaxY() ? offset : 270 * k;
        Rect f(pad, navMaxY() + t, W - 2 * pad, b);
        // A height that, at its top, takes the button off the page would leave the user no way to
        // log in: the default height and top instead.
        if (!(f.midY() <= H)) f = Rect(pad, navMaxY() + 270 * k, W - 2 * pad, 50);
        btn_login()->setFrame(f);
        if (auto blk = block(&GQCustomModel::loginBtnFrameBlock))
            btn_login()->setFrame(absolute(blk(S, own, relative(btn_login()->frame(), navMaxY())), navMaxY()));
    }

    // 11. Change button.
    if (flag(&GQCustomModel::changeBtnIsHidden)) {
        btn_change()->setFrame(Rect::zero());
    } else {
        const double t = num(&GQCustomModel::changeBtnTopOffetY) > 0 ? num(&GQCustomModel::changeBtnTopOffetY) : 344 * k;
        btn_change()->setFrame(Rect((W - 120) * 0.5, navMaxY() + t, 120, 25));
    }
    if (auto b = block(&GQCustomModel::changeBtnFrameBlock)) {
        const Rect r = b(S, own, relative(btn_change()->frame(), navMaxY()));
        btn_change()->setFrame(absolute(r, navMaxY()));
        btn_change()->setHidden(r.isZero());
    }

    // 12, 13. Agreement text and check box.
    const auto tv = tv_privacy();
    const bool centred = m && m->privacyAlignment() == 1;
    const bool boxShown = !flag(&GQCustomModel::checkBoxIsHidden);
    double cw = num(&GQCustomModel::checkBoxWH);
    const auto widened = [&] {
        const Rect f = relative(tv->frame(), navMaxY());
        return Rect(f.x() - cw, f.y(), f.width() + cw, f.height());
    };
    const auto placeAgreement = [&] {
        {
            const double padding = num(&GQCustomModel::privacyLRPadding);
            const double q = W - 2 * padding - cw > 0 ? padding : 18;
            const Size f = fit(*tv, W - 2 * q - cw);
            const double x = centred ? cw * 0.5 + (W - f.width) * 0.5 : cw + q;
            const double bottom = num(&GQCustomModel::privacyBottomOffetY);
            const double g = bottom < H - navMaxY() - f.height ? bottom : 15;
            const double y = H - f.height - g - GQCommonUtils::getSafeAreaBottom();
            tv->setFrame(Rect(x, y, f.width, f.height));
        }
        if (auto b = block(&GQCustomModel::privacyFrameBlock)) {
            const Rect r = b(S, own, widened());
            const bool none = r.isNull() || r.isZero();
            const double x1 = none ? 0 : r.x(), y1 = none ? 0 : r.y() + navMaxY(), w1 = none ? 0 : r.width();
            const Size f = fit(*tv, w1 - cw);
            const double x = centred ? cw * 0.5 + (W - f.width) * 0.5 : cw + x1;
            tv->setFrame(Rect(x, y1, f.width, f.height));
        }
        if (boxShown) btn_check()->setFrame(Rect(tv->frame().minX() - cw, tv->frame().minY(), cw, cw));
    };
    placeAgreement();
    // A box too large for the page would leave the user no way to agree: it is laid out at the
    // default side instead.
    if (boxShown && cw > kDefaultCheckBoxSide) {
        const Rect box = btn_check()->frame();
        if (!(box.midX() >= 0 && box.midX() <= W && box.midY() >= 0 && box.midY() <= H)) {
            cw = kDefaultCheckBoxSide;
            placeAgreement();
        }
    }

    // 14. The application's layout.
    if (m)
        if (auto layout = m->customViewLayoutBlock())
            layout(S, frame(), isAlert_ ? Rect::zero() : bar->frame(), isAlert_ ? bar->frame() : Rect::zero(),
                   relative(img_logo()->frame(), navMaxY()), relative(label_slogan()->frame(), navMaxY()),
                   relative(label_number()->frame(), navMaxY()), relative(btn_login()->frame(), navMaxY()),
                   relative(btn_change()->frame(), navMaxY()), widened());

    // 15. The application's views.
    placeApplicationViews();
}

// The application gives its own views frames counted from the bar's bottom, and this moves them
// into page coordinates. It runs after customViewLayoutBlock, so frames set there are included.
void NVKLoginView::placeApplicationViews() {
    const double base = view_navigationBar()->frame().maxY();
    std::map<const View*, std::pair<std::weak_ptr<View>, Rect>> next;
    for (const auto& v : subviews()) {
        if (isPageElement(v.get())) continue;
        auto it = placed_.find(v.get());
        // Prevents a second shift on the next pass. With a base of 64, a view at y 10 goes to 74
        // and is then left alone; if the application sets it to 10 again, it is shifted again. The
        // weak pointer guards against a new view that reuses an old address.
        const bool moved = it != placed_.end() && it->second.first.lock() == v && it->second.second == v->frame();
        if (!moved) v->setFrame(absolute(v->frame(), base));
        next[v.get()] = {v, v->frame()};
    }
    // Replacing the whole map drops the entries of views that are no longer on the page.
    placed_ = std::move(next);
}
