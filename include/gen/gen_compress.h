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
 * After a failure the output area may hold partial data.  The readers report
 * damage: a buffer cut short or a checksum that does not match its data
 * fails (802001) rather than returning what decoded as a success; those
 * failures still store how much decoded (see each reader).
 *
 * Status codes: 0, 802001 (GEN_COMPRESS_INTERNAL: failed check, coding
 * error, result does not fit the output area), 802002 (GEN_COMPRESS_NOMEM).
 * Every failure writes an internal-check report.
 *
 * Thread safety: every operation is re-entrant and may run on several
 * threads at once; the only shared state is the thread-count setting,
 * which is read and written atomically, and the progress hook, which each
 * thread sets for itself (gen__compress_set_progress) and which is called
 * only on the thread that made the call, also when worker threads code.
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
 * The check that verify asks for reads on several threads the same way.
 * On success *comp_buffer_length holds header plus streams; on failure it
 * is not written.  Returns 0, 802001 or 802002.
 */
GEN_API int gen__compress_gzip_buffer(int level, int verify, const void *orig_buffer,
                                      int32_t orig_buffer_length, int32_t comp_buffer_alloc,
                                      void *comp_buffer, uint32_t *comp_buffer_length);

/*
 * Decodes a compressed buffer of comp_buffer_length bytes into decp_buffer
 * (capacity decp_buffer_alloc).  Every stream's Adler-32 is verified.
 * Refused with 802001: no header, a damaged header, a header longer than the
 * buffer, an uncompressed length above the capacity, a coding error (a bad
 * checksum among them), decoded data that does not fit, and a decoded length
 * other than the header's uncompressed length (streams missing or added),
 * input that ends inside a stream (a buffer cut short).
 * On success *decp_buffer_length holds the decoded length, which equals the
 * header's.  A buffer cut short and a decoded length that differs from the
 * header's still store the decoded length in *decp_buffer_length: the bytes
 * before it are what survived (for a buffer cut short, the data up to the
 * cut; the streams before the cut are verified, the cut one is not), so a
 * recovery tool can take them.  On every other failure *decp_buffer_length
 * is not written.  Returns 0, 802001 or 802002.
 * Buffers whose header states 1 MiB or more are read on several threads
 * (at most one per four chunks; see gen__compress_set_threads) when every
 * stream turns out whole and where this module's writer puts it; anything
 * else is read again on the calling thread alone, so status, reports,
 * out-length and the bytes before it are the same for every thread count.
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
 * are skipped (the header CRC is not verified).  Each member's trailer is
 * verified: a CRC-32 or an ISIZE that differs from the decoded data gives
 * 802001, and so does input that ends before a member's trailer is complete
 * (inside the deflate data or inside the trailer).  Bytes after a trailer
 * that do not begin a further member give 802001.
 * On success *decp_buffer_length holds the decoded length.  On the failures
 * found after data decoded - input cut short, a CRC-32 or ISIZE mismatch -
 * *decp_buffer_length still holds the number of bytes decoded up to there,
 * so a recovery tool can take what survived: all members before the damaged
 * one are verified, the damaged member's bytes are unverified (and wrong
 * somewhere after a CRC-32 or ISIZE mismatch).  On every other failure
 * *decp_buffer_length is not written.  Returns 0, 802001 or 802002.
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
 * Sets how many threads gen__compress_gzip_buffer and
 * gen__compress_gunzip_buffer use for a buffer of 1 MiB or more: 1 codes
 * on the calling thread only, 0 restores the default (the number of online
 * processors).  The threads live only during the call.  Returns 0, or
 * 802001 for a negative count (setting unchanged).  Thread-safe.
 */
GEN_API int gen__compress_set_threads(int count);

/* The thread count now in force (the default resolved), at least 1. */
GEN_API int gen__compress_get_threads(void);

/*
 * Progress of one long call: done_bytes of total_bytes, both counted in
 * uncompressed bytes.  context is the pointer given to
 * gen__compress_set_progress.
 */
typedef void (*gen_compress_progress_cb)(void *context, int64_t done_bytes, int64_t total_bytes);

/*
 * Sets the progress hook of the calling thread (cb null turns it off; the
 * setting of other threads is not touched).  The hook is taken when a call
 * starts, and only gen__compress_gzip_buffer and gen__compress_gunzip_buffer
 * call it: always on the thread that made the call, never on a worker
 * thread, and never while a lock of this module is held, so it may call
 * this module again (those calls report to the same hook).
 * Each call reports a sequence that starts with done_bytes 0 (once the
 * header is read, for the reader), grows strictly, at most about once per
 * MiB as chunks complete, and ends with done_bytes == total_bytes when the
 * call succeeds; a failing call stops short of total_bytes.
 * total_bytes: the input length for the writer (twice that with verify,
 * the check counting as the second half), the header's uncompressed
 * length for the reader.
 * The hook must not throw.  Returns 0.  Thread-safe (per thread).
 */
GEN_API int gen__compress_set_progress(gen_compress_progress_cb cb, void *context);

GEN_EXTERN_C_END

#endif
