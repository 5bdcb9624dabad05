// The growing string builder (accumulator and string pool) and the token,
// group and list operations of the string library.
#include <gen.h>
#include <gen_test.h>
#include <mem_fail.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using gentest::count_reports;
using gentest::expect_one_report;
using gentest::Outcome;
using gentest::run_captured;

// Counts the trace lines one source file left in err. The searched text stops right before the
// line number, so edits that move code in the library don't break the tests.
int traces(const std::string &err, const std::string &file)
{
    return gentest::count_of(err, "Status raised : module - " + file + ", line - ");
}

// Returns the memory counters by value, so a test can hold a "before" snapshot while later calls
// change the live numbers.
gen_mem_info mem_now()
{
    gen_mem_info info{};
    EXPECT_EQ(gen__mem_get_info(&info), 0);
    return info;
}

// Compares the number of blocks as well as their total size: one leaked block could otherwise be
// hidden by an equal count after a swap, or by other blocks that shrank.
void expect_same_memory(const gen_mem_info &before, const gen_mem_info &after)
{
    EXPECT_EQ(after.alloc_num, before.alloc_num);
    EXPECT_EQ(after.alloc_size, before.alloc_size);
}

// Bytes a tracked block of n bytes takes.
int64_t block_size(int64_t n)
{
    // The size is rounded up to a multiple of 4 before the overhead is added: 70002 counts as
    // 70004, while 90000 stays 90000.
    return (n + 3) / 4 * 4 + GEN_MEM_OVERHEAD;
}

const char *kBuilderFile = "gen_str_builder.cpp";
const char *kTokensFile = "gen_str_tokens.cpp";
// Must match the library's report letter for letter, with its macros already expanded. The first
// half rejects null and addresses up to 1000, the second a record whose length is above its
// allocation.
const char *kRecordCheck = "((ullong)(str_sprintf) > 1000) && str_sprintf->len <= str_sprintf->alloc";

}  // namespace

/* --------------------------------------------------------- accumulator */

TEST(StrBuilder, AppendsGrowTheBufferByTheDocumentedSteps)
{
    // An all-zero record is a valid empty one, so no init call is needed before the first append.
    gen_str_sprintf rec{};
    ASSERT_EQ(gen__str_add_sprintf(&rec, "%s", "abc"), 0);
    // Here need is 0 + 1 + 3 = 4 and the record grows to 4 + max(4 + 10000, 0) = 10008.
    EXPECT_EQ(rec.alloc, 10008);  // 2 x 3 + 10002
    // need is 3 + 1 + 2 = 6, far below 10008, so this append leaves the buffer size alone.
    ASSERT_EQ(gen__str_add_sprintf(&rec, "%c%c", 'd', 'e'), 0);
    EXPECT_STREQ(rec.line, "abcde");
    EXPECT_EQ(rec.len, 5);
    EXPECT_EQ(rec.alloc, 10008);
    // Filling it: need = len + 1 + n reaches alloc, so it grows to need +
    // max(need + 10000, min(2 x alloc, 1000000)).
    std::string piece(10002, 'x');
    // With len 5, need is 5 + 1 + 10002 = 10008, exactly alloc. Growth already happens at
    // equality, and this length was picked to hit that edge.
    ASSERT_EQ(gen__str_add_sprintf(&rec, "%s", piece.c_str()), 0);
    EXPECT_EQ(rec.len, 10007);
    // Doubling wins here: 2 x 10008 = 20016 is above 10008 + 10000 = 20008, which makes the new
    // size 30024.
    EXPECT_EQ(rec.alloc, 10008 + std::max(10008 + 10000, 2 * 10008));
    EXPECT_EQ(std::string(rec.line), "abcde" + piece);
    // Freeing also zeroes the fields, which leaves the record in the same state as a fresh one.
    gen__str_free_sprintf(&rec);
    EXPECT_EQ(rec.line, nullptr);
    EXPECT_EQ(rec.len, 0);
    EXPECT_EQ(rec.alloc, 0);
    EXPECT_EQ(rec.table, 0);
}

TEST(StrBuilder, FormatsLikePrintfAndMayQuoteItsOwnText)
{
    gen_str_sprintf rec{};
    ASSERT_EQ(gen__str_add_sprintf(&rec, "%d|%5.2f|%-3s|%x", -42, 3.14159, "a", 255), 0);
    EXPECT_STREQ(rec.line, "-42| 3.14|a  |ff");
    ASSERT_EQ(gen__str_add_sprintf(&rec, "%s", ""), 0);
    // The first append made 3 + 1 + 5 + 1 + 3 + 1 + 2 = 16 characters. Appending an empty text
    // succeeds and adds nothing.
    EXPECT_EQ(rec.len, 16);
    // The arguments may point into the record's own text.
    ASSERT_EQ(gen__str_add_sprintf(&rec, "[%s]", rec.line), 0);
    // The source text's terminator sits exactly where the "[" goes. Formatting straight into the
    // tail would overwrite the end of the text still being read, so this result shows that the old
    // 16 characters were taken whole.
    EXPECT_STREQ(rec.line, "-42| 3.14|a  |ff[-42| 3.14|a  |ff]");
    gen__str_free_sprintf(&rec);
}

TEST(StrBuilder, ReinitEmptiesAndKeepsTheAllocation)
{
    // Reinit of an empty record must not allocate: line stays null rather than becoming an empty
    // string.
    gen_str_sprintf zero{};
    ASSERT_EQ(gen__str_reinit_sprintf(&zero), 0);
    EXPECT_EQ(zero.line, nullptr);
    EXPECT_EQ(zero.alloc, 0);
    EXPECT_EQ(zero.len, 0);

    gen_str_sprintf rec{};
    gen__str_add_sprintf(&rec, "hello");
    char *buf = rec.line;
    // Taken while the record owns its buffer, so the later comparison proves that reinit plus a
    // short append neither frees nor allocates.
    gen_mem_info used = mem_now();
    ASSERT_EQ(gen__str_reinit_sprintf(&rec), 0);
    EXPECT_EQ(rec.line, buf);
    // From the first append: need is 0 + 1 + 5 = 6, and 6 + 10006 = 10012. Reinit resets len but
    // not alloc.
    EXPECT_EQ(rec.alloc, 10012);
    EXPECT_EQ(rec.len, 0);
    EXPECT_STREQ(rec.line, "");
    gen__str_add_sprintf(&rec, "x");
    EXPECT_STREQ(rec.line, "x");
    expect_same_memory(used, mem_now());
    gen__str_free_sprintf(&rec);

    // init zeroes whatever the record held (it releases nothing).
    gen_str_sprintf junk;
    // A nonzero pattern in each byte shows that init sets the fields itself. The line pointer is
    // garbage at this point, so an init that tried to free it would crash; for the same reason
    // init on a record in use would lose its buffer.
    memset(&junk, 0x5a, sizeof(junk));
    ASSERT_EQ(gen__str_init_sprintf(&junk), 0);
    EXPECT_EQ(junk.line, nullptr);
    EXPECT_EQ(junk.len, 0);
    EXPECT_EQ(junk.alloc, 0);
    EXPECT_EQ(junk.table, 0);
    EXPECT_EQ(junk.pooled_max, 0);
}

TEST(StrBuilder, LargePiecesGoThroughTheSharedScratchBuffer)
{
    // The counts below expect the scratch buffer to be created inside this test. It outlives the
    // records that use it, so an earlier test in the same process that needed it would make the "+
    // 2" wrong.
    gen_mem_info before = mem_now();
    gen_str_sprintf rec{};
    std::string piece(30000, 'p');
    ASSERT_EQ(gen__str_add_sprintf_dynamic(&rec, 30000, "%s", piece.c_str()), 0);
    EXPECT_EQ(std::string(rec.line), piece);
    // The scratch grows to 30000 + max(60000, 0); the record to 30001 +
    // max(40001, 0).
    EXPECT_EQ(rec.alloc, 70002);
    gen_mem_info after = mem_now();
    EXPECT_EQ(after.alloc_num, before.alloc_num + 2);
    // Two new blocks: the scratch of 90000 bytes and the record of 70002, which is tracked as
    // 70004, each with its own overhead.
    EXPECT_EQ(after.alloc_size, before.alloc_size + block_size(90000) + block_size(70002));
    // A second large piece below the scratch size reuses it.
    ASSERT_EQ(gen__str_add_sprintf_dynamic(&rec, 80000, "%s", "tail"), 0);
    EXPECT_EQ(mem_now().alloc_num, before.alloc_num + 2);
    // len follows the real text, 30000 + 4, and not the declared maximum of 80000.
    EXPECT_EQ(rec.len, 30004);
    // Only the record's block goes back. The scratch belongs to the module and is shared by all
    // records.
    gen__str_free_sprintf(&rec);
    // The scratch buffer stays.
    EXPECT_EQ(mem_now().alloc_size, before.alloc_size + block_size(90000));
}

TEST(StrBuilder, APieceLongerThanDeclaredIsStillAppendedWhole)
{
    gen_str_sprintf rec{};
    std::string big(50000, 'q');
    ASSERT_EQ(gen__str_add_sprintf(&rec, "<%s>", big.c_str()), 0);
    EXPECT_EQ(rec.len, 50002);
    // The declared length is a sizing hint, not a limit: 50000 characters arrive where 25000 were
    // announced, and below 13 where 10 were. Neither may be cut.
    ASSERT_EQ(gen__str_add_sprintf_dynamic(&rec, 25000, "%s", big.c_str()), 0);
    ASSERT_EQ(gen__str_add_sprintf_dynamic(&rec, 10, "%s", "0123456789abc"), 0);
    EXPECT_EQ(std::string(rec.line), "<" + big + ">" + big + "0123456789abc");
    gen__str_free_sprintf(&rec);
}

TEST(StrBuilder, BadRecordsAndArgumentsAreReportedAndTraced)
{
    gen_str_sprintf broken{};
    // With alloc still 0 this breaks len <= alloc although the pointer is good, so the second half
    // of the record check is what fails.
    broken.len = 5;  // len above alloc
    // The calls are wrapped in closures because they differ in function and arguments. text is the
    // check expected to fail in each.
    struct Case {
        std::function<int()> call;
        const char *text;
    };
    gen_str_sprintf ok{};
    // Address 1000 is the edge value: the check asks for more than 1000, so it fails just as null
    // does. A null format and a negative length fail a second check, which is reached only with a
    // good record.
    const Case cases[] = {
        {[] { return gen__str_add_sprintf(nullptr, "x"); }, kRecordCheck},
        {[] { return gen__str_add_sprintf(reinterpret_cast<gen_str_sprintf *>(1000), "x"); }, kRecordCheck},
        {[&] { return gen__str_add_sprintf(&broken, "x"); }, kRecordCheck},
        {[] { return gen__str_add_sprintf_dynamic(nullptr, 5, "x"); }, kRecordCheck},
        {[&] { return gen__str_add_sprintf(&ok, nullptr); }, "((ullong)(format) > 1000) && max_len >= 0"},
        {[&] { return gen__str_add_sprintf_dynamic(&ok, -1, "x"); }, "((ullong)(format) > 1000) && max_len >= 0"},
    };
    for (const Case &c : cases) {
        Outcome o = run_captured(c.call);
        EXPECT_EQ(o.status, GEN_STR_INTERNAL) << c.text;
        expect_one_report(o.err, c.text, kBuilderFile);
        // On top of the report of the failed check, the module leaves exactly one trace line for
        // the call.
        EXPECT_EQ(traces(o.err, kBuilderFile), 1) << o.err;
    }
    // Rejected calls change nothing: the broken record keeps its length, and the good one has no
    // buffer because the arguments are checked before anything is allocated.
    EXPECT_EQ(broken.len, 5);
    EXPECT_EQ(ok.line, nullptr);

    // The unary plus turns each lambda into a plain function pointer. Without it the two would
    // have different types and could not stand in one braced list.
    for (auto call : {+[] { return gen__str_init_sprintf(nullptr); }, +[] { return gen__str_reinit_sprintf(nullptr); }}) {
        Outcome o = run_captured(call);
        EXPECT_EQ(o.status, GEN_STR_INTERNAL);
        expect_one_report(o.err, "((ullong)(str_sprintf) > 1000)", kBuilderFile);
    }
    // Freeing null is allowed and silent, unlike init and reinit. The lambda returns 0 only to
    // give run_captured a status.
    Outcome f = run_captured([] { gen__str_free_sprintf(nullptr); return 0; });
    EXPECT_EQ(f.err, "");
}

TEST(StrBuilder, AFailedGrowthLosesTheTextAndZeroesTheRecord)
{
    gen_mem_info before = mem_now();
    gen_str_sprintf rec{};
    ASSERT_EQ(gen__str_add_sprintf(&rec, "kept so far"), 0);
    // The record holds 11 characters in 12 + 10012 = 10024 bytes, so 20000 more are certain to
    // need growth.
    std::string piece(20000, 'g');
    {
        // MemFail(n) makes the n-th allocation call fail while it is in scope. The inner braces
        // end it before the record is used again below.
        gentest::MemFail fail(1);
        Outcome o = run_captured([&] { return gen__str_add_sprintf(&rec, "%s", piece.c_str()); });
        EXPECT_EQ(o.status, GEN_STR_NOMEM);
        EXPECT_EQ(fail.failed(), 1);
        expect_one_report(o.err, "((ullong)(_new_buf) > 1000)", kBuilderFile);
        EXPECT_EQ(traces(o.err, kBuilderFile), 1);
    }
    EXPECT_EQ(rec.line, nullptr);
    EXPECT_EQ(rec.len, 0);
    EXPECT_EQ(rec.alloc, 0);
    // The old buffer was released too, although growth failed: memory is back to the state before
    // the first append. Callers therefore lose the earlier text and must not keep pointers into
    // it.
    expect_same_memory(before, mem_now());
    // The zeroed record is usable again.
    ASSERT_EQ(gen__str_add_sprintf(&rec, "again"), 0);
    EXPECT_STREQ(rec.line, "again");
    gen__str_free_sprintf(&rec);
}

TEST(StrBuilder, AFailedScratchGrowthReleasesTheScratchAndKeepsTheRecord)
{
    gen_str_sprintf rec{};
    ASSERT_EQ(gen__str_add_sprintf(&rec, "text"), 0);
    // Appends nothing to the record; the declared 25000 alone forces the scratch into existence,
    // so the snapshot on the next line counts it.
    ASSERT_EQ(gen__str_add_sprintf_dynamic(&rec, 25000, "%s", ""), 0);  // the scratch exists
    gen_mem_info before = mem_now();
    {
        gentest::MemFail fail(1);
        // 5000000 is far above the present scratch size, so growing the scratch is the first
        // allocation and the one that fails.
        Outcome o = run_captured([&] { return gen__str_add_sprintf_dynamic(&rec, 5000000, "%s", "x"); });
        EXPECT_EQ(o.status, GEN_STR_NOMEM);
        expect_one_report(o.err, "((ullong)(_new_buf) > 1000)", kBuilderFile);
    }
    // The scratch is handled before the record is touched, which is why the text survives here but
    // not when the record's own growth fails.
    EXPECT_STREQ(rec.line, "text");
    EXPECT_EQ(mem_now().alloc_num, before.alloc_num - 1) << "the scratch buffer is released";
    ASSERT_EQ(gen__str_add_sprintf_dynamic(&rec, 40000, "%s", "x"), 0);
    EXPECT_STREQ(rec.line, "textx");
    // The scratch was made anew, which restores the count. If the record grew as well, it only
    // swapped its own block for a bigger one.
    EXPECT_EQ(mem_now().alloc_num, before.alloc_num);
    gen__str_free_sprintf(&rec);
}

/* ---------------------------------------------------------- string pool */

TEST(StrPool, EmptyTextIsOffsetZeroAndTheFirstStringOffsetOne)
{
    gen_str_sprintf pool{};
    int ix = -1;
    ASSERT_EQ(gen__str_add_str(&pool, "", &ix), 0);
    EXPECT_EQ(ix, 0);
    // In a pool, len counts the terminators, unlike in an accumulator: the empty text is a single
    // zero byte at offset 0.
    EXPECT_EQ(pool.len, 1);
    EXPECT_EQ(pool.alloc, 1000);
    ASSERT_EQ(gen__str_add_str(&pool, "first", &ix), 0);
    EXPECT_EQ(ix, 1);
    ASSERT_EQ(gen__str_add_str(&pool, "second", &ix), 0);
    // "first" starts at 1 and takes 5 + 1 bytes, so the next free offset is 7.
    EXPECT_EQ(ix, 7);
    ASSERT_EQ(gen__str_add_str(&pool, nullptr, &ix), 0);
    // A null text is treated as the empty one and gets offset 0. It adds no bytes, so len stays 7
    // + 6 + 1 = 14.
    EXPECT_EQ(ix, 0);
    EXPECT_EQ(pool.len, 14);
    EXPECT_STREQ(pool.line + 0, "");
    EXPECT_STREQ(pool.line + 1, "first");
    EXPECT_STREQ(pool.line + 7, "second");
    // With pooled_max left at 0 no lookup table is made, and equal strings are not shared.
    EXPECT_EQ(pool.table, 0);
    gen__str_free_sprintf(&pool);
}

TEST(StrPool, OffsetsSurviveGrowth)
{
    gen_str_sprintf pool{};
    // Offsets are stored together with separate copies of the strings. Pointers into the pool
    // would go stale whenever it grows and moves.
    std::vector<std::pair<int, std::string>> stored;
    for (int i = 0; i < 2000; i++) {
        // Lengths run from 1 to 37, which gives about 40000 bytes in total and so forces growth
        // beyond the first 1000 bytes.
        std::string s(static_cast<size_t>(1 + i % 37), static_cast<char>('a' + i % 26));
        int ix = 0;
        ASSERT_EQ(gen__str_add_str(&pool, s.c_str(), &ix), 0);
        stored.emplace_back(ix, s);
    }
    // Growth: len + size + max(max(size, 1000), min(2 x alloc, 1000000)).
    EXPECT_GT(pool.alloc, 1000);
    // Checked only after the last add, so the earliest offsets have lived through each move of the
    // buffer.
    for (const auto &[ix, s] : stored)
        ASSERT_STREQ(pool.line + ix, s.c_str());
    // A string of the pool itself may be added again, also when that moves
    // the pool.
    for (int round = 0; round < 100; round++) {
        int ix = 0;
        // own points into the buffer that the next call may replace, so the library has to copy
        // the string before it lets go of the old block.
        const char *own = pool.line + stored[round].first;
        ASSERT_EQ(gen__str_add_str(&pool, own, &ix), 0);
        // The comparison uses the copy in stored, since own may dangle once the call has moved the
        // pool.
        ASSERT_STREQ(pool.line + ix, stored[round].second.c_str());
    }
    gen__str_free_sprintf(&pool);
}

TEST(StrPool, ShortStringsAreSharedUpToThePooledMaximum)
{
    gen_mem_info before = mem_now();
    gen_str_sprintf pool{};
    // Sharing is switched on by setting the maximum before the first string is added.
    pool.pooled_max = 8;
    int a = 0, b = 0;
    ASSERT_EQ(gen__str_add_str(&pool, "abc", &a), 0);
    // The first add raises the maximum by one and makes the lookup table. The longest shared text
    // is still 8 bytes, as the checks below show.
    EXPECT_EQ(pool.pooled_max, 9);
    EXPECT_GE(pool.table, GEN_SORT_KEYED_BASE);
    ASSERT_EQ(gen__str_add_str(&pool, "abc", &b), 0);
    EXPECT_EQ(a, b);
    ASSERT_EQ(gen__str_add_str(&pool, "12345678", &a), 0);
    ASSERT_EQ(gen__str_add_str(&pool, "12345678", &b), 0);
    EXPECT_EQ(a, b) << "8 bytes is the maximum";
    ASSERT_EQ(gen__str_add_str(&pool, "123456789", &a), 0);
    ASSERT_EQ(gen__str_add_str(&pool, "123456789", &b), 0);
    EXPECT_NE(a, b) << "9 bytes are stored twice";
    EXPECT_STREQ(pool.line + a, "123456789");
    EXPECT_STREQ(pool.line + b, "123456789");
    // Sharing is case-sensitive.
    ASSERT_EQ(gen__str_add_str(&pool, "ABC", &b), 0);
    // Offset 1 belongs to "abc". Getting it back would mean that case was ignored.
    EXPECT_NE(b, 1);
    gen__str_free_sprintf(&pool);
    EXPECT_EQ(pool.table, 0);
    EXPECT_EQ(pool.pooled_max, 0);
    // The table's descriptor array stays; everything else is given back.
    gen_mem_info after = mem_now();
    // One more block is allowed because this test may be the first to use a keyed table in the
    // process, and the descriptor array is not released with the pool.
    EXPECT_LE(after.alloc_num, before.alloc_num + 1);
}

TEST(StrPool, FreeGivesBackTheBufferAndTheTable)
{
    // The keyed-table descriptor array lives on; make it exist first.
    int td = 0;
    ASSERT_EQ(gen__sort_tcreate(&td, "warm", 1, 1), 0);
    gen__sort_tdestroy(td);
    gen_mem_info before = mem_now();
    gen_str_sprintf pool{};
    pool.pooled_max = 20;
    // 5000 adds with only 700 different strings, "0" to "699". All are within the maximum of 20,
    // so most adds are lookups that find an existing entry.
    for (int i = 0; i < 5000; i++) {
        int ix;
        std::string s = std::to_string(i % 700);
        ASSERT_EQ(gen__str_add_str(&pool, s.c_str(), &ix), 0);
    }
    gen__str_free_sprintf(&pool);
    expect_same_memory(before, mem_now());

    // The same check for a pool without a table, where only the buffer has to be released.
    gen_str_sprintf plain{};
    int ix;
    gen__str_add_str(&plain, "x", &ix);
    gen__str_free_sprintf(&plain);
    expect_same_memory(before, mem_now());
}

TEST(StrPool, ReinitRestartsThePoolWithoutLeaking)
{
    int td = 0;
    ASSERT_EQ(gen__sort_tcreate(&td, "warm", 1, 1), 0);
    gen__sort_tdestroy(td);
    gen_str_sprintf pool{};
    pool.pooled_max = 4;
    int ix;
    gen__str_add_str(&pool, "abc", &ix);
    gen__str_add_str(&pool, "defg", &ix);
    // Covers the buffer and the table, with both strings stored.
    gen_mem_info used = mem_now();
    ASSERT_EQ(gen__str_reinit_sprintf(&pool), 0);
    ASSERT_EQ(gen__str_add_str(&pool, "defg", &ix), 0);
    // "defg" was at offset 5 before, after the 4 bytes of "abc". A surviving table entry would
    // return that 5, which now points beyond the restarted text.
    EXPECT_EQ(ix, 1) << "the old shared offsets are forgotten";
    // Raised from 4 to 5 by the very first add. A second raise after reinit would make the limit
    // creep up by one on each reuse.
    EXPECT_EQ(pool.pooled_max, 5) << "the maximum is raised only once";
    ASSERT_EQ(gen__str_add_str(&pool, "defg", &ix), 0);
    EXPECT_EQ(ix, 1);
    // The old table must have been released when the new one was made; otherwise the counters
    // would be higher than before the reinit.
    expect_same_memory(used, mem_now());
    gen__str_free_sprintf(&pool);
}

TEST(StrPool, BadArgumentsAndAllocationFailures)
{
    // 77 is a marker: as long as it is there, a failed call has not written to the offset.
    int ix = 77;
    gen_str_sprintf pool{};
    const char *text = "((ullong)(strings) > 1000) && ((ullong)(str_ix) > 1000)";
    Outcome a = run_captured([&] { return gen__str_add_str(nullptr, "x", &ix); });
    EXPECT_EQ(a.status, GEN_STR_INTERNAL);
    expect_one_report(a.err, text, kBuilderFile);
    Outcome b = run_captured([&] { return gen__str_add_str(&pool, "x", nullptr); });
    EXPECT_EQ(b.status, GEN_STR_INTERNAL);
    expect_one_report(b.err, text, kBuilderFile);
    EXPECT_EQ(ix, 77);
    EXPECT_EQ(pool.line, nullptr);

    {
        // A pool without a buffer allocates its first one here. That step has its own check, so
        // the reported text differs from the one for a failed growth further down.
        gentest::MemFail fail(1);
        Outcome o = run_captured([&] { return gen__str_add_str(&pool, "x", &ix); });
        EXPECT_EQ(o.status, GEN_STR_NOMEM);
        expect_one_report(o.err, "(strings->line) != ((void *)0)", kBuilderFile);
    }
    EXPECT_EQ(ix, 77);
    ASSERT_EQ(gen__str_add_str(&pool, "kept", &ix), 0);
    // Larger than the first buffer of 1000 bytes, so adding it must grow the pool.
    std::string big(2000, 'b');
    {
        gentest::MemFail fail(1);
        Outcome o = run_captured([&] { return gen__str_add_str(&pool, big.c_str(), &ix); });
        EXPECT_EQ(o.status, GEN_STR_NOMEM);
        expect_one_report(o.err, "((ullong)(_new_buf) > 1000)", kBuilderFile);
    }
    EXPECT_EQ(ix, 1);
    // Unlike an accumulator, a pool keeps its content when growth fails, so offsets handed out
    // earlier stay valid. len is still 1 + 5 = 6.
    EXPECT_STREQ(pool.line + 1, "kept");
    EXPECT_EQ(pool.len, 6);
    gen__str_free_sprintf(&pool);

    // The table of a sharing pool cannot be made: its status is passed on.
    gen_str_sprintf shared{};
    shared.pooled_max = 3;
    {
        gentest::MemFail fail(2);  // the pool's buffer, then the table
        Outcome o = run_captured([&] { return gen__str_add_str(&shared, "ab", &ix); });
        EXPECT_NE(o.status, 0);
        EXPECT_GE(traces(o.err, kBuilderFile), 1) << o.err;
    }
    // The record is half built at this point, with a buffer but no table. Free has to cope with
    // that.
    gen__str_free_sprintf(&shared);
}

/* ---------------------------------------------------------------- lists */

namespace {

using Strings = std::vector<std::string>;

// Copies the entries, so the result can still be compared after the list or its text has been
// freed.
Strings to_strings(char **list, int num)
{
    Strings out;
    for (int i = 0; i < num; i++)
        out.emplace_back(list[i]);
    return out;
}

// Runs one splitter of the list_text family and frees its list.
using Splitter = int (*)(const char *, const char *, char ***, int *);

Strings split(Splitter f, const char *text, const char *delims)
{
    // Starts from a junk pointer and a count of -1. A splitter that reports success without
    // setting its outputs would be noticed.
    char **list = reinterpret_cast<char **>(1);
    int num = -1;
    EXPECT_EQ(f(text, delims, &list, &num), 0) << text;
    Strings out = to_strings(list, num);
    // An empty result has to come back as a null list, not as an array without entries. The free
    // below accepts that.
    if (num == 0) {
        EXPECT_EQ(list, nullptr);
    }
    EXPECT_EQ(gen__str_list_text_free(list, num), 0);
    return out;
}

}  // namespace

TEST(StrLists, Str2ListSplitsInPlaceKeepingEmptyFields)
{
    struct Case {
        const char *text;
        char delim;
        Strings fields;
    };
    // n delimiters give n + 1 fields, so even the empty text has one. A delimiter of '\0' never
    // matches and leaves the text whole.
    const Case cases[] = {
        {"a,,b", ',', {"a", "", "b"}},
        {"a,b,", ',', {"a", "b", ""}},
        {"", ',', {""}},
        {",", ',', {"", ""}},
        {"abc", ',', {"abc"}},
        {"x;y", ',', {"x;y"}},
        {"x;y", '\0', {"x;y"}},
        {"1 2  3", ' ', {"1", "2", "", "3"}},
    };
    for (const Case &c : cases) {
        // Splitting writes terminators over the delimiters, so each case needs a writable copy.
        // The fields point into buf, which must outlive the list.
        std::string buf = c.text;
        char **list = nullptr;
        int num = -1;
        ASSERT_EQ(gen__str_str2list(buf.data(), c.delim, &list, &num), 0) << c.text;
        EXPECT_EQ(to_strings(list, num), c.fields) << c.text;
        // The fields lie in the text itself.
        if (num > 0) {
            EXPECT_EQ(list[0], buf.data());
        }
        // Only the pointer array is released; the fields are part of buf. Passing this list to
        // gen__str_list_text_free would free addresses that were never allocated.
        GEN_FREE(list);
    }
    char text[] = "a,,b";
    char **list = nullptr;
    int num = 0;
    ASSERT_EQ(gen__str_str2list(text, ',', &list, &num), 0);
    // Five bytes are compared, including the final terminator: both commas have become zero bytes
    // and nothing was moved.
    EXPECT_EQ(memcmp(text, "a\0\0b", 5), 0);
    GEN_FREE(list);
}

TEST(StrLists, Str2ListGrowsPastTenFieldsAndGivesBackTheArray)
{
    gen_mem_info before = mem_now();
    std::string text;
    // 1000 numbers, each followed by a colon, give 1001 fields with an empty one at the end.
    for (int i = 0; i < 1000; i++)
        text.append(std::to_string(i)).append(":");
    char **list = nullptr;
    int num = 0;
    ASSERT_EQ(gen__str_str2list(text.data(), ':', &list, &num), 0);
    ASSERT_EQ(num, 1001);
    EXPECT_STREQ(list[0], "0");
    EXPECT_STREQ(list[999], "999");
    EXPECT_STREQ(list[1000], "");
    // However often the array grew, a single block remains for the caller to release.
    EXPECT_EQ(mem_now().alloc_num, before.alloc_num + 1);
    GEN_FREE(list);
    expect_same_memory(before, mem_now());
}

TEST(StrLists, Str2ListBadArguments)
{
    char text[] = "a";
    char **list = reinterpret_cast<char **>(5000);
    int num = 9;
    // A null text is not an error: the result is an empty list, and the junk pointer and count are
    // overwritten.
    ASSERT_EQ(gen__str_str2list(nullptr, ',', &list, &num), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(num, 0);
    const char *check = "((ullong)(list) > 1000) && ((ullong)(num_list) > 1000)";
    Outcome a = run_captured([&] { return gen__str_str2list(text, ',', nullptr, &num); });
    EXPECT_EQ(a.status, GEN_STR_INTERNAL);
    expect_one_report(a.err, check, kTokensFile);
    Outcome b = run_captured([&] { return gen__str_str2list(text, ',', &list, nullptr); });
    EXPECT_EQ(b.status, GEN_STR_INTERNAL);
    expect_one_report(b.err, check, kTokensFile);
    // Declared in the function's own scope, so it stays active to the end of the test. The call
    // below fails on its very first array.
    gentest::MemFail fail(1);
    Outcome c = run_captured([&] { return gen__str_str2list(text, ',', &list, &num); });
    EXPECT_EQ(c.status, GEN_STR_NOMEM);
    expect_one_report(c.err, "((ullong)(_new_buf) > 1000)", kTokensFile);
}

TEST(StrLists, List2StrJoins)
{
    struct Case {
        std::vector<const char *> items;
        char sep;
        const char *joined;
    };
    // The separator goes between entries only, so three empty strings give two commas. '\0' as
    // separator joins without any.
    const Case cases[] = {
        {{"x", "y", "z"}, '+', "x+y+z"},
        {{"x", "y", "z"}, '\0', "xyz"},
        {{"only"}, ',', "only"},
        {{"", "", ""}, ',', ",,"},
        {{"ab", "", "cd"}, ' ', "ab  cd"},
    };
    for (const Case &c : cases) {
        std::vector<char *> items;
        for (const char *s : c.items)
            items.push_back(const_cast<char *>(s));
        char *str = nullptr;
        ASSERT_EQ(gen__str_list2str(items.data(), static_cast<int>(items.size()), c.sep, &str), 0);
        EXPECT_STREQ(str, c.joined);
        GEN_FREE(str);
    }
    char *str = reinterpret_cast<char *>(5000);
    // No entries and a null list succeed with a null string rather than an empty one.
    EXPECT_EQ(gen__str_list2str(nullptr, 0, ',', &str), 0);
    EXPECT_EQ(str, nullptr);
}

TEST(StrLists, List2StrBadArguments)
{
    char x[] = "x";
    // The null entry is reached only when the count is 2, so the same array serves the good and
    // the bad calls.
    char *items[] = {x, nullptr};
    char *str = reinterpret_cast<char *>(5000);
    struct Case {
        std::function<int()> call;
        int status;
        const char *text;
    };
    const Case cases[] = {
        {[&] { return gen__str_list2str(items, 1, ',', nullptr); }, 1, "((ullong)(str_p) > 1000)"},
        {[&] { return gen__str_list2str(nullptr, 2, ',', &str); }, 1, "((ullong)(list) > 1000)"},
        {[&] { return gen__str_list2str(items, 2, ',', &str); }, 1, "((ullong)(list[i]) > 1000)"},
    };
    for (const Case &c : cases) {
        Outcome o = run_captured(c.call);
        EXPECT_EQ(o.status, c.status);
        expect_one_report(o.err, c.text, kTokensFile);
    }
    gentest::MemFail fail(1);
    Outcome o = run_captured([&] { return gen__str_list2str(items, 1, ',', &str); });
    EXPECT_EQ(o.status, GEN_STR_NOMEM);
    expect_one_report(o.err, "(str) != ((void *)0)", kTokensFile);
    // None of the failed calls above wrote to the output, so a caller's previous pointer survives
    // an error.
    EXPECT_EQ(str, reinterpret_cast<char *>(5000));
}

TEST(StrLists, ListTextFamilySplitsTrimsAndKeepsWhatEachPromises)
{
    // The same text goes through three splitters that differ only in which empty tokens they keep;
    // the expected results stand side by side.
    struct Case {
        const char *text;
        const char *delims;
        Strings tokens;    // gen__str_list_text
        Strings full;      // gen__str_list_text_full
        Strings complete;  // gen__str_list_complete_text
    };
    // The plain variant drops whatever is empty after trimming. The full one keeps fields that
    // held only blanks, but not those with no characters at all. The complete one keeps both, yet
    // adds no field after a trailing delimiter: "a,,b," gives "a", "", "b". Each character of
    // delims separates on its own.
    const Case cases[] = {
        {" a ; ;b", ";", {"a", "b"}, {"a", "", "b"}, {"a", "", "b"}},
        {"a,,b,", ",", {"a", "b"}, {"a", "b"}, {"a", "", "b"}},
        {",a,,b", ",", {"a", "b"}, {"a", "b"}, {"", "a", "", "b"}},
        {"a,,b", ",", {"a", "b"}, {"a", "b"}, {"a", "", "b"}},
        {";;", ";", {}, {}, {"", ""}},
        {"  \t ", ",", {}, {""}, {""}},
        {"", ",", {}, {}, {}},
        {"k=v; x = y", "=;", {"k", "v", "x", "y"}, {"k", "v", "x", "y"}, {"k", "v", "x", "y"}},
        {"\tone\t", ",", {"one"}, {"one"}, {"one"}},
    };
    for (const Case &c : cases) {
        std::string before = c.text;
        EXPECT_EQ(split(gen__str_list_text, c.text, c.delims), c.tokens) << c.text;
        EXPECT_EQ(split(gen__str_list_text_full, c.text, c.delims), c.full) << c.text;
        EXPECT_EQ(split(gen__str_list_complete_text, c.text, c.delims), c.complete) << c.text;
        EXPECT_EQ(before, c.text) << "the text is left as it was";
    }
    EXPECT_EQ(split(gen__str_list_text, nullptr, ","), Strings{});
    EXPECT_EQ(split(gen__str_list_complete_text, nullptr, ","), Strings{});
}

TEST(StrLists, ListTextGivesBackEverythingAndFailsClean)
{
    gen_mem_info before = mem_now();
    std::string text;
    for (int i = 0; i < 300; i++)
        text.append(" item").append(std::to_string(i)).append(" ,");
    // The trailing comma yields no 301st token, and the blanks around each item are trimmed. split
    // has already freed the list, so memory must be level here.
    Strings got = split(gen__str_list_complete_text, text.c_str(), ",");
    ASSERT_EQ(got.size(), 300u);
    EXPECT_EQ(got[299], "item299");
    expect_same_memory(before, mem_now());

    // Allocation calls: the work copy, the array, then one per token.
    struct Case {
        int fail_at;
        int status;
        const char *text;
    };
    // Failing call 4 hits the second token, when "a" has already been copied. The cleanup has to
    // release that copy, the array and the work copy. This case reports an internal error, not an
    // out-of-memory status.
    const Case cases[] = {
        {1, GEN_STR_NOMEM, "((ullong)(work) > 1000)"},
        {2, GEN_STR_NOMEM, "((ullong)(_new_buf) > 1000)"},
        {4, GEN_STR_INTERNAL, "((ullong)(l[num_l]) > 1000)"},
    };
    for (const Case &c : cases) {
        char **list = reinterpret_cast<char **>(5000);
        int num = 7;
        {
            gentest::MemFail fail(c.fail_at);
            Outcome o = run_captured([&] { return gen__str_list_text("a,b,c", ",", &list, &num); });
            EXPECT_EQ(o.status, c.status) << c.fail_at;
            expect_one_report(o.err, c.text, kTokensFile);
        }
        // Once the work copy exists, a failure resets the outputs to an empty list. For a failure
        // before that point the test makes no demand on them.
        if (c.fail_at > 1) {
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(num, 0);
        }
        expect_same_memory(before, mem_now());
    }
    char **list = nullptr;
    int num = 0;
    Outcome bad = run_captured([&] { return gen__str_list_text("a", nullptr, &list, &num); });
    EXPECT_EQ(bad.status, GEN_STR_INTERNAL);
    expect_one_report(bad.err, "((ullong)(delims) > 1000)", kTokensFile);
    Outcome bad2 = run_captured([&] { return gen__str_list_text_full("a", ",", nullptr, &num); });
    EXPECT_EQ(bad2.status, GEN_STR_INTERNAL);
    expect_one_report(bad2.err, "((ullong)(list) > 1000) && ((ullong)(num_list) > 1000)", kTokensFile);
}

TEST(StrLists, ListTextFreeToleratesNullsAndEmptyLists)
{
    gen_mem_info before = mem_now();
    // Built by hand with the library's allocator, as the free function releases both the entries
    // and the array through it. The null in the middle must be skipped without ending the loop.
    auto *list = static_cast<char **>(GEN_MALLOC(3 * sizeof(char *)));
    list[0] = GEN_STR_DUP("a");
    list[1] = nullptr;
    list[2] = GEN_STR_DUP("c");
    EXPECT_EQ(gen__str_list_text_free(list, 3), 0);
    expect_same_memory(before, mem_now());
    auto *bare = static_cast<char **>(GEN_MALLOC(sizeof(char *)));
    // With a count of 0 the array itself still has to be released.
    EXPECT_EQ(gen__str_list_text_free(bare, 0), 0);
    expect_same_memory(before, mem_now());
    // A null list is accepted even with a nonzero count, and the entries are not touched.
    Outcome o = run_captured([] { return gen__str_list_text_free(nullptr, 4); });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
}

TEST(StrLists, ADirectoryListingIsReleasedByListTextFree)
{
    gentest::TempDir dir;
    for (const char *name : {"b.txt", "a.txt", "c.dat"})
        dir.write(name, "x");
    // The snapshot is taken after the files are written, so only the listing itself is measured.
    gen_mem_info before = mem_now();
    char **list = nullptr;
    int num = 0;
    ASSERT_EQ(gen__fs_dir(dir.path().c_str(), "*", &list, &num, 0), 0);
    // The files were created as b, a, c, so the expected order shows that the listing is sorted.
    EXPECT_EQ(to_strings(list, num), (Strings{"a.txt", "b.txt", "c.dat"}));
    EXPECT_EQ(gen__str_list_text_free(list, num), 0);
    expect_same_memory(before, mem_now());
}

TEST(StrLists, NoallocSplitsIntoTheSharedList)
{
    struct Case {
        const char *text;
        Strings fields;
    };
    const Case cases[] = {
        {"a,,b,", {"a", "", "b"}},
        {",a,,b", {"", "a", "", "b"}},
        {" x , y ", {"x", "y"}},
        {"", {}},
    };
    char **first = nullptr;
    for (const Case &c : cases) {
        char **list = nullptr;
        int num = -1;
        // The caller doesn't own this list. Each call refills the same slots, so earlier results
        // must be read or copied before the next call.
        ASSERT_EQ(gen__str_list_complete_text_noalloc(c.text, ",", &list, &num), 0);
        EXPECT_EQ(to_strings(list, num), c.fields) << c.text;
        if (!first)
            first = list;
        EXPECT_EQ(list, first) << "always the same shared list";
    }
    // 50 slots of 1400 bytes by default.
    std::string fifty, fifty_one;
    // 50 tokens with a trailing comma fill the slots exactly, as no field follows the last comma.
    // Appending "u" makes a 51st token and the call fails.
    for (int i = 0; i < 50; i++)
        fifty += "t,";
    fifty_one = fifty + "u";
    char **list = nullptr;
    int num = 0;
    ASSERT_EQ(gen__str_list_complete_text_noalloc(fifty.c_str(), ",", &list, &num), 0);
    EXPECT_EQ(num, 50);
    Outcome many = run_captured([&] { return gen__str_list_complete_text_noalloc(fifty_one.c_str(), ",", &list, &num); });
    EXPECT_EQ(many.status, GEN_STR_INTERNAL);
    expect_one_report(many.err, "num_l < global_num_str_list", kTokensFile);

    // A token above the slot length is cut to 1400 characters. That is reported, yet the call
    // returns 0, so the status alone does not reveal the loss.
    std::string long_token(1500, 'L');
    Outcome cut = run_captured([&] { return gen__str_list_complete_text_noalloc(long_token.c_str(), ",", &list, &num); });
    EXPECT_EQ(cut.status, 0);
    expect_one_report(cut.err, "((p)?(int)strlen(p):0) <= (global_len_str_list)", kTokensFile);
    ASSERT_EQ(num, 1);
    EXPECT_EQ(std::string(list[0]), std::string(1400, 'L'));

    // The whole text is limited too: 2 x 4999 = 9998 still passes the size check and 2 x 5000 =
    // 10000 does not. This token is also cut to its slot, which doesn't count as a failure.
    std::string limit(4999, 'a');
    EXPECT_EQ(gen__str_list_complete_text_noalloc(limit.c_str(), ",", &list, &num), 0);
    std::string over(5000, 'a');
    Outcome big = run_captured([&] { return gen__str_list_complete_text_noalloc(over.c_str(), ",", &list, &num); });
    EXPECT_EQ(big.status, GEN_STR_INTERNAL);
    expect_one_report(big.err, "len*2 < sizeof(temp_str2)", kTokensFile);
}

TEST(StrLists, NoallocInitSetsSlotsAndLengths)
{
    char **list = nullptr;
    int num = 0;
    // Three slots of four characters. The length excludes the terminator, as "abcdef" is cut to
    // "abcd".
    ASSERT_EQ(gen__str_list_complete_text_init(3, 4), 0);
    Outcome cut = run_captured([&] { return gen__str_list_complete_text_noalloc("abcdef,g", ",", &list, &num); });
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(to_strings(list, num), (Strings{"abcd", "g"}));
    Outcome four = run_captured([&] { return gen__str_list_complete_text_noalloc("a,b,c,d", ",", &list, &num); });
    EXPECT_EQ(four.status, GEN_STR_INTERNAL);

    // A length of 0 is refused before the existing list is touched, so the three slots remain
    // usable below.
    Outcome bad = run_captured([] { return gen__str_list_complete_text_init(2, 0); });
    EXPECT_EQ(bad.status, GEN_STR_INTERNAL);
    expect_one_report(bad.err, "max_str_len > 0", kTokensFile);
    // The list made before stays.
    ASSERT_EQ(gen__str_list_complete_text_noalloc("x,y,z", ",", &list, &num), 0);
    EXPECT_EQ(num, 3);

    // Zero slots are accepted here; the failure comes only when the first token looks for a slot.
    ASSERT_EQ(gen__str_list_complete_text_init(0, 5), 0);
    Outcome none = run_captured([&] { return gen__str_list_complete_text_noalloc("x", ",", &list, &num); });
    EXPECT_EQ(none.status, GEN_STR_INTERNAL);
    expect_one_report(none.err, "num_l < global_num_str_list", kTokensFile);

    {
        // Lets the first allocation succeed and the second fail, so init must cope with a list
        // that is only partly made.
        gentest::MemFail fail(2);
        Outcome o = run_captured([] { return gen__str_list_complete_text_init(4, 10); });
        EXPECT_EQ(o.status, GEN_STR_NOMEM);
    }
    // After a failure the next use makes the default list.
    ASSERT_EQ(gen__str_list_complete_text_noalloc("p,q", ",", &list, &num), 0);
    EXPECT_EQ(to_strings(list, num), (Strings{"p", "q"}));
}

TEST(StrLists, AddToListSkipsCaseInsensitiveDuplicatesAndGrows)
{
    gen_mem_info before = mem_now();
    char **list = nullptr;
    int num = 0, alloc = 0;
    // The last argument sizes the growth: the first add makes room for 2 entries.
    ASSERT_EQ(gen__str_add_to_list("abc", &list, &num, &alloc, 2), 0);
    EXPECT_EQ(alloc, 2);
    ASSERT_EQ(gen__str_add_to_list("Abc", &list, &num, &alloc, 2), 0);
    // "Abc" equals "abc" without regard to case. The call still returns 0, so a caller can tell a
    // skipped duplicate only by the unchanged count.
    EXPECT_EQ(num, 1);
    ASSERT_EQ(gen__str_add_to_list("def", &list, &num, &alloc, 2), 0);
    ASSERT_EQ(gen__str_add_to_list("ghi", &list, &num, &alloc, 2), 0);
    EXPECT_EQ(alloc, 6);  // 2 + max(2, min(4, 1000000))
    ASSERT_EQ(gen__str_add_to_list("GHI", &list, &num, &alloc, 2), 0);
    EXPECT_EQ(to_strings(list, num), (Strings{"abc", "def", "ghi"}));

    {
        // No room can be made: the list stays as it is.
        char **other = nullptr;
        int n = 0, a = 0;
        // A growth step of 0 on an empty list gives no room at all, which the check after the
        // growth step catches.
        Outcome o = run_captured([&] { return gen__str_add_to_list("x", &other, &n, &a, 0); });
        EXPECT_EQ(o.status, GEN_STR_NOMEM);
        expect_one_report(o.err, "list_sz < alloc_sz", kTokensFile);
        EXPECT_EQ(other, nullptr);
    }
    // Three more entries bring the list to 6 of 6. The strings come from temporaries that die with
    // each statement, so the list must hold its own copies.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(gen__str_add_to_list(std::to_string(i).c_str(), &list, &num, &alloc, 2), 0);
    {
        gentest::MemFail fail(1);  // the list is full: its growth fails
        Outcome o = run_captured([&] { return gen__str_add_to_list("new", &list, &num, &alloc, 2); });
        EXPECT_EQ(o.status, GEN_STR_NOMEM);
        expect_one_report(o.err, "((ullong)(_new_buf) > 1000)", kTokensFile);
    }
    // A failed growth leaves list, count and allocation as they were, so the list can still be
    // used and freed.
    EXPECT_EQ(num, 6);
    EXPECT_EQ(alloc, 6);
    Outcome s = run_captured([&] { return gen__str_add_to_list(nullptr, &list, &num, &alloc, 2); });
    EXPECT_EQ(s.status, GEN_STR_INTERNAL);
    expect_one_report(s.err, "((ullong)(str) > 1000)", kTokensFile);
    Outcome n = run_captured([&] { return gen__str_add_to_list("z", &list, nullptr, &alloc, 2); });
    EXPECT_EQ(n.status, GEN_STR_INTERNAL);
    // The entries and the array belong to the caller and are released together, like the list of a
    // splitter.
    gen__str_list_text_free(list, num);
    expect_same_memory(before, mem_now());
}

TEST(StrLists, ListIntReadsIntegersBetweenSeparators)
{
    struct Case {
        const char *text;
        int max;
        std::vector<int> values;
    };
    // Blanks and the characters , ; : . all separate, so "5.6" gives two integers. In "12abc" the
    // letters right after the number are skipped, and a maximum of zero or less reads nothing.
    const Case cases[] = {
        {"1 2,3;4:5.6", 10, {1, 2, 3, 4, 5, 6}},
        {"1 2,3;4:5.6", 3, {1, 2, 3}},
        {"  -7 ,, 8 ", 10, {-7, 8}},
        {"12abc", 5, {12}},
        {"", 5, {}},
        {nullptr, 5, {}},
        {"1 2", 0, {}},
        {"1 2", -3, {}},
    };
    for (const Case &c : cases) {
        int values[16];
        int n = -1;
        ASSERT_EQ(gen__str_list_int(c.text, c.max, values, &n), 0) << (c.text ? c.text : "null");
        EXPECT_EQ(std::vector<int>(values, values + n), c.values);
    }
    int values[4];
    int n = 99;
    // The "x" stands where a number should begin, which is an error. The count stays 99 although
    // the 1 before it was readable, so a failure gives no partial count.
    Outcome bad = run_captured([&] { return gen__str_list_int("1 x 2", 4, values, &n); });
    EXPECT_EQ(bad.status, GEN_STR_INTERNAL);
    expect_one_report(bad.err, "converted == 1", kTokensFile);
    EXPECT_EQ(n, 99);
    Outcome a = run_captured([&] { return gen__str_list_int("1", 4, values, nullptr); });
    EXPECT_EQ(a.status, GEN_STR_INTERNAL);
    expect_one_report(a.err, "((ullong)(num_int) > 1000)", kTokensFile);
    Outcome b = run_captured([&] { return gen__str_list_int("1", 4, nullptr, &n); });
    EXPECT_EQ(b.status, GEN_STR_INTERNAL);
    expect_one_report(b.err, "((ullong)(int_array) > 1000)", kTokensFile);
}

/* ------------------------------------------------------- words and lines */

TEST(StrWords, TokWithQuotes)
{
    struct Case {
        const char *text;
        char delim;
        Strings tokens;
    };
    // Either kind of quote shields the delimiter and the other kind. An unclosed quote runs to the
    // end of the text, and quotes inside a word are dropped without splitting it.
    const Case cases[] = {
        {"a,\"b,c\",d", ',', {"a", "b,c", "d"}},
        {"'x y' z", ' ', {"x y", "z"}},
        {"\"it's\",x", ',', {"it's", "x"}},
        {"'say \"hi\"';next", ';', {"say \"hi\"", "next"}},
        {"a,,b", ',', {"a", "", "b"}},
        {"a,", ',', {"a", ""}},
        {"\"unclosed,x", ',', {"unclosed,x"}},
        {"", ',', {""}},
        {"ab''cd", ',', {"abcd"}},
    };
    for (const Case &c : cases) {
        std::string buf = c.text;
        Strings got;
        // The first call gets the text, later ones null. The position is kept inside the library
        // between calls, so one scan has to finish before another begins on the same thread of
        // work.
        for (char *t = gen__str_tok(buf.data(), c.delim); t; t = gen__str_tok(nullptr, c.delim)) {
            got.emplace_back(t);
            // Stops a scan that never ends instead of letting the test hang.
            ASSERT_LT(got.size(), 20u) << c.text;
        }
        EXPECT_EQ(got, c.tokens) << c.text;
        EXPECT_EQ(gen__str_tok(nullptr, c.delim), nullptr) << "the scan has ended";
    }
    // The quotes are removed from the text itself.
    char text[] = "a,\"b,c\",d";
    gen__str_tok(text, ',');
    gen__str_tok(nullptr, ',');
    // After two calls the closing part has moved up as well: 10 bytes have become "a", "b,c" and
    // "d" with their terminators, 8 bytes in all.
    EXPECT_EQ(memcmp(text, "a\0b,c\0d", 8), 0);
    // Runs the scan to its end, so the library doesn't keep a position inside a local array that
    // is about to disappear.
    while (gen__str_tok(nullptr, ','))
        ;
}

TEST(StrWords, FindKeyword)
{
    // The empty entry marks the end of the list, so "after" can't be found. "set" stands before
    // "setup" to show the difference between a prefix and a whole-word match.
    const char *keywords[] = {"set", "setup", "", "after"};
    struct Case {
        const char *text;
        int flags;
        int index;
        const char *rest;
    };
    // Flag 1 asks for a whole word and adding 2 makes case count. Without flag 1 the first prefix
    // wins: "setup x" matches "set" and leaves "up x". One blank after a whole word is skipped, so
    // "set  two" leaves " two".
    const Case cases[] = {
        {"setup x", 0, 0, "up x"},
        {"setup x", 1, 1, "x"},
        {"SETUP x", 1, 1, "x"},
        {"SETUP x", 3, -1, nullptr},
        {"setup x", 3, 1, "x"},
        {"set", 1, 0, ""},
        {"set  two", 1, 0, " two"},
        {"settle", 1, -1, nullptr},
        {"settle", 0, 0, "tle"},
        {"after", 0, -1, nullptr},  // the empty entry ends the list
        {"", 0, -1, nullptr},
    };
    for (const Case &c : cases) {
        const char *rest = "unset";
        EXPECT_EQ(gen__str_find_keyword(keywords, c.text, c.flags, &rest), c.index) << c.text << " " << c.flags;
        if (c.rest)
            EXPECT_STREQ(rest, c.rest) << c.text;
        else
            EXPECT_STREQ(rest, "unset");
        // The rest pointer is optional, and leaving it out must not change the index.
        EXPECT_EQ(gen__str_find_keyword(keywords, c.text, c.flags, nullptr), c.index);
    }
    // A null entry ends the list just as an empty one does, so "b" behind it is not seen.
    const char *with_null[] = {"a", nullptr, "b"};
    EXPECT_EQ(gen__str_find_keyword(with_null, "b", 0, nullptr), -1);
    Outcome o = run_captured([] { return gen__str_find_keyword(nullptr, "x", 0, nullptr); });
    // Bad arguments return the same -1 as "not found"; only the report tells them apart.
    EXPECT_EQ(o.status, -1);
    expect_one_report(o.err, "((ullong)(keywords) > 1000) && ((ullong)(text) > 1000)", kTokensFile);
}

TEST(StrWords, GetChar)
{
    struct Case {
        const char *text;
        char c;
        const char *rest;
    };
    // Leading whitespace is skipped. If nothing follows, the result is a zero character with a
    // null rest, while a null text gives a blank instead.
    const Case cases[] = {
        {"  x rest", 'x', " rest"},
        {"\t\n;", ';', ""},
        {"   ", '\0', nullptr},
        {"", '\0', nullptr},
        {nullptr, ' ', nullptr},
    };
    for (const Case &c : cases) {
        char ch = 'U';
        const char *rest = "unset";
        ASSERT_EQ(gen__str_get_char(c.text, &ch, &rest), 0);
        EXPECT_EQ(ch, c.c);
        if (c.rest)
            EXPECT_STREQ(rest, c.rest);
        else
            EXPECT_EQ(rest, nullptr);
    }
    char ch;
    Outcome o = run_captured([&] { return gen__str_get_char("x", &ch, nullptr); });
    EXPECT_EQ(o.status, GEN_STR_INTERNAL);
    expect_one_report(o.err, "((ullong)(c_p) > 1000) && ((ullong)(rest_p) > 1000)", kTokensFile);
}

TEST(StrWords, GetCharStepsOverAMultibyteCharacterWithAReport)
{
    GENTEST_MULTIBYTE(mb, "ja_JP.EUC-JP");
    char ch = 0;
    const char *rest = nullptr;
    // The two bytes A4 A2 are one EUC-JP character. Only the first fits into ch, but rest is moved
    // past both, so the next read doesn't begin in the middle of a character.
    Outcome o = run_captured([&] { return gen__str_get_char("  \xA4\xA2z", &ch, &rest); });
    EXPECT_EQ(o.status, 0);
    expect_one_report(o.err, "len==1", kTokensFile);
    EXPECT_EQ(ch, '\xA4');
    EXPECT_STREQ(rest, "z");
}

TEST(StrWords, GetStringAndGetStringQuote)
{
    struct Case {
        bool quote;
        const char *text;
        int out_len;
        int status;
        const char *word;
        const char *rest;
    };
    // out_len excludes the terminator: "word" fits in 4 and fails in 3. The quote variant skips
    // quotes at the start, then copies up to the next quote and steps over it. It doesn't skip
    // leading blanks, so "  'a'" yields two blanks.
    const Case cases[] = {
        {false, "  word rest", 10, 0, "word", " rest"},
        {false, "  word rest", 4, 0, "word", " rest"},
        {false, "  word rest", 3, GEN_STR_FAILED, nullptr, nullptr},
        {false, "", 5, 0, "", ""},
        {false, "   ", 5, 0, "", ""},
        {false, "\tab\ncd", 5, 0, "ab", "\ncd"},
        {true, "'it is' rest", 10, 0, "it is", " rest"},
        {true, "''x'", 10, 0, "x", ""},
        {true, "no quotes", 10, 0, "no quotes", ""},
        {true, "'open", 10, 0, "open", ""},
        {true, "  'a'", 10, 0, "  ", "a'"},
        {true, "'toolong'", 3, GEN_STR_FAILED, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        char out[16] = "unset";
        const char *rest = "unset";
        // Both functions share one signature, so the same table and checks serve for either.
        auto f = c.quote ? gen__str_get_string_quote : gen__str_get_string;
        Outcome o = run_captured([&] { return f(c.text, out, c.out_len, &rest); });
        EXPECT_EQ(o.status, c.status) << c.text;
        if (c.status == 0) {
            EXPECT_EQ(o.err, "");
            EXPECT_STREQ(out, c.word) << c.text;
            EXPECT_STREQ(rest, c.rest) << c.text;
        } else {
            expect_one_report(o.err, "len <= ostr_len", kTokensFile);
            // A word that is too long is refused as a whole; neither the buffer nor the rest
            // pointer is changed.
            EXPECT_STREQ(out, "unset");
            EXPECT_STREQ(rest, "unset");
        }
    }
    const char *check = "str != ((void *)0) && ostr != ((void *)0) && ostr_len > 0";
    char out[4];
    for (auto f : {gen__str_get_string, gen__str_get_string_quote}) {
        // Each call breaks one part of the combined check: null text, null output, zero length.
        // The null rest pointer is not part of that check.
        const std::function<int()> calls[] = {
            [&] { return f(nullptr, out, 3, nullptr); },
            [&] { return f("x", nullptr, 3, nullptr); },
            [&] { return f("x", out, 0, nullptr); },
        };
        for (const auto &call : calls) {
            Outcome o = run_captured(call);
            EXPECT_EQ(o.status, GEN_STR_FAILED);
            expect_one_report(o.err, check, kTokensFile);
        }
    }
}

TEST(StrWords, SkipSpacesAndLinesFromAString)
{
    const char *rest = nullptr;
    ASSERT_EQ(gen__str_skip_spaces(" \t\n x", &rest), 0);
    EXPECT_STREQ(rest, "x");
    Outcome o = run_captured([&] { return gen__str_skip_spaces(nullptr, &rest); });
    EXPECT_EQ(o.status, GEN_STR_FAILED);
    expect_one_report(o.err, "str != ((void *)0)", kTokensFile);

    struct Case {
        const char *text;
        int max;
        int status;
        const char *line;
        const char *next;
    };
    // Here max includes the terminator: "abcdef" needs 7. With 6 the call fails but leaves the cut
    // "abcde" in the buffer and next unchanged. A newline at the very end doesn't announce another
    // line, so next is null.
    const Case cases[] = {
        {"one\ntwo", 10, 0, "one", "two"},
        {"one\n", 10, 0, "one", nullptr},
        {"one", 10, 0, "one", nullptr},
        {"\nx", 10, 0, "", "x"},
        {"", 10, 0, "", nullptr},
        {"abcdef", 7, 0, "abcdef", nullptr},
        {"abcdef\nx", 6, GEN_STR_INTERNAL, "abcde", "unset"},
    };
    for (const Case &c : cases) {
        char line[16];
        const char *next = "unset";
        Outcome r = run_captured([&] { return gen__str_get_line_from_string(c.text, line, c.max, &next); });
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_STREQ(line, c.line) << c.text;
        if (c.next)
            EXPECT_STREQ(next, c.next) << c.text;
        else
            EXPECT_EQ(next, nullptr) << c.text;
        if (c.status)
            expect_one_report(r.err, "i < max_line_len", kTokensFile);
    }
}

/* ----------------------------------------------- groups, quotes, braces */

TEST(StrGroups, ParseGroupParen)
{
    struct Case {
        const char *text;
        const char *open;
        const char *close;
        int name_len, value_len;
        int status;
        const char *name, *value;
        int rest;  // offset of *p afterwards
    };
    // Nested pairs and quoted text hide a closing character, and blanks before the closer stay in
    // the value. Opening and closing characters pair up by position, and those not listed are
    // ordinary text. The lengths exclude the terminator: "123" fits in 3. Text that ends inside
    // the name succeeds with an empty value.
    const Case cases[] = {
        {"(a=1)", "(", ")", 10, 10, 0, "a", "1", 5},
        {"x", "(", ")", 10, 10, 1, nullptr, nullptr, 0},
        {"   ", "(", ")", 10, 10, 0, nullptr, nullptr, 0},
        {"", "(", ")", 10, 10, 0, nullptr, nullptr, 0},
        {"(size = (3 4) )rest", "(", ")", 10, 10, 0, "size", "(3 4) ", 15},
        {"  ( name = \"a ) b\" ) (n=2)", "(", ")", 10, 10, 0, "name", "\"a ) b\" ", 20},
        {"(a=1", "(", ")", 10, 10, 1, nullptr, nullptr, 0},
        {"(a = (1 2)", "(", ")", 10, 10, 1, nullptr, nullptr, 0},
        {"(a=\"x)", "(", ")", 10, 10, 1, nullptr, nullptr, 0},
        {"( a ", "(", ")", 10, 10, 0, "a", "", 4},
        {"(abcdefgh=1)", "(", ")", 4, 10, 1, nullptr, nullptr, 0},
        {"(a=12345)", "(", ")", 10, 3, 1, nullptr, nullptr, 0},
        {"(a=123)", "(", ")", 10, 3, 0, "a", "123", 7},
        {"(v=[1,(2)])x", "([", ")]", 10, 10, 0, "v", "[1,(2)]", 11},
        {"(v=[1])", "(", ")", 10, 10, 0, "v", "[1]", 7},
        {"(v=1])", "([", ")]", 10, 10, 1, nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        const char *p = c.text;
        char name[16] = "unset", value[16] = "unset";
        EXPECT_EQ(gen__str_parse_group_paren(&p, c.open, c.close, name, c.name_len, value, c.value_len), c.status)
            << c.text;
        // After success p stands right behind the closer. After an error, or on a blank text, it
        // has not moved.
        EXPECT_EQ(p - c.text, c.rest) << c.text;
        // A null name marks rows where nothing is promised about the output buffers.
        if (c.name) {
            EXPECT_STREQ(name, c.name) << c.text;
            EXPECT_STREQ(value, c.value) << c.text;
        }
    }
    // Groups one after another.
    const char *p = "(a=1) (b = two)(c=\"3\")";
    std::vector<std::pair<std::string, std::string>> groups;
    char name[8], value[8];
    // Ends because each call moves p past one group and the sample stops right at its last closer.
    // On blanks alone the paren variant above returns 0 without moving p, so such a loop needs
    // text without trailing blanks.
    while (*p) {
        ASSERT_EQ(gen__str_parse_group(&p, name, 7, value, 7), 0);
        groups.emplace_back(name, value);
    }
    EXPECT_EQ(groups, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "two"}, {"c", "\"3\""}}));
    Outcome o = run_captured([&] { return gen__str_parse_group(nullptr, name, 7, value, 7); });
    EXPECT_EQ(o.status, GEN_STR_INTERNAL);
    EXPECT_EQ(gentest::count_of(o.err, ") at gen_str_tokens.cpp"), 1) << o.err;
}

TEST(StrGroups, ProcessQuote)
{
    struct Case {
        const char *text;
        char q, q_new, inner, esc;
        const char *result;
    };
    // Inside quotes, a character equal to the new quote becomes inner, so it can't end the quoted
    // part early: "it's" turns into 'it"s'. Outside quotes it is left alone.
    const Case cases[] = {
        {"say \"it's\" ok", '"', '\'', '"', '\\', "say 'it\"s' ok"},
        {"a\\\"b\"c", '"', '\'', '"', '\\', "a\\'b'c"},  // q is not esc: no escaping
        {"'it''s'", '\'', '"', '\'', '\'', "\"it\"'s\""},
        {"it's", '"', '\'', '"', '\\', "it's"},  // q_new outside quotes stays
        {"x\\\\'a'", '\'', '"', '\'', '\\', "x\\\\\"a\""},
        {"\"a\" \"b\"", '"', '\'', '"', '\\', "'a' 'b'"},
        {"", '"', '\'', '"', '\\', ""},
    };
    for (const Case &c : cases) {
        std::string buf = c.text;
        // Works in place. Each row's result is as long as its input, so the buffer needs no spare
        // room.
        EXPECT_EQ(gen__str_process_quote(buf.data(), c.q, c.q_new, c.inner, c.esc), 0);
        EXPECT_EQ(buf, c.result) << c.text;
    }
    EXPECT_EQ(gen__str_process_quote(nullptr, '"', '\'', '"', '\\'), 0);
}

TEST(StrGroups, AddQuotesAndRemoveBraces)
{
    struct Quote {
        const char *src, *dst;
        int ret;
    };
    // The return value is the index of the closing quote, one less than the new length: "abc"
    // becomes 5 characters and returns 4. Inner quotes get a backslash.
    const Quote quotes[] = {
        {"say \"hi\"", "\"say \\\"hi\\\"\"", 11},
        {"", "\"\"", 1},
        {"abc", "\"abc\"", 4},
        {"\"", "\"\\\"\"", 3},
    };
    for (const Quote &q : quotes) {
        // The caller supplies the space. At worst each character is a quote and doubles, so n
        // characters need 2n + 3 bytes with the outer quotes and the terminator.
        char dst[64];
        EXPECT_EQ(gen__str_add_quotes(q.src, dst), q.ret) << q.src;
        EXPECT_STREQ(dst, q.dst);
    }

    struct Brace {
        const char *text, *braces, *result;
    };
    // The two ends are handled independently, so a lone opening or closing brace is removed too,
    // but only one layer goes: "((x))" becomes "(x)". A null or empty braces argument stands for
    // double quotes.
    const Brace braces[] = {
        {"\"abc\"", nullptr, "abc"}, {"\"abc", nullptr, "abc"}, {"abc\"", "", "abc"},
        {"\"", nullptr, ""},         {"", nullptr, ""},         {"(x)", "()", "x"},
        {"(x)", nullptr, "(x)"},     {"x", "()", "x"},          {"((x))", "()", "(x)"},
        {"(", "()", ""},
    };
    gen_mem_info before = mem_now();
    for (const Brace &b : braces) {
        char *out = nullptr;
        ASSERT_EQ(gen__str_remove_braces(b.text, &out, b.braces), 0);
        EXPECT_STREQ(out, b.result) << b.text;
        GEN_FREE(out);
    }
    expect_same_memory(before, mem_now());
    char *out = reinterpret_cast<char *>(5000);
    EXPECT_EQ(gen__str_remove_braces(nullptr, &out, nullptr), 0);
    EXPECT_EQ(out, nullptr);
    gentest::MemFail fail(1);
    Outcome o = run_captured([&] { return gen__str_remove_braces("x", &out, nullptr); });
    EXPECT_EQ(o.status, GEN_STR_NOMEM);
    expect_one_report(o.err, "*new_str != ((void *)0)", kTokensFile);
}

/* -------------------------------------------------------------- rewriting */

TEST(StrRewrite, SubstInsertAndSubstNl)
{
    char text[] = "a.b.c";
    // Changes the text itself and returns the same pointer, so the call can be nested. Null passes
    // straight through.
    EXPECT_EQ(gen__str_subst(text, '.', '/'), text);
    EXPECT_STREQ(text, "a/b/c");
    EXPECT_EQ(gen__str_subst(nullptr, 'a', 'b'), nullptr);

    struct Ins {
        const char *source;
        int index;
        const char *insert, *result;
    };
    // The index may equal the length, which appends: 6 in "abcdef" is still valid, while 4 in
    // "abc" is rejected below.
    const Ins inserts[] = {
        {"abcdef", 2, "XY", "abXYcdef"},
        {"abcdef", 0, "XY", "XYabcdef"},
        {"abcdef", 6, "XY", "abcdefXY"},
        {"", 0, "", ""},
    };
    for (const Ins &i : inserts) {
        char *out = nullptr;
        ASSERT_EQ(gen__str_insert(i.source, i.index, i.insert, &out), 0);
        EXPECT_STREQ(out, i.result);
        GEN_FREE(out);
    }
    char *out = reinterpret_cast<char *>(5000);
    struct Bad {
        std::function<int()> call;
        const char *text;
    };
    const Bad bads[] = {
        {[&] { return gen__str_insert("abc", 4, "x", &out); }, "index <= ((source)?(int)strlen(source):0)"},
        {[&] { return gen__str_insert("abc", -1, "x", &out); }, "index >= 0"},
        {[&] { return gen__str_insert(nullptr, 0, "x", &out); }, "((ullong)(source) > 1000)"},
        {[&] { return gen__str_insert("abc", 0, nullptr, &out); }, "((ullong)(insert) > 1000)"},
        {[&] { return gen__str_insert("abc", 0, "x", nullptr); }, "((ullong)(updated_p) > 1000)"},
        {[&] { return gen__str_subst_nl(nullptr, &out); }, "((ullong)(text) > 1000) && ((ullong)(new_str) > 1000)"},
    };
    for (const Bad &b : bads) {
        Outcome o = run_captured(b.call);
        EXPECT_EQ(o.status, GEN_STR_INTERNAL) << b.text;
        expect_one_report(o.err, b.text, kTokensFile);
    }
    // Still the marker value: none of the rejected calls wrote to the output.
    EXPECT_EQ(out, reinterpret_cast<char *>(5000));

    // The first pair names its type so that the bare braces after it can take the same one. Each
    // newline becomes two characters, a backslash and an n.
    for (auto [in, expected] : {std::pair{"a\nb\n", "a\\nb\\n"}, {"", ""}, {"plain", "plain"}}) {
        ASSERT_EQ(gen__str_subst_nl(in, &out), 0);
        EXPECT_STREQ(out, expected);
        GEN_FREE(out);
    }
}

TEST(StrRewrite, ReplaceSubst)
{
    struct Case {
        std::string source, s1, s2, result;
    };
    const std::string long_head(5000, 'h');
    // The scan goes left to right and doesn't look again at what it inserted, so "-" to "--" ends
    // and "aaa" with "aa" gives "ba". An empty search text replaces nothing. The long rows make
    // the internal builder grow.
    const Case cases[] = {
        {"a-b-c", "-", "--", "a--b--c"},
        {"aaa", "aa", "b", "ba"},
        {"abc", "x", "y", "abc"},
        {"", "a", "b", ""},
        {"abc", "", "z", "abc"},
        {"xyx", "x", "", "y"},
        {long_head + "-" + long_head, "-", "+", long_head + "+" + long_head},
        {"a", "a", std::string(30000, 'w'), std::string(30000, 'w')},
    };
    for (const Case &c : cases) {
        char *out = nullptr;
        ASSERT_EQ(gen__str_replace_subst(c.source.c_str(), c.s1.c_str(), c.s2.c_str(), &out), 0);
        EXPECT_EQ(std::string(out), c.result) << c.source.substr(0, 20);
        GEN_FREE(out);
    }
    // Only the result is the caller's: the builder stays with the module.
    char *out = nullptr;
    gen__str_replace_subst("a-b", "-", "+", &out);
    GEN_FREE(out);
    // The call before this one made sure the internal builder exists, so the second call may leave
    // no trace once its result is freed.
    gen_mem_info before = mem_now();
    gen__str_replace_subst("a-b", "-", "+", &out);
    GEN_FREE(out);
    expect_same_memory(before, mem_now());
    Outcome o = run_captured([&] { return gen__str_replace_subst("a", nullptr, "b", &out); });
    EXPECT_EQ(o.status, GEN_STR_INTERNAL);
    EXPECT_EQ(gentest::count_of(o.err, ") at gen_str_tokens.cpp"), 1) << o.err;
}

TEST(StrRewrite, BreakLong)
{
    struct Case {
        const char *text;
        int lmax;
        const char *result;
    };
    // A break replaces the last blank that fits. A word without one is cut hard with "-" and a
    // newline, and that hyphen is not counted: a limit of 6 gives a line of 7. Newlines already in
    // the text restart the count.
    const Case cases[] = {
        {"aaaa bbbb", 6, "aaaa\nbbbb"},
        {"aaaaaaaa", 6, "aaaaaa-\naa"},
        {"aaaaaa bbb", 6, "aaaaaa\nbbb"},
        {"ab cd ef gh", 5, "ab cd\nef gh"},
        {"short\nlines ok", 6, "short\nlines\nok"},
        {"abc", 1, "a-\nb-\nc"},
        {"abc", 3, "abc"},
        {"", 4, ""},
        {"one two three four", 9, "one two\nthree\nfour"},
    };
    for (const Case &c : cases) {
        // Hard breaks lengthen the text in place, two characters for each: "abc" at limit 1 grows
        // from 3 to 7. The buffer therefore needs spare room.
        char buf[64] = {};
        strcpy(buf, c.text);
        EXPECT_EQ(gen__str_break_long(buf, c.lmax), 0);
        EXPECT_STREQ(buf, c.result) << c.text << " / " << c.lmax;
    }
    char buf[] = "unchanged text";
    Outcome o = run_captured([&] { return gen__str_break_long(buf, 0); });
    EXPECT_EQ(o.status, GEN_STR_INTERNAL);
    expect_one_report(o.err, "lmax > 0", kTokensFile);
    EXPECT_STREQ(buf, "unchanged text");
}

/* ----------------------------------------------------- multibyte texts */

TEST(StrTokensMultibyte, TrailBytesAreNotDelimitersOrQuotes)
{
    GENTEST_MULTIBYTE(mb, "ja_JP.SJIS");
    // 0x95 0x5C is one Shift_JIS character whose second byte is '\'.
    std::string text = "\x95\x5C\\x";
    std::string buf = text;
    Strings got;
    // A scan byte by byte would take the 5C inside the character for a delimiter and cut the
    // character in two. Only the separate backslash after it may split.
    for (char *t = gen__str_tok(buf.data(), '\\'); t; t = gen__str_tok(nullptr, '\\'))
        got.emplace_back(t);
    EXPECT_EQ(got, (Strings{"\x95\x5C", "x"}));
    EXPECT_EQ(split(gen__str_list_complete_text, "\\\x95\x5C\\\\x", "\\"), (Strings{"", "\x95\x5C", "", "x"}));
    // The trail byte and the real backslash have the same value, but only the second one may
    // become a slash.
    char sub[] = "\x95\x5C\\";
    gen__str_subst(sub, '\\', '/');
    EXPECT_STREQ(sub, "\x95\x5C/");
}

TEST(StrTokensMultibyte, BreakLongCountsCharacters)
{
    GENTEST_MULTIBYTE(mb, "ja_JP.EUC-JP");
    // Three characters in six bytes. With a limit of 2 the first line holds two characters, that
    // is four bytes; counting bytes would break after the first character.
    char buf[64] = "\xA4\xA2\xA4\xA2\xA4\xA2";
    ASSERT_EQ(gen__str_break_long(buf, 2), 0);
    EXPECT_STREQ(buf, "\xA4\xA2\xA4\xA2-\n\xA4\xA2");
}
