/*
 * Implements the view tree, touch handling and the standard controls. A parent owns its subviews
 * and each subview points back weakly, so views need to be held by shared_ptr for the links to
 * work. Changes of size or of children set needsLayout_, which layoutIfNeeded clears on its way
 * down the tree. Simulated taps first run a hit test from the root and reach their handlers only
 * if the view would really receive the touch. Frame changes made inside an animation block take
 * effect at once and are also written to a shared log.
 */
#include "platform/uikit/View.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/TextLayout.h"
#include "platform/uikit/ViewController.h"

namespace platform {

namespace {
// One state shared by all views and guarded by its mutex. depth counts the animation blocks now
// running, nested ones included; frames are logged while it is above zero.
struct AnimationState {
    std::mutex mutex;
    int depth = 0;
    double duration = 0;
    std::vector<View::AnimationRecord> log;
};
AnimationState& animation() {
    // Never deleted, so a view whose frame changes during program exit still finds a live mutex.
    static auto* s = new AnimationState;
    return *s;
}
}  // namespace

View::~View() = default;

std::string View::description() const {
    return "<" + className() + ": " + pointerText(this) + "; frame = (" + formatDouble(frame_.x()) + " " +
           formatDouble(frame_.y()) + "; " + formatDouble(frame_.width()) + " " + formatDouble(frame_.height()) + ")>";
}

void View::setFrame(Rect frame) {
    const Rect old = frame_;
    // Only a new size asks for layout; moving a view leaves its subviews where they are relative
    // to it.
    if (!(old.size == frame.size)) needsLayout_ = true;
    frame_ = frame;
    auto& a = animation();
    std::lock_guard lk(a.mutex);
    // The log holds weak pointers and so does not keep views alive. weak_from_this is also
    // harmless in a constructor, where it is merely empty; shared_from_this would throw there.
    if (a.depth > 0) a.log.push_back({weak_from_this(), old, frame, a.duration});
}

void View::setCenter(Point c) {
    // Keeps the size: centre (50, 50) for a 20 by 10 view gives the origin (40, 45).
    setFrame(Rect(c.x - frame_.width() / 2, c.y - frame_.height() / 2, frame_.width(), frame_.height()));
}

// The erase may drop the last strong reference to this view while superview_ is still to be reset,
// so callers hold a shared_ptr of their own across the call.
void View::detachFromParent() {
    if (auto parent = superview_.lock()) {
        auto& v = parent->subviews_;
        v.erase(std::remove_if(v.begin(), v.end(), [this](const auto& s) { return s.get() == this; }), v.end());
    }
    superview_.reset();
}

void View::addSubview(const std::shared_ptr<View>& view) {
    // The largest index is cut down to the end of the array by the insert.
    insertSubviewAtIndex(view, std::numeric_limits<std::size_t>::max());
}

void View::insertSubviewAtIndex(const std::shared_ptr<View>& view, std::size_t index) {
    // Adding a view to itself or to one of its own descendants would make an ownership cycle and
    // endless recursion, so it is ignored.
    if (!view || view.get() == this || isDescendantOfView(view.get())) return;
    // The argument may be a reference into the old parent's array, which detaching changes. The
    // copy keeps the view alive and the pointer valid.
    auto keep = view;
    keep->detachFromParent();
    // Clamped after detaching, because a view moved within the same parent has just shortened the
    // array: A moved to index 3 in [A, B, C] lands at 2, giving [B, C, A].
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    // Empty when this view is not yet held by a shared_ptr, for instance in its constructor; the
    // child would then know no superview.
    keep->superview_ = weak_from_this();
    needsLayout_ = true;
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it == subviews_.end()) return;
    // The array may be the only owner, so the view is held while it is out of it.
    auto keep = *it;
    subviews_.erase(it);
    subviews_.push_back(keep);
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it == subviews_.end()) return;
    auto keep = *it;
    subviews_.erase(it);
    // The first place in the array is drawn first, under its siblings.
    subviews_.insert(subviews_.begin(), keep);
}

void View::removeFromSuperview() {
    // Keeps the view alive until detachFromParent has finished with its members.
    auto keep = weak_from_this().lock();
    detachFromParent();
}

std::shared_ptr<View> View::viewWithTag(long tag) {
    // Searches depth first, starting with the view itself; of several views with the same tag the
    // first one met wins.
    if (tag_ == tag) return shared_from_this();
    for (const auto& s : subviews_)
        if (auto v = s->viewWithTag(tag)) return v;
    return nullptr;
}

bool View::isDescendantOfView(const View* view) const {
    if (!view) return false;
    for (const View* v = this; v;) {
        // The walk starts at the view itself, so a view counts as its own descendant.
        // insertSubviewAtIndex and isReachableByTouch both build on this.
        if (v == view) return true;
        auto p = v->superview_.lock();
        v = p.get();
    }
    return false;
}

bool View::isInWindow() const {
    if (windowRoot_) return true;
    auto p = superview_.lock();
    while (p) {
        if (p->windowRoot_) return true;
        p = p->superview_.lock();
    }
    return false;
}

Point View::convertPointToAncestor(Point point, const View* ancestor) const {
    Point p = point;
    const View* v = this;
    // Adds the frame origins on the way up, but not that of the ancestor or of the root. A view at
    // (5, 6) in a box at (10, 20) in the root turns (0, 0) into (15, 26). With a null ancestor, or
    // one not on the chain, the result is in the root's coordinates.
    while (v && v != ancestor) {
        auto parent = v->superview_.lock();
        if (!parent) break;
        p.x += v->frame_.x();
        p.y += v->frame_.y();
        v = parent.get();
    }
    return p;
}

Rect View::frameInRoot() const {
    const Point o = convertPointToAncestor({0, 0});
    return Rect(o.x, o.y, frame_.width(), frame_.height());
}

void View::layoutIfNeeded() {
    if (needsLayout_) {
        // Cleared before the callbacks, so a change they make to this view sets it again and is
        // handled by the next pass.
        needsLayout_ = false;
        auto vc = owner_.lock();
        if (vc) vc->viewWillLayoutSubviews();
        layoutSubviews();
        if (vc) vc->viewDidLayoutSubviews();
    }
    // Taken after this view's own layout, so subviews added there are included, and copied, so a
    // child's layout may change the array while the loop runs.
    const auto children = subviews_;
    for (const auto& s : children) s->layoutIfNeeded();
}

void View::layoutSubviews() {}

Size View::sizeThatFits(Size size) const {
    (void)size;
    // The default answer is the present size, so sizeToFit leaves a plain view unchanged.
    return frame_.size;
}

void View::sizeToFit() {
    // Infinite limits ask for the natural size, which for text means no wrapping. The origin is
    // kept.
    const Size s = sizeThatFits({std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()});
    setFrame(Rect(frame_.origin, s));
}

std::shared_ptr<View> View::hitTest(Point point) {
    // Rules out the whole subtree, whatever the state of the subviews.
    if (hidden_ || !userInteractionEnabled_ || alpha_ <= 0.01) return nullptr;
    // A subview reaching outside its parent cannot be hit there, because the parent refuses the
    // point first.
    if (!pointInside(point)) return nullptr;
    auto children = subviews_;
    // Higher layers first; among equal ones the later subview is on top.
    std::stable_sort(children.begin(), children.end(),
                     [](const auto& a, const auto& b) { return a->zPosition_ < b->zPosition_; });
    // Walked from the back of the sorted copy: subviews A, B, C with z positions 0, 1, 0 sort to
    // A, C, B and are tried as B, C, A.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        const Point p{point.x - (*it)->frame_.x(), point.y - (*it)->frame_.y()};
        if (auto hit = (*it)->hitTest(p)) return hit;
    }
    // When no subview takes the point, the view itself does, even if it has no action to run.
    return shared_from_this();
}

bool View::pointInside(Point point) const {
    // The right and bottom edges lie outside, so two views side by side do not both claim a point
    // on their common edge.
    return point.x >= 0 && point.y >= 0 && point.x < frame_.width() && point.y < frame_.height();
}

// Tests a touch at the view's centre from the root down. It fails when another view covers that
// point, when an ancestor is hidden, disabled or does not contain the point, or when the view has
// no area. A hit on one of its descendants counts as reaching it.
bool View::isReachableByTouch() {
    if (!(frame_.width() > 0 && frame_.height() > 0)) return false;
    std::shared_ptr<View> root = shared_from_this();
    while (auto p = root->superview()) root = p;
    const Point pt = convertPointToAncestor({frame_.width() / 2, frame_.height() / 2}, root.get());
    auto hit = root->hitTest(pt);
    return hit && hit->isDescendantOfView(this);
}

void GestureRecognizer::recognize() {
    if (!enabled_) return;
    // Works on a copy, so an action may change the recognizer's action list while the loop runs.
    const auto actions = actions_;
    for (const auto& a : actions)
        if (a) a(*this);
}

std::shared_ptr<View> View::snapshotViewAfterScreenUpdates(bool afterUpdates) {
    // Keeps no pixels: the size is taken now, while the renderer reads the source's content when
    // it draws.
    return std::make_shared<SnapshotView>(shared_from_this(), afterUpdates);
}

SnapshotView::SnapshotView(const std::shared_ptr<View>& source, bool afterScreenUpdates)
    : View(source ? source->bounds() : Rect::zero()), source_(source), afterScreenUpdates_(afterScreenUpdates) {}

// Answers true once at least one enabled tap recognizer has run. All matching recognizers run,
// from a copy of the list, so an action may add further ones.
bool View::tapGesture() {
    if (!isReachableByTouch()) return false;
    bool taken = false;
    const auto recognizers = gestures_;
    for (const auto& g : recognizers) {
        if (g->kind() != GestureRecognizer::Kind::Tap || !g->isEnabled()) continue;
        g->recognize();
        taken = true;
    }
    return taken;
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
    if (recognizer) gestures_.push_back(std::move(recognizer));
}

void View::animateWithDuration(double duration, double delay, const std::function<void()>& animations,
                               std::function<void(bool)> completion) {
    (void)delay;
    auto& a = animation();
    {
        // The lock is released before the block runs, because setFrame takes the same mutex and
        // would otherwise deadlock.
        std::lock_guard lk(a.mutex);
        ++a.depth;
        a.duration = duration;
    }
    // Runs synchronously, so by the time this method returns the views already have their final
    // frames.
    if (animations) animations();
    {
        std::lock_guard lk(a.mutex);
        --a.depth;
    }
    // Posted to the main queue instead of called here, with true as its argument; the callback is
    // moved into the task so that it outlives this call.
    if (completion) dispatch::MainQueue::shared().async([completion = std::move(completion)] { completion(true); });
}

std::vector<View::AnimationRecord> View::animationLog() {
    auto& a = animation();
    std::lock_guard lk(a.mutex);
    // Returns a copy made under the lock, which the caller can read while new records arrive.
    return a.log;
}

void View::clearAnimationLog() {
    auto& a = animation();
    std::lock_guard lk(a.mutex);
    a.log.clear();
}

// --- Label ---

std::string Label::text() const { return attributedText_ ? attributedText_->string() : ""; }

// Plain text is kept as an attributed string too, so sizing and drawing deal with one form only.
// An unset plain_ means the label shows the caller's attributed text, which must not be rebuilt.
void Label::rebuildPlain() {
    if (!plain_) return;
    TextAttributes a;
    a.font = font_;
    a.foregroundColor = textColor_;
    attributedText_ = AttributedString::make(*plain_, a);
}

void Label::setText(std::optional<std::string> text) {
    plain_ = std::move(text);
    if (!plain_) {
        attributedText_.reset();
        return;
    }
    rebuildPlain();
}

void Label::setAttributedText(std::shared_ptr<AttributedString> text) {
    // Forgetting the plain text stops a later font or colour change from rebuilding the old text
    // over the new.
    plain_.reset();
    attributedText_ = std::move(text);
}

void Label::setFont(std::shared_ptr<Font> font) {
    font_ = font ? std::move(font) : Font::systemFontOfSize(17);
    // For attributed text the font is written over the full length of the string object that was
    // passed in, so other holders of it see the change.
    if (plain_) rebuildPlain();
    else if (attributedText_) attributedText_->addFont(font_, Range{0, attributedText_->length()});
}

void Label::setTextColor(std::optional<Color> color) {
    textColor_ = color;
    // Clearing the colour resets plain text but leaves the colours inside an attributed text as
    // they are.
    if (plain_) rebuildPlain();
    else if (attributedText_ && color) attributedText_->addForegroundColor(*color, Range{0, attributedText_->length()});
}

Size Label::sizeThatFits(Size size) const {
    if (!attributedText_ || attributedText_->length() == 0) return {0, 0};
    const double inf = std::numeric_limits<double>::infinity();
    // A one-line label, or a width that is not positive, is measured without wrapping. Passing
    // such a width on would make layoutText return no lines.
    const double width = (numberOfLines_ == 1 || !(size.width > 0)) ? inf : size.width;
    return boundingSizeWithSpacing(layoutText(*attributedText_, width, LineBreakMode::ByWordWrapping, font_, numberOfLines_),
                                   *attributedText_);
}

// --- Control ---

unsigned Control::state() const {
    // The bits combine, so a control that is both selected and disabled has a state of its own,
    // which Button looks up as an exact match.
    return (selected_ ? ControlStateSelected : 0u) | (highlighted_ ? ControlStateHighlighted : 0u) |
           (enabled_ ? 0u : ControlStateDisabled);
}

void Control::sendTouchUpInside() {
    // An action may change the action list or remove the control from its parent, so the loop uses
    // a copy and holds the control alive.
    const auto actions = actions_;
    auto keep = weak_from_this().lock();
    for (const auto& a : actions)
        if (a) a(*this);
}

bool Control::tap() {
    // True means the tap was delivered, even if no action is registered.
    if (!enabled_ || !isReachableByTouch()) return false;
    sendTouchUpInside();
    return true;
}

// --- Button ---

template <class T>
const T* Button::find(const std::vector<std::pair<unsigned, T>>& v, unsigned state) {
    // Matches the exact bit combination. The pointer leads into the vector and is good only until
    // that changes.
    for (const auto& [s, value] : v)
        if (s == state) return &value;
    return nullptr;
}

template <class T>
void Button::put(std::vector<std::pair<unsigned, T>>& v, unsigned state, T value) {
    // Replacing in place keeps one entry per state. An empty value is stored as well, and reads
    // back the same as no entry.
    for (auto& [s, old] : v)
        if (s == state) {
            old = std::move(value);
            return;
        }
    v.emplace_back(state, std::move(value));
}

void Button::setTitle(std::optional<std::string> title, unsigned state) { put(titles_, state, std::move(title)); }
void Button::setTitleColor(std::optional<Color> color, unsigned state) { put(titleColors_, state, color); }
void Button::setAttributedTitle(std::shared_ptr<AttributedString> title, unsigned state) {
    put(attributedTitles_, state, std::move(title));
}
void Button::setImage(std::shared_ptr<Image> image, unsigned state) { put(images_, state, std::move(image)); }
void Button::setBackgroundImage(std::shared_ptr<Image> image, unsigned state) {
    put(backgroundImages_, state, std::move(image));
}

std::optional<std::string> Button::titleForState(unsigned state) const {
    auto p = find(titles_, state);
    return p ? *p : std::nullopt;
}
std::shared_ptr<AttributedString> Button::attributedTitleForState(unsigned state) const {
    auto p = find(attributedTitles_, state);
    return p ? *p : nullptr;
}
std::shared_ptr<Image> Button::imageForState(unsigned state) const {
    auto p = find(images_, state);
    return p ? *p : nullptr;
}
std::shared_ptr<Image> Button::backgroundImageForState(unsigned state) const {
    auto p = find(backgroundImages_, state);
    return p ? *p : nullptr;
}
std::optional<Color> Button::titleColorForState(unsigned state) const {
    auto p = find(titleColors_, state);
    return p ? *p : std::nullopt;
}

std::shared_ptr<AttributedString> Button::currentAttributedTitle() const {
    // Falls back straight to the normal state: with titles for Normal and Selected only, a button
    // both selected and highlighted shows the normal one. The other current values follow the same
    // rule.
    if (auto t = attributedTitleForState(state())) return t;
    return attributedTitleForState(ControlStateNormal);
}
std::optional<std::string> Button::currentTitle() const {
    if (auto t = titleForState(state())) return t;
    return titleForState(ControlStateNormal);
}
std::shared_ptr<Image> Button::currentImage() const {
    if (auto t = imageForState(state())) return t;
    return imageForState(ControlStateNormal);
}
std::shared_ptr<Image> Button::currentBackgroundImage() const {
    if (auto t = backgroundImageForState(state())) return t;
    return backgroundImageForState(ControlStateNormal);
}
std::optional<Color> Button::currentTitleColor() const {
    if (auto t = titleColorForState(state())) return t;
    if (auto t = titleColorForState(ControlStateNormal)) return t;
    // Last resort when neither the state nor Normal has a colour, so the result is never empty.
    return Color::whiteColor();
}

Size Button::sizeThatFits(Size size) const {
    (void)size;
    Size s;
    const double inf = std::numeric_limits<double>::infinity();
    // The title is measured on unwrapped lines, and the offered size plays no part.
    if (auto t = currentAttributedTitle()) {
        s = boundingSize(layoutText(*t, inf, LineBreakMode::ByClipping, titleFont_));
    } else if (auto plain = currentTitle()) {
        TextAttributes a;
        a.font = titleFont_;
        s = boundingSize(layoutText(AttributedString(*plain, a), inf, LineBreakMode::ByClipping, titleFont_));
    }
    if (auto img = currentImage()) {
        // Image and title count side by side: a 60 by 20 title with a 24 by 24 image gives 84 by
        // 24.
        s.width += img->size().width;
        s.height = std::max(s.height, img->size().height);
    }
    return s;
}

// --- ImageView ---

Size ImageView::sizeThatFits(Size size) const {
    (void)size;
    return image_ ? image_->size() : Size{};
}

// --- TextView ---

Size TextView::sizeThatFits(Size size) const {
    if (!text_ || text_->length() == 0) return {0, 0};
    const double avail = size.width - textContainerInset_.left - textContainerInset_.right;
    auto style = text_->attributesAt(0).paragraphStyle;
    const auto mode = style ? style->lineBreakMode : LineBreakMode::ByWordWrapping;
    const auto lines = layoutText(*text_, avail, mode, Font::systemFontOfSize(12));
    if (lines.empty()) return {0, 0};
    Size s = boundingSizeWithSpacing(lines, *text_);
    s.width += textContainerInset_.left + textContainerInset_.right;
    s.height += textContainerInset_.top + textContainerInset_.bottom;
    return s;
}

// Answers whether a link was tapped, not whether it was opened: a delegate that declines still
// leaves the answer true. Without a delegate the link opens.
bool TextView::tapCharacterAt(std::size_t index) {
    if (!text_ || !isReachableByTouch()) return false;
    Range range;
    auto url = text_->linkAt(index, &range);
    if (!url) return false;
    bool open = true;
    if (auto d = delegate()) {
        // Only one of the two delegate methods is asked, chosen by the current profile's system
        // version.
        if (DeviceProfile::current()->systemVersionNumber() >= 10.0)
            open = d->textViewShouldInteractWithURLInteraction(*this, *url, range,
                                                    TextViewDelegate::TextItemInteraction::InvokeDefaultAction);
        else
            open = d->textViewShouldInteractWithURL(*this, *url, range);
    }
    if (open) Application::sharedApplication().openURL(*url);
    return true;
}

bool TextView::tapText(const std::string& text) {
    if (!text_) return false;
    const Range r = text_->rangeOfString(text);
    if (r.location == Range::kNotFound) return false;
    // Only the first character of the match is tapped, so the link has to cover that one.
    return tapCharacterAt(r.location);
}

// --- ActivityIndicatorView ---

ActivityIndicatorView::ActivityIndicatorView(Style style) : style_(style) {
    // The side is 37 for the large style and 20 for the others. The view starts hidden and appears
    // with startAnimating.
    const double side = style == Style::WhiteLarge ? 37 : 20;
    setFrame(Rect(0, 0, side, side));
    setHidden(true);
}

void ActivityIndicatorView::startAnimating() {
    animating_ = true;
    setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
    animating_ = false;
    // With hidesWhenStopped_ off, the indicator stays visible after stopping.
    if (hidesWhenStopped_) setHidden(true);
}

MenuController& MenuController::sharedMenuController() {
    static auto* m = new MenuController;
    return *m;
}

}  // namespace platform

namespace platform {

void TextView::selectRange(Range range) {
    // Stored before the delegate is told, so it reads the new range from the view. It is told even
    // when the range has not changed.
    selected_ = range;
    if (auto d = delegate()) d->textViewDidChangeSelection(*this);
}

}  // namespace platform
