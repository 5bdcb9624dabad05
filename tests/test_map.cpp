// Tests of the map files: reading, lookups both ways, adding, cleaning,
// similar values and writing.
#include <gtest/gtest.h>

#include "gen_test.h"
#include "mem_fail.h"

#include <string>
#include <vector>

namespace {

using gentest::expect_one_report;
using gentest::Outcome;
using gentest::read_file;
using gentest::run_captured;

// Names the module expected to make the reports, not this test file; expect_one_report is given it
// with the failed condition.
constexpr const char *kFile = "gen_map.cpp";

// Each test works on one map pointer that read() passes by address, so a second read in the same
// test meets the record left by the first.
class MapFile : public ::testing::Test {
protected:
    gentest::TempDir dir;
    // Null until a read or a create allocates the record, and null again after a failing first
    // read.
    gen_map *map = nullptr;
    void TearDown() override
    {
        // Null here means a read failed or the test let the record go itself. Contents are
        // released first because that call still needs the record, which is a separate allocation.
        if (map) {
            gen__map_free_map(map);
            gen__mem_free(map, 1, __FILE__, __LINE__);
        }
    }
    int read(const std::string &content, int replace = 0, const char *name = "attrs")
    {
        // The same file name is written on each call, so a later read in a test sees just the new
        // content.
        std::string path = dir.write("m.map", content);
        return gen__map_read_map(name, path.c_str(), &map, replace);
    }
    std::string find(const char *orig)
    {
        // The preset tells an output left untouched ("unset") from a lookup that sets null for an
        // unknown name ("(none)").
        const char *v = "unset";
        EXPECT_EQ(gen__map_find_value(map, orig, &v), 0);
        return v ? v : "(none)";
    }
    // The reverse index: the orig value whose new value is value.
    std::string find_name(const char *value)
    {
        int ne = -1;
        unsigned char found = 0;
        EXPECT_EQ(gen__sort_tfind(map->index_opp, value, &ne, &found), 0);
        // The position is range-checked before entries is touched, so a stale index entry shows up
        // as "(none)" instead of a wild read.
        return found && ne >= 0 && ne < map->num ? map->entries[ne].orig_value : "(none)";
    }
};

TEST_F(MapFile, ReadsPairsSkippingCommentsAndBlankLines)
{
    // Five lines give three pairs: the comment and the empty line drop out, a tab separates as
    // well as "|", the "\r" and outer blanks are trimmed, and the blank inside "VIA hole" stays.
    ASSERT_EQ(read("# comment\n\npin|PIN\npad\tPAD\r\n  via  |  VIA hole \n"), 0);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->num, 3);
    EXPECT_STREQ(map->name, "attrs");
    // Names are looked up without regard to case, while the value comes back in its stored
    // spelling.
    EXPECT_EQ(find("Pin"), "PIN");
    EXPECT_EQ(find("PAD"), "PAD");
    EXPECT_EQ(find("via"), "VIA hole");
    EXPECT_EQ(find("trace"), "(none)");
    EXPECT_EQ(find_name("pad"), "pad");
    EXPECT_EQ(find_name("via HOLE"), "via");
}

TEST_F(MapFile, EmptyValuesSurviveTheSplit)
{
    // An empty value at the end of a line needs the doubled separator: "a||" is a pair, whereas
    // "a|" is refused in the next test.
    ASSERT_EQ(read("|b\na||\n"), 0);
    EXPECT_EQ(map->num, 2);
    EXPECT_EQ(find(""), "b");
    EXPECT_EQ(find("a"), "");
}

TEST_F(MapFile, LineWithoutTwoValuesFailsAndEmptiesTheMap)
{
    // The expected number counts from 0 and leaves comments out: in the second case x is 0, y is
    // 1, "# c" is not counted and "single" is 2.
    struct Case {
        const char *content;
        int line;
    } cases[] = {{"a|b|c\n", 0}, {"x|1\ny|2\n# c\nsingle\n", 2}, {"a|\n", 0}};
    for (const Case &c : cases) {
        gentest::FdCapture cap(2);
        int st = read(c.content);
        cap.stop();
        EXPECT_EQ(st, GEN_MAP_BAD_LINE) << c.content;
        EXPECT_NE(cap.text().find("In file " + dir.file("m.map") + ", line " + std::to_string(c.line) +
                                  " does not contain exactly 2 values(separated by | or tab)"),
                  std::string::npos)
            << cap.text();
        EXPECT_EQ(map, nullptr);  // the record this read allocated is released
    }
    // An existing record is emptied and kept.
    ASSERT_EQ(read("x|1\n"), 0);
    gen_map *kept = map;
    gentest::FdCapture cap(2);
    int st = read("y|2\nbad\n");
    cap.stop();
    EXPECT_EQ(st, GEN_MAP_BAD_LINE);
    EXPECT_EQ(map, kept);
    // The valid pair y|2 came before the bad line and is dropped as well, so a failed read leaves
    // no partial result.
    EXPECT_EQ(map->num, 0);
    EXPECT_EQ(find("x"), "(none)");
}

TEST_F(MapFile, ReplaceKeepsDuplicatesAndTheLastWins)
{
    // With replace 0 the first pair of a name stays and the later one is dropped: one entry, value
    // "1".
    ASSERT_EQ(read("x|1\nx|2\n"), 0);
    EXPECT_EQ(map->num, 1);
    EXPECT_EQ(find("x"), "1");
    ASSERT_EQ(read("x|1\nx|2\n", 1), 0);
    // Both new pairs are entries and the lookup leads to the later one. The entry of the previous
    // read is gone, or the count would be 3.
    EXPECT_EQ(map->num, 2);
    EXPECT_EQ(find("x"), "2");
}

TEST_F(MapFile, LinesOfAnyLength)
{
    // With "long|" and the newline the line is 5006 bytes, which must arrive as one line and
    // uncut.
    std::string value(5000, 'v');
    ASSERT_EQ(read("long|" + value + "\n"), 0);
    EXPECT_EQ(find("long"), value);
}

TEST_F(MapFile, MissingFileIsReported)
{
    Outcome o = run_captured([&] {
        return gen__map_read_map("m", dir.file("absent.map").c_str(), &map, 0);
    });
    EXPECT_EQ(o.status, GEN_MAP_INTERNAL);
    EXPECT_NE(o.err.find("unable to open file - " + dir.file("absent.map")), std::string::npos) << o.err;
    // Reports show the condition with NULL expanded, so the expected text has to spell it ((void
    // *)0).
    expect_one_report(o.err, "fp != ((void *)0)", kFile);
    EXPECT_EQ(map, nullptr);
}

TEST_F(MapFile, AddNameAndTheResolveCallback)
{
    ASSERT_EQ(gen__map_create_map("names", &map), 0);
    ASSERT_EQ(gen__map_add_name(map, "pin", "PIN", nullptr), 0);
    ASSERT_EQ(gen__map_add_name(map, "PIN", "Other", nullptr), 0);  // no callback: kept
    EXPECT_EQ(find("pin"), "PIN");
    // Static, so that the lambda can fill it without a capture; a capturing lambda would not
    // convert to the plain function pointer the callback parameter takes.
    static std::vector<std::string> seen;
    auto resolve = [](const char *old_name, const char *new_name, const char *orig, int *replace) {
        seen = {old_name, new_name, orig};
        *replace = 1;
    };
    ASSERT_EQ(gen__map_add_name(map, "pin", "Pin2", resolve), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"PIN", "Pin2", "pin"}));
    EXPECT_EQ(find("pin"), "Pin2");
    // The reverse index follows the replacement.
    EXPECT_EQ(find_name("PIN"), "(none)");
    EXPECT_EQ(find_name("pin2"), "pin");
    // Emptied first, so that an empty vector afterwards proves the callback was not called.
    seen.clear();
    ASSERT_EQ(gen__map_add_name(map, "pin", "Pin2", resolve), 0);  // same value: no call
    EXPECT_TRUE(seen.empty());
}

TEST_F(MapFile, CleanKeepsTheListedValuesAndRebuildsTheIndexes)
{
    ASSERT_EQ(read("pin|PIN\npad|PAD\nvia|PIN\n"), 0);
    // A writable array, because the list holds char pointers and a string literal does not convert
    // to one.
    char keep0[] = "PIN";
    char *keep[] = {keep0};
    ASSERT_EQ(gen__map_clean_map(&map, keep, 1), 0);
    // The list is matched against new values, not names: pin and via both have PIN and stay, pad
    // goes.
    EXPECT_EQ(map->num, 2);
    EXPECT_EQ(find("pad"), "(none)");
    EXPECT_EQ(find_name("PAD"), "(none)");
    // via moves from position 2 to 1 when pad is taken out, so an index that was not rebuilt would
    // lead to the wrong place.
    EXPECT_EQ(find("via"), "PIN");
    std::string out = dir.file("out.map");
    ASSERT_EQ(gen__map_write_map(out.c_str(), map), 0);
    EXPECT_EQ(read_file(out), "pin|PIN\nvia|PIN\n");
    // A count of 0 needs no list and empties the map; a count of 1 with a null list is reported
    // further down.
    ASSERT_EQ(gen__map_clean_map(&map, nullptr, 0), 0);
    EXPECT_EQ(map->num, 0);
    gen_map *none = nullptr;
    EXPECT_EQ(gen__map_clean_map(&none, nullptr, 0), 0);
    Outcome o = run_captured([&] { return gen__map_clean_map(&map, nullptr, 1); });
    EXPECT_EQ(o.status, GEN_MAP_INTERNAL);
    expect_one_report(o.err, "keep_num < 1 || ((ullong)(list) > 1000)", kFile);
}

TEST_F(MapFile, WriteThenReadGivesTheSamePairs)
{
    ASSERT_EQ(gen__map_create_map("w", &map), 0);
    ASSERT_EQ(gen__map_add_name(map, "a", "", nullptr), 0);
    ASSERT_EQ(gen__map_add_name(map, "", "b", nullptr), 0);
    ASSERT_EQ(gen__map_add_name(map, "c", "C d", nullptr), 0);
    ASSERT_EQ(gen__map_add_name(map, "#hash", "h", nullptr), 0);
    std::string out = dir.file("w.map");
    ASSERT_EQ(gen__map_write_map(out.c_str(), map), 0);
    // Two forms protect the round trip: "a||" because "a|" would be refused, and a blank before
    // "#hash" because the line would otherwise be read as a comment. The reader trims that blank
    // again.
    EXPECT_EQ(read_file(out), "a||\n|b\nc|C d\n #hash|h\n");
    gen_map *back = nullptr;
    // A second record, which TearDown does not know about, so the test releases it itself.
    ASSERT_EQ(gen__map_read_map("w", out.c_str(), &back, 1), 0);
    ASSERT_EQ(back->num, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(back->entries[i].orig_value, map->entries[i].orig_value);
        EXPECT_STREQ(back->entries[i].new_value, map->entries[i].new_value);
    }
    gen__map_free_map(back);
    gen__mem_free(back, 1, __FILE__, __LINE__);

    // A value holding a separator is refused and the file is left alone.
    ASSERT_EQ(gen__map_add_name(map, "e", "x|y", nullptr), 0);
    Outcome o = run_captured([&] { return gen__map_write_map(out.c_str(), map); });
    EXPECT_EQ(o.status, GEN_MAP_INTERNAL);
    // The refused pair is the last entry. A writer that checked values while writing would already
    // have replaced the file by then.
    EXPECT_EQ(read_file(out), "a||\n|b\nc|C d\n #hash|h\n");
    // A write that fails (a directory as the path) is 248001.
    gen__map_clean_map(&map, nullptr, 0);
    // The map was emptied just before, so the value with the separator cannot be what makes this
    // write fail.
    o = run_captured([&] { return gen__map_write_map(dir.path().c_str(), map); });
    EXPECT_EQ(o.status, GEN_MAP_INTERNAL);
}

// In a Shift_JIS process the values are converted from the file's EUC-JP
// after the line is split: a Shift_JIS trail byte may be "|".
TEST_F(MapFile, JapaneseValuesSplitBeforeTheyAreConverted)
{
    gen__nls_set_lang(1);
    gen__nls_set_encoding(2);
    // The bytes A5 DD become 83 7C in Shift_JIS, and 7C is "|". Converting before the split would
    // find a second separator in the line.
    ASSERT_EQ(read("pin|\xA5\xDD\n"), 0);
    EXPECT_EQ(find("pin"), "\x83|");
    std::string out = dir.file("jp.map");
    // The 7C inside the value is half of a character, so it must not be refused as the separator
    // in "x|y" was.
    EXPECT_EQ(gen__map_write_map(out.c_str(), map), 0);
    EXPECT_EQ(read_file(out), "pin|\xA5\xDD\n");
    // Language and encoding hold for the whole process, so they are put back for the tests that
    // follow.
    gen__nls_set_lang(0);
    gen__nls_set_encoding(0);
}

TEST_F(MapFile, SimilarValues)
{
    ASSERT_EQ(read("pin|PIN\npad|PAD\ntop_pin|TOP\nvia|VIA\n"), 0);
    char **names = nullptr, **values = nullptr;
    int num = -1;
    auto collect = [&](int mode, const char *t1, const char *t2, const char *t3) {
        EXPECT_EQ(gen__map_find_similar_values(map, mode, t1, t2, t3, &names, &values, &num), 0);
        std::vector<std::string> out;
        for (int i = 0; i < num; ++i)
            out.push_back(std::string(names[i]) + "=" + values[i]);
        // Both lists belong to the caller and are released with the count that came with them,
        // after their texts have been copied.
        gen__str_list_text_free(names, num);
        gen__str_list_text_free(values, num);
        return out;
    };
    EXPECT_EQ(collect(1, nullptr, nullptr, nullptr),
              (std::vector<std::string>{"pin=PIN", "pad=PAD", "top_pin=TOP", "via=VIA"}));
    // Case is ignored, and top_pin is found by its name although its value TOP does not contain
    // the text.
    EXPECT_EQ(collect(0, "Pin", "", nullptr), (std::vector<std::string>{"pin=PIN", "top_pin=TOP"}));
    EXPECT_EQ(collect(0, "top", nullptr, nullptr), std::vector<std::string>{});  // no text2/text3
    // No first-pass match in a new value: the second pass looks for text2
    // and text3.
    EXPECT_EQ(collect(0, "zzz", "ad", "via"), (std::vector<std::string>{"pad=PAD", "via=VIA"}));
    // Either output list may be left out, but not both.
    Outcome o = run_captured([&] {
        return gen__map_find_similar_values(map, 1, nullptr, nullptr, nullptr, nullptr, nullptr, &num);
    });
    EXPECT_EQ(o.status, GEN_MAP_INTERNAL);
    expect_one_report(o.err, "do_names || do_values", kFile);
}

TEST_F(MapFile, CreateChecksAndCutsTheName)
{
    Outcome o = run_captured([&] { return gen__map_create_map("a_name_longer_than_18", &map); });
    EXPECT_EQ(o.status, 0);
    expect_one_report(o.err, "((name)?(int)strlen(name):0) <= (sizeof(map->name)-1)", kFile);
    // The name field takes 18 characters and the terminator; the 21-character name is reported and
    // cut, and the call still succeeds.
    EXPECT_STREQ(map->name, "a_name_longer_than");
    o = run_captured([] { return gen__map_create_map(nullptr, nullptr); });
    EXPECT_EQ(o.status, GEN_MAP_NOMEM);
    expect_one_report(o.err, "((ullong)(name) > 1000) && ((ullong)(map_p) > 1000)", kFile);
    o = run_captured([] {
        const char *v;
        return gen__map_find_value(nullptr, "x", &v);
    });
    EXPECT_EQ(o.status, GEN_MAP_INTERNAL);
    expect_one_report(o.err, "((ullong)(map) > 1000) && ((ullong)(orig_name) > 1000)", kFile);
}

TEST_F(MapFile, EverythingIsReleased)
{
    // The keyed tables' descriptor array stays once made.
    ASSERT_EQ(read("warm|up\n"), 0);
    gen__map_free_map(map);
    gen__mem_free(map, 1, __FILE__, __LINE__);
    // Must be null, or the next read would be handed the released record.
    map = nullptr;
    // Taken after the warm-up has been released, so just the allocations of the second round can
    // make a difference.
    gen_mem_info before = gentest::mem_now();
    ASSERT_EQ(read("pin|PIN\npad|PAD\n", 1), 0);
    ASSERT_EQ(gen__map_add_name(map, "via", "VIA", nullptr), 0);
    gen__map_free_map(map);
    gen__mem_free(map, 1, __FILE__, __LINE__);
    map = nullptr;
    gentest::expect_same_memory(before, gentest::mem_now());
}

}  // namespace
