// The display callback: takes the newest frame of the ring, keeps the window at the
// frame's size or aspect, switches full screen, draws the frame with OpenGL (1:1
// with a pixel transfer, or from a texture that keeps the last picture when scaled
// or full screen, with black bars for square pixels), sets the mouse mapping and
// swaps unless the program is paused. A new picture that changes a few rows of a
// window drawn 1:1 is shown by putting those rows alone into the window, and a
// texture takes only the rows its picture changed.
// Main thread only; the ring rules are display/frame_ring.cpp's.
#include <GL/freeglut.h>
#include <GL/glu.h>
#include <GL/glx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/clock.h"
#include "core/rounding.h"
#include "core/run_control.h"
#include "display/composer.h"
#include "display/window.h"
#include "display/window_hooks.h"
#include "platform/platform.h"

std::atomic<int32_t> mouse_map_offset_x{0}, mouse_map_offset_y{0};
std::atomic<double> mouse_map_scale_x{1.0}, mouse_map_scale_y{1.0};
std::atomic<int32_t> mouse_map_limit_x{639}, mouse_map_limit_y{399};

namespace {

// The one texture name the frame is uploaded to; never generated.
constexpr GLuint kFrameTexture = 4294967295u;
// A window manager that does not give the window the frame's size is asked this many
// times; after that the frame is drawn at the size the window has.
constexpr int32_t kMaxReshapeAttempts = 3;
// How long a size request may go unanswered before it counts as refused.
constexpr int64_t kReshapeAnswerMs = 500;

// A frame was drawn into the back buffer while paused: draw it again afterwards.
std::atomic<bool> redraw_after_pause{false};
// The frame drawn right after a reshape is drawn once more on the next callback: a
// GL driver may take the window's new size only at the swap, so the first picture
// after a resize can land in a buffer of the old size.
std::atomic<bool> redraw_after_reshape{false};
// Full screen reached with a window covering the screen rather than game mode.
bool full_screen_by_window = false;
// Size requests for the current frame size that the window did not take.
int32_t reshape_attempts = 0;
int64_t reshape_asked_ms = 0;

// What the window shows since its last swap: the picture and every setting that
// decides how it is drawn. A new frame of the same picture drawn the same way would
// only repeat it, so it is marked shown without drawing or swapping.
struct ScreenState {
    int64_t picture;
    int32_t width, height;
    int32_t order, scale_mode, smooth, mode, kind;
    int32_t client_width, client_height, target_width, target_height;
    bool operator==(const ScreenState&) const = default;
};
ScreenState on_screen{};
bool on_screen_known = false;
// Rows of a frame put straight into the window, for a new picture that differs
// from the one on screen in a few rows (a blinking cursor, a typed character): the
// window then shows the same pixels as a whole frame drawn with GL and swapped,
// without a GL draw (whose software rasteriser wakes all its threads) and without
// sending the whole frame. Only for a window of 24-bit true colour whose pixels
// are the frame's words (0xRRGGBB in the low bytes, least significant byte first);
// a window of any other kind is drawn whole.
struct RowWriter {
    Display* display;
    Window window;
    GC gc;
    Visual* visual;
    bool usable;
};
RowWriter row_writer{nullptr, 0, nullptr, nullptr, false};
// When the last whole frame was swapped, on the monotonic clock (the program's
// clock may be fixed by tests). A GL driver may carry out a swap at the next
// vertical retrace, after X requests sent meanwhile, so rows put into the window
// right after a swap could be painted over by it: rows are put only once the swap
// has surely landed.
int64_t last_swap_ms = 0;
constexpr int64_t kSwapLandedMs = 100;

// The writer for the current window; null when its rows cannot be put directly.
RowWriter* writer_for_current_window() {
    Display* display = glXGetCurrentDisplay();
    Window window = glXGetCurrentDrawable();
    if (!display || !window) return nullptr;
    if (row_writer.display != display || row_writer.window != window) {
        if (row_writer.gc && row_writer.display == display) XFreeGC(display, row_writer.gc);
        row_writer = RowWriter{display, window, nullptr, nullptr, false};
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) && attributes.depth == 24 &&
            attributes.visual && attributes.visual->c_class == TrueColor &&
            attributes.visual->red_mask == 0xFF0000 && attributes.visual->green_mask == 0xFF00 &&
            attributes.visual->blue_mask == 0xFF && ImageByteOrder(display) == LSBFirst) {
            row_writer.gc = XCreateGC(display, window, 0, nullptr);
            row_writer.visual = attributes.visual;
            row_writer.usable = row_writer.gc != nullptr;
        }
    }
    return row_writer.usable ? &row_writer : nullptr;
}

// Puts rows first to end of the frame into the window at its top left corner.
bool put_frame_rows(RowWriter& writer, const FrameSlot& frame, int32_t first, int32_t end) {
    XImage* image = XCreateImage(
        writer.display, writer.visual, 24, ZPixmap, 0,
        reinterpret_cast<char*>(frame.pixels + static_cast<int64_t>(first) * frame.width),
        static_cast<unsigned>(frame.width), static_cast<unsigned>(end - first), 32,
        frame.width * 4);
    if (!image) return false;
    bool fits = image->bits_per_pixel == 32;
    if (fits) {
        XPutImage(writer.display, writer.window, writer.gc, image, 0, 0, 0, first,
                  static_cast<unsigned>(frame.width), static_cast<unsigned>(end - first));
        XFlush(writer.display);
    }
    image->data = nullptr;  // the frame's own pixels
    XDestroyImage(image);
    return fits;
}

ScreenState screen_state(const FrameSlot& frame) {
    return ScreenState{frame.picture,
                       frame.width,
                       frame.height,
                       disp_draw_order.load(),
                       disp_resize_scale_mode.load(),
                       disp_full_screen_smooth.load(),
                       disp_full_screen_mode.load(),
                       disp_full_screen_kind.load(),
                       disp_client_width.load(),
                       disp_client_height.load(),
                       disp_target_width.load(),
                       disp_target_height.load()};
}

// Two ways of drawing that differ at most in the picture.
bool same_but_picture(ScreenState a, const ScreenState& b) {
    a.picture = b.picture;
    return a == b;
}

// The frame goes into a window one to one, with a pixel transfer (no scaling, no
// full screen).
bool one_to_one_window() {
    return disp_full_screen_kind.load() == 0 && disp_resize_scale_mode.load() == 0 &&
           disp_full_screen_mode.load() == 0;
}

int32_t truncate_to_int(double value) {
    return num_round_double_to_long(std::trunc(value));
}

void set_mouse_map(int32_t offset_x, int32_t offset_y, double scale_x, double scale_y,
                   int32_t limit_x, int32_t limit_y) {
    mouse_map_offset_x.store(offset_x);
    mouse_map_offset_y.store(offset_y);
    mouse_map_scale_x.store(scale_x);
    mouse_map_scale_y.store(scale_y);
    mouse_map_limit_x.store(limit_x);
    mouse_map_limit_y.store(limit_y);
}

// A size request not yet answered, and not yet overdue.
bool reshape_outstanding() {
    return disp_reshape_requested.load() &&
           sys_get_ticks_ms() - reshape_asked_ms < kReshapeAnswerMs;
}

void ask_window_size(int32_t width, int32_t height) {
    reshape_asked_ms = sys_get_ticks_ms();
    disp_apply_size_hints(width, height);
    disp_reshape_requested.store(1);
    glutReshapeWindow(width, height);
    glutPostRedisplay();
}

// Step 5: keeps the window at the frame's size (or aspect). False when a size was
// asked for and the frame is to be drawn once the window reports it.
bool size_window(int32_t frame_width, int32_t frame_height) {
    disp_frame_aspect = static_cast<float>(frame_width) / static_cast<float>(frame_height);
    bool frame_changed = frame_width != disp_last_frame_width.load() ||
                         frame_height != disp_last_frame_height.load();
    disp_last_frame_width.store(frame_width);
    disp_last_frame_height.store(frame_height);
    if (frame_changed) reshape_attempts = 0;
    int32_t client_width = disp_client_width.load();
    int32_t client_height = disp_client_height.load();

    // While a size asked for is on its way, the client size is about to change: a
    // correction computed from it would ask for a second, different size, and the
    // two answers would each look like a user's resize to the other.
    if (disp_resize_scale_mode.load() != 0 && client_height > 0 && !reshape_outstanding()) {
        float ratio = static_cast<float>(client_width) / static_cast<float>(client_height);
        if (ratio != disp_applied_aspect && ratio != disp_frame_aspect &&
            !disp_size_keeps_aspect(client_width, client_height, disp_frame_aspect)) {
            int32_t width, height;
            disp_correct_aspect(client_width, client_height, disp_previous_client_width.load(),
                                disp_previous_client_height.load(), disp_frame_aspect, &width,
                                &height);
            disp_applied_aspect = static_cast<float>(width) / static_cast<float>(height);
            ask_window_size(width, height);
            return true;
        }
    }
    if (client_width == frame_width && client_height == frame_height) {
        reshape_attempts = 0;
        return true;
    }
    if (!disp_follow_frame_size.load() && !frame_changed) return true;
    if (reshape_attempts > 0 && reshape_outstanding()) return false;  // answer still due
    if (reshape_attempts >= kMaxReshapeAttempts) {
        // Refused: draw at the size the window has, and let full-screen requests on.
        disp_reshape_requested.store(0);
        return true;
    }
    ++reshape_attempts;
    ask_window_size(frame_width, frame_height);
    return false;
}

void leave_game_mode() {
    glutLeaveGameMode();
    glutSetWindow(disp_saved_window.load());
    disp_register_callbacks();
}

// Enters game mode at width x height when the server offers it.
bool try_game_mode(int32_t width, int32_t height) {
    char mode_text[48];
    snprintf(mode_text, sizeof mode_text, "%dx%d:32", width, height);
    glutGameModeString(mode_text);
    if (!glutGameModeGet(GLUT_GAME_MODE_POSSIBLE)) return false;
    if (disp_full_screen_mode.load() == 0) disp_saved_window.store(glutGetWindow());
    if (full_screen_by_window) {
        glutLeaveFullScreen();
        full_screen_by_window = false;
    }
    glutEnterGameMode();
    disp_target_width.store(width);
    disp_target_height.store(height);
    disp_register_callbacks();
    return true;
}

// The request taken is cleared only if it is still the one posted: a request that
// replaced it meanwhile (posted while the window did not draw) is taken next.
void clear_request(int32_t request) {
    disp_full_screen_request.compare_exchange_strong(request, -1);
}

// Step 6: one full-screen request. True when the callback returns without drawing.
bool switch_full_screen(int32_t request, int32_t frame_width, int32_t frame_height) {
    int32_t mode = disp_full_screen_mode.load();
    if (request == 0) {
        // Leaving while windowed has nothing to leave.
        if (mode == 0) {
            clear_request(request);
            return false;
        }
        if (full_screen_by_window) {
            glutLeaveFullScreen();
            full_screen_by_window = false;
            disp_apply_size_hints(frame_width, frame_height);
        } else {
            leave_game_mode();
        }
        // The mode before the request reads as taken, as when entering: whoever sees
        // the request gone (SHELL's wanted state, a wait for the request) reads the
        // mode it left.
        disp_full_screen_mode.store(0);
        clear_request(request);
        disp_reshape_pending.store(1);
        return true;
    }
    if (try_game_mode(frame_width, frame_height)) {
        disp_full_screen_mode.store(request);
        clear_request(request);
        return true;
    }
    int32_t desktop_width = glutGet(GLUT_SCREEN_WIDTH);
    int32_t desktop_height = glutGet(GLUT_SCREEN_HEIGHT);
    bool reached = try_game_mode(desktop_width, desktop_height);
    if (!reached) {
        // No game mode (most servers today): a window covering the screen, drawn
        // the same way, stands in for it.
        if (mode != 0 && !full_screen_by_window) leave_game_mode();
        if (!full_screen_by_window) {
            disp_allow_full_screen_size();
            glutFullScreen();
            full_screen_by_window = true;
        }
        disp_target_width.store(desktop_width);
        disp_target_height.store(desktop_height);
    }
    disp_full_screen_kind.store(request);
    disp_full_screen_mode.store(request);
    clear_request(request);
    disp_reshape_pending.store(1);
    return true;
}

void disable_state() {
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
}

// Vertices in target pixels with y downward.
void target_projection(int32_t width, int32_t height) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0, width, 0, height);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glScalef(1.0f, -1.0f, 1.0f);
    glTranslatef(0.0f, static_cast<float>(-height), 0.0f);
}

// The texture keeps the picture last uploaded between frames: a new frame uploads
// only the rows in which its picture differs from that one (a blinking cursor, a
// typed character), not the whole frame. A new window (game mode makes one, with a
// context of its own) starts with an empty texture.
struct UploadedPicture {
    int64_t picture;  // 0: nothing uploaded
    int32_t width, height;
    int window;
};
UploadedPicture uploaded{0, 0, 0, 0};

// Binds the frame texture and brings it to the frame's picture; false when the
// frame is larger than a texture can be.
bool bind_frame_texture(const FrameSlot& frame) {
    static GLint max_size = 0;
    if (max_size == 0) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    glBindTexture(GL_TEXTURE_2D, kFrameTexture);
    if (frame.width > max_size || frame.height > max_size) return false;
    int window = glutGetWindow();
    int32_t first = 0, end = 0;
    bool known = uploaded.picture != 0 && uploaded.window == window &&
                 uploaded.width == frame.width && uploaded.height == frame.height &&
                 disp_picture_rows_since(uploaded.picture, frame.picture, frame.width, frame.height,
                                         &first, &end);
    if (!known) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, frame.width, frame.height, 0, GL_BGRA,
                     GL_UNSIGNED_BYTE, frame.pixels);
    } else if (first < end) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, frame.width, end - first, GL_BGRA,
                        GL_UNSIGNED_BYTE, frame.pixels + static_cast<int64_t>(first) * frame.width);
    }
    uploaded = UploadedPicture{frame.picture, frame.width, frame.height, window};
    return true;
}

void draw_texture(const FrameSlot& frame, const LetterboxLayout* box, int32_t target_width,
                  int32_t target_height) {
    if (!bind_frame_texture(frame)) {
        // Larger than a texture can be: handed to GL whole, as it is, every time.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, frame.width, frame.height, 0, GL_BGRA,
                     GL_UNSIGNED_BYTE, frame.pixels);
        uploaded.picture = 0;
    }
    target_projection(target_width, target_height);
    glEnable(GL_TEXTURE_2D);
    bool full_screen = disp_full_screen_mode.load() != 0;
    bool smooth =
        full_screen ? disp_full_screen_smooth.load() != 0 : disp_resize_scale_mode.load() == 2;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, smooth ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    int32_t x1 = 0, y1 = 0, x2 = target_width, y2 = target_height;
    if (box && box->bars) {
        x1 = box->x1, y1 = box->y1, x2 = box->x2, y2 = box->y2;
    } else {
        set_mouse_map(0, 0, static_cast<double>(frame.width) / target_width,
                      static_cast<double>(frame.height) / target_height, target_width - 1,
                      target_height - 1);
    }
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2i(x1, y1);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2i(x2, y1);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2i(x2, y2);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2i(x1, y2);
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

void draw_pixels(const FrameSlot& frame, int32_t client_width, int32_t client_height) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glViewport(0, 0, client_width, client_height);
    glOrtho(0, client_width, client_height, 0, -1, 1);
    glRasterPos2f(0.0f, 0.0f);
    glPixelZoom(1.0f, -1.0f);
    glDrawPixels(frame.width, frame.height, GL_BGRA, GL_UNSIGNED_BYTE, frame.pixels);
    set_mouse_map(0, 0, 1.0, 1.0, frame.width - 1, frame.height - 1);
}

void draw_bars(const LetterboxLayout& box, int32_t target_width, int32_t target_height) {
    target_projection(target_width, target_height);
    glColor3f(0.0f, 0.0f, 0.0f);
    glBegin(GL_QUADS);
    if (box.y1 == 0 && box.y2 == target_height) {
        glVertex2i(0, 0), glVertex2i(box.x1, 0), glVertex2i(box.x1, target_height),
            glVertex2i(0, target_height);
        glVertex2i(box.x2, 0), glVertex2i(target_width, 0), glVertex2i(target_width, target_height),
            glVertex2i(box.x2, target_height);
    } else {
        glVertex2i(0, 0), glVertex2i(target_width, 0), glVertex2i(target_width, box.y1),
            glVertex2i(0, box.y1);
        glVertex2i(0, box.y2), glVertex2i(target_width, box.y2),
            glVertex2i(target_width, target_height), glVertex2i(0, target_height);
    }
    glEnd();
    glColor3f(1.0f, 1.0f, 1.0f);
}

// Step 7: the four drawing passes.
void draw_frame(const FrameSlot& frame) {
    int32_t client_width = disp_client_width.load();
    int32_t client_height = disp_client_height.load();
    bool texture_road = disp_full_screen_kind.load() != 0 || disp_resize_scale_mode.load() != 0;
    bool windowed = disp_full_screen_mode.load() == 0 || full_screen_by_window;
    // The viewport first, before anything is drawn: it also makes the GL driver take
    // the window's new size after a reshape, rather than draw the first frame into a
    // buffer of the old size.
    glViewport(0, 0, client_width, client_height);
    if (texture_road && windowed) {
        // A window (also one covering the screen) is drawn into at its client size.
        disp_target_width.store(client_width);
        disp_target_height.store(client_height);
    }
    int32_t target_width = disp_target_width.load();
    int32_t target_height = disp_target_height.load();
    LetterboxLayout box{};
    bool letterbox =
        texture_road && disp_full_screen_kind.load() == 2 && target_width > 0 && target_height > 0;
    if (letterbox) {
        box = disp_compute_letterbox(target_width, target_height, frame.width, frame.height);
        set_mouse_map(box.offset_x, box.offset_y, box.scale_x, box.scale_y, box.limit_x,
                      box.limit_y);
    }
    int32_t order = disp_draw_order.load();
    for (int pass = 1; pass <= 4; ++pass) {
        disable_state();
        if (pass == 1) {
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        if ((pass == 1 && order == 2) || (pass == 3 && order == 1)) {
            if (pass == 3) {
                glEnable(GL_BLEND);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            }
            glClear(GL_DEPTH_BUFFER_BIT);
            if (texture_road && target_width > 0 && target_height > 0)
                draw_texture(frame, letterbox ? &box : nullptr, target_width, target_height);
            else
                draw_pixels(frame, client_width, client_height);
        }
        if (pass == 4 && letterbox && box.bars) draw_bars(box, target_width, target_height);
    }
}

}  // namespace

LetterboxLayout disp_compute_letterbox(int32_t target_width, int32_t target_height,
                                       int32_t frame_width, int32_t frame_height) {
    LetterboxLayout box{0,
                        0,
                        target_width,
                        target_height,
                        false,
                        0,
                        0,
                        static_cast<double>(frame_width) / target_width,
                        static_cast<double>(frame_height) / target_height,
                        target_width - 1,
                        target_height - 1};
    float screen_aspect = static_cast<float>(target_width) / static_cast<float>(target_height);
    float frame_aspect = static_cast<float>(frame_width) / static_cast<float>(frame_height);
    if (screen_aspect == frame_aspect) return box;
    box.bars = true;
    if (screen_aspect > frame_aspect) {
        int32_t width = truncate_to_int(static_cast<double>(target_height) * frame_aspect);
        if (width < 1) width = 1;
        box.x1 = target_width / 2 - width / 2;
        box.x2 = box.x1 + width;
        box.offset_x = -box.x1;
        box.scale_x = static_cast<double>(frame_width) / width;
        box.limit_x = width - 1;
    } else {
        int32_t height = truncate_to_int(static_cast<double>(target_width) / frame_aspect);
        if (height < 1) height = 1;
        box.y1 = target_height / 2 - height / 2;
        box.y2 = box.y1 + height;
        box.offset_y = -box.y1;
        box.scale_y = static_cast<double>(frame_height) / height;
        box.limit_y = height - 1;
    }
    return box;
}

namespace {

// The other dimension of a window kept at the frame's aspect. The aspect is the
// single-precision value the window keeps; the arithmetic on it is double, which is
// why 800 wide for a 640 x 400 frame gives 499 rows, not 500.
int32_t height_for_width(int32_t width, float aspect) {
    return std::max(truncate_to_int(static_cast<double>(width) / aspect), 1);
}
int32_t width_for_height(int32_t height, float aspect) {
    return std::max(truncate_to_int(static_cast<double>(height) * aspect), 1);
}

}  // namespace

bool disp_size_keeps_aspect(int32_t width, int32_t height, float aspect) {
    return height == height_for_width(width, aspect) || width == width_for_height(height, aspect);
}

void disp_correct_aspect(int32_t client_width, int32_t client_height, int32_t previous_width,
                         int32_t previous_height, float aspect, int32_t* new_width,
                         int32_t* new_height) {
    bool width_changed = client_width != previous_width;
    bool height_changed = client_height != previous_height;
    bool keep_height = height_changed && !width_changed;
    if (width_changed && height_changed) {
        int64_t width_change = std::abs(int64_t{client_width} - previous_width);
        int64_t height_change = std::abs(int64_t{client_height} - previous_height);
        keep_height = width_change <= height_change;
    }
    if (keep_height) {
        *new_height = client_height;
        *new_width = width_for_height(client_height, aspect);
    } else {
        *new_width = client_width;
        *new_height = height_for_width(client_width, aspect);
    }
}

bool disp_display_has_work() {
    if (disp_frame_oldest.load() == 0) return false;
    int32_t newest = disp_frame_newest.load();
    if (newest == 0) return false;
    if (!disp_frame_ring[newest].shown.load()) return true;
    if (disp_reshape_pending.load() || disp_expose_pending.load()) return true;
    if (disp_full_screen_request.load() != -1) return true;
    if (redraw_after_reshape) return true;
    return redraw_after_pause && run_control.pause_flag.load() == 0;
}

void disp_on_display() {
    if (disp_frame_oldest.load() == 0) return;  // 1
    if (disp_window_destroyed.load()) return;   // another client destroyed the window
    disp_mark_superseded_before_newest();       // 2
    int32_t index = disp_frame_newest.load();
    if (index == 0) return;
    FrameSlot& frame = disp_frame_ring[index];
    bool paused = run_control.pause_flag.load() != 0;
    bool redraw = disp_expose_pending.exchange(0) != 0 || (redraw_after_pause && !paused) ||
                  redraw_after_reshape;
    bool reshaped = disp_reshape_pending.load() != 0;
    int32_t request = disp_full_screen_request.load();
    if (frame.shown.load() && request == -1 && disp_reshape_pending.load() == 0 && !redraw)
        return;                     // 3
    disp_reshape_pending.store(0);  // 4
    if (disp_full_screen_mode.load() == 0 && request == -1 &&
        !size_window(frame.width, frame.height))  // 5
        return;
    // A size request that the window never answered does not hold full screen back.
    if (!reshape_outstanding() && request != -1 &&
        switch_full_screen(request, frame.width, frame.height))  // 6
        return;
    ScreenState state = screen_state(frame);
    if (!redraw && !reshaped && on_screen_known && state == on_screen) {
        // The window already shows this picture.
        frame.shown.store(1);
        disp_mark_superseded_before_newest();
        return;
    }
    redraw_after_reshape = reshaped;
    frame.shown.store(1);  // 7
    // A new picture that differs from the one on screen in a few rows, to be drawn
    // the same way one to one into a window: only those rows are put into the window.
    int32_t first = 0, end = 0;
    RowWriter* writer = nullptr;
    bool swap_landed = plat_monotonic_ms() - last_swap_ms >= kSwapLandedMs;
    if (!paused && !redraw && !reshaped && on_screen_known && swap_landed && one_to_one_window() &&
        disp_draw_order.load() == 2 && same_but_picture(state, on_screen) &&
        disp_picture_rows_since(on_screen.picture, frame.picture, frame.width, frame.height, &first,
                                &end) &&
        (writer = writer_for_current_window()) != nullptr) {
        end = std::min(end, state.client_height);
        if (first >= end || put_frame_rows(*writer, frame, first, end)) {
            disp_mark_superseded_before_newest();
            on_screen = state;
            return;
        }
    }
    draw_frame(frame);
    disp_mark_superseded_before_newest();  // 8
    // While paused the window keeps its last picture; the frame drawn meanwhile is
    // drawn again once the pause is over.
    if (paused) {  // 9
        redraw_after_pause = true;
    } else {
        redraw_after_pause = false;
        glutSwapBuffers();
        last_swap_ms = plat_monotonic_ms();
        // Drawing may have set the target size: take the state as it now stands.
        on_screen = screen_state(frame);
        on_screen_known = true;
    }
}
