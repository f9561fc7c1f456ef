// Image handles, blending and image queries: the program's operations on images by
// handle. Relies on the image records and constructors, the font selection (a new
// image takes the destination's font through it) and the LPRINT page's handle.
#include "screen/image_handles.h"

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/mem_blocks.h"
#include "screen/fonts.h"
#include "screen/images.h"
#include "screen/lprint.h"

namespace {

// The image an operation works on (the destination when not given); 0 after 258.
int32_t image_of(int64_t handle, bool given) {
    // Record 0 is the failure answer, so every caller below stops on a zero index without raising
    // anything itself.
    return img_resolve_handle(handle, given, img_dest_index);
}

// Frees an image that is no screen page; the destination and source fall back to
// the display page.
void free_image(int32_t index) {
    // The display index is read once with load(), so both fallbacks below move to the same page
    // even if the display changes meanwhile.
    int32_t display = img_display_index.load();
    if (index == img_dest_index) img_set_dest(display);
    if (index == img_source_index) img_set_source(display);
    // The release comes only after the destination and source have been moved off this index, so
    // neither is left naming a released record.
    img_release(index);
}

uint32_t* pixels32(ImageRecord& image) {
    return reinterpret_cast<uint32_t*>(image.pixels);
}

size_t pixel_count(const ImageRecord& image) {
    // Widened before the multiply, so width times height is formed in size_t rather than in the
    // fields' own type.
    return static_cast<size_t>(image.width) * image.height;
}

}  // namespace

// Answers the new image's handle (minus its record index), -1 when the record cannot be made, or 0
// after an error. Mask bit 1 means a mode was given. Without it, the new image takes the
// destination's mode, palette, font, colours, clear colour, blend setting and print mode.
int32_t img_create(int32_t width, int32_t height, int32_t mode, uint32_t mask) {
    if (rt_error_pending()) return 0;
    bool mode_given = mask & 1;
    // Without a mode the destination must exist, since its mode is borrowed.
    if ((mode_given && !img_mode_valid(mode)) || (!mode_given && !img_dest)) {
        rt_raise_error(5);
        return 0;
    }
    int32_t new_mode = mode_given ? mode : img_dest->mode;
    if (!img_size_fits(width, height, new_mode)) {
        rt_raise_error(5);
        return 0;
    }
    int32_t index = img_new(width, height, new_mode);
    if (!index) return -1;
    if (!mode_given) {
        ImageRecord& image = *img_record(index);
        const ImageRecord& dest = *img_dest;
        // The palette is copied only when both images have one; otherwise the new image keeps
        // whatever img_new gave it.
        if (dest.palette && image.palette) memcpy(image.palette, dest.palette, sizeof(Palette));
        // The new image is named by its handle, the negated index.
        font_select(dest.font, -static_cast<int64_t>(index), 1);
        image.fg_color = dest.fg_color;
        image.bg_color = dest.bg_color;
        image.clear_color = dest.clear_color;
        image.no_blend = dest.no_blend;
        image.print_mode = dest.print_mode;
    }
    // For example, record 7 is answered as handle -7.
    return -index;
}

// The pixel and palette blocks are allocated and filled before a record is taken, so a failed
// malloc answers -1 with no record used.
int32_t img_duplicate(int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return 0;
    int32_t from = image_of(handle, mask & 1);
    if (!from) return 0;
    const ImageRecord& original = *img_record(from);
    size_t bytes = pixel_count(original) * original.bytes_per_pixel;
    auto* pixels = static_cast<uint8_t*>(malloc(bytes));
    Palette* palette = nullptr;
    if (original.palette) palette = static_cast<Palette*>(malloc(sizeof(Palette)));
    if (!pixels || (original.palette && !palette)) {
        free(pixels);
        free(palette);
        return -1;
    }
    memcpy(pixels, original.pixels, bytes);
    if (palette) memcpy(palette, original.palette, sizeof(Palette));
    int32_t index = img_alloc_record();
    ImageRecord& copy = *img_record(index);
    // The whole record is copied first, then every field that would share state with the original
    // is replaced: the memory lock, the pixels and the palette.
    copy = original;
    copy.mem_lock = nullptr;
    copy.mem_lock_id = 0;
    copy.pixels = pixels;
    copy.palette = palette;
    // The copy is never a screen page and always owns its pixels. It owns a palette only when one
    // was allocated. A paletted screen page, for example, turns into a non-page that owns both
    // blocks.
    copy.flags = (copy.flags & ~IMG_SCREEN_PAGE & ~IMG_OWNS_PALETTE) | IMG_OWNS_PIXELS;
    if (palette) copy.flags |= IMG_OWNS_PALETTE;
    return -index;
}

void img_free_handle(int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return;
    bool given = mask & 1;
    // A given handle must be an image handle (negative); a page number is refused with 5.
    if (given && handle >= 0) {
        rt_raise_error(5);
        return;
    }
    int32_t index = image_of(handle, given);
    if (!index) return;
    // Screen pages are not images to free, and neither is the printer page, which the
    // housekeeping thread keeps writing through its handle.
    int32_t lprint_page = scr_lprint_page_handle();
    if ((img_record(index)->flags & IMG_SCREEN_PAGE) ||
        (lprint_page != 0 && index == -lprint_page)) {
        rt_raise_error(5);
        return;
    }
    free_image(index);
}

void img_free_all() {
    if (rt_error_pending()) return;
    // The LPRINT page and the console image belong to the runtime, which keeps their
    // handles: they survive a program reset.
    int32_t lprint_index = -scr_lprint_page_handle();
    // The loop starts at 2, so records 0 and 1 are never freed here. This also means an
    // lprint_index of 0 (no printer page) never matches.
    for (int32_t index = 2; index < img_count; ++index) {
        const ImageRecord& image = *img_record(index);
        if (!image.in_use || (image.flags & IMG_SCREEN_PAGE) || image.is_console ||
            index == lprint_index)
            continue;
        free_image(index);
    }
}

void img_select_source(int64_t handle) {
    if (rt_error_pending()) return;
    // The handle always counts as given, so a selection never falls back to the current
    // destination.
    int32_t index = image_of(handle, true);
    if (index) img_set_source(index);
}

void img_select_dest(int64_t handle) {
    if (rt_error_pending()) return;
    int32_t index = image_of(handle, true);
    if (index) img_set_dest(index);
}

// Handles are the negated record indexes, the same rule img_create and img_duplicate answer with.
int32_t img_get_source_handle() {
    return -img_source_index;
}
int32_t img_get_dest_handle() {
    return -img_dest_index;
}
int32_t img_get_display_handle() {
    return -img_display_index.load();
}

void img_enable_blend(int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return;
    int32_t index = image_of(handle, mask & 1);
    if (!index) return;
    ImageRecord& image = *img_record(index);
    // Blending can be switched on only for 32-bit images. Disabling it, below, silently leaves
    // palette images alone.
    if (image.bytes_per_pixel != 4) {
        rt_raise_error(5);
        return;
    }
    image.no_blend = 0;
}

void img_disable_blend(int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return;
    int32_t index = image_of(handle, mask & 1);
    if (!index) return;
    ImageRecord& image = *img_record(index);
    if (image.bytes_per_pixel == 4) image.no_blend = 1;
}

void img_set_clear_color(uint32_t colour, int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return;
    int32_t index = image_of(handle, mask & 4);
    if (!index) return;
    ImageRecord& image = *img_record(index);
    // Mask bit 1 removes, bit 2 gives a colour, bit 4 gives the handle. Giving both bits, or
    // neither, counts as neither remove_only nor colour_only.
    bool removing = mask & 1, has_colour = mask & 2;
    bool remove_only = removing && !has_colour;
    bool colour_only = has_colour && !removing;
    if (image.is_text) {
        // On a text page, a removal alone is accepted and does nothing.
        if (!remove_only) rt_raise_error(5);
        return;
    }
    if (image.bytes_per_pixel == 4) {
        if (remove_only) return;
        if (!colour_only) {
            rt_raise_error(5);
            return;
        }
        // A 32-bit image stores no clear colour. Instead, each pixel whose RGB equals the key
        // loses its alpha: 0xFF102030 with key 0x102030 becomes 0x00102030.
        uint32_t key = colour & 0xFFFFFF;
        uint32_t* pixels = pixels32(image);
        for (size_t i = 0, n = pixel_count(image); i < n; ++i)
            if ((pixels[i] & 0xFFFFFF) == key) pixels[i] = key;
        return;
    }
    // A palette index of 256 or more, or any mix of bits other than remove-only, raises 5.
    if (colour_only && colour < 256)
        image.clear_color = static_cast<int32_t>(colour);
    else if (remove_only)
        image.clear_color = -1;
    else
        rt_raise_error(5);
}

void img_set_alpha(int32_t alpha, uint32_t colour, uint32_t second_colour, int64_t handle,
                   uint32_t mask) {
    if (rt_error_pending()) return;
    int32_t index = image_of(handle, mask & 2);
    if (!index) return;
    ImageRecord& image = *img_record(index);
    if (image.bytes_per_pixel != 4 || alpha < 0 || alpha > 255) {
        rt_raise_error(5);
        return;
    }
    uint32_t new_alpha = static_cast<uint32_t>(alpha) << 24;
    uint32_t* pixels = pixels32(image);
    size_t n = pixel_count(image);
    // Mask bit 1 gives the first colour, bit 2 the handle, bit 4 the second colour.
    bool has_first = mask & 1, has_second = mask & 4;
    // With two different colours, each of the four bytes (alpha included) must lie between the two
    // colours' bytes. For example, 0x80000000 and 0xFF00FF00 take pixels whose alpha is 0x80 to
    // 0xFF and whose green is 0 to 0xFF, with red and blue at 0.
    if (has_second && second_colour != colour) {
        uint32_t low[4], high[4];
        for (int channel = 0; channel < 4; ++channel) {
            uint32_t a = (colour >> (channel * 8)) & 255,
                     b = (second_colour >> (channel * 8)) & 255;
            low[channel] = a < b ? a : b;
            high[channel] = a < b ? b : a;
        }
        for (size_t i = 0; i < n; ++i) {
            bool inside = true;
            for (int channel = 0; channel < 4 && inside; ++channel) {
                uint32_t v = (pixels[i] >> (channel * 8)) & 255;
                inside = v >= low[channel] && v <= high[channel];
            }
            if (inside) pixels[i] = (pixels[i] & 0xFFFFFF) | new_alpha;
        }
    } else if (has_first || has_second) {
        for (size_t i = 0; i < n; ++i)
            if (pixels[i] == colour) pixels[i] = (colour & 0xFFFFFF) | new_alpha;
    } else {
        // With no colour given, every pixel gets the new alpha.
        for (size_t i = 0; i < n; ++i) pixels[i] = (pixels[i] & 0xFFFFFF) | new_alpha;
    }
}

int32_t img_get_width(int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return 0;
    int32_t index = image_of(handle, mask & 1);
    return index ? img_record(index)->width : 0;
}

int32_t img_get_height(int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return 0;
    int32_t index = image_of(handle, mask & 1);
    return index ? img_record(index)->height : 0;
}

int32_t img_get_pixel_size(int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return 0;
    int32_t index = image_of(handle, mask & 1);
    if (!index) return 0;
    const ImageRecord& image = *img_record(index);
    // The answer is 0 for a text page, 4 for a 32-bit image and 1 for a palette image.
    return image.is_text ? 0 : image.bytes_per_pixel == 4 ? 4 : 1;
}

int32_t img_get_clear_color(int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return 0;
    int32_t index = image_of(handle, mask & 1);
    if (!index) return 0;
    const ImageRecord& image = *img_record(index);
    // The answer is -1 for a text page and 0 for a 32-bit image, which keeps no clear index.
    return image.is_text ? -1 : image.bytes_per_pixel == 4 ? 0 : image.clear_color;
}

int32_t img_get_blend(int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return 0;
    int32_t index = image_of(handle, mask & 1);
    if (!index) return 0;
    const ImageRecord& image = *img_record(index);
    // The answer is -1 (true) only for a 32-bit image with blending on.
    return image.bytes_per_pixel == 4 && !image.no_blend ? -1 : 0;
}

uint32_t img_get_fg_color(int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return 0;
    int32_t index = image_of(handle, mask & 1);
    return index ? img_record(index)->fg_color : 0;
}

uint32_t img_get_bg_color(int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return 0;
    int32_t index = image_of(handle, mask & 1);
    return index ? img_record(index)->bg_color : 0;
}

MemBlock mem_make_image_block(int64_t handle, uint32_t mask) {
    if (rt_error_pending()) return mem_empty_image_block();
    // A page number is made when it does not exist yet; the block names the image by
    // its image handle (minus the record's index) either way.
    int32_t index = img_resolve_handle(handle, (mask & 1) != 0, img_dest_index);
    if (index == 0) return mem_empty_image_block();
    ImageRecord& image = *img_record(index);
    // Starting from an int64_t operand keeps the whole product in 64 bits.
    int64_t size = int64_t{image.bytes_per_pixel} * image.width * image.height;
    return mem_make_pixel_block(&image.mem_lock, &image.mem_lock_id, image.pixels, size,
                                image.bytes_per_pixel, -index);
}
