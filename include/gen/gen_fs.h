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
 * records below it.  Times are seconds since 1970.  The record keeps its
 * packed layout (4-byte packing, 128 bytes a record). */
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

/* =====================================================================
 * Copy, compare, delete, rename and directories; protected files and
 * binary buffer files; temporary names; file inspection
 * ===================================================================== */

/* ---------------------------------------------------------------------
 * Copy, compare, delete, rename and directories
 *
 * Paths use "/".  Working paths are held in fields of 511 characters (499
 * for the pattern copy): a longer path is refused with 2001 after the
 * report "((path)?(int)strlen(path):0) <= (sizeof(new_path)-1)" (or its
 * path1 / path2 form) and nothing is touched.  None of these operations
 * keeps state; none is safe against another process changing the same
 * tree meanwhile.
 * --------------------------------------------------------------------- */

/* Copies a file's bytes to path2 (inside the kernel where it can, else in
 * blocks of 64 KiB); times and permissions of the source are not copied.
 * When path2 names the source itself (the same text, or another name of
 * the same file: a hard link, a symbolic link, "d/./f"), there is nothing
 * to do: the file is left untouched and the result is 0.
 * A new path2, or an existing plain file with no other name, is replaced
 * only once the copy is complete and on the disk: the bytes go to a new
 * file beside it (created exclusively, never through a link), which takes
 * the old file's permission bits and owner, is synced and then renamed
 * over it, so a failed copy leaves path2 as it was (or absent).  Any other
 * path2 (a symbolic link, a file with other names, a device) is truncated
 * and written in place, so every name of it sees the new bytes.
 * Returns 0; 2007 when the source cannot be opened; 2008 when path2 cannot
 * be created or put in place; 2009 for a read error; 2010 for a write
 * error (no space, file size limit), a failed sync or close; 2001 for bad
 * pointers.  Each failure writes the system-call report and the file error
 * report of the path concerned. */
GEN_API int gen__fs_copy_file(const char *path1, const char *path2);

/* Copies a file (as gen__fs_copy_file) or a directory tree to path2.
 * Directories are created with permission 0775 (an existing one is taken);
 * symbolic links inside the tree are copied as links with the same text,
 * never followed; pipes and devices are left out.  A source that is itself
 * a link to a directory (the root the caller names) is followed.  A target
 * that is the source or lies inside it is refused with 2001 (report
 * "(target_outside_source)"), nothing copied.  Files new to the target
 * are made at their names (removed again when their copy fails); files
 * that exist are replaced as by gen__fs_copy_file; the file system is
 * flushed to the disk once, when the copy is complete (2010 when that
 * fails).  Returns 0; 2004 when the
 * source cannot be examined; 2005 when a directory cannot be created; 2006
 * when one cannot be listed; the copy statuses above.  A failure stops the
 * copy and leaves what was copied so far. */
GEN_API int gen__fs_copy_dir(const char *path1, const char *path2);

/* Copies what of the tree path1 matches pattern to path2.  The pattern is
 * cut at every "*": its pieces must be found in the path in order (lower
 * case both), the first at its very start unless the pattern begins with
 * "*"; a path that runs out while pieces remain still matches.  A
 * directory is entered only when its own path matches.  Each file copied
 * adds 1 to *count when count passes the check.  Links are copied as
 * links.  Returns 0 (also when path1 does not match); 2004, 2005, 2006 and
 * the copy statuses; 2001 for bad pointers or paths of 500 characters or
 * more. */
GEN_API int gen__fs_copy_wild(const char *path1, const char *path2, const char *pattern, int *count);

/* 1 when both files hold the same bytes (two empty files too), else 0:
 * also when one cannot be opened (reported) or read. */
GEN_API int gen__fs_comp_files(const char *path1, const char *path2);

/* Deletes path: mode 0 removes the file, link or whole tree; mode 1 empties
 * the directory and keeps it.  A path whose last component is empty, "."
 * or ".." is refused with 2001 (report "(ok)" and the file error report).
 * An empty or missing path is done: 0.  Symbolic links are never followed:
 * a link is removed as a link (a dangling one too); a link inside the tree
 * is removed, the directory it names stays untouched.  path is the
 * caller's (its separators are made native in place).  Returns 0; -1 for
 * mode 1 on a path that is no directory; 2004 when an entry cannot be
 * examined; 2006 when a directory cannot be listed; 2012 when a file
 * cannot be deleted; 2013 when a directory cannot be removed; 2001 for a
 * bad pointer, another mode ("(mode & 0)") or a path of 512 characters or
 * more.  A failure stops the removal and leaves the rest in place. */
GEN_API int gen__fs_deldir(char *path, int mode);

/* As gen__fs_deldir, except that failures of the deletion itself are only
 * reported, never returned (0); bad arguments and names are still 2001. */
GEN_API int gen__fs_deldir_silent(char *path, int mode);

/* Renames path1 to path2 in one step: an existing target file is replaced
 * atomically and is never removed before.  Across file systems the file,
 * link or tree is copied (keeping permission bits; files go into place
 * as gen__fs_copy_file does) and the source deleted only after a complete
 * copy.  Returns 0; 2011 for any other failure of the rename (report
 * "Error when renaming <path1> to <path2>"); the copy and delete statuses
 * of the fallback; 2001 for bad pointers. */
GEN_API int gen__fs_rename(const char *path1, const char *path2);

/* Creates every missing directory of path (permission perm, or 0777 when
 * the boolean configuration parameter "get_user_dir_mask" is declared and
 * set; a leading "/" or "//host/" is not created).  A directory that
 * exists, or that another process creates meanwhile, is taken.  With
 * create_file, the last component is created or truncated as a file
 * instead and *fd_p receives its open descriptor (close it with
 * gen__unix_close); otherwise *fd_p, when fd_p passes the check, receives
 * -1.  Returns 0; 2005 when a directory cannot be created; 2014 when the
 * file cannot; 2001 for a bad pointer, a path with no component, or a
 * path of 512 characters or more.  The descriptor is not inherited by
 * programs the host starts. */
GEN_API int gen__fs_create_dir(const char *path, uint16_t perm, unsigned char create_file, int *fd_p);

/* gen__fs_create_dir, or with parent_only: creates the directory part of
 * path (up to its last "/" or backslash) with permission 0777, ignoring
 * any failure, and returns 0 (2001 for a bad pointer or a path of 513
 * characters or more). */
GEN_API int gen__fs_create_dir2(const char *path, uint16_t perm, unsigned char create_file, int *fd_p,
                                unsigned char parent_only);

/* The oldest and newest time of kind (0 last access, 1 last modification,
 * 2 last status change; seconds since 1970, 64-bit) of path and, for a
 * directory, everything below it.  Links inside the tree count with their
 * own times and are not entered.  The oldest starts at now, the newest at
 * 0.  Each destination is optional.  Returns 0; 2004; 2006; 2001 for a bad
 * path or another kind ("(mode & 0)"); destinations untouched on
 * failure. */
GEN_API int gen__fs_dir_time(const char *path, int kind, int64_t *oldest_p, int64_t *newest_p);

/* 0 when path does not exist.  An existing file (or link): 2024 without
 * overwrite; with it, it is deleted (2012 when it cannot be).  A directory:
 * 2023 without overwrite; with it, it is removed as by gen__fs_deldir mode
 * 0.  2001 for a bad pointer. */
GEN_API int gen__fs_check_overwrite(const char *path, unsigned char overwrite);

/* 0 when path exists and is not empty, else 1.  When path is missing and
 * its last character is an upper-case letter, the same name with that
 * letter in lower case is tried; when that exists, the caller's character
 * is lowered in place and the answer is that file's.  1 for a bad
 * pointer, an empty path or one of 513 characters or more (reported). */
GEN_API int gen__fs_access_lwr_modify(char *path);

/* *flag_p becomes 1 when path contains "/" or a backslash, else 0.
 * Returns 0, or 2001 for bad pointers. */
GEN_API int gen__fs_is_file_path(const char *path, unsigned char *flag_p);

/* ---------------------------------------------------------------------
 * Protected files and binary buffer files
 *
 * A protected file holds a buffer in the encrypted-buffer format
 * (gen_crypt), compressed first (gen_compress) when the writer asks and the
 * compression succeeds; a buffer of length 0 is an empty file.  With the
 * gzip option the result is stored gzip-compressed as a whole in the file
 * name with ".gz" appended (a standard gzip file): by the host's gzip
 * program when its path was given (gen__fs_set_vars, "Gen_fsNgzipFilePath";
 * a gzip that fails leaves the old ".gz" whole and gives its status, 2015
 * for an exit code it does not accept), else by the library's own gzip
 * writer.  A binary buffer file
 * holds the bytes as they are; its compressed variant is named by the "z"
 * rule: a name with an extension (a "." at position 1 or later after the
 * last "/" or backslash) gets "z" appended unless it already ends in "z"
 * or "Z".
 *
 * Every write goes to a new file beside the target (created exclusively,
 * never through a link), is synced and renamed over the target only when
 * complete: a failure leaves the old file whole, and a replaced file keeps
 * its permission bits (a new one gets 0666 less the umask).  File names
 * are at most 512 characters (".gz" included; 513 for binary buffer
 * files): a longer one is refused with 2001, nothing touched.
 * Buffers handed out are tracked allocations (gen__mem_free).
 * Not thread-safe beyond what the log allows; no module state.
 * --------------------------------------------------------------------- */

/* Writes buffer (length bytes) as a protected file.  The method word is
 * param_set | format_bits (0x100 text form, 0x1000 random-size blocks),
 * plus comp_option when comp_option is non-zero and the compression
 * succeeds (a single bit outside the low byte, 0x100 and 0x1000, e.g.
 * 0x2000); a failed compression writes the data uncompressed after an
 * ERROR message.  Returns 0; 2001 for a bad name, a negative length or a
 * bad buffer with a non-zero length (nothing written), a failed encryption
 * estimate, a failed write (message "error while writing to <name> file"),
 * or a failed removal of the plain file after a gzip write; 2019 for
 * memory; statuses of gen_crypt (8010xx) and gen_compress (8020xx)
 * unchanged. */
GEN_API int gen__fs_write_protected_file(uint32_t param_set, uint32_t comp_option, uint32_t format_bits,
                                         const void *buffer, int32_t length, const char *file_name,
                                         unsigned char gzip);

/* Reads a protected file (or, when it is missing, file_name + ".gz") into
 * a new buffer *buf_p of *len_p bytes followed by one zero byte.  The
 * method comes from the file; comp_option and format_bits are not used.
 * Returns 0 always.  *flag_p is 1 when the file was found and read without
 * failure: an empty file gives 1 with no buffer.  It is 0 (no buffer) when
 * neither file exists, when the file does not begin with a method field,
 * and after any failure (reported in the log): damage, a ".gz" that does
 * not expand, a compressed buffer decoding to another length than its
 * header records, a recorded length the file cannot hold. */
GEN_API int gen__fs_read_protected_file(uint32_t param_set, uint32_t comp_option, uint32_t format_bits,
                                        const char *file_name, void **buf_p, uint32_t *len_p,
                                        unsigned char *flag_p);

/* As gen__fs_read_protected_file, but returns 2022 (flag 0, no buffer)
 * when the file was written with another parameter set than param_set. */
GEN_API int gen__fs_read_and_check_protected_file(uint32_t param_set, uint32_t comp_option,
                                                  uint32_t format_bits, const char *file_name,
                                                  void **buf_p, uint32_t *len_p, unsigned char *flag_p);

/* Writes length bytes of out_str to file_name, or with compressed set (and
 * a name with an extension) to its compressed variant, after which the
 * plain variant is deleted (a failure there is only reported).  Returns 0;
 * 2001 for bad pointers, a negative length, a name too long or a failed
 * write ("error while writing to <name> file"). */
GEN_API int gen__fs_write_binary_buffer(const char *file_name, const void *out_str, int32_t length,
                                        unsigned char compressed);

/* Reads file_name, or when it is missing its other variant (plain for a
 * compressed name, compressed for a plain name with an extension), into a
 * new buffer *inp_str of *inp_str_len bytes followed by ten zero bytes;
 * an empty or missing file gives 0 and no buffer.  Returns 0; 2001 for bad
 * pointers, a name too long, an open failure or memory; 2009 for a read
 * failure.  Outputs are null and 0 on failure. */
GEN_API int gen__fs_read_binary_file(const char *file_name, void **inp_str, uint32_t *inp_str_len);

/* ---------------------------------------------------------------------
 * Temporary names
 *
 * Names are "<dir>/peridot<counter>.<host>.<pid>" or
 * "<dir>/<prefix>-peridot<counter>.<host>.<pid>": the counter in lower-case
 * hexadecimal (it starts at 100000 and is raised before each candidate, so
 * the first name of a process uses 186a1), the host name as a valid entity
 * name ("-" in place of other characters), the process id in decimal.  The
 * directory is the caller's, or the temporary directory ($TMPDIR, else
 * /tmp) when none or "" is given.  Module state (counter, process id, host
 * part) without a lock: the host serialises calls.  A child after fork
 * takes its own process id, so parent and child never make the same names.
 * --------------------------------------------------------------------- */

/* Writes a free temporary name (no entry of that name exists, a link
 * included) into tempname_p (at least 512 bytes).  The file is not
 * created: create it exclusively (O_EXCL) and take another name when that
 * fails.  Returns 0; 2010 when the directory is not a readable and
 * writable directory ("Directory <dir> does not exist") or no free name is
 * found in 2^20 tries; 2001 for a bad pointer or a name of 512 characters
 * or more; the status of a failed host-name lookup. */
GEN_API int gen__fs_tempname(const char *dir, const char *prefix, char *tempname_p);

/* Deletes this process's temporary files and directories from dir_path
 * (entries ending in ".<host>.<pid>" of this host and process; links are
 * removed as links).  Before the process's first name nothing is deleted.
 * Stops at the first entry that cannot be deleted ("unable to delete -
 * <path>") and returns its status; 0 otherwise; the listing's status; 2001
 * for a bad pointer. */
GEN_API int gen__fs_temp_delete(const char *dir_path);

/* As gen__fs_temp_delete; with force set, an entry that cannot be deleted
 * gives a warning and the cleanup goes on. */
GEN_API int gen__fs_temp_delete_force(const char *dir_path, unsigned char force);

/* As gen__fs_temp_delete with gen__fs_deldir_silent: failures of the
 * deletions are reported only. */
GEN_API int gen__fs_temp_delete_silent(const char *dir_path);

/* As gen__fs_temp_delete_silent, keeping the entry whose "<dir>/<name>"
 * equals keep_path or that is the same file as keep_path (device and
 * inode). */
GEN_API int gen__fs_temp_delete_all_but_one_silent(const char *dir_path, const char *keep_path);

/* Removes from dir_path the temporary names (either form above, files,
 * links or whole trees) that were made on this host by a process that no
 * longer runs: the host part must be this host's and no process with the
 * name's id may exist, of any user (a process that still runs keeps its
 * names, this process too; names of other hosts are left alone, since
 * their processes cannot be seen from here).  Entries that are no such
 * name are never touched.  Links are removed as links and never followed,
 * so nothing outside dir_path is touched.  With dry_run set nothing is
 * removed: the names that would be are told.
 * Outputs: *count_p receives the number removed (or that would be), and
 * names_p, when not null, the "<dir>/<name>" paths of them in ascending
 * byte order (null for none), tracked blocks the caller releases with
 * gen__str_list_text_free(*names_p, *count_p).  An entry that cannot be
 * removed gives the warning "unable to delete - <path>,file in use" and
 * the cleanup goes on; the status of the first such failure is returned at
 * the end, with the count and list of what was removed.  When memory for
 * the list runs out, *count_p still tells what was removed, *names_p is
 * null and 2019 is returned.  After a failed argument check the outputs
 * are untouched; after any other failure they are 0 and null.
 * Returns 0; that status; the listing's status (2006 for a directory that
 * cannot be listed, a missing one too); the status of a failed host-name
 * lookup; 2019 for memory; 2001 for bad pointers or an empty directory
 * path or one of 512 characters or more.
 * Uses no module state (the host part is taken again, the temporary-name
 * counter is not used): it may run on any thread, also at the same time as
 * gen__fs_tempname. */
GEN_API int gen__fs_temp_clean(const char *dir_path, unsigned char dry_run, char ***names_p, int32_t *count_p);

/* ---------------------------------------------------------------------
 * File inspection (read-only; no module state)
 * --------------------------------------------------------------------- */

/* *sum receives the sum of all bytes of the file, each a signed 8-bit
 * value, in 32 bits with wrap-around ("AB" gives 131; an empty file 0).
 * Returns 0; 2007 when the file cannot be opened; 2009 for a read error;
 * 2001 for bad pointers.  *sum is untouched on failure. */
GEN_API int gen__fs_file_checksum(const char *path, uint32_t *sum);

/* *datesum_p receives the sum (32 bits, wrapping) of the modification
 * times of the directory's own entries (links not followed; entries below
 * are not entered), 0 for a path that is no directory.  It is -1 after a
 * failure.  Returns 0; 14501 for bad pointers; 2004 when an entry cannot
 * be examined; the listing's status. */
GEN_API int gen__fs_get_dir_datesum(const char *path, int32_t *datesum_p);

/* *encoded_file_p receives the Base64 text of the whole file (a new
 * tracked text the caller frees; "" for an empty file).  Returns 0; 2007
 * for a missing file ("File <path> does not exist") or one that cannot be
 * opened; 2009 for a short read; 2019 for memory; the encoder's status;
 * 2001 for bad pointers.  *encoded_file_p is null on failure. */
GEN_API int gen__fs_encode64(const char *path, char **encoded_file_p);

/* A hexadecimal dump of the lines (per_line bytes each, 1 to 16; negative
 * or above 16 gives 16, 0 gives 1) whose bytes reach start and whose
 * offset is at most end (negative start 0, negative end: no limit).  Each
 * line: "%7d  " offset, "%02X " per byte (three blanks for a missing one),
 * two more blanks after every per_line/2 columns (none for one byte a
 * line), the character column, a line feed, and an empty line after every
 * eighth line of the file.  The character column shows printable ASCII as
 * it is, a multibyte character whole where it begins (its bytes on the
 * next line as "."), every other byte as "."; a character cut by the end
 * of the file shows as ".".  *fbuf_p receives a new tracked text the
 * caller frees; *max_line_length_p the longest line with its line feed(s).
 * Returns 0; 2003 for a missing file ("file not found - <path>"); 2007
 * when it cannot be opened; 2009 for a read error; 2019 for memory; 2001
 * for bad pointers.  Nothing is allocated on failure. */
GEN_API int gen__fs_binary_dump(const char *path, int start, int end, int per_line, char **fbuf_p,
                                int *max_line_length_p);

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
