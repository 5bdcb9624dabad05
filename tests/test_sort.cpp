// Integer hash tables and index lists: handles and slot reuse, lookup and
// add, removal with entry recycling, growth, the reports of bad input, and
// that destroying gives back what creating and adding took.
#include <gen.h>
#include <gen_test.h>
#include <mem_fail.h>

#include <gtest/gtest.h>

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

using gentest::FdCapture;

// The stderr of one call, with what the call returned.
struct Outcome {
    int status;
    std::string err;
};

template <typename F>
Outcome run_captured(F &&f)
{
    FdCapture cap(2);
    int st = f();
    return {st, cap.text()};
}

std::string regex_escape(const std::string &s)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
}

// Exactly one internal-error report, quoting cond, made in gen_sort.cpp.
void expect_one_report(const std::string &err, const std::string &cond)
{
    EXPECT_EQ(gentest::count_of(err, " at gen_sort.cpp "), 1) << err;
    EXPECT_TRUE(std::regex_search(err, std::regex(regex_escape("(" + cond + ") at gen_sort.cpp ") +
                                                  R"(\d+)")))
        << "expected (" << cond << ") in: " << err;
}

gen_mem_info mem_now()
{
    gen_mem_info info{};
    EXPECT_EQ(gen__mem_get_info(&info), 0);
    return info;
}

void expect_same_memory(const gen_mem_info &before, const gen_mem_info &after)
{
    EXPECT_EQ(after.alloc_num, before.alloc_num);
    EXPECT_EQ(after.alloc_size, before.alloc_size);
}

int create(int buckets, int entries = 0)
{
    int hd = -7;
    EXPECT_EQ(gen__sort_hcreate(buckets, entries, &hd), 0);
    return hd;
}

// Adds key (add 1) and returns whether it was there before.
bool add(int hd, int key, int value)
{
    unsigned char found = 2;
    EXPECT_EQ(gen__sort_hadd(hd, key, value, 1, &found, nullptr), 0);
    return found != 0;
}

// Pure lookup: the stored value, or nothing.
std::optional<int> find(int hd, int key)
{
    unsigned char found = 2;
    int value = -12345;
    EXPECT_EQ(gen__sort_hadd(hd, key, 0, 0, &found, &value), 0);
    if (!found)
        return std::nullopt;
    return value;
}

bool del(int hd, int key)
{
    unsigned char found = 2;
    EXPECT_EQ(gen__sort_hdel(hd, key, &found), 0);
    return found != 0;
}

const char *kHashRange = "((((hd) - 20000)) >= 0 && (((hd) - 20000)) < (hash_table_num))";
const char *kHashRangeFound =
    "((((hd) - 20000)) >= 0 && (((hd) - 20000)) < (hash_table_num)) && ((ullong)(found_p) > 1000)";
const char *kListCheck = "ind_list != ((void *)0) && ind_list->magic == 12121212";

}  // namespace

/* ------------------------------------------------------------ hash tables */

TEST(HashTable, FirstHandleIs20000AndAFreedSlotsHandleComesBack)
{
    int a = create(10), b = create(10), c = create(10);
    EXPECT_EQ(a, 20000);
    EXPECT_EQ(b, 20001);
    EXPECT_EQ(c, 20002);
    EXPECT_EQ(gen__sort_hdestroy(b), 0);
    EXPECT_EQ(create(10), 20001);
    EXPECT_EQ(gen__sort_hdestroy(a), 0);
    EXPECT_EQ(create(3), 20000);
    EXPECT_EQ(create(3), 20003);
}

TEST(HashTable, ManyTablesGrowTheDescriptorArrayAndStayApart)
{
    std::vector<int> hds;
    for (int i = 0; i < 50; i++) {
        hds.push_back(create(1 + i % 7));
        ASSERT_EQ(hds.back(), 20000 + i);
        add(hds.back(), 1, i);
    }
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(find(hds[i], 1), i);
    for (int hd : hds)
        EXPECT_EQ(gen__sort_hdestroy(hd), 0);
}

TEST(HashTable, AddOfAnExistingKeyKeepsAndReturnsTheOldValue)
{
    int hd = create(16);
    EXPECT_FALSE(add(hd, 5, 50));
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
        unsigned char found = 1;
        int value = 77;
        EXPECT_EQ(gen__sort_hadd(hd, 42, 9, flag, &found, &value), 0) << flag;
        EXPECT_EQ(found, 0) << flag;
        EXPECT_EQ(value, 77) << "value untouched when absent, add " << flag;
    }
    EXPECT_EQ(find(hd, 42), std::nullopt);
    gen__sort_hdestroy(hd);
}

TEST(HashTable, EveryKeyIsValidNegativeAndExtremeOnesIncluded)
{
    // -1 is 4294967295 as a bucket number: bucket 5 of 10, shared with 5 and 15.
    int hd = create(10);
    const int keys[] = {-1, 5, 15, INT_MIN, INT_MAX, 0, -10, 4, 1000000007};
    for (size_t i = 0; i < std::size(keys); i++)
        EXPECT_FALSE(add(hd, keys[i], static_cast<int>(i) * 3)) << keys[i];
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
        int hd = create(10);
        add(hd, 3, 30);
        add(hd, 13, 130);
        add(hd, 23, 230);
        EXPECT_TRUE(del(hd, victim));
        EXPECT_FALSE(del(hd, victim));
        for (int key : {3, 13, 23}) {
            if (key == victim)
                EXPECT_EQ(find(hd, key), std::nullopt);
            else
                EXPECT_EQ(find(hd, key), key * 10) << "victim " << victim;
        }
        // The deleted key can come back with a new value.
        EXPECT_FALSE(add(hd, victim, 1));
        EXPECT_EQ(find(hd, victim), 1);
        gen__sort_hdestroy(hd);
    }
}

TEST(HashTable, DeleteOfAMissingKeyReportsNotFound)
{
    int hd = create(4);
    EXPECT_FALSE(del(hd, 1));
    add(hd, 1, 1);
    EXPECT_FALSE(del(hd, 5));  // same bucket, other key
    EXPECT_EQ(find(hd, 1), 1);
    gen__sort_hdestroy(hd);
}

TEST(HashTable, AnAddAfterADeleteReusesTheDeletedEntry)
{
    int hd = create(10, 2);
    add(hd, 1, 1);
    add(hd, 2, 2);  // the entry array is now full
    EXPECT_TRUE(del(hd, 1));
    gen_mem_info before = mem_now();
    add(hd, 7, 70);  // takes the freed entry: no growth
    expect_same_memory(before, mem_now());
    add(hd, 8, 80);  // no free entry left: the array grows
    EXPECT_GT(mem_now().alloc_size, before.alloc_size);
    EXPECT_EQ(find(hd, 7), 70);
    EXPECT_EQ(find(hd, 8), 80);
    EXPECT_EQ(find(hd, 2), 2);
    EXPECT_EQ(find(hd, 1), std::nullopt);
    gen__sort_hdestroy(hd);
}

TEST(HashTable, TheEntryArrayStartsAtOneHundredEntries)
{
    int hd = create(50, 0);
    gen_mem_info empty = mem_now();
    add(hd, 0, 0);
    gen_mem_info first = mem_now();
    EXPECT_EQ(first.alloc_num, empty.alloc_num + 1);
    for (int k = 1; k < 100; k++)
        add(hd, k, k);
    expect_same_memory(first, mem_now());
    add(hd, 100, 100);
    EXPECT_GT(mem_now().alloc_size, first.alloc_size);
    gen__sort_hdestroy(hd);
}

TEST(HashTable, ClearEmptiesButKeepsTheAllocations)
{
    int hd = create(7, 10);
    for (int k = 0; k < 30; k++)
        add(hd, k, k + 1);
    del(hd, 4);
    gen_mem_info full = mem_now();
    EXPECT_EQ(gen__sort_hclear(hd), 0);
    expect_same_memory(full, mem_now());
    for (int k = 0; k < 30; k++)
        EXPECT_EQ(find(hd, k), std::nullopt);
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
    int hd = create(1000, 10);
    for (int k = 0; k < 20000; k++)
        add(hd, k * 7, k);
    for (int k = 0; k < 20000; k += 2)
        del(hd, k * 7);
    for (int k = 0; k < 500; k++)
        add(hd, -k, k);
    EXPECT_GT(mem_now().alloc_size, before.alloc_size);
    EXPECT_EQ(gen__sort_hdestroy(hd), 0);
    expect_same_memory(before, mem_now());

    int hd2 = create(3, 5);
    add(hd2, 1, 1);
    EXPECT_EQ(gen__sort_hdestroy2(&hd2), 0);
    EXPECT_EQ(hd2, 0);
    expect_same_memory(before, mem_now());

    // A table that never held an entry, and a list that never held a value,
    // go quietly.
    int bare = create(2, 0);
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
    int var = hd;
    EXPECT_EQ(gen__sort_hdestroy2(&var), 0);
    EXPECT_EQ(var, 0);
    Outcome o = run_captured([&] { unsigned char f; return gen__sort_hadd(hd, 1, 0, 0, &f, nullptr); });
    EXPECT_EQ(o.status, GEN_SORT_INTERNAL);
    expect_one_report(o.err, "htable->busy");

    for (int value : {0, 5, 19999, 20000 /* freed */, 20001, 25000, 30000, -20000, INT_MIN}) {
        int v = value;
        Outcome q = run_captured([&] { return gen__sort_hdestroy2(&v); });
        EXPECT_EQ(q.status, 0) << value;
        EXPECT_EQ(v, 0) << value;
        EXPECT_EQ(q.err, "") << value;
    }
    Outcome n = run_captured([] { return gen__sort_hdestroy2(nullptr); });
    EXPECT_EQ(n.status, GEN_SORT_INTERNAL);
    expect_one_report(n.err, "((ullong)(td_p) > 1000)");
}

TEST(HashTable, InvalidHandlesAreReportedForEveryOperation)
{
    int live = create(4);   // 20000
    int freed = create(4);  // 20001
    gen__sort_hdestroy(freed);
    add(live, 1, 1);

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
    const Bad bads[] = {{0, false}, {19999, false}, {-1, false}, {20002, false},
                        {INT_MAX, false}, {INT_MIN, false}, {freed, true}};
    for (const Op &op : ops) {
        for (const Bad &bad : bads) {
            Outcome o = run_captured([&] { return op.call(bad.hd); });
            EXPECT_EQ(o.status, GEN_SORT_INTERNAL) << op.name << " " << bad.hd;
            expect_one_report(o.err, bad.busy_check ? "htable->busy" : op.range_text);
        }
    }
    EXPECT_EQ(find(live, 1), 1);
    gen__sort_hdestroy(live);
}

TEST(HashTable, BadArgumentsAreReportedAndLeaveOutputsAlone)
{
    struct Case {
        const char *what;
        std::function<int()> call;
        const char *text;
    };
    int hd_out = 4242;
    int hd = create(4);
    add(hd, 3, 33);
    int value = 4242;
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
    const char *grow = "((ullong)(_new_buf) > 1000)";
    int hd = 4242;
    {
        // The first table of the process needs the descriptor array.
        gentest::MemFail fail(1);
        Outcome o = run_captured([&] { return gen__sort_hcreate(4, 4, &hd); });
        EXPECT_EQ(o.status, GEN_SORT_NOMEM);
        expect_one_report(o.err, grow);
    }
    gen__sort_hdestroy(create(1));
    gen_mem_info before = mem_now();
    struct Case {
        int fail_at;
        const char *text;
    };
    for (Case c : {Case{1, "((ullong)(htable->he) > 1000)"}, Case{2, "((ullong)(htable->e) > 1000)"}}) {
        gentest::MemFail fail(c.fail_at);
        Outcome o = run_captured([&] { return gen__sort_hcreate(4, 4, &hd); });
        EXPECT_EQ(o.status, GEN_SORT_NOMEM);
        expect_one_report(o.err, c.text);
        EXPECT_EQ(hd, 4242);
    }
    expect_same_memory(before, mem_now());
    EXPECT_EQ(create(4, 1), 20000) << "the slot of a failed create is free";

    add(20000, 1, 10);
    unsigned char found = 9;
    {
        gentest::MemFail fail(1);
        Outcome o = run_captured([&] { return gen__sort_hadd(20000, 2, 20, 1, &found, nullptr); });
        EXPECT_EQ(o.status, GEN_SORT_NOMEM);
        expect_one_report(o.err, grow);
        EXPECT_TRUE(std::regex_search(o.err, std::regex(R"(Status raised : module - gen_sort\.cpp, line - \d+)")))
            << o.err;
        fail.fail_at(1);
        Outcome d = run_captured([&] { return gen__sort_hdel(20000, 1, &found); });
        EXPECT_EQ(d.status, GEN_SORT_NOMEM);
        expect_one_report(d.err, grow);
    }
    EXPECT_EQ(found, 9);
    EXPECT_EQ(find(20000, 1), 10);
    EXPECT_EQ(find(20000, 2), std::nullopt);
    EXPECT_FALSE(add(20000, 2, 20));
    EXPECT_TRUE(del(20000, 1));
    EXPECT_EQ(find(20000, 2), 20);
    gen__sort_hdestroy(20000);
    expect_same_memory(before, mem_now());
}

TEST(HashTable, RandomOperationsAgreeWithAStandardMap)
{
    std::mt19937 rng(12345);
    for (int buckets : {1, 13, 1024}) {
        int hd = create(buckets, buckets % 2 ? 0 : 50);
        std::unordered_map<int, int> ref;
        for (int step = 0; step < 20000; step++) {
            int key = static_cast<int>(rng() % 600) - 300;
            int value = static_cast<int>(rng());
            switch (rng() % 4) {
            case 0:
            case 1: {
                bool was = ref.count(key) != 0;
                unsigned char found = 2;
                int got = 0;
                ASSERT_EQ(gen__sort_hadd(hd, key, value, 1, &found, &got), 0);
                ASSERT_EQ(found != 0, was);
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
        for (auto [k, v] : ref)
            ASSERT_EQ(find(hd, k), v);
        gen__sort_hdestroy(hd);
    }
}

/* ------------------------------------------------------------ index lists */

namespace {

std::vector<int> values(const gen_ind_list &l)
{
    return std::vector<int>(l.ind, l.ind + l.num);
}

}  // namespace

TEST(IndList, GrowsByItsStepThenByDoubling)
{
    gen_ind_list l;
    ASSERT_EQ(gen__sort_ind_list_construct(&l, 0, 4), 0);
    EXPECT_EQ(l.ind, nullptr);
    EXPECT_EQ(l.num, 0);
    EXPECT_EQ(l.alloc, 0);
    EXPECT_EQ(l.add_alloc, 4);
    EXPECT_EQ(l.magic, 12121212);
    // Capacity after each add: room for 4 first, then 4 + max(4, 8), 12 + 24.
    const int expected[] = {4, 4, 4, 4, 12, 12, 12, 12, 12, 12, 12, 12, 36};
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
    int32_t *kept = l.ind;
    EXPECT_EQ(gen__sort_ind_list_clear(&l), 0);
    EXPECT_EQ(l.num, 0);
    EXPECT_EQ(l.alloc, 9);
    EXPECT_EQ(l.ind, kept);
    gen__sort_ind_list_destruct(&l);
}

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
        EXPECT_EQ(values(l), c.out);
        gen__sort_ind_list_destruct(&l);
    }
}

TEST(IndList, DupMakesAnIndependentCopy)
{
    gen_ind_list src, dst;
    gen__sort_ind_list_construct(&src, 5, 3);
    gen__sort_ind_list_add(&src, 5);
    gen__sort_ind_list_add(&src, 6);
    ASSERT_EQ(gen__sort_ind_list_dup(&src, &dst), 0);
    EXPECT_EQ(values(dst), (std::vector<int>{5, 6}));
    EXPECT_EQ(dst.alloc, 5);
    EXPECT_EQ(dst.add_alloc, 3);
    EXPECT_EQ(dst.magic, 12121212);
    EXPECT_NE(dst.ind, src.ind);
    gen__sort_ind_list_add(&dst, 7);
    gen__sort_ind_list_del(&src, 5);
    EXPECT_EQ(values(src), (std::vector<int>{6}));
    EXPECT_EQ(values(dst), (std::vector<int>{5, 6, 7}));
    gen__sort_ind_list_destruct(&src);
    gen__sort_ind_list_destruct(&dst);

    // An empty list without an allocation copies as one.
    gen_ind_list e, e2;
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
    EXPECT_EQ(memcmp(&a, &zero, sizeof a), 0);
    EXPECT_EQ(gen__sort_ind_list_destruct(&a), 0);
}

TEST(IndList, AllocationFailuresLeaveTheRecordsAlone)
{
    gen_mem_info before = mem_now();
    gen_ind_list l;
    gen__sort_ind_list_construct(&l, 0, 4);
    gen_ind_list copy{};
    gen_ind_list fresh{};
    {
        gentest::MemFail fail(1, true);
        Outcome a = run_captured([&] { return gen__sort_ind_list_add(&l, 5); });
        EXPECT_EQ(a.status, GEN_SORT_NOMEM);
        expect_one_report(a.err, "((ullong)(_new_buf) > 1000)");
        EXPECT_EQ(l.num, 0);
        EXPECT_EQ(l.alloc, 0);
        EXPECT_EQ(l.ind, nullptr);

        Outcome c = run_captured([&] { return gen__sort_ind_list_construct(&fresh, 8, 2); });
        EXPECT_EQ(c.status, GEN_SORT_INTERNAL);
        expect_one_report(c.err, "((ullong)(ind_list->ind) > 1000)");
        EXPECT_EQ(fresh.magic, 0);
        EXPECT_EQ(fresh.ind, nullptr);
    }
    gen__sort_ind_list_add(&l, 5);
    EXPECT_EQ(values(l), std::vector<int>{5});
    {
        gentest::MemFail fail(1);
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
    damaged.magic = 12121213;
    gen_ind_list out{};

    struct Case {
        const char *what;
        std::function<int()> call;
        const char *text;
    };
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
    EXPECT_EQ(damaged.num, 1);
    EXPECT_EQ(out.magic, 0) << "failed construct and dup leave the record alone";
    EXPECT_EQ(gen__sort_ind_list_destruct(&zeroed), 0);
    damaged.magic = 12121212;
    EXPECT_EQ(gen__sort_ind_list_destruct(&damaged), 0);
}

/* ----------------------------------------------------- collapsing runs */

namespace {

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
        std::vector<int> v = c.in;
        int n = -1;
        ASSERT_EQ(gen__sort_compress_sorted_list(v.empty() ? nullptr : v.data(), static_cast<int>(v.size()),
                                                 sizeof(int), int_same, &n),
                  0);
        ASSERT_EQ(n, static_cast<int>(c.out.size()));
        EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + n), c.out);
    }
}

TEST(CompressSortedList, ARunKeepsItsLastElement)
{
    struct Rec {
        int key;
        char tag;
    };
    Rec recs[] = {{1, 'a'}, {1, 'b'}, {1, 'c'}, {2, 'd'}, {3, 'e'}, {3, 'f'}};
    int n = 0;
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
