// The string keywords under random arguments, checked against a small model of each
// (std::string): the result's bytes and length, INSTR's position, ASC's byte, the
// comparisons' truth values and the error numbers. Arguments come as variables, as
// writable temporaries, as constant-text temporaries and as a fixed-length string
// between guard bytes; no variable changes unless a statement writes it, and nothing
// is written outside the fixed-length string.
//
// Input: a run of calls, each an opcode byte followed by its argument bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/string_functions.h"
#include "core/strings.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/test_startup.h"

namespace {

// Each byte from number() falls into one of four bands chosen by its top two bits: 0x05 gives 5 -
// 8 = -3, 0x45 gives 5, 0x85 gives 5 * 4 - 20 = 0, and 0xC0 to 0xFF pick an extreme by the low
// three bits, so 0xC7 gives 256.
struct Reader : FuzzBytes {
    // Mostly small numbers around the lengths in use, sometimes an extreme one.
    int32_t number() {
        uint8_t b = byte();
        // The bands cover -8 to 55, 0 to 63 and -20 to 232 in steps of 4, so start and length
        // values cluster around the short strings used here.
        switch (b >> 6) {
            case 0:
                return static_cast<int32_t>(b & 63) - 8;
            case 1:
                return static_cast<int32_t>(b & 63);
            case 2:
                return static_cast<int32_t>(b & 63) * 4 - 20;
            default: {
                constexpr int32_t kExtremes[] = {INT32_MIN, INT32_MIN + 1, -1,        0,
                                                 1,         INT32_MAX - 1, INT32_MAX, 256};
                return kExtremes[b & 7];
            }
        }
    }
};

// Only ASCII a to z are changed; every other byte, including those of 128 and up, is kept, which
// is what UCASE$ is checked against.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Bounds are inclusive and low must not exceed high; the callers pass 32-bit values widened to 64
// bits.
int64_t clamp(int64_t v, int64_t low, int64_t high) {
    return v < low ? low : v > high ? high : v;
}

// Model of MID$ as a function, in 64 bits so that start + length cannot overflow for INT32_MAX
// arguments.
std::string model_mid(const std::string& s, int64_t start, int64_t length, bool given) {
    int64_t n = static_cast<int64_t>(s.size());
    if (!given) {
        if (start < 1) start = 1;
        length = n - start + 1;
        if (length <= 0) return "";
    } else {
        // A start before 1 shortens the length by the missing positions: on "Ab c  " start -1 and
        // length 4 give length 2 from position 1, "Ab".
        if (start <= 0) {
            length += start - 1;
            start = 1;
        }
        if (length <= 0 || start > n) return "";
        // The length is cut at the string's end: start 5 and length 10 on six bytes give length 2,
        // the last two spaces.
        if (start + length > n) length = n - start + 1;
    }
    return s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length));
}

// Model of the MID$ statement: it overwrites bytes of d in place and never changes d's length.
void model_mid_statement(std::string& d, int64_t start, int64_t length, const std::string& s,
                         bool given) {
    int64_t dn = static_cast<int64_t>(d.size()), sn = static_cast<int64_t>(s.size());
    if (!given) length = sn;
    int64_t skip = 0;
    // A start before 1 skips source bytes as well: with d of 6 bytes, start -1, length 5 and s
    // "xyz", skip is 2, length becomes 3, then is clamped to 6 and to 3 - 2 = 1, so only d[0]
    // becomes 'z'.
    if (start <= 0) {
        skip = 1 - start;
        length += start - 1;
        start = 1;
    }
    if (length <= 0 || start > dn || skip >= sn) return;
    length = clamp(length, 0, dn - start + 1);
    length = clamp(length, 0, sn - skip);
    std::string source = s;  // the same string may be both
    for (int64_t i = 0; i < length; ++i)
        d[static_cast<size_t>(start - 1 + i)] = source[static_cast<size_t>(skip + i)];
}

// Rules of the INSTR model: empty text always gives 0; an empty pattern gives start when it lies
// in 1 to n, but 0 when start was 0 or below; otherwise a start of 0 or below counts as 1.
int32_t model_instr(int64_t start, const std::string& text, const std::string& pattern,
                    bool given) {
    if (!given) start = 1;
    int64_t n = static_cast<int64_t>(text.size()), m = static_cast<int64_t>(pattern.size());
    if (n == 0) return 0;
    if (start <= 0) {
        if (m == 0) return 0;
        start = 1;
    }
    // On "Ab c  ", pattern "" with start 3 gives 3 and start 7 gives 0; pattern "c" with start 0
    // searches from 1 and gives 4.
    if (start > n) return 0;
    if (m == 0) return static_cast<int32_t>(start);
    if (start + m - 1 > n) return 0;
    size_t found = text.find(pattern, static_cast<size_t>(start - 1));
    return found == std::string::npos ? 0 : static_cast<int32_t>(found + 1);
}

// Bytes compare as unsigned through memcmp, and on equal prefixes the shorter string is less, so
// "Ab" is below "Ab ".
int32_t compare(const std::string& a, const std::string& b) {
    int c = memcmp(a.data(), b.data(), a.size() < b.size() ? a.size() : b.size());
    if (c != 0) return c < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Three variables and one fixed-length string of 12 bytes between guard bytes.
constexpr int kVariables = 4;
// Indices 0 to 2 are ordinary variables and index kFixed is the fixed-length one; models holds the
// expected text of each variable.
constexpr int kFixed = 3;
constexpr int32_t kFixedLength = 12;
constexpr int kGuard = 16;
BasicString* variables[kVariables];
std::string models[kVariables];
// Twelve usable bytes sit between two bands of kGuard bytes that are set to 0xA5 on every run and
// checked after every operation.
uint8_t fixed_area[kGuard + kFixedLength + kGuard];

// An argument: a variable itself, or a temporary holding its bytes (writable, or a
// wrap of constant text), or a short text from the input.
BasicString* argument(Reader& in, std::string* model, std::string& constant) {
    // The low two bits pick the variable and bits 2 and 3 the form: 0x06 means variable 2 as a
    // writable temporary copy.
    uint8_t choice = in.byte();
    int v = choice % kVariables;
    switch ((choice >> 2) % 4) {
        case 0:
            *model = models[v];
            // The variable itself is passed, so a call may get the same object as source and
            // destination.
            return variables[v];
        case 1: {
            *model = models[v];
            BasicString* t = bstr_new(static_cast<int32_t>(model->size()), 1);
            if (!model->empty()) memcpy(t->text, model->data(), model->size());
            return t;
        }
        case 2:
            // constant is the caller's string and lives until the end of the loop pass, so its
            // bytes stay in place while the call runs.
            constant = models[v];
            *model = constant;
            return bstr_new_from_chars(constant.data(), static_cast<int32_t>(constant.size()));
        default: {
            // Up to 11 bytes are taken straight from the input, cut to what is left, and are
            // skipped over so the next opcode follows them.
            size_t length = in.byte() % 12;
            if (length > in.size - in.at) length = in.size - in.at;
            constant.assign(reinterpret_cast<const char*>(in.data + in.at), length);
            in.at += length;
            *model = constant;
            BasicString* t = bstr_new(static_cast<int32_t>(length), 1);
            if (length) memcpy(t->text, constant.data(), length);
            return t;
        }
    }
}

// Stores a function's result in a variable (the fixed-length one keeps its length).
void store(int v, BasicString* result, const std::string& model) {
    bstr_assign(variables[v], result);
    // The fixed-length model is cut or padded with spaces to 12 bytes: "Ab c  " is stored as those
    // six bytes and six more spaces.
    if (v == kFixed) {
        std::string padded = model.substr(0, kFixedLength);
        padded.resize(kFixedLength, ' ');
        models[v] = padded;
    } else {
        models[v] = model;
    }
}

void expect_error(int32_t number, const char* what) {
    // Clearing after the check lets the next check start with no error pending.
    fuzz_check(rt_get_pending_error() == number, what);
    rt_test_clear_errors();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rt_test_startup();
    // The variables are made once and persist across inputs; each run only resets their contents.
    for (int v = 0; v < kFixed; ++v) variables[v] = bstr_new(0, 0);
    variables[kFixed] = bstr_new_fixed(fixed_area + kGuard, kFixedLength, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    rt_test_clear_errors();
    // Every run starts from the same contents, so no input depends on an earlier one.
    for (int v = 0; v < kFixed; ++v) {
        bstr_assign(variables[v], bstr_new_from_cstr("Ab c  "));
        models[v] = "Ab c  ";
    }
    memset(fixed_area, 0xA5, sizeof fixed_area);
    // The fixed string starts as 12 spaces, matching its model below.
    memset(fixed_area + kGuard, ' ', kFixedLength);
    models[kFixed] = std::string(kFixedLength, ' ');

    Reader in{{data, size}};
    while (in.more()) {
        // The mark is taken per operation, like one statement, and its temporaries are freed after
        // the checks.
        uint32_t mark = bstr_temp_mark();
        uint8_t op = in.byte();
        // The target byte is read for every opcode, even those that store nothing.
        int target = in.byte() % kVariables;
        std::string a, b, constant_a, constant_b;
        switch (op % 16) {
            case 0:
            case 1: {
                BasicString* s = argument(in, &a, constant_a);
                // Opcode 1 is UCASE$, opcode 0 LCASE$.
                BasicString* r = op % 16 ? basic_ucase_str(s) : basic_lcase_str(s);
                std::string want = op % 16 ? upper(a) : lower(a);
                fuzz_check(text_of(r) == want, "UCASE$/LCASE$");
                store(target, r, want);
                break;
            }
            case 2: {
                int32_t code = in.number();
                BasicString* r = basic_chr_str(code);
                // Codes outside 0 to 255, such as 256 or -1, must give an empty string and error
                // 5.
                bool good = code >= 0 && code <= 255;
                fuzz_check(text_of(r) == (good ? std::string(1, static_cast<char>(code)) : ""),
                           "CHR$");
                expect_error(good ? 0 : 5, "CHR$ error");
                break;
            }
            case 3:
            case 4: {
                BasicString* s = argument(in, &a, constant_a);
                int32_t n = in.number();
                // n is clamped to the source length: on six bytes -3 gives "", INT32_MAX gives all
                // six.
                size_t count = static_cast<size_t>(clamp(n, 0, static_cast<int64_t>(a.size())));
                BasicString* r = op % 16 == 3 ? basic_left_str(s, n) : basic_right_str(s, n);
                std::string want = op % 16 == 3 ? a.substr(0, count) : a.substr(a.size() - count);
                fuzz_check(text_of(r) == want, "LEFT$/RIGHT$");
                store(target, r, want);
                break;
            }
            case 5: {
                BasicString* s = argument(in, &a, constant_a);
                int32_t start = in.number(), length = in.number();
                bool given = in.byte() & 1;
                BasicString* r = basic_mid_str_fn(s, start, length, given);
                std::string want = model_mid(a, start, length, given);
                fuzz_check(text_of(r) == want, "MID$ function");
                store(target, r, want);
                break;
            }
            case 6: {
                // MID$ statement into a variable; sometimes with an error pending.
                BasicString* s = argument(in, &b, constant_b);
                int32_t start = in.number(), length = in.number();
                uint8_t flags = in.byte();
                // An error is raised beforehand when bits 1 and 2 are both set; then the model
                // stays unchanged, so the statement must leave the variable as it was, and 62 must
                // still be pending.
                bool pending = (flags & 6) == 6;
                if (pending) rt_raise_error(62);
                basic_mid_str(variables[target], start, length, s, flags & 1);
                if (!pending) model_mid_statement(models[target], start, length, b, flags & 1);
                expect_error(pending ? 62 : 0, "MID$ statement error");
                break;
            }
            case 7:
            case 8: {
                BasicString* s = argument(in, &a, constant_a);
                BasicString* r = op % 16 == 7 ? basic_ltrim_str(s) : basic_rtrim_str(s);
                std::string want = a;
                if (op % 16 == 7) {
                    size_t first = want.find_first_not_of(' ');
                    want = first == std::string::npos ? "" : want.substr(first);
                } else {
                    size_t last = want.find_last_not_of(' ');
                    want = last == std::string::npos ? "" : want.substr(0, last + 1);
                }
                fuzz_check(text_of(r) == want, "LTRIM$/RTRIM$");
                store(target, r, want);
                break;
            }
            case 9: {
                // SPACE$ and STRING$ with counts the heap can hold.
                int32_t n = in.number();
                // Counts are capped at 4096; a negative count must give an empty string with no
                // error.
                if (n > 4096) n = 4096;
                int32_t code = in.number();
                bool space = in.byte() & 1;
                BasicString* r = space ? basic_space_str(n) : basic_string_str(n, code);
                std::string want(static_cast<size_t>(n < 0 ? 0 : n),
                                 space ? ' ' : static_cast<char>(code & 255));
                fuzz_check(text_of(r) == want, "SPACE$/STRING$");
                expect_error(0, "SPACE$/STRING$ error");
                store(target, r, want);
                break;
            }
            case 10: {
                BasicString* t = argument(in, &a, constant_a);
                BasicString* p = argument(in, &b, constant_b);
                int32_t start = in.number();
                bool given = in.byte() & 1;
                fuzz_check(basic_instr(start, t, p, given) == model_instr(start, a, b, given),
                           "INSTR");
                break;
            }
            case 11:
            case 12: {
                BasicString* s = argument(in, &b, constant_b);
                // An error is raised beforehand when the low two bits are both set; the target
                // must then keep its old text.
                bool pending = (in.byte() & 3) == 3;
                if (pending) rt_raise_error(62);
                std::string& d = models[target];
                if (op % 16 == 11)
                    basic_lset(variables[target], s);
                else
                    basic_rset(variables[target], s);
                if (!pending) {
                    // LSET and RSET keep the target's length: for six bytes and "xy", LSET gives
                    // "xy" and four spaces, RSET four spaces and "xy"; a longer source keeps its
                    // first six bytes either way.
                    size_t n = d.size();
                    if (b.size() >= n)
                        d = b.substr(0, n);
                    else if (op % 16 == 11)
                        d = b + std::string(n - b.size(), ' ');
                    else
                        d = std::string(n - b.size(), ' ') + b;
                }
                expect_error(pending ? 62 : 0, "LSET/RSET error");
                break;
            }
            case 13: {
                BasicString* s = argument(in, &a, constant_a);
                int32_t position = in.number();
                bool at = in.byte() & 1;
                int32_t got = at ? basic_asc_at(s, position) : basic_asc(s);
                // ASC without a position is checked as position 1, so an empty string expects 0
                // and error 5.
                if (!at) position = 1;
                bool good = position >= 1 && position <= static_cast<int64_t>(a.size());
                fuzz_check(
                    got == (good ? static_cast<uint8_t>(a[static_cast<size_t>(position - 1)]) : 0),
                    "ASC");
                expect_error(good ? 0 : 5, "ASC error");
                fuzz_check(basic_len(s) == static_cast<int32_t>(a.size()), "LEN");
                break;
            }
            default: {
                BasicString* x = argument(in, &a, constant_a);
                BasicString* y = argument(in, &b, constant_b);
                int32_t c = compare(a, b);
                // True is -1 and false is 0.
                auto truth = [](bool t) { return t ? -1 : 0; };
                fuzz_check(bstr_equal(x, y) == truth(c == 0), "=");
                fuzz_check(bstr_not_equal(x, y) == truth(c != 0), "<>");
                fuzz_check(bstr_greater(x, y) == truth(c > 0), ">");
                fuzz_check(bstr_less(x, y) == truth(c < 0), "<");
                fuzz_check(bstr_greater_equal(x, y) == truth(c >= 0), ">=");
                fuzz_check(bstr_less_equal(x, y) == truth(c <= 0), "<=");
                break;
            }
        }
        // Errors are cleared before the temporaries are freed and the variables are compared.
        rt_test_clear_errors();
        // The statement's end releases its temporaries; every variable holds what
        // the model says, and the fixed-length string kept its place.
        bstr_free_temporaries(mark, 0);
        for (int v = 0; v < kVariables; ++v)
            fuzz_check(text_of(variables[v]) == models[v], "a variable changed unexpectedly");
        // Both guard bands are checked byte by byte; any change means a write ran past the fixed
        // string.
        for (int i = 0; i < kGuard; ++i)
            fuzz_check(fixed_area[i] == 0xA5 && fixed_area[kGuard + kFixedLength + i] == 0xA5,
                       "written outside the fixed-length string");
    }
    return 0;
}
