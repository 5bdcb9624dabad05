/*
 * gen_fs.h - the file-system utilities.
 *
 * The module owns the open-file table: every buffered stream opened through
 * gen__fs_fopen is registered with the place (source file and line) that
 * opened it, so that a host can list what is still open and find leaks.  On
 * top of it come whole-file reads and writes, a line reader for lines of any
 * length, a quick ASCII test, small path operations, the initial directory,
 * directory listings, a depth-first search by name and the tree walk.
 *
 * Statuses are those of gen_fs: 2001 failed check or system call, 2003 size
 * cannot be determined / not found, 2004 path cannot be examined, 2006
 * directory cannot be listed, 2007 cannot open for reading, 2008 cannot open
 * for writing, 2009 read failure, 2010 write failure, 2016 stream not in the
 * open-file table, 2017 not a directory, 2019 memory, 2020 no stream given or
 * not a regular file; the walk also returns 14502 (an entry found during the
 * walk cannot be examined).
 *
 * Many operations, after a failed system call on a path, write the file
 * error report "file/dir causing error #<errno> : <path>" (severity
 * INTERNAL) besides the system-call report.
 *
 * Thread safety: the open-file table, the initial directory and the buffer
 * behind gen__fs_getcwd are module state without a lock; the host serialises
 * opening, closing and listing.  The other operations keep no state.
 *
 * Memory that the operations need for their own work and cannot get (the
 * path lists of the search, the walk and the listings) gives 2019 after the
 * report "((ullong)(_new_buf) > 1000)"; no C++ exception leaves the
 * module.
 *
 * Buffers and texts handed to callers are tracked allocations (gen_mem):
 * release them with gen__mem_free, lists with gen__str_list_text_free.
 */
#ifndef GEN_FS_H
#define GEN_FS_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

/* ---------------------------------------------------------------------
 * Open-file table
 * --------------------------------------------------------------------- */

/* Capacities of the texts kept per open stream (terminator on top). */
#define GEN_FS_ENTRY_MODE_LEN   4
#define GEN_FS_ENTRY_PATH_LEN   512
#define GEN_FS_ENTRY_FILE_LEN   127

/* Opens a stream and registers it with the opener's file and line (file is
 * kept as the caller's pointer: pass a string literal).  A mode without "b"
 * or "t" gets "b" appended; the table keeps that mode text (cut to 4
 * characters).  Binary and text mode are the same stream on this platform.
 * The stream's descriptor is not inherited by programs the host starts.
 * Returns the stream, or null after the file error report and the "fopen"
 * system-call report (empty or bad path, open failure, full table: at most
 * 8262 streams at once, refused with the report "fopen_buf.alloc < 10000").
 * Close it with gen__fs_fclose. */
GEN_API FILE *gen__fs_fopen(const char *path, const char *mode, const char *file, int line);

/* Releases the stream's entry and closes the stream.  Returns 0; 2020 for a
 * null stream and 2016 for a stream not in the table (left open), both after
 * the message "gen__fs_fclose/ error at file <file> - line <line>"; 2010 when
 * the stream's final flush fails (the entry is released and the stream
 * closed all the same). */
GEN_API int gen__fs_fclose(FILE *fp, const char *file, int line);

/* Writes one log line (level 2) for the occupied slot numbered slot, or for
 * every occupied slot when slot is negative:
 * "%2d file %-50s opened for %-2s (from %-25s line %5d)". */
GEN_API void gen__fs_list_opened(int slot);

/* Replaces the entry's path with dir and its file text with file (each cut
 * to its capacity after a report; null stores "").  Returns 0, 2020 for a
 * null stream, 2016 when the stream is not in the table. */
GEN_API int gen__fs_update_entry(FILE *fp, const char *dir, const char *file);

/* Copies the entry's texts into the non-null destinations: path (at least
 * GEN_FS_ENTRY_PATH_LEN + 1 bytes), file (GEN_FS_ENTRY_FILE_LEN + 1) and mode
 * (GEN_FS_ENTRY_MODE_LEN + 1).  Returns 0, 2020, 2016 (destinations
 * untouched on failure), 2001 for a destination that fails the check. */
GEN_API int gen__fs_get_entry(FILE *fp, char *path, char *file, char *mode);

/* ---------------------------------------------------------------------
 * Whole-file I/O and file tests
 * --------------------------------------------------------------------- */

/* Reads the whole file into a new buffer (no terminating zero; null for an
 * empty file) that the caller frees with gen__mem_free; *len_p receives the
 * size when len_p passes the check.  Reads that return less than asked, or
 * are interrupted by a signal, are continued until the size is read.
 * Returns 0; 2007 for a missing file ("File %s does not exist") or one that
 * cannot be opened; 2003 for a file too large for a 32-bit length; 2009 for
 * a read error or a file that ends before its size (a directory, a file cut
 * short meanwhile); 2019 for memory; 2001 for a bad pointer.  Outputs are
 * untouched on failure. */
GEN_API int gen__fs_file_read(const char *path, char **buf_p, int *len_p);

/* Creates or truncates the file (permission 0664 before the umask) and
 * writes len bytes of data; writes that take less than given, or are
 * interrupted by a signal, are continued until every byte is written.
 * Returns 0; 2008 when the file cannot be opened; 2010 when the system
 * refuses the rest (no space, file size limit: the file then holds what was
 * written) or the close fails; 2001 for bad arguments. */
GEN_API int gen__fs_file_write(const char *path, const void *data, int len);

/* The size in bytes, or -1 when it cannot be determined (missing, cannot be
 * examined, or larger than a signed 32-bit count). */
GEN_API int gen__fs_file_size(const char *path);

/* 0 does not exist, 1 file (anything that is not a directory), 2 directory. */
GEN_API int gen__fs_file_type(const char *path);

/* Reads one line with its line feed into *line_p, a buffer of *len_p bytes
 * that grows by 256 bytes as needed (a null *line_p starts a zeroed buffer of
 * 256).  The buffer and its size stay with the caller for the next call; the
 * caller frees the buffer with gen__mem_free.  At the end of the file the
 * line is empty.  Returns 0; 2001 for bad arguments; 2019 for memory (the
 * buffer is then released: *line_p is null and *len_p 0); 2009 when the
 * stream reports a read error. */
GEN_API int gen__fs_read_line(FILE *fp, char **line_p, int *len_p);

/* Clears *is_ascii, then samples 5000 bytes at the offsets 0, 25000, 50000,
 * ... and sets it when no sampled byte is 128 or above (an empty file is
 * ASCII).  Returns 0; 2020 when the path is not a regular file; 2003 when its
 * size cannot be determined; 2007 when it cannot be opened; 2009 for a read
 * error; 2019 for memory; 2001 for bad pointers. */
GEN_API int gen__fs_is_ascii_file(const char *path, unsigned char *is_ascii);

/* *same_p receives 1 when both paths name the same file (equal texts, or the
 * same absolute path), else 0.  Returns 0, or 2001 for bad pointers. */
GEN_API int gen__fs_same(const char *path1, const char *path2, unsigned char *same_p);

/* 1 when the name is a valid file name (not empty, fewer than 256 bytes, no
 * white space and only graphic characters), 0 when not; 2001 for a pointer
 * that fails the check. */
GEN_API int gen__fs_val_filename(const char *name);

/* The current directory in a module buffer of 513 bytes (overwritten by the
 * next call), or null when it cannot be had or does not fit. */
GEN_API const char *gen__fs_getcwd(void);

/* Records the current directory as the initial directory (at most 511
 * characters; a longer one is cut after a report).  A directory of the form
 * "/c=/work" becomes "c:/work"; one trailing "/" is dropped (except for "/"
 * itself).  Returns 0, or 2001 when the current directory cannot be had. */
GEN_API int gen__fs_set_init_path(void);

/* Copies the initial directory ("" until set) into dst (at least 512
 * bytes).  Returns 0, or 2001 for a bad pointer. */
GEN_API int gen__fs_get_init_path(char *dst);

/* ---------------------------------------------------------------------
 * Directory listing, search by name and tree walk
 * --------------------------------------------------------------------- */

/* Listing kinds of gen__fs_dir. */
#define GEN_FS_DIR_ALL        0   /* files and directories */
#define GEN_FS_DIR_FILES      1   /* files only */
#define GEN_FS_DIR_DIRS       2   /* directories only */
#define GEN_FS_DIR_PLAIN      3   /* files only, no name beginning with "." */

/* Lists the names in the directory path (fewer than 512 characters) that
 * match pattern (null, "" or "*" match all; "~expr" is a regular expression
 * matched case-sensitively; a pattern with "*" is a case-insensitive
 * wildcard; anything else is compared ignoring case), "." and ".." left out,
 * filtered by kind (any other kind lists all; for kinds 1 to 3 an entry that
 * has vanished when it is examined is kept).  *list receives the names in
 * ascending byte order and *num_list their count; an empty result is a null
 * list and 0.  The caller frees the list with gen__str_list_text_free.
 * Returns 0; 2006 when the directory cannot be listed (file error report);
 * 2019 for memory; 2001 for bad arguments; the status of a failed existence
 * test.  After a failed argument check the outputs are untouched; after
 * any other failure they are null and 0. */
GEN_API int gen__fs_dir(const char *path, const char *name, char ***list, int *num_list, int kind);

/* Depth-first search below path for an entry called name, directories in
 * listing order.  The root itself matches when its leaf is name.  Symbolic
 * links are followed, but a directory already on the way down (same device
 * and inode: a link to itself or to an ancestor) is not searched again, so
 * link cycles end.  npath (at least 512 bytes) receives the found path.  Returns 0 when found; 2003 when
 * the name is not in the tree; 2017 when the root is neither a directory
 * nor the entry; 2004 when the root cannot be examined; 2006 when the root
 * cannot be listed; 2001 for bad pointers.  Subdirectories that cannot be
 * listed only count as not holding the name; child paths longer than 511
 * characters are reported and skipped. */
GEN_API int gen__fs_find(const char *path, const char *name, char *npath);

/* One record of a tree walk.  Records are in pre-order: a directory is
 * followed by its subtree, its non-directories first (in listing order),
 * then its subdirectories (in listing order), each followed by its own
 * subtree.  The id is the record's index; ids are 16-bit, so a walk holds at
 * most 32767 records.  Sizes are byte counts that stop at 2147483647
 * instead of wrapping; a directory's size is the sum of the sizes of all
 * records below it.  Times are seconds since 1970.  The record is packed to
 * 4-byte alignment (the alignment of tracked blocks); the offsets are the
 * natural ones (128 bytes a record). */
#pragma pack(push, 4)
typedef struct gen_fs_parse_dir_rec {
    char          name[100];   /* leaf name, at most 99 characters */
    int16_t       id;          /* index in the array */
    int16_t       level;       /* 0 for the root */
    int16_t       parent_id;   /* -1 for the root */
    unsigned char is_dir;      /* 1 for a directory */
    int32_t       size;
    int64_t       atime;
    int64_t       mtime;
} gen_fs_parse_dir_rec;
#pragma pack(pop)

/* Largest number of records of one walk. */
#define GEN_FS_PARSE_DIR_MAX 32767

/* Walks the tree below path without limit (as gen__fs_parse_dir_ml with the
 * limit 2147483647; one trailing "/" or backslash is left out, path is not
 * changed). */
GEN_API int gen__fs_parse_dir(const char *path, gen_fs_parse_dir_rec **parse_dir_p, int *parse_dir_len_p);

/* Walks the tree below path (one trailing "/" or backslash is removed in
 * place, unless path is that one character) into a new record array (*parse_dir_p, a tracked allocation the caller frees with
 * gen__mem_free) of *parse_dir_len_p records.
 * limit >= 0: records down to level limit, entering only directories above
 * it (0 gives the root alone).  limit -n: any depth, but a directory is
 * entered only while the records made so far, its own included, are at most
 * n.  Symbolic links are followed; a directory that is its own ancestor is
 * recorded but not entered.
 * Returns 0; 2004 when the root cannot be examined; 14502 when an entry
 * found in a directory cannot be examined; 2001 when a directory cannot be
 * listed, when the walk would pass 32767 records, or for bad pointers; 2019
 * for memory.  A walk that fails part-way leaves the records made so far in
 * the caller's array (the count tells how many); child paths longer than
 * 999 characters are reported and left out. */
GEN_API int gen__fs_parse_dir_ml(char *path, int limit, gen_fs_parse_dir_rec **parse_dir_p,
                                 int *parse_dir_len_p);

/* The path of record index: the names from the root record down, joined
 * with "/" (each name cut to 299 characters, the whole to 511), so it starts
 * with the root's leaf name.  *path_p receives a tracked copy the caller
 * frees.  parse_dir_len is used only to refuse an index beyond it when it is
 * positive.  Returns 0; 2001 for bad arguments, a broken parent chain or more
 * than 511 levels; 2 when the copy cannot be made. */
GEN_API int gen__fs_parse_dir_get_path(const gen_fs_parse_dir_rec *parse_dir, int parse_dir_len, int index,
                                       char **path_p);

/* Copies the leaf name that a walk of path gives its root record into dst
 * (at least 100 bytes; one trailing "/" or backslash of path is left out).  Returns 0, or the walk's status (2004 for a path
 * that cannot be examined, 2001 for a bad pointer). */
GEN_API int gen__fs_parse_dir_get_file_name(const char *path, char *dst);

/* ---------------------------------------------------------------------
 * Copying (the least the log needs for now)
 * --------------------------------------------------------------------- */

/* Copies a file's bytes to dst in blocks of 64 KiB; times and permissions
 * of the source are not copied.  When dst names the source itself (the same
 * text, or another name of the same file: a hard link, a symbolic link,
 * "d/./f"), there is nothing to do: the file is left untouched and the
 * result is 0.
 * A new dst, or an existing plain file with no other name, is replaced only
 * once the copy is complete: the bytes go to a new file beside it, which
 * takes the old file's permission bits and owner and is then renamed over
 * it, so a failed copy leaves dst as it was (or absent).  Any other dst (a
 * symbolic link, a file with other names, a device) is truncated and
 * written in place, so every name of it sees the new bytes.
 * Returns 0; 2007 when the source cannot be opened; 2008 when dst cannot be
 * created or put in place; 2009 for a read error; 2010 for a write error
 * (no space, file size limit) or a failed close; 2001 for bad pointers.
 * Each failure writes the system-call report and the file error report of
 * the path concerned.  Keeps no state; concurrent writers of dst are the
 * host's to order. */
GEN_API int gen__fs_copy_file(const char *src, const char *dst);

GEN_EXTERN_C_END

#endif

/* =====================================================================
 * External archivers and compressors (gen_fs_archive.cpp)
 *
 * Job directories and files are packed into and unpacked from tar and zip
 * archives, and single files are compressed, by the real external programs
 * whose paths the host hands to gen__fs_set_vars (GNU tar, 7z, zip, unzip,
 * gzip, gunzip, compress, uncompress), or by the site's zip and unzip
 * scripts.  The program paths are module state (process-wide, set once at
 * start-up; not thread-safe).
 *
 * How the programs run here:
 *   - Through the process module (posix_spawn on an argument vector, never
 *     a shell); each path is one argument, exactly as normalised; a path or
 *     member name that begins with "-" is passed as "./" + name.
 *   - Standard input is /dev/null, so an overwrite prompt can never hang a
 *     batch host (7z then gives up with exit code 255, unzip answers "none"
 *     with exit code 1).
 *   - Packing runs get their working directory as a spawn setting; the
 *     host's own working directory never changes, and a relative archive
 *     path is made absolute against it first.
 *   - Programs carry no executable suffix on this platform.
 *   - 7z and zip in packing mode 1 run inside the source with the member
 *     ".", so the archive holds the source's contents whichever program
 *     packed it.
 *   - The zip-unpack fallback through tar is kept, but GNU tar cannot read
 *     zip archives: it fails harmlessly (exit code 2).
 *   - Site scripts run through the C shell as {csh, -f, script, source,
 *     destination}, without a command text.
 *   - After a successful unpack the destination and every directory and
 *     regular file below it are opened to all users (permission bits 0777);
 *     a symbolic link below it is never followed (a link to /etc cannot
 *     open /etc), and devices, FIFOs and sockets are left as they are.
 *   - Compressor output goes to a temporary file beside the target
 *     (exclusive create) that replaces the target only when the run counts
 *     as done; input and output may name the same file.
 * Statuses: 2001 failed precondition or check, 2003 missing required
 * program or unreadable source, 2007 a file of the compressor cannot be
 * opened, 2015 a compressor ended with an unaccepted exit code; an
 * archiver's own exit code when it is not accepted; 14501 (traced) for a
 * path of 512 characters or more (message 2155; nothing runs).
 * ===================================================================== */
#ifndef GEN_FS_ARCHIVE_DECLS
#define GEN_FS_ARCHIVE_DECLS

#include "gen/gen_err.h"   /* gen_var */

GEN_EXTERN_C_BEGIN

/* Archive operation codes of gen__fs_tar. */
#define GEN_FS_TAR_PACK          0   /* pack into a tar file: 7z, then tar */
#define GEN_FS_TAR_UNPACK        1   /* unpack a tar file: 7z, then tar */
#define GEN_FS_ZIP_PACK          2   /* pack into a zip file: 7z, then zip */
#define GEN_FS_ZIP_UNPACK        3   /* unpack a zip file: unzip, then tar */
#define GEN_FS_ZIP_PACK_SCRIPT   4   /* pack into a zip file by the site script */
#define GEN_FS_ZIP_UNPACK_SCRIPT 5   /* unpack a zip file by the site script */

/* Packing modes of gen__fs_tar. */
#define GEN_FS_PACK_ENTRY        0   /* the source itself, under its own name */
#define GEN_FS_PACK_CONTENTS     1   /* the contents of the source directory */

/* Sets the program paths from (name, value) pairs, names ignoring letter
 * case: "Gen_fsNtarFilePath", "Gen_fsN7zFilePath", "Gen_fsNgzipFilePath",
 * "Gen_fsNgunzipFilePath", "Gen_fsNunzipFilePath", "Gen_fsNzipFilePath",
 * "Gen_fsNcompressFilePath", "Gen_fsNuncompressFilePath" (programs; 7z and
 * zip optional) and "Gen_fsNzipScrFilePath", "Gen_fsNunzipScrFilePath"
 * (scripts, stored without a test).  A missing required program: message
 * 187, the report "ex", its path cleared, 2003 (the pairs after it are not
 * applied).  A missing optional one: message 206, applied all the same.
 * An unknown name: the report "0" and message 169; skipped.  0; 2001 for a
 * null table or a negative count; 14501 (traced) for a path that is too
 * long. */
GEN_API int gen__fs_set_vars(const gen_var *args, int num_args);
/* Packs or unpacks (see the codes above) source into destination.  Each
 * program's preconditions are checked first (message 2659 unreadable
 * source, 2665 destination not writable, 2672 missing program: 2001,
 * nothing runs); a failed first try falls back to the second program, whose
 * failure is returned.  tar and 7z exit codes 0 and 1 are success when
 * packing; an unpack by them that exits non-zero counts as done only when
 * new sub-directories appeared in the destination.  0; 2001; 2003; the
 * program's exit code; 2001 with extended text 2426 for a zip script that
 * did not succeed; 2003 for a missing unzip script; 2001 for a failed unzip
 * script. */
GEN_API int gen__fs_tar(const char *source, const char *destination, int tar_mode, int tar_opt);
/* Packs source (mode 0) into zip: by the site script when
 * "iol_zip_unzip_by_script" is true, else code 2. */
GEN_API int gen__fs_create_zip(const char *source, const char *zip);
/* Creates destination (0777, missing parents too), then unpacks zip into
 * it: by the site script or code 3. */
GEN_API int gen__fs_extract_zip(const char *zip, const char *destination);
/* *flag is 1 when the zip program's path exists, else 0.  0; 2001 for a bad
 * pointer. */
GEN_API int gen__fs_zip_exists(int32_t *flag);
/* *flag is the value of "iol_zip_unzip_by_script" (0 when absent).  0;
 * 2001 for a bad pointer; the read's status (traced). */
GEN_API int gen__fs_should_compress_with_script(unsigned char *flag);

/* Compressors: the program reads in on its standard input and writes out
 * through a temporary file beside it.  compress and gzip that exit
 * non-zero leave the file uncompressed: 0 with the done flag 0, out
 * unchanged and in kept; gunzip exit code 2 (trailing garbage) is success;
 * any other non-zero exit code logs message 2152 and gives 2015.  A missing
 * program path: the report naming it, message 2071/2064/2078/2085, 2001.
 * Files that cannot be opened: 2007.
 * gen__fs_compress_file: when "iol_compress_jdb_files" is false and a flag
 * pointer is given, *flag becomes 0 and nothing runs; with a flag pointer
 * *flag receives the done flag; without one, in is deleted when done. */
GEN_API int gen__fs_compress_file(const char *in, const char *out, unsigned char *flag);
GEN_API int gen__fs_uncompress_file(const char *in, const char *out);
/* gzip; in is deleted when done and writable (never when it is out). */
GEN_API int gen__fs_gzip_file(const char *in, const char *out, unsigned char *flag);
GEN_API int gen__fs_gunzip_file(const char *in, const char *out);
/* As gen__fs_uncompress_file. */
GEN_API int gen__fs_expand_file(const char *in, const char *out);
/* As gen__fs_compress_file, with the site zip script: done when the script
 * exits with 0 (else message 2336, done 0, source kept). */
GEN_API int gen__fs_compress_file_by_script(const char *source, const char *zip, unsigned char *flag);
/* Unpacks zip into destination with the site unzip script: 0; 2003 after
 * message 187 when the script is missing; 2001 after message 2310 when it
 * fails. */
GEN_API int gen__fs_uncompress_file_by_script(const char *zip, const char *destination);

GEN_EXTERN_C_END

#endif /* GEN_FS_ARCHIVE_DECLS */
