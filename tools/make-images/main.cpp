// make-images: draws the five images of the authorization page and writes them, at 2x and 3x, into
// the resource bundle folder given as the only argument (resources/Pirelox.bundle).
//   make-images resources/Pirelox.bundle
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using Draw = std::function<void(cairo_t*)>;

// Pairs a file name stem with a drawing routine that works in points; write() applies the scale,
// so one routine serves both the 2x and 3x files.
struct Icon {
    const char* name;
    double width, height;  // points
    Draw draw;             // in points
};

void setColor(cairo_t* cr, double r, double g, double b, double a = 1) { cairo_set_source_rgba(cr, r, g, b, a); }

// The page blue and the grays the page uses.
void blue(cairo_t* cr) { setColor(cr, 24 / 255.0, 144 / 255.0, 1); }

void drawUncheck(cairo_t* cr) {
    // The stroke straddles the path: 8.6 plus half of 1.4 reaches 9.3, the radius of the disc in
    // drawCheck(), so both states have the same outer size.
    cairo_arc(cr, 10, 10, 8.6, 0, 2 * M_PI);
    setColor(cr, 0.6, 0.6, 0.6);
    cairo_set_line_width(cr, 1.4);
    cairo_stroke(cr);
}

void drawCheck(cairo_t* cr) {
    cairo_arc(cr, 10, 10, 9.3, 0, 2 * M_PI);
    blue(cr);
    cairo_fill(cr);
    // cairo_fill() has cleared the circle from the path, so the stroke below draws the tick alone,
    // over the disc.
    cairo_move_to(cr, 5.6, 10.2);
    cairo_line_to(cr, 8.8, 13.3);
    cairo_line_to(cr, 14.6, 7.2);
    setColor(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1.8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

void drawClose(cairo_t* cr) {
    setColor(cr, 0.6, 0.6, 0.6);
    cairo_set_line_width(cr, 1.8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 6, 6);
    cairo_line_to(cr, 18, 18);
    // A second move_to starts a separate subpath, so one stroke draws both diagonals without a
    // line joining them.
    cairo_move_to(cr, 18, 6);
    cairo_line_to(cr, 6, 18);
    cairo_stroke(cr);
}

void drawBack(cairo_t* cr, double r, double g, double b) {
    setColor(cr, r, g, b);
    cairo_set_line_width(cr, 2.2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, 15, 4.5);
    cairo_line_to(cr, 7.5, 12);
    cairo_line_to(cr, 15, 19.5);
    cairo_stroke(cr);
}

bool write(const std::string& folder, const Icon& icon, int scale) {
    // Pixel size is rounded up so that a fractional size would not cut off the drawing; 24 points
    // at 3x gives 72 pixels.
    const int w = static_cast<int>(std::ceil(icon.width * scale)), h = static_cast<int>(std::ceil(icon.height * scale));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    icon.draw(cr);
    cairo_destroy(cr);
    const std::string path = folder + "/" + icon.name + "@" + std::to_string(scale) + "x.png";
    // Cairo reports a failed surface creation through an error surface, not null, so this status
    // covers that case as well as a file that cannot be written.
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok) std::fprintf(stderr, "make-images: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <Pirelox.bundle folder>\n", argv[0]);
        return 2;
    }
    const Icon icons[] = {
        {"icon_uncheck", 20, 20, drawUncheck},
        {"icon_check", 20, 20, drawCheck},
        {"icon_close_gray", 24, 24, drawClose},
        {"icon_nav_back_light", 24, 24, [](cairo_t* cr) { drawBack(cr, 1, 1, 1); }},
        {"icon_nav_back_gray", 24, 24, [](cairo_t* cr) { drawBack(cr, 0.2, 0.2, 0.2); }},
    };
    bool ok = true;
    // write() stands before && ok, so it runs even after an earlier failure: all ten files are
    // attempted, and one failure still makes the exit status 1.
    for (const auto& icon : icons)
        for (int scale : {2, 3}) ok = write(argv[1], icon, scale) && ok;
    return ok ? 0 : 1;
}
