/*
 * gen_cfg.h - configuration parameters and their layer files.
 *
 * The host declares its typed parameters (integer, float, boolean, text)
 * with gen__cfg_add_prms.  The module keeps one process-wide table of them
 * and, for every parameter, up to four value texts, one per layer.  The
 * effective value is the text of the highest layer that holds one (user,
 * then design center, then host, then system), else the default, converted
 * to the parameter's type after validation.  Each layer lives in a file of
 * "name=value" lines; gen__cfg_read loads the files, gen__cfg_read_default
 * loads a defaults file into every layer a parameter allows, and
 * gen__cfg_update changes one value in one layer and rewrites that layer's
 * file under the host's lock callbacks, keeping the previous file as
 * "<file>.BAK".  A rewrite goes to a new file in the same directory that
 * replaces the old one only once it is complete and on disk.
 * gen__cfg_lock_file and gen__cfg_unlock_file are lock callbacks ready to
 * install, which lock a sibling "<file>.lock" rather than the layer file.
 *
 * Layer modes (bit masks):
 *   1  user          (user_val, user file)
 *   2  design center (dc_val,   dc file)
 *   4  host machine  (host_val, host file)
 *   8  system        (sys_val,  sys file)
 *   16 viewer user layer: the user text and file, with its own mask bit.
 *
 * Layer and defaults file lines: blanks around the line, the name and the
 * value are ignored; lines are read in pieces of at most 498 characters;
 * empty lines and lines beginning with "#" are comments, lines without "="
 * are ignored; the first "=" ends the name; name and value are kept to 199
 * characters each (a longer one is reported and cut).  Names are matched
 * ignoring letter case.
 *
 * Status codes: GEN_CFG_* in gen.h, and 2 when a text could not be
 * duplicated.  Rejected values leave an extended error text (gen__err_ext)
 * under the returned status.
 *
 * Thread safety: none.  The table, the file names and the callbacks belong
 * to the one thread that uses the module; the lock callbacks exclude other
 * processes from the layer files, not threads.  Change callbacks must not
 * register or free parameters.
 */
#ifndef GEN_CFG_H
#define GEN_CFG_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

/* Parameter types (gen_cfg_prm.type). */
#define GEN_CFG_TYPE_INT    0   /* effective value: int32_t, read with "%d" */
#define GEN_CFG_TYPE_FLOAT  1   /* double, read with "%lf" */
#define GEN_CFG_TYPE_BOOL   2   /* unsigned char 1/0, from "yes"/"no" (any case) */
#define GEN_CFG_TYPE_TEXT   3   /* NUL-terminated text */

/* Layer mode bits. */
#define GEN_CFG_USER        1u
#define GEN_CFG_DC          2u
#define GEN_CFG_HOST        4u
#define GEN_CFG_SYS         8u
#define GEN_CFG_ROV_USER    16u
#define GEN_CFG_DEFAULTS    15u  /* the defaults file: every layer a parameter allows */

/* Longest layer file name kept, in characters. */
#define GEN_CFG_FILE_LEN    512

/* Check and change callbacks: parameter name and value text (the value is
 * null for a change callback when the set removed a layer's text); a
 * non-zero result rejects the value. */
typedef int (*gen_cfg_func)(const char *name, const char *value);

/* Lock callbacks of the host: layer file name and kind 'r' or 'w'.  0 means
 * the lock is held.  A read lock must be granted to the process that holds
 * the write lock of the same file.  The result of the unlock is ignored.
 * A callback must not lock the layer file itself: gen__cfg_update renames a
 * new file over it, so a lock on the old file dies with the old inode; a
 * process that waited for it then holds a lock on a file nobody reads any
 * more while a third process opens and locks the new one, and updates are
 * lost.  Lock a file that is never replaced instead, as
 * gen__cfg_lock_file and gen__cfg_unlock_file below do. */
typedef int (*gen_cfg_lock_func)(const char *file, char kind);

/* One parameter.  The host fills type through def_val, host_word and
 * host_flag; registration copies the record and keeps its own copies of
 * name, desc, legal_chars and def_val.  The fields from user_val on are the
 * library's (ignored in the host's records). */
typedef struct gen_cfg_prm {
    int32_t      type;             /* GEN_CFG_TYPE_* */
    const char  *name;             /* unique ignoring letter case */
    const char  *desc;             /* may be null */
    double       min_val;          /* integer and float bounds, inclusive */
    double       max_val;
    const char  *legal_chars;      /* text: allowed bytes; null allows any */
    int32_t      min_len;          /* text: length bounds in bytes, inclusive */
    int32_t      max_len;
    gen_cfg_func check_func;       /* may be null */
    gen_cfg_func pre_change_func;  /* before a set that changes the visible value */
    gen_cfg_func post_change_func; /* after such a set, and at registration */
    uint32_t     loc_mask;         /* layers the parameter may be stored in */
    const char  *def_val;          /* default in text form */
    uint64_t     host_word;        /* the host's; copied, never interpreted */
    unsigned char host_flag;       /* the host's; copied, never interpreted */
    const char  *user_val;         /* layer texts, null when absent */
    const char  *dc_val;
    const char  *host_val;
    const char  *sys_val;
    void        *val;              /* effective value in native form (a tracked
                                      block; copying a value out with memcpy
                                      is always safe) */
    uint32_t     set_mask;         /* layers that hold a value */
    int32_t      host_slot;        /* -1 at registration; never read */
} gen_cfg_prm;

/* ------------------------------------------------------------------------
 * Set-up
 * ------------------------------------------------------------------------ */

/* Stores the four layer file names (dc_file may be null: no dc file) and
 * the lock callbacks (either may be null; without lock_func nothing is
 * locked).  A name longer than GEN_CFG_FILE_LEN is reported and cut.  Reads
 * no file.  Returns 0; 172001 for a bad pointer. */
GEN_API int gen__cfg_init(const char *sys_file, const char *host_file, const char *dc_file,
                          const char *user_file, gen_cfg_lock_func lock_func,
                          gen_cfg_lock_func unlock_func);

/* Replaces the design-center file name (then read it with gen__cfg_read(2)).
 * Returns 0; 172001 for a bad pointer. */
GEN_API int gen__cfg_set_dc_file(const char *dc_file);

/* Switches to the viewer mode for good: only parameters whose loc_mask has
 * bit 16 are registered from now on. */
GEN_API void gen__cfg_set_rov(void);

/* Viewer mode only: replaces the user file name.  Returns 0; 172001 (after
 * the report "is_rov") outside the viewer mode or for a bad pointer. */
GEN_API int gen__cfg_init_rov(const char *user_file);

/* Registers num_prm_list records in array order: each starts at its default
 * (validated; the post-change callback is called with the default text).
 * The table is then sorted by name, so indices may change.  Returns 0;
 * 172001 for bad arguments, a record without a valid name, a missing
 * default or a bad type; 172004 for a name already registered (logged); the
 * validation status of a bad default; 172002 when the table cannot grow;
 * 2 when a text cannot be duplicated; a post-change callback's non-zero
 * result.  A failure ends the call: earlier records stay registered (a
 * record whose default failed stays too, without effective value). */
GEN_API int gen__cfg_add_prms(const gen_cfg_prm *prm_list, int num_prm_list);

/* Releases every parameter and the table.  File names, lock callbacks and
 * the viewer mode stay.  Returns 0. */
GEN_API int gen__cfg_free(void);

/* ------------------------------------------------------------------------
 * Values
 * ------------------------------------------------------------------------ */

/* Writes the effective value to dest: an int32_t, a double, one byte, or
 * for text a const char * to the library's own text (valid until the next
 * set of that parameter or gen__cfg_free; not to be freed).  *found (when
 * given) receives 1 or 0.  An unknown name is no error: 0, *found 0, dest
 * untouched.  Returns 0; 172001 for bad pointers or a parameter whose
 * default never validated (dest untouched). */
GEN_API int gen__cfg_get(const char *name, void *dest, unsigned char *found);

/* Sets (value given) or removes (value null) the text of the layer of mode
 * (1, 2, 4, 8 or 16; another mode stores no text), validating it first.
 * The change callbacks run when the visible value changes: no higher layer
 * holds a value and the layer's text changes.  An unknown name changes
 * nothing and returns 0; a mode outside loc_mask is logged as a warning and
 * applied all the same.  Returns 0; 172001; the validation status
 * (172005-172008 or check_func's) with the layers unchanged; the
 * pre-change callback's refusal (nothing changed); 2 when the text cannot
 * be duplicated; the post-change callback's non-zero result (the value is
 * set). */
GEN_API int gen__cfg_set(const char *name, const char *value, uint32_t mode);

/* Validates value as the parameter's value would be, storing nothing.
 * Returns 0, the validation status, 172003 for an unknown name, 172001. */
GEN_API int gen__cfg_val(const char *name, const char *value);

/* 0 when every bit of mode is in the parameter's loc_mask, else 172009;
 * 172003 for an unknown name; 172001 for a bad name. */
GEN_API int gen__cfg_val_mode(const char *name, uint32_t mode);

/* 1 when the parameter exists (its current index and type written to the
 * destinations given), else 0 (also, silently, for a bad name). */
GEN_API int gen__cfg_exists(const char *name, int *index_p, int *type_p);

/* Queries of one parameter: the record at index when 0 <= index < count,
 * else the record named name.  1 when it exists and has the query's type,
 * the destinations given (null skips one) being filled; else 0.  Texts
 * belong to the library.  Integer bounds are cut toward zero (and held to
 * the 32-bit range). */
GEN_API int gen__cfg_get_int_cp(const char *name, int index, int *min_p, int *max_p,
                                int *value_p, const char **desc_p);
GEN_API int gen__cfg_get_double_cp(const char *name, int index, double *min_p, double *max_p,
                                   double *value_p, const char **desc_p);
GEN_API int gen__cfg_get_text_cp(const char *name, int index, int *min_len_p, int *max_len_p,
                                 const char **value_p, const char **legal_chars_p,
                                 const char **desc_p);
GEN_API int gen__cfg_get_bool_cp(const char *name, int index, unsigned char *value_p,
                                 const char **desc_p);

/* The library's table and its count (both stay the library's; the table
 * moves with the next registration).  Returns 0; 172001 for bad pointers. */
GEN_API int gen__cfg_get_table(gen_cfg_prm **prm_list_p, int *num_prms_p);

/* Validators to install as check_func.  ref_lyrtype accepts "sig", "sp"
 * and "sm" (any letter case); default_net_type accepts a text without "_".
 * Returns 0; 172008 with the extended error "Illegal value <value> for
 * config param <name>"; 172001 for bad pointers (ref_lyrtype accepts a null
 * name, shown as "<unknown>"). */
GEN_API int gen__cfg_validate_ref_lyrtype(const char *name, const char *value);
GEN_API int gen__cfg_validate_default_net_type(const char *name, const char *value);

/* ------------------------------------------------------------------------
 * Layer files
 * ------------------------------------------------------------------------ */

/* Reads the layer files of mask: with bit 16, the user file as the viewer
 * layer and nothing else; otherwise the sys, host, dc and user files of the
 * bits given, in that order, each under a read lock.  A missing file is no
 * error; bad lines and rejected values are skipped (traced).  Returns 0;
 * the first lock or open failure (172001 when a file cannot be opened). */
GEN_API int gen__cfg_read(uint32_t mask);

/* Applies a defaults file, without locking, to every layer (user, dc, host,
 * sys) that each parameter allows; the first unknown name ends the reading.
 * A missing file is no error.  Returns 0; 172001. */
GEN_API int gen__cfg_read_default(const char *file);

/* Sets value (null removes it) in the layer of mode (one bit) and rewrites
 * that layer's file, under the layer's write lock: the file is read again
 * first, then the value set, then the file written with one "name=value"
 * line per parameter holding a value in that layer, sorted by name (when no
 * parameter holds one, the file is left as it is).  An existing file is
 * first copied to "<file>.BAK".  The new content goes to a temporary file
 * in the same directory that is flushed to disk and renamed over the old
 * file, so a failed write leaves the old file whole.  Returns 0; 172003
 * unknown name; 172009 mode outside loc_mask (no file touched); the lock
 * callback's failure; the set's status; the backup copy's status (gen_fs
 * codes); 172001 when the new file cannot be written or put in place. */
GEN_API int gen__cfg_update(const char *name, const char *value, uint32_t mode);

/* ------------------------------------------------------------------------
 * Lock callbacks ready to install with gen__cfg_init
 * ------------------------------------------------------------------------ */

/* gen__cfg_lock_file(file, kind) takes a record lock (fcntl, which also
 * works on network file systems that support it) on the lock file
 * "<file>.lock" next to the layer file, waiting for it: shared for 'r',
 * exclusive for 'w'.  When file is a symbolic link, the lock file lies next
 * to the link's target, the file a rewrite replaces.  The lock file is
 * created when missing, with the layer file's read and write permissions,
 * and is never removed.
 *
 * The locks belong to the process (record locks cannot tell threads apart),
 * and the module keeps what the process holds, per lock file, as counts:
 * a read request while the process holds the write lock is granted at once
 * and leaves the write lock in place; a write request while it holds only
 * read locks waits for other processes' readers; the record lock stays
 * exclusive while any write hold remains, shared while only read holds
 * remain, and goes with the last unlock.  A forked child holds none of its
 * parent's locks and starts with no holds.  A read lock whose lock file is
 * missing and may not be created (or may not be opened) here is granted
 * without a record lock: a rewrite replaces the layer file whole, so such a
 * reader sees either the old or the new content.
 *
 * Returns 0 when the lock is held; 172001 for a bad argument, a file name
 * too long, more than 8 lock files held at once, or a lock file that cannot
 * be opened or locked (reported "System open call error : ..." or
 * "System fcntl call error : ...", for example when two processes both
 * holding read locks ask for the write lock and the second would deadlock).
 *
 * gen__cfg_unlock_file(file, kind) gives up one hold of that kind.  Returns
 * 0; 172001 (reported) when the process holds no lock of that kind on the
 * file.
 *
 * Install the two together: gen__cfg_init(..., gen__cfg_lock_file,
 * gen__cfg_unlock_file).
 *
 * Thread safety: none; for the thread that uses the module. */
GEN_API int gen__cfg_lock_file(const char *file, char kind);
GEN_API int gen__cfg_unlock_file(const char *file, char kind);

GEN_EXTERN_C_END

#endif
