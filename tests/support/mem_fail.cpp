/*
 * Wraps the built-in memory manager with functions that count calls and make chosen allocations
 * return null. The constructor copies the built-in table before it installs the wrappers, because
 * they forward through that copy. The counters and the failure point are shared by the whole
 * process.
 */
#include "mem_fail.h"

#include <atomic>

namespace gentest {
namespace {

std::atomic<int> g_allocs{0};
std::atomic<int> g_frees{0};
std::atomic<int> g_failed{0};
std::atomic<int> g_fail_at{0};
std::atomic<bool> g_every_after{false};
gen_mem_manager g_builtin{};

// Counts one allocation call; true when it is to fail.
bool next_fails()
{
    int n = g_allocs.fetch_add(1) + 1;
    int at = g_fail_at.load();
    // With a failure point of 3 only call 3 fails; with g_every_after set, calls 3, 4, 5 and so on
    // fail.
    bool fails = at > 0 && (n == at || (g_every_after.load() && n > at));
    if (fails)
        g_failed.fetch_add(1);
    return fails;
}

void *fail_malloc(int64_t size, int kind, const char *file, int line)
{
    return next_fails() ? nullptr : g_builtin.malloc_fn(size, kind, file, line);
}

void *fail_calloc(int64_t count, int64_t elsize, int kind, const char *file, int line)
{
    return next_fails() ? nullptr : g_builtin.calloc_fn(count, elsize, kind, file, line);
}

void *fail_realloc(void *p, int64_t size, int kind, const char *file, int line)
{
    if (next_fails()) {
        // Released through the built-in manager directly, so this does not count in frees().
        if (p)
            g_builtin.free_fn(p, kind, file, line);
        return nullptr;
    }
    return g_builtin.realloc_fn(p, size, kind, file, line);
}

int fail_free(void *p, int kind, const char *file, int line)
{
    g_frees.fetch_add(1);
    return g_builtin.free_fn(p, kind, file, line);
}

int fail_link_add(void *p)
{
    return g_builtin.link_add_fn(p);
}

int fail_link_get(void *p, uint32_t *link_count)
{
    return g_builtin.link_get_fn(p, link_count);
}

}  // namespace

MemFail::MemFail(int fail_at_n, bool every_after)
{
    g_builtin = *gen__mem_get_builtin_manager();
    fail_at(fail_at_n, every_after);
    // Static, so that the table outlives the constructor.
    static const gen_mem_manager failing = {fail_malloc, fail_calloc, fail_realloc,
                                            fail_free,   fail_link_add, fail_link_get};
    gen__mem_set_external_manager(&failing);
}

MemFail::~MemFail()
{
    gen__mem_set_external_manager(gen__mem_get_builtin_manager());
}

void MemFail::fail_at(int n, bool every_after)
{
    // The failure point is switched off while the counters are reset and set again last, so a call
    // from another thread is not judged by half-reset values.
    g_fail_at.store(0);
    g_allocs.store(0);
    g_frees.store(0);
    g_failed.store(0);
    g_every_after.store(every_after);
    g_fail_at.store(n);
}

int MemFail::allocs() const { return g_allocs.load(); }
int MemFail::frees() const { return g_frees.load(); }
int MemFail::failed() const { return g_failed.load(); }

}  // namespace gentest
