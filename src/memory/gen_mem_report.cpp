// Memory reports: the memory file of live blocks, the one-line summary,
// marks that hide the blocks of a moment from the next listing, the
// validation of every registered block, and the heap utilities.
#include "gen/gen_fs.h"
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_ombra.h"
#include "memory/gen_mem_internal.h"
#include "os/gen_os.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

#define K_MEMORY_FILE GEN_KEY("gen_mem", 753, "Memory file written to: %s")

constexpr int64_t kLargeBlock = 10000000;   // validation's "ridiculously large" size

gen_mem_pool_rec g_pools[32];
int pools_inited = 0;

// Formats the current totals into dst, which must hold cap bytes, and returns the length actually
// stored, without the terminating NUL.
int summary(char *dst, size_t cap)
{
    gen_mem_info info{};
    gen__mem_get_info(&info);
    int n = snprintf(dst, cap, "%6lld Segs - %10lld bytes - %10lld highest\n", (long long)info.alloc_num,
                     (long long)info.alloc_size, (long long)info.high_address);
    // snprintf returns the length the full text would have had, so a cut line must be brought down
    // to what fits: with cap 200 and a text of 250 characters the result is 199. An output error
    // counts as length 0.
    return n < 0 ? 0 : (n < (int)cap ? n : (int)cap - 1);
}

// The memory file is written through a buffer of its own, the numbers
// formatted by hand: a million lines cost little more than their bytes.
struct Listing {
    explicit Listing(FILE *f) : fp(f) {}
    FILE *fp;
    // Goes false at the first failed write and stays so. The callers of text and number check
    // nothing; gen__mem_report looks at ok once at the end.
    bool ok = true;
    char buf[1 << 16];
    size_t used = 0;

    // Empties the buffer even when the write failed, so that listing can go on without overrunning
    // buf; the failure survives in ok.
    void flush()
    {
        if (used && fwrite(buf, 1, used, fp) != used)
            ok = false;
        used = 0;
    }
    void text(const char *s, size_t n)
    {
        if (used + n > sizeof buf)
            flush();
        // A text larger than the whole buffer goes straight to the file. The flush above has then
        // already run, since used + n exceeds the buffer too, so the order of the output is kept.
        if (n > sizeof buf) {
            if (fwrite(s, 1, n, fp) != n)
                ok = false;
            return;
        }
        memcpy(buf + used, s, n);
        used += n;
    }
    // v right-aligned in width characters, as "%<width>lld" writes it.
    void number(long long v, int width)
    {
        char digits[24];
        int n = 0;
        // Negating in unsigned arithmetic also covers the smallest long long, whose positive value
        // does not fit the signed type.
        unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
        // Digits come out lowest first, and the do loop makes 0 give one digit. For v = -45 and
        // width 7, digits holds 5, 4, '-', n is 3 and pad 4; the reversed copy below yields four
        // spaces and -45.
        do
            digits[n++] = (char)('0' + u % 10);
        while ((u /= 10) != 0);
        if (v < 0)
            digits[n++] = '-';
        // Room for the longest number, 20 characters with its sign, and for widths up to 32. A
        // larger width would need a larger array.
        char out[32];
        int pad = width > n ? width - n : 0;
        memset(out, ' ', (size_t)pad);
        for (int i = 0; i < n; ++i)
            out[pad + i] = digits[n - 1 - i];
        text(out, (size_t)(pad + n));
    }
};

// "%7lld Mem %7d: r=%3d s=%6lld %s - %d\n"
void list_entry(const gen_mem_entry_view &e, void *ctx)
{
    auto *l = static_cast<Listing *>(ctx);
    // Free entries and marked blocks are left out; the mark shows as a negative serial.
    if (!e.block || e.serial < 0)
        return;
    l->number(e.index, 7);
    // The lengths given beside the literals leave out the terminating NUL and must be changed
    // together with the text.
    l->text(" Mem ", 5);
    l->number(e.serial, 7);
    l->text(": r=", 4);
    l->number(e.moves, 3);
    l->text(" s=", 3);
    l->number(gen_mem_block_size(e.block), 6);
    l->text(" ", 1);
    const char *file = e.file ? e.file : "";
    l->text(file, strlen(file));
    l->text(" - ", 3);
    l->number(e.line, 0);
    l->text("\n", 1);
}

// Indexed by the number of decimal digits, 1 to 11; element 0 stays unused.
struct DigitCount {
    int64_t by_digits[12] = {};
};

// Marked blocks are counted as well, because gen__mem_mark sets the marks before it runs this
// count.
void count_digits(const gen_mem_entry_view &e, void *ctx)
{
    if (!e.block)
        return;
    auto *d = static_cast<DigitCount *>(ctx);
    int64_t size = gen_mem_block_size(e.block);
    int digits = 1;
    // Stops at 11 digits to stay inside the array, so larger sizes share the last class. A size of
    // 4096 is divided three times and lands in by_digits[4].
    for (int64_t v = size < 0 ? -size : size; v >= 10 && digits < 11; v /= 10)
        ++digits;
    d->by_digits[digits]++;
}

struct Validation {
    int64_t free_num = 0;
    int64_t alloc_num = 0;
    int64_t alloc_size = 0;
    int damaged = 0;
};

// Copies the bytes because the end guard sits at an offset that need not be aligned for a
// uint32_t.
uint32_t read32(const char *at)
{
    uint32_t v;
    memcpy(&v, at, sizeof v);
    return v;
}

// A block of size bytes starts with a 4-byte guard and ends with its 8-byte table index followed
// by another 4-byte guard. With size 64 the index lies at offset 52 and the end guard at 60. Each
// failed check logs its own line, but the block adds just one to damaged.
void validate_entry(const gen_mem_entry_view &e, void *ctx)
{
    auto *v = static_cast<Validation *>(ctx);
    if (!e.block) {
        v->free_num++;
        return;
    }
    const int64_t size = gen_mem_block_size(e.block);
    v->alloc_num++;
    // Added before the size is judged, so one corrupted size field distorts the total;
    // gen__mem_validate allows for that.
    v->alloc_size += size;
    // A size the manager can never have made leads nowhere: the end guard
    // and the index are not read behind it.
    const bool readable = gen_mem_size_plausible(size);
    const uint32_t start = read32(e.block);
    const uint32_t end = readable ? read32(e.block + size - 4) : 0;
    int64_t index = -1;
    if (readable)
        memcpy(&index, e.block + size - 12, sizeof index);
    bool bad = false;
    if (start != (uint32_t)GEN_MEM_GUARD) {
        gen__log_write_severity(0, "*VALIDATE-ERR* Start sentinel corrupted\n");
        bad = true;
    }
    if (end != (uint32_t)GEN_MEM_GUARD) {
        gen__log_write_severity(0, "*VALIDATE-ERR* End sentinel corrupted\n");
        bad = true;
    }
    if (index != e.index) {
        gen__log_write_severity(0, "*VALIDATE-ERR* Index of table in buffer corrupted\n");
        bad = true;
    }
    if (size == 0) {
        gen__log_write_severity(0, "*VALIDATE-WARNING* Size zero buffer found\n");
        bad = true;
    }
    if (size < 0) {
        gen__log_write_severity(0, "*VALIDATE-ERR* Negative buffer size\n");
        bad = true;
    }
    // Larger than any block the manager hands out; legitimate blocks above
    // 10,000,000 bytes are not damage.
    if (size > kLargeBlock && !readable) {
        gen__log_write_severity(0, "*VALIDATE-ERR* Ridiculously large buffer size\n");
        bad = true;
    }
    if (!bad)
        return;
    gen__log_write_severity(0, "\n");
    gen__log_write_severity(0, "*VALIDATE* %s - %d\n", e.file ? e.file : "", e.line);
    gen__log_write_severity(0, "*VALIDATE* Start sentinel = %d\n", (int)start);
    gen__log_write_severity(0, "*VALIDATE* End sentinel   = %d\n", (int)end);
    gen__log_write_severity(0, "*VALIDATE* Table index    = %d, (%d in buffer)\n", (int)e.index, (int)index);
    gen__log_write_severity(0, "*VALIDATE* Buffer size    = %d\n", (int)size);
    gen__log_write_severity(0, "-------------------------------------\n");
    v->damaged++;
}

}  // namespace

extern "C" {

GEN_API int mem_log_summary(char *dst)
{
    GEN_CHECK(GEN_PTR_OK(dst), 0);
    return summary(dst, 200);
}

GEN_API int gen__mem_report(const char *path)
{
    char name[512];
    if (!GEN_PTR_OK(path) || path[0] == '\0') {
        // Without a usable path the report goes to a fresh temporary name, built in the local
        // array that path then points to.
        int st = gen__fs_tempname(gen__ombra_get_tmp(), "mem", name);
        if (st != 0) {
            GEN_TRACE();
            return st;
        }
        path = name;
    }
    FILE *fp = nullptr;
    // Compares pointers, not text: equal only when the name was generated above.
    if (path == name) {
        // A temporary name: created new, never through a link (0600).
        int fd = gen_os::create_new(name, 0600);
        fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
        // fdopen takes over the descriptor only on success; after a failure it still has to be
        // closed here.
        if (fd >= 0 && !fp)
            gen_os::close(fd);
    } else {
        fp = gen_os::fopen(path, "w");
    }
    if (!GEN_ASSERT(fp != GEN_NULLP))
        return GEN_MEM_INTERNAL;
    gen__log_write("MEMORY", K_MEMORY_FILE, path);
    // Kept off the stack because of its 64 KB buffer.
    Listing *l_p = new (std::nothrow) Listing(fp);
    if (!l_p) {
        fclose(fp);
        return GEN_MEM_INTERNAL;
    }
    Listing &l = *l_p;
    gen_mem_visit_entries(list_entry, &l);
    // Must come before the fprintf below, which writes to fp directly; otherwise the closing lines
    // would land ahead of the last buffered entries.
    l.flush();
    gen_mem_info info{};
    gen__mem_get_info(&info);
    char line[200];
    summary(line, sizeof line);
    if (fprintf(fp, "Number of slots in buffer : %lld\n", (long long)info.table_size) < 0 || fputs(line, fp) < 0)
        l.ok = false;
    // stdio may hold back data until the close, so a full disk can first show up here.
    if (fclose(fp) != 0)
        l.ok = false;
    const bool ok = l.ok;
    delete l_p;
    // Marks last for one report: the next one lists the blocks again. This happens even if writing
    // failed, but not on the earlier returns.
    gen_mem_mark_entries(false);
    if (!ok) {
        GEN_SYSERR("memory file write");
        return GEN_MEM_INTERNAL;
    }
    return 0;
}

GEN_API int gen__mem_log(void)
{
    return gen__mem_report(nullptr);
}

GEN_API void gen__mem_print_info(void)
{
    char line[200];
    summary(line, sizeof line);
    fputs(line, stdout);
    fflush(stdout);
}

// Prints the change since the snapshot with the current total in parentheses: 100 allocations then
// and 130 now read as 30 (130). Prints nothing unless debug output for gen_mem is on.
GEN_API void gen__mem_print_info2(const gen_mem_snapshot *snapshot)
{
    if (!gen__log_print_debug("gen_mem"))
        return;
    if (!GEN_PTR_OK(snapshot)) {
        gen__mem_print_info();
        return;
    }
    gen_mem_info info{};
    gen__mem_get_info(&info);
    printf("%ld (%ld) allocations of %ld (%ld) bytes\n", (long)(info.alloc_num - snapshot->alloc_num),
           (long)info.alloc_num, (long)(info.alloc_size - snapshot->alloc_size), (long)info.alloc_size);
    fflush(stdout);
}

GEN_API void gen__mem_mark(unsigned char flag)
{
    gen_mem_mark_entries(flag != 0);
    if (!flag)
        return;
    DigitCount d;
    gen_mem_visit_entries(count_digits, &d);
    for (int digits = 1; digits <= 11; ++digits)
        if (d.by_digits[digits] > 0)
            printf("%6lld allocations of %lld digits\n", (long long)d.by_digits[digits], (long long)digits);
    gen_mem_info info{};
    gen__mem_get_info(&info);
    printf("%lld Segs (%d allocations) will not be listed in the next memory report\n", (long long)info.alloc_num,
           (int)info.serial);
    fflush(stdout);
}

// Returns the number of damaged blocks, 0 when none was found.
GEN_API int gen__mem_validate(void)
{
    gen__log_write_severity(0, "\n-------------------------------------\n");
    Validation v;
    gen_mem_visit_entries(validate_entry, &v);
    if (v.damaged)
        gen__log_write_severity(0, "*VALIDATE* %d errors found\n", v.damaged);
    else
        gen__log_write_severity(0, "*VALIDATE* No errors found\n");
    gen_mem_info info{};
    gen__mem_get_info(&info);
    gen__log_write_severity(0, "*VALIDATE*              free_num   = %d\n", (int)v.free_num);
    gen__log_write_severity(0, "*VALIDATE*              alloc_num  = %lld\n", (long long)v.alloc_num);
    // The counts from the walk are compared with the allocator's own only when no block is
    // damaged, since a bad size field would make them differ anyway.
    if (!v.damaged && info.alloc_num != v.alloc_num)
        gen__log_write_severity(0, "*VALIDATE* gen_mem_info.alloc_num  = %lld\n", (long long)info.alloc_num);
    gen__log_write_severity(0, "*VALIDATE*              alloc_size = %lld\n", (long long)v.alloc_size);
    if (!v.damaged && info.alloc_size != v.alloc_size)
        gen__log_write_severity(0, "*VALIDATE* gen_mem_info.alloc_size = %lld\n", (long long)info.alloc_size);
    gen__log_write_severity(0, "-------------------------------------\n");
    return v.damaged;
}

GEN_API int gen__mem_free_malloc_buf(void)
{
    gen_mem_release_table();
    return 0;
}

GEN_API int64_t gen__mem_heap_compact(void)
{
    return gen_os::heap_compact();
}

// Hands out the next zeroed record of the fixed array, so the pointer stays valid for the whole
// run and must not be freed. Records are not given back; after 32 calls the check fails.
GEN_API int gen__mem_pool_add_type(gen_mem_pool_rec **pool_p)
{
    GEN_CHECK(GEN_PTR_OK(pool_p), GEN_MEM_INTERNAL);
    GEN_CHECK(pools_inited < 32, GEN_MEM_INTERNAL);
    gen_mem_pool_rec *r = &g_pools[pools_inited++];
    memset(r, 0, sizeof *r);
    *pool_p = r;
    return 0;
}

}  // extern "C"
