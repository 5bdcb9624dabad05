// Conversion between EUC-JP (the installation's Japanese files) and
// Shift_JIS (the Japanese process): the arithmetic mapping of JIS X 0208
// and half-width katakana.
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_nls.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Copies the run of ASCII bytes at in[i..n) eight at a time; returns the
// new position (the first byte of 0x80 or above, or n).
inline size_t copy_ascii(const unsigned char *in, size_t i, size_t n, unsigned char *out, size_t *o)
{
    while (i + 8 <= n) {
        uint64_t w;
        memcpy(&w, in + i, 8);
        if (w & 0x8080808080808080ull)
            break;
        memcpy(out + *o, &w, 8);
        i += 8;
        *o += 8;
    }
    return i;
}

// Shift_JIS bytes of a JIS X 0208 character from its EUC-JP bytes: the
// first byte from the row alone, the second from the row's parity and the
// cell.
struct SjisTables {
    unsigned char first[256];
    unsigned char second[2][256];
    constexpr SjisTables() : first(), second()
    {
        for (int c = 0xA1; c <= 0xFE; ++c) {
            int j1 = c - 0x80;
            first[c] = (unsigned char)((j1 + 1) / 2 + (j1 < 0x5F ? 0x70 : 0xB0));
        }
        for (int d = 0xA1; d <= 0xFE; ++d) {
            int j2 = d - 0x80;
            second[1][d] = (unsigned char)(j2 < 0x60 ? j2 + 0x1F : j2 + 0x20);
            second[0][d] = (unsigned char)(j2 + 0x7E);
        }
    }
};
constexpr SjisTables kSjis;

// EUC-JP to Shift_JIS; returns the bytes written to out (at most n).  The
// loop decides with selects rather than branches, since Japanese text mixes
// the kinds of character at random.
#if defined(__SSE2__)
// Converts whole 16-byte blocks of JIS X 0208 pairs (every byte 0xA1 to
// 0xFE) at in + i, which starts a character; returns the new position.
// Shift_JIS pairs are as long as the EUC-JP ones.
inline __m128i sjis_of_pairs(__m128i v)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    // Little-endian 16-bit lanes: the low byte leads, the high one trails.
    __m128i j1 = _mm_sub_epi16(_mm_and_si128(v, low), _mm_set1_epi16(0x80));
    __m128i j2 = _mm_sub_epi16(_mm_srli_epi16(v, 8), _mm_set1_epi16(0x80));
    __m128i s1 = _mm_add_epi16(_mm_srli_epi16(_mm_add_epi16(j1, _mm_set1_epi16(1)), 1), _mm_set1_epi16(0x70));
    s1 = _mm_add_epi16(s1, _mm_and_si128(_mm_cmpgt_epi16(j1, _mm_set1_epi16(0x5E)), _mm_set1_epi16(0x40)));
    __m128i odd = _mm_cmpeq_epi16(_mm_and_si128(j1, _mm_set1_epi16(1)), _mm_set1_epi16(1));
    __m128i s2_odd = _mm_add_epi16(j2, _mm_set1_epi16(0x1F));
    s2_odd = _mm_sub_epi16(s2_odd, _mm_cmpgt_epi16(j2, _mm_set1_epi16(0x5F)));  // +1 from 0x60 on
    __m128i s2_even = _mm_add_epi16(j2, _mm_set1_epi16(0x7E));
    __m128i s2 = _mm_or_si128(_mm_and_si128(odd, s2_odd), _mm_andnot_si128(odd, s2_even));
    return _mm_or_si128(_mm_and_si128(s1, low), _mm_slli_epi16(s2, 8));
}

// Mask of the bytes of v from 0xA1 to 0xFE (JIS X 0208 bytes).
inline int pair_bytes(__m128i v)
{
    __m128i ge_a1 = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8((char)0xA1)), v);
    __m128i is_ff = _mm_cmpeq_epi8(v, _mm_set1_epi8((char)0xFF));
    return _mm_movemask_epi8(_mm_andnot_si128(is_ff, ge_a1));
}

// Converts whole 16- and then 8-byte blocks of JIS X 0208 pairs at in + i,
// which starts a character; returns the new position.  Shift_JIS pairs are
// as long as the EUC-JP ones.
inline size_t pairs16(const unsigned char *in, size_t i, size_t n, unsigned char *out, size_t *o)
{
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        if (pair_bytes(v) != 0xFFFF)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + *o), sjis_of_pairs(v));
        i += 16;
        *o += 16;
    }
    if (i + 8 <= n) {
        __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + i));
        if ((pair_bytes(v) & 0xFF) == 0xFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + *o), sjis_of_pairs(v));
            i += 8;
            *o += 8;
        }
    }
    return i;
}
#endif

size_t euc_to_sjis(const unsigned char *in, size_t n, unsigned char *out)
{
    size_t o = 0, i = 0;
    while (i + 1 < n) {
        unsigned char c = in[i];
#if defined(__SSE2__)
        if (c >= 0xA1 && i + 8 <= n) {
            size_t j = pairs16(in, i, n, out, &o);
            if (j != i) {
                i = j;
                continue;
            }
        }
#endif
        if (c < 0x80) {
            size_t j = copy_ascii(in, i, n, out, &o);
            if (j != i) {
                i = j;
                continue;
            }
            out[o++] = c;
            ++i;
            continue;
        }
        unsigned char d = in[i + 1];
        const bool lead = c >= 0xA1 && c != 0xFF;
        const bool ss2 = c == 0x8E;
        const bool pair = lead && d >= 0xA1 && d <= 0xFE;
        const bool kana = ss2 && d >= 0xA1 && d <= 0xDF;
        const unsigned char b0 = pair ? kSjis.first[c] : kana ? d : c;
        const unsigned char b1 = pair ? kSjis.second[(c - 0x80) & 1][d] : d;
        out[o] = b0;
        out[o + 1] = b1;
        const bool two_in = lead || ss2;
        o += two_in && !kana ? 2 : 1;
        i += two_in ? 2 : 1;
    }
    if (i < n) {
        // The last byte: a lead or shift cut by the end ends the text.
        unsigned char c = in[i];
        if (!(c >= 0xA1 && c <= 0xFE) && c != 0x8E)
            out[o++] = c;
    }
    return o;
}

// Shift_JIS to EUC-JP; returns the bytes written to out (at most 2n).
size_t sjis_to_euc(const unsigned char *in, size_t n, unsigned char *out)
{
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        if (in[i] < 0x80) {
            i = copy_ascii(in, i, n, out, &o);
            if (i >= n)
                break;
        }
        unsigned char c = in[i];
        if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF)) {
            if (i + 1 >= n)
                break;
            unsigned char d = in[++i];
            if (d >= 0x40 && d <= 0xFC) {
                int j1 = (c - (c < 0xA0 ? 0x70 : 0xB0)) * 2 - (d < 0x9F ? 1 : 0);
                int j2 = d - (d < 0x80 ? 0x1F : d < 0x9F ? 0x20 : 0x7E);
                out[o++] = (unsigned char)(j1 + 0x80);
                out[o++] = (unsigned char)(j2 + 0x80);
            } else {
                out[o++] = c;
                out[o++] = d;
            }
        } else if (c >= 0xA1 && c <= 0xDF) {
            out[o++] = 0x8E;
            out[o++] = c;
        } else {
            out[o++] = c;
        }
    }
    return o;
}

// The length of the EUC-JP text of a Shift_JIS one of n bytes: one more
// byte for each half-width katakana.
size_t euc_length(const unsigned char *in, size_t n)
{
    size_t len = n;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = in[i];
        if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF))
            ++i;
        else if (c >= 0xA1 && c <= 0xDF)
            ++len;
    }
    return len;
}

// Converts into a new text of exactly the size the result can take, so no
// work buffer is needed: Shift_JIS is never longer than its EUC-JP text.
int convert(const char *in_str, char **out_str_p, bool to_native)
{
    const char *text = in_str ? in_str : "";
    size_t n = strlen(text);
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    size_t cap = to_native ? n : euc_length(in, n);
    char *kept = *out_str_p;
    *out_str_p = static_cast<char *>(GEN_MALLOC((int64_t)cap + 1));
    if (!GEN_ASSERT(*out_str_p != GEN_NULLP)) {
        *out_str_p = kept;
        return GEN_NLS_INTERNAL;
    }
    auto *o = reinterpret_cast<unsigned char *>(*out_str_p);
    size_t len = to_native ? euc_to_sjis(in, n, o) : sjis_to_euc(in, n, o);
    o[len] = '\0';
    return 0;
}

}  // namespace

extern "C" {

GEN_API int gen__nls_global2native(const char *in_str, char **out_str_p)
{
    GEN_CHECK((GEN_PTR_OK(in_str) || in_str == GEN_NULLP) && GEN_PTR_OK(out_str_p), GEN_NLS_INTERNAL);
    GEN_CHECK(!gen__nls_native_encoding(), GEN_NLS_INTERNAL);
    return convert(in_str, out_str_p, true);
}

GEN_API int gen__nls_native2global(const char *in_str, char **out_str_p)
{
    GEN_CHECK((GEN_PTR_OK(in_str) || in_str == GEN_NULLP) && GEN_PTR_OK(out_str_p), GEN_NLS_INTERNAL);
    GEN_CHECK(!gen__nls_native_encoding(), GEN_NLS_INTERNAL);
    return convert(in_str, out_str_p, false);
}

GEN_API int gen__nls_euc2sjis(const char *in_str, char **out_str_p)
{
    GEN_CHECK((GEN_PTR_OK(in_str) || in_str == GEN_NULLP) && GEN_PTR_OK(out_str_p), GEN_NLS_INTERNAL);
    return convert(in_str, out_str_p, true);
}

}  // extern "C"
