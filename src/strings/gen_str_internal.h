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
/* gen__str_checksum of the len bytes at text. */
uint32_t gen_str_checksum_n(const char *text, size_t len);
#ifdef __cplusplus
}
#endif
