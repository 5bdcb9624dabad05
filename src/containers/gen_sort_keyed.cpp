// Keyed tables: text keys to 32-bit values, keys kept in a string pool of
// the table, chains per bucket with the newest entry first, iteration in
// insertion order.
#include "gen/gen_mem.h"
#include "gen/gen_str.h"
#include "gen/gen_sort.h"
#include "containers/gen_sort_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr int32_t kDescStep = 5;    // descriptor array of the keyed tables
constexpr int32_t kEntryStep = 10;  // entry array of a keyed table

struct text_entry {
    int32_t hash;     // full hash of the key
    int32_t key;      // offset of the key in the table's pool
    int32_t value;
    int32_t next;     // next (older) entry of the bucket's chain, -1 at its end
    int32_t deleted;  // 1 once deleted
};

struct text_table {
    unsigned char busy;
    unsigned char case_sensitive;
    text_entry *entries;
    int32_t num_entries;    // deleted entries included
    int32_t entries_alloc;
    gen_str_sprintf keys;   // the key texts (nothing shared)
    int32_t *pointers;      // per bucket its newest entry, -1 for none
    char name[GEN_SORT_TNAME_MAX + 1];
    int32_t num_pointers;   // bucket count
};

text_table *text_tables = nullptr;
int32_t text_table_num = 0;
int32_t text_table_alloc = 0;

// Lower-cased probe key of case-insensitive lookups, shared by all tables.
char *lookup_buf = nullptr;
size_t lookup_size = 0;

// Checks the caller's handle and leaves its descriptor in ttable.  The
// handle is widened first so that the slot arithmetic cannot overflow.
#define TEXT_TABLE_CHECK(handle, extra)                                                          \
    const int64_t td = (handle);                                                                 \
    GEN_CHECK(GEN_SORT_IN_RANGE(GEN_SORT_SLOT(td, GEN_SORT_KEYED_BASE), text_table_num) extra,   \
              GEN_SORT_INTERNAL);                                                                \
    text_table *ttable = &text_tables[td - GEN_SORT_KEYED_BASE];                                 \
    GEN_CHECK(ttable->busy, GEN_SORT_INTERNAL)

// h = h * 8 + byte for each byte as a signed char, ASCII letters folded to
// lower case, so that keys differing only in ASCII case hash alike.
inline uint32_t key_hash(const char *text)
{
    uint32_t h = 0;
    for (const char *p = text; *p; p++) {
        int v = static_cast<signed char>(*p);
        if (v >= 'A' && v <= 'Z')
            v += 'a' - 'A';
        h = h * 8 + static_cast<uint32_t>(v);
    }
    return h;
}

inline uint32_t bucket_of(const text_table *ttable, uint32_t h)
{
    return (h & 0x7fffffffu) % static_cast<uint32_t>(ttable->num_pointers);
}

void free_lookup_buf()
{
    if (lookup_buf)
        GEN_FREE(lookup_buf);
    lookup_buf = nullptr;
    lookup_size = 0;
}

// Finds the live entry of text (hash h) and stores its index, or -1, in
// *index_p.
int lookup(text_table *ttable, const char *text, uint32_t h, int32_t *index_p)
{
    const char *probe = text;
    if (!ttable->case_sensitive) {
        size_t need = strlen(text) + 1;
        if (need > lookup_size) {
            void *_new_buf = GEN_MALLOC(need);
            GEN_CHECK(GEN_PTR_OK(_new_buf), GEN_SORT_NOMEM);
            free_lookup_buf();
            lookup_buf = static_cast<char *>(_new_buf);
            lookup_size = need;
        }
        memcpy(lookup_buf, text, need);
        gen__str_lwr(lookup_buf);
        probe = lookup_buf;
    }
    const text_entry *entries = ttable->entries;
    const char *pool = ttable->keys.line;
    for (int32_t ne = ttable->pointers[bucket_of(ttable, h)]; ne >= 0; ne = entries[ne].next) {
        GEN_CHECK(ne < ttable->num_entries, GEN_SORT_INTERNAL);
        const text_entry &e = entries[ne];
        if (!e.deleted && static_cast<uint32_t>(e.hash) == h && strcmp(pool + e.key, probe) == 0) {
            *index_p = ne;
            return 0;
        }
    }
    *index_p = -1;
    return 0;
}

void table_release(text_table *ttable)
{
    gen__str_free_sprintf(&ttable->keys);
    if (ttable->entries)
        GEN_FREE(ttable->entries);
    if (ttable->pointers)
        GEN_FREE(ttable->pointers);
    memset(ttable, 0, sizeof(*ttable));
    free_lookup_buf();
}

// The adding half of gen__sort_tadd: text (hash h) is not in the table.
int append_key(text_table *ttable, const char *text, uint32_t h, int value)
{
    if (ttable->num_entries >= ttable->entries_alloc)
        GEN_PASS(gen_sort_grow_array(ttable->entries, ttable->entries_alloc, kEntryStep));
    int offset = 0;
    GEN_PASS(gen__str_add_str(&ttable->keys, text, &offset));
    if (!ttable->case_sensitive && offset != 0)
        gen__str_lwr(ttable->keys.line + offset);
    const uint32_t b = bucket_of(ttable, h);
    const int32_t idx = ttable->num_entries++;
    ttable->entries[idx] = text_entry{static_cast<int32_t>(h), offset, value, ttable->pointers[b], 0};
    ttable->pointers[b] = idx;
    return 0;
}

}  // namespace

extern "C" {

GEN_API int gen__sort_tcreate(int *td_p, const char *name, int num_pointers,
                              unsigned char case_sensitive)
{
    GEN_CHECK(td_p != GEN_NULLP && num_pointers > 0, GEN_SORT_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(td_p), GEN_SORT_INTERNAL);
    if (!GEN_PTR_OK(name))
        name = nullptr;

    int32_t slot = 0;
    void *descs = text_tables;
    int st = gen_sort_take_slot(&descs, &text_table_num, &text_table_alloc, kDescStep,
                                 sizeof(text_table), &slot);
    text_tables = static_cast<text_table *>(descs);
    if (st != 0) {
        GEN_TRACE();
        return st;
    }

    text_table *ttable = &text_tables[slot];
    memset(ttable, 0, sizeof(*ttable));
    GEN_COPY_FIELD(ttable->name, name);
    ttable->pointers = static_cast<int32_t *>(GEN_MALLOC(sizeof(int32_t) * static_cast<size_t>(num_pointers)));
    if (!GEN_ASSERT(GEN_PTR_OK(ttable->pointers))) {
        memset(ttable, 0, sizeof(*ttable));
        return GEN_SORT_NOMEM;
    }
    std::fill_n(ttable->pointers, num_pointers, -1);
    ttable->num_pointers = num_pointers;
    ttable->case_sensitive = case_sensitive ? 1 : 0;
    ttable->busy = 1;
    *td_p = GEN_SORT_KEYED_BASE + slot;
    return 0;
}

GEN_API int gen__sort_tadd(int handle, const char *text, int value)
{
    TEXT_TABLE_CHECK(handle, );
    GEN_CHECK(GEN_PTR_OK(text), GEN_SORT_INTERNAL);
    const uint32_t h = key_hash(text);
    int32_t idx = -1;
    GEN_PASS(lookup(ttable, text, h, &idx));
    if (idx >= 0) {
        ttable->entries[idx].value = value;
        return 0;
    }
    return append_key(ttable, text, h, value);
}

GEN_API int gen__sort_tfind(int handle, const char *text, int *value_p, unsigned char *found_p)
{
    TEXT_TABLE_CHECK(handle, );
    GEN_CHECK(GEN_PTR_OK(text), GEN_SORT_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(value_p) && GEN_PTR_OK(found_p), GEN_SORT_INTERNAL);
    int32_t idx = -1;
    GEN_PASS(lookup(ttable, text, key_hash(text), &idx));
    *found_p = idx >= 0;
    *value_p = idx >= 0 ? ttable->entries[idx].value : 0;
    return 0;
}

GEN_API int gen__sort_tdelete(int handle, const char *text, unsigned char *found_p)
{
    TEXT_TABLE_CHECK(handle, );
    GEN_CHECK(GEN_PTR_OK(text), GEN_SORT_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(found_p), GEN_SORT_INTERNAL);
    int32_t idx = -1;
    GEN_PASS(lookup(ttable, text, key_hash(text), &idx));
    if (idx >= 0)
        ttable->entries[idx].deleted = 1;
    *found_p = idx >= 0;
    return 0;
}

GEN_API int gen__sort_tnext(int handle, int *cursor_p, const char **text, int *value_p)
{
    TEXT_TABLE_CHECK(handle, && GEN_PTR_OK(text));
    GEN_CHECK(GEN_PTR_OK(cursor_p) && GEN_PTR_OK(value_p), GEN_SORT_INTERNAL);
    int32_t cursor = *cursor_p;
    while (cursor >= 0 && cursor < ttable->num_entries) {
        const text_entry &e = ttable->entries[cursor++];
        if (!e.deleted) {
            *cursor_p = cursor;
            *text = ttable->keys.line + e.key;
            *value_p = e.value;
            return 0;
        }
    }
    *cursor_p = -1;
    *text = nullptr;
    *value_p = 0;
    return 0;
}

GEN_API int gen__sort_tdestroy(int handle)
{
    TEXT_TABLE_CHECK(handle, );
    table_release(ttable);
    return 0;
}

GEN_API int gen__sort_tdestroy2(int *td_p)
{
    GEN_CHECK(GEN_PTR_OK(td_p), GEN_SORT_INTERNAL);
    const int64_t slot = int64_t{*td_p} - GEN_SORT_KEYED_BASE;
    *td_p = 0;
    if (GEN_SORT_IN_RANGE(slot, text_table_num) && text_tables[slot].busy)
        table_release(&text_tables[slot]);
    return 0;
}

}  // extern "C"
