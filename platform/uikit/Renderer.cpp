/*
 * Paints a view tree into a cairo bitmap and writes it as a PNG. The entry point sets up a white
 * surface scaled to pixels, then a recursive walk moves to each view's frame, applies its mask or
 * clip, paints the background and the content for its class, and finally its subviews. Helpers
 * draw images, laid-out text, the activity indicator and snapshots, the last by re-entering the
 * walk. They share the cairo context, so each change of transform or clip sits between a save and
 * a restore.
 */
#include "platform/uikit/Renderer.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/foundation/Settings.h"
#include "platform/uikit/TextLayout.h"
#include "platform/webkit/WebView.h"

namespace platform {

namespace {

void setColor(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

// Only adds a closed outline to the current path; the caller fills it or clips to it. Radii are
// capped at half the shorter side so that arcs never overlap: a radius of 50 on a 100 x 20 box
// becomes 10. Cairo joins the four arcs with straight lines, which form the edges.
void roundedRect(cairo_t* cr, Rect r, double tl, double tr, double br, double bl) {
    const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    const double lim = std::min(w, h) / 2;
    tl = std::min(tl, lim), tr = std::min(tr, lim), br = std::min(br, lim), bl = std::min(bl, lim);
    // Without a new sub-path, cairo would draw a line from the previous current point to the first
    // arc.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - tr, y + tr, tr, -M_PI / 2, 0);
    cairo_arc(cr, x + w - br, y + h - br, br, 0, M_PI / 2);
    cairo_arc(cr, x + bl, y + h - bl, bl, M_PI / 2, M_PI);
    cairo_arc(cr, x + tl, y + tl, tl, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// A cairo surface for an image: its own pixels, or the PNG file it was loaded from.
cairo_surface_t* surfaceFor(const Image& image) {
    // The caller owns the returned surface and must destroy it. Null means there is nothing to
    // draw: no pixels, and no file that cairo could read as a PNG.
    if (image.hasPixels()) {
        const int w = static_cast<int>(image.pixelWidth()), h = static_cast<int>(image.pixelHeight());
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_surface_flush(s);
        unsigned char* data = cairo_image_surface_get_data(s);
        // Rows are stepped by cairo's stride, which may be larger than four bytes times the width.
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto c = image.pixelAt(static_cast<std::size_t>(x), static_cast<std::size_t>(y)).value_or(Color{0, 0, 0, 0});
                auto* px = reinterpret_cast<std::uint32_t*>(data + y * stride) + x;
                // The image keeps plain components but ARGB32 wants them multiplied by alpha. Red
                // 1 at alpha 0.5 is stored as alpha 128 and red 128.
                const auto ch = [&](double v) { return static_cast<std::uint32_t>(std::lround(v * c.alpha * 255)); };
                *px = (static_cast<std::uint32_t>(std::lround(c.alpha * 255)) << 24) | (ch(c.red) << 16) |
                      (ch(c.green) << 8) | ch(c.blue);
            }
        // Cairo must be told that the pixels were written directly, or it may go on using what it
        // knew of the surface before.
        cairo_surface_mark_dirty(s);
        return s;
    }
    if (image.sourcePath()) {
        cairo_surface_t* s = cairo_image_surface_create_from_png(image.sourcePath()->c_str());
        if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) return s;
        // Even a failed load returns a surface object that has to be released.
        cairo_surface_destroy(s);
    }
    return nullptr;
}

// Draws an image into a rectangle of the view: stretched, or fitted and aligned.
void drawImage(cairo_t* cr, const Image& image, Rect box, ContentMode mode, ContentHorizontalAlignment align) {
    const Size size = image.size();
    // Written as negated comparisons so that a NaN side is turned away along with zero and
    // negative ones.
    if (!(size.width > 0 && size.height > 0) || !(box.width() > 0 && box.height() > 0)) return;
    cairo_surface_t* s = surfaceFor(image);
    if (!s) return;
    Rect target = box;
    // Any other mode keeps the whole box as target and stretches the image to it.
    if (mode == ContentMode::ScaleAspectFit || mode == ContentMode::Center) {
        double k = mode == ContentMode::Center ? 1 : std::min(box.width() / size.width, box.height() / size.height);
        // An image aligned to a side is shrunk to fit but not enlarged. A 20 x 10 image in a 100 x
        // 40 box has k = min(5, 4) = 4 and becomes 80 x 40 when centred, yet stays 20 x 10 when
        // aligned left.
        if (mode == ContentMode::ScaleAspectFit && k > 1 && align != ContentHorizontalAlignment::Center) k = 1;
        const double w = size.width * k, h = size.height * k;
        double x = box.x() + (box.width() - w) / 2;
        if (align == ContentHorizontalAlignment::Left) x = box.x();
        if (align == ContentHorizontalAlignment::Right) x = box.maxX() - w;
        target = Rect(x, box.y() + (box.height() - h) / 2, w, h);
    }
    cairo_save(cr);
    cairo_rectangle(cr, box.x(), box.y(), box.width(), box.height());
    cairo_clip(cr);
    cairo_translate(cr, target.x(), target.y());
    // Divides by the surface's pixels, not the image's points: 40 pixels shown 20 points wide give
    // a factor of 0.5, whatever the image's scale.
    cairo_scale(cr, target.width() / cairo_image_surface_get_width(s), target.height() / cairo_image_surface_get_height(s));
    cairo_set_source_surface(cr, s, 0, 0);
    // Filter and extend belong to the source pattern just created, so they must be set after the
    // source.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Scaling up samples past the image's edge; repeat the edge pixels there instead of fading out.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(s);
}

// Draws laid-out text in a box: lines aligned per `alignment`, the block centred vertically or at the top.
void drawText(cairo_t* cr, const AttributedString& text, Rect box, double wrapWidth, LineBreakMode mode,
              const std::shared_ptr<Font>& defaultFont, std::optional<Color> defaultColor, long alignment,
              bool centreVertically, const TextAttributes* linkAttributes, long maxLines) {
    // Uses the same layout function and measurer as the text's sizing, so line breaks and widths
    // agree with it. A maxLines of 0 sets no limit.
    const auto lines = layoutText(text, wrapWidth, mode, defaultFont, maxLines);
    const Size total = boundingSizeWithSpacing(lines, text);
    const double spacing = lineSpacingOf(text);
    // Text taller than the box gets a negative offset when centred, so it is cut equally at top
    // and bottom.
    double y = box.y() + (centreVertically ? (box.height() - total.height) / 2 : 0);
    // One family serves every run; a run's own font contributes only its size and weight, not its
    // name.
    const std::string family = renderFontFamily();
    cairo_save(cr);
    cairo_rectangle(cr, box.x(), box.y(), box.width(), box.height());
    cairo_clip(cr);
    // Only what the picture can show is drawn: a long text costs its layout, not a glyph per character.
    double clipLeft, clipTop, clipRight, clipBottom;
    // Extents come back in the current user space, so they compare directly with x and y, and they
    // include the clips of enclosing views.
    cairo_clip_extents(cr, &clipLeft, &clipTop, &clipRight, &clipBottom);
    const auto measurer = TextMeasurer::current();
    const auto fallback = defaultFont ? defaultFont : Font::systemFontOfSize(17);
    for (const auto& line : lines) {
        if (y > clipBottom) break;
        if (y + line.height < clipTop) {
            // A skipped line must still advance y, or the visible lines would move up.
            y += line.height + spacing;
            continue;
        }
        double x = box.x();
        // Any alignment other than centre or right starts at the left edge.
        if (alignment == static_cast<long>(TextAlignment::Center)) x += (box.width() - line.width) / 2;
        else if (alignment == static_cast<long>(TextAlignment::Right)) x += box.width() - line.width;
        for (std::size_t i = line.range.location; i < line.range.end() && x <= clipRight; ++i) {
            const auto& a = text.attributesAt(i);
            const auto& font = a.font ? a.font : fallback;
            std::optional<Color> color = a.foregroundColor ? a.foregroundColor : defaultColor;
            // The link colour wins over the character's own colour, which in turn wins over the
            // default.
            if (a.link && linkAttributes && linkAttributes->foregroundColor) color = linkAttributes->foregroundColor;
            const std::string ch = text.substring(Range{i, 1});
            const double w = measurer->widthOfText(ch, *font);
            if (x + w < clipLeft) {
                x += w;
                continue;
            }
            cairo_select_font_face(cr, family.c_str(), CAIRO_FONT_SLANT_NORMAL,
                                   font->isBold() ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(cr, font->pointSize());
            setColor(cr, color.value_or(Color::blackColor()));
            cairo_text_extents_t ext;
            cairo_text_extents(cr, ch.c_str(), &ext);
            // Centre the glyph in the advance the measurer gave it, on a common baseline.
            const double baseline = y + (line.height - font->pointSize()) / 2 + font->pointSize() * 0.86;
            // Cairo's glyph advance can differ from the measurer's. With a measured width of 17
            // and an advance of 15, the glyph starts 1 point to the right. The pen then moves by
            // the measured width, keeping the line as wide as layout computed.
            cairo_move_to(cr, x + (w - ext.x_advance) / 2, baseline);
            cairo_show_text(cr, ch.c_str());
            x += w;
        }
        y += line.height + spacing;
    }
    cairo_restore(cr);
}

// Paints a still picture of twelve spokes, 30 degrees apart, going clockwise from the right.
// Opacity climbs from 0.25 at the first to 1 at the last. In a 40 x 40 box r is 20, so spokes run
// from 9 to 18 points off the centre and are 4.4 wide.
void drawIndicator(cairo_t* cr, Rect b, ActivityIndicatorView::Style style) {
    const double cx = b.midX(), cy = b.midY(), r = std::min(b.width(), b.height()) / 2;
    const Color base = style == ActivityIndicatorView::Style::Gray ? Color{0.4, 0.4, 0.4, 1} : Color::whiteColor();
    cairo_set_line_width(cr, r * 0.22);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < 12; ++i) {
        const double a = i * M_PI / 6;
        setColor(cr, Color{base.red, base.green, base.blue, 0.25 + 0.75 * i / 11.0});
        cairo_move_to(cr, cx + std::cos(a) * r * 0.45, cy + std::sin(a) * r * 0.45);
        cairo_line_to(cr, cx + std::cos(a) * r * 0.9, cy + std::sin(a) * r * 0.9);
        cairo_stroke(cr);
    }
}

// evenHidden concerns only the view passed in; its hidden subviews are still left out.
void drawView(cairo_t* cr, const View& v, bool evenHidden = false);

// A snapshot draws its source in its own bounds; a snapshot met again while its source is being
// drawn (a picture of itself) is left out.
void drawSnapshot(cairo_t* cr, const SnapshotView& snap) {
    // A stack of the sources now being drawn through snapshots on this thread. It stops endless
    // recursion when a source contains its own snapshot; each push needs its pop.
    static thread_local std::vector<const View*> drawing;
    const auto src = snap.source();
    if (!src || std::find(drawing.begin(), drawing.end(), src.get()) != drawing.end()) return;
    drawing.push_back(src.get());
    cairo_save(cr);
    const Rect b = snap.bounds();
    cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
    cairo_clip(cr);
    // drawView moves by the source's frame origin, so that is taken off first and the source lands
    // at the snapshot's own origin.
    cairo_translate(cr, -src->frame().x(), -src->frame().y());
    // The source is drawn even when hidden, since a snapshot may stand in for a view that is not
    // shown.
    drawView(cr, *src, true);
    cairo_restore(cr);
    drawing.pop_back();
}

void drawView(cairo_t* cr, const View& v, bool evenHidden) {
    // Leaving here skips the whole subtree, as does the frame check below, which catches the null
    // rectangle with its infinite origin.
    if ((v.isHidden() && !evenHidden) || v.alpha() <= 0.01) return;
    const Rect f = v.frame();
    if (!std::isfinite(f.x()) || !std::isfinite(f.y()) || !std::isfinite(f.width()) || !std::isfinite(f.height())) return;
    cairo_save(cr);
    cairo_translate(cr, f.x(), f.y());
    const bool faded = v.alpha() < 1;
    // The view and its subviews are painted together off screen and faded once at the end. Fading
    // each separately would let a background show through the children on top of it.
    if (faded) cairo_push_group(cr);
    const Rect b = v.bounds();

    // A mask takes the place of bounds clipping. Either clip holds for the background, content and
    // subviews until the state is restored. A mask without rectangles hides them all.
    if (const auto& mask = v.maskLayer()) {
        cairo_translate(cr, mask->frame.x(), mask->frame.y());
        for (const auto& p : mask->path) {
            using P = RoundedRectPath;
            // Only the width of the radii is used, so corners are circular; corners not in the
            // flags stay square.
            auto rr = [&](unsigned c) { return (p.corners & c) ? p.radii.width : 0.0; };
            roundedRect(cr, p.rect, rr(P::TopLeft), rr(P::TopRight), rr(P::BottomRight), rr(P::BottomLeft));
        }
        // Cairo fixes path points as they are added, so moving back does not shift the mask; it
        // only returns later drawing to the view's coordinates.
        cairo_translate(cr, -mask->frame.x(), -mask->frame.y());
        cairo_clip(cr);
    } else if (v.clipsToBounds()) {
        const double c = v.cornerRadius();
        roundedRect(cr, b, c, c, c, c);
        cairo_clip(cr);
    }
    if (const auto& bg = v.backgroundColor()) {
        const double c = v.cornerRadius();
        // The background follows the corner radius even when the view does not clip.
        roundedRect(cr, b, c, c, c, c);
        setColor(cr, *bg);
        cairo_fill(cr);
    }

    const double inf = std::numeric_limits<double>::infinity();
    if (auto iv = dynamic_cast<const ImageView*>(&v)) {
        if (iv->image()) drawImage(cr, *iv->image(), b, iv->contentMode(), ContentHorizontalAlignment::Center);
    } else if (auto btn = dynamic_cast<const Button*>(&v)) {
        // Painted from back to front: background image, image, title. An attributed title takes
        // precedence over the plain one.
        if (auto bgi = btn->currentBackgroundImage()) drawImage(cr, *bgi, b, ContentMode::ScaleToFill, ContentHorizontalAlignment::Center);
        if (auto img = btn->currentImage()) drawImage(cr, *img, b, btn->imageContentMode(), btn->contentHorizontalAlignment());
        if (auto t = btn->currentAttributedTitle()) {
            drawText(cr, *t, b, inf, LineBreakMode::ByClipping, btn->titleFont(), Color::whiteColor(), 1, true, nullptr, 1);
        } else if (auto plain = btn->currentTitle()) {
            TextAttributes a;
            a.font = btn->titleFont();
            a.foregroundColor = btn->currentTitleColor();
            drawText(cr, AttributedString(*plain, a), b, inf, LineBreakMode::ByClipping, btn->titleFont(), a.foregroundColor, 1,
                     true, nullptr, 1);
        }
    } else if (auto label = dynamic_cast<const Label*>(&v)) {
        if (auto t = label->attributedText()) {
            const long align = label->textAlignment() == TextAlignment::Natural ? 0 : static_cast<long>(label->textAlignment());
            // A one-line label gets unlimited width, so it never wraps and is cut off at its box.
            drawText(cr, *t, b, label->numberOfLines() == 1 ? inf : b.width(), LineBreakMode::ByWordWrapping, label->font(),
                     label->textColor(), align, true, nullptr, label->numberOfLines());
        }
    } else if (auto tv = dynamic_cast<const TextView*>(&v)) {
        if (auto t = tv->attributedText()) {
            const auto in = tv->textContainerInset();
            const Rect box(in.left, in.top, b.width() - in.left - in.right, b.height() - in.top - in.bottom);
            // The first character's paragraph style sets wrapping and alignment for the whole
            // text.
            const auto& style = t->attributesAt(0).paragraphStyle;
            drawText(cr, *t, box, box.width(), style ? style->lineBreakMode : LineBreakMode::ByWordWrapping,
                     Font::systemFontOfSize(12), Color::blackColor(), style ? style->alignment : 0, false,
                     &tv->linkTextAttributes(), 0);
        }
    } else if (auto ai = dynamic_cast<const ActivityIndicatorView*>(&v)) {
        drawIndicator(cr, b, ai->style());
    } else if (auto snap = dynamic_cast<const SnapshotView*>(&v)) {
        drawSnapshot(cr, *snap);
    }

    // Subviews come after the view's own content, so they cover it, and later siblings cover
    // earlier ones.
    for (const auto& sub : v.subviews()) drawView(cr, *sub);

    if (faded) {
        // Popping the group also undoes the clip set inside it; this must come before the restore
        // that matches the save above.
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, v.alpha());
    }
    cairo_restore(cr);
}

}  // namespace

std::string renderFontFamily() { return Settings::shared().value("render.fontFamily", "WenQuanYi Zen Hei"); }

bool drawViewTreeToPNG(const View& root, const std::string& path, double scale) {
    // Cairo and fontconfig keep font caches for the life of the process; give them back at exit.
    static const bool releaseAtExit = [] {
        // The static initialiser registers this once per process. Cairo goes first because its
        // cached fonts hold fontconfig objects.
        std::atexit([] {
            cairo_debug_reset_static_data();
            FcFini();
        });
        return true;
    }();
    (void)releaseAtExit;
    const Rect f = root.frame();
    const int w = static_cast<int>(std::ceil(f.width() * scale)), h = static_cast<int>(std::ceil(f.height() * scale));
    // Limits each side to 8192 pixels, which is 4096 points at scale 2. A 375 x 667 frame at that
    // scale gives 750 x 1334.
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    // Cancels the root's own frame offset, which drawView applies, so the root starts at the
    // picture's corner.
    cairo_translate(cr, -f.x(), -f.y());
    // A hidden root is skipped, which leaves a plain white picture that still counts as written.
    drawView(cr, root);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

}  // namespace platform
