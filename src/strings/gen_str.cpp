// The string library: bounded copies, trimming, case, comparison, search and
// classification, in single-byte and multibyte modes.
#include "gen/gen_mem.h"
#include "gen/gen_nls.h"
#include "gen/gen_i18n.h"
#include "gen/gen_str.h"
#include "memory/gen_mem_internal.h"
#include "strings/gen_str_internal.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

unsigned char gen_str_single_byte_flag = 1;  // single-byte mode, set at load

namespace {

unsigned char &g_single_byte = gen_str_single_byte_flag;

inline bool single_byte()
{
    return g_single_byte != 0;
}

// Character length at s in the current mode.
inline int clen(const char *s)
{
    return single_byte() ? 1 : gen__i18n_mbLen(s);
}

inline int sign_of(int v)
{
    return (v > 0) - (v < 0);
}

// Copies n bytes.  glibc copies large blocks with "rep movsb", which some
// processors run many times slower than vector moves for unaligned
// buffers; chunks below its threshold keep the vector path.
inline void copy_bytes(char *dst, const char *src, size_t n)
{
    if (dst + n <= src || src + n <= dst) {
        for (; n > 2048; n -= 2048, dst += 2048, src += 2048)
            memcpy(dst, src, 2048);
        memcpy(dst, src, n);
    } else {
        memmove(dst, src, n);
    }
}

#ifdef GEN_STR_WIDE
using gen_str_wide::near_page_end;

int g_has_avx2 = -1;  // known on first use

// Copies k <= 32 bytes with at most two overlapping moves of a power of two.
inline void small_copy(char *dst, const char *src, size_t k)
{
    if (k >= 16) {
        __m128i x = _mm_loadu_si128((const __m128i *)src);
        __m128i y = _mm_loadu_si128((const __m128i *)(src + k - 16));
        _mm_storeu_si128((__m128i *)dst, x);
        _mm_storeu_si128((__m128i *)(dst + k - 16), y);
    } else if (k >= 8) {
        uint64_t x, y;
        memcpy(&x, src, 8);
        memcpy(&y, src + k - 8, 8);
        memcpy(dst, &x, 8);
        memcpy(dst + k - 8, &y, 8);
    } else if (k >= 4) {
        uint32_t x, y;
        memcpy(&x, src, 4);
        memcpy(&y, src + k - 4, 4);
        memcpy(dst, &x, 4);
        memcpy(dst + k - 4, &y, 4);
    } else {
        for (size_t i = 0; i < k; ++i)
            dst[i] = src[i];
    }
}

// The terminators among the first 32 bytes at p (bit i for byte i), read
// in aligned 16-byte blocks, which never cross a page end, up to the first
// terminator or a block that would start at or past n.  Bits for bytes at
// or past n may be set.
inline uint64_t zeros32_aligned(const char *p, size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    const size_t sh = (uintptr_t)p & 15;
    uint64_t z = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128((const __m128i *)(p - sh)), zero)) >> sh;
    for (size_t got = 16 - sh; !z && got < 32 && got < n; got += 16)
        z = (uint64_t)(uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128((const __m128i *)(p + got)), zero)) << got;
    return z & 0xFFFFFFFFu;
}

// Copies the rest of a text whose first 32 bytes hold no terminator and are
// already in dst, up to its terminator or n (>= 32) bytes (dst and src do
// not overlap); returns the number of bytes copied.  Reads are pairs of
// 16-byte blocks 32-byte aligned, so that a pair never crosses into another
// page; the last piece is the 32 bytes that end at the terminator or at n,
// read and written again whole.  No pair is read that starts at or past n.
size_t copy_text_sse2(char *dst, const char *src, size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    size_t i = 32 - ((uintptr_t)src & 31);
    for (;;) {
        if (i == n)
            return n;
        const __m128i *p = (const __m128i *)(src + i);
        __m128i a0 = _mm_load_si128(p), a1 = _mm_load_si128(p + 1);
        uint64_t z = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(a0, zero)) |
                     (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(a1, zero)) << 16;
        if (n - i < 32)
            z |= 1ull << (n - i);
        if (z) {
            size_t end = i + (size_t)__builtin_ctzll(z);
            __m128i t0 = _mm_loadu_si128((const __m128i *)(src + end - 32));
            __m128i t1 = _mm_loadu_si128((const __m128i *)(src + end - 16));
            _mm_storeu_si128((__m128i *)(dst + end - 32), t0);
            _mm_storeu_si128((__m128i *)(dst + end - 16), t1);
            return end;
        }
        _mm_storeu_si128((__m128i *)(dst + i), a0);
        _mm_storeu_si128((__m128i *)(dst + i + 16), a1);
        i += 32;
    }
}

// The 64 bytes v0, v1 read at i of a text copied up to i and at least 32
// bytes long: when they hold a terminator or reach n, copies up to that
// end, the last piece being the 32 bytes that end there, sets end and
// returns true.
__attribute__((target("avx2"))) inline bool last_block_avx2(char *dst, const char *src, size_t n, size_t i,
                                                             __m256i v0, __m256i v1, size_t &end)
{
    const __m256i zero = _mm256_setzero_si256();
    uint64_t z = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, zero)) |
                 (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, zero)) << 32;
    if (n - i < 64)
        z |= 1ull << (n - i);
    if (!z)
        return false;
    end = i + (size_t)__builtin_ctzll(z);
    if (end - i > 32)
        _mm256_storeu_si256((__m256i *)(dst + i), v0);
    _mm256_storeu_si256((__m256i *)(dst + end - 32), _mm256_loadu_si256((const __m256i *)(src + end - 32)));
    return true;
}

// The rest of copy_text_sse2 from byte from (>= 32; the bytes before it
// are copied and hold no terminator) with 32-byte reads, two a round once
// they are 64-byte aligned, so that no read crosses into another page.
__attribute__((target("avx2")))
size_t copy_text_avx2(char *dst, const char *src, size_t n, size_t from)
{
    const __m256i zero = _mm256_setzero_si256();
    size_t i = from - ((uintptr_t)(src + from) & 31);
    if ((uintptr_t)(src + i) & 32) {
        __m256i v = _mm256_load_si256((const __m256i *)(src + i));
        uint64_t z = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero));
        if (n - i < 32)
            z |= 1ull << (n - i);
        if (z) {
            size_t end = i + (size_t)__builtin_ctzll(z);
            _mm256_storeu_si256((__m256i *)(dst + end - 32), _mm256_loadu_si256((const __m256i *)(src + end - 32)));
            return end;
        }
        _mm256_storeu_si256((__m256i *)(dst + i), v);
        i += 32;
    }
    for (;; i += 64) {
        if (i == n)
            return n;
        const __m256i *p = (const __m256i *)(src + i);
        __m256i v0 = _mm256_load_si256(p), v1 = _mm256_load_si256(p + 1);
        size_t end;
        if (last_block_avx2(dst, src, n, i, v0, v1, end))
            return end;
        _mm256_storeu_si256((__m256i *)(dst + i), v0);
        _mm256_storeu_si256((__m256i *)(dst + i + 32), v1);
    }
}

// The rest of a text whose first 32 bytes hold no terminator and are
// already in dst, up to its terminator or n (> 32) bytes (dst and src do
// not overlap); returns the number of bytes copied.  Unaligned 64-byte
// blocks, each read whole before any of it is written, so that no read
// waits on a write to dst that only looks related through the low address
// bits; within 64 bytes of a page end the aligned copy takes over.
__attribute__((target("avx2")))
size_t copy_blocks_avx2(char *dst, const char *src, size_t n)
{
    const __m256i zero = _mm256_setzero_si256();
    const size_t room = 4096 - ((uintptr_t)src & 4095u);
    size_t from = 32;
    for (; from < n && from + 64 <= room; from += 64) {
        const __m256i *q = (const __m256i *)(src + from);
        __m256i c0 = _mm256_loadu_si256(q), c1 = _mm256_loadu_si256(q + 1);
        const size_t left = n - from;
        if (left < 64 || _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(c0, c1), zero))) {
            size_t end = n;
            last_block_avx2(dst, src, n, from, c0, c1, end);
            return end;
        }
        _mm256_storeu_si256((__m256i *)(dst + from), c0);
        _mm256_storeu_si256((__m256i *)(dst + from + 32), c1);
    }
    return from >= n ? n : copy_text_avx2(dst, src, n, from);
}

// The whole copy in 32-byte reads, terminated: the first 32 bytes in one
// step, then copy_blocks_avx2.  Nothing at or past n is read across a page
// end: a text without terminator may end with its page.
__attribute__((target("avx2")))
void copy_terminated_avx2(char *dst, const char *src, size_t n)
{
    const __m256i zero = _mm256_setzero_si256();
    const bool at_page_end = near_page_end(src, 32);
    __m256i a = zero;
    uint64_t z;
    if (!at_page_end) {
        a = _mm256_loadu_si256((const __m256i *)src);
        z = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero));
    } else {
        z = zeros32_aligned(src, n);
    }
    if (n <= 32)
        z |= 1ull << n;
    size_t k;
    if (z) {
        k = (size_t)__builtin_ctzll(z);
        small_copy(dst, src, k);
    } else {
        if (at_page_end)
            a = _mm256_loadu_si256((const __m256i *)src);  // all text, so readable
        _mm256_storeu_si256((__m256i *)dst, a);
        k = copy_blocks_avx2(dst, src, n);
    }
    dst[k] = '\0';
}
#endif

// ASCII case folding of one byte.
inline unsigned char fold_lower(unsigned char c)
{
    return (unsigned char)(c - 'A') < 26u ? (unsigned char)(c | 0x20) : c;
}

// The end of a case-insensitive walk at a byte where the texts differ or
// the first one ends: s1 ending first is less, s2 ending first is greater,
// otherwise the folded bytes decide as signed values.
inline int nc_result(unsigned char a, unsigned char b)
{
    if (a == 0)
        return b == 0 ? 0 : -1;
    if (b == 0)
        return 1;
    return (signed char)fold_lower(a) < (signed char)fold_lower(b) ? -1 : 1;
}

// The end of the walk in a block at the lowest byte set in stop.
inline int nc_stop_result(const unsigned char *a, const unsigned char *b, uint64_t stop)
{
    int i = __builtin_ctzll(stop);
    return nc_result(a[i], b[i]);
}

// Byte-by-byte case-insensitive comparison of at most n bytes.
int cmp_nc_tail(const unsigned char *a, const unsigned char *b, size_t n)
{
    for (; n > 0; --n, ++a, ++b) {
        if (*a == 0 || fold_lower(*a) != fold_lower(*b))
            return nc_result(*a, *b);
    }
    return 0;
}

#ifdef GEN_STR_WIDE
// Vector form: the bytes 'A'-'Z' are exactly those for which
// (byte + 128 - 'A') is below -128 + 26 as a signed byte.
#define GEN_STR_FOLD(set1, add, cmpgt, and_, or_, x) \
    or_(x, and_(cmpgt(set1((char)(-128 + 26)), add(x, set1((char)(128 - 'A')))), set1(0x20)))

// Byte-by-byte form of one block near a page end: true when the walk ends
// in the block, with its result in r.
inline bool nc_block_bytes(const unsigned char *a, const unsigned char *b, int len, int &r)
{
    for (int i = 0; i < len; ++i) {
        if (a[i] == 0 || fold_lower(a[i]) != fold_lower(b[i])) {
            r = nc_result(a[i], b[i]);
            return true;
        }
    }
    return false;
}

// One 16-byte block: true when the walk ends in it, with its result in r.
inline bool nc_block16(const unsigned char *a, const unsigned char *b, int &r)
{
    if (near_page_end(a, 16) || near_page_end(b, 16))
        return nc_block_bytes(a, b, 16, r);
    const __m128i zero = _mm_setzero_si128();
    __m128i va = _mm_loadu_si128((const __m128i *)a);
    __m128i vb = _mm_loadu_si128((const __m128i *)b);
    __m128i fa = GEN_STR_FOLD(_mm_set1_epi8, _mm_add_epi8, _mm_cmpgt_epi8, _mm_and_si128, _mm_or_si128, va);
    __m128i fb = GEN_STR_FOLD(_mm_set1_epi8, _mm_add_epi8, _mm_cmpgt_epi8, _mm_and_si128, _mm_or_si128, vb);
    unsigned stop = (~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(fa, fb)) & 0xFFFFu) |
                    (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(va, zero));
    if (!stop)
        return false;
    r = nc_stop_result(a, b, stop);
    return true;
}

// The bytes of a 32-byte block (both texts readable) where a
// case-insensitive walk stops: a difference or the end of a.
inline uint32_t nc_stop32(const unsigned char *a, const unsigned char *b)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a0 = _mm_loadu_si128((const __m128i *)a), a1 = _mm_loadu_si128((const __m128i *)(a + 16));
    __m128i b0 = _mm_loadu_si128((const __m128i *)b), b1 = _mm_loadu_si128((const __m128i *)(b + 16));
    __m128i f0 = GEN_STR_FOLD(_mm_set1_epi8, _mm_add_epi8, _mm_cmpgt_epi8, _mm_and_si128, _mm_or_si128, a0);
    __m128i g0 = GEN_STR_FOLD(_mm_set1_epi8, _mm_add_epi8, _mm_cmpgt_epi8, _mm_and_si128, _mm_or_si128, b0);
    __m128i f1 = GEN_STR_FOLD(_mm_set1_epi8, _mm_add_epi8, _mm_cmpgt_epi8, _mm_and_si128, _mm_or_si128, a1);
    __m128i g1 = GEN_STR_FOLD(_mm_set1_epi8, _mm_add_epi8, _mm_cmpgt_epi8, _mm_and_si128, _mm_or_si128, b1);
    // A zero byte marks a difference (the equality byte is 0) or the end
    // of a (a's byte is 0).
    __m128i m0 = _mm_min_epu8(_mm_cmpeq_epi8(f0, g0), a0);
    __m128i m1 = _mm_min_epu8(_mm_cmpeq_epi8(f1, g1), a1);
    return (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(m0, zero)) |
           (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(m1, zero)) << 16;
}

int cmp_nc_sse2(const unsigned char *a, const unsigned char *b, size_t n)
{
    int r;
    for (; n >= 16; a += 16, b += 16, n -= 16)
        if (nc_block16(a, b, r))
            return r;
    return cmp_nc_tail(a, b, n);
}

// The bytes of a 32-byte block (both texts readable) where a
// case-insensitive walk stops: a difference or the end of a.
__attribute__((target("avx2"), always_inline)) inline uint32_t nc_stop32_avx2(const unsigned char *a, const unsigned char *b)
{
    __m256i va = _mm256_loadu_si256((const __m256i *)a);
    __m256i vb = _mm256_loadu_si256((const __m256i *)b);
    __m256i fa = GEN_STR_FOLD(_mm256_set1_epi8, _mm256_add_epi8, _mm256_cmpgt_epi8, _mm256_and_si256, _mm256_or_si256, va);
    __m256i fb = GEN_STR_FOLD(_mm256_set1_epi8, _mm256_add_epi8, _mm256_cmpgt_epi8, _mm256_and_si256, _mm256_or_si256, vb);
    // A zero byte marks a difference (the equality byte is 0) or the end
    // of a (a's byte is 0).
    __m256i m = _mm256_min_epu8(_mm256_cmpeq_epi8(fa, fb), va);
    return (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, _mm256_setzero_si256()));
}

__attribute__((target("avx2")))
int cmp_nc_avx2(const unsigned char *a, const unsigned char *b, size_t n)
{
    const __m256i zero = _mm256_setzero_si256();
    const unsigned char *const a_start = a, *const b_start = b;
    int r;
    for (;;) {
        // Bytes left before either text reaches the end of its page.
        size_t room = std::min(4096 - ((uintptr_t)a & 4095), 4096 - ((uintptr_t)b & 4095));
        for (; room >= 64 && n >= 64; a += 64, b += 64, n -= 64, room -= 64) {
            __m256i a0 = _mm256_loadu_si256((const __m256i *)a);
            __m256i a1 = _mm256_loadu_si256((const __m256i *)(a + 32));
            __m256i b0 = _mm256_loadu_si256((const __m256i *)b);
            __m256i b1 = _mm256_loadu_si256((const __m256i *)(b + 32));
            __m256i f0 = GEN_STR_FOLD(_mm256_set1_epi8, _mm256_add_epi8, _mm256_cmpgt_epi8, _mm256_and_si256, _mm256_or_si256, a0);
            __m256i g0 = GEN_STR_FOLD(_mm256_set1_epi8, _mm256_add_epi8, _mm256_cmpgt_epi8, _mm256_and_si256, _mm256_or_si256, b0);
            __m256i f1 = GEN_STR_FOLD(_mm256_set1_epi8, _mm256_add_epi8, _mm256_cmpgt_epi8, _mm256_and_si256, _mm256_or_si256, a1);
            __m256i g1 = GEN_STR_FOLD(_mm256_set1_epi8, _mm256_add_epi8, _mm256_cmpgt_epi8, _mm256_and_si256, _mm256_or_si256, b1);
            // A zero byte marks a difference (the equality byte is 0) or
            // the end of a (a's byte is 0).
            __m256i m0 = _mm256_min_epu8(_mm256_cmpeq_epi8(f0, g0), a0);
            __m256i m1 = _mm256_min_epu8(_mm256_cmpeq_epi8(f1, g1), a1);
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(m0, m1), zero))) {
                uint64_t stop = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(m0, zero)) |
                                (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(m1, zero)) << 32;
                return nc_stop_result(a, b, stop);
            }
        }
        if (n < 64)
            return cmp_nc_sse2(a, b, n);
        // Up to the nearer page end: a 32-byte block while it fits, then
        // the 32 bytes that end at the page end, of which the bytes before
        // a and b were compared already (or lie before the texts) and are
        // left out.  Those bytes are read only where they are in the same
        // page or belong to the part of the texts already compared.
        if (room >= 32) {
            uint32_t stop = nc_stop32_avx2(a, b);
            if (stop)
                return nc_stop_result(a, b, stop);
            a += 32;
            b += 32;
            n -= 32;
            room -= 32;
        }
        if (room > 0) {
            const size_t back = 32 - room;
            const bool ok_a = ((uintptr_t)(a + room - 1) & 4095u) >= 31 || (size_t)(a - a_start) >= back;
            const bool ok_b = ((uintptr_t)(b + room - 1) & 4095u) >= 31 || (size_t)(b - b_start) >= back;
            if (ok_a && ok_b) {
                uint32_t stop = nc_stop32_avx2(a - back, b - back) >> back;
                if (stop)
                    return nc_stop_result(a, b, stop);
            } else if (nc_block_bytes(a, b, (int)room, r)) {
                return r;
            }
            a += room;
            b += room;
            n -= room;
        }
    }
}

// Chosen on first use: the AVX2 form where the processor has it.
int cmp_nc_first(const unsigned char *a, const unsigned char *b, size_t n);
int (*g_cmp_nc)(const unsigned char *, const unsigned char *, size_t) = cmp_nc_first;

int cmp_nc_first(const unsigned char *a, const unsigned char *b, size_t n)
{
    if (g_has_avx2 < 0)
        g_has_avx2 = __builtin_cpu_supports("avx2") ? 1 : 0;
    g_cmp_nc = g_has_avx2 ? cmp_nc_avx2 : cmp_nc_sse2;
    return g_cmp_nc(a, b, n);
}
#endif

// Single-byte case-insensitive comparison of at most n bytes: bytes below
// 0x80 fold to lower case, the first difference decides.
inline int cmp_nc_bytes(const unsigned char *a, const unsigned char *b, size_t n)
{
#ifdef GEN_STR_WIDE
    // Most texts compared are short or differ early: 32 bytes here, in two
    // 16-byte halves read under one page check.
    if (n >= 32 && !near_page_end(a, 32) && !near_page_end(b, 32)) {
        uint32_t stop = nc_stop32(a, b);
        if (stop)
            return nc_stop_result(a, b, stop);
        a += 32;
        b += 32;
        n -= 32;
    }
    return g_cmp_nc(a, b, n);
#else
    return cmp_nc_tail(a, b, n);
#endif
}

// Compares one character of each text lower-cased, with the one-character
// comparison of the multibyte primitives.
int cmp_char_lower(const char *a, const char *b)
{
    char la[MB_LEN_MAX + 1] = {0}, lb[MB_LEN_MAX + 1] = {0};
    int na = gen__str_tolower(la, a), nb = gen__str_tolower(lb, b);
    la[na] = '\0';
    lb[nb] = '\0';
    return gen__i18n_mbStrNcmpChars(la, lb, 1);
}

// Multibyte case-insensitive comparison, one character of each text at a
// time (kept out of line so the single-byte path stays lean).
__attribute__((noinline)) int cmp_nc_chars(const char *a, const char *b)
{
    while (*a && *b) {
        int r = cmp_char_lower(a, b);
        if (r != 0)
            return r;
        a += gen__i18n_mbLen(a);
        b += gen__i18n_mbLen(b);
    }
    if (*a)
        return 1;
    return *b ? -1 : 0;
}

inline bool is_digit(char c)
{
    return (unsigned char)(c - '0') < 10u;
}

// The value of the digit run at *s as a double, advancing *s past it.
// Up to 15 digits the integer sum is exact in a double, so accumulating
// them as an integer first gives the same value.
inline double digit_run(const char *&s)
{
    uint64_t u = 0;
    int k = 0;
    for (; k < 15 && is_digit(*s); ++k)
        u = u * 10 + (uint64_t)(*s++ - '0');
    double v = (double)u;
    while (is_digit(*s))
        v = v * 10 + (*s++ - '0');
    return v;
}

// Numeric-aware comparison; numbers_last puts text that continues with a
// digit after text that continues with a letter.  Each round compares the
// leading non-digit runs over the longer run's length, byte by byte as
// strncmp does, then the digit runs by value.
int numeric_compare(const char *s1, const char *s2, bool numbers_last)
{
    if (!GEN_PTR_OK(s1) || !GEN_PTR_OK(s2))
        return gen__str_strcmp(s1, s2);
    for (;;) {
        if (!*s1 || !*s2)
            return gen__str_strcmp(s1, s2);
        // Common prefix of equal non-digit bytes.
        size_t i = 0;
        while (s1[i] == s2[i] && s1[i] && !is_digit(s1[i]))
            ++i;
        unsigned char c1 = (unsigned char)s1[i], c2 = (unsigned char)s2[i];
        bool more1 = c1 && !is_digit((char)c1), more2 = c2 && !is_digit((char)c2);
        if (more1 || more2) {
            // Some run goes on past i, so the comparison over the longer
            // run ends at this difference.
            int r = (int)c1 - (int)c2;
            return numbers_last && i == 0 && !(more1 && more2) ? -r : r;
        }
        s1 += i;
        s2 += i;
        double v1 = digit_run(s1), v2 = digit_run(s2);
        if (v2 > v1)
            return -1;
        if (v1 > v2)
            return 1;
    }
}

// Removes every byte for which drop holds; returns the new length.
template <class Drop>
int remove_bytes(char *s, Drop drop)
{
    char *d = s;
    for (const char *p = s; *p; ++p)
        if (!drop(*p))
            *d++ = *p;
    *d = '\0';
    return (int)(d - s);
}

// Removes the leading and trailing bytes for which is_blank holds; returns
// the new length.
template <class Blank>
int trim_ends(char *s, Blank is_blank)
{
    size_t len = strlen(s);
    size_t start = 0;
    while (start < len && is_blank(s[start]))
        ++start;
    while (len > start && is_blank(s[len - 1]))
        --len;
    len -= start;
    if (start)
        memmove(s, s + start, len);
    s[len] = '\0';
    return (int)len;
}

// Case-insensitive match of the whole of needle at p (character by
// character in multibyte mode).
bool match_nc_at(const char *p, const char *needle)
{
    if (single_byte()) {
        for (; *needle; ++p, ++needle)
            if (fold_lower((unsigned char)*p) != fold_lower((unsigned char)*needle))
                return false;
        return true;
    }
    while (*needle) {
        if (!*p || cmp_char_lower(p, needle) != 0)
            return false;
        p += gen__i18n_mbLen(p);
        needle += gen__i18n_mbLen(needle);
    }
    return true;
}

// gen__str_ncpy past its checks of the arguments: n > 0, both pointers valid.
__attribute__((noinline)) void ncpy_general(char *dst, const char *src, int n)
{
    size_t len;
    if (single_byte()) {
#ifdef GEN_STR_WIDE
        if (dst + n < src || src + n < dst) {
            if (g_has_avx2 < 0)
                g_has_avx2 = __builtin_cpu_supports("avx2") ? 1 : 0;
            if (g_has_avx2)
                return copy_terminated_avx2(dst, src, (size_t)n);
            // Without AVX2: texts shorter than 32 bytes in one step.
            {
                const __m128i zero = _mm_setzero_si128();
                const bool at_page_end = near_page_end(src, 32);
                __m128i a0 = zero, a1 = zero;
                uint64_t z;
                if (!at_page_end) {
                    a0 = _mm_loadu_si128((const __m128i *)src);
                    a1 = _mm_loadu_si128((const __m128i *)(src + 16));
                    z = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(a0, zero)) |
                        (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(a1, zero)) << 16;
                } else {
                    z = zeros32_aligned(src, (size_t)n);
                }
                // The limit stops the copy too, and nothing at or past it
                // is read: a text without terminator may end with its page.
                if (n <= 32)
                    z |= 1ull << n;
                if (z) {
                    size_t k = (size_t)__builtin_ctzll(z);
                    small_copy(dst, src, k);
                    dst[k] = '\0';
                    return;
                }
                if (at_page_end) {
                    // The 32 bytes are all text, so readable whole.
                    a0 = _mm_loadu_si128((const __m128i *)src);
                    a1 = _mm_loadu_si128((const __m128i *)(src + 16));
                }
                // Longer texts go on from the 32 bytes read in 64-byte
                // blocks, each read whole before any of it is written, so
                // that no read waits on a write to dst that only looks
                // related through the low address bits.  Near a page end
                // and past the first 160 bytes the aligned copy takes over.
                _mm_storeu_si128((__m128i *)dst, a0);
                _mm_storeu_si128((__m128i *)(dst + 16), a1);
                size_t from = 32;
                for (; from < (size_t)n && from < 160 && !near_page_end(src + from, 64); from += 64) {
                    const __m128i *q = (const __m128i *)(src + from);
                    __m128i c0 = _mm_loadu_si128(q), c1 = _mm_loadu_si128(q + 1);
                    __m128i c2 = _mm_loadu_si128(q + 2), c3 = _mm_loadu_si128(q + 3);
                    const size_t left = (size_t)n - from;
                    if (left < 64 || _mm_movemask_epi8(_mm_cmpeq_epi8(
                                         _mm_min_epu8(_mm_min_epu8(c0, c1), _mm_min_epu8(c2, c3)), zero))) {
                        z = (uint64_t)(uint32_t)(_mm_movemask_epi8(_mm_cmpeq_epi8(c0, zero)) |
                                                 _mm_movemask_epi8(_mm_cmpeq_epi8(c1, zero)) << 16) |
                            (uint64_t)(uint32_t)(_mm_movemask_epi8(_mm_cmpeq_epi8(c2, zero)) |
                                                 _mm_movemask_epi8(_mm_cmpeq_epi8(c3, zero)) << 16)
                                << 32;
                        if (left < 64)
                            z |= 1ull << left;
                        // The last piece is the 32 bytes that end at the
                        // terminator or at n.
                        const size_t end = from + (size_t)__builtin_ctzll(z);
                        __m128i t0 = _mm_loadu_si128((const __m128i *)(src + end - 32));
                        __m128i t1 = _mm_loadu_si128((const __m128i *)(src + end - 16));
                        if (end - from > 32)
                            _mm_storeu_si128((__m128i *)(dst + from), c0);
                        if (end - from > 48)
                            _mm_storeu_si128((__m128i *)(dst + from + 16), c1);
                        _mm_storeu_si128((__m128i *)(dst + end - 32), t0);
                        _mm_storeu_si128((__m128i *)(dst + end - 16), t1);
                        dst[end] = '\0';
                        return;
                    }
                    _mm_storeu_si128((__m128i *)(dst + from), c0);
                    _mm_storeu_si128((__m128i *)(dst + from + 16), c1);
                    _mm_storeu_si128((__m128i *)(dst + from + 32), c2);
                    _mm_storeu_si128((__m128i *)(dst + from + 48), c3);
                }
                if (from >= (size_t)n) {
                    dst[n] = '\0';
                    return;
                }
                size_t k = copy_text_sse2(dst, src, (size_t)n);
                dst[k] = '\0';
                return;
            }
        }
#endif
        len = strnlen(src, (size_t)n);
    } else {
        len = 0;
        while (src[len]) {
            size_t l = (size_t)gen__i18n_mbLen(src + len);
            if (len + l > (size_t)n)
                break;
            len += l;
        }
    }
    copy_bytes(dst, src, len);
    dst[len] = '\0';
}

}  // namespace

// Unchecked operations: an invalid pointer gives the neutral result.
#define STR_GUARD(cond, ret) do { if (!(cond)) return (ret); } while (0)

void gen_str_set_single_byte(int flag)
{
    g_single_byte = flag ? 1 : 0;
}

int gen_str_use_avx2(int on)
{
#ifdef GEN_STR_WIDE
    const int had = g_has_avx2 > 0 || (g_has_avx2 < 0 && __builtin_cpu_supports("avx2"));
    g_has_avx2 = on && __builtin_cpu_supports("avx2") ? 1 : 0;
    g_cmp_nc = cmp_nc_first;  // chosen again on next use
    return had;
#else
    (void)on;
    return 0;
#endif
}

extern "C" {

/* ---------------------------------------------------------------- mode */

GEN_API int gen__str_set_eng(void)
{
    int old = g_single_byte;
    g_single_byte = 1;
    return old;
}

GEN_API int gen__str_set_lang(int flag)
{
    int old = g_single_byte;
    g_single_byte = flag ? 1 : 0;
    return old;
}

GEN_API int gen__str_get_lang(void)
{
    return g_single_byte;
}

/* ------------------------------------------------ copy and concatenation */

GEN_API void gen__str_ncpy(char *dst, const char *src, int n)
{
    if (!GEN_PTR_OK(dst))
        return;
    if (!GEN_PTR_OK(src) || n <= 0) {
        *dst = '\0';
        return;
    }
#ifdef GEN_STR_WIDE
    // The common case straight on, without a frame of its own.
    if (g_has_avx2 > 0 && single_byte() && (dst + n < src || src + n < dst))
        return copy_terminated_avx2(dst, src, (size_t)n);
#endif
    ncpy_general(dst, src, n);
}

GEN_API char *gen__str_ncat(char *s1, const char *s2, int n)
{
    GEN_CHECK(GEN_PTR_OK(s1), s1);
    if (!GEN_PTR_OK(s2))
        s2 = "";
    int len = (int)strlen(s1);
    if (!GEN_ASSERT(len <= n))
        return s1 + len;
    (void)GEN_ASSERT(((s2)?(int)strlen(s2):0) <= n-len);
    gen__str_strncpy(s1 + len, s2, n - len);
    s1[n] = '\0';
    return s1 + len;
}

GEN_API int gen__str_cat(char **buf_p, const char *s2, int *alloc_p)
{
    GEN_CHECK(GEN_PTR_OK(buf_p) && GEN_PTR_OK(alloc_p), GEN_STR_INTERNAL);
    char *buf = *buf_p;
    int64_t cur = GEN_PTR_OK(buf) ? (int64_t)strlen(buf) : 0;
    if (!GEN_PTR_OK(s2) || !*s2)
        return (int)cur;
    int64_t add = (int64_t)strlen(s2);
    int64_t need = cur + add;
    if (need >= *alloc_p) {
        int64_t alloc = *alloc_p > 0 ? *alloc_p : 0;
        int64_t size = need + gen_mem_growth_step(alloc, add);
        // A new block, so that the old text stays intact when this fails.
        char *_new_buf = size <= INT_MAX ? (char *)GEN_MALLOC(size) : nullptr;
        if (!GEN_ASSERT(GEN_PTR_OK(_new_buf)))
            return GEN_STR_NOMEM;
        if (cur)
            memcpy(_new_buf, buf, (size_t)cur);
        if (GEN_PTR_OK(buf))
            GEN_FREE(buf);
        buf = _new_buf;
        *buf_p = buf;
        *alloc_p = (int)size;
    }
    memcpy(buf + cur, s2, (size_t)add + 1);
    return (int)need;
}

GEN_API void gen__str_cpy_lc(char *dst, const char *src)
{
    if (!GEN_PTR_OK(dst))
        return;
    char *d = dst;
    if (GEN_PTR_OK(src)) {
        while (*src) {
            int l = clen(src);
            d += gen__str_tolower(d, src);
            src += l;
        }
    }
    *d = '\0';
}

GEN_API char *gen__str_dup_fn(const char *src, const char *file, int line)
{
    if (!GEN_PTR_OK(src))
        return nullptr;
    size_t len = strlen(src);
    char *p = (char *)gen__mem_malloc((int64_t)len + 1, 1, file, line);
    if (!GEN_PTR_OK(p))
        return nullptr;
    memcpy(p, src, len + 1);
    return p;
}

/* ------------------------------------------- case, trimming, line ends */

GEN_API char *gen__str_upr(char *s)
{
    if (!GEN_PTR_OK(s))
        return s;
    if (single_byte()) {
        for (char *p = s; *p; ++p)
            if ((unsigned char)(*p - 'a') < 26u)
                *p = (char)(*p - 0x20);
        return s;
    }
    for (char *p = s; *p;)
        p += gen__str_toupper(p, p);
    return s;
}

GEN_API char *gen__str_lwr(char *s)
{
    if (!GEN_PTR_OK(s))
        return s;
    if (single_byte()) {
        for (char *p = s; *p; ++p)
            *p = (char)fold_lower((unsigned char)*p);
        return s;
    }
    for (char *p = s; *p;)
        p += gen__str_tolower(p, p);
    return s;
}

GEN_API int gen__str_trim(char *s)
{
    if (!GEN_PTR_OK(s))
        return 0;
    return trim_ends(s, [](char c) { return c == ' ' || c == '\t'; });
}

GEN_API int gen__str_trim_white(char *s)
{
    if (!GEN_PTR_OK(s))
        return 0;
    return trim_ends(s, [](char c) { return gen__str_isspace(c) != 0; });
}

GEN_API int gen__str_strip_white(char *s)
{
    if (!GEN_PTR_OK(s))
        return 0;
    return remove_bytes(s, [](char c) { return gen__str_isspace(c) != 0; });
}

GEN_API int gen__str_trim_mid(char *s)
{
    if (!GEN_PTR_OK(s))
        return 0;
    trim_ends(s, [](char c) { return c == ' '; });
    char *d = s;
    for (const char *p = s; *p; ++p)
        if (!(*p == ' ' && p[1] == ' '))
            *d++ = *p;
    *d = '\0';
    return (int)(d - s);
}

GEN_API char *gen__str_rmnl(char *s)
{
    if (!GEN_PTR_OK(s))
        return s;
    size_t len = strlen(s);
    if (len && s[len - 1] == '\n') {
        --len;
        while (len && s[len - 1] == '\r')
            --len;
        s[len] = '\0';
    }
    return s;
}

GEN_API char *gen__str_rmnl_nl_only(char *s)
{
    if (!GEN_PTR_OK(s))
        return s;
    size_t len = strlen(s);
    if (len && s[len - 1] == '\n')
        s[len - 1] = '\0';
    return s;
}

GEN_API int gen__str_rmcr(char *s)
{
    if (!GEN_PTR_OK(s))
        return 0;
    size_t len = strlen(s);
    bool nl = len && s[len - 1] == '\n';
    if (nl)
        --len;
    while (len && s[len - 1] == '\r')
        --len;
    if (nl)
        s[len++] = '\n';
    s[len] = '\0';
    return (int)len;
}

/* ---------------------------------------------------------- comparison */

GEN_API int gen__str_strcmp(const char *s1, const char *s2)
{
    if (GEN_PTR_OK(s1) && GEN_PTR_OK(s2)) {
        if (single_byte())
            return sign_of(strcmp(s1, s2));
        return sign_of(gen__i18n_mbStrcmp(s1, s2));
    }
    bool e1 = !GEN_PTR_OK(s1) || !*s1, e2 = !GEN_PTR_OK(s2) || !*s2;
    if (e1 && e2)
        return 0;
    return e1 ? -1 : 1;
}

GEN_API int gen__str_cmp_not_multibyte(const char *s1, const char *s2)
{
    const signed char *a = (const signed char *)(GEN_PTR_OK(s1) ? s1 : "");
    const signed char *b = (const signed char *)(GEN_PTR_OK(s2) ? s2 : "");
    for (; *a && *a == *b; ++a, ++b) {
    }
    if (*a == *b)
        return 0;
    if (!*a)
        return -1;
    if (!*b)
        return 1;
    return *a < *b ? -1 : 1;
}

GEN_API int gen__str_eq(const char *s1, const char *s2)
{
    GEN_CHECK(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), !GEN_PTR_OK(s1) && !GEN_PTR_OK(s2));
    return strcmp(s1, s2) == 0;
}

GEN_API int gen__str_eq_nc_not_multibyte(const char *s1, const char *s2)
{
    GEN_CHECK(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), !GEN_PTR_OK(s1) && !GEN_PTR_OK(s2));
    const unsigned char *a = (const unsigned char *)s1, *b = (const unsigned char *)s2;
    for (; *a; ++a, ++b)
        if (tolower(*a) != tolower(*b))
            return 0;
    return *b == 0;
}

#ifdef GEN_STR_WIDE
}  // extern "C"

namespace {

int cmp_nc_plain(const char *s1, const char *s2)
{
    const char *a = GEN_PTR_OK(s1) ? s1 : "";
    const char *b = GEN_PTR_OK(s2) ? s2 : "";
    if (single_byte())
        return cmp_nc_bytes((const unsigned char *)a, (const unsigned char *)b, SIZE_MAX);
    return cmp_nc_chars(a, b);
}

// The whole comparison in AVX2, so that the first block is one 32-byte
// read and the rest follows without a call.
__attribute__((target("avx2")))
int cmp_nc_wide(const char *s1, const char *s2)
{
    const unsigned char *a = (const unsigned char *)(GEN_PTR_OK(s1) ? s1 : "");
    const unsigned char *b = (const unsigned char *)(GEN_PTR_OK(s2) ? s2 : "");
    if (!single_byte())
        return cmp_nc_chars((const char *)a, (const char *)b);
    // The first four blocks here, each under its own page check.
    for (int k = 0; k < 4 && !near_page_end(a, 32) && !near_page_end(b, 32); ++k) {
        uint32_t stop = nc_stop32_avx2(a, b);
        if (stop)
            return nc_stop_result(a, b, stop);
        a += 32;
        b += 32;
    }
    return cmp_nc_avx2(a, b, SIZE_MAX);
}

}  // namespace

extern "C" {

// The AVX2 form where the processor has it, chosen when the library loads.
typedef int (*gen_str_cmp_fn)(const char *, const char *);

static gen_str_cmp_fn gen_str_cmp_nc_resolver(void)
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? cmp_nc_wide : cmp_nc_plain;
}

GEN_API int gen__str_cmp_nc(const char *s1, const char *s2) __attribute__((ifunc("gen_str_cmp_nc_resolver")));
#else
GEN_API int gen__str_cmp_nc(const char *s1, const char *s2)
{
    const char *a = GEN_PTR_OK(s1) ? s1 : "";
    const char *b = GEN_PTR_OK(s2) ? s2 : "";
    if (single_byte())
        return cmp_nc_bytes((const unsigned char *)a, (const unsigned char *)b, SIZE_MAX);
    return cmp_nc_chars(a, b);
}
#endif

GEN_API int gen__str_ncmp_nc(const char *s1, const char *s2, int n)
{
    GEN_CHECK(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), (int)GEN_PTR_OK(s1) - (int)GEN_PTR_OK(s2));
    if (single_byte())
        return n <= 0 ? 0 : cmp_nc_bytes((const unsigned char *)s1, (const unsigned char *)s2, (size_t)n);
    if (!*s1)
        return n <= 0 ? 0 : (*s2 ? -1 : 0);
    const char *a = s1, *b = s2;
    int done = 0;
    while (done < n) {
        if (!*a)
            return *b ? -1 : 0;
        if (!*b)
            return 1;
        int r = cmp_char_lower(a, b);
        if (r != 0)
            return r;
        int la = gen__i18n_mbLen(a), lb = gen__i18n_mbLen(b);
        done += la;
        a += la;
        // Both step by s1's character; a shorter character of s2 that
        // compared equal steps by its own length, so s2 stays on a
        // character boundary.
        b += la == lb ? la : lb;
    }
    return 0;
}

GEN_API int gen__str_strncasecmp(const char *s1, const char *s2, int n)
{
    if (single_byte())
        return gen__str_ncmp_nc(s1, s2, n);
    return gen__i18n_mbStrncasecmp(s1, s2, n);
}

GEN_API int gen__str_numeric_compare(const char *s1, const char *s2)
{
    return numeric_compare(s1, s2, false);
}

GEN_API int gen__str_numeric_compare_numbers_last(const char *s1, const char *s2)
{
    return numeric_compare(s1, s2, true);
}

GEN_API int gen__str_qsort(const void *a, const void *b)
{
    STR_GUARD(GEN_PTR_OK(a) && GEN_PTR_OK(b), 0);
    return gen__str_strcmp(*(const char *const *)a, *(const char *const *)b);
}

GEN_API int gen__str_qsort_nc(const void *a, const void *b)
{
    STR_GUARD(GEN_PTR_OK(a) && GEN_PTR_OK(b), 0);
    return gen__str_cmp_nc(*(const char *const *)a, *(const char *const *)b);
}

/* -------------------------------------------------------------- search */

GEN_API char *gen__str_str(const char *s1, const char *s2)
{
    GEN_CHECK(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), nullptr);
    if (!*s1)
        return nullptr;
    return (char *)strstr(s1, s2);
}

GEN_API char *gen__str_rstr(const char *s1, const char *s2)
{
    GEN_CHECK(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), nullptr);
    size_t l1 = strlen(s1), l2 = strlen(s2);
    if (l2 > l1)
        return nullptr;
    for (const char *p = s1 + (l1 - l2);; --p) {
        if (memcmp(p, s2, l2) == 0)
            return (char *)p;
        if (p == s1)
            return nullptr;
    }
}

GEN_API char *gen__str_str_nc(const char *s1, const char *s2)
{
    GEN_CHECK(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), nullptr);
    for (const char *p = s1; *p; p += clen(p))
        if (match_nc_at(p, s2))
            return (char *)p;
    return nullptr;
}

GEN_API char *gen__str_strstr_nc(const char *needle, const char *haystack)
{
    GEN_CHECK(GEN_PTR_OK(needle) && GEN_PTR_OK(haystack), nullptr);
    int n = (int)strlen(needle);
    for (const char *p = haystack; *p; ++p)
        if (gen__str_ncmp_nc(needle, p, n) == 0)
            return (char *)p;
    return nullptr;
}

GEN_API char *gen__str_strstr_not_multibyte(const char *s1, const char *s2)
{
    STR_GUARD(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), nullptr);
    return (char *)strstr(s1, s2);
}

GEN_API char *gen__str_nchr(const char *s, int c, int len)
{
    GEN_CHECK(GEN_PTR_OK(s) && len >= 0, nullptr);
    char ch = (char)c;
    for (const char *p = s; p - s < len; p += clen(p)) {
        if (*p == ch)
            return (char *)p;
        if (!*p)
            break;
    }
    return nullptr;
}

/* ---------------------------------------------------------- forwarders */

GEN_API char *gen__str_strncat(char *s1, const char *s2, int n)
{
    if (single_byte()) {
        STR_GUARD(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), s1);
        return strncat(s1, s2, n > 0 ? (size_t)n : 0);
    }
    return gen__i18n_mbStrncat(s1, s2, n);
}

GEN_API char *gen__str_strncpy(char *s1, const char *s2, int n)
{
    if (single_byte()) {
        STR_GUARD(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), s1);
        return strncpy(s1, s2, n > 0 ? (size_t)n : 0);
    }
    return gen__i18n_mbStrncpy(s1, s2, n);
}

GEN_API char *gen__str_strchr(const char *s, int c)
{
    if (single_byte()) {
        STR_GUARD(GEN_PTR_OK(s), nullptr);
        return (char *)strchr(s, c);
    }
    return gen__i18n_mbStrchr(s, c);
}

GEN_API char *gen__str_strrchr(const char *s, int c)
{
    if (single_byte()) {
        STR_GUARD(GEN_PTR_OK(s), nullptr);
        return (char *)strrchr(s, c);
    }
    return gen__i18n_mbStrrchr(s, c);
}

GEN_API int gen__str_strspn(const char *cs, const char *ct)
{
    if (single_byte()) {
        STR_GUARD(GEN_PTR_OK(cs) && GEN_PTR_OK(ct), 0);
        return (int)strspn(cs, ct);
    }
    return gen__i18n_mbStrspn(cs, ct);
}

GEN_API int gen__str_strcspn(const char *cs, const char *ct)
{
    if (single_byte()) {
        STR_GUARD(GEN_PTR_OK(cs) && GEN_PTR_OK(ct), 0);
        return (int)strcspn(cs, ct);
    }
    return gen__i18n_mbStrcspn(cs, ct);
}

GEN_API char *gen__str_strpbrk(const char *cs, const char *ct)
{
    if (single_byte()) {
        STR_GUARD(GEN_PTR_OK(cs) && GEN_PTR_OK(ct), nullptr);
        return (char *)strpbrk(cs, ct);
    }
    return gen__i18n_mbStrpbrk(cs, ct);
}

GEN_API char *gen__str_strstr(const char *s1, const char *s2)
{
    if (single_byte()) {
        STR_GUARD(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), nullptr);
        return (char *)strstr(s1, s2);
    }
    return gen__i18n_mbStrstr(s1, s2);
}

GEN_API int gen__str_strncmp(const char *s1, const char *s2, int n)
{
    if (single_byte()) {
        STR_GUARD(GEN_PTR_OK(s1) && GEN_PTR_OK(s2), 1);
        return strncmp(s1, s2, n > 0 ? (size_t)n : 0);
    }
    return gen__i18n_mbStrncmp(s1, s2, n);
}

GEN_API char *gen__str_strtok(char *s1, const char *s2)
{
    if (single_byte()) {
        GEN_CHECK(GEN_PTR_OK(s2), nullptr);
        STR_GUARD(GEN_OPT_PTR_OK(s1), nullptr);
        return strtok(s1, s2);
    }
    return gen__i18n_mbStrtok(s1, s2);
}

/* --------------------------------------- characters and classification */

GEN_API int gen__str_tolower(char *dst, const char *src)
{
    STR_GUARD(GEN_PTR_OK(dst) && GEN_PTR_OK(src), 0);
    if (single_byte()) {
        *dst = (char)fold_lower((unsigned char)*src);
        return 1;
    }
    int l = gen__i18n_mbLen(src);
    gen__i18n_mbToLower(dst, src);
    return l;
}

GEN_API int gen__str_toupper(char *dst, const char *src)
{
    STR_GUARD(GEN_PTR_OK(dst) && GEN_PTR_OK(src), 0);
    if (single_byte()) {
        unsigned char c = (unsigned char)*src;
        *dst = (char)((unsigned char)(c - 'a') < 26u ? c - 0x20 : c);
        return 1;
    }
    int l = gen__i18n_mbLen(src);
    gen__i18n_mbToUpper(dst, src);
    return l;
}

GEN_API int gen__str_tolower2(int c)
{
    return c >= -128 && c <= 255 ? tolower(c) : c;
}

GEN_API int gen__str_toupper2(int c)
{
    return c >= -128 && c <= 255 ? toupper(c) : c;
}

// Classifiers: the C runtime on the byte in single-byte mode, the multibyte
// classification otherwise.
#define GEN_STR_CLASSIFIER(name, cls, mbcls)            \
    GEN_API int name(const char *c)                      \
    {                                                    \
        STR_GUARD(GEN_PTR_OK(c), 0);                     \
        if (single_byte())                               \
            return cls((unsigned char)*c) != 0;          \
        return mbcls(c);                                 \
    }

GEN_STR_CLASSIFIER(gen__str_isalpha, isalpha, gen__i18n_mbIsalpha)
GEN_STR_CLASSIFIER(gen__str_isalnum, isalnum, gen__i18n_mbIsalnum)
GEN_STR_CLASSIFIER(gen__str_iscntrl, iscntrl, gen__i18n_mbIscntrl)
GEN_STR_CLASSIFIER(gen__str_isprint, isprint, gen__i18n_mbIsprint)
GEN_STR_CLASSIFIER(gen__str_isgraph, isgraph, gen__i18n_mbIsgraph)
GEN_STR_CLASSIFIER(gen__str_isupper, isupper, gen__i18n_mbIsupper)
GEN_STR_CLASSIFIER(gen__str_islower, islower, gen__i18n_mbIslower)

GEN_API int gen__str_isspace(int c)
{
    if (single_byte())
        return c > 0 && c <= 255 && isspace(c) != 0;
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

GEN_API int gen__str_isdigit(int c)
{
    if (single_byte())
        return isdigit(c & 0xFF) != 0;
    return c >= '0' && c <= '9';
}

GEN_API int gen__str_iskanjispace(const char *c)
{
    STR_GUARD(GEN_PTR_OK(c), 0);
    if (single_byte())
        return 0;
    const unsigned char *u = (const unsigned char *)c;
    switch (gen__nls_encoding()) {
    case 1: case 3: case 5: return u[0] == 0xA1 && u[1] == 0xA1;
    case 2:                 return u[0] == 0x81 && u[1] == 0x40;
    case 6:                 return u[0] == 0xA1 && u[1] == 0x40;
    default:                return 0;
    }
}

GEN_API int gen__str_iskanjidigit(const char *c)
{
    STR_GUARD(GEN_PTR_OK(c), -1);
    if (single_byte())
        return -1;
    const unsigned char *u = (const unsigned char *)c;
    unsigned lead, first;
    switch (gen__nls_encoding()) {
    case 1: case 3: case 5: lead = 0xA3; first = 0xB0; break;
    case 2:                 lead = 0x82; first = 0x4F; break;
    case 6:                 lead = 0xA2; first = 0xAF; break;
    default:                return -1;
    }
    if (u[0] != lead || u[1] < first || u[1] > first + 9)
        return -1;
    return (int)(u[1] - first);
}

GEN_API int gen__str_is_multibyte(const char *text)
{
    STR_GUARD(GEN_PTR_OK(text), 0);
    const unsigned char *p = (const unsigned char *)text;
    while (*p && *p <= 0x7E)
        ++p;
    if (!*p)
        return 0;
    auto euc_byte = [](unsigned char c) { return c >= 0xA1 && c <= 0xFE; };
    unsigned char c = p[0];
    // EUC: a two-byte code, a half-width katakana (0x8E) or a three-byte
    // code (0x8F).
    if (euc_byte(c) && euc_byte(p[1]))
        return 1;
    if (c == 0x8E && p[1] >= 0xA1 && p[1] <= 0xDF)
        return 1;
    if (c == 0x8F && euc_byte(p[1]) && euc_byte(p[2]))
        return 1;
    // Shift-JIS: lead 0x81-0x9F or 0xE0-0xEF, trail 0x40-0xFC but not 0x7F.
    if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF)) &&
        p[1] >= 0x40 && p[1] <= 0xFC && p[1] != 0x7F)
        return 1;
    return 0;
}

GEN_API int gen__str_contains_spaces(const char *text)
{
    STR_GUARD(GEN_PTR_OK(text), 0);
    for (const char *p = text; *p; ++p)
        if (gen__str_isspace(*p))
            return 1;
    return 0;
}

}  // extern "C"
