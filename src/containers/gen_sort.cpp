// Integer hash tables, index lists and the growth and slot helpers shared by
// every table family of the module.
#include "gen/gen_mem.h"
#include "gen/gen_sort.h"
#include "memory/gen_mem_internal.h"
#include "containers/gen_sort_internal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Provides integer hash tables reached through handles, index lists kept in a structure of the
// caller, and the removal of equal neighbours from a sorted array. The hash table descriptors
// share one growing array, and a handle is GEN_SORT_HASH_BASE plus the slot, so a slot freed by a
// destroy can later serve another table under the same handle. Chains and free lists hold entry
// positions, not pointers, so they stay valid when an array moves as it grows. Growth goes through
// one helper that replaces the old block only once the new one is there.
constexpr int32_t kDescStep = 20;     // descriptor array of the hash tables
constexpr int32_t kEntryStep = 100;   // entry array of a hash table
constexpr int32_t kFreeStep = 1000;   // free list of a hash table

// A recycled entry is kept as {0, 0, -1}; hash_append checks for exactly that before using it
// again.
struct hash_entry {
    int32_t key;
    int32_t value;
    int32_t next;   // next entry of the chain, -1 at its end
};

// busy has to stay the first member, because gen_sort_take_slot reads the first byte of each
// descriptor as its in-use flag. A delete does not lower num_e: after five adds and one delete
// num_e is 5 and free_num is 1, so four entries are live.
struct hash_table {
    unsigned char busy;
    int32_t num_he;      // bucket count
    int32_t *he;         // per bucket its first entry, -1 for none
    int32_t num_e;       // entries handed out (live and recycled)
    int32_t e_alloc;
    hash_entry *e;
    int32_t *free_list;  // recycled entries, last freed on top
    int32_t free_num;
    int32_t free_alloc;
};

hash_table *hash_tables = nullptr;
// Counts the slots ever handed out, free ones included, and does not go down when a table is
// destroyed.
int32_t hash_table_num = 0;
int32_t hash_table_alloc = 0;

// The casts keep negative keys in range: -1 becomes 4294967295, which with 10 buckets gives 5,
// where a signed remainder would give -1.
inline uint32_t bucket_of(const hash_table *htable, int32_t key)
{
    return static_cast<uint32_t>(key) % static_cast<uint32_t>(htable->num_he);
}

// Checks the caller's handle and leaves its descriptor in htable.  The
// handle is widened first so that the slot arithmetic cannot overflow.
#define HASH_TABLE_CHECK(handle, extra)                                                          \
    const int64_t hd = (handle);                                                                 \
    GEN_CHECK(GEN_SORT_IN_RANGE(GEN_SORT_SLOT(hd, GEN_SORT_HASH_BASE), hash_table_num) extra,    \
              GEN_SORT_INTERNAL);                                                                \
    hash_table *htable = &hash_tables[hd - GEN_SORT_HASH_BASE];                                  \
    GEN_CHECK(htable->busy, GEN_SORT_INTERNAL)

// The magic number is set by the constructor, so a structure that never went through it is refused
// before its pointer is used.
#define IND_LIST_CHECK(ind_list) \
    GEN_CHECK(ind_list != GEN_NULLP && ind_list->magic == GEN_SORT_IND_MAGIC, GEN_SORT_INTERNAL)

// Releases a tracked block the caller may not have (null is not a block).
void free_if_held(void *p)
{
    if (p)
        GEN_FREE(p);
}

// Clearing the descriptor also clears busy, which is what offers the slot for reuse.
void hash_table_release(hash_table *htable)
{
    free_if_held(htable->he);
    free_if_held(htable->e);
    free_if_held(htable->free_list);
    *htable = hash_table{};
}


// Grows by copying into a new block, so the old array stays intact when the
// new one cannot be had.
int grow_array(void **buf, int32_t *allocated, int32_t min_step, size_t elsize)
{
    int64_t step = gen_mem_growth_step(*allocated, min_step);
    int64_t want = std::min<int64_t>(int64_t{*allocated} + step, INT32_MAX);
    void *_new_buf = nullptr;
    // At INT32_MAX entries the cap leaves nothing to grow by; the pointer then stays null and the
    // check below reports it as out of memory.
    if (want > *allocated)
        _new_buf = GEN_MALLOC(want * static_cast<int64_t>(elsize));
    GEN_CHECK(GEN_PTR_OK(_new_buf), GEN_SORT_NOMEM);
    void *array = _new_buf;
    if (*buf) {
        // Copies the whole old capacity, because the helper is not told how many elements are in
        // use.
        if (*allocated > 0)
            memcpy(array, *buf, static_cast<size_t>(*allocated) * elsize);
        GEN_FREE(*buf);
    }
    *buf = array;
    *allocated = static_cast<int32_t>(want);
    return 0;
}

// The adding half of gen__sort_hadd, kept out of line so that the lookup
// path stays small: key is absent from its bucket, whose chain ends at
// entry last (-1 for an empty chain).
[[gnu::noinline]] int hash_append(hash_table *htable, int32_t last, int32_t key, int32_t value,
                                  unsigned char *found_p)
{
    int32_t idx;
    // Recycled entries go first, the last freed one leading. Its checks run before free_num drops,
    // so a failure leaves the list unchanged.
    if (htable->free_num > 0) {
        idx = htable->free_list[htable->free_num - 1];
        GEN_CHECK(GEN_SORT_IN_RANGE(idx, htable->num_e), GEN_SORT_INTERNAL);
        hash_entry *entry = &htable->e[idx];
        GEN_CHECK(entry->key == 0 && entry->value == 0 && entry->next == -1, GEN_SORT_INTERNAL);
        htable->free_num--;
    } else {
        // May move the entry array. last is a position and not a pointer, so it still names the
        // chain's end afterwards.
        if (htable->num_e >= htable->e_alloc)
            GEN_PASS(gen_sort_grow_array(htable->e, htable->e_alloc, kEntryStep));
        idx = htable->num_e++;
    }
    htable->e[idx] = hash_entry{key, value, -1};
    // New entries go to the end of the chain; an empty chain has no last entry, so the bucket
    // itself takes the position.
    if (last == -1)
        htable->he[bucket_of(htable, key)] = idx;
    else
        htable->e[last].next = idx;
    *found_p = 0;
    return 0;
}

}  // namespace

int gen_sort_grow(void **buf, int32_t *allocated, int32_t min_step, size_t elsize)
{
    return grow_array(buf, allocated, min_step, elsize);
}

// Finds the first descriptor whose leading byte is 0, or adds a zeroed one at the end. With slots
// 0 to 2 and slot 1 free it gives 1; with none free it gives 3 and num becomes 4. The slot is not
// marked here: the caller must set its flag, or the next call returns the same slot.
int gen_sort_take_slot(void **descs, int32_t *num, int32_t *allocated, int32_t min_step,
                        size_t elsize, int32_t *slot_p)
{
    auto *bytes = static_cast<unsigned char *>(*descs);
    for (int32_t i = 0; i < *num; i++) {
        if (!bytes[static_cast<size_t>(i) * elsize]) {
            *slot_p = i;
            return 0;
        }
    }
    if (*num >= *allocated)
        GEN_PASS(grow_array(descs, allocated, min_step, elsize));
    // Read again because the growth may have moved the array.
    bytes = static_cast<unsigned char *>(*descs);
    memset(bytes + static_cast<size_t>(*num) * elsize, 0, elsize);
    *slot_p = (*num)++;
    return 0;
}

extern "C" {

/* ---------------------------------------------------------------- hash tables */


GEN_API int gen__sort_hcreate(int nhe, int entries_alloc, int *hd_p)
{
    // An entries_alloc below 1 is allowed: the entry array is then allocated by the first add.
    GEN_CHECK(nhe > 0 && GEN_PTR_OK(hd_p), GEN_SORT_INTERNAL);

    int32_t slot = 0;
    void *descs = hash_tables;
    int st = gen_sort_take_slot(&descs, &hash_table_num, &hash_table_alloc, kDescStep,
                                 sizeof(hash_table), &slot);
    // Stored before the status is looked at. After a successful growth the old block is gone, and
    // after a failed one the pointer is unchanged, so the assignment is right in both cases.
    hash_tables = static_cast<hash_table *>(descs);
    if (st != 0) {
        GEN_TRACE();
        return st;
    }

    hash_table *htable = &hash_tables[slot];
    *htable = hash_table{};
    htable->he = static_cast<int32_t *>(GEN_MALLOC(sizeof(int32_t) * static_cast<size_t>(nhe)));
    if (!GEN_ASSERT(GEN_PTR_OK(htable->he))) {
        *htable = hash_table{};
        return GEN_SORT_NOMEM;
    }
    std::fill_n(htable->he, nhe, -1);
    htable->num_he = nhe;
    if (entries_alloc >= 1) {
        htable->e = static_cast<hash_entry *>(
            GEN_MALLOC(sizeof(hash_entry) * static_cast<size_t>(entries_alloc)));
        if (!GEN_ASSERT(GEN_PTR_OK(htable->e))) {
            // Cleared so that the release does not pass an unusable pointer to the free.
            htable->e = nullptr;
            hash_table_release(htable);
            return GEN_SORT_NOMEM;
        }
        htable->e_alloc = entries_alloc;
    }
    // Set last, so every failed return above leaves the slot free for the next create.
    htable->busy = 1;
    *hd_p = GEN_SORT_HASH_BASE + slot;
    return 0;
}

// Lookup and insertion in one. A key that is present gives its stored value, which is not
// overwritten even with add set to 1. An absent key is inserted only if add is 1; *found_p is then
// 0 and *value_p is not written.
GEN_API int gen__sort_hadd(int handle, int key, int value, int add, unsigned char *found_p,
                           int *value_p)
{
    HASH_TABLE_CHECK(handle, );
    GEN_CHECK(GEN_PTR_OK(found_p), GEN_SORT_INTERNAL);

    // Caching the array is fine here, as nothing grows during the walk; hash_append reads it
    // afresh.
    const hash_entry *e = htable->e;
    int32_t last = -1;
    for (int32_t next = htable->he[bucket_of(htable, key)]; next != -1; next = e[next].next) {
        GEN_CHECK(GEN_SORT_IN_RANGE(next, htable->num_e), GEN_SORT_INTERNAL);
        if (e[next].key == key) {
            *found_p = 1;
            if (GEN_PTR_OK(value_p))
                *value_p = e[next].value;
            return 0;
        }
        // Remembers the chain's end so that hash_append need not walk it again.
        last = next;
    }
    if (add != 1) {
        *found_p = 0;
        return 0;
    }
    return hash_append(htable, last, key, value, found_p);
}

// Deleting an absent key is no error: *found_p is 0 and the return is 0.
GEN_API int gen__sort_hdel(int handle, int key, unsigned char *found_p)
{
    HASH_TABLE_CHECK(handle, && GEN_PTR_OK(found_p));

    uint32_t b = bucket_of(htable, key);
    int32_t prev = -1;
    int32_t next = htable->he[b];
    while (next != -1) {
        GEN_CHECK(GEN_SORT_IN_RANGE(next, htable->num_e), GEN_SORT_INTERNAL);
        if (htable->e[next].key == key)
            break;
        prev = next;
        next = htable->e[next].next;
    }
    if (next == -1) {
        *found_p = 0;
        return 0;
    }

    // Make room on the free list first, so a failure leaves the key in place.
    if (htable->free_num >= htable->free_alloc)
        GEN_PASS(gen_sort_grow_array(htable->free_list, htable->free_alloc, kFreeStep));
    // In a chain 4, 7, 2 the removal of 7 makes entry 4 point to 2. The link has to be read before
    // the entry is blanked.
    hash_entry *entry = &htable->e[next];
    if (prev == -1)
        htable->he[b] = entry->next;
    else
        htable->e[prev].next = entry->next;
    *entry = hash_entry{0, 0, -1};
    htable->free_list[htable->free_num++] = next;
    *found_p = 1;
    return 0;
}

// Keeps all arrays at their capacity. Old entries need no wiping: with num_e at 0 no chain reaches
// them, and an add overwrites the whole entry.
GEN_API int gen__sort_hclear(int handle)
{
    HASH_TABLE_CHECK(handle, );
    std::fill_n(htable->he, htable->num_he, -1);
    htable->num_e = 0;
    htable->free_num = 0;
    return 0;
}

GEN_API int gen__sort_hdestroy(int handle)
{
    HASH_TABLE_CHECK(handle, );
    hash_table_release(htable);
    return 0;
}

// Also sets the caller's handle to 0 and, unlike gen__sort_hdestroy, returns 0 for a handle that
// names no busy table.
GEN_API int gen__sort_hdestroy2(int *td_p)
{
    GEN_CHECK(GEN_PTR_OK(td_p), GEN_SORT_INTERNAL);
    // Worked out before the handle is overwritten, and in 64 bits so that the subtraction cannot
    // overflow.
    const int64_t slot = int64_t{*td_p} - GEN_SORT_HASH_BASE;
    *td_p = 0;
    if (GEN_SORT_IN_RANGE(slot, hash_table_num) && hash_tables[slot].busy)
        hash_table_release(&hash_tables[slot]);
    return 0;
}

/* ---------------------------------------------------------------- index lists */

GEN_API int gen__sort_ind_list_construct(gen_ind_list *ind_list, int alloc, int add_alloc)
{
    // The structure's old content is not read as a list, so an earlier block is not freed here; a
    // list in use has to be destructed first. With alloc at 0 or below the list starts without a
    // block, and the first add allocates one.
    GEN_CHECK(ind_list != GEN_NULLP && add_alloc > 0, GEN_SORT_INTERNAL);
    if (alloc > 0) {
        int32_t *old = ind_list->ind;
        ind_list->ind = static_cast<int32_t *>(GEN_MALLOC(sizeof(int32_t) * static_cast<size_t>(alloc)));
        if (!GEN_ASSERT(GEN_PTR_OK(ind_list->ind))) {
            // Puts the previous pointer back, so a failed construct leaves the structure as it
            // was.
            ind_list->ind = old;
            return GEN_SORT_INTERNAL;
        }
    } else {
        ind_list->ind = nullptr;
    }
    ind_list->num = 0;
    ind_list->alloc = alloc > 0 ? alloc : 0;
    ind_list->add_alloc = add_alloc;
    ind_list->magic = GEN_SORT_IND_MAGIC;
    return 0;
}

// The block is kept, so refilling up to the old capacity needs no allocation.
GEN_API int gen__sort_ind_list_clear(gen_ind_list *ind_list)
{
    IND_LIST_CHECK(ind_list);
    ind_list->num = 0;
    return 0;
}

// Values keep the order in which they were added, and duplicates are kept.
GEN_API int gen__sort_ind_list_add(gen_ind_list *ind_list, int value)
{
    IND_LIST_CHECK(ind_list);
    if (ind_list->num >= ind_list->alloc)
        GEN_PASS(gen_sort_grow_array(ind_list->ind, ind_list->alloc, ind_list->add_alloc));
    ind_list->ind[ind_list->num++] = value;
    return 0;
}

// Removes every occurrence and keeps the order of the rest: taking 5 from 5, 3, 5, 8 leaves 3, 8
// and num 2. The capacity does not change.
GEN_API int gen__sort_ind_list_del(gen_ind_list *ind_list, int value)
{
    IND_LIST_CHECK(ind_list);
    if (ind_list->num > 0)
        ind_list->num = static_cast<int32_t>(
            std::remove(ind_list->ind, ind_list->ind + ind_list->num, value) - ind_list->ind);
    return 0;
}

GEN_API int gen__sort_ind_list_dup(const gen_ind_list *src_list, gen_ind_list *dst_list)
{
    GEN_CHECK(src_list != GEN_NULLP && dst_list != GEN_NULLP, GEN_SORT_INTERNAL);
    GEN_CHECK(src_list->magic == GEN_SORT_IND_MAGIC, GEN_SORT_INTERNAL);
    // Giving the copy the source's capacity guarantees that its num values fit.
    GEN_PASS(gen__sort_ind_list_construct(dst_list, src_list->alloc, src_list->add_alloc));
    if (src_list->num > 0)
        memcpy(dst_list->ind, src_list->ind, sizeof(int32_t) * static_cast<size_t>(src_list->num));
    dst_list->num = src_list->num;
    return 0;
}

// The block is freed only if the magic number shows a constructed list; otherwise the pointer may
// be garbage and the structure is just zeroed.
GEN_API int gen__sort_ind_list_destruct(gen_ind_list *ind_list)
{
    GEN_CHECK(ind_list != GEN_NULLP, GEN_SORT_INTERNAL);
    if (ind_list->magic == GEN_SORT_IND_MAGIC)
        free_if_held(ind_list->ind);
    memset(ind_list, 0, sizeof(*ind_list));
    return 0;
}

// Only neighbours are compared, so equal elements must already be adjacent. Each run keeps its
// last element: for 1, 1, 2, 2, 2, 3 the first run shortens the array to 1, 2, 2, 2, 3 and the
// second to 1, 2, 3, so *new_num_p is 3. With num at 0 it is 0.
GEN_API int gen__sort_compress_sorted_list(void *base, int num, int size, gen_sort_same_fn same,
                                           int *new_num_p)
{
    GEN_CHECK((num == 0 || GEN_PTR_OK(base)) && num >= 0 && size > 0 && GEN_PTR_OK(same) &&
                  GEN_PTR_OK(new_num_p),
              GEN_SORT_INTERNAL);
    auto *bytes = static_cast<unsigned char *>(base);
    const size_t sz = static_cast<size_t>(size);
    int count = num;
    for (int i = 0; i < count; i++) {
        unsigned char *elem = bytes + static_cast<size_t>(i) * sz;
        int d = 0;
        // Each candidate is compared with the run's first element, not with the one just before
        // it.
        while (i + d + 1 < count && same(elem, elem + static_cast<size_t>(d + 1) * sz))
            d++;
        if (d > 0) {
            // The run's last element and everything after it move down to i
            // (in pieces the move's int size can express; moving down, low
            // pieces first, never overwrites what is still to move).
            unsigned char *from = elem + static_cast<size_t>(d) * sz;
            size_t left = static_cast<size_t>(count - i - d) * sz;
            for (size_t done = 0; done < left;) {
                size_t piece = std::min<size_t>(left - done, INT_MAX);
                GEN_PASS(gen__mem_move(elem + done, from + done, static_cast<int>(piece)));
                done += piece;
            }
            // Slot i now holds the run's survivor, so the loop goes on with the next group at i +
            // 1.
            count -= d;
        }
    }
    *new_num_p = count;
    return 0;
}

}  // extern "C"
