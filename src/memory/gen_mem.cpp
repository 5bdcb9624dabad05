// The tracked allocator: guarded blocks from the C runtime heap, registered
// in one process-wide allocation table.
//
// The table grows by 100,000 entries at a time; its entries are stored in
// chunks of 2^17 that never move, so an entry can be reached without the
// lock once its index is known.  The lock
// guards what threads share: growing the table, the free list, the list of
// per-thread caches and the statistics of finished threads.  Each thread
// keeps a small stack of free entries taken from (and given back to) the free
// list in batches, and its own share of the statistics, so that registering
// and releasing a block touch one entry and the thread's own cache line.
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "memory/gen_mem_internal.h"
#include "gen/gen_unix.h"
#include "os/gen_os.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int64_t kOverhead = GEN_MEM_OVERHEAD;
constexpr int64_t kGrowStep = 100000;         // table entries added at a time
constexpr uint32_t kNoEntry = 0xFFFFFFFFu;    // end of the free list (-1)
constexpr int64_t kSizeOffset = 8;            // block size, after the start guard and a pad word
constexpr int64_t kUserOffset = 16;           // start guard, pad word, block size
constexpr int kChunkShift = 17;               // entries per storage chunk: 2^17
constexpr int64_t kChunkMask = (int64_t(1) << kChunkShift) - 1;
// The free-list links are 32-bit: the table cannot outgrow them.
constexpr int64_t kMaxEntries = (int64_t)kNoEntry;
constexpr int64_t kMaxChunks = (kMaxEntries >> kChunkShift) + 1;
constexpr int kCacheCap = 64;                 // free entries a thread keeps
constexpr int kBatch = 32;                    // entries moved at a time
constexpr uint32_t kSerialBatch = 64;         // serial numbers a thread reserves
constexpr int64_t kLargeBlock = 8 << 20;      // from here on a block asks for large pages

// The C runtime heap hands out blocks aligned for max_align_t (16 bytes on
// x86_64); the header is as long as that alignment, so the caller's bytes
// are aligned for any type too.
static_assert(alignof(std::max_align_t) >= 16, "the heap must give 16-byte aligned blocks");
static_assert(kUserOffset % alignof(std::max_align_t) == 0, "the caller's bytes start aligned");
static_assert(kOverhead == kUserOffset + 12, "header, table index and end guard");

// One entry of the allocation table.
struct Entry {
    void *p;            // the block; null when the entry is free
    const char *file;   // allocating source (not copied)
    uint16_t line;      // allocating line, modulo 65536
    uint32_t links;     // holders; for a free entry the next free index
    int32_t serial;     // allocation serial number
    uint16_t moves;     // times realloc moved the block
};

// Test-and-test-and-set lock: waiters back off exponentially (staying off
// the lock's cache line while the holder works), then yield the CPU.
class SpinLock {
public:
    void lock()
    {
        if (!flag_.exchange(true, std::memory_order_acquire))
            return;
        slow_lock();
    }
    void unlock() { flag_.store(false, std::memory_order_release); }

private:
    void slow_lock()
    {
        unsigned delay = 4;
        for (int tries = 0;; ++tries) {
            if (!flag_.load(std::memory_order_relaxed) &&
                !flag_.exchange(true, std::memory_order_acquire))
                return;
            if (tries < 64) {
                for (unsigned i = 0; i < delay; ++i)
                    __builtin_ia32_pause();
                if (delay < 256)
                    delay <<= 1;
            } else {
                gen_os::thread_yield();
            }
        }
    }
    std::atomic<bool> flag_{false};
};

struct Locked {
    explicit Locked(SpinLock &l) : l_(l) { l_.lock(); }
    ~Locked() { l_.unlock(); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    SpinLock &l_;
};

// A thread's cache: free entries (a stack, the latest release on top), its
// reserved serial numbers and its share of the statistics.  Only the owner
// writes it; the statistics and serials are read under the lock by
// gen__mem_get_info.
struct alignas(64) ThreadCache {
    // What every registration and release touches comes first, on one line.
    int count = 0;
    std::atomic<uint32_t> serial_next{0};
    std::atomic<uint32_t> serial_end{0};
    std::atomic<int64_t> alloc_num{0};
    std::atomic<int64_t> alloc_size{0};
    std::atomic<uint64_t> high_address{0};
    ThreadCache *prev = nullptr, *next = nullptr;
    struct Slot {
        int64_t n;
        Entry *e;
    } free_idx[kCacheCap];
};

// Single-writer update of a counter that other threads may read.
inline void bump(std::atomic<int64_t> &v, int64_t d)
{
    v.store(v.load(std::memory_order_relaxed) + d, std::memory_order_relaxed);
}

// A value on a cache line of its own: threads that write it do not slow
// down the readers of what would otherwise share its line.
template <class T>
struct alignas(64) OwnLine {
    T v;
};

// The shared state of the manager (all under the lock unless noted).  What
// threads write and what every registration and release reads lie on
// separate cache lines.
struct Manager {
    // Written by every thread that takes the lock, with what it guards.
    alignas(64) SpinLock lock;
    int64_t free_head = -1;                 // released entries, latest first
    int64_t unused = 0;                     // first entry never handed out
    ThreadCache *caches = nullptr;          // caches of live threads
    int64_t alloc_num = 0;                  // statistics of finished threads
    int64_t alloc_size = 0;
    uint64_t high_address = 0;
    // Serial numbers reserved so far: the caches take them in batches.
    alignas(64) std::atomic<uint32_t> serial{0};
    // Read without the lock by every registration and release; written
    // only when the table grows.
    alignas(64) std::atomic<int64_t> table_size{0};
    std::atomic<Entry *> chunk[kMaxChunks] = {};
};
Manager g_mgr;

inline Entry &entry_at(int64_t n)
{
    return g_mgr.chunk[n >> kChunkShift].load(std::memory_order_relaxed)[n & kChunkMask];
}

// Failure code and its recording switch (written on failures and by the
// host's settings).
struct alignas(64) FailureState {
    std::atomic<int> code{0};
    std::atomic<bool> on{false};
};
FailureState g_fail;

// Settings (made before other threads allocate).
int g_heap_mb = 0;         // initial size in megabytes; 0 = default heap
int g_lfh_flag = 0;        // non-zero keeps the heap out of low-fragmentation mode

void record_failure(int code)
{
    if (g_fail.on.load(std::memory_order_relaxed))
        g_fail.code.store(code, std::memory_order_relaxed);
}

// A step done once per process: 0 not yet, 1 under way, 2 done.  The thread
// doing it may come back in (its reports may allocate) and goes on; other
// threads wait.  A child forked while the step was under way starts it
// again (fork_child).
enum : int { kNotYet = 0, kUnderWay = 1, kDone = 2 };

template <void (*Step)()>
[[gnu::noinline, gnu::cold]] void run_once_slow(std::atomic<int> &state)
{
    static thread_local bool doing = false;
    if (doing)
        return;
    for (;;) {
        int s = kNotYet;
        if (state.compare_exchange_strong(s, kUnderWay, std::memory_order_acquire)) {
            doing = true;
            Step();
            doing = false;
            state.store(kDone, std::memory_order_release);
            return;
        }
        if (s == kDone)
            return;
        gen_os::thread_yield();
    }
}

template <void (*Step)()>
inline void run_once(std::atomic<int> &state)
{
    if (state.load(std::memory_order_acquire) != kDone)
        run_once_slow<Step>(state);
}

// The heap is the C runtime's (thread-safe itself).  A private heap of a
// given initial size and the low-fragmentation mode belong to another
// operating system: the size is kept as a setting only, and the switch to
// low-fragmentation mode cannot be made because its system library is not
// present here.
void create_heap()
{
    bool keep_out = gen__unix_getenv("OMBRA_LFH") != nullptr || g_lfh_flag != 0;
    if (!keep_out && gen__log_print_debug("gen_mem"))
        gen__log_write_severity(0, "Low fragmentation heap is disabled: cannot load library %s",
                                "kernel32.dll");
}

// Read by every allocation; written once.
OwnLine<std::atomic<int>> g_heap_state{{kNotYet}};

inline void ensure_heap()
{
    run_once<create_heap>(g_heap_state.v);
}

// ---- thread caches ------------------------------------------------------

__attribute__((tls_model("initial-exec"))) thread_local ThreadCache *t_cache = nullptr;
gen_os::TlsKey g_cache_key;
bool g_cache_key_ok = false;
OwnLine<std::atomic<int>> g_setup_state{{kNotYet}};

// Pushes n at the head of the shared free list (under the lock).
inline void push_free(Manager &m, int64_t n)
{
    Entry &e = entry_at(n);
    e.p = nullptr;
    e.links = m.free_head < 0 ? kNoEntry : (uint32_t)m.free_head;
    m.free_head = n;
}

// Moves the oldest count entries of the cache to the shared free list, the
// newest of them ending at its head (under the lock).
[[gnu::noinline]] void spill(Manager &m, ThreadCache *c, int count)
{
    for (int i = 0; i < count; ++i)
        push_free(m, c->free_idx[i].n);
    memmove(c->free_idx, c->free_idx + count, sizeof(c->free_idx[0]) * (size_t)(c->count - count));
    c->count -= count;
}

// A finished thread gives back its entries and serials and leaves its
// statistics to the manager.
void cache_exit(void *arg)
{
    ThreadCache *c = static_cast<ThreadCache *>(arg);
    Manager &m = g_mgr;
    {
        Locked hold(m.lock);
        spill(m, c, c->count);
        m.alloc_num += c->alloc_num.load(std::memory_order_relaxed);
        m.alloc_size += c->alloc_size.load(std::memory_order_relaxed);
        uint64_t high = c->high_address.load(std::memory_order_relaxed);
        if (high > m.high_address)
            m.high_address = high;
        uint32_t end = c->serial_end.load(std::memory_order_relaxed);
        (void)m.serial.compare_exchange_strong(end, c->serial_next.load(std::memory_order_relaxed));
        if (c->prev)
            c->prev->next = c->next;
        else
            m.caches = c->next;
        if (c->next)
            c->next->prev = c->prev;
    }
    c->~ThreadCache();
    free(c);
    t_cache = nullptr;
}

// ---- fork ------------------------------------------------------------------
//
// A child process has only the thread that forked.  The lock is taken
// around fork(), so the child finds the shared state whole and the lock
// free.  The caches of the other threads are never used again: their
// statistics pass to the manager, their free entries are left aside (one
// of them may have been half taken when the process forked) and the cache
// memory is released.

void fork_prepare()
{
    g_mgr.lock.lock();
}

void fork_parent()
{
    g_mgr.lock.unlock();
}

void fork_child()
{
    Manager &m = g_mgr;
    ThreadCache *mine = t_cache;
    for (ThreadCache *c = m.caches, *next = nullptr; c; c = next) {
        next = c->next;
        if (c == mine)
            continue;
        m.alloc_num += c->alloc_num.load(std::memory_order_relaxed);
        m.alloc_size += c->alloc_size.load(std::memory_order_relaxed);
        uint64_t high = c->high_address.load(std::memory_order_relaxed);
        if (high > m.high_address)
            m.high_address = high;
        c->~ThreadCache();
        free(c);
    }
    m.caches = mine;
    if (mine)
        mine->prev = mine->next = nullptr;
    // A step another thread had under way starts again.
    for (std::atomic<int> *state : {&g_heap_state.v, &g_setup_state.v})
        if (state->load(std::memory_order_relaxed) == kUnderWay)
            state->store(kNotYet, std::memory_order_relaxed);
    m.lock.unlock();
}

// The thread-exit hook of the caches and the fork handlers, set up once per
// process (when the library is loaded, or by its first allocation when that
// comes first).
void process_setup()
{
    g_cache_key_ok = gen_os::tls_create(&g_cache_key, cache_exit);
    (void)gen_os::atfork(fork_prepare, fork_parent, fork_child);
}

[[gnu::used]] const bool g_setup_at_load = (run_once<process_setup>(g_setup_state.v), true);

ThreadCache *new_cache()
{
    run_once<process_setup>(g_setup_state.v);
    void *mem = aligned_alloc(alignof(ThreadCache), sizeof(ThreadCache));
    if (mem == nullptr)
        return nullptr;
    ThreadCache *c = new (mem) ThreadCache;
    {
        Manager &m = g_mgr;
        Locked hold(m.lock);
        c->next = m.caches;
        if (m.caches)
            m.caches->prev = c;
        m.caches = c;
    }
    if (g_cache_key_ok)
        (void)gen_os::tls_set(g_cache_key, c);
    t_cache = c;
    return c;
}

inline ThreadCache *my_cache()
{
    ThreadCache *c = t_cache;
    return c ? c : new_cache();
}

// ---- block layout -------------------------------------------------------

inline int64_t block_size_for(int64_t n) { return ((n + 3) & ~int64_t(3)) + kOverhead; }

inline int64_t read64(const char *at)
{
    int64_t v;
    memcpy(&v, at, sizeof v);
    return v;
}

inline void write64(char *at, int64_t v) { memcpy(at, &v, sizeof v); }

inline void write32(char *at, uint32_t v) { memcpy(at, &v, sizeof v); }

// A block size that can belong to a block of this manager.
inline bool size_plausible(int64_t bsize)
{
    return bsize >= kOverhead && (bsize & 3) == 0 && bsize <= block_size_for(GEN_MEM_LIMIT);
}

inline int64_t index_of(const char *b, int64_t bsize) { return read64(b + bsize - 12); }

// The block behind a caller's pointer; pointers too small to have a block
// give 0 instead of wrapping around.
inline char *block_of(const void *user)
{
    gen_ullong u = (gen_ullong)user;
    return u > (gen_ullong)kUserOffset ? (char *)(u - kUserOffset) : nullptr;
}

// Writes both guards, the pad word and the size; the registration writes
// the table index (-1 until it has an entry).
inline void init_block(char *b, int64_t bsize)
{
    write32(b, GEN_MEM_GUARD);
    write32(b + 4, 0);
    write64(b + kSizeOffset, bsize);
    write32(b + bsize - 4, GEN_MEM_GUARD);
}

// Index check of the table, quoted by its reports.
#define GEN_MEM_INDEX_OK(n, num) ((n) >= 0 && (n) < (num))

#define GEN_MEM_LIKELY(x) __builtin_expect(!!(x), 1)
#define GEN_MEM_HOT [[gnu::always_inline]] inline

// The reports of check_frame, in its order.
[[gnu::cold, gnu::noinline]] int check_frame_reports(const char *p, int64_t *bsize_out)
{
    if (!GEN_ASSERT(GEN_PTR_OK(p)))
        return GEN_MEM_BAD_BLOCK;
    const uint32_t *ssentinel_p = reinterpret_cast<const uint32_t *>(p);
    if (!GEN_ASSERT((*ssentinel_p) == GEN_MEM_GUARD)) {
        record_failure(2);
        return GEN_MEM_BAD_BLOCK;
    }
    int64_t bsize = read64(p + kSizeOffset);
    // A damaged size cannot lead to the end guard: it counts as damage there.
    static const uint32_t unreadable = 0;
    const uint32_t *esentinel_p =
        size_plausible(bsize) ? reinterpret_cast<const uint32_t *>(p + bsize - 4) : &unreadable;
    if (!GEN_ASSERT((*esentinel_p) == GEN_MEM_GUARD)) {
        record_failure(2);
        return GEN_MEM_BAD_BLOCK;
    }
    *bsize_out = bsize;
    return 0;
}

// Checks the block address and both guards, reporting the first failure:
// 0, or 1002 (a damaged guard also records failure code 2).
GEN_MEM_HOT int check_frame(const char *p, int64_t *bsize_out)
{
    if (GEN_MEM_LIKELY(GEN_PTR_OK(p))) {
        uint32_t start;
        memcpy(&start, p, sizeof start);
        int64_t bsize = read64(p + kSizeOffset);
        if (GEN_MEM_LIKELY(start == (uint32_t)GEN_MEM_GUARD && size_plausible(bsize))) {
            uint32_t end;
            memcpy(&end, p + bsize - 4, sizeof end);
            if (GEN_MEM_LIKELY(end == (uint32_t)GEN_MEM_GUARD)) {
                *bsize_out = bsize;
                return 0;
            }
        }
    }
    return check_frame_reports(p, bsize_out);
}

// ---- registration -------------------------------------------------------

// Fills the thread's cache with up to kBatch free entries, in the order the
// shared free list would hand them out, growing the table when no free
// entry is left.  Returns 0 or 1001 after the reports of a failed growth.
[[gnu::noinline, gnu::cold]] int refill(ThreadCache *c)
{
    Entry *tmb = reinterpret_cast<Entry *>(1001);
    int64_t wanted = 0;
    int64_t got[kBatch];
    int n = 0;
    {
        Manager &m = g_mgr;
        Locked hold(m.lock);
        while (n < kBatch) {
            if (m.free_head >= 0) {
                got[n++] = m.free_head;
                uint32_t next = entry_at(m.free_head).links;
                m.free_head = next == kNoEntry ? -1 : (int64_t)next;
                continue;
            }
            int64_t size = m.table_size.load(std::memory_order_relaxed);
            if (m.unused < size) {
                got[n++] = m.unused++;
                continue;
            }
            if (n > 0)
                break;   // grow only when nothing at all is left
            int64_t new_size = size + kGrowStep;
            wanted = new_size * (int64_t)sizeof(Entry);
            if (new_size > kMaxEntries) {
                tmb = nullptr;
                break;
            }
            for (int64_t k = size >> kChunkShift; k <= ((new_size - 1) >> kChunkShift); ++k) {
                if (m.chunk[k].load(std::memory_order_relaxed) != nullptr)
                    continue;
                tmb = static_cast<Entry *>(calloc((size_t)kChunkMask + 1, sizeof(Entry)));
                if (tmb == nullptr)
                    break;
                m.chunk[k].store(tmb, std::memory_order_relaxed);
            }
            if (tmb == nullptr)
                break;
            m.table_size.store(new_size, std::memory_order_release);
        }
    }
    if (n == 0) {
        (void)GEN_ASSERT(tmb != GEN_NULLP);
        gen__log_write("INTERNAL", "Allocation of size %lld failed\n", (long long)wanted);
        (void)GEN_ASSERT(GEN_PTR_OK(tmb));
        return GEN_MEM_INTERNAL;
    }
    // The first entry to hand out goes on top of the stack.
    for (int i = n - 1; i >= 0; --i)
        c->free_idx[c->count++] = {got[i], &entry_at(got[i])};
    return 0;
}

// Fills entry mb (index n) for block b and counts the block in the
// thread's statistics.
GEN_MEM_HOT void fill_entry(ThreadCache *c, Entry *mb, int64_t n, uint32_t serial, char *b, int64_t bsize,
                            uint16_t moves, const char *file, int line)
{
    mb->p = b;
    mb->file = file;
    mb->line = (uint16_t)line;
    mb->links = 1;
    mb->serial = (int32_t)(serial & 0x7FFFFFFFu);  // serials run from 0 to 2^31 - 1 and wrap
    mb->moves = moves;
    bump(c->alloc_num, 1);
    bump(c->alloc_size, bsize);
    uint64_t end = (uint64_t)(uintptr_t)b + (uint64_t)bsize;
    if (end > c->high_address.load(std::memory_order_relaxed))
        c->high_address.store(end, std::memory_order_relaxed);
    write64(b + bsize - 12, n);
}

// Registers block b (bsize bytes, taken from the heap, its frame written)
// when the thread's cache is empty, out of serial numbers or not made yet.
// Returns 0 or 1001 after its reports.
[[gnu::noinline]] int register_slow(char *b, int64_t bsize, uint16_t moves, const char *file, int line)
{
    write64(b + bsize - 12, -1);
    ThreadCache *c = my_cache();
    if (c == nullptr) {
        (void)GEN_ASSERT(c != GEN_NULLP);
        return GEN_MEM_INTERNAL;
    }
    if (c->count == 0 && refill(c) != 0)
        return GEN_MEM_INTERNAL;

    const ThreadCache::Slot slot = c->free_idx[--c->count];
    int64_t n = slot.n;
    Entry *mb = slot.e;
    if (mb->p != nullptr) {
        (void)GEN_ASSERT(mb->p == GEN_NULLP);
        return GEN_MEM_INTERNAL;
    }
    uint32_t serial = c->serial_next.load(std::memory_order_relaxed);
    if (serial == c->serial_end.load(std::memory_order_relaxed)) {
        serial = g_mgr.serial.fetch_add(kSerialBatch, std::memory_order_relaxed);
        c->serial_end.store(serial + kSerialBatch, std::memory_order_relaxed);
    }
    c->serial_next.store(serial + 1, std::memory_order_relaxed);
    fill_entry(c, mb, n, serial, b, bsize, moves, file, line);
    return 0;
}

// Registers block b (bsize bytes, taken from the heap).  Returns 0 or 1001
// after its reports.
GEN_MEM_HOT int register_block(char *b, int64_t bsize, uint16_t moves, const char *file, int line)
{
    init_block(b, bsize);
    ThreadCache *c = t_cache;
    if (GEN_MEM_LIKELY(c != nullptr && c->count > 0)) {
        uint32_t serial = c->serial_next.load(std::memory_order_relaxed);
        const ThreadCache::Slot slot = c->free_idx[c->count - 1];
        if (GEN_MEM_LIKELY(serial != c->serial_end.load(std::memory_order_relaxed) && slot.e->p == nullptr)) {
            c->count--;
            c->serial_next.store(serial + 1, std::memory_order_relaxed);
            fill_entry(c, slot.e, slot.n, serial, b, bsize, moves, file, line);
            return 0;
        }
    }
    return register_slow(b, bsize, moves, file, line);
}

// Finds the table entry of block p by the index it carries.  0, or 1003
// after the report (made with report_flags) of a bad index or an entry that
// holds another block; entry_expr selects the text of the latter.
enum class EntryText { kRelease, kLink };

struct EntrySnapshot {   // lets a report quote the table expression
    const Entry *e;
    const Entry &operator[](int64_t) const { return *e; }
};

[[gnu::noinline]] int find_entry_slow(const char *p, int64_t bsize, EntryText text, int report_flags,
                                     Entry **out, int64_t *index)
{
    int64_t mtable_n = index_of(p, bsize);
    *index = mtable_n;
    int64_t malloc_buf_num = g_mgr.table_size.load(std::memory_order_acquire);
    if (!GEN_ASSERT_EX(GEN_MEM_INDEX_OK(mtable_n, malloc_buf_num), report_flags))
        return GEN_MEM_NOT_FOUND;
    Entry *e = &entry_at(mtable_n);
    if (e->p != p) {
        if (text == EntryText::kRelease) {
            const Entry *cur_malloc_buf = e;
            (void)GEN_ASSERT_EX(cur_malloc_buf->p == p, report_flags);
        } else {
            EntrySnapshot malloc_buf{e};
            (void)GEN_ASSERT_EX(malloc_buf[mtable_n].p == p, report_flags);
        }
        return GEN_MEM_NOT_FOUND;
    }
    *out = e;
    return 0;
}

GEN_MEM_HOT int find_entry(const char *p, int64_t bsize, EntryText text, int report_flags, Entry **out,
                           int64_t *index)
{
    int64_t n = index_of(p, bsize);
    if (GEN_MEM_LIKELY((uint64_t)n < (uint64_t)g_mgr.table_size.load(std::memory_order_acquire))) {
        Entry *e = &entry_at(n);
        if (GEN_MEM_LIKELY(e->p == p)) {
            *index = n;
            *out = e;
            return 0;
        }
    }
    return find_entry_slow(p, bsize, text, report_flags, out, index);
}

[[gnu::noinline]] uint32_t drop_holder_slow(int64_t bsize, Entry *e, int64_t n)
{
    // A sole holder has nobody to race with; shared blocks may be released
    // by their holders on several threads at once.
    std::atomic_ref<uint32_t> links(e->links);
    uint32_t left;
    if (links.load(std::memory_order_acquire) == 1) {
        links.store(0, std::memory_order_relaxed);
        left = 0;
    } else {
        left = links.fetch_sub(1, std::memory_order_acq_rel) - 1;
    }
    if (left != 0)
        return left;
    e->p = nullptr;
    ThreadCache *c = my_cache();
    if (c == nullptr) {
        Locked hold(g_mgr.lock);
        push_free(g_mgr, n);
        g_mgr.alloc_num--;
        g_mgr.alloc_size -= bsize;
        return 0;
    }
    if (c->count == kCacheCap) {
        Locked hold(g_mgr.lock);
        spill(g_mgr, c, kBatch);
    }
    c->free_idx[c->count++] = {n, e};
    bump(c->alloc_num, -1);
    bump(c->alloc_size, -bsize);
    return 0;
}

// Gives up one holder of a block of bsize bytes whose entry e (index n) is
// known.  Returns the holders left; with none left the entry is freed (the
// caller gives the block back to the heap).
GEN_MEM_HOT uint32_t drop_holder(int64_t bsize, Entry *e, int64_t n)
{
    std::atomic_ref<uint32_t> links(e->links);
    ThreadCache *c = t_cache;
    // A sole holder has nobody to race with.
    if (GEN_MEM_LIKELY(links.load(std::memory_order_acquire) == 1 && c != nullptr && c->count < kCacheCap)) {
        links.store(0, std::memory_order_relaxed);
        e->p = nullptr;
        c->free_idx[c->count++] = {n, e};
        bump(c->alloc_num, -1);
        bump(c->alloc_size, -bsize);
        return 0;
    }
    return drop_holder_slow(bsize, e, n);
}

// The checks shared by the link operations.  With add set, one holder is
// added; the holder count is stored in *links.
int link_op(const char *p, bool add, int report_flags, uint32_t *links)
{
    int64_t bsize = 0;
    int st = check_frame(p, &bsize);
    if (st != 0)
        return st;
    Entry *e = nullptr;
    int64_t n = -1;
    st = find_entry(p, bsize, EntryText::kLink, report_flags, &e, &n);
    if (st != 0)
        return st;
    std::atomic_ref<uint32_t> count(e->links);
    *links = add ? count.fetch_add(1, std::memory_order_acq_rel) + 1 : count.load(std::memory_order_acquire);
    return 0;
}

// The first reports of a request the heap refused: the invariant (quoting
// the caller's variable), the block size, the failure code and the system
// error of the call.
#define GEN_MEM_HEAP_REFUSED(ptr, bsize, callname)                       \
    do {                                                                 \
        int heap_errno_ = errno;                                         \
        (void)GEN_ASSERT(ptr != GEN_NULLP);                              \
        heap_refused((bsize), (callname), heap_errno_);                  \
    } while (0)

[[gnu::cold, gnu::noinline]] void heap_refused(int64_t bsize, const char *callname, int heap_errno)
{
    gen__log_write("INTERNAL", "Allocation of size %lld failed\n", (long long)bsize);
    record_failure(1);
    errno = heap_errno;
    GEN_SYSERR(callname);
}

// The size checks of malloc and realloc for sizes outside 1..limit: false
// when the request is refused (above the limit, negative); size 0 is
// reported and goes on.
[[gnu::cold, gnu::noinline]] bool odd_size_ok(int64_t size, const char *limit_fmt, const char *zero_fmt,
                                              const char *file, int line)
{
    if (size > GEN_MEM_LIMIT) {
        gen__log_write("ERROR", limit_fmt, (long long)GEN_MEM_LIMIT, (long long)size, file, line);
        record_failure(1);
        return false;
    }
    if (!GEN_ASSERT(size >= 0))
        return false;
    (void)GEN_ASSERT_EX(size > 0, GEN_REPORT_NO_SOUND | GEN_REPORT_NO_ECHO);
    gen__log_write("INTERNAL", zero_fmt, file, line);
    return true;
}

inline bool size_ok(int64_t size, const char *limit_fmt, const char *zero_fmt, const char *file, int line)
{
    return (uint64_t)size - 1 < (uint64_t)GEN_MEM_LIMIT || odd_size_ok(size, limit_fmt, zero_fmt, file, line);
}

// Registers block p, just taken from the heap, and returns the caller's
// bytes.  When registration fails the block goes back to the heap, the
// ERROR line fail_fmt (block size, size, file, line) is written unless null,
// and the failure code is set: null.
[[gnu::cold, gnu::noinline]] void *registration_failed(char *p, int64_t bsize, const char *fail_fmt, int64_t size,
                                                       const char *file, int line)
{
    free(p);
    if (fail_fmt)
        gen__log_write("ERROR", fail_fmt, (long long)bsize, (long long)size, file, line);
    record_failure(1);
    return nullptr;
}

GEN_MEM_HOT void *finish_block(char *p, int64_t bsize, uint16_t moves, const char *fail_fmt, int64_t size,
                               const char *file, int line)
{
    (void)GEN_ASSERT(((gen_ullong)(p) & 15) == 0);
    if (__builtin_expect(bsize >= kLargeBlock, 0))
        gen_os::advise_large_block(p, (size_t)bsize);
    if (__builtin_expect(register_block(p, bsize, moves, file, line) != 0, 0))
        return registration_failed(p, bsize, fail_fmt, size, file, line);
    return p + kUserOffset;
}

// ---- the built-in manager ----------------------------------------------

GEN_MEM_HOT void *builtin_malloc(int64_t size, int, const char *file, int line)
{
    ensure_heap();
    if (!size_ok(size,
                 "Allocation of more than %lld bytes of memory is not supported.\n"
                 "Try to allocate %lld bytes at %s %d",
                 "malloc(0) at %s %d\n", file, line))
        return nullptr;
    int64_t bsize = block_size_for(size);
    char *p = static_cast<char *>(malloc((size_t)bsize));
    if (p == nullptr) {
        GEN_MEM_HEAP_REFUSED(p, bsize, "malloc");
        gen__log_write("ERROR", "Failed to allocate %lld bytes of memory \nat %s:%d", (long long)size,
                       file, line);
        return nullptr;
    }
    return finish_block(p, bsize, 0, "Failed to allocate %lld (%lld) bytes of memory \nat %s:%d", size,
                        file, line);
}

void *builtin_calloc(int64_t count, int64_t elsize, int, const char *file, int line)
{
    ensure_heap();
    int64_t csize;
    if (__builtin_mul_overflow(count, elsize, &csize))
        csize = (count < 0) == (elsize < 0) ? INT64_MAX : INT64_MIN;
    if (csize > GEN_MEM_LIMIT) {
        gen__log_write("ERROR",
                       "Allocation of more than %lld bytes of memory is not supported.\n"
                       "Tried to allocate %lld bytes (%lld * %lld) at %s %d",
                       (long long)GEN_MEM_LIMIT, (long long)csize, (long long)count,
                       (long long)elsize, file, line);
        record_failure(1);
        return nullptr;
    }
    if (!GEN_ASSERT(csize >= 0))
        return nullptr;

    int64_t bsize = block_size_for(csize);
    char *p = static_cast<char *>(calloc(1, (size_t)bsize));
    if (p == nullptr) {
        GEN_MEM_HEAP_REFUSED(p, bsize, "calloc");
        gen__log_write("ERROR", "Failed to allocate %lld bytes of memory\nat %s:%d", (long long)csize,
                       file, line);
        return nullptr;
    }
    return finish_block(p, bsize, 0, nullptr, csize, file, line);
}

// Finds the registered block behind a caller's pointer (> 1000): its
// address, size and table entry.  0, or the failure status after the reports
// of the block and the table.
GEN_MEM_HOT int held_block(void *user, char **block, int64_t *bsize, Entry **e, int64_t *n)
{
    char *p = block_of(user);
    *block = p;
    int st = check_frame(p, bsize);
    if (st == 0)
        st = find_entry(p, *bsize, EntryText::kRelease, 0, e, n);
    return st;
}

// Realloc of a block that other holders keep: the caller gets a new block
// with a copy of the old bytes (as many as fit), or null after the reports.
// The caller still holds the old block while it is copied, so no other
// holder can release it meanwhile.
void *copy_shared(const char *old, int64_t old_bsize, int64_t size, const char *file, int line)
{
    int64_t bsize = block_size_for(size);
    char *np = static_cast<char *>(malloc((size_t)bsize));
    if (np == nullptr) {
        GEN_MEM_HEAP_REFUSED(np, bsize, "malloc");
        gen__log_write("ERROR", "Failed to allocate %lld bytes of memory\nat %s:%d", (long long)size, file,
                       line);
        return nullptr;
    }
    const uint32_t *ssentinel_p = reinterpret_cast<const uint32_t *>(old);
    const uint32_t *esentinel_p = reinterpret_cast<const uint32_t *>(old + old_bsize - 4);
    (void)GEN_ASSERT((*ssentinel_p) == GEN_MEM_GUARD && (*esentinel_p) == GEN_MEM_GUARD);
    int64_t keep = old_bsize - kOverhead;
    memcpy(np + kUserOffset, old + kUserOffset, (size_t)(keep < size ? keep : size));
    return finish_block(np, bsize, 0, "Failed to allocate %lld (%lld) bytes of memory\nat %s:%d", size, file,
                        line);
}

void *builtin_realloc(void *user, int64_t size, int, const char *file, int line)
{
    ensure_heap();
    if (!size_ok(size,
                 "Allocation of more that %lld bytes of memory is not supported.\n"
                 "Tried to allocate %lld bytes at %s %d",
                 "realloc(0) at %s %d\n", file, line))
        return nullptr;

    int64_t bsize = block_size_for(size);
    char *np;
    uint16_t moves;
    if (user == nullptr) {
        np = static_cast<char *>(malloc((size_t)bsize));
        moves = 1;
    } else {
        char *old = nullptr;
        int64_t old_bsize = 0;
        Entry *e = nullptr;
        int64_t n = -1;
        if (held_block(user, &old, &old_bsize, &e, &n) != 0) {
            record_failure(1);
            gen__log_write("MEMORY", GEN_KEY("gen_mem", 570, "gen__mem_realloc/ error at file %s - line %d\n"),
                           file, line);
            return nullptr;
        }
        uint16_t old_moves = e->moves;
        if (std::atomic_ref<uint32_t>(e->links).load(std::memory_order_acquire) > 1) {
            // Copy while holding, then give the hold up: when the other
            // holders have let go meanwhile, the old block goes with it.
            void *copy = copy_shared(old, old_bsize, size, file, line);
            if (drop_holder(old_bsize, e, n) == 0)
                free(old);
            return copy;
        }
        (void)drop_holder(old_bsize, e, n);
        np = static_cast<char *>(realloc(old, (size_t)bsize));
        if (np == nullptr) {
            // The caller gave its pointer up and nobody else holds the block.
            int heap_errno = errno;
            free(old);
            errno = heap_errno;
        }
        moves = (uint16_t)(old_moves + (np != old ? 1 : 0));
    }
    if (np == nullptr) {
        GEN_MEM_HEAP_REFUSED(np, bsize, "realloc");
        gen__log_write("ERROR", "Failed to allocate %lld bytes of memory\nat %s:%d", (long long)size, file,
                       line);
        return nullptr;
    }
    return finish_block(np, bsize, moves, nullptr, size, file, line);
}

// Release with every check and report (the common case is inlined in
// builtin_free).
[[gnu::noinline]] int free_checked(void *p, const char *file, int line)
{
    if (!GEN_ASSERT(GEN_PTR_OK(p))) {
        gen__log_write("MEMORY", GEN_KEY("gen_mem", 448, "gen__mem_free/ error at file %s - line %d\n"),
                       file, line);
        return 0;
    }
    char *block = nullptr;
    int64_t bsize = 0;
    Entry *e = nullptr;
    int64_t n = -1;
    if (held_block(p, &block, &bsize, &e, &n) != 0) {
        record_failure(1);
        gen__log_write("MEMORY", GEN_KEY("gen_mem", 460, "gen__mem_free/ error at file %s - line %d\n"),
                       file, line);
        return 0;
    }
    if (drop_holder(bsize, e, n) == 0)
        free(block);
    return 0;
}

// The block behind a caller's pointer when it is sound and registered:
// its size, entry and index; null otherwise (nothing is reported).
GEN_MEM_HOT char *sound_block(void *user, int64_t &bsize, Entry *&e, int64_t &n)
{
    if (!GEN_MEM_LIKELY((gen_ullong)user > (gen_ullong)(1000 + kUserOffset)))
        return nullptr;
    char *b = static_cast<char *>(user) - kUserOffset;
    uint32_t start, end;
    memcpy(&start, b, sizeof start);
    bsize = read64(b + kSizeOffset);
    if (!GEN_MEM_LIKELY(start == (uint32_t)GEN_MEM_GUARD && size_plausible(bsize)))
        return nullptr;
    memcpy(&end, b + bsize - 4, sizeof end);
    n = index_of(b, bsize);
    if (!GEN_MEM_LIKELY(end == (uint32_t)GEN_MEM_GUARD &&
                        (uint64_t)n < (uint64_t)g_mgr.table_size.load(std::memory_order_acquire)))
        return nullptr;
    e = &entry_at(n);
    return GEN_MEM_LIKELY(e->p == b) ? b : nullptr;
}

GEN_MEM_HOT int builtin_free(void *p, int, const char *file, int line)
{
    int64_t bsize, n;
    Entry *e;
    char *b = sound_block(p, bsize, e, n);
    if (!GEN_MEM_LIKELY(b != nullptr))
        return free_checked(p, file, line);
    if (drop_holder(bsize, e, n) == 0)
        free(b);
    return 0;
}

int builtin_link_add(void *p)
{
    uint32_t links = 0;
    return link_op(block_of(p), true, 0, &links);
}

int builtin_link_get(void *user_p, uint32_t *link_count_p)
{
    if (user_p != nullptr)
        GEN_CHECK(GEN_PTR_OK(user_p), GEN_MEM_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(link_count_p), GEN_MEM_INTERNAL);
    if (user_p == nullptr) {
        *link_count_p = 0;
        return 0;
    }
    uint32_t links = 0;
    int st = link_op(block_of(user_p), false, GEN_REPORT_NO_SOUND | GEN_REPORT_NO_ECHO, &links);
    if (st == 0)
        *link_count_p = links;
    return st;
}

constexpr gen_mem_manager kBuiltin = {
    builtin_malloc, builtin_calloc, builtin_realloc, builtin_free, builtin_link_add, builtin_link_get,
};

// The manager table in force: the built-in one, or the host's copy.
// (g_current is read by every call and written only by the host's setting.)
gen_mem_manager g_external{};
OwnLine<std::atomic<const gen_mem_manager *>> g_current{{&kBuiltin}};

inline const gen_mem_manager *current() { return g_current.v.load(std::memory_order_acquire); }

// True while the built-in manager is in force: the entry points then call
// it directly, which lets the compiler inline the common path.
inline bool builtin_in_force(const gen_mem_manager *m) { return __builtin_expect(m == &kBuiltin, 1); }

}  // namespace

extern "C" {

GEN_API void *gen__mem_malloc(int64_t size, int kind, const char *file, int line)
{
    const gen_mem_manager *m = current();
    return builtin_in_force(m) ? builtin_malloc(size, kind, file, line) : m->malloc_fn(size, kind, file, line);
}

GEN_API void *gen__mem_calloc(int64_t count, int64_t elsize, int kind, const char *file, int line)
{
    return current()->calloc_fn(count, elsize, kind, file, line);
}

GEN_API void *gen__mem_realloc(void *p, int64_t size, int kind, const char *file, int line)
{
    return current()->realloc_fn(p, size, kind, file, line);
}

GEN_API int gen__mem_free(void *p, int kind, const char *file, int line)
{
    const gen_mem_manager *m = current();
    return builtin_in_force(m) ? builtin_free(p, kind, file, line) : m->free_fn(p, kind, file, line);
}

GEN_API int gen__mem_link_add(void *p)
{
    return current()->link_add_fn(p);
}

GEN_API int gen__mem_link_get(void *p, uint32_t *link_count)
{
    return current()->link_get_fn(p, link_count);
}

GEN_API int gen__mem_pointer_ok(void *p)
{
    if ((gen_ullong)p <= 1000)
        return 0;
    const char *b = block_of(p);
    if ((gen_ullong)b <= 1000)
        return 1;
    uint32_t guard;
    memcpy(&guard, b, sizeof guard);
    if (guard != (uint32_t)GEN_MEM_GUARD)
        return 1;
    int64_t bsize = read64(b + kSizeOffset);
    if (!size_plausible(bsize))
        return 1;
    memcpy(&guard, b + bsize - 4, sizeof guard);
    if (guard != (uint32_t)GEN_MEM_GUARD)
        return 1;
    int64_t n = index_of(b, bsize);
    return !(n >= 0 && n < g_mgr.table_size.load(std::memory_order_relaxed));
}

GEN_API void gen__mem_set_failure_code(unsigned char on)
{
    g_fail.on.store(on != 0, std::memory_order_relaxed);
    g_fail.code.store(0, std::memory_order_relaxed);
}

GEN_API int gen__mem_get_failure_code(int *code)
{
    GEN_CHECK(GEN_PTR_OK(code), GEN_MEM_INTERNAL);
    bool set_gmf_code = g_fail.on.load(std::memory_order_relaxed);
    (void)GEN_ASSERT_EX(set_gmf_code, GEN_REPORT_NO_SOUND | GEN_REPORT_NO_ECHO);
    *code = g_fail.code.load(std::memory_order_relaxed);
    return 0;
}

GEN_API int gen__mem_get_info(gen_mem_info *mem_info_p)
{
    GEN_CHECK(GEN_PTR_OK(mem_info_p), GEN_MEM_INTERNAL);
    gen_mem_info copy{};
    {
        Manager &m = g_mgr;
        Locked hold(m.lock);
        copy.alloc_num = m.alloc_num;
        copy.alloc_size = m.alloc_size;
        copy.high_address = m.high_address;
        uint32_t unused_serials = 0;
        for (const ThreadCache *c = m.caches; c; c = c->next) {
            copy.alloc_num += c->alloc_num.load(std::memory_order_relaxed);
            copy.alloc_size += c->alloc_size.load(std::memory_order_relaxed);
            uint64_t high = c->high_address.load(std::memory_order_relaxed);
            if (high > copy.high_address)
                copy.high_address = high;
            unused_serials += c->serial_end.load(std::memory_order_relaxed) -
                              c->serial_next.load(std::memory_order_relaxed);
        }
        copy.serial = m.serial.load(std::memory_order_relaxed) - unused_serials;
        // The table grows only when a block is registered.
        copy.table_size = m.table_size.load(std::memory_order_relaxed);
    }
    copy.lfh_flag = g_lfh_flag;
    *mem_info_p = copy;
    return 0;
}

GEN_API int gen__mem_set_external_manager(const gen_mem_manager *mgr)
{
    GEN_CHECK(GEN_PTR_OK(mgr), GEN_MEM_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(mgr->malloc_fn) && GEN_PTR_OK(mgr->calloc_fn) && GEN_PTR_OK(mgr->realloc_fn) &&
                  GEN_PTR_OK(mgr->free_fn) && GEN_PTR_OK(mgr->link_add_fn) && GEN_PTR_OK(mgr->link_get_fn),
              GEN_MEM_INTERNAL);
    if (mgr == &kBuiltin) {
        g_current.v.store(&kBuiltin, std::memory_order_release);
        return 0;
    }
    g_current.v.store(&kBuiltin, std::memory_order_release);
    g_external = *mgr;
    g_current.v.store(&g_external, std::memory_order_release);
    return 0;
}

GEN_API const gen_mem_manager *gen__mem_get_builtin_manager(void)
{
    return &kBuiltin;
}

GEN_API int gen__mem_set_heap_size(const char *megabytes)
{
    GEN_CHECK(GEN_PTR_OK(megabytes), g_heap_mb);
    int mb = atoi(megabytes);
    g_heap_mb = mb < 1 ? 1 : mb > 1000 ? 1000 : mb;
    return g_heap_mb;
}

GEN_API void gen__mem_set_lfh_flag(int flag)
{
    g_lfh_flag = flag;
}

GEN_API void *gen__mem_memcpy(void *dest, const void *src, int64_t size)
{
    if (size == 0)
        return nullptr;
    if (!GEN_ASSERT(GEN_PTR_OK(dest) && GEN_PTR_OK(src) && (size > 0)))
        return nullptr;
    return memcpy(dest, src, (size_t)size);
}

GEN_API void *gen__mem_memmove(void *dest, const void *src, int64_t size)
{
    if (size == 0)
        return nullptr;
    if (!GEN_ASSERT(GEN_PTR_OK(dest) && GEN_PTR_OK(src) && (size > 0)))
        return nullptr;
    return memmove(dest, src, (size_t)size);
}

GEN_API int gen__mem_move(void *s1, const void *s2, int n)
{
    if (n == 0)
        return 0;
    GEN_CHECK(GEN_PTR_OK(s1) && GEN_PTR_OK(s2) && n > 0, GEN_MEM_INTERNAL);
    memmove(s1, s2, (size_t)n);
    return 0;
}

}

// ---- the table for the memory reports ------------------------------------

void gen_mem_visit_entries(void (*visit)(const gen_mem_entry_view &, void *), void *ctx)
{
    Manager &m = g_mgr;
    Locked hold(m.lock);
    const int64_t size = m.table_size.load(std::memory_order_acquire);
    for (int64_t n = 0; n < size; ++n) {
        const Entry &e = entry_at(n);
        gen_mem_entry_view v{};
        v.index = n;
        v.block = static_cast<const char *>(e.p);
        v.file = e.file;
        v.line = e.line;
        v.serial = e.serial;
        v.moves = e.moves;
        visit(v, ctx);
    }
}

void gen_mem_mark_entries(bool mark)
{
    Manager &m = g_mgr;
    Locked hold(m.lock);
    const int64_t size = m.table_size.load(std::memory_order_acquire);
    for (int64_t n = 0; n < size; ++n) {
        Entry &e = entry_at(n);
        if (!e.p)
            continue;
        // A marked serial s is stored as -s-1, so serial 0 is marked too.
        int32_t s = e.serial < 0 ? -(e.serial + 1) : e.serial;
        e.serial = mark ? -s - 1 : s;
    }
}

int64_t gen_mem_block_size(const char *block)
{
    return read64(block + kSizeOffset);
}

bool gen_mem_size_plausible(int64_t bsize)
{
    return size_plausible(bsize);
}

void gen_mem_release_table()
{
    Manager &m = g_mgr;
    Locked hold(m.lock);
    for (ThreadCache *c = m.caches; c; c = c->next)
        c->count = 0;   // their free entries lie in the chunks given back
    const int64_t size = m.table_size.load(std::memory_order_relaxed);
    for (int64_t k = 0; k <= (size - 1) >> kChunkShift && size > 0; ++k) {
        free(m.chunk[k].load(std::memory_order_relaxed));
        m.chunk[k].store(nullptr, std::memory_order_relaxed);
    }
    m.table_size.store(0, std::memory_order_release);
    m.free_head = -1;
    m.unused = 0;
}
