// The growing string builder: the formatted-text accumulator and the string
// pool, which share one caller-owned record.
#include "gen/gen_mem.h"
#include "gen/gen_str.h"
#include "gen/gen_sort.h"
#include "memory/gen_mem_internal.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kPoolFirst = 1000;    // first allocation of a pool
constexpr int kPoolBuckets = 1000;      // buckets of a pool's table

// Scratch buffer of the pieces declared longer than GEN_STR_SPRINTF_MAX,
// shared by every accumulator.  It lives until growing it fails.
char *g_scratch = nullptr;
int64_t g_scratch_size = 0;

// Frees what the record holds and zeroes it.
void release_record(gen_str_sprintf *str_sprintf)
{
    if (GEN_PTR_OK(str_sprintf->line))
        GEN_FREE(str_sprintf->line);
    if (str_sprintf->table != 0)
        gen__sort_tdestroy2(&str_sprintf->table);
    memset(str_sprintf, 0, sizeof(*str_sprintf));
}

// Appends n bytes of piece (terminated at piece[n]) to the accumulator.
int append_piece(gen_str_sprintf *str_sprintf, const char *piece, int64_t n)
{
    const int64_t need = int64_t{str_sprintf->len} + 1 + n;
    if (need >= str_sprintf->alloc) {
        int64_t want = need + gen_mem_growth_step(str_sprintf->alloc, need + 10000);
        want = std::min<int64_t>(want, INT32_MAX);
        void *_new_buf = nullptr;
        if (need < want)
            _new_buf = GEN_REALLOC(GEN_PTR_OK(str_sprintf->line) ? str_sprintf->line : nullptr, want);
        if (!GEN_ASSERT(GEN_PTR_OK(_new_buf))) {
            // A failed reallocation has already given the old block up.
            if (need < want)
                str_sprintf->line = nullptr;
            release_record(str_sprintf);
            return GEN_STR_NOMEM;
        }
        str_sprintf->line = static_cast<char *>(_new_buf);
        str_sprintf->alloc = static_cast<int32_t>(want);
    }
    memcpy(str_sprintf->line + str_sprintf->len, piece, static_cast<size_t>(n) + 1);
    str_sprintf->len = static_cast<int32_t>(str_sprintf->len + n);
    return 0;
}

// Formats a piece declared to be at most max_len bytes and appends it.  The
// piece is formatted outside the record, so the arguments may point into
// the record's own text.  A piece longer than declared is formatted again
// into a block of its own size and still appended whole.
int append_formatted(gen_str_sprintf *str_sprintf, int64_t max_len, const char *format, va_list ap)
{
    GEN_CHECK(GEN_PTR_OK(str_sprintf) && str_sprintf->len <= str_sprintf->alloc, GEN_STR_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(format) && max_len >= 0, GEN_STR_INTERNAL);

    char local[GEN_STR_SPRINTF_MAX + 1];
    char *dst = local;
    int64_t size = sizeof(local);
    if (max_len > GEN_STR_SPRINTF_MAX) {
        if (max_len >= g_scratch_size) {
            int64_t want = max_len + gen_mem_growth_step(g_scratch_size, 2 * max_len);
            if (g_scratch)
                GEN_FREE(g_scratch);
            g_scratch = nullptr;
            g_scratch_size = 0;
            void *_new_buf = GEN_MALLOC(want);
            GEN_CHECK(GEN_PTR_OK(_new_buf), GEN_STR_NOMEM);
            g_scratch = static_cast<char *>(_new_buf);
            g_scratch_size = want;
        }
        dst = g_scratch;
        size = g_scratch_size;
    }

    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(dst, static_cast<size_t>(size), format, ap);
    int st = 0;
    if (!GEN_ASSERT(n >= 0)) {
        st = GEN_STR_INTERNAL;
    } else if (n < size) {
        st = append_piece(str_sprintf, dst, n);
    } else {
        void *_new_buf = GEN_MALLOC(int64_t{n} + 1);
        if (GEN_ASSERT(GEN_PTR_OK(_new_buf))) {
            char *whole = static_cast<char *>(_new_buf);
            vsnprintf(whole, static_cast<size_t>(n) + 1, format, again);
            st = append_piece(str_sprintf, whole, n);
            GEN_FREE(whole);
        } else {
            st = GEN_STR_NOMEM;
        }
    }
    va_end(again);
    return st;
}

// The pool's first use, or its restart after gen__str_reinit_sprintf: offset
// 0 holds the empty string, and a sharing pool gets its table.
int pool_start(gen_str_sprintf *strings)
{
    if (GEN_PTR_OK(strings->line) && strings->alloc >= 1) {
        strings->line[0] = '\0';
    } else {
        strings->line = static_cast<char *>(GEN_CALLOC(kPoolFirst, 1));
        GEN_CHECK((strings->line) != GEN_NULLP, GEN_STR_NOMEM);
        strings->alloc = kPoolFirst;
    }
    strings->len = 1;
    if (strings->table != 0) {
        // Restarted: the old table names offsets that are gone.
        gen__sort_tdestroy2(&strings->table);
    } else if (strings->pooled_max > 0) {
        strings->pooled_max++;
    } else {
        return 0;
    }
    GEN_PASS(gen__sort_tcreate(&strings->table, "Strings", kPoolBuckets, 1));
    return 0;
}

int pool_add(gen_str_sprintf *strings, const char *text, int *str_ix)
{
    if (!GEN_PTR_OK(text))
        text = "";
    if (strings->len == 0)
        GEN_PASS(pool_start(strings));
    const int64_t size = static_cast<int64_t>(strlen(text)) + 1;
    if (size == 1) {
        *str_ix = 0;
        return 0;
    }

    const bool shared = strings->table != 0 && size <= strings->pooled_max;
    if (shared) {
        int offset = 0;
        unsigned char found = 0;
        GEN_PASS(gen__sort_tfind(strings->table, text, &offset, &found));
        if (found) {
            *str_ix = offset;
            return 0;
        }
    }

    // The text may lie in the pool itself (a string handed out before).
    const uintptr_t base = reinterpret_cast<uintptr_t>(strings->line);
    const uintptr_t at = reinterpret_cast<uintptr_t>(text);
    const bool inside = at >= base && at < base + static_cast<uintptr_t>(strings->alloc);
    const uintptr_t text_at = inside ? at - base : 0;
    if (int64_t{strings->len} + size >= strings->alloc) {
        int64_t want = int64_t{strings->len} + size +
                       gen_mem_growth_step(strings->alloc, std::max<int64_t>(size, 1000));
        want = std::min<int64_t>(want, INT32_MAX);
        void *_new_buf = nullptr;
        if (int64_t{strings->len} + size < want)
            _new_buf = GEN_MALLOC(want);
        // Copy into a new block, so that a failure keeps the stored strings.
        GEN_CHECK(GEN_PTR_OK(_new_buf), GEN_STR_NOMEM);
        memcpy(_new_buf, strings->line, static_cast<size_t>(strings->len));
        GEN_FREE(strings->line);
        strings->line = static_cast<char *>(_new_buf);
        strings->alloc = static_cast<int32_t>(want);
        if (inside)
            text = strings->line + text_at;
    }
    const int32_t offset = strings->len;
    memmove(strings->line + offset, text, static_cast<size_t>(size));
    strings->len = static_cast<int32_t>(offset + size);
    if (shared)
        GEN_PASS(gen__sort_tadd(strings->table, strings->line + offset, offset));
    *str_ix = offset;
    return 0;
}

}  // namespace

extern "C" {

GEN_API int gen__str_init_sprintf(gen_str_sprintf *str_sprintf)
{
    GEN_CHECK(GEN_PTR_OK(str_sprintf), GEN_STR_INTERNAL);
    memset(str_sprintf, 0, sizeof(*str_sprintf));
    return 0;
}

GEN_API int gen__str_reinit_sprintf(gen_str_sprintf *str_sprintf)
{
    GEN_CHECK(GEN_PTR_OK(str_sprintf), GEN_STR_INTERNAL);
    if (!GEN_PTR_OK(str_sprintf->line) || str_sprintf->alloc < 1) {
        memset(str_sprintf, 0, sizeof(*str_sprintf));
        return 0;
    }
    str_sprintf->line[0] = '\0';
    str_sprintf->len = 0;
    return 0;
}

GEN_API int gen__str_add_sprintf(gen_str_sprintf *str_sprintf, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int st = append_formatted(str_sprintf, GEN_STR_SPRINTF_MAX, format, ap);
    va_end(ap);
    if (st != 0)
        GEN_TRACE();
    return st;
}

GEN_API int gen__str_add_sprintf_dynamic(gen_str_sprintf *str_sprintf, int max_len,
                                         const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int st = append_formatted(str_sprintf, max_len, format, ap);
    va_end(ap);
    if (st != 0)
        GEN_TRACE();
    return st;
}

GEN_API int gen__str_add_str(gen_str_sprintf *strings, const char *text, int *str_ix)
{
    GEN_CHECK(GEN_PTR_OK(strings) && GEN_PTR_OK(str_ix), GEN_STR_INTERNAL);
    return pool_add(strings, text, str_ix);
}

GEN_API void gen__str_free_sprintf(gen_str_sprintf *str_sprintf)
{
    if (GEN_PTR_OK(str_sprintf))
        release_record(str_sprintf);
}

}  // extern "C"
