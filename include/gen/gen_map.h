/*
 * gen/gen_map.h - map files: named lists of text pairs.
 *
 * A map holds pairs of texts, an orig value and a new value (for example an
 * attribute name and its display name), read from and written to a small
 * text file, with case-insensitive lookup in both directions through two
 * keyed tables (gen_sort): the forward index is named after the map, the
 * reverse index "<name>_opp".  The module owns nothing but what the maps
 * hold; the map record belongs to the caller.
 *
 * Map file: one pair a line, "orig|new" or "orig<TAB>new", values trimmed
 * of blanks and tabs; empty lines and lines starting with "#" are skipped;
 * a line end of LF or CR LF; lines of any length.
 *
 * Thread safety: none (the keyed tables' single-thread rule).
 */
#ifndef GEN_MAP_H
#define GEN_MAP_H

#include "gen/gen_base.h"

GEN_EXTERN_C_BEGIN

typedef struct gen_map_entry {
    char *orig_value;   /* tracked text */
    char *new_value;    /* tracked text */
    int32_t deleted;    /* 0 or 1 */
} gen_map_entry;

typedef struct gen_map {
    char name[19];             /* names the indexes (18 characters) */
    gen_map_entry *entries;    /* tracked array */
    int32_t num;               /* entries in use */
    int32_t alloc;             /* capacity of entries */
    int32_t index;             /* forward keyed table; 0 or -1 while not built */
    int32_t index_opp;         /* reverse keyed table */
} gen_map;

/* Allocates a zeroed map record with the given name (a longer name is
 * reported "((name)?(int)strlen(name):0) <= (sizeof(map->name)-1)" and cut)
 * and its empty indexes; *map_p receives it.  The caller empties it with
 * gen__map_free_map and frees the record with gen__mem_free.  Returns 0;
 * 248002 for a bad name or map_p ("((ullong)(name) > 1000) &&
 * ((ullong)(map_p) > 1000)") or memory ("((ullong)(map) > 1000)"); on
 * failure *map_p is untouched. */
GEN_API int gen__map_create_map(const char *name, gen_map **map_p);

/* Reads the map file at path into *map_p (a null *map_p gets a new record,
 * as gen__map_create_map).  With replace set, an existing map is emptied
 * first and every pair is appended (duplicates kept; a lookup finds the
 * last); without, pairs go through gen__map_add_name (the first pair of an
 * orig value wins).  The map takes name.  Returns 0; 248001 when the file
 * cannot be opened ("unable to open file - %s" logged); 248003 for a line
 * without exactly two values ("In file %s, line %d does not contain exactly
 * 2 values(separated by | or tab)", the number counting the map lines
 * accepted before it from 0): the map is then emptied (a record allocated
 * by this call is released and *map_p is null); 248002, or 2 when a value
 * cannot be copied. */
GEN_API int gen__map_read_map(const char *name, const char *path, gen_map **map_p, int replace);

/* Writes the live entries as "orig|new" lines to path (created or
 * truncated); an empty new value is written "orig||", so the file reads
 * back as the same pairs.  Returns 0; 248001 for a bad map, a value holding
 * "|", a tab, CR or LF (refused before the file is touched), a file that
 * cannot be opened ("unable to open file - %s") or a failed write or
 * close. */
GEN_API int gen__map_write_map(const char *path, const gen_map *map);

/* Called when gen__map_add_name finds orig with another new value: sets
 * *replace to make new_name the entry's new value. */
typedef void (*gen_map_resolve_fn)(const char *old_name, const char *new_name,
                                   const char *orig_name, int *replace);

/* Adds the pair unless orig is present; when present with another new
 * value, resolve (may be null: nothing changes) decides.  The reverse index
 * follows a replacement.  Returns 0;
 * 248001 for a bad map; 2 when a value cannot be copied; the keyed tables'
 * statuses (traced). */
GEN_API int gen__map_add_name(gen_map *map, const char *orig_name, const char *new_name,
                              gen_map_resolve_fn resolve);

/* *new_name receives the new value of orig (case-insensitive), or null when
 * absent; the text belongs to the map and stays valid until the entry
 * changes or the map is freed.  Returns 0; 248001 for a bad map or orig
 * ("((ullong)(map) > 1000) && ((ullong)(orig_name) > 1000)") or new_name
 * ("((ullong)(new_name) > 1000)"). */
GEN_API int gen__map_find_value(gen_map *map, const char *orig_name, const char **new_name);

/* Keeps only the entries whose new value equals (byte for byte) one of the
 * keep_num texts of keep; keep_num below 1 removes every entry.  A null
 * *map_p does nothing.  Returns 0; 248001 ("((ullong)(map_p) > 1000)",
 * "((ullong)(list) > 1000)"). */
GEN_API int gen__map_clean_map(gen_map **map_p, char **keep, int keep_num);

/* Collects the entries resembling text, text2 and text3 (mode 0: by
 * case-insensitive substring of either value, text3 by equality; mode 1:
 * every live entry; other modes: every live entry when a text is given):
 * the orig values into *names_p, the new values into *values_p (each only
 * when its pointer passes the check; duplicates left out), their count in
 * *num_p.  The lists are freed by the caller with gen__str_list_text_free.
 * Returns 0; 248001 ("((ullong)(map) > 1000) && ((ullong)(names_num_p) >
 * 1000)", "do_names || do_values", a failed copy "((ullong)(value) >
 * 1000)"); 248002 ("((ullong)(_new_buf) > 1000)"). */
GEN_API int gen__map_find_similar_values(gen_map *map, int mode, const char *text,
                                         const char *text2, const char *text3, char ***names_p,
                                         char ***values_p, int *num_p);

/* Frees every entry's texts and the entry array, sets the count to 0 and
 * destroys both indexes (their handles become -1).  The record stays the
 * caller's.  Returns 0; 248001 ("((ullong)(map) > 1000)"). */
GEN_API int gen__map_free_map(gen_map *map);

GEN_EXTERN_C_END

#endif
