/*
 * gen_sort.h - integer hash tables, keyed tables and index lists.
 *
 * The module owns the descriptor arrays of its table families, each addressed
 * by an integer handle instead of a pointer (0 means no table):
 *   - hash tables (handles 20000 and up): 32-bit key -> 32-bit value,
 *   - index tables (handles 25000 and up),
 *   - keyed tables (handles 30000 and up): text key -> 32-bit value,
 * and the caller-owned index lists (a small growable array of 32-bit
 * integers guarded by a magic number).  A handle is the family's base plus
 * the slot index; a destroyed table's slot, and with it its handle number,
 * is reused by the next table created.
 *
 * Status codes: 0 success, 12001 (GEN_SORT_INTERNAL) invalid handle,
 * argument or internal inconsistency, 12002 (GEN_SORT_NOMEM) allocation
 * failure.  Every failure writes the internal-error report; an operation
 * that fails leaves its out-parameters untouched.
 *
 * Growable arrays grow, when full, by max(minimum step, min(2 x capacity,
 * 1000000)) elements: 20 hash-table descriptors, 100 hash entries, 1000
 * free-list indices, 5 keyed-table descriptors, 10 keyed entries; an index
 * list's minimum step is its own growth value.
 *
 * Thread safety: none.  The descriptor arrays and every table belong to the
 * one thread that uses the library; creating or destroying a table moves
 * its family's descriptor array.
 */
#ifndef GEN_SORT_H
#define GEN_SORT_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

/* Handle bases of the table families. */
#define GEN_SORT_HASH_BASE   20000
#define GEN_SORT_INDEX_BASE  25000
#define GEN_SORT_KEYED_BASE  30000

/* ------------------------------------------------------------------------
 * Hash tables: signed 32-bit key -> signed 32-bit value.  A key lives in
 * bucket (uint32_t)key % buckets, so every key is valid, negative ones
 * included.  Deleted entries are recycled by later adds (last freed first).
 * ------------------------------------------------------------------------ */

/* Creates a table with `buckets` buckets (at least 1, fixed for the table's
 * life) and room for `entries_alloc` entries (none when below 1; the entry
 * array then grows on the first add).  *hd_p receives the handle.
 * Returns 0, 12001 (buckets below 1, bad hd_p), 12002.  The caller destroys
 * the table with gen__sort_hdestroy or gen__sort_hdestroy2. */
GEN_API int gen__sort_hcreate(int buckets, int entries_alloc, int *hd_p);

/* Looks key up.  *found_p tells whether the key was present before the
 * call; when it was, *value_p (optional: written only when it passes the
 * pointer check) receives the stored value, which is never replaced.  When
 * the key is absent and add is 1 the key is added with value; with any
 * other add the call is a pure lookup.
 * Returns 0, 12001 (bad handle, bad found_p, damaged chain), 12002. */
GEN_API int gen__sort_hadd(int hd, int key, int value, int add, unsigned char *found_p,
                           int *value_p);

/* Removes key if present; *found_p tells whether it was.
 * Returns 0, 12001 (bad handle or found_p, damaged chain), 12002 (the
 * free list could not grow; the key then stays). */
GEN_API int gen__sort_hdel(int hd, int key, unsigned char *found_p);

/* Empties the table, keeping its allocations.  Returns 0 or 12001. */
GEN_API int gen__sort_hclear(int hd);

/* Frees the table and its slot; the handle becomes invalid (its number
 * comes back with a later gen__sort_hcreate).  Returns 0 or 12001. */
GEN_API int gen__sort_hdestroy(int hd);

/* Reads the handle in *hd_p, sets *hd_p to 0 and destroys the table when
 * the handle named a live hash table; any other value (0 included) is
 * accepted silently.  Returns 0, or 12001 when hd_p fails the check. */
GEN_API int gen__sort_hdestroy2(int *hd_p);

/* ------------------------------------------------------------------------
 * Index lists.  The record belongs to the caller (stack, or inside another
 * record); its values array is a tracked allocation owned by the list and
 * released by gen__sort_ind_list_destruct.  A record is usable between
 * construct and destruct, which the magic number marks.
 * ------------------------------------------------------------------------ */

#define GEN_SORT_IND_MAGIC 12121212

typedef struct gen_ind_list {
    int32_t *ind;       /* the values; null while nothing is allocated */
    int32_t  num;       /* values in use */
    int32_t  alloc;     /* capacity of ind */
    int32_t  add_alloc; /* minimum growth step (at least 1) */
    int32_t  magic;     /* GEN_SORT_IND_MAGIC while constructed */
} gen_ind_list;

/* Constructs the record (whatever it held before is overwritten, not
 * released) with room for alloc values (none when alloc is 0 or less) and
 * the growth step add_alloc.  Returns 0, or 12001 (null list, add_alloc
 * below 1, failed allocation: the record is then left untouched). */
GEN_API int gen__sort_ind_list_construct(gen_ind_list *ind_list, int alloc, int add_alloc);

/* Sets the count to 0, keeping the allocation.  Returns 0, or 12001 for a
 * null or unconstructed list. */
GEN_API int gen__sort_ind_list_clear(gen_ind_list *ind_list);

/* Appends value; a full array grows by max(add_alloc, min(2 x alloc,
 * 1000000)) values.  Returns 0, 12001 (null or unconstructed list), 12002
 * (the list is then unchanged). */
GEN_API int gen__sort_ind_list_add(gen_ind_list *ind_list, int value);

/* Removes every occurrence of value, keeping the order of the others.
 * Returns 0, or 12001 for a null or unconstructed list. */
GEN_API int gen__sort_ind_list_del(gen_ind_list *ind_list, int value);

/* Constructs dst_list (overwritten, not released) with src_list's capacity
 * and growth and copies its values and count; the copy is independent and
 * destructed on its own.  Returns 0, or 12001 (null record, src_list not
 * constructed, failed allocation: dst_list then untouched). */
GEN_API int gen__sort_ind_list_dup(const gen_ind_list *src_list, gen_ind_list *dst_list);

/* Frees the values when the record is constructed, then zeroes the whole
 * record (a zeroed record destructs again harmlessly).  Returns 0, or
 * 12001 for a null list. */
GEN_API int gen__sort_ind_list_destruct(gen_ind_list *ind_list);

/* Element test of gen__sort_compress_sorted_list: non-zero when the
 * elements at a and b count as equal. */
typedef int (*gen_sort_same_fn)(const void *a, const void *b);

/* Collapses every run of equal neighbours of the num elements of size bytes
 * at base, in place, into one element (the run's last, moved to the place of
 * its first); *new_num_p receives the new count.  The array must be sorted
 * so that equal elements are neighbours.  base may be null when num is 0.
 * Returns 0, 12001 (bad argument; nothing changed), or the status of the
 * element move. */
GEN_API int gen__sort_compress_sorted_list(void *base, int num, int size, gen_sort_same_fn same,
                                           int *new_num_p);

/* ------------------------------------------------------------------------
 * Sortable index tables: (key, value) pairs of signed 32-bit integers,
 * sorted by key once (ascending; equal keys in no defined order) and then
 * searched by key with a tolerance.  Handles are 25000 and up.  Every
 * operation on a handle checks it first: 12001 with "((((id) - 25000)) >= 0
 * && (((id) - 25000)) < (index_table_num))" or "itable->busy".
 * ------------------------------------------------------------------------ */

/* Creates an empty, unsorted table with room for alloc pairs (none for 0 or
 * less) and stores its handle in *id_p.  Returns 0, 12001 (bad id_p), 12002
 * ("((ullong)(_new_buf) > 1000)" for the descriptors, "((ullong)(itable->e)
 * > 1000)" for the pairs).  The caller destroys it with gen__sort_idestroy
 * or gen__sort_idestroy2. */
GEN_API int gen__sort_icreate(int alloc, int *id_p);

/* Appends the pair (growing by max(100, min(2 x allocated, 1000000))
 * pairs); a sorted table stays sorted (the pair is inserted in key order).
 * Returns 0, 12001, 12002 (the table unchanged). */
GEN_API int gen__sort_iadd(int id, int key, int value);

/* Sorts the table and marks it sorted for good; 12001 with
 * "!itable->sorted" when it already is. */
GEN_API int gen__sort_isort(int id);

/* Sets list->num to 0 (and clears the list through
 * gen__sort_ind_list_clear when clear is 0), then adds the values of the
 * pairs whose key lies within tol of key: on an exact match every such
 * pair around it, else only the two or three neighbours where the search
 * ended.  The table must be sorted (12001 "itable->sorted"); a list
 * failure is passed on after a trace.  Returns 0, 12001, 12002. */
GEN_API int gen__sort_ifind(int id, int key, int clear, int tol, gen_ind_list *list);

/* Frees the pairs and the slot.  Returns 0 or 12001. */
GEN_API int gen__sort_idestroy(int id);

/* Reads *td_p, sets it to 0 and destroys the table when the value named a
 * live index table; any other value is accepted silently.  Returns 0, or
 * 12001 ("((ullong)(td_p) > 1000)"). */
GEN_API int gen__sort_idestroy2(int *td_p);

/* ------------------------------------------------------------------------
 * Keyed tables: text key -> signed 32-bit value, with case-sensitive or
 * case-insensitive keys (the latter stored and compared lower-cased),
 * deletion, and iteration in the order in which keys were first added.
 * Keys are copied into a string pool owned by the table; deletion marks an
 * entry and reclaims nothing.  One lookup buffer, shared by every table,
 * holds the lower-cased probe key of case-insensitive lookups.  The
 * descriptor array grows by max(5, ...) descriptors, a table's entries by
 * max(10, ...).
 *
 * Every operation on a handle checks it first: a handle outside the slots
 * in use reports "((((td) - 30000)) >= 0 && (((td) - 30000)) <
 * (text_table_num))", a destroyed table "ttable->busy"; both give 12001.
 * ------------------------------------------------------------------------ */

/* Longest table name kept (for reports), in characters. */
#define GEN_SORT_TNAME_MAX 99

/* Creates an empty table with num_pointers buckets (at least 1, fixed) and
 * stores its handle in *td_p.  A null name counts as ""; a longer name than
 * 99 bytes is reported ("((name)?(int)strlen(name):0) <=
 * (sizeof(ttable->name)-1)") and cut, and creation goes on.  case_sensitive
 * 0 makes a case-insensitive table.  Returns 0, 12001 ("td_p != ((void
 * *)0) && num_pointers > 0"), 12002.  The caller destroys the table with
 * gen__sort_tdestroy or gen__sort_tdestroy2. */
GEN_API int gen__sort_tcreate(int *td_p, const char *name, int num_pointers,
                              unsigned char case_sensitive);

/* Adds text with value, or replaces the value of a present key (its place
 * in the iteration order stays).  A key text handed out by gen__sort_tnext
 * of the same table may be passed.  Returns 0, 12001 (bad handle, invalid
 * text "((ullong)(text) > 1000)", damaged chain), 12002, or the status of
 * the key pool; a failed add leaves the table without the key. */
GEN_API int gen__sort_tadd(int td, const char *text, int value);

/* Looks text up: *found_p 1 and *value_p its value, or *found_p 0 and
 * *value_p 0.  Returns 0, 12001 (bad handle, text or out-pointer; these
 * are untouched), 12002 (the lookup buffer cannot grow). */
GEN_API int gen__sort_tfind(int td, const char *text, int *value_p, unsigned char *found_p);

/* Marks the entry of text deleted; *found_p tells whether the key was
 * present.  A later add of the key creates a new entry, iterated last.
 * Returns 0, 12001, 12002 as gen__sort_tfind. */
GEN_API int gen__sort_tdelete(int td, const char *text, unsigned char *found_p);

/* Iteration: start with *cursor_p = 0; each call yields the next live entry
 * in insertion order (key in *text, value in *value_p) and advances the
 * cursor.  After the last one (or for a negative cursor) it sets *cursor_p
 * to -1, *text to null and *value_p to 0.  The key lies in the table's pool
 * and stays valid until the next gen__sort_tadd on the table or its
 * destruction; case-insensitive tables yield lower-cased keys.  Returns 0,
 * or 12001 for a bad handle, text ("... && ((ullong)(text) > 1000)"),
 * cursor_p or value_p. */
GEN_API int gen__sort_tnext(int td, int *cursor_p, const char **text, int *value_p);

/* Frees the table's key pool, entries and buckets, frees its slot (the
 * handle number comes back with a later gen__sort_tcreate) and releases the
 * shared lookup buffer.  Returns 0 or 12001. */
GEN_API int gen__sort_tdestroy(int td);

/* Reads *td_p, sets it to 0 and destroys the table when the value named a
 * live keyed table; any other value is accepted silently.  Returns 0, or
 * 12001 ("((ullong)(td_p) > 1000)"). */
GEN_API int gen__sort_tdestroy2(int *td_p);

GEN_EXTERN_C_END

#endif
