// String keywords (UCASE$, LCASE$, CHR$, VARPTR$, LEFT$, RIGHT$, MID$ as function and
// statement, LTRIM$, RTRIM$, SPACE$, STRING$, INSTR, LSET, RSET, ASC, LEN) and the six
// comparisons. Relies on core/strings.h for allocation and the temporary protocol,
// on core/errors.h for error 5, and on the random-file area for FIELD write-back.
//
// Letters are the ASCII ranges only (bytes above 127 never change) and a space is
// the byte 32 only. Position arithmetic is done in 64 bits, so start + length never
// wraps.
#include "core/string_functions.h"

#include <cstring>

#include "core/errors.h"
#include "devices/random_files.h"

namespace {

// Reads the length as unsigned 32 bits for the byte-count arithmetic below, which assumes a length
// that is never negative.
inline uint32_t length_of(const BasicString* s) {
    return static_cast<uint32_t>(s->length);
}

// A new temporary holding n bytes of s from offset on; s is freed when it is a
// temporary. The allocation may move s's text, so it is read afterwards.
BasicString* copy_part(BasicString* s, uint32_t offset, uint32_t n) {
    BasicString* copy = bstr_new(static_cast<int32_t>(n), 1);
    if (n != 0) memcpy(copy->text, s->text + offset, n);
    // The argument is freed only after its bytes are copied, so a temporary passed in is consumed
    // and must not be used again by the caller.
    if (s->is_temp) bstr_free(s);
    return copy;
}

// s shortened to n bytes from offset on: edited in place when it is a writable
// temporary, else copied.
BasicString* cut(BasicString* s, uint32_t offset, uint32_t n) {
    // The whole string is asked for: s itself comes back, still temporary or not as it was.
    if (offset == 0 && n == length_of(s)) return s;
    if (bstr_is_writable_temp(s)) {
        // Advancing text drops the leading bytes without moving any: offset 2 and n 3 on "HELLO"
        // leave "LLO".
        s->text += offset;
        s->length = static_cast<int32_t>(n);
        return s;
    }
    return copy_part(s, offset, n);
}

inline bool is_lower(uint8_t c) {
    return c >= 'a' && c <= 'z';
}
inline bool is_upper(uint8_t c) {
    return c >= 'A' && c <= 'Z';
}

BasicString* change_case(BasicString* s, bool to_upper) {
    uint32_t n = length_of(s);
    if (n == 0) return s;
    auto changes = to_upper ? is_lower : is_upper;
    if (!bstr_is_writable_temp(s)) {
        // Scan before copying: a string without letters to change costs nothing.
        uint32_t first = 0;
        while (first < n && !changes(s->text[first])) ++first;
        if (first == n) return s;
        s = copy_part(s, 0, n);
    }
    // Flipping bit 0x20 swaps the two ASCII letter ranges, so 'a' (97) becomes 'A' (65) and back.
    for (uint32_t i = 0; i < n; ++i)
        if (changes(s->text[i])) s->text[i] ^= 0x20;
    return s;
}

BasicString* filled(int32_t count, uint8_t byte) {
    // A negative count gives an empty temporary and raises no error.
    BasicString* s = bstr_new(count < 0 ? 0 : count, 1);
    if (s->length > 0) memset(s->text, byte, length_of(s));
    return s;
}

// Unsigned byte order, then the shorter string first: -1, 0 or 1.
int compare(const BasicString* a, const BasicString* b) {
    uint32_t na = length_of(a), nb = length_of(b);
    uint32_t common = na < nb ? na : nb;
    // memcmp is skipped when either side is empty, since an empty text may be a null pointer. For
    // "AB" against "ABC" the common part is equal, so the shorter string sorts first and the
    // result is -1.
    int order = common == 0 ? 0 : memcmp(a->text, b->text, common);
    if (order != 0) return order < 0 ? -1 : 1;
    if (na == nb) return 0;
    return na < nb ? -1 : 1;
}

// BASIC truth: every comparison yields -1 for true and 0 for false.
inline int32_t truth(bool value) {
    return value ? -1 : 0;
}

}  // namespace

BasicString* basic_ucase_str(BasicString* s) {
    return change_case(s, true);
}

BasicString* basic_lcase_str(BasicString* s) {
    return change_case(s, false);
}

BasicString* basic_chr_str(int32_t code) {
    if (code < 0 || code > 255) {
        // An empty temporary still comes back after error 5, so the caller has a string to free.
        rt_raise_error(5);
        return bstr_new(0, 1);
    }
    BasicString* s = bstr_new(1, 1);
    s->text[0] = static_cast<uint8_t>(code);
    return s;
}

BasicString* basic_varptr_str(uint8_t type, uint16_t offset) {
    BasicString* s = bstr_new(3, 1);
    s->text[0] = type;
    // The offset is stored low byte first: offset 0x1234 gives the bytes 34 and 12.
    s->text[1] = static_cast<uint8_t>(offset);
    s->text[2] = static_cast<uint8_t>(offset >> 8);
    return s;
}

BasicString* basic_left_str(BasicString* s, int32_t count) {
    // The count is clamped to 0 through the length: LEFT$("HELLO", 9) keeps 5 and LEFT$("HELLO",
    // -3) keeps none.
    int64_t n = count > s->length ? s->length : count;
    if (n < 0) n = 0;
    return cut(s, 0, static_cast<uint32_t>(n));
}

BasicString* basic_right_str(BasicString* s, int32_t count) {
    int64_t n = count > s->length ? s->length : count;
    if (n < 0) n = 0;
    // RIGHT$("HELLO", 2) gives n 2 and offset 3, so it keeps "LO".
    return cut(s, static_cast<uint32_t>(s->length - n), static_cast<uint32_t>(n));
}

BasicString* basic_mid_str_fn(BasicString* s, int32_t start_arg, int32_t length_arg,
                              int32_t length_given) {
    int64_t total = s->length;
    int64_t start = start_arg;
    int64_t length = length_arg;
    if (!length_given) {
        // With no length, the rest from start is taken: start 0 becomes 1, giving all 5 bytes of
        // "HELLO", while start 7 gives length -1, which turns into the empty result.
        if (start < 1) start = 1;
        length = total - start + 1;
        if (length <= 0) start = 1, length = 0;
    } else {
        if (start <= 0) {
            // A start below 1 shortens the length: MID$("HELLO", -1, 4) gives length 4 - 2 = 2
            // from position 1, so "HE".
            length += start - 1;
            start = 1;
        }
        if (length <= 0 || start > total) {
            start = 1;
            length = 0;
        } else if (start + length > total) {
            // The length is clipped at the end: MID$("HELLO", 4, 10) gives length 2, so "LO".
            length = total - start + 1;
        }
    }
    return cut(s, static_cast<uint32_t>(start - 1), static_cast<uint32_t>(length));
}

void basic_mid_str(BasicString* d, int32_t start_arg, int32_t length_arg, BasicString* s,
                   int32_t length_given) {
    // A pending error leaves the statement with no effect.
    if (rt_error_pending()) return;
    // The permanent empty string and constant text are never written.
    if (d == bstr_empty || d->read_only) return;
    int64_t start = start_arg;
    int64_t length = length_given ? length_arg : s->length;
    int64_t skip = 0;
    if (start <= 0) {
        // A start below 1 skips source bytes: start -1 skips 2 bytes of s and takes 2 from the
        // length.
        skip = 1 - start;
        length += start - 1;
        start = 1;
    }
    if (length <= 0 || start > d->length || skip >= s->length) return;
    // The write is clipped to the room left in d and to the bytes left in s, so d's length never
    // changes: "XYZ" at position 4 of "HELLO" gives "HELXY".
    if (length > d->length - start + 1) length = d->length - start + 1;
    if (length > s->length - skip) length = s->length - skip;
    // Gives a live append view its own bytes before d's bytes change under it.
    bstr_before_write(d);
    uint8_t* to = d->text + (start - 1);
    const uint8_t* from = s->text + skip;
    // memmove because the source may share d's bytes, as when both are the same string.
    if (to != from) memmove(to, from, static_cast<uint64_t>(length));
}

BasicString* basic_ltrim_str(BasicString* s) {
    uint32_t n = length_of(s);
    uint32_t blanks = 0;
    while (blanks < n && s->text[blanks] == ' ') ++blanks;
    return cut(s, blanks, n - blanks);
}

BasicString* basic_rtrim_str(BasicString* s) {
    uint32_t n = length_of(s);
    while (n > 0 && s->text[n - 1] == ' ') --n;
    return cut(s, 0, n);
}

BasicString* basic_space_str(int32_t count) {
    return filled(count, ' ');
}

// The code is not range-checked; it is cut to its low byte, so 321 gives byte 65.
BasicString* basic_string_str(int32_t count, int32_t code) {
    return filled(count, static_cast<uint8_t>(code));
}

int32_t basic_instr(int32_t start_arg, BasicString* text, BasicString* pattern,
                    int32_t start_given) {
    int64_t start = start_given ? start_arg : 1;
    int64_t n = text->length;
    int64_t m = pattern->length;
    // An empty text gives 0 even for an empty pattern.
    if (n == 0) return 0;
    if (start <= 0) {
        if (m == 0) return 0;
        start = 1;
    }
    if (start > n) return 0;
    // An empty pattern is found at the start position: INSTR(3, "HELLO", "") is 3.
    if (m == 0) return static_cast<int32_t>(start);
    if (start + m - 1 > n) return 0;
    const uint8_t* hay = text->text;
    const uint8_t* needle = pattern->text;
    int64_t at = start - 1;
    while (at + m <= n) {
        // memchr finds the next candidate first byte, searching only positions where the whole
        // pattern still fits: n 5, m 2 and at 0 search 4 bytes.
        const void* found = memchr(hay + at, needle[0], static_cast<uint64_t>(n - m + 1 - at));
        if (!found) return 0;
        at = static_cast<const uint8_t*>(found) - hay;
        if (memcmp(hay + at, needle, static_cast<uint64_t>(m)) == 0)
            return static_cast<int32_t>(at + 1);
        ++at;
    }
    return 0;
}

void basic_lset(BasicString* d, BasicString* s) {
    if (rt_error_pending()) return;
    if (d->read_only) return;
    bstr_before_write(d);
    // d keeps its length: LSET of "AB" into a 5-byte string gives "AB" and three spaces.
    uint32_t dn = length_of(d), sn = length_of(s);
    uint32_t count = sn < dn ? sn : dn;
    if (count != 0) memmove(d->text, s->text, count);
    if (count < dn) memset(d->text + count, ' ', dn - count);
    // A FIELD-bound destination is handed to file_write_back_field_string after every change.
    if (d->field_binding) file_write_back_field_string(d);
}

void basic_rset(BasicString* d, BasicString* s) {
    if (rt_error_pending()) return;
    if (d->read_only) return;
    bstr_before_write(d);
    uint32_t dn = length_of(d), sn = length_of(s);
    if (sn < dn) {
        // Right-justified: "AB" into 5 bytes gives three spaces and then "AB". The move comes
        // before the padding, so source bytes lying in d's head are read before the spaces
        // overwrite them.
        if (sn != 0) memmove(d->text + (dn - sn), s->text, sn);
        memset(d->text, ' ', dn - sn);
    } else if (dn != 0) {
        memmove(d->text, s->text, dn);
    }
    if (d->field_binding) file_write_back_field_string(d);
}

int32_t basic_asc(BasicString* s) {
    // An empty string raises error 5 and yields 0.
    if (s->length <= 0) {
        rt_raise_error(5);
        return 0;
    }
    return s->text[0];
}

int32_t basic_asc_at(BasicString* s, int32_t position) {
    // The position is 1-based and must lie within the string, else error 5 is raised.
    if (position < 1 || position > s->length) {
        rt_raise_error(5);
        return 0;
    }
    return s->text[position - 1];
}

int32_t basic_len(BasicString* s) {
    return s->length;
}

// Each comparison reads its two operands through compare and frees neither.
int32_t bstr_equal(BasicString* a, BasicString* b) {
    return truth(compare(a, b) == 0);
}
int32_t bstr_not_equal(BasicString* a, BasicString* b) {
    return truth(compare(a, b) != 0);
}
int32_t bstr_greater(BasicString* a, BasicString* b) {
    return truth(compare(a, b) > 0);
}
int32_t bstr_less(BasicString* a, BasicString* b) {
    return truth(compare(a, b) < 0);
}
int32_t bstr_greater_equal(BasicString* a, BasicString* b) {
    return truth(compare(a, b) >= 0);
}
int32_t bstr_less_equal(BasicString* a, BasicString* b) {
    return truth(compare(a, b) <= 0);
}
