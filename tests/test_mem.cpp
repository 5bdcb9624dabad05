// Tests of the tracked allocator: block layout, limits, reports, links,
// realloc, the failure code, the table and its free list, the manager table,
// the failure-injection helper and concurrent use.
#include <gtest/gtest.h>

#include "gen_test.h"
#include "mem_fail.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <chrono>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// g++ announces a sanitizer through the __SANITIZE_ macros and clang through __has_feature. The
// feature test sits in its own nested #if because a compiler without __has_feature could not parse
// the call in the #elif line.
#  define GEN_TEST_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define GEN_TEST_ASAN 1
#  endif
#endif
#if defined(__SANITIZE_THREAD__)
#  define GEN_TEST_TSAN 1
#elif defined(__has_feature)
#  if __has_feature(thread_sanitizer)
#    define GEN_TEST_TSAN 1
#  endif
#endif

namespace {

constexpr const char *kFile = "caller.cpp";
constexpr int kLine = 77;

// The parts of a block, read through the documented layout.
char *block(void *p) { return static_cast<char *>(p) - 16; }
// The fields are copied out with memcpy because they need not be aligned for their type. A 10-byte
// request makes a 40-byte block whose 8-byte index starts at offset 28, which is not a multiple of
// 8.
uint32_t start_guard(void *p) { uint32_t v; memcpy(&v, block(p), 4); return v; }
uint32_t pad_word(void *p) { uint32_t v; memcpy(&v, block(p) + 4, 4); return v; }
int64_t block_size(void *p) { int64_t v; memcpy(&v, block(p) + 8, 8); return v; }
// The index and the end guard are found from the end of the block. A 5-byte request gives a size
// of 36: caller's bytes at 16 to 23, index at 24 to 31, guard at 32 to 35.
int64_t table_index(void *p) { int64_t v; memcpy(&v, block(p) + block_size(p) - 12, 8); return v; }
uint32_t end_guard(void *p) { uint32_t v; memcpy(&v, block(p) + block_size(p) - 4, 4); return v; }
// Finds the guard through the size field, so the size must be intact when this runs. The same
// holds for set_index.
void set_end_guard(void *p, uint32_t v) { memcpy(block(p) + block_size(p) - 4, &v, 4); }
void set_start_guard(void *p, uint32_t v) { memcpy(block(p), &v, 4); }
void set_index(void *p, int64_t v) { memcpy(block(p) + block_size(p) - 12, &v, 8); }

// A snapshot of the allocator's statistics. Tests mostly compare two snapshots instead of fixed
// totals, since blocks from elsewhere in the process may already be counted.
gen_mem_info info()
{
    gen_mem_info i{};
    EXPECT_EQ(gen__mem_get_info(&i), 0);
    return i;
}

// Starts from -1, so a call that wrote nothing cannot pass for code 0. While recording is off, the
// call also writes a report to stderr, as SwitchControlsRecording shows.
int failure_code()
{
    int code = -1;
    EXPECT_EQ(gen__mem_get_failure_code(&code), 0);
    return code;
}

// Searches for the expression anywhere in the text, so reports before or after the wanted one do
// not matter. Where the number of reports matters, the tests use gentest::count_of instead.
bool has(const std::string &text, const std::string &re)
{
    return std::regex_search(text, std::regex(re));
}

// An internal-check report of this module: "(cond) at gen_mem.cpp <line>".
std::string check_re(const std::string &cond)
{
    // The condition is escaped because it is full of parentheses and stars that a regular
    // expression would interpret. The line number stays a pattern, so edits to gen_mem.cpp do not
    // break the tests. "size > 0" matches "(size > 0) at gen_mem.cpp 123".
    return gentest::regex_escape("(" + cond + ") at gen_mem.cpp ") + "\\d+";
}

// Runs f with descriptor 2 captured and returns what was written there. The text is fetched while
// the capture is still in place; leaving the function ends the capture.
std::string stderr_of(const std::function<void()> &f)
{
    gentest::FdCapture err(2);
    f();
    return err.text();
}

// ---- layout -------------------------------------------------------------

TEST(MemLayout, BlockAroundTheCallersBytes)
{
    // The sizes lie on and around multiples of 4 and 16, where the rounding changes: 4 stays 4 and
    // makes a 32-byte block, while 5 becomes 8 and makes a 36-byte one.
    for (int64_t n : {1, 3, 4, 5, 15, 16, 17, 100, 4096}) {
        SCOPED_TRACE(n);
        char *p = static_cast<char *>(gen__mem_malloc(n, 1, kFile, kLine));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block(p)) % 16, 0u);
        EXPECT_EQ(start_guard(p), 0x23242526u);
        // The request is rounded up to a multiple of 4, and 28 bytes are added: 16 in front of the
        // caller's bytes, 8 for the index and 4 for the end guard. For n = 17 that is 20 + 28 =
        // 48.
        EXPECT_EQ(block_size(p), ((n + 3) / 4) * 4 + 28);
        EXPECT_EQ(pad_word(p), 0u);
        EXPECT_EQ(end_guard(p), 0x23242526u);
        EXPECT_GE(table_index(p), 0);
        memset(p, 0xAB, (size_t)n);  // every requested byte is usable
        // The result reads the opposite way to the name: false means no damage was found, true
        // means the block is damaged. Coming after the memset, it shows that filling all n bytes
        // did not reach the index or the guard.
        EXPECT_FALSE(gen__mem_pointer_ok(p));
        EXPECT_EQ(gen__mem_free(p, 1, kFile, kLine), 0);
    }
}

TEST(MemLayout, FirstBlockGetsIndexZero)
{
    // Index 0 and the exact totals below hold only for the first allocation of the process. A
    // serial other than 0 shows that one has already been made, so the test can check something
    // only when it runs first or alone.
    if (info().serial != 0)
        GTEST_SKIP() << "another allocation came first in this process";
    void *p = GEN_MALLOC(10);
    EXPECT_EQ(table_index(p), 0);
    EXPECT_FALSE(gen__mem_pointer_ok(p));
    gen_mem_info i = info();
    EXPECT_EQ(i.alloc_num, 1);
    // 10 bytes round up to 12, and 12 + 28 = 40.
    EXPECT_EQ(i.alloc_size, 40);
    EXPECT_EQ(i.table_size, 100000);
    EXPECT_EQ(i.serial, 1u);
    // The high address is one past the last byte of the block, hence its start plus the whole 40
    // bytes.
    EXPECT_EQ(i.high_address, reinterpret_cast<uint64_t>(block(p)) + 40);
    GEN_FREE(p);
    EXPECT_EQ(info().alloc_num, 0);
    EXPECT_EQ(info().alloc_size, 0);
}

TEST(MemLayout, CallocThreeTimesFive)
{
    unsigned char *p = static_cast<unsigned char *>(gen__mem_calloc(3, 5, 1, kFile, kLine));
    ASSERT_NE(p, nullptr);
    // 3 * 5 = 15 bytes round up to 16. The loop below reads all 16, so the padding byte behind the
    // caller's 15 must be zero too.
    EXPECT_EQ(block_size(p), 16 + 28);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p[i], 0) << i;
    GEN_FREE(p);
}

// Every pointer handed out is aligned for any type: pointer arrays and
// records with 8-byte (or 16-byte) members may be placed at its start.
bool aligned16(const void *p)
{
    // Tests the address as an integer, so it can be used on a pointer without reading the memory
    // behind it.
    return reinterpret_cast<uintptr_t>(p) % 16 == 0;
}

TEST(MemLayout, CallersBytesAre16ByteAligned)
{
    static_assert(GEN_MEM_ALIGN == alignof(std::max_align_t));
    std::vector<void *> held;
    std::vector<int64_t> sizes;
    for (int64_t n = 1; n <= 64; ++n)
        sizes.push_back(n);
    for (int64_t n : {100, 1000, 4095, 4096, 4097, 65536, 1 << 20, (1 << 24) + 3})
        sizes.push_back(n);
    // Each size goes through malloc, calloc and realloc from null, then through a growing, a
    // shrinking and a copying realloc. The blocks are held until the loop ends, so later sizes
    // cannot simply get the same addresses again.
    for (int64_t n : sizes) {
        SCOPED_TRACE(n);
        void *m = gen__mem_malloc(n, 1, kFile, kLine);
        void *c = gen__mem_calloc(n, 1, 1, kFile, kLine);
        void *r = gen__mem_realloc(nullptr, n, 1, kFile, kLine);
        ASSERT_TRUE(m && c && r);
        EXPECT_TRUE(aligned16(m) && aligned16(c) && aligned16(r)) << m << " " << c << " " << r;
        // Records and pointer lists at the start are used as such.
        if (n >= (int64_t)sizeof(char *))
            static_cast<char **>(m)[0] = nullptr;
        // long double is the strict case: where it needs 16-byte alignment, this store exercises
        // the address as well as the arithmetic check above. The size guard keeps it inside the
        // block.
        if (n >= (int64_t)sizeof(long double))
            *static_cast<long double *>(c) = 1.5L;
        // Growing, shrinking and copying for another holder keep the alignment.
        r = gen__mem_realloc(r, n * 3 + 1, 1, kFile, kLine);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(aligned16(r)) << r;
        // Rounds up so that the new size never reaches 0, which would add a realloc(0) report. For
        // n = 1 the sizes run 1, 4, 1; for n = 5 they run 5, 16, 3.
        r = gen__mem_realloc(r, (n + 1) / 2, 1, kFile, kLine);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(aligned16(r)) << r;
        // The second link forces the next realloc to copy instead of resizing. That realloc gives
        // up one of the two links, so m stays valid with one holder and is released once at the
        // end, like the copy.
        ASSERT_EQ(gen__mem_link_add(m), 0);
        void *copy = gen__mem_realloc(m, n + 8, 1, kFile, kLine);
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(aligned16(copy)) << copy;
        held.insert(held.end(), {m, c, r, copy});
    }
    for (void *p : held)
        GEN_FREE(p);
}

// The smaps flag "THPeligible" of the mapping holding p: 1 when the
// kernel may back it with 2 MiB pages, 0 when not, -1 when not found.
int large_page_eligible(const void *p)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto a = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long lo = 0, hi = 0;
        // Tells the header line of a mapping ("lo-hi perms ...") from the attribute lines under
        // it. A header has its first '-' before any ':', while a line such as "Size: 4 kB" has a
        // ':' and no '-', and so fails the comparison.
        if (sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find('-')) {
            // The range is half open: hi is the first address after the mapping. The flag stays
            // set over the attribute lines that follow, until the next header.
            inside = a >= lo && a < hi;
            continue;
        }
        // Only the attribute lines of the mapping that holds p count. The 12 below is the length
        // of "THPeligible:", and atoi skips the blanks after it.
        if (inside && line.rfind("THPeligible:", 0) == 0)
            return atoi(line.c_str() + 12);
    }
    return -1;
}

// Large blocks are filled faster on 2 MiB pages: the allocator advises
// them from 8 MiB on (where the system leaves that choice to programs).
TEST(MemLayout, LargeBlocksAskForLargePages)
{
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(mode, modes);
    // The kernel puts the mode in force in brackets. Only under madvise does the flag depend on
    // the allocator's advice; under always or never the result would say nothing about it. If the
    // file cannot be read, the string is empty and the test is skipped too.
    if (modes.find("[madvise]") == std::string::npos)
        GTEST_SKIP() << "large pages are not left to programs here: " << modes;
    for (int64_t n : {(int64_t)8 << 20, (int64_t)64 << 20}) {
        SCOPED_TRACE(n);
        char *m = static_cast<char *>(gen__mem_malloc(n, 1, kFile, kLine));
        ASSERT_NE(m, nullptr);
        memset(m, 1, (size_t)n);
        // The middle of the block is looked up instead of its start, because the ends of a block
        // need not fall on page boundaries and may lie outside the advised range.
        EXPECT_EQ(large_page_eligible(m + n / 2), 1);
        char *r = static_cast<char *>(gen__mem_realloc(nullptr, n, 1, kFile, kLine));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(large_page_eligible(r + n / 2), 1);
        GEN_FREE(m);
        GEN_FREE(r);
    }
}

// ---- limits and sizes ---------------------------------------------------

TEST(MemLimit, AboveTheLimitIsRefused)
{
    // Switching recording on also resets the code to 0, so the 1 expected at the end comes from
    // this test's own failure.
    gen__mem_set_failure_code(1);
    // A non-null start value, so that the null checked below must have come from the call.
    void *p = reinterpret_cast<void *>(1);
    std::string err = stderr_of([&] { p = gen__mem_malloc(GEN_MEM_LIMIT + 1, 1, kFile, kLine); });
    EXPECT_EQ(p, nullptr);
    EXPECT_NE(err.find("Allocation of more than 17179869176 bytes of memory is not supported.\n"
                       "Try to allocate 17179869177 bytes at caller.cpp 77"),
              std::string::npos)
        << err;
    EXPECT_EQ(failure_code(), 1);
}

TEST(MemLimit, TheLimitItselfIsAttempted)
{
    void *p = nullptr;
    std::string err = stderr_of([&] { p = gen__mem_malloc(GEN_MEM_LIMIT, 1, kFile, kLine); });
    EXPECT_EQ(err.find("not supported"), std::string::npos) << err;
    // Whether the machine can supply 16 GiB is not known, so both outcomes are accepted. What is
    // tested is that the size check lets the limit itself through.
    if (p) {
        // The limit is already a multiple of 4, so nothing is added by rounding: 17179869176 + 28
        // = 17179869204. The failure text in the other branch names this block size, not the
        // caller's request.
        EXPECT_EQ(block_size(p), GEN_MEM_LIMIT + 28);
        EXPECT_EQ(end_guard(p), 0x23242526u);
        GEN_FREE(p);
    } else {
        EXPECT_TRUE(has(err, "Allocation of size 17179869204 failed")) << err;
    }
}

TEST(MemLimit, CallocAndReallocLimitTexts)
{
    gen__mem_set_failure_code(1);
    // calloc compares the product with the limit: neither factor is above it here, but 17179869176
    // * 2 = 34359738352 is. Each function has its own wording, so the two texts are matched
    // separately, letter for letter.
    std::string err = stderr_of([] {
        EXPECT_EQ(gen__mem_calloc(GEN_MEM_LIMIT, 2, 1, kFile, kLine), nullptr);
        EXPECT_EQ(gen__mem_realloc(nullptr, GEN_MEM_LIMIT + 1, 1, kFile, kLine), nullptr);
    });
    EXPECT_NE(err.find("Allocation of more than 17179869176 bytes of memory is not supported.\n"
                       "Tried to allocate 34359738352 bytes (17179869176 * 2) at caller.cpp 77"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Allocation of more that 17179869176 bytes of memory is not supported.\n"
                       "Tried to allocate 17179869177 bytes at caller.cpp 77"),
              std::string::npos)
        << err;
    EXPECT_EQ(failure_code(), 1);
}

TEST(MemLimit, CallocProductOverflowIsAboveTheLimit)
{
    // INT64_MAX / 2 * 3 does not fit in 64 bits, and cut to 64 bits it would be negative. The call
    // must still answer as for a size above the limit, and not with the report for negative sizes.
    std::string err = stderr_of([] { EXPECT_EQ(gen__mem_calloc(INT64_MAX / 2, 3, 1, kFile, kLine), nullptr); });
    EXPECT_NE(err.find("is not supported"), std::string::npos) << err;
}

TEST(MemLimit, NegativeSizes)
{
    std::string err = stderr_of([] {
        EXPECT_EQ(gen__mem_malloc(-1, 1, kFile, kLine), nullptr);
        EXPECT_EQ(gen__mem_calloc(-3, 5, 1, kFile, kLine), nullptr);
        EXPECT_EQ(gen__mem_realloc(nullptr, -8, 1, kFile, kLine), nullptr);
    });
    // malloc and realloc test a variable of the same name, so their reports share one text and are
    // counted together. calloc tests the product, here -3 * 5 = -15, under another name.
    EXPECT_EQ(gentest::count_of(err, "(size >= 0) at gen_mem.cpp"), 2) << err;
    EXPECT_TRUE(has(err, check_re("csize >= 0"))) << err;
}

// A size of 0 is reported but still served. The block then has no caller's bytes at all: 28 bytes
// of bookkeeping, with the index starting right at the returned pointer.
TEST(MemLimit, ZeroBytesGiveAUsableBlock)
{
    void *p = nullptr;
    std::string err = stderr_of([&] { p = gen__mem_malloc(0, 1, kFile, kLine); });
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(has(err, check_re("size > 0"))) << err;
    EXPECT_NE(err.find("malloc(0) at caller.cpp 77\n"), std::string::npos) << err;
    EXPECT_EQ(block_size(p), 28);
    EXPECT_FALSE(gen__mem_pointer_ok(p));

    void *q = nullptr;
    // p is handed over to realloc here, so only q may be released afterwards.
    err = stderr_of([&] { q = gen__mem_realloc(p, 0, 1, kFile, kLine); });
    ASSERT_NE(q, nullptr);
    EXPECT_NE(err.find("realloc(0) at caller.cpp 77\n"), std::string::npos) << err;
    GEN_FREE(q);

    // calloc has no size-0 report.
    err = stderr_of([&] { q = gen__mem_calloc(0, 8, 1, kFile, kLine); });
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(err, "");
    GEN_FREE(q);
}

// ---- links and realloc ----------------------------------------------------

TEST(MemLinks, SecondHolderKeepsTheBlock)
{
    // Totals are compared with this starting value, because blocks of earlier tests or of the
    // library may still be alive.
    int64_t before = info().alloc_num;
    char *p = static_cast<char *>(GEN_MALLOC(8));
    memcpy(p, "abcdefg", 8);
    EXPECT_EQ(gen__mem_link_add(p), 0);
    uint32_t links = 0;
    EXPECT_EQ(gen__mem_link_get(p, &links), 0);
    EXPECT_EQ(links, 2u);

    GEN_FREE(p);
    // Reading p after the release is allowed only because of the link added above: the first
    // release takes the count from 2 to 1 and leaves the bytes in place.
    EXPECT_STREQ(p, "abcdefg");
    EXPECT_EQ(gen__mem_link_get(p, &links), 0);
    EXPECT_EQ(links, 1u);
    EXPECT_EQ(info().alloc_num, before + 1);

    GEN_FREE(p);
    EXPECT_EQ(info().alloc_num, before);
}

TEST(MemLinks, LinkGetArguments)
{
    // The 99 shows whether the result was written. For a null block the call succeeds and stores
    // 0; for a refused pointer it returns an error and leaves the 99 standing.
    uint32_t links = 99;
    EXPECT_EQ(gen__mem_link_get(nullptr, &links), 0);
    EXPECT_EQ(links, 0u);

    links = 99;
    std::string err = stderr_of([&] {
        EXPECT_EQ(gen__mem_link_get(reinterpret_cast<void *>(5), &links), GEN_MEM_INTERNAL);
    });
    EXPECT_TRUE(has(err, check_re("((ullong)(user_p) > 1000)"))) << err;
    EXPECT_EQ(links, 99u);

    void *p = GEN_MALLOC(4);
    err = stderr_of([&] {
        // 1000 is the largest value refused, since an address has to be greater than 1000. The
        // test uses the edge itself, so a check written with >= would be noticed.
        EXPECT_EQ(gen__mem_link_get(p, reinterpret_cast<uint32_t *>(1000)), GEN_MEM_INTERNAL);
    });
    EXPECT_TRUE(has(err, check_re("((ullong)(link_count_p) > 1000)"))) << err;
    GEN_FREE(p);
}

// The caller's pointer passes a check of its own here, but the block address 16 bytes lower does
// not: 1016 - 16 = 1000. The code is therefore GEN_MEM_BAD_BLOCK instead of GEN_MEM_INTERNAL, and
// it must come before the block is read, as nothing is mapped there.
TEST(MemLinks, BlockAddressBelowTheCheck)
{
    // A caller's pointer of 1001 to 1016 has its block at 1000 or below.
    for (uintptr_t user : {1001, 1005, 1016}) {
        SCOPED_TRACE(user);
        std::string err = stderr_of([&] {
            EXPECT_EQ(gen__mem_link_add(reinterpret_cast<void *>(user)), GEN_MEM_BAD_BLOCK);
        });
        EXPECT_TRUE(has(err, check_re("((ullong)(p) > 1000)"))) << err;
    }
}

TEST(MemRealloc, SharedBlockIsCopied)
{
    char *p = static_cast<char *>(GEN_MALLOC(6));
    memcpy(p, "hello", 6);
    ASSERT_EQ(gen__mem_link_add(p), 0);
    // Taken while p is already counted. The copy therefore brings the total to before + 1, and
    // after all three releases it is before - 1.
    int64_t before = info().alloc_num;

    char *q = static_cast<char *>(GEN_REALLOC(p, 100));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_STREQ(q, "hello");
    // The old block must come through untouched: same bytes, same size of 8 + 28, and one link
    // left for the other holder.
    EXPECT_STREQ(p, "hello");
    EXPECT_EQ(block_size(p), 8 + 28);
    EXPECT_FALSE(gen__mem_pointer_ok(p));
    uint32_t links = 0;
    EXPECT_EQ(gen__mem_link_get(p, &links), 0);
    EXPECT_EQ(links, 1u);
    EXPECT_EQ(gen__mem_link_get(q, &links), 0);
    EXPECT_EQ(links, 1u);
    EXPECT_EQ(info().alloc_num, before + 1);

    // Shrinking a shared block copies only what fits.
    ASSERT_EQ(gen__mem_link_add(q), 0);
    // q had two links and this call gives up one, so q still has to be released. The 3 bytes round
    // up to 4, which makes a block of 32.
    char *r = static_cast<char *>(GEN_REALLOC(q, 3));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(memcmp(r, "hel", 3), 0);
    EXPECT_EQ(block_size(r), 4 + 28);
    GEN_FREE(r);
    GEN_FREE(q);
    GEN_FREE(p);
    EXPECT_EQ(info().alloc_num, before - 1);
}

// Follows one block through growing and shrinking. The pointer may change at each step, so p is
// always replaced by the result. The byte total must follow the current block: 100028 after
// growing, 8 + 28 = 36 after shrinking to 5, and nothing after the release.
TEST(MemRealloc, SoleHolderResizesInPlaceOrMoves)
{
    int64_t before_num = info().alloc_num;
    int64_t before_size = info().alloc_size;
    char *p = static_cast<char *>(GEN_REALLOC(nullptr, 10));
    ASSERT_NE(p, nullptr);
    memcpy(p, "0123456789", 10);
    p = static_cast<char *>(GEN_REALLOC(p, 100000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memcmp(p, "0123456789", 10), 0);
    EXPECT_EQ(block_size(p), 100000 + 28);
    EXPECT_EQ(end_guard(p), 0x23242526u);
    EXPECT_FALSE(gen__mem_pointer_ok(p));
    EXPECT_EQ(info().alloc_num, before_num + 1);
    EXPECT_EQ(info().alloc_size, before_size + 100028);
    p = static_cast<char *>(GEN_REALLOC(p, 5));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memcmp(p, "01234", 5), 0);
    EXPECT_EQ(info().alloc_size, before_size + 8 + 28);
    GEN_FREE(p);
    EXPECT_EQ(info().alloc_size, before_size);
}

TEST(MemRealloc, BadOldPointerIsReported)
{
    gen__mem_set_failure_code(1);
    std::string err = stderr_of([] {
        EXPECT_EQ(gen__mem_realloc(reinterpret_cast<void *>(5), 10, 1, kFile, kLine), nullptr);
    });
    EXPECT_TRUE(has(err, check_re("((ullong)(p) > 1000)"))) << err;
    EXPECT_NE(err.find("gen__mem_realloc/ error at file caller.cpp - line 77\n"), std::string::npos) << err;
    EXPECT_EQ(failure_code(), 1);
}

// ---- damage -------------------------------------------------------------

TEST(MemDamage, EndGuardKeepsTheBlock)
{
    // The message catalog grows its 100 rotating key buffers as keys pass
    // through them; let the report's key fill each before blocks are counted.
    for (int i = 0; i < 100; ++i)
        (void)gen__nls_nlst(GEN_KEY("gen_mem", 460, "gen__mem_free/ error at file %s - line %d\n"));
    // Clears the code, so that the 1 checked after the failed release belongs to that release.
    gen__mem_set_failure_code(1);
    char *p = static_cast<char *>(GEN_MALLOC(5));
    int64_t before = info().alloc_num;
    set_end_guard(p, 0x11111111u);
    EXPECT_TRUE(gen__mem_pointer_ok(p));

    // The release returns 0 even though it refuses the block. The refusal shows only in the
    // report, in the failure code 1 and in the unchanged number of blocks.
    std::string err = stderr_of([&] { EXPECT_EQ(gen__mem_free(p, 1, kFile, kLine), 0); });
    EXPECT_TRUE(has(err, check_re("(*esentinel_p) == 0x23242526"))) << err;
    EXPECT_NE(err.find("gen__mem_free/ error at file caller.cpp - line 77\n"), std::string::npos) << err;
    EXPECT_EQ(failure_code(), 1);
    EXPECT_EQ(info().alloc_num, before);

    // The guard alone counts for links: code 2 until a release overwrites it.
    gen__mem_set_failure_code(1);
    err = stderr_of([&] { EXPECT_EQ(gen__mem_link_add(p), GEN_MEM_BAD_BLOCK); });
    EXPECT_EQ(failure_code(), 2);

    // The guard has to be repaired before the release, since a damaged block would be refused
    // again and stay counted. This time the total does drop.
    set_end_guard(p, 0x23242526u);
    EXPECT_FALSE(gen__mem_pointer_ok(p));
    GEN_FREE(p);
    EXPECT_EQ(info().alloc_num, before - 1);
}

TEST(MemDamage, StartGuardAndSize)
{
    char *p = static_cast<char *>(GEN_MALLOC(5));
    set_start_guard(p, 0);
    EXPECT_TRUE(gen__mem_pointer_ok(p));
    std::string err = stderr_of([&] { EXPECT_EQ(gen__mem_link_add(p), GEN_MEM_BAD_BLOCK); });
    EXPECT_TRUE(has(err, check_re("(*ssentinel_p) == 0x23242526"))) << err;
    set_start_guard(p, 0x23242526u);

    // A wrecked size field cannot lead to the end guard: it counts as damage.
    int64_t size = block_size(p);
    int64_t wrecked = int64_t(1) << 50;
    // 1 << 50 would place the end guard far outside the mapped memory, so following it would crash
    // the test. The setter helpers rely on the size field, which is why it is overwritten and
    // later restored directly at offset 8.
    memcpy(block(p) + 8, &wrecked, 8);
    EXPECT_TRUE(gen__mem_pointer_ok(p));
    err = stderr_of([&] { EXPECT_EQ(gen__mem_link_add(p), GEN_MEM_BAD_BLOCK); });
    EXPECT_TRUE(has(err, check_re("(*esentinel_p) == 0x23242526"))) << err;
    memcpy(block(p) + 8, &size, 8);
    GEN_FREE(p);
}

TEST(MemDamage, IndexOutsideTheTable)
{
    gen__mem_set_failure_code(1);
    void *p = GEN_MALLOC(16);
    int64_t idx = table_index(p);
    // The index is far beyond the entries the table has here, as the table grows in steps of
    // 100000. Both guards are intact, so only the range check can find the damage; -1 below tries
    // the lower end.
    set_index(p, 50000000);
    EXPECT_TRUE(gen__mem_pointer_ok(p));
    std::string err = stderr_of([&] {
        EXPECT_EQ(gen__mem_link_add(p), GEN_MEM_NOT_FOUND);
        EXPECT_EQ(gen__mem_free(p, 1, kFile, kLine), 0);
    });
    // One report comes from gen__mem_link_add and one from gen__mem_free. Only the first passes
    // the error on as its result, while the release returns 0.
    EXPECT_EQ(gentest::count_of(err, "(((mtable_n) >= 0 && (mtable_n) < (malloc_buf_num))) at gen_mem.cpp"), 2)
        << err;
    EXPECT_NE(err.find("gen__mem_free/ error at file caller.cpp - line 77\n"), std::string::npos) << err;
    EXPECT_EQ(failure_code(), 1);
    set_index(p, -1);
    EXPECT_TRUE(gen__mem_pointer_ok(p));
    set_index(p, idx);
    GEN_FREE(p);
}

TEST(MemDamage, IndexOfAnotherBlock)
{
    void *p = GEN_MALLOC(16);
    void *q = GEN_MALLOC(16);
    int64_t idx = table_index(p);
    // The index is now within the table but leads to q's entry. The calls have to notice that the
    // entry does not point back to p; otherwise the link or release would be charged to q.
    set_index(p, table_index(q));
    EXPECT_FALSE(gen__mem_pointer_ok(p));  // only the block is read
    uint32_t links = 7;
    std::string err = stderr_of([&] {
        EXPECT_EQ(gen__mem_link_add(p), GEN_MEM_NOT_FOUND);
        EXPECT_EQ(gen__mem_link_get(p, &links), GEN_MEM_NOT_FOUND);
        gen__mem_free(p, 1, kFile, kLine);
    });
    EXPECT_EQ(gentest::count_of(err, "(malloc_buf[mtable_n].p == p) at gen_mem.cpp"), 2) << err;
    EXPECT_TRUE(has(err, check_re("cur_malloc_buf->p == p"))) << err;
    EXPECT_EQ(links, 7u);
    uint32_t q_links = 0;
    EXPECT_EQ(gen__mem_link_get(q, &q_links), 0);
    // q's entry was reached three times through the wrong index, and its link count must still be
    // 1.
    EXPECT_EQ(q_links, 1u);
    set_index(p, idx);
    GEN_FREE(p);
    GEN_FREE(q);
}

// With a log open, both calls write the same report to the log, but only gen__mem_link_add also
// shows it on stdout. The two captures tell the echo apart, and the count of 2 in the log shows
// that neither report was lost.
TEST(MemDamage, LinkGetTableReportsWithoutEcho)
{
    gentest::TempDir dir;
    std::string log = dir.file("mem.log");
    ASSERT_EQ(gen__log_open(log.c_str(), "memtest", 0, "tester"), 0);
    void *p = GEN_MALLOC(16);
    int64_t idx = table_index(p);
    set_index(p, 50000000);
    uint32_t links = 0;
    {
        gentest::FdCapture out(1);
        EXPECT_EQ(gen__mem_link_get(p, &links), GEN_MEM_NOT_FOUND);
        EXPECT_EQ(out.text().find("mtable_n"), std::string::npos) << out.text();
    }
    {
        gentest::FdCapture out(1);
        EXPECT_EQ(gen__mem_link_add(p), GEN_MEM_NOT_FOUND);
        EXPECT_NE(out.text().find("mtable_n"), std::string::npos) << out.text();
    }
    set_index(p, idx);
    GEN_FREE(p);
    EXPECT_EQ(gen__log_close(nullptr), 0);
    EXPECT_EQ(gentest::count_of(gentest::read_file(log), "((mtable_n) >= 0 && (mtable_n) < (malloc_buf_num))"),
              2);
}

TEST(MemFree, BadPointers)
{
    for (void *bad : {static_cast<void *>(nullptr), reinterpret_cast<void *>(1000)}) {
        std::string err = stderr_of([&] { EXPECT_EQ(gen__mem_free(bad, 1, kFile, kLine), 0); });
        EXPECT_TRUE(has(err, check_re("((ullong)(p) > 1000)"))) << err;
        EXPECT_NE(err.find("gen__mem_free/ error at file caller.cpp - line 77\n"), std::string::npos) << err;
    }
    // A false result does not mean that the pointer can be used: null and addresses up to 1000
    // give false as well, because no block is looked at.
    EXPECT_FALSE(gen__mem_pointer_ok(nullptr));
    EXPECT_FALSE(gen__mem_pointer_ok(reinterpret_cast<void *>(1000)));
}

// ---- failure code --------------------------------------------------------

TEST(MemFailureCode, SwitchControlsRecording)
{
    // With recording off, asking for the code still succeeds and gives 0, but the call reports
    // that the switch is not set.
    gen__mem_set_failure_code(0);
    int code = -1;
    std::string err = stderr_of([&] { EXPECT_EQ(gen__mem_get_failure_code(&code), 0); });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(has(err, check_re("set_gmf_code"))) << err;

    // Off: failures leave the code alone.
    stderr_of([] { gen__mem_free(nullptr, 1, kFile, kLine); gen__mem_malloc(GEN_MEM_LIMIT + 1, 1, kFile, kLine); });
    stderr_of([&] { gen__mem_get_failure_code(&code); });
    EXPECT_EQ(code, 0);

    gen__mem_set_failure_code(1);
    err = stderr_of([&] { EXPECT_EQ(failure_code(), 0); });
    EXPECT_EQ(err, "");
    stderr_of([] { gen__mem_malloc(GEN_MEM_LIMIT + 1, 1, kFile, kLine); });
    EXPECT_EQ(failure_code(), 1);
    // Setting the switch again, even to the value it already has, resets a recorded failure to 0.
    // Many tests here start with this call for that reason.
    gen__mem_set_failure_code(1);
    EXPECT_EQ(failure_code(), 0);

    err = stderr_of([] { EXPECT_EQ(gen__mem_get_failure_code(nullptr), GEN_MEM_INTERNAL); });
    EXPECT_TRUE(has(err, check_re("((ullong)(code) > 1000)"))) << err;
}

// ---- heap refusal --------------------------------------------------------

// (The sanitizer runtimes reserve more address space than such a limit leaves.)
#if !defined(GEN_TEST_ASAN) && !defined(GEN_TEST_TSAN)
// Lowers the address-space limit so that big requests fail, for the life
// of the object.
class AddressSpaceLimit {
public:
    // Only the soft limit is lowered and the hard limit is kept, so the destructor may raise the
    // soft limit again without extra rights. The limit applies to the whole process, so objects of
    // this class belong in a narrow scope.
    AddressSpaceLimit()
    {
        getrlimit(RLIMIT_AS, &old_);
        rlimit low = old_;
        low.rlim_cur = rlim_t(8) << 30;
        setrlimit(RLIMIT_AS, &low);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &old_); }
private:
    rlimit old_{};
};

TEST(MemHeapRefusal, MallocCallocRealloc)
{
    gen__mem_set_failure_code(1);
    // 12 GiB is below GEN_MEM_LIMIT but above the 8 GiB address-space limit. The size check
    // therefore passes, and it is the heap that refuses.
    const int64_t big = int64_t(12) << 30;  // 12884901888
    char *small = static_cast<char *>(GEN_MALLOC(10));
    ASSERT_EQ(gen__mem_link_add(small), 0);
    std::string err;
    {
        // The inner scope ends before the checks, so the old limit is back by the time the regular
        // expressions and messages need memory.
        AddressSpaceLimit limit;
        err = stderr_of([&] {
            EXPECT_EQ(gen__mem_malloc(big, 1, kFile, kLine), nullptr);
            // The product is again 12884901888, so the four calls ask for the same block size of
            // 12884901888 + 28 = 12884901916 and their failure lines can be counted together.
            EXPECT_EQ(gen__mem_calloc(big / 4, 4, 1, kFile, kLine), nullptr);
            EXPECT_EQ(gen__mem_realloc(nullptr, big, 1, kFile, kLine), nullptr);
            // Shared: the other holder keeps the block.
            EXPECT_EQ(gen__mem_realloc(small, big, 1, kFile, kLine), nullptr);
        });
    }
    EXPECT_TRUE(has(err, check_re("p != ((void *)0)"))) << err;
    EXPECT_EQ(gentest::count_of(err, "(np != ((void *)0)) at gen_mem.cpp"), 2) << err;
    EXPECT_EQ(gentest::count_of(err, "Allocation of size 12884901916 failed\n"), 4) << err;
    EXPECT_TRUE(has(err, "System malloc call error : Cannot allocate memory at gen_mem\\.cpp \\d+")) << err;
    EXPECT_TRUE(has(err, "System calloc call error : Cannot allocate memory at gen_mem\\.cpp \\d+")) << err;
    EXPECT_TRUE(has(err, "System realloc call error : Cannot allocate memory at gen_mem\\.cpp \\d+")) << err;
    // This text and the next differ only in a blank before the line break. One of the four
    // failures has the blank and three do not, so the two counts add up to 4.
    EXPECT_EQ(gentest::count_of(err, "Failed to allocate 12884901888 bytes of memory \nat caller.cpp:77"), 1) << err;
    EXPECT_EQ(gentest::count_of(err, "Failed to allocate 12884901888 bytes of memory\nat caller.cpp:77"), 3) << err;
    EXPECT_EQ(failure_code(), 1);

    uint32_t links = 0;
    EXPECT_EQ(gen__mem_link_get(small, &links), 0);
    // The failed realloc still gave up its own holding: two links before, one now. A single
    // release then frees the block.
    EXPECT_EQ(links, 1u);
    GEN_FREE(small);
}

// Unlike the C library's realloc, a failed call here leaves the caller with nothing: the old block
// is released and the total returns to its earlier value. p must not be used or released
// afterwards.
TEST(MemHeapRefusal, SoleHolderReallocGivesTheBlockUp)
{
    int64_t before = info().alloc_num;
    void *p = GEN_MALLOC(10);
    {
        AddressSpaceLimit limit;
        stderr_of([&] { EXPECT_EQ(gen__mem_realloc(p, int64_t(12) << 30, 1, kFile, kLine), nullptr); });
    }
    EXPECT_EQ(info().alloc_num, before);
}
#endif

// ---- settings and copies -----------------------------------------------

TEST(MemSettings, HeapSizeIsClamped)
{
    // The text is read as a number up to the first character that is not part of one, so "12abc"
    // gives 12, and the result is kept within 1 to 1000. A missing text is reported and gives 1.
    EXPECT_EQ(gen__mem_set_heap_size("0"), 1);
    EXPECT_EQ(gen__mem_set_heap_size("5000"), 1000);
    EXPECT_EQ(gen__mem_set_heap_size("64"), 64);
    EXPECT_EQ(gen__mem_set_heap_size("12abc"), 12);
    EXPECT_EQ(gen__mem_set_heap_size("-7"), 1);
    std::string err = stderr_of([] { EXPECT_EQ(gen__mem_set_heap_size(nullptr), 1); });
    EXPECT_TRUE(has(err, check_re("((ullong)(megabytes) > 1000)"))) << err;
}

TEST(MemSettings, LfhFlagInInfo)
{
    gen__mem_set_lfh_flag(3);
    EXPECT_EQ(info().lfh_flag, 3);
    std::string err = stderr_of([] { EXPECT_EQ(gen__mem_get_info(nullptr), GEN_MEM_INTERNAL); });
    EXPECT_TRUE(has(err, check_re("((ullong)(mem_info_p) > 1000)"))) << err;
}

// The heap is created by the first allocation of the process, which writes
// the debug line when the topic is on.
struct DebugLineCase {
    // The value given to OMBRA_LFH for the run; null in the case that expects the line to appear.
    const char *lfh_env;
    bool line;
};

class MemHeapDebugLine : public ::testing::TestWithParam<DebugLineCase> {};

TEST_P(MemHeapDebugLine, OnFirstAllocation)
{
    // Both parameter cases need a process without any allocation. Run one after the other in the
    // same process, the first creates the heap and the second is skipped.
    if (info().serial != 0)
        GTEST_SKIP() << "the heap already exists in this process";
    // The variables must be in place before the first allocation, because creating the heap is
    // what writes the line.
    gentest::ScopedEnv debug("OMBRA_DEBUG", "gen_fs,gen_mem");
    gentest::ScopedEnv severity("LOG_SEVERITY", "DEBUG");
    gentest::ScopedEnv lfh("OMBRA_LFH", GetParam().lfh_env);
    std::string err = stderr_of([] {
        // Two allocations are made so that the count also shows that the line is not repeated once
        // the heap exists.
        GEN_FREE(GEN_MALLOC(1));
        GEN_FREE(GEN_MALLOC(1));
    });
    EXPECT_EQ(gentest::count_of(err, "Low fragmentation heap is disabled: cannot load library kernel32.dll"),
              GetParam().line ? 1 : 0)
        << err;
}

INSTANTIATE_TEST_SUITE_P(Lfh, MemHeapDebugLine,
                         ::testing::Values(DebugLineCase{nullptr, true}, DebugLineCase{"1", false}),
                         [](const ::testing::TestParamInfo<DebugLineCase> &i) {
                             return std::string(i.param.lfh_env ? "KeptOut" : "Attempted");
                         });

TEST(MemCopies, CopyAndMove)
{
    char buf[16] = "abcdefgh";
    char dst[16] = {};
    // A size of 0 counts as nothing to copy and returns null instead of the destination.
    // gen__mem_move below differs: it returns a status, and a length of 0 succeeds even with a
    // null source.
    EXPECT_EQ(gen__mem_memcpy(dst, buf, 0), nullptr);
    EXPECT_EQ(gen__mem_memcpy(dst, buf, 9), dst);
    EXPECT_STREQ(dst, "abcdefgh");
    // The ranges overlap, so a plain forward copy would read bytes it had already overwritten.
    // Moving "abcdef" two places up gives "ababcdef"; moving it back down leaves the last two
    // letters and gives "abcdefef".
    EXPECT_EQ(gen__mem_memmove(buf + 2, buf, 6), buf + 2);
    EXPECT_STREQ(buf, "ababcdef");
    EXPECT_EQ(gen__mem_move(buf, buf + 2, 6), 0);
    EXPECT_STREQ(buf, "abcdefef");
    EXPECT_EQ(gen__mem_move(buf, nullptr, 0), 0);

    std::string err = stderr_of([&] {
        EXPECT_EQ(gen__mem_memcpy(nullptr, buf, 4), nullptr);
        EXPECT_EQ(gen__mem_memmove(dst, buf, -1), nullptr);
        EXPECT_EQ(gen__mem_move(dst, reinterpret_cast<void *>(10), 4), GEN_MEM_INTERNAL);
    });
    // gen__mem_memcpy and gen__mem_memmove share this check, one failing on the null destination
    // and the other on the size of -1. gen__mem_move has its own check and returns a code instead
    // of a pointer.
    EXPECT_EQ(gentest::count_of(err, "(((ullong)(dest) > 1000) && ((ullong)(src) > 1000) && (size > 0)) at gen_mem.cpp"),
              2)
        << err;
    EXPECT_TRUE(has(err, check_re("((ullong)(s1) > 1000) && ((ullong)(s2) > 1000) && n > 0"))) << err;
}

// ---- the table and its free list ----------------------------------------

TEST(MemTable, GrowsAndReusesTheLatestRelease)
{
    // Read before the blocks are made, for the comparison after the table has grown.
    int64_t start_size = info().table_size;
    std::vector<void *> blocks;
    std::vector<int64_t> idx;
    // Enough blocks to need a second stretch of the table.
    const int64_t n = 100001 + info().alloc_num;
    for (int64_t i = 0; i < n; ++i) {
        blocks.push_back(GEN_MALLOC(8));
        idx.push_back(table_index(blocks.back()));
    }
    gen_mem_info grown = info();
    EXPECT_GE(grown.table_size, 200000);
    EXPECT_EQ(grown.table_size % 100000, 0);
    EXPECT_GT(grown.table_size, start_size);
    std::set<int64_t> distinct(idx.begin(), idx.end());
    EXPECT_EQ((int64_t)distinct.size(), n);
    // A new stretch is handed out in ascending order.
    size_t first_new = 0;
    // The first stretch holds the indexes 0 to 99999, so 100000 is the first entry of the second
    // one. From that block on, each index must be one higher than the one before.
    while (first_new < idx.size() && idx[first_new] != 100000)
        ++first_new;
    ASSERT_LT(first_new, idx.size());
    for (size_t i = first_new + 1; i < idx.size(); ++i)
        ASSERT_EQ(idx[i], idx[i - 1] + 1);

    // Released entries are reused most recent first.
    int64_t a = idx[10], b = idx[20000];
    // The order of the two releases matters: a goes first and b last, so the next allocation must
    // get b and the one after it a.
    GEN_FREE(blocks[10]);
    GEN_FREE(blocks[20000]);
    void *x = GEN_MALLOC(8);
    void *y = GEN_MALLOC(8);
    EXPECT_EQ(table_index(x), b);
    EXPECT_EQ(table_index(y), a);
    // The new blocks take the places of the released ones, so the loop below releases each live
    // block exactly once.
    blocks[10] = x;
    blocks[20000] = y;

    for (void *p : blocks)
        GEN_FREE(p);
    EXPECT_EQ(info().table_size, grown.table_size);  // never shrinks
    EXPECT_EQ(info().alloc_num, grown.alloc_num - n);
}

// ---- the manager table ---------------------------------------------------

std::atomic<int> g_counted_mallocs{0};

void *counting_malloc(int64_t size, int kind, const char *file, int line)
{
    // Calls the built-in function directly. GEN_MALLOC would be dispatched through the installed
    // table and come straight back here without end.
    g_counted_mallocs++;
    return gen__mem_get_builtin_manager()->malloc_fn(size, kind, file, line);
}

TEST(MemManager, ExternalTableIsDispatched)
{
    // Starts from a full copy of the built-in table, because a table with a null function is
    // refused, as BadTablesAreRefused shows.
    gen_mem_manager mine = *gen__mem_get_builtin_manager();
    mine.malloc_fn = counting_malloc;
    EXPECT_EQ(gen__mem_set_external_manager(&mine), 0);
    // Clearing the function in the local table shows that the installed one is independent of it:
    // the next GEN_MALLOC must still reach counting_malloc.
    mine.malloc_fn = nullptr;  // the table was copied
    void *p = GEN_MALLOC(4);
    EXPECT_EQ(g_counted_mallocs.load(), 1);
    GEN_FREE(p);
    // Puts the built-in manager back, since the setting is shared by the whole process and would
    // outlive this test. The count staying at 1 shows that the switch took effect.
    EXPECT_EQ(gen__mem_set_external_manager(gen__mem_get_builtin_manager()), 0);
    GEN_FREE(GEN_MALLOC(4));
    EXPECT_EQ(g_counted_mallocs.load(), 1);
}

TEST(MemManager, BadTablesAreRefused)
{
    gen_mem_manager holes = *gen__mem_get_builtin_manager();
    holes.link_get_fn = nullptr;
    std::string err = stderr_of([&] {
        EXPECT_EQ(gen__mem_set_external_manager(nullptr), GEN_MEM_INTERNAL);
        EXPECT_EQ(gen__mem_set_external_manager(&holes), GEN_MEM_INTERNAL);
    });
    EXPECT_TRUE(has(err, check_re("((ullong)(mgr) > 1000)"))) << err;
    EXPECT_NE(err.find("((ullong)(mgr->link_get_fn) > 1000)) at gen_mem.cpp"), std::string::npos) << err;
    void *p = GEN_MALLOC(4);  // the built-in manager is still in force
    EXPECT_FALSE(gen__mem_pointer_ok(p));
    GEN_FREE(p);
}

TEST(MemFailHelper, FailsTheNthAllocation)
{
    int64_t before = info().alloc_num;
    {
        // While this object lives, allocations through the macros are counted and the second one
        // fails. malloc, calloc and realloc share one count, so here the calloc is hit and the
        // realloc after it succeeds.
        gentest::MemFail fail(2);
        void *a = GEN_MALLOC(8);
        void *b = GEN_CALLOC(2, 4);
        void *c = GEN_REALLOC(nullptr, 8);
        EXPECT_NE(a, nullptr);
        EXPECT_EQ(b, nullptr);
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(fail.allocs(), 3);
        EXPECT_EQ(fail.failed(), 1);
        // A failed realloc gives the caller's holding up.
        fail.fail_at(1);
        // fail_at starts the count afresh, so 1 means the very next allocation. The block of c is
        // gone after this call, although frees() stays 0, so c must not be released again.
        EXPECT_EQ(GEN_REALLOC(c, 100), nullptr);
        EXPECT_EQ(fail.frees(), 0);
        GEN_FREE(a);
        EXPECT_EQ(fail.frees(), 1);
        EXPECT_EQ(info().alloc_num, before);

        // With true as the second argument, the second allocation and those after it fail.
        // failed() gives 2 below and not 4, because fail_at also resets the earlier failures.
        fail.fail_at(2, true);
        void *d = GEN_MALLOC(1);
        EXPECT_NE(d, nullptr);
        EXPECT_EQ(GEN_MALLOC(1), nullptr);
        EXPECT_EQ(GEN_CALLOC(1, 1), nullptr);
        EXPECT_EQ(fail.failed(), 2);
        uint32_t links = 0;
        EXPECT_EQ(gen__mem_link_add(d), 0);
        EXPECT_EQ(gen__mem_link_get(d, &links), 0);
        EXPECT_EQ(links, 2u);
        // d has two holders after the link was added, so it takes two releases to bring the number
        // of blocks back.
        GEN_FREE(d);
        GEN_FREE(d);
    }
    // Gone with the helper: nothing fails any more.
    void *e = GEN_MALLOC(1);
    EXPECT_NE(e, nullptr);
    GEN_FREE(e);
    EXPECT_EQ(info().alloc_num, before);
}

TEST(MemFailHelper, CountsWithoutFailing)
{
    // Built without a number, the helper only counts and lets each allocation through.
    gentest::MemFail count;
    for (int i = 0; i < 5; ++i)
        GEN_FREE(GEN_MALLOC(i + 1));
    EXPECT_EQ(count.allocs(), 5);
    EXPECT_EQ(count.frees(), 5);
    EXPECT_EQ(count.failed(), 0);
}

// ---- threads --------------------------------------------------------------

TEST(MemThreads, EightThreadsAllocateAndRelease)
{
    // Clears the failure code, so that the 0 checked at the end means that no failure was recorded
    // during the whole run.
    gen__mem_set_failure_code(1);
    gen_mem_info start = info();
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    constexpr int kHeld = 64;
    // Has one element for each thread from the start. Each thread writes only its own element, so
    // no lock is needed, and the main thread reads them only after the joins.
    std::vector<std::vector<std::pair<unsigned char *, int>>> kept(kThreads);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &kept, &bad] {
            // The seed is fixed and differs by thread, so each thread repeats its own series of
            // requests from run to run, even though the interleaving changes.
            std::mt19937 rng(1234 + t);
            std::vector<std::pair<unsigned char *, int>> held(kHeld, {nullptr, 0});
            // Byte i must be t + i cut to 8 bits: for t = 3, byte 254 holds 1. At the same offset
            // each thread has a different value, so a block handed to two threads at once shows up
            // as a wrong byte.
            auto verify = [&](const std::pair<unsigned char *, int> &h) {
                for (int i = 0; i < h.second; ++i)
                    if (h.first[i] != (unsigned char)(t + i))
                        return false;
                return true;
            };
            auto fill = [&](std::pair<unsigned char *, int> &h) {
                for (int i = 0; i < h.second; ++i)
                    h.first[i] = (unsigned char)(t + i);
            };
            for (int r = 0; r < kRounds; ++r) {
                // Picks one of the 64 places at random, which may be empty. The place then gets a
                // fresh block, is resized, or is emptied.
                auto &h = held[rng() % kHeld];
                int size = 1 + (int)(rng() % 300);
                switch (rng() % 3) {
                case 0:
                    if (h.first) {
                        if (!verify(h))
                            bad++;
                        GEN_FREE(h.first);
                    }
                    h = {static_cast<unsigned char *>(GEN_MALLOC(size)), size};
                    fill(h);
                    break;
                case 1:
                    if (h.first && !verify(h))
                        bad++;
                    // Only the bytes common to the old and new size are kept by the realloc, so
                    // only those are verified before the block is filled again: 300 to 120 checks
                    // 120 bytes, 50 to 200 checks 50. An empty place has length 0 and checks none.
                    h = {static_cast<unsigned char *>(GEN_REALLOC(h.first, size)), std::min(size, h.second)};
                    if (!verify(h))
                        bad++;
                    h.second = size;
                    fill(h);
                    break;
                default:
                    if (h.first) {
                        if (!verify(h))
                            bad++;
                        GEN_FREE(h.first);
                        h = {nullptr, 0};
                    }
                }
            }
            kept[t] = held;
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);

    // Every live block is sound and owns an entry of its own.
    std::set<int64_t> indices;
    int64_t live = 0, bytes = 0;
    for (auto &held : kept)
        for (auto &h : held)
            if (h.first) {
                ++live;
                bytes += block_size(h.first);
                EXPECT_FALSE(gen__mem_pointer_ok(h.first));
                // insert reports false for an index already in the set, which would mean two live
                // blocks sharing one table entry.
                EXPECT_TRUE(indices.insert(table_index(h.first)).second);
            }
    // The totals can be compared exactly because the threads have been joined and nothing else
    // allocates now. The serial only has a lower bound, as it also counts blocks released in the
    // meantime.
    gen_mem_info mid = info();
    EXPECT_EQ(mid.alloc_num, start.alloc_num + live);
    EXPECT_EQ(mid.alloc_size, start.alloc_size + bytes);
    EXPECT_GE(mid.serial, start.serial + (uint32_t)live);

    for (auto &held : kept)
        for (auto &h : held)
            if (h.first)
                GEN_FREE(h.first);
    gen_mem_info end = info();
    EXPECT_EQ(end.alloc_num, start.alloc_num);
    EXPECT_EQ(end.alloc_size, start.alloc_size);
    EXPECT_EQ(failure_code(), 0);
}


TEST(MemThreads, ReleaseOnAnotherThreadAndThreadExit)
{
    gen_mem_info start = info();
    std::vector<void *> made;
    std::thread maker([&] {
        for (int i = 0; i < 500; ++i)
            made.push_back(GEN_MALLOC(24));
    });
    // The join comes before made is read; that is what makes the list filled by the other thread
    // visible here without a lock.
    maker.join();
    EXPECT_EQ(info().alloc_num, start.alloc_num + 500);
    EXPECT_EQ(info().serial, start.serial + 500);
    for (void *p : made)
        GEN_FREE(p);
    EXPECT_EQ(info().alloc_num, start.alloc_num);
    EXPECT_EQ(info().alloc_size, start.alloc_size);

    // The entries released here and those the finished thread kept are
    // handed out again: the table does not grow.
    std::vector<void *> again;
    std::thread user([&] {
        for (int i = 0; i < 500; ++i)
            again.push_back(GEN_MALLOC(24));
    });
    user.join();
    for (void *p : again) {
        EXPECT_FALSE(gen__mem_pointer_ok(p));
        GEN_FREE(p);
    }
    // The size is 0 when no allocation preceded this test; the first one then creates 100000
    // entries. Otherwise the size must be unchanged.
    EXPECT_EQ(info().table_size, start.table_size == 0 ? 100000 : start.table_size);
}

TEST(MemThreads, HoldersReleaseOneBlockTogether)
{
    int64_t before = info().alloc_num;
    constexpr int kHolders = 8;
    for (int round = 0; round < 200; ++round) {
        void *p = GEN_MALLOC(40);
        // Starts at 1 because the allocation itself is the first holding; seven links more make
        // eight holders, one for each thread.
        for (int i = 1; i < kHolders; ++i)
            ASSERT_EQ(gen__mem_link_add(p), 0);
        std::atomic<bool> go{false};
        std::vector<std::thread> holders;
        for (int i = 0; i < kHolders; ++i)
            holders.emplace_back([&] {
                // Spins until the main thread has started all holders, so that the releases fall
                // together instead of one after another.
                while (!go.load())
                    ;
                GEN_FREE(p);
            });
        go = true;
        for (auto &h : holders)
            h.join();
        // The last of the eight releases must free the block, and only that one. A lost count
        // would leave the total one too high, and freeing twice would make it too low.
        ASSERT_EQ(info().alloc_num, before) << round;
    }
}

// One holder reallocates a shared block while the other releases it: the
// copy is made while the reallocating holder still holds the old block, so
// it never reads released memory, and whichever lets go last gives the old
// block back.
TEST(MemThreads, ReallocOfASharedBlockWhileTheOtherHolderFrees)
{
    gen__mem_set_failure_code(1);
    int64_t before = info().alloc_num;
    for (int64_t size : {64, 4096, 300000}) {
        SCOPED_TRACE(size);
        // Large blocks cost more to fill and check, so they get 100 rounds instead of 1000.
        int rounds = size > 100000 ? 100 : 1000;
        for (int round = 0; round < rounds; ++round) {
            unsigned char *p = static_cast<unsigned char *>(GEN_MALLOC(size));
            ASSERT_NE(p, nullptr);
            for (int64_t i = 0; i < size; ++i)
                p[i] = (unsigned char)(i * 7 + round);
            ASSERT_EQ(gen__mem_link_add(p), 0);
            // Works as a meeting point: each thread adds 1 and spins until the count is 2, so the
            // realloc and the release start as close together as possible.
            std::atomic<int> ready{0};
            unsigned char *q = nullptr;
            std::thread reallocator([&] {
                ready++;
                while (ready.load() < 2)
                    ;
                // If the release comes first, this thread is the sole holder and the block is
                // resized; otherwise the contents are copied. In both cases q must hold the old
                // bytes and be the one block left over, which the checks after the joins rely on.
                q = static_cast<unsigned char *>(GEN_REALLOC(p, size * 2));
            });
            std::thread releaser([&] {
                ready++;
                while (ready.load() < 2)
                    ;
                GEN_FREE(p);
            });
            reallocator.join();
            releaser.join();
            ASSERT_NE(q, nullptr);
            int64_t wrong = 0;
            // Only the first size bytes are defined; the second half of the doubled block has not
            // been written. The pattern contains the round, so bytes left from an earlier round do
            // not pass.
            for (int64_t i = 0; i < size; ++i)
                wrong += q[i] != (unsigned char)(i * 7 + round);
            ASSERT_EQ(wrong, 0) << round;
            ASSERT_EQ(info().alloc_num, before + 1) << round;
            GEN_FREE(q);
        }
    }
    EXPECT_EQ(info().alloc_num, before);
    EXPECT_EQ(failure_code(), 0);
}

// Waits up to timeout_ms for the child; a child still running then is
// killed.  The child's wait status, or -1 when it had to be killed.
int wait_child(pid_t pid, int timeout_ms)
{
    // Polls every 5 ms without blocking, so a timeout of 10000 ms means up to 2000 tries.
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        // waitpid itself failed. The -2 does not read as a normal exit, so the caller counts it as
        // a failed child and not as a hung one.
        if (r < 0)
            return -2;
        usleep(5000);
    }
    kill(pid, SIGKILL);
    // Collects the killed child, so that it does not remain as a zombie process.
    waitpid(pid, nullptr, 0);
    return -1;
}

// A process forked while other threads allocate (and so, now and then, hold
// the allocator's lock or are half way through a registration) gets a child
// whose allocator works: it allocates enough to refill and spill its cache
// through the lock, reads the statistics and exits.
TEST(MemThreads, ForkWhileOtherThreadsAllocate)
{
#if defined(GEN_TEST_ASAN) || defined(GEN_TEST_TSAN)
    // The sanitizer runtimes of g++ 12 do not hold their own allocator's
    // locks across fork(): a child then hangs in the runtime's malloc
    // whatever this allocator does.
    GTEST_SKIP() << "the sanitizer runtime's allocator is not fork-safe";
#endif
    constexpr int kThreads = 4;
    std::atomic<bool> stop{false};
    std::atomic<long> pairs{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &stop, &pairs] {
            // Bursts larger than a thread's cache take the lock often.
            std::mt19937 rng(99 + t);
            std::vector<void *> held;
            // The flag only ends the loop and guards no other data, so relaxed ordering is enough;
            // the joins do the rest.
            while (!stop.load(std::memory_order_relaxed)) {
                for (int k = 0; k < 300; ++k)
                    held.push_back(GEN_MALLOC(16 + rng() % 1000));
                for (void *h : held)
                    GEN_FREE(h);
                held.clear();
                gen_mem_info now{};
                (void)gen__mem_get_info(&now);
                pairs.fetch_add(300, std::memory_order_relaxed);
            }
        });
    // Readers of the statistics hold the lock without calling the heap, so
    // a fork often finds it taken.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
                gen_mem_info now{};
                (void)gen__mem_get_info(&now);
            }
        });
    // Forking starts only after 100 bursts of 300 pairs in total, when the allocator is certainly
    // in use by other threads.
    while (pairs.load() < 30000)
        std::this_thread::yield();

    constexpr int kForks = 100;
    int hung = 0, failed = 0;
    for (int i = 0; i < kForks; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Only the forking thread exists in the child, so a lock held by another thread at
            // that moment would never be released there. The starting total also includes the
            // blocks those threads held, which is why the end is compared with it and not with 0.
            gen_mem_info start{};
            // The child reports by its exit code: 3 for the statistics, 4 for an allocation, 5 for
            // the realloc, 6 for the final total. _exit skips the exit handlers and stream buffers
            // inherited from the test program.
            if (gen__mem_get_info(&start) != 0)
                _exit(3);
            std::vector<void *> mine;
            for (int k = 0; k < 500; ++k) {
                void *p = GEN_MALLOC(8 + k);
                if (p == nullptr || gen__mem_pointer_ok(p))
                    _exit(4);
                mine.push_back(p);
            }
            void *grown = GEN_REALLOC(mine.back(), 5000);
            if (grown == nullptr)
                _exit(5);
            // The old pointer was given up to the realloc, so the list must take the new one
            // before the release loop runs.
            mine.back() = grown;
            for (void *p : mine)
                GEN_FREE(p);
            gen_mem_info end{};
            if (gen__mem_get_info(&end) != 0 || end.alloc_num != start.alloc_num)
                _exit(6);
            _exit(0);
        }
        int status = wait_child(pid, 10000);
        // Has to be tested before WIFEXITED, because -1 is this helper's own mark and not a wait
        // status.
        if (status == -1) {
            ++hung;
            break;   // one deadlocked child is enough
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failed;
        // The pause runs from 200 to 533 microseconds over ten rounds, so the forks do not keep
        // hitting the same phase of the other threads' work.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + 37 * (i % 10)));
    }
    // The threads must be stopped and joined before stop, pairs and the vector go out of scope, as
    // they use them by reference.
    stop = true;
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(hung, 0) << "a child never finished (killed after 10 s)";
    EXPECT_EQ(failed, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Memory reports, marks and validation
// ---------------------------------------------------------------------------

namespace mem_reports {

using gentest::expect_one_report;
using gentest::Outcome;
using gentest::run_captured;

// The lines of a memory file that list blocks of this test's source file.
std::vector<std::string> listed_here(const std::string &file)
{
    // Keeps only blocks registered under the bare name "test_mem.cpp", so the library's own blocks
    // do not disturb the counts. Blocks to be found this way must be allocated with that name and
    // not with __FILE__, which may contain a path.
    std::vector<std::string> out;
    std::istringstream in(gentest::read_file(file));
    for (std::string line; std::getline(in, line);)
        if (line.find(" test_mem.cpp - ") != std::string::npos)
            out.push_back(line);
    return out;
}

TEST(MemReport, MarkHidesTheBlocksOfTheMomentFromOneListing)
{
    gentest::TempDir dir;
    const std::string file = dir.file("mem.txt");
    void *before = gen__mem_malloc(100, 1, "test_mem.cpp", 11);
    gentest::FdCapture out(1);
    // The mark covers the blocks alive at this moment, so the order matters: the first block is
    // hidden, while the one made after the mark is listed.
    gen__mem_mark(1);
    out.stop();
    EXPECT_NE(out.text().find("will not be listed in the next memory report\n"), std::string::npos) << out.text();
    EXPECT_TRUE(std::regex_search(out.text(), std::regex(R"(\s+\d+ allocations of 3 digits\n)"))) << out.text();
    void *after = gen__mem_malloc(200, 1, "test_mem.cpp", 22);
    ASSERT_EQ(gen__mem_report(file.c_str()), 0);
    std::vector<std::string> lines = listed_here(file);
    ASSERT_EQ(lines.size(), 1u) << gentest::read_file(file);
    // The listed size is that of the whole block: 200 + 28 = 228, which fits the pattern 2\d\d.
    // The trailing 22 is the line number given to the second allocation.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"( *\d+ Mem +\d+: r=  0 s=   2\d\d test_mem.cpp - 22)")))
        << lines[0];
    // The memory file unmarked everything: the next lists both.
    ASSERT_EQ(gen__mem_report(file.c_str()), 0);
    EXPECT_EQ(listed_here(file).size(), 2u);
    std::string text = gentest::read_file(file);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(Number of slots in buffer : \d+\n *\d+ Segs - +\d+ bytes - +\d+ highest\n$)")))
        << text;
    gen__mem_free(after, 1, __FILE__, __LINE__);
    gen__mem_free(before, 1, __FILE__, __LINE__);
}

TEST(MemReport, BlockOfSerialZeroIsMarkedToo)
{
    // In a fresh process the first block has serial 0.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        gentest::TempDir dir;
        void *first = gen__mem_malloc(8, 1, "test_mem.cpp", 1);
        gen_mem_info info{};
        gen__mem_get_info(&info);
        gen__mem_mark(1);
        // The exit code carries the result, because a failed expectation inside the child would
        // not reach the parent's test run. An empty list means that the mark covered the first
        // block as well.
        int rc = gen__mem_report(dir.file("m").c_str()) == 0 && listed_here(dir.file("m")).empty() ? 0 : 1;
        gen__mem_free(first, 1, __FILE__, __LINE__);
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(MemReport, WithoutPathATemporaryFileIsWritten)
{
    gentest::TempDir tmp;
    // Points the temporary directory at one of this test's own, so the file does not land among
    // those of other programs.
    gentest::ScopedEnv env("PERIDOT_TMP", tmp.path().c_str());
    gentest::ConsoleCapture cap;
    EXPECT_EQ(gen__mem_log(), 0);
    cap.stop();
    std::smatch m;
    // Both streams are searched together, so the test does not depend on which of them the message
    // goes to.
    std::string said = cap.out.text() + cap.err.text();
    ASSERT_TRUE(std::regex_search(said, m, std::regex("Memory file written to: (\\S+)"))) << said;
    EXPECT_NE(m[1].str().find("mem-peridot"), std::string::npos) << m[1];
    EXPECT_NE(gentest::read_file(m[1].str()).find("Number of slots in buffer : "), std::string::npos);
    unlink(m[1].str().c_str());
}

TEST(MemReport, UnwritableFileIsReported)
{
    Outcome o = run_captured([] { return gen__mem_report("/nonexistent/dir/mem.txt"); });
    EXPECT_EQ(o.status, GEN_MEM_INTERNAL);
    expect_one_report(o.err, "fp != ((void *)0)", "gen_mem_report.cpp");
}

TEST(MemReport, SummaryMatchesTheStatistics)
{
    char line[200];
    // The line and the statistics are read one after the other with no allocation in between; a
    // block made there would make the two differ. The result is the length of the text without its
    // terminator.
    int n = mem_log_summary(line);
    gen_mem_info info{};
    gen__mem_get_info(&info);
    char want[200];
    snprintf(want, sizeof want, "%6lld Segs - %10lld bytes - %10lld highest\n", (long long)info.alloc_num,
             (long long)info.alloc_size, (long long)info.high_address);
    EXPECT_STREQ(line, want);
    EXPECT_EQ(n, (int)strlen(want));
}

// Validation writes at level 0, which shows only with LOG_SEVERITY=DEBUG;
// the log reads it once per process, so the check runs in a fresh one.
TEST(MemValidate, DamagedEndGuardIsFoundAndShown)
{
    GENTEST_IN_FRESH_PROCESS("LOG_SEVERITY=DEBUG");
    // 40 bytes need no padding, so the index lies at p[40] to p[47] and the end guard at p[48] to
    // p[51]. The two writes below hit one byte of each.
    char *p = static_cast<char *>(gen__mem_malloc(40, 1, "damaged.cpp", 77));
    gentest::FdCapture err(2);
    int clean = gen__mem_validate();
    // The damaged bytes are saved first and put back before the release, which would otherwise
    // refuse the block.
    const char kept[2] = {p[40], p[40 + 8]};
    p[40] = 'x';   // the end guard follows the caller's bytes and the index
    p[40 + 8] = 'x';
    int damaged = gen__mem_validate();
    p[40] = kept[0];
    p[40 + 8] = kept[1];
    err.stop();
    std::string t = err.text();
    EXPECT_EQ(clean, 0);
    // Both the index and the guard are damaged, but they belong to one block, so the count is 1.
    EXPECT_EQ(damaged, 1);
    EXPECT_NE(t.find("*VALIDATE* No errors found\n"), std::string::npos) << t;
    EXPECT_NE(t.find("*VALIDATE-ERR* End sentinel corrupted\n"), std::string::npos) << t;
    EXPECT_NE(t.find("*VALIDATE* damaged.cpp - 77\n"), std::string::npos) << t;
    EXPECT_NE(t.find("*VALIDATE* 1 errors found\n"), std::string::npos) << t;
    gen__mem_free(p, 1, __FILE__, __LINE__);
}

TEST(MemValidate, LargeLegitimateBlocksAreNotDamage)
{
    // The size field here holds 20000028. Validation must take such a value as a real size and not
    // as a wrecked field.
    void *big = gen__mem_malloc(20000000, 1, __FILE__, __LINE__);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(gen__mem_validate(), 0);
    gen__mem_free(big, 1, __FILE__, __LINE__);
}

TEST(MemPools, ThirtyTwoRecordsThenAReport)
{
    gen_mem_pool_rec *r = nullptr;
    // The 32 records belong to the whole process, so the loop succeeds only if no others were
    // added before it. The 33rd request must fail with a report.
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(gen__mem_pool_add_type(&r), 0) << i;
        EXPECT_EQ(r->p, nullptr);
    }
    Outcome o = run_captured([&] { return gen__mem_pool_add_type(&r); });
    EXPECT_EQ(o.status, GEN_MEM_INTERNAL);
    expect_one_report(o.err, "pools_inited < 32", "gen_mem_report.cpp");
}

TEST(MemHeap, CompactGivesTheFreeBytes)
{
    EXPECT_GE(gen__mem_heap_compact(), 0);
}

}  // namespace mem_reports
