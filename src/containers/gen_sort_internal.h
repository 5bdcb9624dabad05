// gen_sort_internal.h - what the table sources share (not installed).
#pragma once

#include "gen/gen_sort.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

/* ------------------------------------------------------------------------
 * Shared by the module's own sources only (not exported).  Every table
 * descriptor starts with its busy byte, which lets one slot allocator serve
 * every family.
 * ------------------------------------------------------------------------ */

/* Index of handle h in the family with base `base` (a macro so that checks
 * report their source text, e.g. "((((hd) - 20000)) >= 0 && ...)").  Give
 * it a handle widened to 64 bits, so that no handle value can overflow. */
#define GEN_SORT_SLOT(h, base)      ((h) - base)
#define GEN_SORT_IN_RANGE(i, num)   ((i) >= 0 && (i) < (num))

/* Grows the array *buf (a tracked block, or null) of *allocated elements of
 * elsize bytes by max(min_step, min(2 x *allocated, 1000000)) elements,
 * keeping its contents; the block is 16-byte aligned like every tracked
 * block.  On failure (report "((ullong)(_new_buf) > 1000)", 12002) the
 * array and *allocated are unchanged. */
int gen_sort_grow(void **buf, int32_t *allocated, int32_t min_step, size_t elsize);

/* Finds the first descriptor that is not busy among the *num in use, or
 * appends a zeroed one (growing the array by min_step as above).  The
 * descriptor array is aligned for any field and lives as long as the
 * library: it is never released, nor grown other than through this call.  *slot_p
 * receives its index; the caller marks it busy.  Returns 0 or 12002. */
int gen_sort_take_slot(void **descs, int32_t *num, int32_t *allocated, int32_t min_step,
                        size_t elsize, int32_t *slot_p);

/* Typed form of gen_sort_grow for the module's C++ sources. */
template <typename T>
inline int gen_sort_grow_array(T *&array, int32_t &allocated, int32_t min_step)
{
    void *buf = array;
    int st = gen_sort_grow(&buf, &allocated, min_step, sizeof(T));
    array = static_cast<T *>(buf);
    return st;
}

// gen__sort_tfind for the module's own callers.
int gen_sort_tfind(int handle, const char *text, int *value_p, unsigned char *found_p);

// Counts text in the keyed table handle with one lookup: with add, its
// value goes up by one (a new key starts at 1); *count_p receives the value
// (0 for an absent key without add).  0, or the statuses of gen__sort_tadd.
int gen_sort_tcount(int handle, const char *text, bool add, int *count_p);

/* ------------------------------------------------------------------------
 * Keyed-table hash and bucket, shared with the tests that hold them to
 * their byte-by-byte definitions.
 * ------------------------------------------------------------------------ */


namespace gen_sort_hash {

constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kLowBits = 0x0101010101010101ull;

inline uint64_t load8(const char *p)
{
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
}

inline uint64_t load4(const char *p)
{
    uint32_t w;
    memcpy(&w, p, 4);
    return w;
}

/* The eight bytes of w (the first in memory lowest) with 'A'-'Z' turned
 * into 'a'-'z' and every other byte unchanged. */
inline uint64_t fold8(uint64_t w)
{
    const uint64_t t = w & ~kHighBits;  // each byte below 0x80, so no carries between bytes
    // Top bit of each byte: t >= 'A' differs from t > 'Z' exactly for the
    // upper-case letters.
    const uint64_t upper = ((t + 0x3f3f3f3f3f3f3f3full) ^ (t + 0x2525252525252525ull)) & ~w & kHighBits;
    return w | (upper >> 2);
}

/* h = h * 8 + byte over the eight bytes of w (the first in memory lowest),
 * starting from 0, each byte folded and taken as a signed char, in 32 bits. */
inline uint32_t hash8(uint64_t w)
{
    const uint64_t f = fold8(w);
    constexpr uint64_t kEven = 0x00ff00ff00ff00ffull, kPairs = 0x0000ffff0000ffffull;
    // Byte pairs as b0 * 8 + b1 in 16 bits, then quads as p0 * 64 + p1 in
    // 32 bits, then q0 * 4096 + q1.
    uint64_t v = ((f & kEven) << 3) + ((f >> 8) & kEven);
    v = ((v & kPairs) << 6) + ((v >> 16) & kPairs);
    uint32_t h = static_cast<uint32_t>(v << 12) + static_cast<uint32_t>(v >> 32);
    if (__builtin_expect((f & kHighBits) != 0, 0)) {  // bytes from 0x80 count 256 less
        uint64_t m = (f >> 7) & kLowBits;
        m = ((m & kEven) << 3) + ((m >> 8) & kEven);
        m = ((m & kPairs) << 6) + ((m >> 16) & kPairs);
        h -= (static_cast<uint32_t>(m << 12) + static_cast<uint32_t>(m >> 32)) << 8;
    }
    return h;
}

inline uint32_t fold_byte(uint32_t c)
{
    return c - 'A' < 26u ? c | 0x20 : c;
}

}  // namespace gen_sort_hash

/* Hash of the n-byte key text: h = h * 8 + byte for each byte taken as a
 * signed char, 'A'-'Z' lowered, in 32 bits.  Since 8^11 is 2^33, only the
 * last 11 bytes reach the result: the last eight are read as one word, the
 * three before them count only through their low bits, and nothing outside
 * the n bytes is read. */
inline uint32_t gen_sort_key_hash(const char *text, size_t n)
{
    using namespace gen_sort_hash;
    if (n >= 8) {
        uint32_t h = hash8(load8(text + n - 8));
        // Bytes n - 11 to n - 9 as the three lowest of q (zeros before the text).
        uint64_t q = n >= 11 ? load8(text + n - 11) : load8(text) << (8 * (11 - n));
        // Their weights are 8^10, 8^9 and 8^8: only the last one's folding
        // and no sign reach bits below 32.
        const uint32_t c = (static_cast<uint32_t>(q) << 6) + (static_cast<uint32_t>(q >> 8) << 3) +
                           fold_byte(static_cast<uint32_t>(q >> 16) & 0xff);
        return h + (c << 24);
    }
    uint64_t w = 0;  // the n bytes as the last ones of a word
    if (n >= 4) {
        w = (load4(text + n - 4) << 32) | ((load4(text) << (8 * (8 - n))) & 0xffffffffull);
    } else {
        for (size_t i = 0; i < n; i++)
            w |= uint64_t{static_cast<unsigned char>(text[i])} << (8 * (8 - n + i));
    }
    return hash8(w);
}

/* h mod d for d >= 1, given magic = gen_sort_mod_magic(d): a multiply in
 * place of the division. */
inline uint64_t gen_sort_mod_magic(uint32_t d)
{
    return UINT64_MAX / d + 1;
}

inline uint32_t gen_sort_mod(uint32_t h, uint64_t magic, uint32_t d)
{
    return static_cast<uint32_t>((static_cast<unsigned __int128>(magic * h) * d) >> 64);
}
