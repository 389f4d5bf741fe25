#include "page/GQCustomModel.h"

#include <algorithm>
#include <cmath>

#include "platform/uikit/Application.h"

#include "common/GQCommonUtils.h"

using platform::Rect;
using platform::Size;
using platform::Value;

struct GQCustomModel::State {
    // Guards the fields below. It is not recursive, so code that holds it must read fields
    // directly and not through the getters, which lock it again.
    std::mutex mutex;

    FrameBlock contentViewFrameBlock;
    unsigned long supportedInterfaceOrientations = 2;
    std::optional<Color> alertBlurViewColor = Color{0, 0, 0, 1};
    double alertBlurViewAlpha = 0.6;
    // Starts with the four entries that the setter demands as a minimum, so readers can index the
    // first four without a check.
    std::vector<double> alertCornerRadiusArray{0, 0, 0, 0};

    std::optional<Color> alertTitleBarColor;
    bool alertBarIsHidden = false;
    TextRef alertTitle;
    ImageRef alertCloseImage;
    bool alertCloseItemIsHidden = false;
    FrameBlock alertTitleBarFrameBlock, alertTitleFrameBlock, alertCloseItemFrameBlock;

    bool navIsHidden = false;
    std::optional<Color> navColor;
    TextRef navTitle;
    ImageRef navBackImage;
    bool hideNavBackItem = false;
    ViewRef navMoreView;
    FrameBlock navBackButtonFrameBlock, navTitleFrameBlock, navMoreViewFrameBlock;

    unsigned long presentDirection = 0;
    bool prefersStatusBarHidden = false;
    long preferredStatusBarStyle = 0;

    ImageRef logoImage;
    bool logoIsHidden = false;
    FrameBlock logoFrameBlock;
    double logoWidth = 0, logoHeight = 0, logoTopOffetY = 0;

    TextRef sloganText;
    bool sloganIsHidden = false;
    FrameBlock sloganFrameBlock;
    double sloganTopOffetY = 0;

    std::optional<Color> numberColor;
    FontRef numberFont;
    FrameBlock numberFrameBlock;
    double numberTopOffetY = 0, numberOffetX = 0;

    TextRef loginBtnText;
    // None until a valid array arrives; from then on it has at least three non-optional entries,
    // since the setter refuses shorter arrays.
    std::optional<std::vector<ImageRef>> loginBtnBgImgs;
    bool autoHideLoginLoading = true;
    FrameBlock loginBtnFrameBlock;
    double loginBtnTopOffetY = 0, loginBtnHeight = 0, loginBtnLRPadding = 0;

    std::optional<std::vector<ImageRef>> checkBoxImages;
    bool checkBoxIsChecked = false, checkBoxIsHidden = false;
    // The same 17 that the agreement frame wrapper falls back to when it has no usable side
    // length.
    double checkBoxWH = 17;

    std::optional<std::vector<std::string>> privacyOne, privacyTwo, privacyThree;
    std::optional<std::vector<Color>> privacyColors;
    long privacyAlignment = 0;
    std::optional<std::string> privacyPreText, privacySufText, privacyOperatorPreText, privacyOperatorSufText;
    FontRef privacyFont;
    FrameBlock privacyFrameBlock;
    double privacyBottomOffetY = 15, privacyLRPadding = 18;

    TextRef changeBtnTitle;
    bool changeBtnIsHidden = false;
    FrameBlock changeBtnFrameBlock;
    double changeBtnTopOffetY = 0;

    std::optional<Color> privacyNavColor;
    FontRef privacyNavTitleFont;
    std::optional<Color> privacyNavTitleColor;
    ImageRef privacyNavBackImage;

    CustomViewBlock customViewBlock;
    CustomViewLayoutBlock customViewLayoutBlock;
};

// Returns a copy made under the lock, so the caller can go on using it while another thread sets
// the field. For the shared_ptr types only the pointer is copied, and the object behind it stays
// shared.
#define GQ_GET(type, name)                          \
    type GQCustomModel::name() const {              \
        std::lock_guard lk(s_->mutex);              \
        return s_->name;                            \
    }
// For fields without a rule: any value of the type is stored, including none or a null pointer,
// which is how such a field is cleared.
#define GQ_PLAIN(type, name, setter)                \
    GQ_GET(type, name)                              \
    void GQCustomModel::setter(type v) {            \
        std::lock_guard lk(s_->mutex);              \
        s_->name = std::move(v);                    \
    }

namespace {

// The main screen's size at the time of the call.
Size screenSize() { return platform::Screen::mainScreen().bounds.size; }

// Keeps an origin coordinate inside a length: first raised to 0, then pulled back so that the extent fits.
double keepInside(double origin, double extent, double length) {
    // The order matters: the far edge is checked last and wins. Origin 50 with extent 20 in length
    // 59 ends at 70, so it becomes 39. An extent larger than the length gives a negative origin,
    // which is why several clamps cap the size before they call this.
    if (origin < 0) origin = 0;
    if (origin + extent > length) origin = length - extent;
    return origin;
}

std::optional<std::vector<GQCustomModel::ImageRef>> imageArray(const Value& v, std::size_t minimum) {
    // None tells the calling setter to keep what it has; an empty list could not be told apart
    // from real content.
    if (!v.isArray() || v.asArray().size() < minimum) return std::nullopt;
    std::vector<GQCustomModel::ImageRef> out;
    for (const auto& e : v.asArray()) {
        // A wrong entry is replaced and not dropped, because the position of an image decides
        // which button state it serves.
        auto img = e.asObjectOf<platform::Image>();
        out.push_back(img ? img : platform::Image::emptyImage());
    }
    return out;
}

Value imagesAsValue(const std::vector<GQCustomModel::ImageRef>& images) {
    platform::Array a;
    // A null pointer becomes a null entry, which imageArray later turns into an empty image, so
    // the positions of the others hold.
    for (const auto& i : images) a.push_back(i ? Value(i) : Value());
    return Value(std::move(a));
}

// Every character of `text` is one of `allowed`.
// The whole text must occur within the bracket list ("《（" passes, "《【" and "(" twice do not).
bool withinBrackets(const std::string& text, const std::string& allowed) {
    // The empty text is ruled out first because find would report it at position 0. The search
    // wants one unbroken run in list order, so a bracket pair that skips a neighbour is refused.
    return !text.empty() && allowed.find(text) != std::string::npos;
}

}  // namespace

// Writes the field without the lock, as no other thread can know the object yet. The images are
// stored only as a pair; if either cannot be loaded the field stays none, so readers don't meet a
// list with one entry or a null default.
GQCustomModel::GQCustomModel() : s_(std::make_shared<State>()) {
    auto unchecked = GQCommonUtils::imageFromBundleWithName("icon_uncheck");
    auto checked = GQCommonUtils::imageFromBundleWithName("icon_check");
    if (unchecked && checked) s_->checkBoxImages = std::vector<ImageRef>{unchecked, checked};
}

std::string GQCustomModel::description() const {
    // One lock covers all four flags, so the text shows them as they were at a single moment.
    // className takes no lock, which makes calling it here possible.
    std::lock_guard lk(s_->mutex);
    auto b = [](bool v) { return v ? "1" : "0"; };
    return className() + "[" + platform::pointerText(this) + "] : _prefersStatusBarHidden = " +
           b(s_->prefersStatusBarHidden) + ",_navIsHidden = " + b(s_->navIsHidden) +
           ",_checkBoxIsChecked = " + b(s_->checkBoxIsChecked) + ",_checkBoxIsHidden = " + b(s_->checkBoxIsHidden);
}

// --- Frame blocks ---

namespace {
using FrameBlock = GQCustomModel::FrameBlock;
using Clamp = std::function<Rect(Size parent, Rect frame, Rect result)>;

FrameBlock wrapBlock(FrameBlock block, Clamp clamp) {
    // An empty block stays empty and is not wrapped, so a reader can still test the function to
    // learn whether the application set one, and passing an empty block clears the field.
    if (!block) return nullptr;
    return [block = std::move(block), clamp = std::move(clamp)](Size screen, Size parent, Rect frame) {
        // The getter has released the lock before a reader calls this, so the application's block
        // may itself use the model's getters and setters without blocking on the mutex.
        const Rect r = block(screen, parent, frame);
        return clamp ? clamp(parent, frame, r) : r;
    };
}

// For elements whose frame the application decides alone; the wrapper then returns the block's
// result as it is.
Rect unchanged(Size, Rect, Rect r) { return r; }
}  // namespace

// Builds the wrapper before locking, so the lock covers only the assignment. Clamp lambdas are
// passed in an extra pair of parentheses because commas between their braces, as in a double
// declaration of two variables, would otherwise split the macro's arguments.
#define GQ_BLOCK(name, setter, clampExpr)                            \
    GQ_GET(GQCustomModel::FrameBlock, name)                          \
    void GQCustomModel::setter(FrameBlock block) {                   \
        auto wrapped = wrapBlock(std::move(block), clampExpr);       \
        std::lock_guard lk(s_->mutex);                               \
        s_->name = std::move(wrapped);                               \
    }

GQ_BLOCK(contentViewFrameBlock, setContentViewFrameBlock, ([](Size parent, Rect, Rect r) {
             // Asked for at each call, so the clamp follows the current screen size and not the
             // one at setting time.
             const Size screen = screenSize();
             double x = r.x() < 0 ? 0 : r.x();
             double y = r.y() < 0 ? 0 : r.y();
             double w = r.width(), h = r.height();
             // A side that is negative or runs past the screen is replaced by the parent's, not
             // trimmed. With a screen of 400 by 800 and a parent of 300 by 200, the frame (-10,
             // 50, 500, 100) becomes (0, 50, 300, 100): 500 passes 400, while 50 + 100 stays
             // within 800.
             if (w < 0 || x + w > screen.width) w = parent.width;
             if (h < 0 || y + h > screen.height) h = parent.height;
             return Rect(x, y, w, h);
         }))

GQ_GET(GQCustomModel::FrameBlock, alertTitleBarFrameBlock)
void GQCustomModel::setAlertTitleBarFrameBlock(FrameBlock block) {
    // Stored without a wrapper, so the getter gives back the application's function itself and its
    // result reaches the reader unclamped.
    std::lock_guard lk(s_->mutex);
    s_->alertTitleBarFrameBlock = std::move(block);
}
GQ_BLOCK(alertTitleFrameBlock, setAlertTitleFrameBlock, unchanged)
GQ_BLOCK(alertCloseItemFrameBlock, setAlertCloseItemFrameBlock, unchanged)

GQ_BLOCK(navBackButtonFrameBlock, setNavBackButtonFrameBlock, ([](Size, Rect, Rect r) {
             // Confines the button to a 59 by 44 area whatever the parent's size. The size is
             // capped first, so that pulling the origin back cannot take it below 0. The frame
             // (50, 10, 20, 60) becomes (39, 0, 20, 44).
             const double w = std::min(r.width(), 59.0), h = std::min(r.height(), 44.0);
             return Rect(keepInside(r.x(), w, 59), keepInside(r.y(), h, 44), w, h);
         }))
GQ_BLOCK(navTitleFrameBlock, setNavTitleFrameBlock, ([](Size parent, Rect, Rect r) {
             // Same scheme as the back button, but the width may use the whole parent while the
             // height stays within 44.
             const double w = std::min(r.width(), parent.width), h = std::min(r.height(), 44.0);
             return Rect(keepInside(r.x(), w, parent.width), keepInside(r.y(), h, 44), w, h);
         }))
GQ_BLOCK(navMoreViewFrameBlock, setNavMoreViewFrameBlock, ([](Size parent, Rect, Rect r) {
             // Keeps the view in the right-hand third of the parent. For a parent 300 wide, x 150
             // with width 120 becomes x 200 with width 100, and x 280 with width 50 becomes x 250.
             const double third = parent.width / 3;
             const double w = std::min(r.width(), third), h = std::min(r.height(), 44.0);
             double x = r.x();
             if (x < parent.width - third) x = parent.width - third;
             return Rect(keepInside(x, w, parent.width), keepInside(r.y(), h, 44), w, h);
         }))

GQ_BLOCK(logoFrameBlock, setLogoFrameBlock, unchanged)
GQ_BLOCK(sloganFrameBlock, setSloganFrameBlock, unchanged)
GQ_BLOCK(numberFrameBlock, setNumberFrameBlock, ([](Size parent, Rect f, Rect r) {
             // Only the position is taken from the application; the size comes from the default
             // frame. In a parent 300 wide, a default width of 120 and a requested x of 250 give x
             // 180.
             return Rect(keepInside(r.x(), f.width(), parent.width), keepInside(r.y(), f.height(), parent.height),
                         f.width(), f.height());
         }))
GQ_BLOCK(loginBtnFrameBlock, setLoginBtnFrameBlock, ([](Size parent, Rect, Rect r) {
             // Here the size is raised to a minimum, half the parent's width and 40 high, before
             // the origin is fitted. In a parent 300 wide, x 200 with width 100 becomes x 150 with
             // width 150.
             const double w = std::max(r.width(), parent.width / 2), h = std::max(r.height(), 40.0);
             return Rect(keepInside(r.x(), w, parent.width), keepInside(r.y(), h, parent.height), w, h);
         }))
GQ_BLOCK(changeBtnFrameBlock, setChangeBtnFrameBlock, unchanged)

GQ_GET(GQCustomModel::FrameBlock, privacyFrameBlock)
void GQCustomModel::setPrivacyFrameBlock(FrameBlock block) {
    // The wrapper reads the check box settings when it is called; it holds the fields, not the model.
    std::weak_ptr<State> weak = s_;
    // The wrapper is itself stored in State, so capturing a shared_ptr would make State own itself
    // and keep it from being freed. The weak pointer avoids that cycle.
    auto wrapped = wrapBlock(std::move(block), [weak](Size parent, Rect f, Rect r) {
        const double w = std::min(r.width(), parent.width), h = std::min(r.height(), parent.height);
        const Rect clamped(keepInside(r.x(), w, parent.width), keepInside(r.y(), h, parent.height), w, h);
        // Used as it stands when the model is gone but a reader still holds a copy of this
        // function.
        double box = 17;
        if (auto s = weak.lock()) {
            // Takes the model's mutex, so this function must not be called by code that already
            // holds it.
            std::lock_guard lk(s->mutex);
            // A hidden box needs no room. A visible one with side 0, as after hiding and showing
            // it again, counts as 17.
            box = s->checkBoxIsHidden ? 0 : (s->checkBoxWH > 0 ? s->checkBoxWH : 17);
        }
        // The frame must be wider than the check box, or no room is left for the text; otherwise
        // the default frame is used whole, position included. With a box of 17, width 17 gives the
        // default and width 18 is accepted.
        return clamped.width() > box ? clamped : f;
    });
    std::lock_guard lk(s_->mutex);
    s_->privacyFrameBlock = std::move(wrapped);
}

// --- Page and alert mode ---

GQ_PLAIN(unsigned long, supportedInterfaceOrientations, setSupportedInterfaceOrientations)
GQ_PLAIN(std::optional<GQCustomModel::Color>, alertBlurViewColor, setAlertBlurViewColor)
GQ_PLAIN(double, alertBlurViewAlpha, setAlertBlurViewAlpha)
GQ_GET(std::vector<double>, alertCornerRadiusArray)

void GQCustomModel::setAlertCornerRadiusArray(const Value& array) {
    if (!array.isArray() || array.asArray().size() < 4) return;
    std::vector<double> radii;
    for (const auto& e : array.asArray()) {
        const double v = e.isNumber() ? e.asDouble() : 0;
        radii.push_back(v < 0 || !std::isfinite(v) ? 0 : v);
    }
    std::lock_guard lk(s_->mutex);
    s_->alertCornerRadiusArray = std::move(radii);
}

void GQCustomModel::setAlertCornerRadiusArray(const std::vector<double>& radii) {
    // Goes through the Value overload for its checks, so fewer than four radii are refused here
    // too.
    platform::Array a(radii.begin(), radii.end());
    setAlertCornerRadiusArray(Value(std::move(a)));
}

// --- Alert title bar ---

GQ_PLAIN(std::optional<GQCustomModel::Color>, alertTitleBarColor, setAlertTitleBarColor)
GQ_PLAIN(bool, alertBarIsHidden, setAlertBarIsHidden)
GQ_PLAIN(GQCustomModel::TextRef, alertTitle, setAlertTitle)
GQ_PLAIN(GQCustomModel::ImageRef, alertCloseImage, setAlertCloseImage)
GQ_PLAIN(bool, alertCloseItemIsHidden, setAlertCloseItemIsHidden)

// --- Navigation bar ---

GQ_PLAIN(bool, navIsHidden, setNavIsHidden)
GQ_GET(std::optional<GQCustomModel::Color>, navColor)
void GQCustomModel::setNavColor(std::optional<Color> color) {
    // Keeps the former colour, so a colour once set can be replaced but not taken back to none.
    if (!color) return;
    std::lock_guard lk(s_->mutex);
    s_->navColor = color;
}
GQ_PLAIN(GQCustomModel::TextRef, navTitle, setNavTitle)
GQ_PLAIN(GQCustomModel::ImageRef, navBackImage, setNavBackImage)
GQ_PLAIN(bool, hideNavBackItem, setHideNavBackItem)
GQ_PLAIN(GQCustomModel::ViewRef, navMoreView, setNavMoreView)

// --- Presentation and status bar ---

GQ_PLAIN(unsigned long, presentDirection, setPresentDirection)
GQ_PLAIN(bool, prefersStatusBarHidden, setPrefersStatusBarHidden)
GQ_PLAIN(long, preferredStatusBarStyle, setPreferredStatusBarStyle)

// --- Logo and slogan ---

GQ_PLAIN(GQCustomModel::ImageRef, logoImage, setLogoImage)
GQ_PLAIN(bool, logoIsHidden, setLogoIsHidden)
GQ_PLAIN(double, logoWidth, setLogoWidth)
GQ_PLAIN(double, logoHeight, setLogoHeight)
GQ_PLAIN(double, logoTopOffetY, setLogoTopOffetY)
GQ_PLAIN(GQCustomModel::TextRef, sloganText, setSloganText)
GQ_PLAIN(bool, sloganIsHidden, setSloganIsHidden)
GQ_PLAIN(double, sloganTopOffetY, setSloganTopOffetY)

// --- Number ---

GQ_PLAIN(std::optional<GQCustomModel::Color>, numberColor, setNumberColor)
GQ_GET(GQCustomModel::FontRef, numberFont)
void GQCustomModel::setNumberFont(FontRef font) {
    // The replacement drops the given typeface as well as its size: a 14 point font becomes the
    // system font at 16. The rule works only on setting; until the first call the getter gives a
    // null pointer.
    if (!font || font->pointSize() < kMinNumberFontSize) font = platform::Font::systemFontOfSize(kMinNumberFontSize);
    std::lock_guard lk(s_->mutex);
    s_->numberFont = std::move(font);
}
GQ_PLAIN(double, numberTopOffetY, setNumberTopOffetY)
GQ_PLAIN(double, numberOffetX, setNumberOffetX)

// --- Login button ---

GQ_PLAIN(GQCustomModel::TextRef, loginBtnText, setLoginBtnText)
GQ_GET(std::optional<std::vector<GQCustomModel::ImageRef>>, loginBtnBgImgs)
void GQCustomModel::setLoginBtnBgImgs(const Value& images) {
    auto v = imageArray(images, 3);
    if (!v) return;
    std::lock_guard lk(s_->mutex);
    s_->loginBtnBgImgs = std::move(v);
}
void GQCustomModel::setLoginBtnBgImgs(const std::vector<ImageRef>& images) { setLoginBtnBgImgs(imagesAsValue(images)); }
GQ_PLAIN(bool, autoHideLoginLoading, setAutoHideLoginLoading)
GQ_PLAIN(double, loginBtnTopOffetY, setLoginBtnTopOffetY)
GQ_GET(double, loginBtnHeight)
void GQCustomModel::setLoginBtnHeight(double v) {
    std::lock_guard lk(s_->mutex);
    s_->loginBtnHeight = v < 40 || !std::isfinite(v) ? 40 : v;
}
GQ_GET(double, loginBtnLRPadding)
void GQCustomModel::setLoginBtnLRPadding(double v) {
    const double quarter = screenSize().width / 4;
    std::lock_guard lk(s_->mutex);
    s_->loginBtnLRPadding = v > quarter ? quarter : v;
}

// --- Check box ---

GQ_GET(std::optional<std::vector<GQCustomModel::ImageRef>>, checkBoxImages)
void GQCustomModel::setCheckBoxImages(const Value& images) {
    if (images.isNull()) {
        std::lock_guard lk(s_->mutex);
        s_->checkBoxImages.reset();
        return;
    }
    auto v = imageArray(images, 2);
    if (!v) return;
    std::lock_guard lk(s_->mutex);
    s_->checkBoxImages = std::move(v);
}
void GQCustomModel::setCheckBoxImages(const std::optional<std::vector<ImageRef>>& images) {
    setCheckBoxImages(images ? imagesAsValue(*images) : Value());
}
GQ_PLAIN(bool, checkBoxIsChecked, setCheckBoxIsChecked)
GQ_GET(bool, checkBoxIsHidden)
void GQCustomModel::setCheckBoxIsHidden(bool hidden) {
    std::lock_guard lk(s_->mutex);
    s_->checkBoxIsHidden = hidden;
    if (hidden) s_->checkBoxWH = 0;
}
GQ_GET(double, checkBoxWH)
void GQCustomModel::setCheckBoxWH(double side) {
    // A side that is not finite is refused as a negative one: no box could be placed or tapped.
    if (side < 0 || !std::isfinite(side)) return;
    std::lock_guard lk(s_->mutex);
    s_->checkBoxWH = s_->checkBoxIsHidden ? 0 : side;
}

// --- Agreement texts ---

void GQCustomModel::setTerm(std::optional<std::vector<std::string>> State::*field, const Value& term) {
    // The member pointer selects which of the three agreement fields is changed, so all of them
    // share one set of rules. Null clears the selected field.
    if (term.isNull()) {
        std::lock_guard lk(s_->mutex);
        ((*s_).*field).reset();
        return;
    }
    if (!term.isArray() || term.asArray().size() < 2) return;
    std::vector<std::string> out;
    // An entry that is not a string still takes its place, so the name stays at 0 and the URL text
    // at 1. Entries past the second are kept too.
    for (const auto& e : term.asArray()) out.push_back(e.isString() ? e.asString() : std::string());
    std::lock_guard lk(s_->mutex);
    (*s_).*field = std::move(out);
}

namespace {
Value termValue(const std::optional<std::vector<std::string>>& term) {
    // None has to become null and not an empty array, since setTerm clears on null but refuses an
    // array that is too short.
    if (!term) return Value();
    platform::Array a(term->begin(), term->end());
    return Value(std::move(a));
}
}  // namespace

GQ_GET(std::optional<std::vector<std::string>>, privacyOne)
GQ_GET(std::optional<std::vector<std::string>>, privacyTwo)
GQ_GET(std::optional<std::vector<std::string>>, privacyThree)
void GQCustomModel::setPrivacyOne(const Value& term) { setTerm(&State::privacyOne, term); }
void GQCustomModel::setPrivacyTwo(const Value& term) { setTerm(&State::privacyTwo, term); }
void GQCustomModel::setPrivacyThree(const Value& term) { setTerm(&State::privacyThree, term); }
void GQCustomModel::setPrivacyOne(const std::optional<std::vector<std::string>>& t) { setPrivacyOne(termValue(t)); }
void GQCustomModel::setPrivacyTwo(const std::optional<std::vector<std::string>>& t) { setPrivacyTwo(termValue(t)); }
void GQCustomModel::setPrivacyThree(const std::optional<std::vector<std::string>>& t) { setPrivacyThree(termValue(t)); }

GQ_GET(std::optional<std::vector<GQCustomModel::Color>>, privacyColors)
void GQCustomModel::setPrivacyColors(const Value& colors) {
    if (colors.isNull()) {
        std::lock_guard lk(s_->mutex);
        s_->privacyColors.reset();
        return;
    }
    if (!colors.isArray() || colors.asArray().size() < 2) return;
    std::vector<Color> out;
    for (const auto& e : colors.asArray()) {
        auto c = e.asObjectOf<platform::ColorObject>();
        if (!c) return;
        out.push_back(c->color);
    }
    std::lock_guard lk(s_->mutex);
    s_->privacyColors = std::move(out);
}
void GQCustomModel::setPrivacyColors(const std::optional<std::vector<Color>>& colors) {
    // Passes null on, which clears the field; an empty list would be refused and change nothing.
    if (!colors) return setPrivacyColors(Value());
    platform::Array a;
    for (const auto& c : *colors) a.push_back(platform::ColorObject::value(c));
    setPrivacyColors(Value(std::move(a)));
}
GQ_PLAIN(long, privacyAlignment, setPrivacyAlignment)
GQ_PLAIN(std::optional<std::string>, privacyPreText, setPrivacyPreText)
GQ_PLAIN(std::optional<std::string>, privacySufText, setPrivacySufText)

GQ_GET(std::optional<std::string>, privacyOperatorPreText)
void GQCustomModel::setPrivacyOperatorPreText(const Value& text) {
    // Taken before the checks because every branch that changes anything writes the field. Text
    // that fails the bracket check leaves the former value, and only null clears it.
    std::lock_guard lk(s_->mutex);
    if (text.isNull()) s_->privacyOperatorPreText.reset();
    else if (text.isString() && withinBrackets(text.asString(), "<([《（【『")) s_->privacyOperatorPreText = text.asString();
}
GQ_GET(std::optional<std::string>, privacyOperatorSufText)
void GQCustomModel::setPrivacyOperatorSufText(const Value& text) {
    std::lock_guard lk(s_->mutex);
    if (text.isNull()) s_->privacyOperatorSufText.reset();
    else if (text.isString() && withinBrackets(text.asString(), ">)]》）】』")) s_->privacyOperatorSufText = text.asString();
}

GQ_GET(GQCustomModel::FontRef, privacyFont)
void GQCustomModel::setPrivacyFont(FontRef font) {
    if (!font || font->pointSize() < kMinPrivacyFontSize) font = platform::Font::systemFontOfSize(kMinPrivacyFontSize);
    std::lock_guard lk(s_->mutex);
    s_->privacyFont = std::move(font);
}
GQ_GET(double, privacyBottomOffetY)
void GQCustomModel::setPrivacyBottomOffetY(double v) {
    std::lock_guard lk(s_->mutex);
    s_->privacyBottomOffetY = v < 0 || !std::isfinite(v) ? 0 : v;
}
GQ_GET(double, privacyLRPadding)
void GQCustomModel::setPrivacyLRPadding(double v) {
    std::lock_guard lk(s_->mutex);
    s_->privacyLRPadding = v < 0 || !std::isfinite(v) ? 0 : v;
}

// --- Change button ---

GQ_PLAIN(GQCustomModel::TextRef, changeBtnTitle, setChangeBtnTitle)
GQ_PLAIN(bool, changeBtnIsHidden, setChangeBtnIsHidden)
GQ_PLAIN(double, changeBtnTopOffetY, setChangeBtnTopOffetY)

// --- Agreement web page ---

GQ_GET(std::optional<GQCustomModel::Color>, privacyNavColor)
void GQCustomModel::setPrivacyNavColor(std::optional<Color> color) {
    // As with the navigation bar colour, none leaves the stored colour in place.
    if (!color) return;
    std::lock_guard lk(s_->mutex);
    s_->privacyNavColor = color;
}
// Unlike the two font setters above, this one has no minimum size and accepts a null pointer, so
// readers must be ready for both.
GQ_PLAIN(GQCustomModel::FontRef, privacyNavTitleFont, setPrivacyNavTitleFont)
GQ_GET(std::optional<GQCustomModel::Color>, privacyNavTitleColor)
void GQCustomModel::setPrivacyNavTitleColor(std::optional<Color> color) {
    if (!color) return;
    std::lock_guard lk(s_->mutex);
    s_->privacyNavTitleColor = color;
}
GQ_PLAIN(GQCustomModel::ImageRef, privacyNavBackImage, setPrivacyNavBackImage)

// --- Application views ---

GQ_PLAIN(GQCustomModel::CustomViewBlock, customViewBlock, setCustomViewBlock)
GQ_PLAIN(GQCustomModel::CustomViewLayoutBlock, customViewLayoutBlock, setCustomViewLayoutBlock)
