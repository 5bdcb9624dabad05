/*
 * gen_crypt.h - the encrypted-buffer format and string encryption.
 *
 * The module owns:
 *   - the encrypted-buffer format: a 4-character method field ("%04X" of the
 *     method word), an encrypted header block, then the data in blocks, each
 *     encrypted under a fresh random key that travels, itself encrypted, in a
 *     block header padded with random bytes.  The cipher is Blowfish in ECB
 *     mode started from the initial tables of one of eight built-in parameter
 *     sets.  Binary form, or text form (upper-case hexadecimal, a line feed
 *     after every 80 characters);
 *   - the string encryption: single DES in ECB mode under one 8-byte key;
 *   - the key settings: the header key and the block-header key of every
 *     parameter set and the DES key of the string encryption.
 *
 * Method word (16 bits): bits 0-7 parameter set 0 to 7; 0x100 text form;
 * 0x1000 random-size blocks (clear: blocks of whole lines); the other bits
 * are carried in the method field unchanged.
 *
 * Status codes: 801001 for every failed check (with the internal-check
 * report), 801002 when memory cannot be obtained.  On failure the output
 * area may hold a partial result; out-lengths are written only on success.
 *
 * Key settings.  Every key has a built-in default; files written with the
 * defaults are readable by every installation that keeps them.  A host
 * replaces keys with gen__crypt_set_keys / gen__crypt_set_string_key, or a
 * site names a keys file in the environment variable OMBRA_CRYPT_KEYS; that
 * file is read once, on the first call of any operation of this module
 * (before a host's own settings, which therefore win).  Keys file format,
 * one setting a line, blank lines and lines starting with "#" ignored,
 * fields separated by blanks or tabs:
 *     header_key <set 0-7> <hex>        16 to 56 bytes (32 to 112 digits)
 *     block_header_key <set 0-7> <hex>  16 to 56 bytes
 *     string_key <hex>                  8 bytes (16 digits): odd parity in
 *                                       every byte, not a weak or
 *                                       semi-weak DES key
 * Settings a file does not name keep their values.  A file that cannot be
 * read or has a bad line changes nothing and is reported in the log; when
 * the file named by OMBRA_CRYPT_KEYS is such a file the keys are unusable:
 * the buffer operations fail with 801001 and the string operations with -2,
 * until a host sets the keys, reads a good file or resets to the defaults
 * (rather than quietly writing data under keys the site did not choose).
 *
 * What the encrypted-buffer format protects against: it keeps data from
 * casual reading and editing (a file viewer or text editor shows nothing
 * useful, and a hand-edited buffer fails to decrypt).  It does NOT detect
 * tampering - there is no authentication code, so a changed buffer can
 * decrypt to changed data without an error - and it does not protect
 * against a determined attacker: the cipher runs in ECB mode and the keys
 * are built into every installation unless a site replaces them.  Do not
 * rely on it for secrets or for integrity; the string encryption (single
 * DES) is weaker still.
 *
 * Random values (block keys, garbage, padding, the header's work-area size,
 * filler letters) come from the library's own generator (xoshiro256**, one
 * state per thread), seeded from the operating system's random source on a
 * thread's first use and again in a child process after fork, so a child
 * never repeats its parent's values and no two runs repeat each other.  The
 * C runtime's rand() is never called: the host's rand() sequence stays
 * its own.
 *
 * Thread safety: the buffer and string operations share no state except the
 * key settings and the thread count, which are read-mostly: every call copies the keys it needs
 * under a shared lock when it starts, and the setting operations take the
 * lock exclusively.  All operations of this header may run on several
 * threads at once.  No C++ exception leaves an operation: memory that runs
 * out inside gives 801002 (-3 for the string operations).
 */
#ifndef GEN_CRYPT_H
#define GEN_CRYPT_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

#define GEN_CRYPT_PARAM_SET_MASK   0xFFu     /* parameter set, 0 to 7 */
#define GEN_CRYPT_TEXT_FORM        0x100u    /* hexadecimal text, 80-character lines */
#define GEN_CRYPT_RANDOM_BLOCKS    0x1000u   /* random-size blocks */

/* Encrypts decr_length bytes of decr_buffer (null allowed for length 0) into
 * encr_buffer, whose capacity is encr_buffer_alloc bytes (use
 * gen__crypt_encrypt_max_len), and stores the result length in
 * *encr_length.  The method word must be at most 0xFFFF and its method
 * field readable back (a letter is allowed only in the second digit from
 * the right).  Stretches without line feeds longer than the block limit are
 * cut into blocks of 9,999,999 bytes, and the header's work-area size is
 * kept to the 8 digits a reader accepts, so every result is readable.  In
 * the text form the exact text length is checked against the capacity as
 * well as the estimate 2n + 1 + n / 80.  Returns 0, 801001, 801002.
 * Thread-safe. */
GEN_API int gen__crypt_encrypt_buffer(uint32_t method, const void *decr_buffer, int32_t decr_length,
                                      int32_t encr_buffer_alloc, void *encr_buffer,
                                      uint32_t *encr_length);

/* Decrypts an encrypted buffer of encr_buffer_length bytes (at least 4) into
 * decr_buffer of capacity decr_buffer_alloc and stores the plaintext length
 * in *decr_length.  The method is read from the buffer; the method argument
 * is not used.  A damaged buffer gives 801001 and nothing is read or written
 * outside the two areas.  Returns 0, 801001, 801002.  Thread-safe. */
GEN_API int gen__crypt_decrypt_buffer(uint32_t method, const void *encr_buffer,
                                      int32_t encr_buffer_length, int32_t decr_buffer_alloc,
                                      void *decr_buffer, uint32_t *decr_length);

/* Sets how many threads gen__crypt_encrypt_buffer and
 * gen__crypt_decrypt_buffer use for a buffer of 1 MiB or more: 1 works on
 * the calling thread only, 0 restores the default (one per processor).
 * The random values, block headers and checks are always made on the
 * calling thread in the order of the format; only the encryption and
 * decryption of the block data (and the hexadecimal conversion of the text
 * form) are shared out, so the result does not depend on the count.  The
 * threads live only during a call.  Returns 0, or 801001 for a negative
 * count.  Thread-safe. */
GEN_API int gen__crypt_set_threads(int32_t count);

/* The thread count now in force (the default resolved), at least 1. */
GEN_API int32_t gen__crypt_get_threads(void);

/* Stores in *max_len a capacity that suffices for encrypting input_length
 * bytes with the method (inputs whose lines are at least 2 bytes long on
 * average).  Returns 0 or 801001 (bad method, negative length, or an
 * estimate beyond 2^31 - 1; *max_len untouched).  Thread-safe. */
GEN_API int gen__crypt_encrypt_max_len(uint32_t method, int32_t input_length, int32_t *max_len);

/* 0 when the encrypted buffer (at least 4 bytes) was written with the
 * parameter set param_set; 801001 without a report when it was written with
 * another set; a damaged method field gives 801001 as in the reader. */
GEN_API int gen__crypt_check_method(int32_t param_set, const void *encr_buffer);

/* Stores 2048 - used_length in *filler_length, or 0 when that would be less
 * than 11.  Returns 0 (801001 when filler_length fails the check). */
GEN_API int gen__crypt_filler_length(int32_t used_length, int32_t *filler_length);

/* Writes filler_length random upper-case letters and a terminating zero into
 * buffer (filler_length + 1 bytes).  Returns 0, or 801001 for a length of 0
 * or less or a bad pointer. */
GEN_API int gen__crypt_create_filler(int32_t filler_length, char *buffer);

/* Key settings (see the top of this header). */

/* Replaces the header key and the block-header key of parameter set
 * param_set (0 to 7).  A null key restores that key's built-in value (its
 * length is then ignored); otherwise the length must be 16 to 56 bytes.
 * Returns 0 or 801001 (nothing changed).  Thread-safe. */
GEN_API int gen__crypt_set_keys(int32_t param_set, const uint8_t *header_key,
                                int32_t header_key_length, const uint8_t *block_header_key,
                                int32_t block_header_key_length);

/* Replaces the 8-byte DES key of the string encryption; null restores the
 * built-in key.  A key that fails DES key checking (parity, weak and
 * semi-weak keys) is refused.  Returns 0 or 801001.  Thread-safe. */
GEN_API int gen__crypt_set_string_key(const uint8_t *key);

/* Reads a keys file (format at the top of this header) and applies all of
 * the settings it names, or none when it cannot be read or has a bad line
 * (the line is named in the log).  Keys the file does not name keep the
 * values in force when it is applied, also those another thread set while
 * the file was read.  Returns 0, 801001, 801002.  Thread-safe. */
GEN_API int gen__crypt_read_keys_file(const char *path);

/* Restores every key to its built-in value.  Thread-safe. */
GEN_API void gen__crypt_reset_keys(void);

/* String encryption.  Both allocate the result with the C runtime's malloc
 * (one byte longer than the data, zero-filled, so it is always followed by
 * a zero byte); the caller releases it with free().  *out is set to null
 * first (unless a pointer fails the check) and to the new area as soon as it
 * exists, also when a later step fails.  No log reports are written.
 * Results: -1 invalid argument (pointer check, empty text, ciphertext
 * length not a positive multiple of 8), -2 key refused by DES key checking
 * (or the keys file is unusable), -3 no memory.  Thread-safe. */

/* Encrypts the text, zero-padded to a multiple of 8; returns the ciphertext
 * length (the text length rounded up to a multiple of 8). */
GEN_API int crypt_encrypt_string(const char *text, char **cipher);

/* Decrypts length bytes; returns the text length (bytes before the first
 * zero byte of the decrypted data). */
GEN_API int crypt_decrypt_string(const char *cipher, int length, char **text);

GEN_EXTERN_C_END

#endif
