// Sortable index tables: growable arrays of (key, value) pairs, sorted by
// key once and then searched by key with a tolerance into an index list.
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_sort.h"
#include "containers/gen_sort_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps tables of integer pairs in one shared descriptor array and hands out handles that are a
// slot index plus a fixed base. A table is created, filled and sorted once, and only then can it
// be searched; pairs added after the sort are inserted in place. A search finds a starting
// position by bisection, walks outward while keys stay within the tolerance, and appends the
// values to the caller's list. Destroying a table frees its slot for a later create.
struct index_pair {
    int32_t key;
    int32_t value;
};

// num never exceeds alloc, and e stays null until memory is first needed. Once set, sorted holds
// until the table is released.
struct index_table {
    unsigned char busy;    // first, as the shared slot allocator expects
    unsigned char sorted;
    int32_t num;
    int32_t alloc;
    index_pair *e;
};

constexpr int32_t kDescStep = 20;
constexpr int32_t kPairStep = 100;

index_table *index_tables = nullptr;
int32_t index_table_num = 0;
int32_t index_table_alloc = 0;

// Declares id and itable in the calling function, so use it once per function and outside nested
// blocks. The range test must precede the array access.
#define INDEX_TABLE_CHECK(handle)                                                                \
    const int64_t id = (handle);                                                                 \
    GEN_CHECK(GEN_SORT_IN_RANGE(GEN_SORT_SLOT(id, GEN_SORT_INDEX_BASE), index_table_num),        \
              GEN_SORT_INTERNAL);                                                                \
    index_table *itable = &index_tables[id - GEN_SORT_INDEX_BASE];                               \
    GEN_CHECK(itable->busy, GEN_SORT_INTERNAL)

inline bool key_less(const index_pair &a, const index_pair &b)
{
    return a.key < b.key;
}

// |key[i] - key| <= tol, computed without overflow.
inline bool within(int32_t k, int32_t key, int32_t tol)
{
    // The widest gap, INT32_MAX against INT32_MIN, is 4294967295, which needs 64 bits. A negative
    // tol matches nothing, not even an equal key.
    int64_t d = int64_t{k} - int64_t{key};
    return (d < 0 ? -d : d) <= int64_t{tol};
}

int add_value(gen_ind_list *list, const index_pair &p)
{
    int st = gen__sort_ind_list_add(list, p.value);
    if (st != 0)
        gen__log_status_check(GEN_FILE, __LINE__);
    return st;
}

// Returns 0 both for an added value and for a key out of tolerance; nonzero means the add failed.
int add_if_within(gen_ind_list *list, const index_pair &p, int32_t key, int32_t tol)
{
    return within(p.key, key, tol) ? add_value(list, p) : 0;
}

void release(index_table *itable)
{
    if (itable->e)
        GEN_FREE(itable->e);
    *itable = index_table{};
}

}  // namespace

extern "C" {

GEN_API int gen__sort_icreate(int alloc, int *id_p)
{
    GEN_CHECK(GEN_PTR_OK(id_p), GEN_SORT_INTERNAL);
    int32_t slot = 0;
    void *descs = index_tables;
    int st = gen_sort_take_slot(&descs, &index_table_num, &index_table_alloc, kDescStep,
                                sizeof(index_table), &slot);
    // Stored before the status is examined, because the call may have moved the array.
    index_tables = static_cast<index_table *>(descs);
    if (st != 0) {
        GEN_TRACE();
        return st;
    }
    index_table *itable = &index_tables[slot];
    *itable = index_table{};
    if (alloc > 0) {
        itable->e = static_cast<index_pair *>(GEN_MALLOC(int64_t{alloc} * (int64_t)sizeof(index_pair)));
        // On failure busy stays 0, so the slot can be taken again, and *id_p is not written.
        if (!GEN_ASSERT(GEN_PTR_OK(itable->e))) {
            *itable = index_table{};
            return GEN_SORT_NOMEM;
        }
        itable->alloc = alloc;
    }
    itable->busy = 1;
    *id_p = GEN_SORT_INDEX_BASE + slot;
    return 0;
}

GEN_API int gen__sort_iadd(int handle, int key, int value)
{
    INDEX_TABLE_CHECK(handle);
    GEN_CHECK(itable->num < INT32_MAX, GEN_SORT_NOMEM);
    // Growing comes before any pointer into the array is taken, since it may move the block.
    // Capacity runs 0, 100, 300, 900.
    if (itable->num >= itable->alloc)
        GEN_PASS(gen_sort_grow_array(itable->e, itable->alloc, kPairStep));
    const index_pair pair{key, value};
    if (itable->sorted) {
        // Kept sorted: the pair goes after the keys not greater than its own,
        // which is the order a new sort would give up to equal keys.
        index_pair *end = itable->e + itable->num;
        // With keys 10, 20, 20, 30, a new 20 lands at index 3 and only the 30 moves up.
        index_pair *at = std::upper_bound(itable->e, end, pair, key_less);
        memmove(at + 1, at, (size_t)(end - at) * sizeof(index_pair));
        *at = pair;
    } else {
        itable->e[itable->num] = pair;
    }
    itable->num++;
    return 0;
}

GEN_API int gen__sort_isort(int handle)
{
    INDEX_TABLE_CHECK(handle);
    GEN_CHECK(!itable->sorted, GEN_SORT_INTERNAL);
    // std::sort is not stable, so values under equal keys may come out in any order.
    if (itable->num > 1)
        std::sort(itable->e, itable->e + itable->num, key_less);
    // Set for empty tables too; searching requires it, and later adds switch to ordered insertion.
    itable->sorted = 1;
    return 0;
}

GEN_API int gen__sort_ifind(int handle, int key, int clear, int tol, gen_ind_list *list)
{
    INDEX_TABLE_CHECK(handle);
    GEN_CHECK(itable->sorted, GEN_SORT_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(list), GEN_SORT_INTERNAL);
    list->num = 0;
    if (clear == 0) {
        int st = gen__sort_ind_list_clear(list);
        if (st != 0) {
            gen__log_status_check(GEN_FILE, __LINE__);
            return st;
        }
    }
    const index_pair *e = itable->e;
    const int32_t num = itable->num;
    if (num == 0)
        return 0;
    int32_t lo = 0, hi = num - 1, mid = -1;
    bool exact = false;
    // Leaving with lo == hi means that element was never compared and may even equal the key: in
    // 10, 20, 30, searching 30 tests only 20 and stops at index 2.
    do {
        mid = lo + (hi - lo) / 2;
        if (key < e[mid].key) {
            hi = mid - 1;
        } else if (key > e[mid].key) {
            lo = mid + 1;
        } else {
            exact = true;
            break;
        }
    } while (lo < hi);
    int st = 0;
    if (exact) {
        // Equal keys may lie on both sides of mid, so both directions are walked. Results are
        // therefore not in key order.
        for (int32_t i = mid; i >= 0 && within(e[i].key, key, tol); --i)
            if ((st = add_value(list, e[i])) != 0)
                return st;
        for (int32_t i = mid + 1; i < num && within(e[i].key, key, tol); ++i)
            if ((st = add_value(list, e[i])) != 0)
                return st;
        return 0;
    }
    // No exact match: the neighbours where the search ended first, then
    // outward on both sides, so that every pair within tol is found.
    int32_t low, high;   // the span examined so far
    if (lo == hi) {
        if ((st = add_if_within(list, e[hi], key, tol)) != 0)
            return st;
        if (hi + 1 < num && (st = add_if_within(list, e[hi + 1], key, tol)) != 0)
            return st;
        if (hi - 1 >= 0 && (st = add_if_within(list, e[hi - 1], key, tol)) != 0)
            return st;
        low = hi - 1;
        high = hi + 1;
    } else {
        // Here lo is hi + 1 and the key falls between the two; hi can be -1 or lo can be num at
        // the ends.
        if (hi >= 0 && (st = add_if_within(list, e[hi], key, tol)) != 0)
            return st;
        if (lo < num && (st = add_if_within(list, e[lo], key, tol)) != 0)
            return st;
        low = hi;
        high = lo;
    }
    // Keys are sorted, so the first one out of tolerance ends each walk.
    for (int32_t i = low - 1; i >= 0 && within(e[i].key, key, tol); --i)
        if ((st = add_value(list, e[i])) != 0)
            return st;
    for (int32_t i = high + 1; i < num && within(e[i].key, key, tol); ++i)
        if ((st = add_value(list, e[i])) != 0)
            return st;
    return 0;
}

GEN_API int gen__sort_idestroy(int handle)
{
    INDEX_TABLE_CHECK(handle);
    release(itable);
    return 0;
}

GEN_API int gen__sort_idestroy2(int *td_p)
{
    GEN_CHECK(GEN_PTR_OK(td_p), GEN_SORT_INTERNAL);
    // The slot is worked out before the caller's handle is cleared. Unlike gen__sort_idestroy, a
    // handle without a live table still returns 0.
    const int64_t slot = int64_t{*td_p} - GEN_SORT_INDEX_BASE;
    *td_p = 0;
    if (GEN_SORT_IN_RANGE(slot, index_table_num) && index_tables[slot].busy)
        release(&index_tables[slot]);
    return 0;
}

}  // extern "C"
