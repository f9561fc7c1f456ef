// Randomized stress of the string storage: a million operations of every kind
// (heap, DS, fixed and literal strings; assignment with take-over and in-place growth;
// concatenation; the cutting functions on variables, temporaries and literals; frees,
// SWAP, statement ends and routine exits), with the heap started small so that
// collection and growth run often. A model of every live string is kept beside the
// storage. After each operation: the owner lists hold the live strings in text order,
// no two live strings overlap, every DsDescriptor matches its string and every
// temporary sits in its slot; after each statement the temporary count is back at
// the mark. Contents are compared every few operations and after every statement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/string_functions.h"
#include "core/strings.h"
#include "tests/support/test_startup.h"

namespace {

// A runtime string and the text the model expects it to hold.
struct Live {
    BasicString* s;
    std::string value;
};

// Compares length first; the text is read only when the expected value is not empty.
bool holds(const BasicString* s, const std::string& value) {
    return static_cast<size_t>(s->length) == value.size() &&
           (value.empty() || memcmp(s->text, value.data(), value.size()) == 0);
}

// Padded entries feed the trim functions and the mixed-case entry, with two bytes above 127, feeds
// the case functions; the array is static, so literal wraps made from it keep valid text.
const char* const kLiterals[] = {
    "", "x", "  padded  ", "Hello, World", "  ", "abcdefghijklmnop", "MiXeD cAsE 123 \xE4\xC4"};

// Drives random operations through the string runtime while mirroring every live string in the
// Live vectors; the checks compare the runtime's lists, descriptors and bytes with that model
// after each step.
class Stress {
public:
    // With `appends`, a quarter of the operations are A$ = A$ + B$ on the newest
    // variable, often with other operations between the sum and its assignment,
    // and half the sums start with the newest variable.
    explicit Stress(uint64_t seed, bool appends = false) : random_(seed), appends_(appends) {}

    // Order matters: existing strings are adopted before the heap is shrunk to 512 bytes, the heap
    // and fixed variables exist before the first routine is entered, and the routine's DS strings
    // are released before the variables are freed and the heap size is restored.
    void run(uint64_t operations) {
        adopt_existing_strings();
        bstr_set_heap_size(512);
        for (int i = 0; i < 40; ++i) heap_vars_.push_back({bstr_new(0, 0), ""});
        for (int i = 0; i < 4; ++i) {
            // Fixed lengths are 5, 12, 19 and 26 bytes, filled with '.'; fixed_memory_ backs each
            // fixed string, and the model keeps a copy of the same text.
            fixed_memory_[i].assign(static_cast<size_t>(5 + i * 7), '.');
            fixed_.push_back({bstr_new_fixed(fixed_memory_[i].data(),
                                             static_cast<int32_t>(fixed_memory_[i].size()), 0),
                              fixed_memory_[i]});
        }
        enter_routine();
        uint64_t statements = 0;
        while (ops_ < operations) {
            run_statement();
            // Every 150 statements the routine is left and entered again, freeing its DS strings
            // and restoring the descriptor top.
            if (++statements % 150 == 0) {
                leave_routine();
                enter_routine();
            }
            // Every 5000 operations the heap is resized to 512 to 1023 bytes, so collection and
            // growth keep recurring.
            if (ops_ - last_shrink_ >= 5000) {
                last_shrink_ = ops_;
                bstr_set_heap_size(512 + random_() % 512);  // growth runs again and again
                check_structure();
            }
            if (statements == 2000) burst_statement();
            // ASSERT failures in the helpers only return from them, so the loop checks for one and
            // stops.
            if (::testing::Test::HasFatalFailure()) return;
        }
        leave_routine();
        for (Live& v : heap_vars_) bstr_free(v.s);
        for (Live& f : fixed_) bstr_free(f.s);
        heap_vars_.clear();
        fixed_.clear();
        // Only the adopted strings remain live here, so this check sees the lists with every model
        // string gone.
        check_structure();
        bstr_set_heap_size(BSTR_INITIAL_HEAP);
    }

    uint64_t operations() const { return ops_; }
    uint64_t sums_in_place() const { return sums_in_place_; }
    uint64_t appends_in_place() const { return appends_in_place_; }
    uint64_t heap_growths() const { return heap_growths_; }
    uint64_t ds_collections() const { return ds_collections_; }

private:
    // Strings made before the run (COMMAND$, the permanent DS strings) take part in
    // every check with their contents as they are.
    void adopt_existing_strings() {
        // Slots holding BSTR_FREE_SLOT are gaps left by freed strings and are skipped.
        for (uint32_t i = 0; i < string_heap.list.count; ++i) {
            BasicString* s = string_heap.list.slots[i];
            if (s != BSTR_FREE_SLOT) others_.push_back({s, text_of(s)});
        }
        for (uint32_t i = 0; i < ds_string_area.list.count; ++i) {
            BasicString* s = ds_string_area.list.slots[i];
            if (s != BSTR_FREE_SLOT) others_.push_back({s, text_of(s)});
        }
        // Temporaries live before the run are counted once, so the slot count check can expect
        // this base plus the model's temporaries.
        base_temps_ = count_live_temps();
    }

    uint64_t pick(uint64_t n) { return random_() % n; }

    // Usually up to max_length bytes, but one text in 40 is 200 to 999 bytes long, enough to make
    // a 512-byte heap grow. The alphabet mixes case, blanks and a byte above 127; sizeof less one
    // keeps its terminating zero out.
    std::string random_text(uint64_t max_length) {
        static const char alphabet[] = "aBcD eFgH  iJ1 \xE4z";
        uint64_t n = pick(max_length + 1);
        if (pick(40) == 0) n = 200 + pick(800);
        std::string text(n, ' ');
        for (char& c : text) c = alphabet[pick(sizeof alphabet - 1)];
        return text;
    }

    // --- sources -----------------------------------------------------------------

    Live& new_heap_temp() {
        std::string value = random_text(60);
        // The second argument 1 makes a heap temporary of that length, whose bytes are then
        // filled.
        BasicString* s = bstr_new(static_cast<int32_t>(value.size()), 1);
        if (!value.empty()) memcpy(s->text, value.data(), value.size());
        return add_temp(s, value);
    }

    Live& new_literal() {
        const char* text = kLiterals[pick(std::size(kLiterals))];
        return add_temp(bstr_new_from_cstr(text), text);
    }

    Live& new_ds_temp() {
        std::string value = random_text(40);
        BasicString* s = bstr_new_ds(static_cast<int32_t>(value.size()), 1);
        if (!value.empty()) memcpy(s->text, value.data(), value.size());
        return add_temp(s, value);
    }

    // The reference points into temps_ and goes stale at its next push_back; source() copies it at
    // once.
    Live& add_temp(BasicString* s, const std::string& value) {
        ++ops_;
        temps_.push_back({s, value});
        return temps_.back();
    }

    // An argument: a temporary (made now or left from earlier in the statement), a
    // variable of either storage, or a fixed-length string. Returned by value: the
    // model's vectors may grow while it is in use.
    Live source() {
        switch (pick(8)) {
            case 0:
                return new_heap_temp();
            case 1:
                return new_literal();
            case 2:
                return new_ds_temp();
            case 3:
                if (!temps_.empty()) return temps_[pick(temps_.size())];
                return new_heap_temp();
            case 4:
                if (!ds_vars_.empty()) return ds_vars_[pick(ds_vars_.size())];
                [[fallthrough]];
            case 5:
                return fixed_[pick(fixed_.size())];
            default:
                return heap_vars_[pick(heap_vars_.size())];
        }
    }

    // Removes the model's entry for a temporary that the runtime has consumed or freed.
    void forget_temp(BasicString* s) {
        for (size_t i = 0; i < temps_.size(); ++i)
            if (temps_[i].s == s) {
                temps_.erase(temps_.begin() + static_cast<long>(i));
                return;
            }
    }

    // Searches every model vector except the adopted strings, which operations never pass to the
    // runtime.
    Live* find(BasicString* s) {
        for (auto* list : {&temps_, &heap_vars_, &ds_vars_, &fixed_, &ds_fixed_})
            for (Live& l : *list)
                if (l.s == s) return &l;
        return nullptr;
    }

    // After a function that may return its argument: the model follows the rules.
    // `was_temp` is read before the call: a consumed argument's descriptor is gone.
    void after_function(const Live& argument, bool was_temp, BasicString* result,
                        const std::string& value) {
        if (result == argument.s) {
            Live* kept = find(result);
            ASSERT_NE(kept, nullptr);
            if (was_temp) kept->value = value;  // edited in place
            ASSERT_EQ(kept->value, value);
            ASSERT_TRUE(was_temp || value == argument.value);
        } else {
            if (was_temp) forget_temp(argument.s);
            temps_.push_back({result, value});
            ASSERT_TRUE(result->is_temp);
        }
    }

    // --- operations -----------------------------------------------------------------

    void assign_to(Live& target) {
        Live from = source();
        BasicString* d = target.s;
        // Assigning a temporary to another string consumes it; assigning a string to itself does
        // not.
        bool consumed = from.s != d && from.s->is_temp;
        ++ops_;
        bstr_assign(d, from.s);
        if (consumed) forget_temp(from.s);
        // A fixed-length target keeps its length: the source is cut or padded with blanks, so "ab"
        // into a 5-byte field gives "ab   ".
        if (d->is_fixed) {
            size_t n = target.value.size();
            std::string padded = from.value.substr(0, n);
            padded.resize(n, ' ');
            target.value = padded;
        } else {
            target.value = from.value;
        }
    }

    // The heap variable whose text lies last in the heap.
    Live& newest_heap_var() {
        // check_list requires list order to follow text order, so the largest list_index belongs
        // to the string whose text lies last in the heap, the one a sum can extend in place.
        Live* newest = &heap_vars_[0];
        for (Live& v : heap_vars_)
            if (v.s->list_index > newest->s->list_index) newest = &v;
        return *newest;
    }

    // A sum that shares its left side's bytes (written in place after them).
    void count_sum(const BasicString* joined, const BasicString* left) {
        // Counted only when the sum is a read-only string starting at its left side's bytes.
        if (joined != left && joined->read_only && joined->text == left->text) ++sums_in_place_;
    }

    // A$ = A$ + B$, with up to two random operations between the sum and the
    // assignment; they may consume the sum or free and remake A$.
    void append_statement() {
        Live& target = pick(4) == 0 ? heap_vars_[pick(heap_vars_.size())] : newest_heap_var();
        Live b = source();
        // Sums are kept below 3000 bytes; past that the target is emptied by assigning an empty
        // literal, which the assignment consumes.
        if (target.value.size() + b.value.size() > 3000) {
            target.value.clear();
            bstr_assign(target.s, bstr_new_from_cstr(""));
            ++ops_;
            return;
        }
        BasicString* a = target.s;
        bool b_temp = b.s->is_temp;
        // A's text address before the sum, to tell later whether the append finished without
        // moving A.
        uint8_t* at = a->text;
        ++ops_;
        BasicString* joined = bstr_concat(a, b.s);
        std::string value = target.value + b.value;
        ASSERT_TRUE(holds(joined, value)) << text_of(joined) << " / " << value;
        count_sum(joined, a);
        // An empty right side gives A back unchanged, with nothing to assign.
        if (joined == a) {
            ASSERT_TRUE(b.value.empty());
            return;
        }
        // An empty A gives B back as the sum; the model already holds it.
        if (joined != b.s) {
            if (b_temp) forget_temp(b.s);
            temps_.push_back({joined, value});
        }
        // pick(6) - 3 ranges from -3 to 2, so half the sums have no operation in between and the
        // rest one or two.
        for (int between = static_cast<int>(pick(6)) - 3; between > 0; --between) {
            one_operation();
            if (::testing::Test::HasFatalFailure()) return;
            check_structure();
            check_contents();
            if (::testing::Test::HasFatalFailure()) return;
        }
        Live* sum = find(joined);
        Live* still = find(a);
        // The assignment is skipped when the operations in between consumed or freed the sum,
        // freed A (find then fails) or turned it into a temporary.
        if (!sum || !still || !joined->is_temp || a->is_temp || still == sum) return;
        ++ops_;
        // Read before the assignment: the sum still shares A's bytes and A has not moved.
        bool in_place = joined->read_only && joined->text == a->text && a->text == at;
        bstr_assign(a, joined);
        std::string assigned = sum->value;
        forget_temp(joined);
        // Found again: the model's vectors may have moved.
        still = find(a);
        ASSERT_NE(still, nullptr);
        still->value = assigned;
        // Counted when the assignment left A at its old address, taking the in-place sum over.
        if (in_place && a->text == at) ++appends_in_place_;
    }

    void concat() {
        // In append mode half the sums start with the newest variable, the case where the sum can
        // be written after its bytes.
        Live a = appends_ && pick(2) == 0 ? newest_heap_var() : source();
        Live b = source();
        if (a.value.size() + b.value.size() > 3000) return;
        bool a_temp = a.s->is_temp, b_temp = b.s->is_temp;
        ++ops_;
        BasicString* joined = bstr_concat(a.s, b.s);
        count_sum(joined, a.s);
        std::string value = a.value + b.value;
        // The runtime returns an argument itself only when the other side is empty; otherwise both
        // temporary arguments are consumed.
        if (joined == a.s || joined == b.s) {
            ASSERT_TRUE(a.value.empty() || b.value.empty());
        } else {
            if (a_temp) forget_temp(a.s);
            // When both sides are the same temporary it is forgotten once.
            if (b.s != a.s && b_temp) forget_temp(b.s);
            temps_.push_back({joined, value});
        }
        ASSERT_TRUE(holds(joined, value));
    }

    void cut_function() {
        Live arg = source();
        const std::string& v = arg.value;
        int32_t n = static_cast<int32_t>(v.size());
        BasicString* result = nullptr;
        std::string expected;
        bool was_temp = arg.s->is_temp;
        ++ops_;
        switch (pick(6)) {
            case 0: {
                // Counts run from -1 to the length plus 1, covering a negative count and one past
                // the end; the reference clamps to 0..length, so for "hello" a count of 6 keeps
                // all five bytes.
                int32_t count = static_cast<int32_t>(pick(v.size() + 3)) - 1;
                result = basic_left_str(arg.s, count);
                expected = v.substr(0, static_cast<size_t>(std::max(0, std::min(count, n))));
                break;
            }
            case 1: {
                int32_t count = static_cast<int32_t>(pick(v.size() + 3)) - 1;
                int32_t keep = std::max(0, std::min(count, n));
                result = basic_right_str(arg.s, count);
                expected = v.substr(static_cast<size_t>(n - keep));
                break;
            }
            case 2: {
                // Starts run from 1 to the length plus 3 and lengths from 0 to the length plus 1;
                // substr clips the length at the end, and a start past the end gives "".
                int32_t start = static_cast<int32_t>(pick(v.size() + 3)) + 1;
                int32_t length = static_cast<int32_t>(pick(v.size() + 2));
                result = basic_mid_str_fn(arg.s, start, length, 1);
                expected = start > n ? std::string()
                                     : v.substr(static_cast<size_t>(start - 1),
                                                static_cast<size_t>(length));
                break;
            }
            case 3: {
                result = basic_ucase_str(arg.s);
                expected = v;
                // Only ASCII a to z change; bytes above 127 stay as they are.
                for (char& c : expected)
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
                break;
            }
            case 4: {
                result = basic_ltrim_str(arg.s);
                // Only blanks are trimmed, matching the runtime's LTRIM$ and RTRIM$.
                size_t first = v.find_first_not_of(' ');
                expected = first == std::string::npos ? std::string() : v.substr(first);
                break;
            }
            default: {
                result = basic_rtrim_str(arg.s);
                size_t last = v.find_last_not_of(' ');
                expected = last == std::string::npos ? std::string() : v.substr(0, last + 1);
                break;
            }
        }
        ASSERT_TRUE(holds(result, expected)) << text_of(result) << " / " << expected;
        // was_temp was read before the call, since a consumed argument's descriptor is gone
        // afterwards.
        after_function(arg, was_temp, result, expected);
    }

    // Overwrites a heap variable's bytes without changing its length, by LSET or by the MID$
    // statement with the length omitted.
    void overwrite_in_place() {
        Live& target = heap_vars_[pick(heap_vars_.size())];
        Live from = source();
        ++ops_;
        if (pick(2) == 0) {
            basic_lset(target.s, from.s);
            std::string value = from.value.substr(0, target.value.size());
            value.resize(target.value.size(), ' ');
            target.value = value;
        } else {
            int32_t start = static_cast<int32_t>(pick(target.value.size() + 2));
            basic_mid_str(target.s, start, 0, from.s, 0);
            // Reference: the bytes that land inside the target.
            int64_t skip = start <= 0 ? 1 - start : 0;
            int64_t at = start <= 0 ? 1 : start;
            for (int64_t i = 0; at - 1 + i < static_cast<int64_t>(target.value.size()) &&
                                skip + i < static_cast<int64_t>(from.value.size());
                 ++i)
                target.value[static_cast<size_t>(at - 1 + i)] =
                    from.value[static_cast<size_t>(skip + i)];
        }
    }

    void one_operation() {
        // In append mode a quarter of the operations are A$ = A$ + B$; the rest follow the 16-way
        // switch below.
        if (appends_ && pick(4) == 0) {
            append_statement();
            return;
        }
        switch (pick(16)) {
            case 0:
                new_heap_temp();
                break;
            case 1:
                new_literal();
                break;
            case 2:
                new_ds_temp();
                break;
            case 3:
            case 4:
            case 5:
                assign_to(heap_vars_[pick(heap_vars_.size())]);
                break;
            case 6:
                if (!ds_vars_.empty()) assign_to(ds_vars_[pick(ds_vars_.size())]);
                break;
            case 7:
                assign_to(pick(2) ? fixed_[pick(fixed_.size())]
                                  : ds_fixed_[pick(ds_fixed_.size())]);
                break;
            case 8:
            case 9:
                concat();
                break;
            case 10:
            case 11:
                cut_function();
                break;
            case 12: {  // a variable goes and comes back empty
                Live& v = heap_vars_[pick(heap_vars_.size())];
                bstr_free(v.s);
                // Freeing and remaking count as two operations.
                v = {bstr_new(0, 0), ""};
                ops_ += 2;
                break;
            }
            case 13: {  // a routine's string result becomes a temporary
                std::string value = random_text(50);
                BasicString* s = bstr_new(static_cast<int32_t>(value.size()), 0);
                if (!value.empty()) memcpy(s->text, value.data(), value.size());
                // bstr_make_temp turns a non-temporary result into a temporary; the model records
                // the pointer it returns.
                temps_.push_back({bstr_make_temp(s), value});
                ops_ += 2;
                break;
            }
            case 14: {
                if (pick(2) == 0) {
                    Live& a = heap_vars_[pick(heap_vars_.size())];
                    Live& b = heap_vars_[pick(heap_vars_.size())];
                    bstr_swap(a.s, b.s);
                    std::swap(a.value, b.value);
                    ++ops_;
                } else if (!temps_.empty()) {  // a temporary freed before the statement ends
                    size_t i = pick(temps_.size());
                    // Freed while the statement is still running, leaving a free slot above the
                    // mark.
                    bstr_free(temps_[i].s);
                    temps_.erase(temps_.begin() + static_cast<long>(i));
                    ++ops_;
                }
                break;
            }
            default:
                overwrite_in_place();
                break;
        }
    }

    void run_statement() {
        // A statement is one to four operations between a temporary mark and the freeing of every
        // temporary above it, after which the model drops its temporaries and the mark must be
        // back where it was.
        uint32_t mark = bstr_temp_mark();
        int count = 1 + static_cast<int>(pick(4));
        for (int i = 0; i < count; ++i) {
            one_operation();
            if (::testing::Test::HasFatalFailure()) return;
            check_structure();
            // Contents are compared once at least 16 operations have passed since the last
            // comparison, and always at the statement's end.
            if (ops_ - last_content_check_ >= 16) check_contents();
        }
        bstr_free_temporaries(mark, 0);
        ++ops_;
        temps_.clear();
        ASSERT_EQ(bstr_temp_mark(), mark);
        check_structure();
        check_contents();
    }

    // One statement of more temporaries than the list holds at first: the temporary
    // list grows, and the heap owner list compacts and doubles.
    void burst_statement() {
        uint32_t mark = bstr_temp_mark();
        uint32_t capacity = temp_string_list.capacity;
        uint32_t heap_capacity = string_heap.list.capacity;
        // 100 more one-byte temporaries than the temporary list holds, each taking a temporary
        // slot and a heap owner slot, so both lists must grow.
        for (uint32_t i = 0; i < capacity + 100; ++i) {
            BasicString* s = bstr_new(1, 1);
            s->text[0] = static_cast<uint8_t>(i);
            temps_.push_back({s, std::string(1, static_cast<char>(i))});
            ++ops_;
        }
        EXPECT_GT(temp_string_list.capacity, capacity);
        EXPECT_GT(string_heap.list.capacity, heap_capacity);
        check_structure();
        check_contents();
        bstr_free_temporaries(mark, 0);
        temps_.clear();
        ASSERT_EQ(bstr_temp_mark(), mark);
        check_structure();
    }

    void enter_routine() {
        // Saved so leave_routine can release every descriptor the routine's DS strings take.
        saved_top_ = ds_string_area.descriptor_top;
        for (int i = 0; i < 8; ++i) ds_vars_.push_back({bstr_new_ds(0, 0), ""});
        for (int i = 0; i < 3; ++i) {
            // Three 20-byte fixed strings at offsets 16, 64 and 112 of the DS area; fixed strings
            // are left out of the owner list checks.
            uint8_t* at = ds_string_area.base + 16 + i * 48;
            memset(at, '-', 20);
            ds_fixed_.push_back({bstr_new_fixed(at, 20, 0), std::string(20, '-')});
        }
        // Eight DS variables plus three fixed strings.
        ops_ += 11;
    }

    void leave_routine() {
        for (Live& v : ds_vars_) bstr_free(v.s);
        for (Live& f : ds_fixed_) bstr_free(f.s);
        ops_ += ds_vars_.size() + ds_fixed_.size();
        ds_vars_.clear();
        ds_fixed_.clear();
        ds_string_area.descriptor_top = saved_top_;  // releases the routine's descriptors
    }

    // --- checks ---------------------------------------------------------------------

    uint64_t count_live_temps() const {
        uint64_t live = 0;
        // Slot 0 is left out of the count.
        for (uint32_t i = 1; i < temp_string_list.count; ++i)
            if (temp_string_list.slots[i] != BSTR_FREE_SLOT) ++live;
        return live;
    }

    // Every string's list_index must point back at it; sorted by that index, texts must start at
    // or after lowest, not overlap, and end by fill, with fill no higher than limit.
    void check_list(std::vector<BasicString*>& strings, const StringOwnerList& list,
                    const uint8_t* base, uint64_t lowest, uint64_t fill, uint64_t limit) {
        for (BasicString* s : strings) {
            ASSERT_GE(s->list_index, 0);
            ASSERT_LT(static_cast<uint32_t>(s->list_index), list.count);
            ASSERT_EQ(list.slots[s->list_index], s);
        }
        std::sort(strings.begin(), strings.end(),
                  [](BasicString* a, BasicString* b) { return a->list_index < b->list_index; });
        uint64_t end = lowest;
        for (BasicString* s : strings) {
            uint64_t at = static_cast<uint64_t>(s->text - base);
            ASSERT_GE(at, end) << "owner list out of text order, or overlapping strings";
            end = at + static_cast<uint32_t>(s->length);
        }
        ASSERT_LE(end, fill);
        ASSERT_LE(fill, limit);
    }

    void check_structure() {
        // The runtime is sampled only here: a larger heap since the last check counts as a growth,
        // and a lower DS fill as a collection.
        if (string_heap.size > last_heap_size_) ++heap_growths_;
        if (ds_string_area.fill < last_ds_fill_) ++ds_collections_;
        last_heap_size_ = string_heap.size;
        last_ds_fill_ = ds_string_area.fill;
        heap_live_.clear();
        ds_live_.clear();
        auto sort_in = [&](BasicString* s) {
            // Fixed and read-only strings are left out of the owner lists' checks, since their
            // bytes are not placed in a list's text order.
            if (s->is_fixed || s->read_only) return;
            (s->in_ds ? ds_live_ : heap_live_).push_back(s);
        };
        for (auto* list : {&temps_, &heap_vars_, &ds_vars_, &others_})
            for (Live& l : *list) sort_in(l.s);
        for (Live& t : temps_) {
            ASSERT_TRUE(t.s->is_temp);
            ASSERT_LT(static_cast<uint32_t>(t.s->temp_index), temp_string_list.count);
            ASSERT_EQ(temp_string_list.slots[t.s->temp_index], t.s);
        }
        check_list(heap_live_, string_heap.list, string_heap.base, 0, string_heap.fill,
                   string_heap.size);
        if (::testing::Test::HasFatalFailure()) return;
        // DS texts start at BSTR_DS_FIRST_TEXT and must stay below descriptor_top, where the
        // descriptors begin.
        check_list(ds_live_, ds_string_area.list, ds_string_area.base, BSTR_DS_FIRST_TEXT,
                   ds_string_area.fill, ds_string_area.descriptor_top);
        if (::testing::Test::HasFatalFailure()) return;
        for (auto* list : {&ds_vars_, &ds_fixed_, &others_})
            for (Live& l : *list) check_descriptor(l.s);
        // The slot counts scan whole lists, so they run on every 1024th structure check, using the
        // live sets just built.
        if (++structure_checks_ % 1024 == 0) check_slot_counts();
    }

    // A descriptor lies between descriptor_top and 8 bytes before the DS area's end, and holds two
    // little-endian 16-bit words: the length, then the text's offset from the DS area's base.
    void check_descriptor(BasicString* s) {
        if (!s->ds_descriptor) return;
        uint32_t at = s->ds_descriptor_offset;
        ASSERT_GE(at, ds_string_area.descriptor_top);
        ASSERT_LT(at, BSTR_DS_SIZE - 8);
        const uint8_t* d = ds_string_area.base + at;
        ASSERT_EQ(d[0] | d[1] << 8, s->length) << "DsDescriptor length";
        ASSERT_EQ(d[2] | d[3] << 8, s->text - ds_string_area.base) << "DsDescriptor offset";
    }

    // Every live slot of the lists belongs to a string of the model, and no more.
    void check_slot_counts() {
        auto live_slots = [](const StringOwnerList& list) {
            uint64_t live = 0;
            for (uint32_t i = 0; i < list.count; ++i)
                if (list.slots[i] != BSTR_FREE_SLOT) ++live;
            return live;
        };
        ASSERT_EQ(live_slots(string_heap.list), heap_live_.size());
        ASSERT_EQ(live_slots(ds_string_area.list), ds_live_.size());
        // Temporaries live before the run plus those in the model; nothing else may hold a slot.
        ASSERT_EQ(count_live_temps(), base_temps_ + temps_.size());
    }

    void check_contents() {
        last_content_check_ = ops_;
        for (auto* list : {&temps_, &heap_vars_, &ds_vars_, &fixed_, &ds_fixed_, &others_})
            for (Live& l : *list)
                ASSERT_TRUE(holds(l.s, l.value)) << text_of(l.s) << " / " << l.value;
    }

    std::mt19937_64 random_;
    bool appends_;
    // Read by the tests to show the run reached in-place sums and in-place appends.
    uint64_t sums_in_place_ = 0, appends_in_place_ = 0;
    uint64_t ops_ = 0;
    uint64_t last_shrink_ = 0;
    uint64_t last_content_check_ = 0;
    uint64_t structure_checks_ = 0;
    uint64_t base_temps_ = 0;
    // Descriptor top saved by enter_routine and restored by leave_routine.
    uint64_t saved_top_ = 0;
    uint64_t last_heap_size_ = 0, heap_growths_ = 0;
    uint64_t last_ds_fill_ = 0, ds_collections_ = 0;
    // Backing memory of the four fixed strings; it must outlive them, so it is a member.
    std::string fixed_memory_[4];
    std::vector<Live> temps_, heap_vars_, ds_vars_, fixed_, ds_fixed_, others_;
    // Filled by check_structure and reused by check_slot_counts.
    std::vector<BasicString*> heap_live_, ds_live_;
};

}  // namespace

TEST(StringsStressTest, MillionRandomOperationsKeepTheStorageConsistent) {
    rt_test_startup();
    uint32_t mark = bstr_temp_mark();
    Stress stress(0x5712);
    stress.run(1000000);
    EXPECT_GE(stress.operations(), 1000000u);
    // The run reached the reorganisations it is meant to stress.
    EXPECT_GT(stress.heap_growths(), 150u);
    EXPECT_GT(stress.ds_collections(), 20u);
    printf("heap growths %llu, DS collections %llu\n",
           static_cast<unsigned long long>(stress.heap_growths()),
           static_cast<unsigned long long>(stress.ds_collections()));
    // The run's statements must leave the temporary list at the mark taken before it.
    EXPECT_EQ(bstr_temp_mark(), mark);
}

TEST(StringsStressTest, AppendsToTheNewestVariableKeepTheStorageConsistent) {
    rt_test_startup();
    uint32_t mark = bstr_temp_mark();
    Stress stress(0xA99E, true);
    stress.run(500000);
    EXPECT_GE(stress.operations(), 500000u);
    // Sums were written in place after their left side, and assigned back to it.
    EXPECT_GT(stress.sums_in_place(), 5000u);
    EXPECT_GT(stress.appends_in_place(), 2000u);
    EXPECT_GT(stress.heap_growths(), 50u);
    printf("sums in place %llu, appends in place %llu, heap growths %llu\n",
           static_cast<unsigned long long>(stress.sums_in_place()),
           static_cast<unsigned long long>(stress.appends_in_place()),
           static_cast<unsigned long long>(stress.heap_growths()));
    EXPECT_EQ(bstr_temp_mark(), mark);
}
