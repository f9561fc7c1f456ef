// BSAVE and BLOAD, the FILES listing and the existence tests: the file statements that
// take a name instead of a file number.
//
// Relies on the slot layer for the BSAVE and BLOAD files (so a file open elsewhere in
// the program sees their writes and share modes), on the folder functions of
// platform/ for the listing and the tests, on the PRINT core for the listing's output
// and on rt_raise_error. Memory moves byte by byte through mem_shared_byte, as PEEK and
// POKE do, since other threads write the BIOS data area. A range past the end of the
// emulated memory is refused with error 6 before anything moves. Program thread only.
#include "devices/whole_files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "core/number_text.h"
#include "core/strings.h"
#include "devices/files.h"
#include "platform/platform.h"
#include "screen/text_output.h"
#include "screen/viewports.h"

namespace {

constexpr int32_t kBadCall = 5;
constexpr int32_t kOverflow = 6;
constexpr int32_t kOutOfMemory = 7;
constexpr int32_t kFileNotFound = 53;
constexpr int32_t kBadMode = 54;
constexpr int32_t kBadFileName = 64;

constexpr int32_t kSegmentBytes = 65536;

// Offsets and lengths of BSAVE and BLOAD share PEEK's range: -65536 to 65535.
bool offset_valid(int32_t offset) {
    return offset >= -kSegmentBytes && offset < kSegmentBytes;
}

uint32_t def_seg_segment() {
    return static_cast<uint32_t>((mem_def_seg_base - mem_conventional) / 16);
}

// True when `length` bytes from `address` lie inside the emulated memory.
bool memory_range_valid(uint64_t address, uint64_t length) {
    return address <= MEM_CONVENTIONAL_SIZE && length <= MEM_CONVENTIONAL_SIZE - address;
}

// The name as a Linux path (freed by the caller), or null after raising 7.
char* path_of(const BasicString* name) {
    char* path = file_normalize_name(name ? name->text : nullptr, name ? name->length : 0);
    if (!path) rt_raise_error(kOutOfMemory);
    return path;
}

uint8_t upper(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}

std::string upper_cased(const std::string& text) {
    std::string result = text;
    for (char& c : result) c = static_cast<char>(upper(static_cast<uint8_t>(c)));
    return result;
}

// The 12-character name field of a listing item. ".", ".." and names of at most 8
// characters before their only dot and at most 3 after it are aligned (the dot in
// column 9); every other name is padded to 12 unchanged, or printed whole when longer,
// so that no name is cut.
std::string name_field(const std::string& name) {
    size_t dot = name.find('.');
    bool aligned = name == "." || name == ".." ||
                   (dot != std::string::npos && name.find('.', dot + 1) == std::string::npos &&
                    dot <= 8 && name.size() - dot - 1 <= 3);
    if (!aligned) return name.size() >= 12 ? name : name + std::string(12 - name.size(), ' ');
    std::string field(12, ' ');
    name.copy(field.data(), dot);
    name.copy(field.data() + 8, name.size() - dot, dot);
    return field;
}

void print_text(const std::string& text, int32_t newline) {
    BasicString* s = bstr_new_from_chars(text.data(), static_cast<int32_t>(text.size()));
    scr_print_string(s, newline);
    bstr_free(s);
}

// Names come from the disk, where every byte but '/' and NUL may stand: each byte of
// a name is shown as its glyph, never obeyed as a control code that would clear the
// screen or move the cursor over the listing. An item starts a new line first when
// it would not fit on this one.
void print_listed(const std::string& text, bool item, int32_t newline) {
    int32_t mode = scr_control_chars_off;
    scr_control_chars_off = 1;
    BasicString* s = bstr_new_from_chars(text.data(), static_cast<int32_t>(text.size()));
    if (item) scr_wrap_if_needed(s);
    scr_print_string(s, newline);
    bstr_free(s);
    scr_control_chars_off = mode;
}

int32_t path_kind(BasicString* path) {
    if (rt_error_pending()) return PLAT_PATH_MISSING;
    char* linux_path = file_normalize_name(path ? path->text : nullptr, path ? path->length : 0);
    if (!linux_path) return PLAT_PATH_MISSING;
    PlatPathKind kind = plat_path_kind(linux_path);
    free(linux_path);
    return kind;
}

}  // namespace

// ---- BSAVE and BLOAD ----

void basic_bsave(BasicString* name, int32_t offset, int32_t length) {
    if (rt_error_pending()) return;
    if (!offset_valid(offset) || length < -kSegmentBytes || length > kSegmentBytes) {
        rt_raise_error(kOverflow);
        return;
    }
    uint32_t start = static_cast<uint32_t>(offset) & 0xFFFF;
    uint32_t count =
        length == kSegmentBytes ? kSegmentBytes : static_cast<uint32_t>(length) & 0xFFFF;
    uint32_t segment = def_seg_segment();
    uint64_t address = uint64_t{segment} * 16 + start;
    // Checked before the file is made: a refused BSAVE leaves no file behind.
    if (!memory_range_valid(address, count)) {
        rt_raise_error(kOverflow);
        return;
    }
    auto* bytes = static_cast<uint8_t*>(malloc(FILE_BSAVE_HEADER_BYTES + count));
    if (!bytes) {
        rt_raise_error(kOutOfMemory);
        return;
    }
    uint32_t stored = count == kSegmentBytes ? 0 : count;
    const uint32_t header[] = {segment, start, stored};
    bytes[0] = FILE_BSAVE_TAG;
    for (int i = 0; i < 3; ++i) {
        bytes[1 + 2 * i] = static_cast<uint8_t>(header[i]);
        bytes[2 + 2 * i] = static_cast<uint8_t>(header[i] >> 8);
    }
    for (uint32_t i = 0; i < count; ++i)
        bytes[FILE_BSAVE_HEADER_BYTES + i] = mem_shared_byte(mem_conventional + address + i).load();

    // The earlier file is not emptied at the open but replaced once the room for the
    // whole image is had: a BSAVE that cannot write all of it (a full disk) leaves the
    // earlier image as it was. A file in which another opener holds a lock is left as
    // it was too (70).
    char* path = path_of(name);
    int32_t slot = path ? file_open_slot(path, 2, 0, FILE_OPEN_OR_CREATE) : -1;
    free(path);
    if (!path) {
        free(bytes);
        return;
    }
    if (slot < 0) {
        free(bytes);
        rt_raise_error(kBadFileName);
        return;
    }
    int32_t result = file_replace_slot(slot, bytes, FILE_BSAVE_HEADER_BYTES + count);
    file_close_slot(slot);
    free(bytes);
    if (result < 0) rt_raise_error(file_error_of_result(result));
}

void basic_bload(BasicString* name, int32_t offset, int32_t offset_given) {
    if (rt_error_pending()) return;
    if (offset_given && !offset_valid(offset)) {
        rt_raise_error(kOverflow);
        return;
    }
    char* path = path_of(name);
    if (!path) return;
    int32_t slot = file_open_slot(path, 1, 0, FILE_OPEN_EXISTING);
    free(path);
    if (slot < 0) {
        rt_raise_error(kFileNotFound);
        return;
    }
    // One exit for every outcome, so the slot is always closed before the error.
    auto finish = [slot](int32_t error) {
        file_close_slot(slot);
        if (error != 0) rt_raise_error(error);
    };
    uint8_t header[FILE_BSAVE_HEADER_BYTES];
    int32_t read = file_read_slot(slot, 0, header, FILE_BSAVE_HEADER_BYTES);
    if (read < 0 && read != FILE_SHORT_READ) return finish(file_error_of_result(read));
    if (read == FILE_SHORT_READ || header[0] != FILE_BSAVE_TAG) return finish(kBadMode);

    uint32_t stored_segment = header[1] | uint32_t{header[2]} << 8;
    uint32_t stored_offset = header[3] | uint32_t{header[4]} << 8;
    int64_t length = header[5] | int64_t{header[6]} << 8;
    if (length == 0) {
        // A stored 0 is a 65536-byte BSAVE when the data are there; an empty one loads
        // nothing. More data than one segment are never loaded.
        int64_t size = file_slot_size(slot);
        length = size - FILE_BSAVE_HEADER_BYTES > 65535 ? kSegmentBytes : 0;
    }
    uint64_t address =
        offset_given ? uint64_t{def_seg_segment()} * 16 + (static_cast<uint32_t>(offset) & 0xFFFF)
                     : uint64_t{stored_segment} * 16 + stored_offset;
    if (!memory_range_valid(address, static_cast<uint64_t>(length))) return finish(kOverflow);

    static uint8_t data[kSegmentBytes];
    read = file_read_slot(slot, FILE_BSAVE_HEADER_BYTES, data, length);
    if (read < 0 && read != FILE_SHORT_READ) return finish(file_error_of_result(read));
    int64_t moved = file_last_read_count();
    for (int64_t i = 0; i < moved; ++i)
        mem_shared_byte(mem_conventional + address + i).store(data[i]);
    mem_note_write(mem_conventional + address, static_cast<uint64_t>(moved));
    finish(moved < length ? kBadMode : 0);
}

// ---- FILES ----

void basic_files(BasicString* mask, int32_t mask_given) {
    if (rt_error_pending()) return;
    std::string pattern;
    if (mask_given && mask) {
        char* path = path_of(mask);
        if (!path) return;
        pattern = path;
        free(path);
    }
    if (pattern.empty() || pattern.back() == '/') pattern += '*';
    size_t slash = pattern.rfind('/');
    std::string folder = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    std::string name_pattern = pattern.substr(folder.size());

    std::string current;
    if (!plat_current_directory(&current)) {
        rt_raise_error(kBadCall);
        return;
    }
    print_listed(upper_cased(current), false, 1);

    std::vector<PlatDirEntry> entries;
    std::vector<std::pair<std::string, bool>> found;  // upper-cased name, folder
    if (plat_list_directory(folder.empty() ? "." : folder.c_str(), &entries)) {
        for (const PlatDirEntry& entry : entries)
            if (plat_name_matches(name_pattern, entry.name, true))
                found.emplace_back(upper_cased(entry.name), entry.is_directory);
    }
    if (found.empty()) {
        rt_raise_error(kFileNotFound);
        return;
    }
    // "." and ".." first, then the byte order of the upper-cased names.
    auto rank = [](const std::string& name) { return name == "." ? 0 : name == ".." ? 1 : 2; };
    std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
        if (rank(a.first) != rank(b.first)) return rank(a.first) < rank(b.first);
        return a.first < b.first;
    });
    for (const auto& [name, is_directory] : found) {
        print_listed(name_field(name) + (is_directory ? "<DIR> " : "      "), true, 0);
    }

    uint64_t free_bytes = 0;
    if (!plat_free_bytes(folder.empty() ? "." : folder.c_str(), &free_bytes)) free_bytes = 0;
    if (basic_pos(0) != 1) scr_print_string(bstr_empty, 1);
    BasicString* number = basic_str_str_int64(free_bytes > static_cast<uint64_t>(INT64_MAX)
                                                  ? INT64_MAX
                                                  : static_cast<int64_t>(free_bytes));
    std::string line(reinterpret_cast<const char*>(number->text),
                     static_cast<size_t>(number->length));
    bstr_free(number);
    print_text(line + " Bytes free", 1);
}

// ---- Existence tests ----

int32_t file_exists(BasicString* path) {
    return path_kind(path) == PLAT_PATH_FILE ? -1 : 0;
}

int32_t dir_exists(BasicString* path) {
    return path_kind(path) == PLAT_PATH_DIRECTORY ? -1 : 0;
}
