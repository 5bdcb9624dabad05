// Map files: named lists of (orig, new) text pairs with case-insensitive
// lookup in both directions.
#include "gen/gen_fs.h"
#include "gen/gen_log.h"
#include "gen/gen_map.h"
#include "gen/gen_mem.h"
#include "gen/gen_nls.h"
#include "gen/gen_sort.h"
#include "gen/gen_str.h"
#include "containers/gen_map_internal.h"
#include "containers/gen_sort_internal.h"
#include "memory/gen_mem_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Stores pairs in one growing array and finds them through two text tables, one keyed by orig
// value and one by new value; what a table stores for a text is the pair's position in the array.
// Code that moves or drops entries therefore has to rebuild both tables, while code that appends
// must add to them or rebuild afterwards. Lookups and adds create the tables on demand, so an
// emptied map can be used again. A file read with replace appends first and indexes once at the
// end; a merging read sends each pair through gen__map_add_name. The map owns its texts, and
// lookups hand out pointers into it.
#define K_OPEN_READ   GEN_KEY("gen_map", 205, "unable to open file - %s")
#define K_OPEN_WRITE  GEN_KEY("gen_map", 306, "unable to open file - %s")
#define K_BAD_LINE    GEN_KEY("gen_map", 231, "In file %s, line %d does not contain exactly 2 values(separated by | or tab)")

constexpr int kBuckets = 2048;

// An unusable source pointer gives an empty string, so a null result means only that the
// allocation failed. The caller owns the copy: "abc" takes 4 bytes, the last for the terminator.
char *copy_text(const char *s)
{
    size_t n = GEN_PTR_OK(s) ? strlen(s) : 0;
    char *p = static_cast<char *>(GEN_MALLOC((int64_t)n + 1));
    if (GEN_PTR_OK(p)) {
        if (n)
            memcpy(p, s, n);
        p[n] = '\0';
    }
    return p;
}

// Takes the pointer by reference and clears it, so a second call on the same field does nothing.
void free_text(char *&p)
{
    if (p)
        GEN_FREE(p);
    p = nullptr;
}

// Leaves both handles at -1. The tests for "exists" are all "> 0", so the zero handles of a
// freshly calloc'ed map also count as no index.
void destroy_indexes(gen_map *map)
{
    if (map->index > 0)
        gen__sort_tdestroy(map->index);
    if (map->index_opp > 0)
        gen__sort_tdestroy(map->index_opp);
    map->index = -1;
    map->index_opp = -1;
}

// Builds the two indexes from the live entries unless they exist; rebuild
// destroys them first.
int build_indexes(gen_map *map, bool rebuild)
{
    if (rebuild && map->index > 0)
        destroy_indexes(map);
    // The orig index stands for both here: they are created together, and a failure below destroys
    // whichever one was made.
    if (map->index > 0)
        return 0;
    // The size of name already counts its terminator, so 4 more bytes hold "_opp" even after the
    // longest name.
    char opp[sizeof map->name + 4];
    snprintf(opp, sizeof opp, "%s_opp", map->name);
    int st = gen__sort_tcreate(&map->index, map->name, kBuckets, 0);
    if (st == 0)
        st = gen__sort_tcreate(&map->index_opp, opp, kBuckets, 0);
    for (int32_t i = 0; st == 0 && i < map->num; ++i) {
        const gen_map_entry &e = map->entries[i];
        if (e.deleted)
            continue;
        // The position i is what the table returns later, so it must stay the entry's position for
        // as long as the index lives.
        st = gen__sort_tadd(map->index, e.orig_value, i);
        if (st == 0)
            st = gen__sort_tadd(map->index_opp, e.new_value, i);
    }
    // A half-filled index would make lookups miss pairs without any error. Dropping both makes the
    // next call start over.
    if (st != 0) {
        gen__log_status_check(GEN_FILE, __LINE__);
        destroy_indexes(map);
    }
    return st;
}

// Empties the map as gen__map_free_map does.
void empty_map(gen_map *map)
{
    // Covers deleted entries too, as free_text accepts null. The gen_map block and its name stay;
    // with num and alloc at 0 the next append allocates a new array.
    for (int32_t i = 0; i < map->num; ++i) {
        free_text(map->entries[i].orig_value);
        free_text(map->entries[i].new_value);
    }
    if (map->entries)
        GEN_FREE(map->entries);
    map->entries = nullptr;
    map->num = 0;
    map->alloc = 0;
    destroy_indexes(map);
}

// Room for one more entry: the array grows by max(max(count + 2000,
// 2 x count), min(2 x allocated, 1000000)) entries, into a new block so
// that a failure keeps the map.
int make_room(gen_map *map)
{
    if (map->num < map->alloc)
        return 0;
    // From an empty map the step is max(2000, 0) = 2000, giving 2000 entries. When these are full
    // it is max(max(4000, 4000), min(4000, 1000000)) = 4000, giving 6000. The sums are made in 64
    // bits, and the result is capped so that it fits the 32-bit alloc.
    int64_t step = std::max<int64_t>(std::max<int64_t>(int64_t{map->num} + 2000, 2 * int64_t{map->num}),
                                     std::min<int64_t>(2 * int64_t{map->alloc}, GEN_GROWTH_MAX_STEP));
    int64_t want = std::min<int64_t>(int64_t{map->alloc} + step, INT32_MAX);
    void *_new_buf = GEN_MALLOC(want * (int64_t)sizeof(gen_map_entry));
    GEN_CHECK(GEN_PTR_OK(_new_buf), GEN_MAP_NOMEM);
    // A flat copy is enough: the text pointers move to the new array, and only the old array
    // itself is freed.
    if (map->num > 0)
        memcpy(_new_buf, map->entries, (size_t)map->num * sizeof(gen_map_entry));
    if (map->entries)
        GEN_FREE(map->entries);
    map->entries = static_cast<gen_map_entry *>(_new_buf);
    map->alloc = (int32_t)want;
    return 0;
}

// Appends a copy of the pair; 2 when a text cannot be copied.
int append_entry(gen_map *map, const char *orig, const char *new_value)
{
    // Does not touch the indexes; the caller adds the new position or rebuilds. The entry pointer
    // is taken after this call because the array may have moved.
    GEN_PASS(make_room(map));
    gen_map_entry *entry = &map->entries[map->num];
    *entry = gen_map_entry{};
    entry->orig_value = copy_text(orig);
    if (!GEN_ASSERT((entry->orig_value) != GEN_NULLP))
        return 2;
    entry->new_value = copy_text(new_value);
    if (!GEN_ASSERT((entry->new_value) != GEN_NULLP)) {
        free_text(entry->orig_value);
        return 2;
    }
    // Raised only once both texts exist, so a failed append leaves its slot outside the live
    // range, to be overwritten by the next one.
    map->num++;
    return 0;
}

// Cuts a map line into its values: a blank goes before a separator that
// starts the line or follows another, so that empty values survive the
// split at runs of separators.
int split_line(const char *line, char ***list, int *num)
{
    size_t n = strlen(line);
    // In the worst case the line is all separators and each one gets a blank, hence twice the
    // length plus the terminator.
    char *work = static_cast<char *>(GEN_MALLOC(2 * (int64_t)n + 1));
    if (!GEN_PTR_OK(work))
        return GEN_MAP_NOMEM;
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        bool sep = line[i] == '\t' || line[i] == '|';
        // "a||b" becomes "a| |b", which is three values and so is refused by the reader, while
        // "a||" becomes "a| |", a pair whose new value is blank. Looking at the previous input
        // character, not the previous output, keeps the inserted blanks from hiding a run.
        if (sep && (i == 0 || line[i - 1] == '\t' || line[i - 1] == '|'))
            work[out++] = ' ';
        work[out++] = line[i];
    }
    work[out] = '\0';
    int st = gen__str_list_text_full(work, "\t|", list, num);
    GEN_FREE(work);
    return st == 0 ? 0 : (st == 2 ? GEN_MAP_NOMEM : GEN_MAP_INTERNAL);
}

// The text of a line without its line end (line feed and the carriage
// returns before it).
void strip_line_end(char *line)
{
    // "a|b\r\r\n" becomes "a|b". Carriage returns at the end go even when no line feed follows
    // them.
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n')
        --n;
    while (n > 0 && line[n - 1] == '\r')
        --n;
    line[n] = '\0';
}

int find_in(gen_map *map, int td_field, const char *text, const char **result)
{
    GEN_PASS(build_indexes(map, false));
    int td = td_field == 0 ? map->index : map->index_opp;
    int ne = -1;
    unsigned char found = 0;
    int st = gen_sort_tfind(td, text, &ne, &found);
    if (st != 0) {
        gen__log_status_check(GEN_FILE, __LINE__);
        return st;
    }
    *result = nullptr;
    if (found && ne >= 0 && ne < map->num) {
        const gen_map_entry &e = map->entries[ne];
        *result = td_field == 0 ? e.new_value : e.orig_value;
    }
    return 0;
}

// Appends a copy of value to a growing list of *num texts with capacity *alloc.
int list_push(char ***list, int *alloc, int num, const char *value)
{
    // num is not advanced here: the caller does that once every list it fills has taken its text.
    if (num >= *alloc) {
        int64_t want = int64_t{*alloc} + gen_mem_growth_step(*alloc, 100);
        void *_new_buf = GEN_MALLOC(want * (int64_t)sizeof(char *));
        GEN_CHECK(GEN_PTR_OK(_new_buf), GEN_MAP_NOMEM);
        if (num > 0)
            memcpy(_new_buf, *list, (size_t)num * sizeof(char *));
        if (*list)
            GEN_FREE(*list);
        *list = static_cast<char **>(_new_buf);
        *alloc = (int)want;
    }
    // If this copy fails, an array grown above is already stored in *list, so the caller's cleanup
    // still reaches it.
    char *copy = copy_text(value);
    GEN_CHECK(GEN_PTR_OK(copy), GEN_MAP_INTERNAL);
    (*list)[num] = copy;
    return 0;
}

// A null hay is searched as an empty text.
bool contains_nc(const char *hay, const char *needle)
{
    return gen__str_str_nc(hay ? hay : "", needle) != nullptr;
}

}  // namespace

// The map is not const because the first lookup may have to build the indexes.
int gen_map_find_name(gen_map *map, const char *new_name, const char **orig_name)
{
    GEN_CHECK(GEN_PTR_OK(map) && GEN_PTR_OK(new_name), GEN_MAP_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(orig_name), GEN_MAP_INTERNAL);
    return find_in(map, 1, new_name, orig_name);
}

extern "C" {

GEN_API int gen__map_create_map(const char *name, gen_map **map_p)
{
    GEN_CHECK(GEN_PTR_OK(name) && GEN_PTR_OK(map_p), GEN_MAP_NOMEM);
    gen_map *map = static_cast<gen_map *>(GEN_CALLOC(1, sizeof(gen_map)));
    GEN_CHECK(GEN_PTR_OK(map), GEN_MAP_NOMEM);
    // The name must be in place before the indexes are built, as their names are formed from it.
    GEN_COPY_FIELD(map->name, name);
    int st = build_indexes(map, false);
    if (st != 0) {
        // build_indexes has already destroyed its tables on failure, so only the block is left to
        // free.
        GEN_FREE(map);
        return st;
    }
    *map_p = map;
    return 0;
}

// With replace the file becomes the map's whole content; without it the pairs are merged and an
// orig value already present keeps its new value. If *map_p is null a map is created, and it
// reaches the caller only on success. A failure after the file was opened leaves an existing map
// empty, even when merging.
GEN_API int gen__map_read_map(const char *name, const char *path, gen_map **map_p, int replace)
{
    GEN_CHECK(GEN_PTR_OK(name) && GEN_PTR_OK(path) && GEN_PTR_OK(map_p), GEN_MAP_INTERNAL);
    gen_map *map = *map_p;
    bool own = false;
    // Happens before the file is opened, so the old pairs are gone even if the open fails.
    if (map && replace)
        empty_map(map);
    if (!map) {
        map = static_cast<gen_map *>(GEN_CALLOC(1, sizeof(gen_map)));
        GEN_CHECK(GEN_PTR_OK(map), GEN_MAP_NOMEM);
        own = true;
    }
    FILE *fp = gen__fs_fopen(path, "r", GEN_FILE, __LINE__);
    if (!fp) {
        gen__log_write("ERROR", K_OPEN_READ, path);
        (void)GEN_ASSERT(fp != GEN_NULLP);
        if (own)
            GEN_FREE(map);
        return GEN_MAP_INTERNAL;
    }
    char *line = nullptr;
    int line_len = 0;
    int accepted = 0;
    int st = 0;
    for (;;) {
        st = gen__fs_read_line(fp, &line, &line_len);
        // Tested before the line end is stripped: a blank line still holds its line feed here and
        // is skipped below, while an empty buffer ends the loop.
        if (st != 0 || line[0] == '\0')
            break;
        strip_line_end(line);
        if (line[0] == '\0' || line[0] == '#')
            continue;
        char **values = nullptr;
        int num = 0;
        st = split_line(line, &values, &num);
        if (st == 0 && num != 2) {
            gen__log_write("ERROR", K_BAD_LINE, path, accepted);
            st = GEN_MAP_BAD_LINE;
        }
        // Map files are in the installation's encoding (EUC-JP for
        // Japanese), where no byte of a character is a separator; a
        // Shift_JIS process converts the values after the split.
        for (int v = 0; st == 0 && v < num && !gen__nls_native_encoding(); ++v) {
            char *native = nullptr;
            if (gen__nls_global2native(values[v], &native) != 0) {
                st = GEN_MAP_INTERNAL;
                break;
            }
            // The converted text takes the old one's place in the list, so the single list free
            // below releases it. If a conversion fails, the slot still holds its original text.
            GEN_FREE(values[v]);
            values[v] = native;
        }
        // The replace path bypasses the indexes and so does not look for repeated orig values. The
        // null callback in the merge path means that the existing pair wins.
        if (st == 0)
            st = replace ? append_entry(map, values[0], values[1])
                         : gen__map_add_name(map, values[0], values[1], nullptr);
        // Freed whether or not the pair was accepted, since the map keeps its own copies.
        gen__str_list_text_free(values, num);
        if (st != 0)
            break;
        ++accepted;
    }
    if (line)
        GEN_FREE(line);
    gen__fs_fclose(fp, GEN_FILE, __LINE__);
    if (st != 0) {
        empty_map(map);
        if (own) {
            GEN_FREE(map);
            map = nullptr;
        }
        *map_p = map;
        return st;
    }
    GEN_COPY_FIELD(map->name, name);
    if (replace) {
        // One pass over all the entries replaces an index update per line. It comes after the name
        // is set, because the table names derive from it.
        st = build_indexes(map, true);
        if (st != 0) {
            GEN_TRACE();
            return st;
        }
    }
    *map_p = map;
    return 0;
}

// Works in two passes: the first checks every live pair without opening the file, so a refused
// value leaves an existing file as it was; the second writes one line per pair. Deleted entries
// are left out of both.
GEN_API int gen__map_write_map(const char *path, const gen_map *map)
{
    GEN_CHECK(GEN_PTR_OK(map) && GEN_PTR_OK(path), GEN_MAP_INTERNAL);
    // A value holding a separator or a line end could not be read back as
    // the same pair: refused before the file is touched.  The test is made
    // on the text as written (a Shift_JIS trail byte may be "|").
    for (int32_t i = 0; i < map->num; ++i) {
        const gen_map_entry &e = map->entries[i];
        if (e.deleted)
            continue;
        for (const char *value : {e.orig_value, e.new_value}) {
            char *global = nullptr;
            if (!gen__nls_native_encoding() && gen__nls_native2global(value, &global) != 0)
                return GEN_MAP_INTERNAL;
            // global stays null in the native encoding, and the value itself is then what gets
            // written.
            const char *text = global ? global : value;
            // The answer is stored before global is freed, because text may point into it.
            bool clean = strpbrk(text, "|\t\r\n") == nullptr;
            if (global)
                GEN_FREE(global);
            GEN_CHECK(clean, GEN_MAP_INTERNAL);
        }
    }
    FILE *fp = gen__fs_fopen(path, "w", GEN_FILE, __LINE__);
    if (!fp) {
        gen__log_write("ERROR", K_OPEN_WRITE, path);
        (void)GEN_ASSERT(fp != GEN_NULLP);
        return GEN_MAP_INTERNAL;
    }
    bool ok = true;
    for (int32_t i = 0; i < map->num && ok; ++i) {
        const gen_map_entry &e = map->entries[i];
        if (e.deleted)
            continue;
        // An empty new value is written "orig||": "orig|" reads back as a
        // single value.
        // An orig value that begins with "#" gets a blank first (the reader
        // trims it), so the line is not read back as a comment.
        if (gen__nls_native_encoding()) {
            // ("a", "") is written as "a||" and ("#a", "b") as " #a|b".
            ok = fprintf(fp, e.new_value[0] ? "%s%s|%s\n" : "%s%s|%s|\n", e.orig_value[0] == '#' ? " " : "",
                         e.orig_value, e.new_value) >= 0;
            continue;
        }
        char *orig = nullptr, *value = nullptr;
        // The chain stops at the first failure, leaving later pointers null for the frees below.
        // Both tests look at the converted texts, which are the bytes that reach the file.
        ok = gen__nls_native2global(e.orig_value, &orig) == 0 &&
             gen__nls_native2global(e.new_value, &value) == 0 &&
             fprintf(fp, value[0] ? "%s%s|%s\n" : "%s%s|%s|\n", orig[0] == '#' ? " " : "", orig, value) >= 0;
        if (orig)
            GEN_FREE(orig);
        if (value)
            GEN_FREE(value);
    }
    if (!ok)
        GEN_SYSERR("fprintf");
    // Buffered output may reach the file only at the close, so a failed close counts as a failed
    // write.
    if (gen__fs_fclose(fp, GEN_FILE, __LINE__) != 0) {
        GEN_TRACE();
        ok = false;
    }
    return ok ? 0 : GEN_MAP_INTERNAL;
}

GEN_API int gen__map_add_name(gen_map *map, const char *orig_name, const char *new_name,
                              gen_map_resolve_fn resolve)
{
    GEN_CHECK(GEN_PTR_OK(map), GEN_MAP_INTERNAL);
    GEN_PASS(build_indexes(map, false));
    const char *orig = GEN_PTR_OK(orig_name) ? orig_name : "";
    const char *value = GEN_PTR_OK(new_name) ? new_name : "";
    int ne = -1;
    unsigned char found = 0;
    int st = gen_sort_tfind(map->index, orig, &ne, &found);
    if (st != 0) {
        gen__log_status_check(GEN_FILE, __LINE__);
        return st;
    }
    if (!found) {
        GEN_PASS(append_entry(map, orig, value));
        int n = map->num - 1;
        st = gen__sort_tadd(map->index, orig, n);
        if (st == 0)
            st = gen__sort_tadd(map->index_opp, value, n);
        if (st != 0)
            gen__log_status_check(GEN_FILE, __LINE__);
        return st;
    }
    GEN_CHECK(ne >= 0 && ne < map->num, GEN_MAP_INTERNAL);
    if (gen__str_strcmp(map->entries[ne].new_value, value) == 0 || !resolve)
        return 0;
    int do_replace = 0;
    resolve(map->entries[ne].new_value, value, orig, &do_replace);
    if (do_replace) {
        char *copy = copy_text(value);
        GEN_CHECK((copy) != GEN_NULLP, 2);
        char *old_value = map->entries[ne].new_value;
        map->entries[ne].new_value = copy;
        // The reverse index follows: the old value no longer leads here.
        int old_ne = -1;
        unsigned char had = 0;
        st = gen_sort_tfind(map->index_opp, old_value, &old_ne, &had);
        if (st == 0 && had && old_ne == ne)
            st = gen__sort_tdelete(map->index_opp, old_value, &had);
        free_text(old_value);
        if (st == 0)
            st = gen__sort_tadd(map->index_opp, copy, ne);
        if (st != 0)
            gen__log_status_check(GEN_FILE, __LINE__);
        return st;
    }
    return 0;
}

GEN_API int gen__map_find_value(gen_map *map, const char *orig_name, const char **new_name)
{
    GEN_CHECK(GEN_PTR_OK(map) && GEN_PTR_OK(orig_name), GEN_MAP_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(new_name), GEN_MAP_INTERNAL);
    return find_in(map, 0, orig_name, new_name);
}

// Keeps the entries whose new value is in keep and frees the rest. The comparison is exact, case
// included, unlike the lookups. A keep_num of 0 empties the list of pairs, and unusable pointers
// within keep are passed over.
GEN_API int gen__map_clean_map(gen_map **map_p, char **keep, int keep_num)
{
    GEN_CHECK(GEN_PTR_OK(map_p), GEN_MAP_INTERNAL);
    gen_map *map = *map_p;
    if (!map)
        return 0;
    char **list = keep;
    GEN_CHECK(keep_num < 1 || GEN_PTR_OK(list), GEN_MAP_INTERNAL);
    int32_t out = 0;
    for (int32_t i = 0; i < map->num; ++i) {
        gen_map_entry &e = map->entries[i];
        bool kept = false;
        for (int k = 0; k < keep_num && !kept; ++k)
            kept = GEN_PTR_OK(list[k]) && strcmp(list[k], e.new_value) == 0;
        if (kept) {
            // Survivors close up in their old order: if the middle one of three goes, entry 2
            // moves to position 1. out never passes i, so nothing unread is overwritten.
            map->entries[out++] = e;
        } else {
            free_text(e.orig_value);
            free_text(e.new_value);
        }
    }
    bool removed = out != map->num;
    map->num = out;
    // The survivors may have new positions and the indexes still know the removed texts, so both
    // are rebuilt. If nothing was removed, they are still right.
    if (removed)
        GEN_PASS(build_indexes(map, true));
    return 0;
}

// Mode 1 returns every live pair. Mode 0 looks for text in both values and falls back to text2 and
// text3 if no new value contained it. names_p and values_p may each be left out, but not both;
// with both given, position j of one list belongs to position j of the other.
GEN_API int gen__map_find_similar_values(gen_map *map, int mode, const char *text,
                                         const char *text2, const char *text3, char ***names_p,
                                         char ***values_p, int *names_num_p)
{
    GEN_CHECK(GEN_PTR_OK(map) && GEN_PTR_OK(names_num_p), GEN_MAP_INTERNAL);
    const bool do_names = GEN_PTR_OK(names_p);
    const bool do_values = GEN_PTR_OK(values_p);
    GEN_CHECK(do_names || do_values, GEN_MAP_INTERNAL);
    if (do_names)
        *names_p = nullptr;
    if (do_values)
        *values_p = nullptr;
    *names_num_p = 0;
    const char *t1 = GEN_PTR_OK(text) ? text : nullptr;
    const char *t2 = GEN_PTR_OK(text2) ? text2 : nullptr;
    const char *t3 = GEN_PTR_OK(text3) ? text3 : nullptr;
    // The outputs are already cleared, so the caller sees an empty result.
    if (mode != 1 && !t2 && !t3)
        return 0;

    char **names = nullptr, **values = nullptr;
    int names_alloc = 0, values_alloc = 0, num = 0;
    // Adds an entry unless the requested lists already hold it. Only requested columns count: if
    // just names are wanted, two pairs with the same orig value give one name.
    auto take = [&](const gen_map_entry &e) -> int {
        for (int j = 0; j < num; ++j)
            if ((!do_names || gen__str_strcmp(names[j], e.orig_value) == 0) &&
                (!do_values || gen__str_strcmp(values[j], e.new_value) == 0))
                return 0;
        if (do_names) {
            int st = list_push(&names, &names_alloc, num, e.orig_value);
            if (st != 0)
                return st;
        }
        if (do_values) {
            int st = list_push(&values, &values_alloc, num, e.new_value);
            if (st != 0) {
                // Takes back the name just added, so that both lists again hold exactly num texts,
                // the count the cleanup uses.
                if (do_names)
                    free_text(names[num]);
                return st;
            }
        }
        ++num;
        return 0;
    };

    int st = 0;
    bool found_in_new = false;
    if (mode == 1 || (t1 && t1[0] != '\0')) {
        for (int32_t i = 0; st == 0 && i < map->num; ++i) {
            const gen_map_entry &e = map->entries[i];
            if (e.deleted)
                continue;
            bool in_new = mode == 0 && contains_nc(e.new_value, t1);
            if (mode != 0 || in_new || contains_nc(e.orig_value, t1)) {
                found_in_new |= in_new;
                st = take(e);
            }
        }
    }
    // A hit in an orig value alone does not stop this second pass. Entries it meets again are
    // dropped by take.
    if (st == 0 && mode != 1 && !found_in_new && ((t2 && t2[0]) || (t3 && t3[0]))) {
        for (int32_t i = 0; st == 0 && i < map->num; ++i) {
            const gen_map_entry &e = map->entries[i];
            if (e.deleted)
                continue;
            // text2 may occur anywhere in a value, ignoring case, whereas text3 has to equal a
            // whole value exactly.
            bool match = mode != 0 || !t2 || contains_nc(e.new_value, t2) ||
                         contains_nc(e.orig_value, t2) ||
                         (t3 && t3[0] && (strcmp(t3, e.new_value) == 0 || strcmp(t3, e.orig_value) == 0));
            if (match)
                st = take(e);
        }
    }
    if (st != 0) {
        gen__str_list_text_free(names, num);
        gen__str_list_text_free(values, num);
        return st;
    }
    // The lists now belong to the caller; without a match they are null and the count is 0.
    if (do_names)
        *names_p = names;
    if (do_values)
        *values_p = values;
    *names_num_p = num;
    return 0;
}

// Frees the entries and indexes but not the gen_map block itself, which the caller still holds and
// can fill again.
GEN_API int gen__map_free_map(gen_map *map)
{
    GEN_CHECK(GEN_PTR_OK(map), GEN_MAP_INTERNAL);
    empty_map(map);
    return 0;
}

}  // extern "C"
