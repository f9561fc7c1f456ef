// OPEN, CLOSE, FREEFILE and file names: the statements that give a program its file
// numbers, the byte-range transfers on file numbers, closing everything at the end,
// and the whole-file read of the font loader.
//
// Relies on the slot layer (devices/file_slots.cpp) and maps its FileResult codes to
// errors through rt_raise_error. TCP/IP handles (negative numbers) belong to
// devices/net.cpp, COM names to devices/serial.cpp. Every statement here does nothing
// while an error is pending.
#include "devices/files.h"

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/strings.h"
#include "devices/net.h"
#include "devices/serial.h"

namespace {

constexpr int32_t kOutOfMemory = 7;

// The error of a failed open.
int32_t open_error(int32_t result) {
    switch (result) {
        case FILE_PATH_NOT_FOUND:
            return 76;
        case FILE_DENIED:
        case FILE_LOCKED:
            return 70;
        case FILE_NOT_READY:
            return 68;
        case FILE_BAD_COM_OPTIONS:
            return 64;
        default:
            return 53;
    }
}

struct ModeRule {
    int32_t access;
    int32_t disposition;
};
// Indexed by the OPEN mode code 1 to 5.
constexpr ModeRule kModeRules[6] = {
    {0, 0},
    {3, FILE_OPEN_FALLBACK},   // RANDOM
    {3, FILE_OPEN_FALLBACK},   // BINARY
    {1, FILE_OPEN_EXISTING},   // INPUT
    {2, FILE_CREATE_EMPTY},    // OUTPUT
    {2, FILE_OPEN_OR_CREATE},  // APPEND
};
// Indexed by the ACCESS code 1 to 3, and by the lock code 1 to 4.
constexpr int32_t kAccessBits[4] = {0, 3, 1, 2};
constexpr int32_t kDenyBits[5] = {0, 0, 3, 1, 2};

// Appends one part of a name (the text between two '/') without its trailing blanks
// and dots: names come from fixed-length strings and FIELD records padded with
// blanks, and "NAME." is how a name without an extension is written. A part of dots
// followed by blanks alone keeps its dots ("." and ".." name folders); any other part
// of blanks and dots (" . ", ". .") is padding. It goes as the last part ("SUB\   " is
// SUB/), but before another part it stays as written: dropped, it would move the rest
// of the name up one folder ("\   \*.*" would be the root's files). A wildcard part
// keeps the dot that ends a stem without one: "*." names the files without an
// extension, "*" would name every file.
void append_part(std::string& out, const char* part, size_t length, bool last) {
    size_t end = length;
    while (end > 0 && (part[end - 1] == ' ' || part[end - 1] == '.')) --end;
    if (end == 0) {
        size_t dots = length;
        while (dots > 0 && part[dots - 1] == ' ') --dots;
        if (dots > 0 && !memchr(part, ' ', dots))
            out.append(part, dots);
        else if (!last)
            out.append(part, length);
        return;
    }
    out.append(part, end);
    bool wildcard = memchr(part, '*', end) || memchr(part, '?', end);
    if (wildcard && !memchr(part, '.', end) && memchr(part + end, '.', length - end)) out += '.';
}

std::string converted_name(const uint8_t* text, int32_t length, bool trim) {
    if (!text || length <= 0) return "";
    // The system takes the name up to a zero byte, as a name passed with a terminating
    // zero would be.
    const auto* zero = static_cast<const uint8_t*>(memchr(text, 0, static_cast<size_t>(length)));
    std::string name(reinterpret_cast<const char*>(text),
                     zero ? static_cast<size_t>(zero - text) : static_cast<size_t>(length));
    for (char& c : name)
        if (c == '\\') c = '/';
    // A COM name is the serial parser's, option text and all.
    if (!trim || dev_is_com_name(reinterpret_cast<const uint8_t*>(name.data()),
                                 static_cast<int32_t>(name.size())))
        return name;
    std::string path;
    path.reserve(name.size());
    for (size_t begin = 0;;) {
        size_t slash = name.find('/', begin);
        bool last = slash == std::string::npos;
        size_t end = last ? name.size() : slash;
        append_part(path, name.data() + begin, end - begin, last);
        if (last) break;
        path += '/';
        begin = slash + 1;
    }
    return path;
}

char* malloc_copy(const std::string& text) {
    auto* copy = static_cast<char*>(malloc(text.size() + 1));
    if (copy) memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

std::string file_linux_name(const uint8_t* text, int32_t length) {
    return converted_name(text, length, true);
}

char* file_normalize_name(const uint8_t* text, int32_t length) {
    return malloc_copy(converted_name(text, length, true));
}

char* file_normalize_command(const uint8_t* text, int32_t length) {
    return malloc_copy(converted_name(text, length, false));
}

void basic_open(BasicString* name, int32_t mode, int32_t access, int32_t lock, int32_t number,
                int64_t record_length, int32_t length_given) {
    if (rt_error_pending()) return;
    if (mode == 0) mode = OPEN_RANDOM;
    if (mode < OPEN_RANDOM || mode > OPEN_APPEND || access < 0 || access > 3 || lock < 0 ||
        lock > 4) {
        rt_raise_error(5);
        return;
    }
    if (length_given && record_length == -1) length_given = 0;
    if (length_given && record_length <= 0) {
        rt_raise_error(5);
        return;
    }
    int32_t in_use = file_number_in_use(number);
    if (in_use < 0) {
        rt_raise_error(52);
        return;
    }
    if (in_use == 1) {
        rt_raise_error(55);
        return;
    }
    int32_t access_bits = kModeRules[mode].access;
    int32_t disposition = kModeRules[mode].disposition;
    int32_t deny_bits = 0;
    if (access != 0) {
        access_bits = kAccessBits[access];
        if (disposition == FILE_OPEN_FALLBACK) disposition = FILE_OPEN_OR_CREATE;
    }
    if (lock != 0) deny_bits = kDenyBits[lock];

    // The record buffer comes first: a length the memory cannot hold fails the
    // statement before any file is touched or number bound.
    uint8_t* record_buffer = nullptr;
    int64_t length = 128;
    if (mode == OPEN_RANDOM) {
        if (length_given) length = record_length;
        record_buffer = static_cast<uint8_t*>(calloc(static_cast<size_t>(length), 1));
        if (!record_buffer) {
            rt_raise_error(kOutOfMemory);
            return;
        }
    }
    char* path = file_normalize_name(name ? name->text : nullptr, name ? name->length : 0);
    if (!path) {
        free(record_buffer);
        rt_raise_error(kOutOfMemory);
        return;
    }
    int32_t slot = file_open_slot(path, access_bits, deny_bits, disposition);
    free(path);
    if (slot < 0) {
        free(record_buffer);
        rt_raise_error(open_error(slot));
        return;
    }

    FileSlot& s = file_slot_table[slot];
    s.mode = mode == OPEN_APPEND ? FILE_MODE_OUTPUT : static_cast<uint8_t>(mode);
    s.print_column = 1;
    if (mode == OPEN_RANDOM) {
        s.record_length = length;
        s.record_buffer = record_buffer;
    }
    if (mode == OPEN_APPEND) {
        s.append = 1;
        int64_t size = file_slot_size(slot);
        if (size > 0) file_seek_slot(slot, size);
    }
    if (mode == OPEN_INPUT && s.com.port == 0) {
        int64_t size = file_slot_size(slot);
        if (size > 0) {
            uint8_t first = 0;
            int32_t read = file_read_slot(slot, 0, &first, 1);
            if (read < 0 && read != FILE_SHORT_READ) {
                // A failed OPEN leaves nothing behind: the number stays free, so that
                // the same OPEN, run again once the cause is gone, opens the file.
                file_close_slot(slot);
                rt_raise_error(read == FILE_DENIED ? 70 : 75);
                return;
            }
            if (read == 0 && first == FILE_EOF_MARK) s.end_reached = 1;  // empty for EOF
            file_seek_slot(slot, 0);
        }
    }
    file_bind_number(number, slot);
}

void basic_open_mode_letter(BasicString* mode, int32_t number, BasicString* name,
                            int64_t record_length, int32_t length_given) {
    if (rt_error_pending()) return;
    static constexpr char kLetters[] = "RBIOA";
    int32_t code = 0;
    if (mode && mode->length > 0) {
        char letter = static_cast<char>(mode->text[0] & ~0x20);
        for (int32_t i = 0; i < 5; ++i)
            if (kLetters[i] == letter) code = i + 1;
    }
    if (code == 0) {
        rt_raise_error(54);
        return;
    }
    basic_open(name, code, 0, 0, number, record_length, length_given);
}

void basic_close(int32_t number, int32_t number_given) {
    if (rt_error_pending()) return;
    if (!number_given) {
        file_close_all();
        return;
    }
    if (number < 0) {
        net_close_stream(number);
        return;
    }
    int32_t slot = file_slot_of_number(number);
    if (slot >= 0) file_close_slot(slot);
}

int32_t basic_freefile() {
    return file_lowest_free_number();
}

void file_close_all() {
    net_close_all_streams();
    for (int32_t n = 1; n < file_number_map_size; ++n) {
        int32_t slot = file_number_map[n];
        if (slot >= 0) file_close_slot(slot);
    }
}

int32_t file_put_bytes(int32_t number, int32_t position, const void* data, int32_t count) {
    if (rt_error_pending()) return 0;
    int32_t slot = file_slot_of_number(number);
    if (slot < 0) {
        rt_raise_error(52);
        return 0;
    }
    if (!file_slot_table[slot].can_write) {
        rt_raise_error(75);
        return 0;
    }
    int32_t result = file_write_slot(slot, position, data, count);
    if (result < 0) rt_raise_error(file_error_of_result(result));
    return 0;
}

int32_t file_get_bytes(int32_t number, int32_t position, void* buffer, int32_t count) {
    if (rt_error_pending()) return 0;
    int32_t slot = file_slot_of_number(number);
    if (slot < 0) {
        rt_raise_error(52);
        return 0;
    }
    if (!file_slot_table[slot].can_read) {
        rt_raise_error(75);
        return 0;
    }
    int32_t result = file_read_slot(slot, position, buffer, count);
    if (result < 0 && result != FILE_SHORT_READ) rt_raise_error(file_error_of_result(result));
    return 0;
}

bool file_read_whole(const uint8_t* name, size_t name_length, uint8_t** data, size_t* size) {
    *data = nullptr;
    *size = 0;
    if (name_length > INT32_MAX) return false;
    char* path = file_normalize_name(name, static_cast<int32_t>(name_length));
    if (!path) return false;
    int32_t slot = file_open_slot(path, 1, 0, FILE_OPEN_EXISTING);
    free(path);
    if (slot < 0) return false;
    int64_t length = file_slot_size(slot);
    bool ok = length >= 0;
    uint8_t* block = nullptr;
    if (ok) {
        block = static_cast<uint8_t*>(malloc(length > 0 ? static_cast<size_t>(length) : 1));
        ok = block && file_read_slot(slot, 0, block, length) == 0;
    }
    file_close_slot(slot);
    if (!ok) {
        free(block);
        return false;
    }
    *data = block;
    *size = static_cast<size_t>(length);
    return true;
}

int32_t file_print_column(int32_t file_number) {
    int32_t slot = file_slot_of_number(file_number);
    if (slot < 0) return 1;
    int64_t column = file_slot_table[slot].print_column;
    return column > INT32_MAX ? INT32_MAX : static_cast<int32_t>(column);
}
