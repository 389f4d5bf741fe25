// A headless view tree: frames, hidden flags, tags, subviews, backgrounds and layer masks, hit-testing
// for taps, layout passes, and animations that apply at once and complete on the main queue. The
// controls the page needs (labels, buttons, image views, text views with links, the activity indicator)
// are here too. Views belong to the main thread.
#pragma once

#include <array>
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

namespace platform {

class ViewController;

enum class ContentMode : long { ScaleToFill = 0, ScaleAspectFit = 1, ScaleAspectFill = 2, Center = 4 };

// A path of rectangles, each with some corners rounded: what a shape layer that masks a view holds.
struct RoundedRectPath {
    enum Corner : unsigned { TopLeft = 1, TopRight = 2, BottomLeft = 4, BottomRight = 8, AllCorners = 15 };
    Rect rect;
    unsigned corners = 0;
    Size radii;
    bool operator==(const RoundedRectPath&) const = default;
};
struct ShapeLayer {
    Rect frame;
    std::vector<RoundedRectPath> path;
};

class GestureRecognizer {
public:
    enum class Kind { Tap, LongPress, Other };
    explicit GestureRecognizer(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // Actions run, in the order added, when the gesture is recognised.
    using Action = std::function<void(GestureRecognizer&)>;
    void addAction(Action action) { actions_.push_back(std::move(action)); }
    void recognize();

private:
    Kind kind_;
    bool enabled_ = true;
    std::vector<Action> actions_;
};

class View : public Object, public std::enable_shared_from_this<View> {
public:
    View() = default;
    explicit View(Rect frame) : frame_(frame) {}
    ~View() override;
    std::string className() const override { return "UIView"; }
    std::string description() const override;

    Rect frame() const { return frame_; }
    virtual void setFrame(Rect frame);
    Rect bounds() const { return Rect(0, 0, frame_.width(), frame_.height()); }
    Point center() const { return {frame_.midX(), frame_.midY()}; }
    void setCenter(Point center);

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    double alpha() const { return alpha_; }
    void setAlpha(double alpha) { alpha_ = alpha; }
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color) { backgroundColor_ = color; }
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool clips) { clipsToBounds_ = clips; }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode) { contentMode_ = mode; }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius) { cornerRadius_ = radius; }
    // The layer's mask; none unless set.
    const std::optional<ShapeLayer>& maskLayer() const { return mask_; }
    void setMaskLayer(std::optional<ShapeLayer> mask) { mask_ = std::move(mask); }
    // The layer's z-position: among siblings a higher one is drawn and hit above a lower one, whatever
    // the order of the subviews.
    double zPosition() const { return zPosition_; }
    void setZPosition(double z) { zPosition_ = z; }

    // --- Hierarchy ---
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    // Moves the view to the top of this view's subviews (from another parent too).
    void addSubview(const std::shared_ptr<View>& view);
    void insertSubviewAtIndex(const std::shared_ptr<View>& view, std::size_t index);
    void bringSubviewToFront(const std::shared_ptr<View>& view);
    void sendSubviewToBack(const std::shared_ptr<View>& view);
    void removeFromSuperview();
    // This view when it carries the tag, else the first match depth-first among its subviews.
    std::shared_ptr<View> viewWithTag(long tag);
    bool isDescendantOfView(const View* view) const;
    // Whether the topmost ancestor is a window's root view.
    bool isInWindow() const;
    void markAsWindowRoot() { windowRoot_ = true; }
    // A point of this view's bounds in an ancestor's coordinates (the topmost one when none).
    Point convertPointToAncestor(Point point, const View* ancestor = nullptr) const;
    Rect frameInRoot() const;

    // --- Layout ---
    void setNeedsLayout() { needsLayout_ = true; }
    bool needsLayout() const { return needsLayout_; }
    // Lays this view out when marked, then its subviews, depth-first.
    void layoutIfNeeded();
    virtual void layoutSubviews();
    virtual Size sizeThatFits(Size size) const;
    void sizeToFit();

    // --- Touches ---
    // The deepest visible, interactive view under a point of this view's bounds.
    std::shared_ptr<View> hitTest(Point point);
    // Whether a point of this view's bounds' coordinates counts as inside it; a view may widen its
    // hit area beyond its bounds (its superview still has to be hit first).
    virtual bool pointInside(Point point) const;
    // Whether a touch at the centre of this view reaches it through the view tree from the topmost
    // ancestor (hidden, transparent, zero-sized, covered or non-interactive views are not reached).
    bool isReachableByTouch();
    virtual void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
    // A user's tap at the centre of this view, for views that take taps through recognisers: when a
    // touch there reaches this view (see isReachableByTouch), its enabled tap recognisers recognise
    // it; answers whether one did.
    bool tapGesture();
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return gestures_; }
    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool becomeFirstResponder() { return false; }

    // --- Animation ---
    // Runs `animations` at once; `completion` follows on the main queue (finished = YES). Frames set
    // while the animations run are recorded in the animation log.
    static void animateWithDuration(double duration, double delay, const std::function<void()>& animations,
                                    std::function<void(bool)> completion);
    struct AnimationRecord {
        std::weak_ptr<View> view;
        Rect from, to;
        double duration = 0;
    };
    static std::vector<AnimationRecord> animationLog();
    static void clearAnimationLog();

    // A still picture of this view in a new view of its bounds' size (a SnapshotView).
    std::shared_ptr<View> snapshotViewAfterScreenUpdates(bool afterUpdates);

    // The controller whose root view this is (set by the controller).
    std::shared_ptr<ViewController> owningViewController() const { return owner_.lock(); }
    void setOwningViewController(const std::shared_ptr<ViewController>& vc) { owner_ = vc; }

private:
    void detachFromParent();

    Rect frame_;
    bool hidden_ = false;
    long tag_ = 0;
    double alpha_ = 1;
    std::optional<Color> backgroundColor_;
    bool userInteractionEnabled_ = true;
    bool clipsToBounds_ = false;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    double cornerRadius_ = 0;
    double zPosition_ = 0;
    std::optional<ShapeLayer> mask_;
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<View> superview_;
    std::weak_ptr<ViewController> owner_;
    std::vector<std::shared_ptr<GestureRecognizer>> gestures_;
    bool needsLayout_ = true;
    bool windowRoot_ = false;
};

// A picture of another view. The stand-in draws the source's view tree as it is when the picture is
// drawn (even while the source is hidden), and nothing once the source is gone: it holds the source
// weakly, so a snapshot placed inside its own source makes no cycle. It has no subviews and takes
// the touches that land on it.
class SnapshotView final : public View {
public:
    SnapshotView(const std::shared_ptr<View>& source, bool afterScreenUpdates);
    std::string className() const override { return "_UIReplicantView"; }
    std::shared_ptr<View> source() const { return source_.lock(); }
    bool afterScreenUpdates() const { return afterScreenUpdates_; }

private:
    std::weak_ptr<View> source_;
    bool afterScreenUpdates_;
};

class Label : public View {
public:
    std::string className() const override { return "UILabel"; }
    std::string text() const;
    void setText(std::optional<std::string> text);
    const std::shared_ptr<AttributedString>& attributedText() const { return attributedText_; }
    void setAttributedText(std::shared_ptr<AttributedString> text);
    const std::shared_ptr<Font>& font() const { return font_; }
    void setFont(std::shared_ptr<Font> font);
    const std::optional<Color>& textColor() const { return textColor_; }
    void setTextColor(std::optional<Color> color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment) { alignment_ = alignment; }
    long numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(long n) { numberOfLines_ = n; }
    Size sizeThatFits(Size size) const override;

private:
    void rebuildPlain();
    std::shared_ptr<AttributedString> attributedText_;
    std::optional<std::string> plain_;
    std::shared_ptr<Font> font_ = Font::systemFontOfSize(17);
    std::optional<Color> textColor_ = Color::blackColor();
    TextAlignment alignment_ = TextAlignment::Natural;
    long numberOfLines_ = 1;
};

enum ControlState : unsigned { ControlStateNormal = 0, ControlStateHighlighted = 1, ControlStateDisabled = 2,
                               ControlStateSelected = 4 };
enum class ContentHorizontalAlignment : long { Center = 0, Left = 1, Right = 2, Fill = 3 };

class Control : public View {
public:
    std::string className() const override { return "UIControl"; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected) { selected_ = selected; }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    unsigned state() const;
    ContentHorizontalAlignment contentHorizontalAlignment() const { return hAlign_; }
    void setContentHorizontalAlignment(ContentHorizontalAlignment a) { hAlign_ = a; }

    // Touch-up-inside actions, called in the order added.
    using Action = std::function<void(Control&)>;
    void addTouchUpInsideAction(Action action) { actions_.push_back(std::move(action)); }
    void sendTouchUpInside();
    // A user's tap: delivered only when the control is enabled and a touch at its centre reaches it
    // through the view tree; answers whether it was delivered.
    bool tap();

private:
    bool enabled_ = true, selected_ = false, highlighted_ = false;
    ContentHorizontalAlignment hAlign_ = ContentHorizontalAlignment::Center;
    std::vector<Action> actions_;
};

class Button : public Control {
public:
    std::string className() const override { return "UIButton"; }
    void setTitle(std::optional<std::string> title, unsigned state);
    void setTitleColor(std::optional<Color> color, unsigned state);
    void setAttributedTitle(std::shared_ptr<AttributedString> title, unsigned state);
    void setImage(std::shared_ptr<Image> image, unsigned state);
    void setBackgroundImage(std::shared_ptr<Image> image, unsigned state);
    // The value set for exactly that state (no fallback).
    std::optional<std::string> titleForState(unsigned state) const;
    std::shared_ptr<AttributedString> attributedTitleForState(unsigned state) const;
    std::shared_ptr<Image> imageForState(unsigned state) const;
    std::shared_ptr<Image> backgroundImageForState(unsigned state) const;
    std::optional<Color> titleColorForState(unsigned state) const;
    // What the button shows in its current state (falling back to the normal state, as UIKit does).
    std::shared_ptr<AttributedString> currentAttributedTitle() const;
    std::optional<std::string> currentTitle() const;
    std::shared_ptr<Image> currentImage() const;
    std::shared_ptr<Image> currentBackgroundImage() const;
    std::optional<Color> currentTitleColor() const;
    const std::shared_ptr<Font>& titleFont() const { return titleFont_; }
    void setTitleFont(std::shared_ptr<Font> font) { titleFont_ = std::move(font); }
    bool adjustsImageWhenHighlighted() const { return adjustsImageWhenHighlighted_; }
    void setAdjustsImageWhenHighlighted(bool v) { adjustsImageWhenHighlighted_ = v; }
    ContentMode imageContentMode() const { return imageContentMode_; }
    void setImageContentMode(ContentMode m) { imageContentMode_ = m; }
    // The title's size in its font (attributed title first), plus the image's size.
    Size sizeThatFits(Size size) const override;

private:
    template <class T>
    static const T* find(const std::vector<std::pair<unsigned, T>>& v, unsigned state);
    template <class T>
    static void put(std::vector<std::pair<unsigned, T>>& v, unsigned state, T value);
    std::vector<std::pair<unsigned, std::optional<std::string>>> titles_;
    std::vector<std::pair<unsigned, std::optional<Color>>> titleColors_;
    std::vector<std::pair<unsigned, std::shared_ptr<AttributedString>>> attributedTitles_;
    std::vector<std::pair<unsigned, std::shared_ptr<Image>>> images_;
    std::vector<std::pair<unsigned, std::shared_ptr<Image>>> backgroundImages_;
    std::shared_ptr<Font> titleFont_ = Font::systemFontOfSize(15);
    bool adjustsImageWhenHighlighted_ = true;
    ContentMode imageContentMode_ = ContentMode::ScaleToFill;
};

class ImageView : public View {
public:
    ImageView() = default;
    explicit ImageView(std::shared_ptr<Image> image) : image_(std::move(image)) {}
    std::string className() const override { return "UIImageView"; }
    const std::shared_ptr<Image>& image() const { return image_; }
    void setImage(std::shared_ptr<Image> image) { image_ = std::move(image); }
    Size sizeThatFits(Size size) const override;

private:
    std::shared_ptr<Image> image_;
};

class TextView;
class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    // Answer NO to keep the platform from opening the link.
    virtual bool textViewShouldInteractWithURL(TextView& textView, const std::string& url, Range range) = 0;
    enum class TextItemInteraction : long { InvokeDefaultAction = 0, PresentActions = 1, Preview = 2 };
    // The newer callback (system version 10 and later); the platform prefers it.
    virtual bool textViewShouldInteractWithURLInteraction(TextView& textView, const std::string& url, Range range,
                                               TextItemInteraction interaction) {
        (void)interaction;
        return textViewShouldInteractWithURL(textView, url, range);
    }
    // After the user's selection changed (TextView::selectRange).
    virtual void textViewDidChangeSelection(TextView& textView) { (void)textView; }
};

class TextView : public View {
public:
    std::string className() const override { return "UITextView"; }
    const std::shared_ptr<AttributedString>& attributedText() const { return text_; }
    void setAttributedText(std::shared_ptr<AttributedString> text) { text_ = std::move(text); }
    bool isEditable() const { return editable_; }
    void setEditable(bool v) { editable_ = v; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool v) { scrollEnabled_ = v; }
    bool showsIndicators() const { return showsIndicators_; }
    void setShowsIndicators(bool v) { showsIndicators_ = v; }
    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(EdgeInsets v) { contentInset_ = v; }
    EdgeInsets textContainerInset() const { return textContainerInset_; }
    void setTextContainerInset(EdgeInsets v) { textContainerInset_ = v; }
    // The attributes links are drawn with.
    const TextAttributes& linkTextAttributes() const { return linkAttributes_; }
    void setLinkTextAttributes(TextAttributes a) { linkAttributes_ = std::move(a); }
    std::shared_ptr<TextViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<TextViewDelegate>& d) { delegate_ = d; }
    // Answers whether an edit-menu action may be offered.
    virtual bool canPerformAction(const std::string& action) { (void)action; return true; }
    bool canBecomeFirstResponder() const override { return true; }
    bool becomeFirstResponder() override { return true; }
    // The fitted size: the text laid out for the width minus the insets (unbounded height).
    Size sizeThatFits(Size size) const override;

    // A user's tap on one character: when the text view is reachable through the view tree and the
    // character carries a link, the delegate is asked; unless it answers NO the platform opens the
    // link (Application's opened URLs). Answers whether a link was tapped.
    bool tapCharacterAt(std::size_t index);
    // A tap on the first character of the first occurrence of a text.
    bool tapText(const std::string& text);
    // The selected range (length 0: none); a user's selection tells the delegate.
    Range selectedRange() const { return selected_; }
    void setSelectedRange(Range range) { selected_ = range; }
    void selectRange(Range range);

private:
    std::shared_ptr<AttributedString> text_;
    Range selected_{0, 0};
    bool editable_ = true, scrollEnabled_ = true, showsIndicators_ = true;
    EdgeInsets contentInset_, textContainerInset_{8, 0, 8, 0};
    TextAttributes linkAttributes_;
    std::weak_ptr<TextViewDelegate> delegate_;
};

class ActivityIndicatorView : public View {
public:
    enum class Style : long { WhiteLarge = 0, White = 1, Gray = 2 };
    explicit ActivityIndicatorView(Style style = Style::White);
    std::string className() const override { return "UIActivityIndicatorView"; }
    Style style() const { return style_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool v) { hidesWhenStopped_ = v; }
    bool isAnimating() const { return animating_; }
    void startAnimating();
    void stopAnimating();

private:
    Style style_;
    bool hidesWhenStopped_ = true;
    bool animating_ = false;
};

// The shared edit menu.
class MenuController {
public:
    static MenuController& sharedMenuController();
    bool isMenuVisible() const { return visible_; }
    void setMenuVisible(bool visible) { visible_ = visible; }
    int hideCount() const { return hides_; }
    void hideMenu() { visible_ = false; ++hides_; }

private:
    bool visible_ = false;
    int hides_ = 0;
};

}  // namespace platform
