// gen_str_internal.h - string operations the library's modules share beyond
// the public interface (not installed).
#pragma once

#include "gen/gen_str.h"

#ifdef __cplusplus
extern "C" {
#endif
/* The language initialisation's setter: single-byte mode on
 * when the language is English or its locale is single-byte. */
void gen_str_set_single_byte(int flag);
/* The mode that gen__str_get_lang returns, for the module's own sources:
 * nonzero in single-byte mode. */
extern __attribute__((visibility("hidden"))) unsigned char gen_str_single_byte_flag;
/* gen__str_checksum of the len bytes at text. */
uint32_t gen_str_checksum_n(const char *text, size_t len);
/* Turns the AVX2 forms of gen__str_ncpy and gen__str_ncmp_nc off (0) or
 * back on where the processor has them; results are the same either way.
 * gen__str_cmp_nc keeps the form chosen when the library loads.  Returns
 * the previous setting: nonzero when they were in use. */
GEN_API int gen_str_use_avx2(int on);
#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// Wide (16- and 32-byte) reads of the string operations may pass a text's
// terminator but never a page end.  They are correct on real memory but not
// under the address or thread sanitizer, which see the bytes past the
// terminator, so those builds keep the byte-wise forms.
#  if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#    define GEN_STR_NO_WIDE 1
#  elif defined(__has_feature)
#    if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#      define GEN_STR_NO_WIDE 1
#    endif
#  endif
#  if defined(__SSE2__) && !defined(GEN_STR_NO_WIDE)
#    include <immintrin.h>
#    include <cstdint>
#    define GEN_STR_WIDE 1
namespace gen_str_wide {
// True when a read of len bytes at p would cross into the next page.
inline bool near_page_end(const void *p, unsigned len)
{
    return ((uintptr_t)p & 4095u) > 4096u - len;
}

// The 16 bytes of x with 'A'-'Z' folded to lower case: those bytes are
// exactly the ones for which (byte + 128 - 'A') is below -128 + 26 as a
// signed byte.
inline __m128i fold16(__m128i x)
{
    __m128i up = _mm_cmpgt_epi8(_mm_set1_epi8((char)(-128 + 26)), _mm_add_epi8(x, _mm_set1_epi8((char)(128 - 'A'))));
    return _mm_or_si128(x, _mm_and_si128(up, _mm_set1_epi8(0x20)));
}
}  // namespace gen_str_wide
#  endif
#endif
