// Memory blocks under random offsets, sizes and lengths: fills, copies and the range
// check through blocks that are valid, freed, never made or narrower than their
// memory. The error raised is the first one in the order of precedence that the
// arguments call for (computed here without wrap-around), and the bytes of the arena
// that holds the blocks change exactly as a model of the fill or copy says; nothing
// outside a valid block's range is touched.
//
// Input: a run of operations, each an opcode byte followed by its argument bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/mem_blocks.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/test_startup.h"

namespace {

struct Reader : FuzzBytes {
    // An offset or length near the arena, sometimes an extreme 64-bit value.
    int64_t number() {
        uint8_t b = byte();
        if (b < 240) return static_cast<int64_t>(b) - 40;
        constexpr int64_t kExtremes[] = {INT64_MIN,     INT64_MIN + 1, -1,           INT64_MAX,
                                         INT64_MAX - 1, 1LL << 32,     -(1LL << 32), 4096};
        return kExtremes[b & 7];
    }
};

// The arena: 256 bytes; the blocks lie inside it, everything around it is watched.
constexpr int64_t kArena = 256;
uint8_t arena[kArena];
uint8_t model[kArena];

uint64_t base() {
    return reinterpret_cast<uint64_t>(arena);
}

// [address, address + length) inside the block, computed in 128 bits.
bool inside(const MemBlock& block, uint64_t address, int64_t length) {
    __int128 from = static_cast<__int128>(address) - static_cast<__int128>(block.offset);
    return length >= 0 && from >= 0 && from + length <= block.size;
}

enum Kind { kValid, kFreed, kNoLock };

// Four blocks over the arena; kind decides what a block's lock says.
struct Slot {
    MemBlock block;
    Kind kind;
};

MemBlock make(Reader& in, Kind* kind) {
    int64_t start = in.byte() % kArena;
    int64_t size = in.byte() % (kArena - start + 1);
    MemBlock block = mem_make_raw_block(base() + static_cast<uint64_t>(start), size);
    switch (in.byte() % 4) {
        case 0: {
            MemBlock copy = block;
            mem_free_block(&copy);  // frees the lock: every copy is freed
            fuzz_check(rt_get_pending_error() == 0, "freeing a new block raised an error");
            fuzz_check(mem_is_block_valid(block) == 0, "a freed block stays valid");
            *kind = kFreed;
            break;
        }
        case 1:
            mem_free_lock(block.lock);
            block.lock = nullptr;  // a block variable that was never set
            *kind = kNoLock;
            break;
        default:
            fuzz_check(mem_is_block_valid(block) == -1, "a new block is not valid");
            *kind = kValid;
            break;
    }
    return block;
}

uint64_t address_in(Reader& in, const MemBlock& block) {
    return block.offset + static_cast<uint64_t>(in.number());
}

void fill_model(uint64_t address, int64_t length, const uint8_t* pattern, int64_t pattern_length) {
    int64_t first = static_cast<int64_t>(address - base());
    for (int64_t i = 0; i < length; ++i) model[first + i] = pattern[i % pattern_length];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rt_test_startup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    rt_test_clear_errors();
    for (int64_t i = 0; i < kArena; ++i) arena[i] = model[i] = static_cast<uint8_t>(i * 7 + 1);
    Reader in{{data, size}};
    Slot slots[4];
    for (Slot& slot : slots) slot.block = make(in, &slot.kind);
    while (in.more()) {
        uint8_t op = in.byte();
        switch (op % 4) {
            case 0: {
                // Fill through a block with a pattern of 0 to 9 bytes.
                const Slot& slot = slots[in.byte() % 4];
                uint64_t address = address_in(in, slot.block);
                int64_t length = in.number();
                uint8_t pattern[9];
                int64_t pattern_length = in.byte() % 10;
                for (int64_t i = 0; i < pattern_length; ++i) pattern[i] = in.byte();
                int32_t want = 0;
                if (slot.kind == kNoLock)
                    want = 309;
                else if (slot.kind == kFreed)
                    want = 308;
                else if (length < 0 || pattern_length <= 0)
                    want = 301;
                else if (!inside(slot.block, address, length))
                    want = 300;
                mem_fill_block(slot.block, address, length, pattern, pattern_length);
                if (want == 0) fill_model(address, length, pattern, pattern_length);
                fuzz_check(rt_get_pending_error() == want, "fill: wrong error");
                break;
            }
            case 1: {
                // A typed fill of a 2-byte value.
                const Slot& slot = slots[in.byte() % 4];
                uint64_t address = address_in(in, slot.block);
                int64_t length = in.number();
                int32_t value = in.byte() | in.byte() << 8;
                int32_t want = slot.kind == kNoLock                   ? 309
                               : slot.kind == kFreed                  ? 308
                               : length < 0                           ? 301
                               : !inside(slot.block, address, length) ? 300
                                                                      : 0;
                mem_fill_block_integer(slot.block, address, length, value);
                uint8_t pattern[2] = {static_cast<uint8_t>(value),
                                      static_cast<uint8_t>(value >> 8)};
                if (want == 0) fill_model(address, length, pattern, 2);
                fuzz_check(rt_get_pending_error() == want, "typed fill: wrong error");
                break;
            }
            case 2: {
                // Copy between two blocks (possibly the same, ranges may overlap).
                const Slot& from = slots[in.byte() % 4];
                const Slot& to = slots[in.byte() % 4];
                uint64_t source = address_in(in, from.block);
                uint64_t destination = address_in(in, to.block);
                int64_t length = in.number();
                bool s_lock = from.kind != kNoLock, d_lock = to.kind != kNoLock;
                bool s_live = from.kind == kValid, d_live = to.kind == kValid;
                bool s_in = inside(from.block, source, length);
                bool d_in = inside(to.block, destination, length);
                int32_t want = 0;
                if (!s_lock && !d_lock)
                    want = 312;
                else if (!s_lock)
                    want = 310;
                else if (!d_lock)
                    want = 311;
                else if (!s_live && !d_live)
                    want = 313;
                else if (!s_live)
                    want = 305;
                else if (!d_live)
                    want = 306;
                else if (length < 0)
                    want = 301;
                else if (!s_in && !d_in)
                    want = 304;
                else if (!s_in)
                    want = 302;
                else if (!d_in)
                    want = 303;
                mem_copy_block(from.block, source, length, to.block, destination);
                if (want == 0 && length > 0)
                    memmove(model + (destination - base()), model + (source - base()),
                            static_cast<size_t>(length));
                fuzz_check(rt_get_pending_error() == want, "copy: wrong error");
                break;
            }
            default: {
                // The check before an access: the address itself, or scratch memory
                // of the asked size (written here) after 309, 308 or 300.
                const Slot& slot = slots[in.byte() % 4];
                uint64_t address = address_in(in, slot.block);
                int64_t length = in.byte();
                int32_t want = slot.kind == kNoLock                   ? 309
                               : slot.kind == kFreed                  ? 308
                               : !inside(slot.block, address, length) ? 300
                                                                      : 0;
                uint64_t got = mem_check_range(slot.block, address, length);
                fuzz_check(rt_get_pending_error() == want, "range check: wrong error");
                if (want == 0) {
                    fuzz_check(got == address, "range check moved a valid access");
                } else {
                    fuzz_check(
                        got + static_cast<uint64_t>(length) <= base() || got >= base() + kArena,
                        "scratch memory overlaps the arena");
                    uint8_t* scratch = reinterpret_cast<uint8_t*>(got);
                    for (int64_t i = 0; i < length; ++i)
                        fuzz_check(scratch[i] == 0, "scratch memory is not zeroed");
                    memset(scratch, 0xEE, static_cast<size_t>(length));
                    free(scratch);
                }
                break;
            }
        }
        rt_test_clear_errors();
        fuzz_check(memcmp(arena, model, kArena) == 0, "the arena differs from the model");
    }
    // Lock records are recycled, not freed: give back the live ones.
    for (Slot& slot : slots)
        if (slot.kind == kValid) mem_free_block(&slot.block);
    rt_test_clear_errors();
    return 0;
}
