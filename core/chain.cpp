// CHAIN and the chain file: forming the target's names, writing the screen state
// field by field, moving the file to where the target will look for it, the three
// start attempts, and the receiving side that checks every field before it trusts it.
//
// Relies on BINARY files through file numbers (devices/files.h), SCREEN, WIDTH, the
// image table, fonts and palettes (screen/), the run-and-stop start of a program and
// the child processes (platform/). The chain file comes from outside the process: the
// reader refuses with error 5 any tag, length, page, size, view or cursor that the
// page it made cannot hold, and sizes every transfer against the bytes left in the
// file before it touches memory.
#include "core/chain.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/rounding.h"
#include "core/run_control.h"
#include "core/shell.h"
#include "core/startup.h"
#include "core/strings.h"
#include "devices/files.h"
#include "platform/platform.h"
#include "screen/fonts.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/palette.h"
#include "screen/screen_modes.h"

namespace {

constexpr int32_t kFormatWord = 512;
constexpr int32_t kTagLegacyScreen = 256;
constexpr int32_t kTagImageScreen = 257;
constexpr int32_t kTagTextSize = 258;
constexpr int32_t kTagFont = 259;
constexpr int32_t kTagPage = 260;
constexpr int32_t kTagCurrentPages = 261;
constexpr int32_t kTagPalette = 262;
constexpr int32_t kTagEnd = 511;
constexpr size_t kTagLength = sizeof kChainTag - 1;  // 20
// " " + tag + "chainNNN.tmp": what a target's command line ends with.
constexpr size_t kTailLength = kTagLength + 12;

// ---- Little-endian fields at fixed offsets ----

void put16(uint8_t* out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* out, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_float(uint8_t* out, size_t at, float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    put32(out, at, bits);
}
void put_double(uint8_t* out, size_t at, double v) {
    uint64_t bits;
    memcpy(&bits, &v, 8);
    put64(out, at, bits);
}
uint32_t get16(const uint8_t* in, size_t at) {
    return static_cast<uint32_t>(in[at] | (in[at + 1] << 8));
}
uint32_t get32(const uint8_t* in, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | in[at + i];
    return v;
}
uint64_t get64(const uint8_t* in, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | in[at + i];
    return v;
}
float get_float(const uint8_t* in, size_t at) {
    uint32_t bits = get32(in, at);
    float v;
    memcpy(&v, &bits, 4);
    return v;
}
double get_double(const uint8_t* in, size_t at) {
    uint64_t bits = get64(in, at);
    double v;
    memcpy(&v, &bits, 8);
    return v;
}

// ---- Writing ----

void put_word(int32_t file, int32_t value) {
    uint8_t bytes[4];
    put32(bytes, 0, static_cast<uint32_t>(value));
    file_put_bytes(file, -1, bytes, 4);
}

// Writes a large block in pieces that the 32-bit count can carry.
void put_block(int32_t file, const uint8_t* data, int64_t count) {
    while (count > 0 && !rt_error_pending()) {
        int32_t piece = count > (1 << 30) ? (1 << 30) : static_cast<int32_t>(count);
        file_put_bytes(file, -1, data, piece);
        data += piece;
        count -= piece;
    }
}

int64_t page_bytes(const ImageRecord& page) {
    return static_cast<int64_t>(page.width) * page.height * page.bytes_per_pixel;
}

// The first page number whose table entry is `index`, else 0.
int32_t page_number_of(int32_t index) {
    for (int32_t page = 0; page < img_page_count; ++page)
        if (img_page_table[page] == index) return page;
    return 0;
}

void write_page(int32_t file, int32_t page) {
    const ImageRecord& record = *img_record(img_page_table[page]);
    put_word(file, kTagPage);
    put_word(file, page);
    put_block(file, record.pixels, page_bytes(record));
    uint8_t bytes[CHAIN_RECORD_SIZE];
    rt_encode_chain_record(record, bytes);
    put_block(file, bytes, CHAIN_RECORD_SIZE);
}

// ---- Reading ----

// Reads words and blocks from the chain file, knowing how many bytes are left.
struct ChainReader {
    int32_t file;
    int32_t slot;

    int64_t left() const {
        int64_t size = file_slot_size(slot), at = file_tell_slot(slot);
        return size < 0 || at < 0 || at > size ? 0 : size - at;
    }
    // A word; 0 once an error is pending (no tag is 0, so reading stops).
    int32_t word() {
        if (rt_error_pending()) return 0;
        if (left() < 4) return refuse();
        uint8_t bytes[4] = {};
        file_get_bytes(file, -1, bytes, 4);
        return static_cast<int32_t>(get32(bytes, 0));
    }
    bool block(uint8_t* out, int64_t count) {
        if (rt_error_pending()) return false;
        if (count < 0 || left() < count) {
            refuse();
            return false;
        }
        while (count > 0 && !rt_error_pending()) {
            int32_t piece = count > (1 << 30) ? (1 << 30) : static_cast<int32_t>(count);
            file_get_bytes(file, -1, out, piece);
            out += piece;
            count -= piece;
        }
        return !rt_error_pending();
    }
    int32_t refuse() {
        rt_raise_error(5);
        return 0;
    }
};

int64_t mode_bytes_per_pixel(int64_t mode) {
    return mode == 0 ? 2 : mode == IMG_MODE_32BIT ? 4 : 1;
}

// Takes the stored state of a page over the page made here, after checking that it
// fits that page. Sizes, depth, memory and ownership stay the page's own.
bool apply_record(ImageRecord& page, const uint8_t* in) {
    if (get16(in, 32) != page.mode || get16(in, 20) != page.width || get16(in, 22) != page.height ||
        in[24] != page.bytes_per_pixel || in[25] != page.bits_per_pixel || in[17] != page.is_text ||
        get32(in, 28) != page.color_mask)
        return false;
    ImageRecord state = page;
    int32_t font = static_cast<int32_t>(get32(in, 48));
    // A loaded font means nothing in this process: the page keeps its own.
    if (font <= 31) {
        if (font_height_of(font) <= 0) return false;
        state.font = font;
    }
    state.fg_color = get32(in, 36);
    state.bg_color = get32(in, 40);
    state.draw_color = get32(in, 44);
    state.print_top = static_cast<int16_t>(get16(in, 52));
    state.print_bottom = static_cast<int16_t>(get16(in, 54));
    state.cursor_x = static_cast<int16_t>(get16(in, 56));
    state.cursor_y = static_cast<int16_t>(get16(in, 58));
    state.cursor_shown = in[60];
    state.cursor_start = in[61];
    state.cursor_stop = in[62];
    state.clear_color = static_cast<int32_t>(get32(in, 76));
    state.no_blend = in[80];
    state.pending_newline = in[81];
    state.print_mode = in[82];
    state.view_x1 = static_cast<int32_t>(get32(in, 84));
    state.view_y1 = static_cast<int32_t>(get32(in, 88));
    state.view_x2 = static_cast<int32_t>(get32(in, 92));
    state.view_y2 = static_cast<int32_t>(get32(in, 96));
    state.view_origin_x = static_cast<int32_t>(get32(in, 100));
    state.view_origin_y = static_cast<int32_t>(get32(in, 104));
    state.last_x = get_float(in, 108);
    state.last_y = get_float(in, 112);
    state.coord_mode = in[116];
    state.window_scale_x = get_float(in, 120);
    state.window_scale_y = get_float(in, 124);
    state.window_offset_x = get_float(in, 128);
    state.window_offset_y = get_float(in, 132);
    state.window_x1 = get_float(in, 136);
    state.window_y1 = get_float(in, 140);
    state.window_x2 = get_float(in, 144);
    state.window_y2 = get_float(in, 148);
    state.draw_angle = get_double(in, 152);
    state.draw_scale = get_double(in, 160);

    // A page shorter than one cell has no text rows but keeps its text window on row
    // 1, as every page is made.
    int32_t rows = font_text_rows(state), columns = font_text_columns(state);
    bool fits =
        state.coord_mode <= 2 && state.view_x1 >= 0 && state.view_x1 <= state.view_x2 &&
        state.view_x2 < state.width && state.view_y1 >= 0 && state.view_y1 <= state.view_y2 &&
        state.view_y2 < state.height && state.cursor_x >= 1 && state.cursor_x <= columns + 1 &&
        state.cursor_y >= 1 && state.cursor_y <= rows + 1 && state.print_top >= 1 &&
        state.print_top <= state.print_bottom && state.print_bottom <= (rows < 1 ? 1 : rows) &&
        state.pending_newline <= 2 &&
        (state.bytes_per_pixel == 4 ||
         (state.clear_color >= -1 && state.clear_color <= static_cast<int64_t>(state.color_mask)));
    if (!fits) return false;
    page = state;
    return true;
}

// The page made for a group 260: page p in page 0's size; 0 after an error.
int32_t make_page(ChainReader& reader, int32_t page) {
    if (page < 0 || page > IMG_MAX_PAGE) return reader.refuse();
    // A new page costs page 0's bytes: the file must hold them before they are made.
    const ImageRecord& first = *img_record(img_page_table[0]);
    if (reader.left() < page_bytes(first) + static_cast<int64_t>(CHAIN_RECORD_SIZE))
        return reader.refuse();
    basic_screen(0, 0, page, 0, 0, 4 | 8);
    if (rt_error_pending() || page >= img_page_count || img_page_table[page] == 0) return 0;
    return img_page_table[page];
}

std::string current_folder() {
    std::string path;
    return plat_current_directory(&path) ? path : "";
}

// The process's own folder, ending in '/'.
std::string own_directory() {
    std::string folder = rt_program_directory(plat_executable_path());
    if (folder.empty()) folder = current_folder();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string absolute(const std::string& folder) {
    if (!folder.empty() && folder[0] == '/') return folder;
    std::string current = current_folder();
    if (current.empty() || current.back() != '/') current += '/';
    return current + folder;
}

// A folder as the chain file carries it: absolute, without its final '/', the root
// as "/".
std::string stored_directory(const std::string& folder) {
    std::string text = absolute(folder);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool ends_with_exe(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return tail == ".exe";
}

constexpr int32_t kChainNumbers = 899;  // 100 to 998

std::string chain_file_name(int32_t number) {
    return "chain" + std::to_string(number) + ".tmp";
}

int32_t next_chain_number(int32_t number) {
    return number >= 998 ? 100 : number + 1;
}

// Whether `name` is taken in `folder` (ending in '/').
bool name_taken(const std::string& folder, const std::string& name) {
    return plat_path_kind((folder + name).c_str()) != PLAT_PATH_MISSING;
}

// Makes the chain file in the current folder under the first free name from
// `number` on that is also free in each of `others` (folders ending in '/'), so that
// no move has to rename it. A name already taken is never opened: it may be another
// program's chain file on its way. The name made (when the folder refuses a new
// file, a name whose open then reports why); "" when every name is taken.
std::string make_chain_file(int32_t number, const std::vector<std::string>& others) {
    // First a name free in every folder; failing that, one free here is still better
    // than none.
    for (bool free_everywhere : {true, false}) {
        for (int32_t tries = 0, n = number; tries < kChainNumbers; ++tries) {
            std::string name = chain_file_name(n);
            n = next_chain_number(n);
            bool taken_elsewhere = false;
            for (const std::string& folder : others)
                if (free_everywhere && name_taken(folder, name)) taken_elsewhere = true;
            if (taken_elsewhere) continue;
            if (plat_create_new_file(name.c_str()) != EEXIST) return name;
        }
    }
    return "";
}

// Moves the chain file into `folder` (in-process: no shell ever sees the names);
// `where` and `name` follow the file. Folders are compared as the system sees them,
// however they are written. A file of the same name in `folder` is never touched (it
// may be another program's chain file on its way): the file first takes a name free
// in both folders, and the target learns it from its command line. 0 when the file is
// in `folder` under `name`; EEXIST when no name is free in both folders; otherwise
// the move's errno value. The file stays where `where` says in every case.
int move_chain_file(std::string* where, std::string* name, const std::string& folder) {
    std::string from_folder = where->substr(0, where->size() - name->size());
    if (plat_same_path(from_folder.c_str(), folder.c_str())) return 0;
    int32_t number = std::atoi(name->c_str() + 5);
    for (int32_t tries = 0; tries < kChainNumbers; ++tries) {
        int result = plat_move_file(where->c_str(), (folder + *name).c_str());
        if (result == 0) {
            *where = folder + *name;
            return 0;
        }
        if (result != EEXIST) return result;
        // Taken there: rename it here to the next name free in both folders.
        std::string renamed;
        for (; tries < kChainNumbers && renamed.empty(); ++tries) {
            number = next_chain_number(number);
            std::string candidate = chain_file_name(number);
            if (name_taken(folder, candidate)) continue;
            if (plat_move_file(where->c_str(), (from_folder + candidate).c_str()) == 0)
                renamed = candidate;
        }
        if (renamed.empty()) break;
        *where = from_folder + renamed;
        *name = renamed;
    }
    return EEXIST;
}

// The start step: the program in `folder` with the executable name's words, the tag
// and the chain file's name; the name as formed first, then without its ".exe" when no
// such file exists. The new program opens the chain file in the folder of its own file
// as the system records it, links followed, which a link may put elsewhere: the file
// is moved there first, and the program is started by that real name. 0 when it
// started; EEXIST when no name is free there; otherwise why it did not start. The
// file stays where `where` says.
int start_target(const std::string& folder, const std::string& executable, std::string* where,
                 std::string* chain_name) {
    std::vector<std::string> words = plat_split_command(executable.c_str());
    if (words.empty() || words[0].empty()) return ENOENT;
    std::string program = folder + words[0];
    if (!plat_is_regular_file(program.c_str()) && ends_with_exe(program))
        program.resize(program.size() - 4);
    if (!plat_is_regular_file(program.c_str())) return ENOENT;
    std::string real = plat_real_path(program.c_str());
    if (real.empty()) return ENOENT;
    std::string real_folder = rt_program_directory(real);
    if (real_folder.empty() || real_folder.back() != '/') real_folder += '/';
    int moved = move_chain_file(where, chain_name, real_folder);
    if (moved != 0) return moved;
    words[0] = real;
    words.push_back(std::string(kChainTag) + *chain_name);
    return plat_start_program_words(words) ? 0 : ENOEXEC;
}

}  // namespace

void rt_encode_chain_record(const ImageRecord& page, uint8_t out[CHAIN_RECORD_SIZE]) {
    memset(out, 0, CHAIN_RECORD_SIZE);
    // 0: the memory-lock reference and 64: the pixel and 72: palette references have
    // no meaning in another process; they stay 0.
    put64(out, 8, page.mem_lock_id);
    out[16] = page.in_use;
    out[17] = page.is_text;
    out[18] = page.is_console;
    put16(out, 20, page.width);
    put16(out, 22, page.height);
    out[24] = page.bytes_per_pixel;
    out[25] = page.bits_per_pixel;
    put32(out, 28, page.color_mask);
    put16(out, 32, page.mode);
    put32(out, 36, page.fg_color);
    put32(out, 40, page.bg_color);
    put32(out, 44, page.draw_color);
    put32(out, 48, static_cast<uint32_t>(page.font));
    put16(out, 52, static_cast<uint16_t>(page.print_top));
    put16(out, 54, static_cast<uint16_t>(page.print_bottom));
    put16(out, 56, static_cast<uint16_t>(page.cursor_x));
    put16(out, 58, static_cast<uint16_t>(page.cursor_y));
    out[60] = page.cursor_shown;
    out[61] = page.cursor_start;
    out[62] = page.cursor_stop;
    put32(out, 68, page.flags);
    put32(out, 76, static_cast<uint32_t>(page.clear_color));
    out[80] = page.no_blend;
    out[81] = page.pending_newline;
    out[82] = page.print_mode;
    put32(out, 84, static_cast<uint32_t>(page.view_x1));
    put32(out, 88, static_cast<uint32_t>(page.view_y1));
    put32(out, 92, static_cast<uint32_t>(page.view_x2));
    put32(out, 96, static_cast<uint32_t>(page.view_y2));
    put32(out, 100, static_cast<uint32_t>(page.view_origin_x));
    put32(out, 104, static_cast<uint32_t>(page.view_origin_y));
    put_float(out, 108, page.last_x);
    put_float(out, 112, page.last_y);
    out[116] = page.coord_mode;
    put_float(out, 120, page.window_scale_x);
    put_float(out, 124, page.window_scale_y);
    put_float(out, 128, page.window_offset_x);
    put_float(out, 132, page.window_offset_y);
    put_float(out, 136, page.window_x1);
    put_float(out, 140, page.window_y1);
    put_float(out, 144, page.window_x2);
    put_float(out, 148, page.window_y2);
    put_double(out, 152, page.draw_angle);
    put_double(out, 160, page.draw_scale);
}

ChainNames rt_chain_names(const std::string& given, const std::string& current_directory) {
    std::string target = given;
    // A drive prefix has no meaning here.
    if (target.size() >= 2 && target[1] == ':' &&
        ((target[0] >= 'A' && target[0] <= 'Z') || (target[0] >= 'a' && target[0] <= 'z')))
        target.erase(0, 2);
    ChainNames names;
    size_t dot = target.find('.');
    std::string extension;
    if (dot != std::string::npos && dot + 4 <= target.size()) {
        extension = target.substr(dot + 1, 3);
        for (char& c : extension) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    // The program's name ends after a BAS or EXE extension, else at the first blank;
    // what follows (arguments, left as written) goes behind the executable name. The
    // name is read as every file name is (file_linux_name).
    size_t name_end = target.size();
    if (extension == "BAS" || extension == "EXE") {
        name_end = dot + 4;
        // Dots that end the word ("NEXT.BAS.") are the name's padding, which the
        // conversion drops; left in the tail they would stick to the executable name.
        size_t after = target.find_first_not_of('.', name_end);
        if (after == std::string::npos) after = target.size();
        if (after == target.size() || target[after] == ' ') name_end = after;
    } else if (target.size() > 1) {
        size_t blank = target.find(' ', 1);
        if (blank != std::string::npos) name_end = blank;
    }
    std::string name = file_linux_name(reinterpret_cast<const uint8_t*>(target.data()),
                                       static_cast<int32_t>(name_end));
    std::string tail = target.substr(name_end);
    // The name with its extension replaced. A zero byte in the target may have cut the
    // name before the extension: what is left has none and gets the other one.
    auto with_extension = [&extension](const std::string& text, const char* other) {
        size_t n = text.size();
        bool has_extension = n >= 4 && text[n - 4] == '.';
        for (size_t i = 0; has_extension && i < 3; ++i) {
            char c = text[n - 3 + i];
            has_extension = (c >= 'a' && c <= 'z' ? c - 32 : c) == extension[i];
        }
        return has_extension ? text.substr(0, n - 3) + other : text + "." + other;
    };
    if (extension == "BAS") {
        names.source = name;
        names.executable = with_extension(name, "exe");
    } else if (extension == "EXE") {
        names.executable = name;
        names.source = with_extension(name, "bas");
    } else {
        names.executable = name + ".exe";
        names.source = name + ".bas";
        tail = " " + tail;
    }
    size_t slash = names.source.rfind('/');
    if (slash != std::string::npos) {
        names.directory = names.source.substr(0, slash + 1);
        names.directory_from_target = true;
        names.source.erase(0, slash + 1);
        // The executable name holds the same prefix (only its extension differs).
        if (names.executable.compare(0, slash + 1, names.directory) == 0)
            names.executable.erase(0, slash + 1);
    } else {
        names.directory = current_directory;
        if (names.directory.empty() || names.directory.back() != '/') names.directory += '/';
        names.directory_from_target = false;
    }
    names.executable += tail;
    return names;
}

int32_t rt_chain_file_number(double timer_value) {
    long double fraction = static_cast<long double>(timer_value) - floorl(timer_value);
    int64_t number = num_round_extended_to_quad(fraction * 999);
    if (number <= 99) number = 100;
    if (number > 998) number = 998;
    return static_cast<int32_t>(number);
}

void rt_write_chain_screen(int32_t file) {
    const ImageRecord& first = *img_record(img_page_table[0]);
    bool in_video_memory =
        first.pixels >= mem_conventional && first.pixels < mem_conventional + MEM_CONVENTIONAL_SIZE;
    if (in_video_memory) {
        put_word(file, kTagLegacyScreen);
        put_word(file, first.mode);
        if (first.is_text) {
            put_word(file, kTagTextSize);
            put_word(file, first.width);
            put_word(file, first.height);
        }
    } else {
        put_word(file, kTagImageScreen);
        put_word(file, first.mode);
        put_word(file, first.width);
        put_word(file, first.height);
    }
    if (first.font <= 31) {
        put_word(file, kTagFont);
        put_word(file, first.font);
    }
    int32_t held_back = -1;
    for (int32_t page = 0; page < img_page_count; ++page) {
        if (img_page_table[page] == 0) continue;
        if (img_page_table[page] == img_dest_index && held_back < 0) {
            held_back = page;
            continue;
        }
        write_page(file, page);
    }
    if (held_back >= 0) write_page(file, held_back);
    put_word(file, kTagCurrentPages);
    put_word(file, page_number_of(img_dest_index));
    put_word(file, page_number_of(img_display_index.load()));
    if (first.bytes_per_pixel != 4) {
        put_word(file, kTagPalette);
        for (int32_t entry = 0; entry < 256; ++entry)
            put_word(file, static_cast<int32_t>(pal_get_entry(entry, 0, 0)));
    }
    put_word(file, kTagEnd);
}

void rt_read_chain_screen(int32_t file) {
    int32_t slot = file_slot_of_number(file);
    if (slot < 0) {
        rt_raise_error(52);
        return;
    }
    ChainReader reader{file, slot};
    int32_t word = reader.word();
    if (word == kTagLegacyScreen) {
        int32_t mode = reader.word();
        const ScreenMode* known = scr_find_mode(mode);
        if (!known) return (void)reader.refuse();
        if (mode != 0) {
            if (reader.left() < static_cast<int64_t>(known->width) * known->height)
                return (void)reader.refuse();
            basic_screen(mode, 0, 0, 0, 0, 1);
        }
        word = reader.word();
        if (word == kTagTextSize) {
            int32_t width = reader.word(), height = reader.word();
            if (!img_size_fits(width, height, 0) ||
                reader.left() < static_cast<int64_t>(width) * height * 2)
                return (void)reader.refuse();
            basic_width(0, width, height, 1 | 2);
            word = reader.word();
        }
    } else if (word == kTagImageScreen) {
        int32_t mode = reader.word(), width = reader.word(), height = reader.word();
        if (rt_error_pending()) return;
        if (mode == 0 || !img_mode_valid(mode) || !img_size_fits(width, height, mode) ||
            reader.left() < static_cast<int64_t>(width) * height * mode_bytes_per_pixel(mode))
            return (void)reader.refuse();
        int32_t handle = img_create(width, height, mode, 1);
        if (handle >= -1) {  // image handles are -2 and below
            if (!rt_error_pending()) rt_raise_error(7);
            return;
        }
        basic_screen(handle, 0, 0, 0, 0, 1);
        word = reader.word();
    }
    if (word == kTagFont) {
        int32_t font = reader.word();
        if (rt_error_pending()) return;
        if (font_height_of(font) <= 0) return (void)reader.refuse();
        if (font != img_dest->font) font_select(font, 0, 0);
        word = reader.word();
    }
    while (word == kTagPage && !rt_error_pending()) {
        int32_t index = make_page(reader, reader.word());
        if (!index) return;
        ImageRecord& page = *img_record(index);
        if (!reader.block(page.pixels, page_bytes(page))) return;
        uint8_t bytes[CHAIN_RECORD_SIZE];
        if (!reader.block(bytes, CHAIN_RECORD_SIZE)) return;
        if (!apply_record(page, bytes)) return (void)reader.refuse();
        word = reader.word();
    }
    if (word == kTagCurrentPages) {
        int32_t dest = reader.word(), display = reader.word();
        if (rt_error_pending()) return;
        // Only pages the file made (or the screen has) may be named: no new ones.
        if (dest < 0 || display < 0 || dest >= img_page_count || display >= img_page_count ||
            img_page_table[dest] == 0 || img_page_table[display] == 0)
            return (void)reader.refuse();
        basic_screen(0, 0, dest, display, 0, 4 | 8);
        word = reader.word();
    }
    if (word == kTagPalette) {
        for (int32_t entry = 0; entry < 256 && !rt_error_pending(); ++entry)
            pal_set_entry(entry, static_cast<uint32_t>(reader.word()), 0, 0);
        word = reader.word();
    }
    if (word != kTagEnd && !rt_error_pending()) reader.refuse();
}

bool rt_read_chain_file(const char* name, std::string* directory) {
    directory->clear();
    int32_t file = basic_freefile();
    BasicString* text = bstr_new_from_cstr(name);
    basic_open(text, OPEN_BINARY, 0, 0, file, 0, 0);
    bstr_free(text);
    int32_t slot = file_slot_of_number(file);
    if (slot >= 0) {
        ChainReader reader{file, slot};
        reader.word();  // the format word
        int32_t length = reader.word();
        if (!rt_error_pending()) {
            if (length < 0 || length > CHAIN_MAX_DIRECTORY) {
                reader.refuse();
            } else {
                std::vector<uint8_t> bytes(static_cast<size_t>(length));
                if (reader.block(bytes.data(), length))
                    directory->assign(bytes.begin(), bytes.end());
            }
        }
        rt_read_chain_screen(file);
        reader.word();  // the end word
        // Closed whether or not an error is pending: CLOSE would do nothing then.
        file_close_slot(slot);
    }
    plat_delete_file(name);
    return !rt_error_pending();
}

void rt_receive_chain() {
    if (!sys_command_line) return;
    std::string line(
        reinterpret_cast<const char*>(sys_command_line->text),
        static_cast<size_t>(sys_command_line->length > 0 ? sys_command_line->length : 0));
    if (line.size() < kTailLength) return;
    std::string tail = line.substr(line.size() - kTailLength);
    // Only "chain" + three digits + ".tmp" is ever a chain file of ours.
    if (tail.compare(0, kTagLength + 5, std::string(kChainTag) + "chain") != 0) return;
    if (tail.compare(kTailLength - 4, 4, ".tmp") != 0) return;
    for (size_t i = kTagLength + 5; i < kTagLength + 8; ++i)
        if (tail[i] < '0' || tail[i] > '9') return;
    std::string name = tail.substr(kTagLength);

    std::string directory;
    // The directory a file names is entered only when the file read cleanly; a refused
    // file leaves its error for the first statement boundary.
    if (rt_read_chain_file(name.c_str(), &directory) && !directory.empty())
        plat_change_directory(directory);

    size_t kept = line.size() - kTailLength;
    if (kept > 0) --kept;  // the blank before the tag
    BasicString* shorter = bstr_new(static_cast<int32_t>(kept), 0);
    if (kept > 0) memcpy(shorter->text, line.data(), kept);
    bstr_free(sys_command_line);
    sys_command_line = shorter;
}

void basic_chain(BasicString* target) {
    if (rt_error_pending()) return;
    std::string text = target && target->length > 0
                           ? std::string(reinterpret_cast<const char*>(target->text),
                                         static_cast<size_t>(target->length))
                           : "";
    if (text.empty()) {
        rt_raise_error(53);
        return;
    }
    std::string current = current_folder();
    ChainNames names = rt_chain_names(text, current);
    std::string target_folder = absolute(names.directory);
    if (target_folder.back() != '/') target_folder += '/';
    std::string own_folder = own_directory();

    int32_t first_number = rt_chain_file_number(basic_timer_fn(0.001, 1));
    std::string stored = stored_directory(names.directory);
    if (stored.size() > static_cast<size_t>(CHAIN_MAX_DIRECTORY)) {
        rt_raise_error(64);  // no receiver could hold that folder name
        return;
    }

    // The chain file, in the current folder, under a name free in every folder it may
    // be moved to.
    std::vector<std::string> others;
    if (names.directory_from_target) others.push_back(target_folder);
    others.push_back(own_folder);
    std::string chain_name = make_chain_file(first_number, others);
    if (chain_name.empty()) {
        rt_raise_error(67);  // every chain file name is taken
        return;
    }
    int32_t file = basic_freefile();
    BasicString* file_name = bstr_new_from_cstr(chain_name.c_str());
    basic_open(file_name, OPEN_BINARY, 0, 0, file, 0, 0);
    bstr_free(file_name);
    if (rt_error_pending()) return;
    std::string where =
        (current.empty() || current.back() == '/' ? current : current + "/") + chain_name;
    put_word(file, kFormatWord);
    put_word(file, static_cast<int32_t>(stored.size()));
    put_block(file, reinterpret_cast<const uint8_t*>(stored.data()),
              static_cast<int64_t>(stored.size()));
    rt_write_chain_screen(file);
    put_word(file, 0);
    int32_t slot = file_slot_of_number(file);
    if (slot >= 0) file_close_slot(slot);
    if (rt_error_pending()) {
        plat_delete_file(where.c_str());
        return;
    }

    // Each attempt puts the file in the new program's folder before it starts it. A
    // folder where every name is taken by other chain files ends CHAIN as a full
    // current folder does; a program that is not there, or that the file cannot
    // reach, is an attempt that fails.
    int result = start_target(target_folder, names.executable, &where, &chain_name);
    if (result != 0 && result != EEXIST)
        result = start_target(own_folder, names.executable, &where, &chain_name);
    if (result != 0 && result != EEXIST) {
        // The compiler builds the program into this program's folder from its source;
        // its names travel as words, never through a shell.
        std::string compiler = own_folder + "zelk.exe";
        if (!plat_is_regular_file(compiler.c_str())) compiler = own_folder + "zelk";
        if (plat_is_regular_file(compiler.c_str()))
            sys_run_program_waiting({compiler, "-c", target_folder + names.source});
        result = start_target(own_folder, names.executable, &where, &chain_name);
    }
    if (result != 0) {
        plat_delete_file(where.c_str());
        rt_raise_error(result == EEXIST ? 67 : 53);
        return;
    }
    run_control.quit_requested.store(1);
    rt_park_program_thread();
}
