// Integer hash tables and index lists: handles and slot reuse, lookup and
// add, removal with entry recycling, growth, the reports of bad input, and
// that destroying gives back what creating and adding took.
#include <gen.h>
#include <gen_test.h>
#include <mem_fail.h>

#include <gtest/gtest.h>

#include "containers/gen_sort_internal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using gentest::expect_same_memory;
using gentest::FdCapture;
using gentest::mem_now;
using gentest::Outcome;
using gentest::regex_escape;
using gentest::run_captured;

// Exactly one internal-error report, quoting cond, made in gen_sort.cpp.
void expect_one_report(const std::string &err, const std::string &cond)
{
    // The source name is part of what is matched, so a report raised in another file fails here
    // even when its condition text is right. The keyed tables and the index tables have their own
    // wrappers further down that differ just in that name.
    gentest::expect_one_report(err, cond, "gen_sort.cpp");
}

// Returns the new handle for the caller to destroy. The preset -7 is no possible handle, so a
// create that reports success without writing its output shows up in the caller's next check.
// Failures are EXPECTs because a gtest ASSERT returns without a value and cannot be used in a
// function that returns one.
int create(int buckets, int entries = 0)
{
    int hd = -7;
    EXPECT_EQ(gen__sort_hcreate(buckets, entries, &hd), 0);
    return hd;
}

// Adds key (add 1) and returns whether it was there before.
bool add(int hd, int key, int value)
{
    // The preset 2 counts as "was there" in the return below, so a call that forgot to write the
    // flag makes an EXPECT_FALSE on a first add fail.
    unsigned char found = 2;
    EXPECT_EQ(gen__sort_hadd(hd, key, value, 1, &found, nullptr), 0);
    return found != 0;
}

// Pure lookup: the stored value, or nothing.
std::optional<int> find(int hd, int key)
{
    unsigned char found = 2;
    // If the table said "found" without storing a value, this odd number would be returned and
    // would differ from what the tests expect. The lookup passes 0 as the add flag, so it leaves
    // the table as it was.
    int value = -12345;
    EXPECT_EQ(gen__sort_hadd(hd, key, 0, 0, &found, &value), 0);
    if (!found)
        return std::nullopt;
    return value;
}

// Tells whether the key was there to be removed. Deleting an absent key is no error: the status is
// still 0 and just the flag differs.
bool del(int hd, int key)
{
    unsigned char found = 2;
    EXPECT_EQ(gen__sort_hdel(hd, key, &found), 0);
    return found != 0;
}

// Reports quote the checked condition after macro expansion, so these texts must match the check's
// expression to the last parenthesis. Rewording a check in the tested source means changing the
// text here too.
const char *kHashRange = "((((hd) - 20000)) >= 0 && (((hd) - 20000)) < (hash_table_num))";
// hdel tests its output pointer in the same condition as the handle range, so both a bad handle
// and a null found pointer give this one longer text.
const char *kHashRangeFound =
    "((((hd) - 20000)) >= 0 && (((hd) - 20000)) < (hash_table_num)) && ((ullong)(found_p) > 1000)";
// The null test and the magic test form one condition, so a null list and a record with the wrong
// magic are reported alike.
const char *kListCheck = "ind_list != ((void *)0) && ind_list->magic == 12121212";

}  // namespace

/* ------------------------------------------------------------ hash tables */

TEST(HashTable, FirstHandleIs20000AndAFreedSlotsHandleComesBack)
{
    // Declarators are initialised from left to right, so a surely gets the first slot. A handle is
    // 20000 plus the slot index, which makes these numbers depend on no table being live when the
    // test starts.
    int a = create(10), b = create(10), c = create(10);
    EXPECT_EQ(a, 20000);
    EXPECT_EQ(b, 20001);
    EXPECT_EQ(c, 20002);
    EXPECT_EQ(gen__sort_hdestroy(b), 0);
    // The freed slot 1 is taken before a new one is opened. Later the freed slot 0 comes back as
    // 20000, and with no free slot left the next create opens slot 3, handle 20003.
    EXPECT_EQ(create(10), 20001);
    EXPECT_EQ(gen__sort_hdestroy(a), 0);
    EXPECT_EQ(create(3), 20000);
    EXPECT_EQ(create(3), 20003);
    // The next tests count handles from 20000 again.
    for (int hd = 20000; hd <= 20003; hd++)
        EXPECT_EQ(gen__sort_hdestroy(hd), 0);
}

TEST(HashTable, ManyTablesGrowTheDescriptorArrayAndStayApart)
{
    GENTEST_IN_FRESH_PROCESS();   // counts handles and descriptors from the start
    std::vector<int> hds;
    for (int i = 0; i < 50; i++) {
        // Bucket counts run from 1 to 7, so neighbouring tables differ in shape as well as in
        // content.
        hds.push_back(create(1 + i % 7));
        // The check is fatal because a wrong handle here would make the lookups below meaningless.
        ASSERT_EQ(hds.back(), 20000 + i);
        // Every table gets the same key with its own number as value, so a mix-up between two
        // descriptors shows as a wrong value instead of a missing key.
        add(hds.back(), 1, i);
    }
    // The lookups wait until all 50 tables exist, so the early ones are read after the descriptor
    // array has grown past them.
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(find(hds[i], 1), i);
    for (int hd : hds)
        EXPECT_EQ(gen__sort_hdestroy(hd), 0);
}

TEST(HashTable, AddOfAnExistingKeyKeepsAndReturnsTheOldValue)
{
    int hd = create(16);
    EXPECT_FALSE(add(hd, 5, 50));
    // Both outputs start at 0, so the 1 and the 50 checked below must have been written by the
    // call. The 99 offered here is dropped: an add to a key that is present acts as a lookup,
    // unlike gen__sort_tadd, which replaces the value.
    unsigned char found = 0;
    int value = 0;
    EXPECT_EQ(gen__sort_hadd(hd, 5, 99, 1, &found, &value), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(value, 50);
    EXPECT_EQ(find(hd, 5), 50);
    // The value pointer is optional.
    EXPECT_EQ(gen__sort_hadd(hd, 5, 1, 1, &found, nullptr), 0);
    EXPECT_EQ(found, 1);
    gen__sort_hdestroy(hd);
}

TEST(HashTable, AnyAddOtherThanOneIsAPureLookup)
{
    int hd = create(8);
    for (int flag : {0, 2, -1, 100}) {
        // The flag starts at 1 and has to be cleared, while the 77 has to survive: on a miss the
        // table writes the flag but not the value.
        unsigned char found = 1;
        int value = 77;
        EXPECT_EQ(gen__sort_hadd(hd, 42, 9, flag, &found, &value), 0) << flag;
        EXPECT_EQ(found, 0) << flag;
        EXPECT_EQ(value, 77) << "value untouched when absent, add " << flag;
    }
    // Shows that none of the four calls stored the key on the way.
    EXPECT_EQ(find(hd, 42), std::nullopt);
    gen__sort_hdestroy(hd);
}

TEST(HashTable, EveryKeyIsValidNegativeAndExtremeOnesIncluded)
{
    // -1 is 4294967295 as a bucket number: bucket 5 of 10, shared with 5 and 15.
    int hd = create(10);
    // Taken as unsigned numbers in the same way, -10 is 4294967286 and falls into bucket 6, not 0,
    // and INT_MIN is 2147483648 in bucket 8. INT_MAX and 1000000007 both end in 7 and share a
    // bucket, so extreme keys also meet in one chain.
    const int keys[] = {-1, 5, 15, INT_MIN, INT_MAX, 0, -10, 4, 1000000007};
    for (size_t i = 0; i < std::size(keys); i++)
        EXPECT_FALSE(add(hd, keys[i], static_cast<int>(i) * 3)) << keys[i];
    // A second loop, so that each key is looked up with all the others present. The values are
    // three times the index: key 5 has 3 and key 15 has 6, which the checks after the delete rely
    // on.
    for (size_t i = 0; i < std::size(keys); i++)
        EXPECT_EQ(find(hd, keys[i]), static_cast<int>(i) * 3) << keys[i];
    EXPECT_TRUE(del(hd, -1));
    EXPECT_EQ(find(hd, -1), std::nullopt);
    EXPECT_EQ(find(hd, 5), 3);
    EXPECT_EQ(find(hd, 15), 6);
    gen__sort_hdestroy(hd);
}

TEST(HashTable, DeletingFromTheMiddleOfAChainKeepsTheOthers)
{
    // 3, 13 and 23 share one bucket of ten; each position of the chain in turn.
    for (int victim : {3, 13, 23}) {
        // A new table for each victim keeps the chain the same three entries long. Trying all
        // three victims covers the first, middle and last link whichever end of the chain new
        // entries join.
        int hd = create(10);
        add(hd, 3, 30);
        add(hd, 13, 130);
        add(hd, 23, 230);
        EXPECT_TRUE(del(hd, victim));
        // A second delete must report a miss; an entry left linked after the first one would be
        // found again here.
        EXPECT_FALSE(del(hd, victim));
        for (int key : {3, 13, 23}) {
            // The gtest macros are built to stand as the bare branches of an if/else, so no braces
            // are needed.
            if (key == victim)
                EXPECT_EQ(find(hd, key), std::nullopt);
            else
                EXPECT_EQ(find(hd, key), key * 10) << "victim " << victim;
        }
        // The deleted key can come back with a new value.
        EXPECT_FALSE(add(hd, victim, 1));
        // Reads 1 and not the former value, so an entry that is used again does not carry its old
        // value along.
        EXPECT_EQ(find(hd, victim), 1);
        gen__sort_hdestroy(hd);
    }
}

TEST(HashTable, DeleteOfAMissingKeyReportsNotFound)
{
    int hd = create(4);
    // The bucket is still empty here, so the delete has to cope with a chain that has no entry at
    // all.
    EXPECT_FALSE(del(hd, 1));
    add(hd, 1, 1);
    EXPECT_FALSE(del(hd, 5));  // same bucket, other key
    EXPECT_EQ(find(hd, 1), 1);
    gen__sort_hdestroy(hd);
}

TEST(HashTable, AnAddAfterADeleteReusesTheDeletedEntry)
{
    // Room for exactly two entries, so that the third live key decides between reuse and growth.
    int hd = create(10, 2);
    add(hd, 1, 1);
    add(hd, 2, 2);  // the entry array is now full
    EXPECT_TRUE(del(hd, 1));
    // Measured after the delete, because a delete may allocate too: the record of freed entries
    // needs memory, as the allocation failure test below shows.
    gen_mem_info before = mem_now();
    add(hd, 7, 70);  // takes the freed entry: no growth
    expect_same_memory(before, mem_now());
    add(hd, 8, 80);  // no free entry left: the array grows
    EXPECT_GT(mem_now().alloc_size, before.alloc_size);
    EXPECT_EQ(find(hd, 7), 70);
    EXPECT_EQ(find(hd, 8), 80);
    // Key 2 was stored before the array grew, so this shows that entries and the links between
    // them survive the move.
    EXPECT_EQ(find(hd, 2), 2);
    EXPECT_EQ(find(hd, 1), std::nullopt);
    gen__sort_hdestroy(hd);
}

TEST(HashTable, TheEntryArrayStartsAtOneHundredEntries)
{
    // With 0 entries asked for, create sets up the buckets alone and the entry array waits for the
    // first add.
    int hd = create(50, 0);
    gen_mem_info empty = mem_now();
    add(hd, 0, 0);
    gen_mem_info first = mem_now();
    // Exactly one more allocation: the entry array. Had create made it already, the count would
    // not change here.
    EXPECT_EQ(first.alloc_num, empty.alloc_num + 1);
    for (int k = 1; k < 100; k++)
        add(hd, k, k);
    // Keys 0 to 99 fill the 100 entries without touching memory. The key 100 that follows is entry
    // number 101 and forces the growth, which is judged by size because growing may replace a
    // block and leave the count as it was.
    expect_same_memory(first, mem_now());
    add(hd, 100, 100);
    EXPECT_GT(mem_now().alloc_size, first.alloc_size);
    gen__sort_hdestroy(hd);
}

TEST(HashTable, ClearEmptiesButKeepsTheAllocations)
{
    // Thirty keys in a table made for ten, so the entry array has already grown when it is
    // cleared.
    int hd = create(7, 10);
    for (int k = 0; k < 30; k++)
        add(hd, k, k + 1);
    // Leaves a freed entry on record before the clear. If the clear kept that record, the same
    // entry could be handed out twice in the refill below.
    del(hd, 4);
    gen_mem_info full = mem_now();
    EXPECT_EQ(gen__sort_hclear(hd), 0);
    expect_same_memory(full, mem_now());
    for (int k = 0; k < 30; k++)
        EXPECT_EQ(find(hd, k), std::nullopt);
    // Thirty new keys need the room of the first thirty, so the refill also shows that the clear
    // made every entry available again.
    for (int k = 100; k < 130; k++)
        EXPECT_FALSE(add(hd, k, -k));
    for (int k = 100; k < 130; k++)
        EXPECT_EQ(find(hd, k), -k);
    expect_same_memory(full, mem_now());
    gen__sort_hdestroy(hd);
}

TEST(HashTable, DestroyGivesBackWhatCreateAndAddTook)
{
    // The descriptor array lives on; make it exist before measuring.
    gen__sort_hdestroy(create(1));
    gen_mem_info before = mem_now();
    // The small entry count makes the array grow many times on the way to 20000 keys, so the
    // blocks given up during growth are counted as well.
    int hd = create(1000, 10);
    for (int k = 0; k < 20000; k++)
        add(hd, k * 7, k);
    for (int k = 0; k < 20000; k += 2)
        del(hd, k * 7);
    // None of these keys is present: 0 was deleted as k = 0 in the loop above and the rest are
    // negative. The 500 adds therefore draw on the 10000 freed entries.
    for (int k = 0; k < 500; k++)
        add(hd, -k, k);
    EXPECT_GT(mem_now().alloc_size, before.alloc_size);
    EXPECT_EQ(gen__sort_hdestroy(hd), 0);
    expect_same_memory(before, mem_now());

    // The same balance through the variant that takes the handle's address, which also sets the
    // variable to 0.
    int hd2 = create(3, 5);
    add(hd2, 1, 1);
    EXPECT_EQ(gen__sort_hdestroy2(&hd2), 0);
    EXPECT_EQ(hd2, 0);
    expect_same_memory(before, mem_now());

    // A table that never held an entry, and a list that never held a value,
    // go quietly.
    int bare = create(2, 0);
    // Captured to check for silence: with neither keys nor an entry array, the destroy has nothing
    // to release there and must not print a complaint.
    Outcome o = run_captured([&] { return gen__sort_hdestroy(bare); });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    gen_ind_list l;
    gen__sort_ind_list_construct(&l, 0, 1);
    Outcome q = run_captured([&] { return gen__sort_ind_list_destruct(&l); });
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.err, "");
    expect_same_memory(before, mem_now());
}

TEST(HashTable, Destroy2ZeroesTheVariableAndIgnoresWhatIsNoTable)
{
    int hd = create(5);
    add(hd, 1, 1);
    // A copy is handed over because destroy2 zeroes the variable it is given; hd keeps the old
    // handle for the call on the freed slot below.
    int var = hd;
    EXPECT_EQ(gen__sort_hdestroy2(&var), 0);
    EXPECT_EQ(var, 0);
    // The slot number is still in range after the destroy, so it is the busy flag that turns the
    // stale handle away.
    Outcome o = run_captured([&] { unsigned char f; return gen__sort_hadd(hd, 1, 0, 0, &f, nullptr); });
    EXPECT_EQ(o.status, GEN_SORT_INTERNAL);
    expect_one_report(o.err, "htable->busy");

    // Values below the range, in it but freed, and beyond it. Here destroy2 succeeds quietly and
    // clears the variable, where plain hdestroy reports a bad handle, so a variable can go through
    // it twice.
    for (int value : {0, 5, 19999, 20000 /* freed */, 20001, 25000, 30000, -20000, INT_MIN}) {
        int v = value;
        Outcome q = run_captured([&] { return gen__sort_hdestroy2(&v); });
        EXPECT_EQ(q.status, 0) << value;
        EXPECT_EQ(v, 0) << value;
        EXPECT_EQ(q.err, "") << value;
    }
    // The leniency is for the value alone. The address is still checked, since there is no
    // variable to clear.
    Outcome n = run_captured([] { return gen__sort_hdestroy2(nullptr); });
    EXPECT_EQ(n.status, GEN_SORT_INTERNAL);
    expect_one_report(n.err, "((ullong)(td_p) > 1000)");
}

TEST(HashTable, InvalidHandlesAreReportedForEveryOperation)
{
    GENTEST_IN_FRESH_PROCESS();   // counts handles and descriptors from the start
    int live = create(4);   // 20000
    int freed = create(4);  // 20001
    gen__sort_hdestroy(freed);
    add(live, 1, 1);

    // The lambdas capture nothing, so they convert to plain function pointers. Each operation
    // carries its own range text because hdel checks its output pointer together with the handle.
    struct Op {
        const char *name;
        int (*call)(int hd);
        const char *range_text;
    };
    const Op ops[] = {
        {"hadd", [](int hd) { unsigned char f = 9; int v = 9; return gen__sort_hadd(hd, 1, 1, 1, &f, &v); },
         kHashRange},
        {"hdel", [](int hd) { unsigned char f = 9; return gen__sort_hdel(hd, 1, &f); }, kHashRangeFound},
        {"hclear", [](int hd) { return gen__sort_hclear(hd); }, kHashRange},
        {"hdestroy", [](int hd) { return gen__sort_hdestroy(hd); }, kHashRange},
    };
    struct Bad {
        int hd;
        bool busy_check;  // in range but free: the busy check fails
    };
    // With two slots ever used, 20002 is the first handle past the count. This is why the test
    // needs its own process: with more slots left over from other tests, 20002 would be in range
    // and fail the busy check instead.
    const Bad bads[] = {{0, false}, {19999, false}, {-1, false}, {20002, false},
                        {INT_MAX, false}, {INT_MIN, false}, {freed, true}};
    for (const Op &op : ops) {
        for (const Bad &bad : bads) {
            // Each call runs on its own, so each of the 28 pairs of operation and handle must give
            // exactly one report, without a follow-up from a later check.
            Outcome o = run_captured([&] { return op.call(bad.hd); });
            EXPECT_EQ(o.status, GEN_SORT_INTERNAL) << op.name << " " << bad.hd;
            expect_one_report(o.err, bad.busy_check ? "htable->busy" : op.range_text);
        }
    }
    // The table next to the freed slot was neither cleared nor destroyed by any of the refused
    // calls.
    EXPECT_EQ(find(live, 1), 1);
    gen__sort_hdestroy(live);
}

TEST(HashTable, BadArgumentsAreReportedAndLeaveOutputsAlone)
{
    // The calls here capture local variables, so they need std::function and not the plain
    // pointers of the test above.
    struct Case {
        const char *what;
        std::function<int()> call;
        const char *text;
    };
    int hd_out = 4242;
    int hd = create(4);
    add(hd, 3, 33);
    int value = 4242;
    // The address 1000 is the largest that the check "> 1000" refuses, so the case stands right on
    // the limit. The hadd case passes a good value pointer and an existing key, so that value
    // would become 33 if the lookup ran before the check.
    const Case cases[] = {
        {"no buckets", [&] { return gen__sort_hcreate(0, 5, &hd_out); }, "nhe > 0 && ((ullong)(hd_p) > 1000)"},
        {"negative buckets", [&] { return gen__sort_hcreate(-3, 5, &hd_out); },
         "nhe > 0 && ((ullong)(hd_p) > 1000)"},
        {"null handle out", [&] { return gen__sort_hcreate(4, 5, nullptr); },
         "nhe > 0 && ((ullong)(hd_p) > 1000)"},
        {"small handle out", [&] { return gen__sort_hcreate(4, 5, reinterpret_cast<int *>(1000)); },
         "nhe > 0 && ((ullong)(hd_p) > 1000)"},
        {"hadd null found", [&] { return gen__sort_hadd(hd, 3, 1, 1, nullptr, &value); },
         "((ullong)(found_p) > 1000)"},
        {"hdel null found", [&] { return gen__sort_hdel(hd, 3, nullptr); }, kHashRangeFound},
    };
    for (const Case &c : cases) {
        Outcome o = run_captured(c.call);
        EXPECT_EQ(o.status, GEN_SORT_INTERNAL) << c.what;
        expect_one_report(o.err, c.text);
    }
    EXPECT_EQ(hd_out, 4242);
    EXPECT_EQ(value, 4242);
    EXPECT_EQ(find(hd, 3), 33) << "the failed hdel removed nothing";
    gen__sort_hdestroy(hd);
}

TEST(HashTable, AllocationFailuresLeaveEverythingAsItWas)
{
    GENTEST_IN_FRESH_PROCESS();   // counts handles and descriptors from the start
    // The text of the check in the growth code, as opposed to the checks of the two blocks that a
    // create asks for itself.
    const char *grow = "((ullong)(_new_buf) > 1000)";
    int hd = 4242;
    {
        // The first table of the process needs the descriptor array.
        gentest::MemFail fail(1);
        // No table was made in this process yet, so the first allocation is the one for the
        // descriptors. Any earlier create would turn this into a different failure.
        Outcome o = run_captured([&] { return gen__sort_hcreate(4, 4, &hd); });
        EXPECT_EQ(o.status, GEN_SORT_NOMEM);
        expect_one_report(o.err, grow);
    }
    // Creating and destroying one table leaves the descriptor array in place, so that the memory
    // compared below is that of the tables alone.
    gen__sort_hdestroy(create(1));
    gen_mem_info before = mem_now();
    struct Case {
        int fail_at;
        const char *text;
    };
    // A create asks for he first and e second, so failing the first or the second allocation picks
    // the check that reports. Entries are asked for on purpose: with 0 there would be no second
    // allocation.
    for (Case c : {Case{1, "((ullong)(htable->he) > 1000)"}, Case{2, "((ullong)(htable->e) > 1000)"}}) {
        gentest::MemFail fail(c.fail_at);
        Outcome o = run_captured([&] { return gen__sort_hcreate(4, 4, &hd); });
        EXPECT_EQ(o.status, GEN_SORT_NOMEM);
        expect_one_report(o.err, c.text);
        EXPECT_EQ(hd, 4242);
    }
    // When the second allocation fails, the first has already succeeded; the balance holds only if
    // the failed create returns it.
    expect_same_memory(before, mem_now());
    // Room for a single entry, so that the one add that follows fills the table and the next one
    // has to grow it.
    EXPECT_EQ(create(4, 1), 20000) << "the slot of a failed create is free";

    add(20000, 1, 10);
    unsigned char found = 9;
    {
        gentest::MemFail fail(1);
        Outcome o = run_captured([&] { return gen__sort_hadd(20000, 2, 20, 1, &found, nullptr); });
        EXPECT_EQ(o.status, GEN_SORT_NOMEM);
        expect_one_report(o.err, grow);
        // Besides the report of the growth itself, the calling function leaves a trace line with
        // its own module. The line number is matched as any digits, so edits to the source do not
        // break the test.
        EXPECT_TRUE(std::regex_search(o.err, std::regex(R"(Status raised : module - gen_sort\.cpp, line - \d+)")))
            << o.err;
        // Arms the same object again for the next allocation, because the failed add has used up
        // the first setting.
        fail.fail_at(1);
        // Even a delete can run out of memory, as it has to record the freed entry. It must make
        // room for the record before unlinking anything, or key 1 would be gone after the failure.
        Outcome d = run_captured([&] { return gen__sort_hdel(20000, 1, &found); });
        EXPECT_EQ(d.status, GEN_SORT_NOMEM);
        expect_one_report(d.err, grow);
    }
    // Still the preset 9: neither failed call wrote its output.
    EXPECT_EQ(found, 9);
    EXPECT_EQ(find(20000, 1), 10);
    EXPECT_EQ(find(20000, 2), std::nullopt);
    // With the failure over, the same two operations succeed, which shows that the failed attempts
    // left no half-made state in the table.
    EXPECT_FALSE(add(20000, 2, 20));
    EXPECT_TRUE(del(20000, 1));
    EXPECT_EQ(find(20000, 2), 20);
    gen__sort_hdestroy(20000);
    expect_same_memory(before, mem_now());
}

TEST(HashTable, RandomOperationsAgreeWithAStandardMap)
{
    // A fixed seed gives the same sequence in every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    // One bucket puts all keys into a single chain, 13 gives long chains, and 1024 is more than
    // the 600 possible keys.
    for (int buckets : {1, 13, 1024}) {
        // The odd counts 1 and 13 start without an entry array and the even 1024 starts with 50
        // entries, so both ways of starting are covered.
        int hd = create(buckets, buckets % 2 ? 0 : 50);
        std::unordered_map<int, int> ref;
        for (int step = 0; step < 20000; step++) {
            // Keys from -300 to 299. With so few of them, 20000 steps hit present and absent keys
            // often, and negative ones too.
            int key = static_cast<int>(rng() % 600) - 300;
            int value = static_cast<int>(rng());
            // Two of the four outcomes add, one deletes and one looks up. Adds outnumber deletes,
            // so the table fills up while entries keep being recycled.
            switch (rng() % 4) {
            case 0:
            case 1: {
                bool was = ref.count(key) != 0;
                unsigned char found = 2;
                int got = 0;
                ASSERT_EQ(gen__sort_hadd(hd, key, value, 1, &found, &got), 0);
                ASSERT_EQ(found != 0, was);
                // An add to a present key returns the old value, so the reference is written only
                // when the key is new.
                if (was)
                    ASSERT_EQ(got, ref[key]);
                else
                    ref[key] = value;
                break;
            }
            case 2:
                ASSERT_EQ(del(hd, key), ref.erase(key) != 0);
                break;
            default: {
                auto it = ref.find(key);
                ASSERT_EQ(find(hd, key), it == ref.end() ? std::nullopt : std::optional<int>(it->second));
            }
            }
        }
        // A last pass over the reference finds keys that went missing without a later step asking
        // for them.
        for (auto [k, v] : ref)
            ASSERT_EQ(find(hd, k), v);
        gen__sort_hdestroy(hd);
    }
}

/* ------------------------------------------------------------ index lists */

namespace {

std::vector<int> values(const gen_ind_list &l)
{
    // Works for a list without storage too: a null pointer plus 0 is valid in C++, so the range is
    // empty.
    return std::vector<int>(l.ind, l.ind + l.num);
}

}  // namespace

TEST(IndList, GrowsByItsStepThenByDoubling)
{
    gen_ind_list l;
    // With no room asked for, construct allocates nothing and ind stays null; the step of 4 is
    // only remembered for the first add.
    ASSERT_EQ(gen__sort_ind_list_construct(&l, 0, 4), 0);
    EXPECT_EQ(l.ind, nullptr);
    EXPECT_EQ(l.num, 0);
    EXPECT_EQ(l.alloc, 0);
    EXPECT_EQ(l.add_alloc, 4);
    EXPECT_EQ(l.magic, 12121212);
    // Capacity after each add: room for 4 first, then 4 + max(4, 8), 12 + 24.
    const int expected[] = {4, 4, 4, 4, 12, 12, 12, 12, 12, 12, 12, 12, 36};
    // Each growth adds the larger of the step and twice the present capacity. The adds that
    // trigger it are the 1st, the 5th and the 13th, which is why the loop makes 13 of them.
    for (int i = 0; i < static_cast<int>(std::size(expected)); i++) {
        ASSERT_EQ(gen__sort_ind_list_add(&l, i * 10), 0);
        EXPECT_EQ(l.alloc, expected[i]) << "after add " << i + 1;
    }
    EXPECT_EQ(l.num, 13);
    EXPECT_EQ(values(l)[12], 120);
    EXPECT_EQ(gen__sort_ind_list_destruct(&l), 0);
}

TEST(IndList, ConstructWithRoomAndClearKeepsIt)
{
    gen_ind_list l;
    ASSERT_EQ(gen__sort_ind_list_construct(&l, 3, 1), 0);
    EXPECT_NE(l.ind, nullptr);
    EXPECT_EQ(l.alloc, 3);
    for (int v : {1, 2, 3})
        gen__sort_ind_list_add(&l, v);
    EXPECT_EQ(l.alloc, 3);
    gen__sort_ind_list_add(&l, 4);  // 3 + max(1, 6)
    EXPECT_EQ(l.alloc, 9);
    // Kept to show that clear resets the count alone: the same block stays in use and not an equal
    // new one.
    int32_t *kept = l.ind;
    EXPECT_EQ(gen__sort_ind_list_clear(&l), 0);
    EXPECT_EQ(l.num, 0);
    EXPECT_EQ(l.alloc, 9);
    EXPECT_EQ(l.ind, kept);
    gen__sort_ind_list_destruct(&l);
}

// The cases cover matches at both ends and in the middle, nothing but matches, no match, an empty
// list without storage, and -1 as an ordinary value.
TEST(IndList, DeleteRemovesEveryOccurrenceInOrder)
{
    struct Case {
        std::vector<int> in;
        int value;
        std::vector<int> out;
    };
    const Case cases[] = {
        {{7, 1, 7, 2, 7}, 7, {1, 2}},
        {{7, 7, 7}, 7, {}},
        {{1, 2, 3}, 9, {1, 2, 3}},
        {{}, 1, {}},
        {{-1, 0, -1, 5}, -1, {0, 5}},
    };
    for (const Case &c : cases) {
        gen_ind_list l;
        gen__sort_ind_list_construct(&l, 0, 2);
        for (int v : c.in)
            gen__sort_ind_list_add(&l, v);
        EXPECT_EQ(gen__sort_ind_list_del(&l, c.value), 0);
        // Compares the whole list, so both the order of the remaining values and the new count are
        // checked.
        EXPECT_EQ(values(l), c.out);
        gen__sort_ind_list_destruct(&l);
    }
}

TEST(IndList, DupMakesAnIndependentCopy)
{
    // dst is handed to dup without being constructed: dup sets up the whole record. A list that
    // already owns storage must be destructed first, or its block is lost.
    gen_ind_list src, dst;
    gen__sort_ind_list_construct(&src, 5, 3);
    gen__sort_ind_list_add(&src, 5);
    gen__sort_ind_list_add(&src, 6);
    ASSERT_EQ(gen__sort_ind_list_dup(&src, &dst), 0);
    EXPECT_EQ(values(dst), (std::vector<int>{5, 6}));
    // The copy takes over the capacity of 5, not the count of 2, so it can take three more values
    // before it grows.
    EXPECT_EQ(dst.alloc, 5);
    EXPECT_EQ(dst.add_alloc, 3);
    EXPECT_EQ(dst.magic, 12121212);
    EXPECT_NE(dst.ind, src.ind);
    // Each side is changed in turn, the copy by an add and the source by a delete, so shared
    // storage would show up in one of the two comparisons below.
    gen__sort_ind_list_add(&dst, 7);
    gen__sort_ind_list_del(&src, 5);
    EXPECT_EQ(values(src), (std::vector<int>{6}));
    EXPECT_EQ(values(dst), (std::vector<int>{5, 6, 7}));
    gen__sort_ind_list_destruct(&src);
    gen__sort_ind_list_destruct(&dst);

    // An empty list without an allocation copies as one.
    gen_ind_list e, e2;
    // Here dup has no block to copy and must not take the null ind for a failed allocation.
    gen__sort_ind_list_construct(&e, 0, 1);
    ASSERT_EQ(gen__sort_ind_list_dup(&e, &e2), 0);
    EXPECT_EQ(e2.ind, nullptr);
    EXPECT_EQ(e2.num, 0);
    gen__sort_ind_list_destruct(&e);
    gen__sort_ind_list_destruct(&e2);
}

TEST(IndList, DestructGivesBackWhatConstructAddAndDupTook)
{
    gen_mem_info before = mem_now();
    gen_ind_list a, b;
    // Many growth steps lie between 10 and 5000 values, so blocks replaced on the way would be
    // missed at the end if they were not released.
    gen__sort_ind_list_construct(&a, 10, 7);
    for (int i = 0; i < 5000; i++)
        gen__sort_ind_list_add(&a, i);
    gen__sort_ind_list_dup(&a, &b);
    EXPECT_GT(mem_now().alloc_num, before.alloc_num);
    EXPECT_EQ(gen__sort_ind_list_destruct(&a), 0);
    EXPECT_EQ(gen__sort_ind_list_destruct(&b), 0);
    expect_same_memory(before, mem_now());
    // The record is zeroed and destructs again harmlessly.
    gen_ind_list zero{};
    // Comparing all bytes shows that the magic and the step are cleared as well. The other list
    // calls then refuse the record, while a second destruct still accepts it.
    EXPECT_EQ(memcmp(&a, &zero, sizeof a), 0);
    EXPECT_EQ(gen__sort_ind_list_destruct(&a), 0);
}

TEST(IndList, AllocationFailuresLeaveTheRecordsAlone)
{
    gen_mem_info before = mem_now();
    gen_ind_list l;
    // Without storage the very first add has to allocate, which gives the failure below its
    // target.
    gen__sort_ind_list_construct(&l, 0, 4);
    gen_ind_list copy{};
    gen_ind_list fresh{};
    {
        // Two calls in a row must meet a failing allocation under this one object, hence the
        // second argument; the other tests here fail a single allocation and leave it out.
        gentest::MemFail fail(1, true);
        Outcome a = run_captured([&] { return gen__sort_ind_list_add(&l, 5); });
        EXPECT_EQ(a.status, GEN_SORT_NOMEM);
        expect_one_report(a.err, "((ullong)(_new_buf) > 1000)");
        EXPECT_EQ(l.num, 0);
        EXPECT_EQ(l.alloc, 0);
        EXPECT_EQ(l.ind, nullptr);

        // Construct answers a failed allocation with the internal-error status, where add answers
        // with the out-of-memory one. Callers that tell the two apart need to know the difference.
        Outcome c = run_captured([&] { return gen__sort_ind_list_construct(&fresh, 8, 2); });
        EXPECT_EQ(c.status, GEN_SORT_INTERNAL);
        expect_one_report(c.err, "((ullong)(ind_list->ind) > 1000)");
        EXPECT_EQ(fresh.magic, 0);
        EXPECT_EQ(fresh.ind, nullptr);
    }
    // The list that could not grow is still valid and takes the same value once memory is
    // available.
    gen__sort_ind_list_add(&l, 5);
    EXPECT_EQ(values(l), std::vector<int>{5});
    {
        gentest::MemFail fail(1);
        // Dup gives the same status and quotes the same condition as a failed construct, and the
        // target record stays zeroed.
        Outcome d = run_captured([&] { return gen__sort_ind_list_dup(&l, &copy); });
        EXPECT_EQ(d.status, GEN_SORT_INTERNAL);
        expect_one_report(d.err, "((ullong)(ind_list->ind) > 1000)");
        EXPECT_EQ(copy.magic, 0);
    }
    gen__sort_ind_list_destruct(&l);
    expect_same_memory(before, mem_now());
}

TEST(IndList, UnconstructedOrDamagedListsAreRefused)
{
    gen_ind_list zeroed{};
    gen_ind_list damaged;
    gen__sort_ind_list_construct(&damaged, 2, 2);
    gen__sort_ind_list_add(&damaged, 1);
    // One off the right number while the storage and count stay intact, so it is the magic alone
    // that makes the calls refuse this list.
    damaged.magic = 12121213;
    gen_ind_list out{};

    struct Case {
        const char *what;
        std::function<int()> call;
        const char *text;
    };
    // In the null dst case the source is the damaged list, yet the report names the pointers: they
    // are checked before the magic. Destruct has just a null case here, because it accepts a
    // zeroed record.
    const Case cases[] = {
        {"clear zeroed", [&] { return gen__sort_ind_list_clear(&zeroed); }, kListCheck},
        {"add zeroed", [&] { return gen__sort_ind_list_add(&zeroed, 1); }, kListCheck},
        {"del zeroed", [&] { return gen__sort_ind_list_del(&zeroed, 1); }, kListCheck},
        {"clear damaged", [&] { return gen__sort_ind_list_clear(&damaged); }, kListCheck},
        {"add damaged", [&] { return gen__sort_ind_list_add(&damaged, 1); }, kListCheck},
        {"del damaged", [&] { return gen__sort_ind_list_del(&damaged, 1); }, kListCheck},
        {"clear null", [&] { return gen__sort_ind_list_clear(nullptr); }, kListCheck},
        {"add null", [&] { return gen__sort_ind_list_add(nullptr, 1); }, kListCheck},
        {"del null", [&] { return gen__sort_ind_list_del(nullptr, 1); }, kListCheck},
        {"construct null", [&] { return gen__sort_ind_list_construct(nullptr, 4, 4); },
         "ind_list != ((void *)0) && add_alloc > 0"},
        {"construct growth 0", [&] { return gen__sort_ind_list_construct(&out, 4, 0); },
         "ind_list != ((void *)0) && add_alloc > 0"},
        {"dup null src", [&] { return gen__sort_ind_list_dup(nullptr, &out); },
         "src_list != ((void *)0) && dst_list != ((void *)0)"},
        {"dup null dst", [&] { return gen__sort_ind_list_dup(&damaged, nullptr); },
         "src_list != ((void *)0) && dst_list != ((void *)0)"},
        {"dup zeroed", [&] { return gen__sort_ind_list_dup(&zeroed, &out); }, "src_list->magic == 12121212"},
        {"dup damaged", [&] { return gen__sort_ind_list_dup(&damaged, &out); }, "src_list->magic == 12121212"},
        {"destruct null", [&] { return gen__sort_ind_list_destruct(nullptr); }, "ind_list != ((void *)0)"},
    };
    for (const Case &c : cases) {
        Outcome o = run_captured(c.call);
        EXPECT_EQ(o.status, GEN_SORT_INTERNAL) << c.what;
        expect_one_report(o.err, c.text);
    }
    // The refused add, delete and clear calls have not touched the one value in the damaged list.
    EXPECT_EQ(damaged.num, 1);
    EXPECT_EQ(out.magic, 0) << "failed construct and dup leave the record alone";
    EXPECT_EQ(gen__sort_ind_list_destruct(&zeroed), 0);
    // The right magic is put back first, so that the list goes to destruct as an ordinary one and
    // its storage is released.
    damaged.magic = 12121212;
    EXPECT_EQ(gen__sort_ind_list_destruct(&damaged), 0);
}

/* ----------------------------------------------------- collapsing runs */

namespace {

// The callback answers "equal or not", nonzero for equal. That is the reverse of a qsort-style
// comparison, where equal elements give 0.
int int_same(const void *a, const void *b)
{
    return *static_cast<const int *>(a) == *static_cast<const int *>(b);
}

}  // namespace

TEST(CompressSortedList, CollapsesRunsOfEqualNeighbours)
{
    struct Case {
        std::vector<int> in;
        std::vector<int> out;
    };
    const Case cases[] = {
        {{1, 1, 2, 3, 3, 3}, {1, 2, 3}},
        {{}, {}},
        {{4}, {4}},
        {{2, 2, 2, 2}, {2}},
        {{1, 2, 3}, {1, 2, 3}},
        {{-5, -5, 0, 9, 9}, {-5, 0, 9}},
    };
    for (const Case &c : cases) {
        // The function works in place, so each case runs on a copy of its const input.
        std::vector<int> v = c.in;
        int n = -1;
        // The empty case passes a null base, which is allowed as long as the count is 0.
        ASSERT_EQ(gen__sort_compress_sorted_list(v.empty() ? nullptr : v.data(), static_cast<int>(v.size()),
                                                 sizeof(int), int_same, &n),
                  0);
        ASSERT_EQ(n, static_cast<int>(c.out.size()));
        // Only the first n elements are the result. What remains behind them is left over from the
        // collapsing and is not compared.
        EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + n), c.out);
    }
}

TEST(CompressSortedList, ARunKeepsItsLastElement)
{
    struct Rec {
        int key;
        char tag;
    };
    // The run of key 1 keeps tag c, the single 2 keeps d, and the run of 3 keeps f, hence "cdf".
    // Keeping the first of each run would give "ade".
    Rec recs[] = {{1, 'a'}, {1, 'b'}, {1, 'c'}, {2, 'd'}, {3, 'e'}, {3, 'f'}};
    int n = 0;
    // Captures nothing, so it converts to a function pointer. It compares the key and ignores the
    // tag, which is what makes the kept element recognisable.
    auto same = [](const void *a, const void *b) {
        return static_cast<int>(static_cast<const Rec *>(a)->key == static_cast<const Rec *>(b)->key);
    };
    ASSERT_EQ(gen__sort_compress_sorted_list(recs, 6, sizeof(Rec), same, &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::string({recs[0].tag, recs[1].tag, recs[2].tag}), "cdf");
}

TEST(CompressSortedList, BadArgumentsAreReported)
{
    int v[] = {1, 1};
    int n = 77;
    // All five arguments are checked in one condition, so every bad call below gives the same
    // text.
    const char *text =
        "(num == 0 || ((ullong)(base) > 1000)) && num >= 0 && size > 0 && ((ullong)(same) > 1000) && "
        "((ullong)(new_num_p) > 1000)";
    const std::function<int()> calls[] = {
        [&] { return gen__sort_compress_sorted_list(nullptr, 2, 4, int_same, &n); },
        [&] { return gen__sort_compress_sorted_list(v, -1, 4, int_same, &n); },
        [&] { return gen__sort_compress_sorted_list(v, 2, 0, int_same, &n); },
        [&] { return gen__sort_compress_sorted_list(v, 2, 4, nullptr, &n); },
        [&] { return gen__sort_compress_sorted_list(v, 2, 4, int_same, nullptr); },
    };
    for (const auto &call : calls) {
        Outcome o = run_captured(call);
        EXPECT_EQ(o.status, GEN_SORT_INTERNAL);
        expect_one_report(o.err, text);
    }
    EXPECT_EQ(n, 77);
    EXPECT_EQ(v[1], 1);
}

/* ------------------------------------------------------------ keyed tables */

namespace {

// Exactly one internal-error report, quoting cond, made in the keyed-table
// source.
void expect_keyed_report(const std::string &err, const std::string &cond)
{
    gentest::expect_one_report(err, cond, "gen_sort_keyed.cpp");
}

// Like create above, for keyed tables. The tests that look at letter case pass the flag
// themselves; the rest get a case-sensitive table.
int tcreate(int buckets = 101, bool case_sensitive = true, const char *name = "test")
{
    int td = -7;
    EXPECT_EQ(gen__sort_tcreate(&td, name, buckets, case_sensitive ? 1 : 0), 0);
    return td;
}

// A miss writes 0 to the value, where the integer tables leave the variable alone. The preset -1
// shows whether that 0 was really written.
std::optional<int> tfind(int td, const char *key)
{
    int value = -1;
    unsigned char found = 2;
    EXPECT_EQ(gen__sort_tfind(td, key, &value, &found), 0);
    EXPECT_TRUE(found == 0 || found == 1);
    if (!found) {
        EXPECT_EQ(value, 0) << "a missing key gives the value 0";
        return std::nullopt;
    }
    return value;
}

bool tdel(int td, const char *key)
{
    unsigned char found = 2;
    EXPECT_EQ(gen__sort_tdelete(td, key, &found), 0);
    return found != 0;
}

// The whole iteration, in order, and that it ends as documented.
std::vector<std::pair<std::string, int>> titems(int td)
{
    std::vector<std::pair<std::string, int>> items;
    // A cursor of 0 starts the iteration, each call moves it on, and -1 marks the end. The loop
    // leaves on nothing else, so an iteration that never reached -1 would not return.
    int cursor = 0;
    for (;;) {
        // Neither preset is null or 0, so the checks at the end show that the last call wrote both
        // outputs.
        const char *key = "unset";
        int value = -5;
        EXPECT_EQ(gen__sort_tnext(td, &cursor, &key, &value), 0);
        if (cursor == -1) {
            EXPECT_EQ(key, nullptr);
            EXPECT_EQ(value, 0);
            break;
        }
        // The key is copied into a std::string here, so the list stays valid when the table later
        // changes or is destroyed.
        items.emplace_back(key, value);
    }
    return items;
}

using Items = std::vector<std::pair<std::string, int>>;

// prefix, the number and suffix as one key text.
std::string key_of(const char *prefix, long n, const char *suffix = "")
{
    std::string k(prefix);
    k.append(std::to_string(n)).append(suffix);
    return k;
}

// Keyed tables count from 30000 and have a check text of their own, so a handle of the integer
// tables is out of range here.
const char *kKeyedRange = "((((td) - 30000)) >= 0 && (((td) - 30000)) < (text_table_num))";

}  // namespace

TEST(KeyedTable, FirstHandleIs30000AndAFreedSlotsHandleComesBack)
{
    int a = tcreate(), b = tcreate(), c = tcreate();
    EXPECT_EQ(a, 30000);
    EXPECT_EQ(b, 30001);
    EXPECT_EQ(c, 30002);
    EXPECT_EQ(gen__sort_tdestroy(b), 0);
    EXPECT_EQ(tcreate(), 30001);
    // Many tables grow the descriptor array (5 at a time) and stay apart.
    std::vector<int> more;
    // Three tables are live, so the first of these gets 30003. With 23 more, steps of five
    // descriptors are passed several times.
    for (int i = 0; i < 23; i++) {
        // Even numbers are case-sensitive and odd ones are not, which makes the later lookup of
        // "K" succeed in exactly the odd tables.
        more.push_back(tcreate(1 + i % 3, i % 2 == 0));
        ASSERT_EQ(more.back(), 30003 + i);
        ASSERT_EQ(gen__sort_tadd(more.back(), "k", i), 0);
    }
    for (int i = 0; i < 23; i++)
        EXPECT_EQ(tfind(more[i], "K"), i % 2 == 0 ? std::nullopt : std::optional<int>(i)) << i;
    for (int i = 0; i < 23; i++)
        EXPECT_EQ(tfind(more[i], "k"), i);
    // All handles are released because other tests expect 30000 from their first create when they
    // run in the same process.
    for (int td : more)
        gen__sort_tdestroy(td);
    for (int td : {a, 30001, c})
        gen__sort_tdestroy(td);
}

TEST(KeyedTable, CaseInsensitiveKeysAreOneKeyStoredLowerCased)
{
    int td = tcreate(17, false);
    ASSERT_EQ(gen__sort_tadd(td, "Alpha", 1), 0);
    ASSERT_EQ(gen__sort_tadd(td, "ALPHA", 2), 0);
    // The second spelling replaced the value of the first: one entry, with the lowered text and
    // the newer 2.
    EXPECT_EQ(titems(td), (Items{{"alpha", 2}}));
    EXPECT_EQ(tfind(td, "aLpHa"), 2);
    EXPECT_TRUE(tdel(td, "alpHA"));
    EXPECT_EQ(tfind(td, "alpha"), std::nullopt);
    // Only ASCII letters fold: 0xC4 and 0xE4 are different keys.
    ASSERT_EQ(gen__sort_tadd(td, "\xC4x", 3), 0);
    // The two bytes differ by 0x20, just as 'A' and 'a' do, so folding by that bit alone would
    // confuse them. The 'X' next to the byte 0xC4 in the following lookup does fold.
    EXPECT_EQ(tfind(td, "\xE4x"), std::nullopt);
    EXPECT_EQ(tfind(td, "\xC4X"), 3);
    gen__sort_tdestroy(td);
}

TEST(KeyedTable, CaseSensitiveKeysStayApartInInsertionOrder)
{
    int td = tcreate(17, true);
    ASSERT_EQ(gen__sort_tadd(td, "Alpha", 1), 0);
    ASSERT_EQ(gen__sort_tadd(td, "ALPHA", 2), 0);
    // The same two adds as in the test above give two entries here, each with the spelling it was
    // added with.
    EXPECT_EQ(titems(td), (Items{{"Alpha", 1}, {"ALPHA", 2}}));
    EXPECT_EQ(tfind(td, "alpha"), std::nullopt);
    EXPECT_EQ(tfind(td, "Alpha"), 1);
    gen__sort_tdestroy(td);
}

// Only the last 11 bytes of a key reach its 32-bit hash, so keys that end
// alike share the full hash and only their texts tell them apart: keys that
// are prefixes or extensions of each other, at every length around the word
// sizes, with the newest key last in the pool.
TEST(KeyedTable, KeysWithTheSameHashAreToldApartByTheirTexts)
{
    // Each byte multiplies the hash so far by 8, a shift of 3 bits. Eleven later bytes shift a
    // byte by 33 bits, out of the 32-bit hash, so with these eleven at the end the text in front
    // has no influence.
    const std::string tail = "0123456789a";
    std::vector<std::string> keys;
    // 41 keys of 11 to 51 bytes, each the next one without its first 'x'.
    for (size_t n = 0; n <= 40; n++)
        keys.push_back(std::string(n, 'x') + tail);
    // One bucket and thirteen must behave alike: equal hashes give equal buckets, so all these
    // keys are in one chain either way.
    for (int buckets : {1, 13}) {
        for (bool case_sensitive : {true, false}) {
            SCOPED_TRACE(std::to_string(buckets) + (case_sensitive ? " exact" : " folded"));
            int td = tcreate(buckets, case_sensitive);
            // Every other key, so that each missing one lies between two
            // present ones.
            for (size_t i = 0; i < keys.size(); i += 2) {
                ASSERT_EQ(gen__sort_tadd(td, keys[i].c_str(), (int)i), 0);
                // The newest key is the last text of the pool.
                EXPECT_EQ(tfind(td, keys[i].c_str()), (int)i) << i;
                if (i + 1 < keys.size()) {
                    EXPECT_EQ(tfind(td, keys[i + 1].c_str()), std::nullopt) << i;
                }
            }
            for (size_t i = 0; i < keys.size(); i++) {
                EXPECT_EQ(tfind(td, keys[i].c_str()), i % 2 ? std::nullopt : std::optional<int>((int)i)) << i;
                std::string other = keys[i];
                // For i above 0 this changes an 'x' of the padding: same length, same hash, and a
                // difference in the first byte alone. For i = 0 it changes the '0' of the tail and
                // with it the hash.
                other[0] = 'y';
                EXPECT_EQ(tfind(td, other.c_str()), std::nullopt) << i;
                std::string upper = keys[i];
                // The cast matters because toupper is undefined for negative values, which a plain
                // char can hold.
                upper[0] = (char)toupper((unsigned char)upper[0]);
                // The key with index 0 starts with the digit '0', which has no upper case, so it
                // is found in case-sensitive tables as well.
                const bool same = !case_sensitive || i == 0;
                EXPECT_EQ(tfind(td, upper.c_str()), i % 2 || !same ? std::nullopt : std::optional<int>((int)i)) << i;
            }
            // A deleted key is no longer found, its neighbours still are, and
            // a re-add finds the new entry.
            EXPECT_TRUE(tdel(td, keys[20].c_str()));
            EXPECT_EQ(tfind(td, keys[20].c_str()), std::nullopt);
            EXPECT_EQ(tfind(td, keys[18].c_str()), 18);
            EXPECT_EQ(tfind(td, keys[22].c_str()), 22);
            ASSERT_EQ(gen__sort_tadd(td, keys[20].c_str(), 99), 0);
            EXPECT_EQ(tfind(td, keys[20].c_str()), 99);
            // The re-added key comes last in the iteration instead of returning to its old place.
            EXPECT_EQ(titems(td).back(), (std::pair<std::string, int>(keys[20], 99)));
            gen__sort_tdestroy(td);
        }
    }
    // Short keys with one hash: 'P', "\x01H" and "\x01\x01\x08" all hash to 80.
    int td = tcreate(1);
    // The hash lowers letters even in a case-sensitive table: "P" counts as 112 and "\x01H" as 8 +
    // 104 = 112, so these two share a full hash. "\x01\x01\x08" gives 64 + 8 + 8 = 80 and meets
    // them in the single bucket.
    ASSERT_EQ(gen__sort_tadd(td, "\x01H", 2), 0);
    EXPECT_EQ(tfind(td, "P"), std::nullopt);
    EXPECT_EQ(tfind(td, "\x01\x01\x08"), std::nullopt);
    ASSERT_EQ(gen__sort_tadd(td, "P", 1), 0);
    ASSERT_EQ(gen__sort_tadd(td, "\x01\x01\x08", 3), 0);
    ASSERT_EQ(gen__sort_tadd(td, "", 0), 0);
    EXPECT_EQ(tfind(td, "P"), 1);
    EXPECT_EQ(tfind(td, "\x01H"), 2);
    EXPECT_EQ(tfind(td, "\x01\x01\x08"), 3);
    // The stored value 0 equals what a miss writes, so the found flag alone tells this key from an
    // absent one.
    EXPECT_EQ(tfind(td, ""), 0);
    // The beginning of two stored keys, but not a key itself.
    EXPECT_EQ(tfind(td, "\x01"), std::nullopt);
    gen__sort_tdestroy(td);
}

TEST(KeyedTable, ReplacingAValueKeepsTheKeysPlace)
{
    // Three buckets for three keys, and the iteration still follows the order of insertion, not
    // that of the buckets.
    int td = tcreate(3);
    for (const char *k : {"x", "y", "z"})
        ASSERT_EQ(gen__sort_tadd(td, k, k[0]), 0);
    ASSERT_EQ(gen__sort_tadd(td, "x", 100), 0);
    EXPECT_EQ(titems(td), (Items{{"x", 100}, {"y", 'y'}, {"z", 'z'}}));
    gen__sort_tdestroy(td);
}

TEST(KeyedTable, DeletionSkipsInIterationAndAReAddComesLast)
{
    int td = tcreate(7);
    for (const char *k : {"a", "b", "c"})
        ASSERT_EQ(gen__sort_tadd(td, k, k[0] - 'a'), 0);
    EXPECT_TRUE(tdel(td, "b"));
    EXPECT_FALSE(tdel(td, "b"));
    EXPECT_FALSE(tdel(td, "missing"));
    EXPECT_EQ(tfind(td, "b"), std::nullopt);
    EXPECT_EQ(titems(td), (Items{{"a", 0}, {"c", 2}}));
    ASSERT_EQ(gen__sort_tadd(td, "b", 9), 0);
    // The new "b" comes after "c", so the place of the deleted entry in the order is not filled
    // again.
    EXPECT_EQ(titems(td), (Items{{"a", 0}, {"c", 2}, {"b", 9}}));
    // Deleting everything leaves an iteration that ends at once.
    for (const char *k : {"a", "b", "c"})
        EXPECT_TRUE(tdel(td, k));
    EXPECT_EQ(titems(td), Items{});
    gen__sort_tdestroy(td);
}

TEST(KeyedTable, CursorOutsideTheEntriesEndsTheIteration)
{
    int td = tcreate(5);
    gen__sort_tadd(td, "one", 1);
    // With one entry, 0 is the only position that gives a key. 1 is the first past the end, and
    // negative cursors end the iteration too, so calling again after the end is harmless.
    for (int start : {-1, -100, 1, 50}) {
        int cursor = start;
        const char *key = "unset";
        int value = 3;
        EXPECT_EQ(gen__sort_tnext(td, &cursor, &key, &value), 0);
        EXPECT_EQ(cursor, -1) << start;
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(value, 0);
    }
    gen__sort_tdestroy(td);
}

TEST(KeyedTable, TheEmptyKeyIsAKey)
{
    int td = tcreate(5, false);
    // Before the add an empty key is simply missing; it is not refused as a bad argument.
    EXPECT_EQ(tfind(td, ""), std::nullopt);
    ASSERT_EQ(gen__sort_tadd(td, "", 4), 0);
    ASSERT_EQ(gen__sort_tadd(td, "e", 5), 0);
    EXPECT_EQ(tfind(td, ""), 4);
    EXPECT_EQ(titems(td), (Items{{"", 4}, {"e", 5}}));
    gen__sort_tdestroy(td);
}

TEST(KeyedTable, OneBucketOrManyEveryKeyIsFound)
{
    for (int buckets : {1, 2, 1000, 65536}) {
        for (bool cs : {true, false}) {
            int td = tcreate(buckets, cs);
            std::unordered_map<std::string, int> ref;
            // Seeded with the bucket count, so the case-sensitive and the case-insensitive run get
            // the same keys.
            std::mt19937 rng(buckets);
            for (int i = 0; i < 3000; i++) {
                // 3000 draws from 2000 numbers repeat often, so many adds replace a value. Two
                // adds of three carry the suffix with an upper-case letter, which gives the
                // folding something to do.
                std::string k = key_of("k", static_cast<long>(rng() % 2000), i % 3 ? "Ab" : "");
                ASSERT_EQ(gen__sort_tadd(td, k.c_str(), i), 0);
                // The reference must hold the text the table is expected to store. Without the
                // lowering, the keys listed by the table and those of the map would differ in the
                // case-insensitive runs.
                std::string stored = k;
                if (!cs)
                    for (char &ch : stored)
                        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
                ref[stored] = i;
            }
            for (const auto &[k, v] : ref)
                ASSERT_EQ(tfind(td, k.c_str()), v) << k << " buckets " << buckets;
            // Equal sizes rule out duplicate entries for replaced keys, which the lookups alone
            // would not notice.
            EXPECT_EQ(titems(td).size(), ref.size());
            gen__sort_tdestroy(td);
        }
    }
}

TEST(KeyedTable, AKeyFromTheIterationCanBeAddedBackWhileThePoolGrows)
{
    int td = tcreate(64);
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(gen__sort_tadd(td, key_of("key-", i).c_str(), i), 0);
    // Each round deletes a key and adds it again from its own pooled text,
    // which moves the pool now and then.
    for (int round = 0; round < 400; round++) {
        // Cursor 0 gives the oldest live key. As each round moves that key to the end, 400 rounds
        // go through the 50 keys eight times.
        int cursor = 0, value = 0;
        const char *key = nullptr;
        ASSERT_EQ(gen__sort_tnext(td, &cursor, &key, &value), 0);
        ASSERT_NE(key, nullptr);
        // The key pointer leads into the table's own pool, which the add below may move. The copy
        // is for the lookup after it.
        std::string copy = key;
        unsigned char found = 0;
        // The delete has to leave the pooled text in place, since the next add reads the key from
        // there.
        ASSERT_EQ(gen__sort_tdelete(td, key, &found), 0);
        ASSERT_TRUE(found);
        // The text passed in lies in the pool that this call may have to grow, so the table must
        // not go on reading from the old block once the pool has moved.
        ASSERT_EQ(gen__sort_tadd(td, key, value + 1000), 0);
        EXPECT_EQ(tfind(td, copy.c_str()), value + 1000);
    }
    EXPECT_EQ(titems(td).size(), 50u);
    gen__sort_tdestroy(td);
}

TEST(KeyedTable, ALongNameIsReportedCutAndTheTableWorks)
{
    // Longer than the name field, yet the create still succeeds: the name is reported and cut, and
    // the handle is usable.
    std::string name(120, 'n');
    int td = -1;
    Outcome o = run_captured([&] { return gen__sort_tcreate(&td, name.c_str(), 4, 1); });
    EXPECT_EQ(o.status, 0);
    expect_keyed_report(o.err, "((name)?(int)strlen(name):0) <= (sizeof(ttable->name)-1)");
    ASSERT_EQ(gen__sort_tadd(td, "k", 1), 0);
    EXPECT_EQ(tfind(td, "k"), 1);
    gen__sort_tdestroy(td);
    // 99 bytes fit, and a null name counts as empty.
    std::string fits(99, 'f');
    Outcome ok = run_captured([&] { return gen__sort_tcreate(&td, fits.c_str(), 4, 1); });
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err, "");
    gen__sort_tdestroy(td);
    Outcome null_name = run_captured([&] { return gen__sort_tcreate(&td, nullptr, 4, 1); });
    EXPECT_EQ(null_name.status, 0);
    EXPECT_EQ(null_name.err, "");
    gen__sort_tdestroy(td);
}

TEST(KeyedTable, BadCreateArgumentsAreReported)
{
    const char *text = "td_p != ((void *)0) && num_pointers > 0";
    int td = 77;
    for (int buckets : {0, -1, INT_MIN}) {
        Outcome o = run_captured([&] { return gen__sort_tcreate(&td, "x", buckets, 1); });
        EXPECT_EQ(o.status, GEN_SORT_INTERNAL);
        expect_keyed_report(o.err, text);
    }
    // A null pointer fails the first condition together with the bucket count. The address 8
    // passes that one and is caught by the separate check for small addresses, hence the different
    // text.
    Outcome n = run_captured([&] { return gen__sort_tcreate(nullptr, "x", 5, 1); });
    EXPECT_EQ(n.status, GEN_SORT_INTERNAL);
    expect_keyed_report(n.err, text);
    Outcome small = run_captured([&] { return gen__sort_tcreate(reinterpret_cast<int *>(8), "x", 5, 1); });
    EXPECT_EQ(small.status, GEN_SORT_INTERNAL);
    expect_keyed_report(small.err, "((ullong)(td_p) > 1000)");
    EXPECT_EQ(td, 77);
}

TEST(KeyedTable, InvalidHandlesAreReportedForEveryOperation)
{
    // The handles in the comments hold only if no keyed table is live at this point, as earlier
    // tests in the same process release theirs.
    int live = tcreate(4);   // 30000
    int freed = tcreate(4);  // 30001
    gen__sort_tdestroy(freed);
    gen__sort_tadd(live, "k", 1);

    struct Bad {
        int td;
        const char *text;
    };
    // Includes 20000, a number from the range of the integer tables, to show that the two kinds do
    // not accept each other's handles.
    const Bad bads[] = {
        {0, kKeyedRange},        {29999, kKeyedRange},  {39999, kKeyedRange}, {20000, kKeyedRange},
        {INT_MIN, kKeyedRange},  {INT_MAX, kKeyedRange}, {freed, "ttable->busy"},
    };
    for (const Bad &b : bads) {
        int value = 55;
        unsigned char found = 9;
        int cursor = 0;
        const char *key = "unset";
        // The order matters: the text check below picks out the gen__sort_tnext call by its place,
        // index 3.
        const std::function<int()> calls[] = {
            [&] { return gen__sort_tadd(b.td, "k", 2); },
            [&] { return gen__sort_tfind(b.td, "k", &value, &found); },
            [&] { return gen__sort_tdelete(b.td, "k", &found); },
            [&] { return gen__sort_tnext(b.td, &cursor, &key, &value); },
            [&] { return gen__sort_tdestroy(b.td); },
        };
        for (const auto &call : calls) {
            Outcome o = run_captured(call);
            EXPECT_EQ(o.status, GEN_SORT_INTERNAL) << b.td;
            std::string expected = b.text;
            // tnext tests its key pointer in the same condition as the range, so its text is
            // longer. Comparing addresses works because the loop takes each element by reference.
            if (&call == &calls[3] && expected == kKeyedRange)
                expected += " && ((ullong)(text) > 1000)";
            expect_keyed_report(o.err, expected);
        }
        // The outputs keep their presets, so the handle is checked before anything is written.
        EXPECT_EQ(value, 55);
        EXPECT_EQ(found, 9);
        EXPECT_EQ(cursor, 0);
        EXPECT_STREQ(key, "unset");
    }
    EXPECT_EQ(tfind(live, "k"), 1);
    gen__sort_tdestroy(live);
}

TEST(KeyedTable, InvalidKeysAndOutputsAreReported)
{
    int td = tcreate(4);
    gen__sort_tadd(td, "k", 1);
    int value = 55;
    unsigned char found = 9;
    int cursor = 0;
    const char *key = "unset";
    // Each call has one bad argument and is otherwise valid, with a live table and an existing
    // key, so the text shows which check refused it.
    struct Call {
        std::function<int()> call;
        const char *text;
    };
    const Call calls[] = {
        {[&] { return gen__sort_tadd(td, nullptr, 2); }, "((ullong)(text) > 1000)"},
        {[&] { return gen__sort_tadd(td, reinterpret_cast<const char *>(1000), 2); }, "((ullong)(text) > 1000)"},
        {[&] { return gen__sort_tfind(td, nullptr, &value, &found); }, "((ullong)(text) > 1000)"},
        {[&] { return gen__sort_tdelete(td, nullptr, &found); }, "((ullong)(text) > 1000)"},
        {[&] { return gen__sort_tfind(td, "k", nullptr, &found); },
         "((ullong)(value_p) > 1000) && ((ullong)(found_p) > 1000)"},
        {[&] { return gen__sort_tfind(td, "k", &value, nullptr); },
         "((ullong)(value_p) > 1000) && ((ullong)(found_p) > 1000)"},
        {[&] { return gen__sort_tdelete(td, "k", nullptr); }, "((ullong)(found_p) > 1000)"},
        {[&] { return gen__sort_tnext(td, &cursor, nullptr, &value); },
         "((((td) - 30000)) >= 0 && (((td) - 30000)) < (text_table_num)) && ((ullong)(text) > 1000)"},
        {[&] { return gen__sort_tnext(td, nullptr, &key, &value); },
         "((ullong)(cursor_p) > 1000) && ((ullong)(value_p) > 1000)"},
        {[&] { return gen__sort_tnext(td, &cursor, &key, nullptr); },
         "((ullong)(cursor_p) > 1000) && ((ullong)(value_p) > 1000)"},
        {[&] { return gen__sort_tdestroy2(nullptr); }, "((ullong)(td_p) > 1000)"},
    };
    for (const Call &c : calls) {
        Outcome o = run_captured(c.call);
        EXPECT_EQ(o.status, GEN_SORT_INTERNAL) << c.text;
        expect_keyed_report(o.err, c.text);
    }
    EXPECT_EQ(value, 55);
    EXPECT_EQ(found, 9);
    EXPECT_EQ(cursor, 0);
    EXPECT_STREQ(key, "unset");
    // The refused adds, the delete and the destroy2 with a null address have changed nothing in
    // the table.
    EXPECT_EQ(titems(td), (Items{{"k", 1}}));
    gen__sort_tdestroy(td);
}

TEST(KeyedTable, Destroy2ZeroesTheVariableAndIgnoresWhatIsNoTable)
{
    int td = tcreate(5);
    // td keeps the handle so that the freed slot can still be addressed after var has been zeroed.
    int var = td;
    EXPECT_EQ(gen__sort_tdestroy2(&var), 0);
    EXPECT_EQ(var, 0);
    Outcome o = run_captured([&] { return gen__sort_tadd(td, "k", 1); });
    EXPECT_EQ(o.status, GEN_SORT_INTERNAL);
    expect_keyed_report(o.err, "ttable->busy");
    // As with the integer tables, a value that names no live table is cleared without a report,
    // whether it is too low, freed or too high.
    for (int value : {0, 5, 29999, 30000 /* freed */, 30001, 20000, -30000, INT_MIN, INT_MAX}) {
        int v = value;
        Outcome q = run_captured([&] { return gen__sort_tdestroy2(&v); });
        EXPECT_EQ(q.status, 0) << value;
        EXPECT_EQ(v, 0) << value;
        EXPECT_EQ(q.err, "") << value;
    }
}

TEST(KeyedTable, DestroyGivesBackWhatCreateAndAddTook)
{
    // The descriptor array lives on; make it exist before measuring.
    gen__sort_tdestroy(tcreate(1));
    gen_mem_info before = mem_now();
    for (bool cs : {true, false}) {
        int td = tcreate(997, cs, "measured");
        for (int i = 0; i < 20000; i++)
            ASSERT_EQ(gen__sort_tadd(td, key_of("Key_", i * 7).c_str(), i), 0);
        // The keys were added as "Key_" and are deleted as "key_". The case-insensitive run finds
        // them and the case-sensitive one does not, so the destroy has to balance with and without
        // deleted entries. The result is ignored for that reason.
        for (int i = 0; i < 20000; i += 3)
            tdel(td, key_of("key_", i * 7).c_str());
        // A long probe grows the shared lookup buffer of case-insensitive tables.
        std::string long_key(5000, 'Q');
        // A mere lookup can allocate here, because the lowered copy of the key needs room. When it
        // does, that growth has to be given back by the destroy as well for the comparison below
        // to hold.
        tfind(td, long_key.c_str());
        EXPECT_GT(mem_now().alloc_size, before.alloc_size);
        EXPECT_EQ(gen__sort_tdestroy(td), 0);
        expect_same_memory(before, mem_now());
    }
    int td = tcreate(3, false);
    gen__sort_tadd(td, "A", 1);
    EXPECT_EQ(gen__sort_tdestroy2(&td), 0);
    expect_same_memory(before, mem_now());
    // A table that never held a key goes quietly.
    int bare = tcreate(2);
    Outcome o = run_captured([&] { return gen__sort_tdestroy(bare); });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    expect_same_memory(before, mem_now());
}

TEST(KeyedTable, AllocationFailuresLeaveTheTableWithoutTheKey)
{
    // Makes the descriptor array exist, so that the failing allocation in the first block is that
    // of the bucket heads.
    gen__sort_tdestroy(tcreate(1));
    gen_mem_info before = mem_now();
    {
        // The bucket heads.
        gentest::MemFail fail(1);
        int td = 77;
        Outcome o = run_captured([&] { return gen__sort_tcreate(&td, "x", 10, 1); });
        EXPECT_EQ(o.status, GEN_SORT_NOMEM);
        // Counts the failures that really took place: without it, a create that failed for another
        // reason could pass.
        EXPECT_EQ(fail.failed(), 1);
        EXPECT_EQ(td, 77);
        expect_keyed_report(o.err, "((ullong)(ttable->pointers) > 1000)");
    }
    expect_same_memory(before, mem_now());
    int td = tcreate(10, false);
    ASSERT_EQ(gen__sort_tadd(td, "first", 1), 0);
    {
        // A probe longer than any before grows the shared lookup buffer.
        std::string key(200, 'Z');
        gentest::MemFail fail(1);
        // The lowering of the key comes before any change to the table, so this failure leaves
        // just the key "first".
        Outcome o = run_captured([&] { return gen__sort_tadd(td, key.c_str(), 5); });
        EXPECT_EQ(o.status, GEN_SORT_NOMEM);
        EXPECT_EQ(fail.failed(), 1);
        expect_keyed_report(o.err, "((ullong)(_new_buf) > 1000)");
    }
    EXPECT_EQ(titems(td), (Items{{"first", 1}}));
    gen__sort_tdestroy(td);

    // Entries and key pool of a case-sensitive table.
    td = tcreate(10, true);
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(gen__sort_tadd(td, key_of("k", i).c_str(), i), 0);
    {
        gentest::MemFail fail(1);  // the entry array is full: its growth fails
        Outcome o = run_captured([&] { return gen__sort_tadd(td, "new", 5); });
        EXPECT_EQ(o.status, GEN_SORT_NOMEM);
        // The report comes from gen_sort.cpp, where the shared growth code is, so it is counted by
        // its text instead of using the helper bound to the keyed source.
        EXPECT_EQ(gentest::count_of(o.err, "(((ullong)(_new_buf) > 1000)) at gen_sort.cpp"), 1) << o.err;
    }
    EXPECT_EQ(tfind(td, "new"), std::nullopt);
    {
        // A key too long for the pool's room: the pool's growth fails.
        std::string big(3000, 'b');
        // This add succeeds and grows the entry array, so that the next add has a free entry and
        // its first allocation is the one for the key pool.
        ASSERT_EQ(gen__sort_tadd(td, "grow-entries", 0), 0);
        gentest::MemFail fail(1);
        Outcome o = run_captured([&] { return gen__sort_tadd(td, big.c_str(), 5); });
        // The status of the string builder is passed on unchanged, so callers of tadd can meet a
        // GEN_STR code besides the GEN_SORT ones.
        EXPECT_EQ(o.status, GEN_STR_NOMEM);
        EXPECT_EQ(gentest::count_of(o.err, "(((ullong)(_new_buf) > 1000)) at gen_str_builder.cpp"), 1) << o.err;
        EXPECT_TRUE(std::regex_search(o.err, std::regex(R"(Status raised : module - gen_sort_keyed\.cpp, line - \d+)")))
            << o.err;
        EXPECT_EQ(tfind(td, big.c_str()), std::nullopt);
    }
    Items items = titems(td);
    // Ten keys and "grow-entries". The two keys whose adds failed do not appear, not even as
    // entries without a text.
    ASSERT_EQ(items.size(), 11u);
    EXPECT_EQ(items.back().first, "grow-entries");
    gen__sort_tdestroy(td);
    expect_same_memory(before, mem_now());
}

namespace {

// The key hash as defined: h = h * 8 + byte, each byte a signed char,
// 'A'-'Z' lowered, in 32 bits.
uint32_t reference_hash(const std::string &key)
{
    // For "AB" the hash is 97 after 'A', lowered to 'a', and then 97 x 8 + 98 = 874. "ab" gives
    // the same number, so one hash serves both kinds of table.
    uint32_t h = 0;
    for (char c : key) {
        // The cast fixes the sign, which differs between platforms for a plain char: the byte 0xC4
        // counts as -60, and adding it wraps around in 32 bits.
        int v = static_cast<signed char>(c);
        if (v >= 'A' && v <= 'Z')
            v += 'a' - 'A';
        h = h * 8 + static_cast<uint32_t>(v);
    }
    return h;
}

// Two pages of which the second is inaccessible: a key placed to end right
// before the guard shows any read past its terminator.
struct GuardedPage {
    // Must stay declared before map, since members are initialised in the order of declaration and
    // map uses the page size.
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char *map = static_cast<char *>(mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    GuardedPage()
    {
        // A non-fatal check, because gtest's fatal ones cannot be used in a constructor.
        EXPECT_NE(map, MAP_FAILED);
        EXPECT_EQ(mprotect(map + page, page, PROT_NONE), 0);
    }
    ~GuardedPage() { munmap(map, page * 2); }
    // key copied to end with its terminator at the last byte of the page.
    const char *at_end(const std::string &key)
    {
        // With pages of 4096 bytes, a key of 3 bytes starts at offset 4092 and its terminator sits
        // at 4095. The key and its terminator must fit into one page, and each call overwrites the
        // text of the one before.
        char *p = map + page - key.size() - 1;
        memcpy(p, key.c_str(), key.size() + 1);
        return p;
    }
};

}  // namespace

// The word-wide hash gives the byte-by-byte value for every byte value at
// every position of keys of 0 to 40 bytes, and for random keys.
TEST(KeyedTable, TheWordWideHashIsTheBytewiseHash)
{
    for (size_t n = 0; n <= 40; n++) {
        for (size_t pos = 0; pos < n; pos++) {
            std::string key(n, 'q');
            // Starts at 1 because a zero byte would end the key. The loops make 820 pairs of
            // length and position with 255 byte values each.
            for (int b = 1; b < 256; b++) {
                key[pos] = static_cast<char>(b);
                ASSERT_EQ(gen_sort_key_hash(key.c_str(), n), reference_hash(key)) << n << " " << pos << " " << b;
            }
        }
    }
    EXPECT_EQ(gen_sort_key_hash("", 0), 0u);
    std::mt19937 rng(11);
    for (int i = 0; i < 200000; i++) {
        // Lengths 0 to 69, beyond the 40 bytes covered one by one above.
        std::string key(rng() % 70, ' ');
        for (char &c : key)
            c = static_cast<char>(1 + rng() % 255);
        ASSERT_EQ(gen_sort_key_hash(key.c_str(), key.size()), reference_hash(key)) << key;
    }
}

// The bucket of a hash by multiplication is the remainder of the division.
TEST(KeyedTable, TheBucketIsTheRemainderOfTheDivision)
{
    // Powers of two, numbers around them, 1, and the largest allowed count: places where a rounded
    // multiplier is most likely to be off by one.
    std::vector<uint32_t> counts = {1, 2, 3, 7, 10, 1000, 2048, 65536, 999983, 1000000, 1u << 30, INT32_MAX};
    std::vector<uint32_t> hashes = {0, 1, 2, 1000, 2047, 2048, 999999, 1000000, INT32_MAX - 1, INT32_MAX};
    std::mt19937 rng(5);
    for (int i = 0; i < 50; i++)
        counts.push_back(1 + rng() % INT32_MAX);
    // The mask keeps the hashes to 31 bits, the range for which the equality is tested here.
    for (int i = 0; i < 200; i++)
        hashes.push_back(rng() & INT32_MAX);
    for (uint32_t d : counts) {
        // Worked out once for each divisor and then used for all hashes, as a table with a fixed
        // bucket count can do.
        const uint64_t magic = gen_sort_mod_magic(d);
        for (uint32_t h : hashes)
            ASSERT_EQ(gen_sort_mod(h, magic, d), h % d) << h << " mod " << d;
        for (uint32_t k : {1u, 2u, 3u}) {  // around multiples of d
            // Calculated in 64 bits because three times the largest divisor is 6442450941, more
            // than 32 bits hold.
            const uint64_t m = uint64_t{d} * k;
            // Goes from two below the multiple to two above it: for d = 7 and k = 2 from 12 to 16,
            // where the remainder runs 5, 6, 0, 1, 2. The test for m > 2 keeps the unsigned
            // subtraction from wrapping.
            for (uint64_t h = m > 2 ? m - 2 : 0; h <= m + 2 && h <= INT32_MAX; h++)
                ASSERT_EQ(gen_sort_mod(static_cast<uint32_t>(h), magic, d), h % d) << h << " mod " << d;
        }
    }
}

// A case-insensitive table folds exactly the bytes 'A'-'Z', whichever byte
// of the word the letter falls on: every byte value against every other at
// positions around the word sizes.
TEST(KeyedTable, CaseFoldingOfEveryByteValue)
{
    // The expected folding, written out so that the table's result is compared with something
    // simpler than its word-wise code.
    auto fold = [](int b) { return b >= 'A' && b <= 'Z' ? b + 'a' - 'A' : b; };
    for (size_t n : {1, 3, 4, 7, 8, 9, 15, 16, 17, 24}) {
        // First, middle and last byte. For a length of 1 all three are position 0 and the same
        // test simply runs again.
        for (size_t pos : {size_t{0}, n / 2, n - 1}) {
            int td = tcreate(31, false);
            std::string key(n, 'm');
            for (int b = 1; b < 256; b++) {
                key[pos] = static_cast<char>(b);
                // Only bytes that folding leaves alone are added, 229 of the 255, each with itself
                // as the value. Adding 'A' too would replace the value 97 stored for 'a'.
                if (fold(b) == b) {
                    ASSERT_EQ(gen__sort_tadd(td, key.c_str(), b), 0);
                }
            }
            for (int b = 1; b < 256; b++) {
                key[pos] = static_cast<char>(b);
                // Looking up the byte 'A', 65, must give 97, while its neighbours '@' and '[' must
                // give their own 64 and 91.
                ASSERT_EQ(tfind(td, key.c_str()), fold(b)) << n << " " << pos << " " << b;
            }
            gen__sort_tdestroy(td);
            // A case-sensitive table tells every byte value apart.
            td = tcreate(31, true);
            for (int b = 1; b < 256; b++) {
                key[pos] = static_cast<char>(b);
                ASSERT_EQ(gen__sort_tadd(td, key.c_str(), b), 0);
            }
            for (int b = 1; b < 256; b++) {
                key[pos] = static_cast<char>(b);
                ASSERT_EQ(tfind(td, key.c_str()), b) << n << " " << pos << " " << b;
            }
            // One entry for each byte value, so no two of them were taken for the same key.
            EXPECT_EQ(titems(td).size(), 255u);
            gen__sort_tdestroy(td);
        }
    }
}

// Keys that end at the last byte of a page before an inaccessible one are
// hashed, added, found and deleted without a read past their terminator,
// at every length up to 40, in both kinds of table and in multibyte mode.
TEST(KeyedTable, KeysEndingAtAPageEnd)
{
    // Shared by all rounds, which works because the table keeps its own copy of an added key.
    GuardedPage guard;
    for (int multibyte : {0, 1}) {
        // The call returns the former setting, which is put back at the end of the round.
        // Otherwise later tests in the process would run in the wrong mode.
        int was = gen__str_set_lang(multibyte ? 0 : 1);
        for (bool cs : {true, false}) {
            SCOPED_TRACE(std::string(cs ? "exact" : "folded") + (multibyte ? " multibyte" : ""));
            int td = tcreate(7, cs);
            for (size_t n = 0; n <= 40; n++) {
                std::string key;
                for (size_t i = 0; i < n; i++)
                    key.push_back("aBcDeFgH"[i % 8]);
                // The expected value is taken from the std::string and not from the guarded copy,
                // so only the tested function reads next to the inaccessible page.
                EXPECT_EQ(gen_sort_key_hash(guard.at_end(key), n), reference_hash(key));
                ASSERT_EQ(gen__sort_tadd(td, guard.at_end(key), static_cast<int>(n)), 0);
                EXPECT_EQ(tfind(td, guard.at_end(key)), static_cast<int>(n)) << n;
                // No stored key contains a 'z', so this must miss, although it begins with the key
                // just added. Placing it at the page end overwrites the earlier text, which is no
                // longer needed.
                std::string other = key + "z";
                EXPECT_EQ(tfind(td, guard.at_end(other)), std::nullopt) << n;
            }
            // Every fifth length is deleted, so the chains of the seven buckets lose entries while
            // keeping others.
            for (size_t n = 0; n <= 40; n += 5) {
                std::string key;
                for (size_t i = 0; i < n; i++)
                    key.push_back("aBcDeFgH"[i % 8]);
                EXPECT_TRUE(tdel(td, guard.at_end(key))) << n;
                EXPECT_EQ(tfind(td, guard.at_end(key)), std::nullopt) << n;
            }
            gen__sort_tdestroy(td);
        }
        gen__str_set_lang(was);
    }
}

// Eleven bytes from '`' to 'g' whose key hash is h (the bytes before the
// last eleven do not reach it).
static std::string key_with_hash(uint32_t h)
{
    // Eleven bytes give 33 bits of shift, enough to set all 32 bits of the hash, so a tail exists
    // for any h.
    std::string tail(11, ' ');
    for (size_t i = 11; i-- > 0;) {
        // Works from the last byte back. Only the last byte decides the lowest three bits, so it
        // is chosen to match them. All choices lie from 0x60 to 0x67, outside 'A' to 'Z', so
        // lowering does not change the hash.
        tail[i] = static_cast<char>(0x60 + (h & 7));
        // Undoes one step h * 8 + byte. The difference is a multiple of 8 by the choice of the
        // byte: for h = 1 the byte is 0x61, and 1 - 97 wraps to 4294967200, which becomes
        // 536870900 for the next byte.
        h = (h - static_cast<unsigned char>(tail[i])) >> 3;
    }
    return tail;
}

// A key and the same key with one more byte share their hash when
// 7 x hash = -byte (mod 2^32): the stored key is then compared with a probe
// that it begins or that begins it, on both sides of every word size, with
// the shorter and the longer one stored first, in both kinds of table.
TEST(KeyedTable, AKeyIsToldApartFromItsOneByteExtensionOfTheSameHash)
{
    const char extra = 'q';
    // The start value 1 is right in the lowest bit, and each step doubles the number of right
    // bits: 2, 4, 8, 16, 32. Five steps therefore cover the whole word.
    uint32_t inverse7 = 1;  // 7 x inverse7 = 1 (mod 2^32), by Newton's steps
    for (int i = 0; i < 5; i++)
        inverse7 *= 2 - 7 * inverse7;
    // Adding a byte turns the hash h into 8h + byte, which equals h when 7h is -byte. Multiplying
    // by the inverse of 7 solves that for h.
    const std::string tail = key_with_hash(0u - static_cast<uint32_t>(extra) * inverse7);
    for (bool cs : {true, false}) {
        for (bool shorter_first : {true, false}) {
            SCOPED_TRACE(std::string(cs ? "exact" : "folded") + (shorter_first ? " shorter first" : " longer first"));
            int td = tcreate(3, cs);
            // The padding does not change either hash, because at least eleven bytes follow it. It
            // only moves the place where the two keys differ across the word boundaries.
            for (size_t pad = 0; pad <= 24; pad++) {
                const std::string key = std::string(pad, 'k') + tail;
                const std::string longer = key + extra;
                // Confirms the premise: if the hashes differed, the comparison of the texts would
                // not be reached and the rest would prove little.
                ASSERT_EQ(reference_hash(longer), reference_hash(key)) << pad;
                const std::string &first = shorter_first ? key : longer;
                const std::string &second = shorter_first ? longer : key;
                ASSERT_EQ(gen__sort_tadd(td, first.c_str(), 1), 0);
                // The stored key is the only one with this hash, so a comparison that stopped at
                // the end of the shorter text would report a false hit here.
                EXPECT_EQ(tfind(td, second.c_str()), std::nullopt) << pad;
                ASSERT_EQ(gen__sort_tadd(td, second.c_str(), 2), 0);
                EXPECT_EQ(tfind(td, first.c_str()), 1) << pad;
                EXPECT_EQ(tfind(td, second.c_str()), 2) << pad;
                // Removing one of the pair must leave the other in place. Both are gone at the end
                // of the round, so the next length starts without them.
                EXPECT_TRUE(tdel(td, first.c_str())) << pad;
                EXPECT_EQ(tfind(td, first.c_str()), std::nullopt) << pad;
                EXPECT_EQ(tfind(td, second.c_str()), 2) << pad;
                EXPECT_TRUE(tdel(td, second.c_str())) << pad;
            }
            gen__sort_tdestroy(td);
        }
    }
}

// ---------------------------------------------------------------------------
// Sortable index tables
// ---------------------------------------------------------------------------

namespace index_tables {

void expect_index_report(const std::string &err, const std::string &cond)
{
    gentest::expect_one_report(err, cond, "gen_sort_index.cpp");
}

// Owns an index table and a result list for the length of a test and releases both at the end,
// also when a fatal check leaves the test early.
struct IndexTable {
    int id = 0;
    // Zeroed first, so that the destructor has a record it can handle even if the construct call
    // fails.
    gen_ind_list list{};
    IndexTable(std::initializer_list<std::pair<int, int>> pairs, bool sort = true)
    {
        // Room for two pairs, so a third one makes the table grow. The test of failed growth
        // relies on this number.
        EXPECT_EQ(gen__sort_icreate(2, &id), 0);
        EXPECT_EQ(gen__sort_ind_list_construct(&list, 4, 4), 0);
        for (auto [k, v] : pairs) {
            EXPECT_EQ(gen__sort_iadd(id, k, v), 0);
        }
        // Searching needs a sorted table, so this is on by default. The state test turns it off to
        // see the search refused.
        if (sort) {
            EXPECT_EQ(gen__sort_isort(id), 0);
        }
    }
    ~IndexTable()
    {
        gen__sort_ind_list_destruct(&list);
        gen__sort_idestroy2(&id);
    }
    std::vector<int> find(int key, int tol)
    {
        // The search empties the list before filling it, so one list serves any number of calls
        // and holds just the latest result.
        EXPECT_EQ(gen__sort_ifind(id, key, 0, tol, &list), 0);
        return std::vector<int>(list.ind, list.ind + list.num);
    }
};

TEST(SortIndex, SearchWithTolerance)
{
    // The pairs are given out of key order, so the results depend on the sort in the constructor.
    IndexTable t({{30, 3}, {10, 1}, {20, 2}});
    // The tolerance includes its limits: from 20 with 10 both neighbours are found, the exact
    // match first. From 24 with 5, key 20 is 4 away and counts, and 30 is 6 away and does not.
    // From 25 with 4 both are 5 away and the result is empty.
    struct Case {
        int key, tol;
        std::vector<int> values;
    } cases[] = {
        {20, 0, {2}},         {20, 10, {2, 1, 3}}, {24, 5, {2}},  {25, 4, {}},
        {10, 0, {1}},         {30, 0, {3}},        {5, 5, {1}},   {35, 5, {3}},
        {0, 1000, {1, 2, 3}}, {15, 5, {1, 2}},     {-100, 0, {}}, {INT32_MAX, INT32_MAX, {3, 2, 1}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(t.find(c.key, c.tol), c.values) << c.key << " tol " << c.tol;
}

TEST(SortIndex, ExtremeKeysDoNotOverflowTheTolerance)
{
    // The two keys lie 4294967295 apart, more than an int can hold, so neither the distance nor
    // key plus or minus tolerance may be worked out in 32 bits.
    IndexTable t({{INT32_MIN, 1}, {INT32_MAX, 2}});
    EXPECT_EQ(t.find(INT32_MAX, 0), std::vector<int>{2});
    EXPECT_EQ(t.find(INT32_MIN, 1), std::vector<int>{1});
    EXPECT_EQ(t.find(0, INT32_MAX), std::vector<int>{2});  // INT32_MIN is 2^31 away
}

TEST(SortIndex, AddingToASortedTableKeepsKeyOrder)
{
    IndexTable t({{10, 1}, {20, 2}, {30, 3}});
    // One add in the middle, one at the end and one at the front, with no new sort: on a sorted
    // table each add puts the pair where its key belongs.
    ASSERT_EQ(gen__sort_iadd(t.id, 15, 9), 0);
    ASSERT_EQ(gen__sort_iadd(t.id, 40, 4), 0);
    ASSERT_EQ(gen__sort_iadd(t.id, 5, 0), 0);
    EXPECT_EQ(t.find(15, 0), std::vector<int>{9});
    // All six pairs, but not strictly by distance: value 3, 8 away, comes before value 9, which is
    // 7 away. Callers must not take the list as sorted by nearness.
    EXPECT_EQ(t.find(22, 1000), (std::vector<int>{2, 3, 9, 1, 0, 4}));
    // The search ends on lo == hi without comparing there: the neighbours
    // of the end point come first, then the pairs further out.
    EXPECT_EQ(t.find(20, 10), (std::vector<int>{2, 3, 9, 1}));
    EXPECT_EQ(t.find(40, 0), std::vector<int>{4});
    EXPECT_EQ(t.find(5, 0), std::vector<int>{0});
}

TEST(SortIndex, GrowsFromCapacityZeroAndFindsEveryKey)
{
    int id = 0;
    ASSERT_EQ(gen__sort_icreate(0, &id), 0);
    // Adds the keys from 2997 down to 0, so the table is in reverse order when it is sorted and
    // has grown from nothing on the way.
    for (int i = 999; i >= 0; --i)
        ASSERT_EQ(gen__sort_iadd(id, i * 3, i), 0);
    ASSERT_EQ(gen__sort_isort(id), 0);
    gen_ind_list list{};
    ASSERT_EQ(gen__sort_ind_list_construct(&list, 0, 8), 0);
    for (int i = 0; i < 1000; ++i) {
        // The keys are 3 apart and the tolerance is 0, so each search can match one pair at most.
        ASSERT_EQ(gen__sort_ifind(id, i * 3, 1, 0, &list), 0);
        // Fatal, because the next line reads the first element, which exists only when something
        // was found.
        ASSERT_EQ(list.num, 1);
        EXPECT_EQ(list.ind[0], i);
    }
    gen__sort_ind_list_destruct(&list);
    EXPECT_EQ(gen__sort_idestroy(id), 0);
}

TEST(SortIndex, StateAndHandleChecks)
{
    IndexTable unsorted({{1, 1}}, false);
    Outcome o = run_captured([&] { return gen__sort_ifind(unsorted.id, 1, 0, 0, &unsorted.list); });
    EXPECT_EQ(o.status, GEN_SORT_INTERNAL);
    expect_index_report(o.err, "itable->sorted");
    // The first sort succeeds and the second is refused: the sorted state is a condition for
    // searching and an obstacle to sorting again. From here on the table is searchable, which the
    // last check of this test uses.
    ASSERT_EQ(gen__sort_isort(unsorted.id), 0);
    o = run_captured([&] { return gen__sort_isort(unsorted.id); });
    EXPECT_EQ(o.status, GEN_SORT_INTERNAL);
    expect_index_report(o.err, "!itable->sorted");

    for (int bad : {0, 24999, 25000 + 1000, INT32_MIN, INT32_MAX}) {
        o = run_captured([&] { return gen__sort_iadd(bad, 1, 1); });
        EXPECT_EQ(o.status, GEN_SORT_INTERNAL) << bad;
        expect_index_report(o.err, "((((id) - 25000)) >= 0 && (((id) - 25000)) < (index_table_num))");
    }
    // A destroyed table's number is still within the count, so the call passes the range check and
    // fails the busy check.
    int id = 0;
    ASSERT_EQ(gen__sort_icreate(1, &id), 0);
    ASSERT_EQ(gen__sort_idestroy(id), 0);
    o = run_captured([&] { return gen__sort_isort(id); });
    EXPECT_EQ(o.status, GEN_SORT_INTERNAL);
    expect_index_report(o.err, "itable->busy");
    // destroy2 accepts any value and clears it; a bad pointer is refused.
    int other = 12345;
    EXPECT_EQ(gen__sort_idestroy2(&other), 0);
    EXPECT_EQ(other, 0);
    o = run_captured([] { return gen__sort_idestroy2(nullptr); });
    EXPECT_EQ(o.status, GEN_SORT_INTERNAL);
    expect_index_report(o.err, "((ullong)(td_p) > 1000)");
    // A list that was never constructed fails the clearing, after a trace.
    gen_ind_list raw{};
    // The table is valid and sorted by now, so the zeroed list is the only reason left for a
    // refusal.
    o = run_captured([&] { return gen__sort_ifind(unsorted.id, 1, 0, 0, &raw); });
    EXPECT_EQ(o.status, GEN_SORT_INTERNAL);
    // Looks just for the trace line of the search itself, since the failing check belongs to the
    // list code and not to this module.
    EXPECT_NE(o.err.find("Status raised : module - gen_sort_index.cpp"), std::string::npos) << o.err;
}

TEST(SortIndex, FailedGrowthLeavesTheTable)
{
    // Two pairs fill the room the constructor asked for, so the next add has to allocate.
    IndexTable t({{1, 1}, {2, 2}});
    gen_mem_info before = mem_now();
    {
        gentest::MemFail fail(1);
        Outcome o = run_captured([&] { return gen__sort_iadd(t.id, 3, 3); });
        EXPECT_EQ(o.status, GEN_SORT_NOMEM);
    }
    expect_same_memory(before, mem_now());
    // The search still works and finds the two old pairs. Key 3 would be within the tolerance of
    // 5, so its absence shows that the failed add stored nothing.
    EXPECT_EQ(t.find(2, 5), (std::vector<int>{2, 1}));
}

}  // namespace index_tables
