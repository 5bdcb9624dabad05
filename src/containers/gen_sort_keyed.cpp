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

// 16 bytes, so that an entry never straddles two cache lines.  The deleted
// mark is the top bit of the key offset (pool offsets stay below 2^31).
struct text_entry {
    int32_t hash;     // full hash of the key
    int32_t key;      // offset of the key in the table's pool; negative once deleted
    int32_t value;
    int32_t next;     // next (older) entry of the bucket's chain, -1 at its end
};

constexpr int32_t kDeleted = INT32_MIN;

inline bool entry_deleted(const text_entry &e)
{
    return e.key < 0;
}

inline int32_t entry_key(const text_entry &e)
{
    return e.key & INT32_MAX;
}

// A bucket: its newest entry and that entry's key offset, so that a lookup
// fetches the entry and its key text at the same time.
struct bucket_head {
    int32_t entry;  // -1 for none
    int32_t key;
};

struct text_table {
    unsigned char busy;
    unsigned char case_sensitive;
    text_entry *entries;
    int32_t num_entries;    // deleted entries included
    int32_t entries_alloc;
    gen_str_sprintf keys;   // the key texts (nothing shared)
    bucket_head *pointers;  // per bucket its newest entry (-1 for none) and its key
    char name[GEN_SORT_TNAME_MAX + 1];
    int32_t num_pointers;   // bucket count
    uint64_t bucket_magic;  // gen_sort_mod_magic(num_pointers)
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

// The key's length and hash (see gen_sort_key_hash).
inline uint32_t key_hash(const char *text, size_t *len_p)
{
    const size_t n = strlen(text);
    *len_p = n;
    return gen_sort_key_hash(text, n);
}

using gen_sort_hash::fold_byte;

// Whether the stored key equals the n-byte probe: its first n bytes equal
// the probe's (lowered first when Fold is set) and its terminator follows.
// Reads words within the n bytes only: the first and last word (or
// half-word) overlap for the short keys that make up most tables, so that
// no branch depends on the length between 8 and 16 bytes.
template <bool Fold>
inline bool same_bytes(const char *key, const char *probe, size_t n)
{
    using gen_sort_hash::fold8;
    using gen_sort_hash::load4;
    using gen_sort_hash::load8;
    auto word = [](uint64_t w) { return Fold ? fold8(w) : w; };
    if (key[n] != '\0')
        return false;
    if (n >= 8) {
        for (size_t i = 8; i + 8 < n; i += 8)
            if (load8(key + i) != word(load8(probe + i)))
                return false;
        return ((load8(key) ^ word(load8(probe))) | (load8(key + n - 8) ^ word(load8(probe + n - 8)))) == 0;
    }
    if (n >= 4)
        return ((load4(key) ^ word(load4(probe))) | (load4(key + n - 4) ^ word(load4(probe + n - 4)))) == 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char p = static_cast<unsigned char>(probe[i]);
        if (static_cast<unsigned char>(key[i]) != (Fold ? fold_byte(p) : p))
            return false;
    }
    return true;
}

// The same for a stored key that may end before n bytes: a walk up to the
// first difference or the key's terminator.
template <bool Fold>
inline bool same_text(const char *key, const char *probe)
{
    for (size_t i = 0;; ++i) {
        const unsigned char p = static_cast<unsigned char>(probe[i]);
        const unsigned char k = static_cast<unsigned char>(key[i]);
        if (k != (Fold ? fold_byte(p) : p))
            return false;
        if (k == 0)
            return true;
    }
}

// A power-of-two bucket count (the map indexes' 2048) takes a mask.
inline uint32_t bucket_of(const text_table *ttable, uint32_t h)
{
    const uint32_t d = static_cast<uint32_t>(ttable->num_pointers);
    h &= 0x7fffffffu;
    return (d & (d - 1)) == 0 ? h & (d - 1) : gen_sort_mod(h, ttable->bucket_magic, d);
}

void free_lookup_buf()
{
    if (lookup_buf)
        GEN_FREE(lookup_buf);
    lookup_buf = nullptr;
    lookup_size = 0;
}

// Walks the chain of bucket b for the live entry of probe (hash h, need
// bytes with its terminator) and stores its index, or -1, in *index_p.
template <bool Fold>
__attribute__((always_inline)) inline int walk_chain(const text_table *ttable, const char *probe, uint32_t h, size_t need, int32_t *index_p)
{
    const text_entry *entries = ttable->entries;
    const char *pool = ttable->keys.line;
    // A stored key is compared over the probe's length and terminator: equal
    // bytes there mean equal texts, since a shorter or longer key differs
    // from the probe at its own terminator or at the probe's.  Keys near the
    // end of the pool's used bytes take the plain walk.
    const int64_t used = ttable->keys.len;
    const bucket_head head = ttable->pointers[bucket_of(ttable, h)];
    if (pool)
        __builtin_prefetch(pool + head.key);
    for (int32_t ne = head.entry; ne >= 0; ne = entries[ne].next) {
        GEN_CHECK(ne < ttable->num_entries, GEN_SORT_INTERNAL);
        const text_entry &e = entries[ne];
        if (static_cast<uint32_t>(e.hash) != h || entry_deleted(e))
            continue;
        const char *key = pool + e.key;
        const bool eq = int64_t{e.key} + static_cast<int64_t>(need) <= used
                            ? same_bytes<Fold>(key, probe, need - 1)
                            : same_text<Fold>(key, probe);
        if (eq) {
            *index_p = ne;
            return 0;
        }
    }
    *index_p = -1;
    return 0;
}

// Finds the live entry of text (hash h, len bytes) and stores its index,
// or -1, in *index_p.  A case-insensitive table compares the lowered probe:
// in single-byte mode lowering touches only 'A'-'Z', which the comparison
// does as it reads the probe; in multibyte mode the probe is lowered into
// the shared lookup buffer first.  Either way the buffer has room for the
// probe, as callers of the table expect of it.
__attribute__((always_inline)) inline int lookup(text_table *ttable, const char *text, uint32_t h, size_t len,
                                                int32_t *index_p)
{
    size_t need = len + 1;
    if (ttable->case_sensitive)
        return walk_chain<false>(ttable, text, h, need, index_p);
    if (need > lookup_size) {
        void *_new_buf = GEN_MALLOC(need);
        GEN_CHECK(GEN_PTR_OK(_new_buf), GEN_SORT_NOMEM);
        free_lookup_buf();
        lookup_buf = static_cast<char *>(_new_buf);
        lookup_size = need;
    }
    if (gen__str_get_lang())
        return walk_chain<true>(ttable, text, h, need, index_p);
    memcpy(lookup_buf, text, need);
    gen__str_lwr(lookup_buf);
    // Lowering a whole multibyte character may change its length.
    need = strlen(lookup_buf) + 1;
    return walk_chain<false>(ttable, lookup_buf, h, need, index_p);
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
    ttable->entries[idx] = text_entry{static_cast<int32_t>(h), offset, value, ttable->pointers[b].entry};
    ttable->pointers[b] = bucket_head{idx, offset};
    return 0;
}

// The lookup of gen__sort_tfind, for the exported call and the module's own
// callers (which so reach it without the library's symbol indirection).
__attribute__((always_inline)) inline int find_key(int handle, const char *text, int *value_p, unsigned char *found_p)
{
    TEXT_TABLE_CHECK(handle, );
    GEN_CHECK(GEN_PTR_OK(text), GEN_SORT_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(value_p) && GEN_PTR_OK(found_p), GEN_SORT_INTERNAL);
    size_t len = 0;
    const uint32_t h = key_hash(text, &len);
    int32_t idx = -1;
    GEN_PASS(lookup(ttable, text, h, len, &idx));
    *found_p = idx >= 0;
    *value_p = idx >= 0 ? ttable->entries[idx].value : 0;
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
    ttable->pointers = static_cast<bucket_head *>(GEN_MALLOC(sizeof(bucket_head) * static_cast<size_t>(num_pointers)));
    if (!GEN_ASSERT(GEN_PTR_OK(ttable->pointers))) {
        memset(ttable, 0, sizeof(*ttable));
        return GEN_SORT_NOMEM;
    }
    std::fill_n(ttable->pointers, num_pointers, bucket_head{-1, 0});
    ttable->num_pointers = num_pointers;
    ttable->bucket_magic = gen_sort_mod_magic(static_cast<uint32_t>(num_pointers));
    ttable->case_sensitive = case_sensitive ? 1 : 0;
    ttable->busy = 1;
    *td_p = GEN_SORT_KEYED_BASE + slot;
    return 0;
}

GEN_API int gen__sort_tadd(int handle, const char *text, int value)
{
    TEXT_TABLE_CHECK(handle, );
    GEN_CHECK(GEN_PTR_OK(text), GEN_SORT_INTERNAL);
    size_t len = 0;
    const uint32_t h = key_hash(text, &len);
    int32_t idx = -1;
    GEN_PASS(lookup(ttable, text, h, len, &idx));
    if (idx >= 0) {
        ttable->entries[idx].value = value;
        return 0;
    }
    return append_key(ttable, text, h, value);
}

}  // extern "C"

int gen_sort_tfind(int handle, const char *text, int *value_p, unsigned char *found_p)
{
    return find_key(handle, text, value_p, found_p);
}

int gen_sort_tcount(int handle, const char *text, bool add, int *count_p)
{
    TEXT_TABLE_CHECK(handle, );
    GEN_CHECK(GEN_PTR_OK(text) && GEN_PTR_OK(count_p), GEN_SORT_INTERNAL);
    size_t len = 0;
    const uint32_t h = key_hash(text, &len);
    int32_t idx = -1;
    GEN_PASS(lookup(ttable, text, h, len, &idx));
    if (idx >= 0) {
        if (add)
            ++ttable->entries[idx].value;
        *count_p = ttable->entries[idx].value;
        return 0;
    }
    *count_p = add ? 1 : 0;
    return add ? append_key(ttable, text, h, 1) : 0;
}

extern "C" {

GEN_API int gen__sort_tfind(int handle, const char *text, int *value_p, unsigned char *found_p)
{
    return find_key(handle, text, value_p, found_p);
}

GEN_API int gen__sort_tdelete(int handle, const char *text, unsigned char *found_p)
{
    TEXT_TABLE_CHECK(handle, );
    GEN_CHECK(GEN_PTR_OK(text), GEN_SORT_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(found_p), GEN_SORT_INTERNAL);
    size_t len = 0;
    const uint32_t h = key_hash(text, &len);
    int32_t idx = -1;
    GEN_PASS(lookup(ttable, text, h, len, &idx));
    if (idx >= 0)
        ttable->entries[idx].key |= kDeleted;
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
        if (!entry_deleted(e)) {
            *cursor_p = cursor;
            *text = ttable->keys.line + entry_key(e);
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
