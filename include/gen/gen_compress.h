/*
 * gen_compress.h - the compressed-buffer format and in-memory gzip members.
 *
 * The module owns two independent in-memory formats:
 *
 *   Compressed buffer: the text header "#@COMPRESSED BUFFER VER01.00 <n># "
 *   (n = uncompressed length in decimal) followed by one complete zlib stream
 *   (RFC 1950) per chunk of the input.  Chunks are 65,536 bytes; a rest of
 *   1 to 16,383 bytes after a chunk is merged into that chunk, so the last
 *   chunk holds 16,384 to 81,919 bytes (or the whole input below 65,536).
 *
 *   Gzip member: one RFC 1952 member with FLG, MTIME, XFL and OS all 0,
 *   raw deflate data, CRC-32 and ISIZE (little-endian).
 *
 * All result areas belong to the caller: the caller passes the output area
 * and its capacity, and the out-length tells how many bytes are valid.  Only
 * temporary areas are allocated (tracked allocator, freed before return).
 * After a failure the output area may hold partial data.
 *
 * Status codes: 0, 802001 (GEN_COMPRESS_INTERNAL: failed check, coding
 * error, result does not fit the output area), 802002 (GEN_COMPRESS_NOMEM).
 * Every failure writes an internal-check report.
 *
 * Thread safety: every operation is re-entrant and may run on several
 * threads at once; the only shared state is the thread-count setting,
 * which is read and written atomically.
 */
#ifndef GEN_COMPRESS_H
#define GEN_COMPRESS_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

/*
 * Compresses orig_buffer (orig_buffer_length bytes, >= 0) into the
 * compressed-buffer format in comp_buffer (capacity comp_buffer_alloc).
 * level: negative for the default (6), 0 to 8; 9 and above are refused.
 * verify: when non-zero, the result is decoded again and compared with the
 * input (a zero-length input then fails, its header being unreadable).
 * The result must leave at least one byte of the area free, else 802001.
 * Inputs of 1 MiB or more are compressed on several threads (see
 * gen__compress_set_threads); the output is the same for every count.
 * On success *comp_buffer_length holds header plus streams; on failure it
 * is not written.  Returns 0, 802001 or 802002.
 */
GEN_API int gen__compress_gzip_buffer(int level, int verify, const void *orig_buffer,
                                      int32_t orig_buffer_length, int32_t comp_buffer_alloc,
                                      void *comp_buffer, uint32_t *comp_buffer_length);

/*
 * Decodes a compressed buffer of comp_buffer_length bytes into decp_buffer
 * (capacity decp_buffer_alloc).  Refused with 802001: no header, a damaged
 * header, a header longer than the buffer, an uncompressed length above the
 * capacity, a coding error, decoded data that does not fit.  Input that ends
 * inside a stream is not an error: what decodes is kept.  On success
 * *decp_buffer_length holds the decoded length, which is NOT compared with
 * the header's length (compare it if you need to); on failure it is not
 * written.  Returns 0, 802001 or 802002.
 */
GEN_API int gen__compress_gunzip_buffer(const void *comp_buffer, int32_t comp_buffer_length,
                                        int32_t decp_buffer_alloc, void *decp_buffer,
                                        uint32_t *decp_buffer_length);

/*
 * Parses the header of buffer only.  The buffer must hold at least 23
 * readable bytes; the header is never looked for beyond its 79th byte and
 * the parse stops at the first byte that cannot continue it.
 * Without the magic text: *is_compressed = 0, status 0, *orig_buffer_length
 * untouched.  With it: *is_compressed = 1 (also when the rest of the header
 * is damaged, which gives 802001) and *orig_buffer_length = the
 * uncompressed length.  The version token is not compared.
 */
GEN_API int gen__compress_test_buffer(const void *buffer, unsigned char *is_compressed,
                                      uint32_t *orig_buffer_length);

/*
 * Writes orig_buffer as one gzip member into comp_buffer (capacity
 * comp_buffer_alloc; the whole member must fit, else 802001).  level as for
 * gen__compress_gzip_buffer.  Inputs above 65,536 bytes are decoded again
 * and compared; *comp_buffer_length is stored before that check, so it is
 * written also when the check fails.  Returns 0, 802001 or 802002.
 */
GEN_API int gen__compress_write_gzbuffer(int level, const void *orig_buffer,
                                         int32_t orig_buffer_length, int32_t comp_buffer_alloc,
                                         void *comp_buffer, uint32_t *comp_buffer_length);

/*
 * Decodes one or more concatenated gzip members (comp_buffer_length >= 10)
 * into decp_buffer (capacity decp_buffer_alloc).  Optional header fields
 * are skipped; the CRC-32 is not verified; a wrong ISIZE is only reported
 * (status stays 0).  Bytes after a trailer that do not begin a further
 * member give 802001.  Input that ends inside the deflate data is not an
 * error.  On success *decp_buffer_length holds the decoded length; on
 * failure it is not written.  Returns 0, 802001 or 802002.
 */
GEN_API int gen__compress_read_gzbuffer(const void *comp_buffer, int32_t comp_buffer_length,
                                        int32_t decp_buffer_alloc, void *decp_buffer,
                                        uint32_t *decp_buffer_length);

/*
 * Stores the ISIZE of the last member (the last 4 bytes, little-endian) in
 * *orig_buffer_length, then looks for a 0x1F 0x8B pair before it; none found
 * gives 802001 with the length already stored.  comp_buffer_length >= 4.
 */
GEN_API int gen__compress_gzbuffer_orig_size(const void *comp_buffer, int32_t comp_buffer_length,
                                             uint32_t *orig_buffer_length);

/* True (1) when length >= 19 and buffer begins with 0x1F 0x8B, else 0. */
GEN_API int gen__compress_gzbuffer_check(const void *buffer, int32_t length);

/*
 * Sets how many threads gen__compress_gzip_buffer uses for an input of
 * 1 MiB or more: 1 compresses on the calling thread only, 0 restores the
 * default (the number of online processors).  The threads live only during
 * the call.  Returns 0, or 802001 for a negative count (setting unchanged).
 * Thread-safe.
 */
GEN_API int gen__compress_set_threads(int count);

/* The thread count now in force (the default resolved), at least 1. */
GEN_API int gen__compress_get_threads(void);

GEN_EXTERN_C_END

#endif
