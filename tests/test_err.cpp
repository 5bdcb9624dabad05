// Tests of the error catalog (module files, the combined file, translated
// texts, duplicates, malformed files), the message of a status code, the
// extended error text, the host variables and the error sound played
// through a stand-in player.  Every TEST runs in its own process, so the
// catalog and the sound settings start empty in each.
#include <gtest/gtest.h>

#include "gen_test.h"
#include "mem_fail.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using gentest::ConsoleCapture;
using gentest::ScopedEnv;
using gentest::TempDir;

// Looks for a report raised from gen_err.cpp. The condition is matched as the text the check
// prints after macro expansion, which is why callers spell NULL as ((void *)0) and a changed check
// in gen_err.cpp needs its string changed here too.
bool has_report(const std::string &err, const std::string &cond)
{
    return gentest::has_internal_report(err, cond, "gen_err.cpp");
}

// Ends the capture. The tests call this before they read cap.err.text() or cap.out.text().
void stop_all(ConsoleCapture &cap)
{
    cap.stop();
}

// Maps a null result to "<null>", because a std::string must not be built from a null pointer.
// This also keeps a missing entry apart from an entry whose text is empty.
std::string text_of(int code, const char **module = nullptr)
{
    const char *t = gen__err_get(code, module);
    return t ? t : "<null>";
}

// Builds the message in a buffer of exactly the documented size. The buffer starts full of 'Z', so
// the terminator that strlen finds must have been written by gen__err_mess, and the returned count
// is checked against that length.
std::string mess_of(int code)
{
    char buf[GEN_ERR_MESS_SIZE];
    memset(buf, 'Z', sizeof(buf));
    int n = gen__err_mess(code, buf);
    EXPECT_EQ(n, (int)strlen(buf));
    return buf;
}

// Reads the directory and expects success without any output.
void read_quietly(const std::string &dir, const char *wild = "*")
{
    // The capture covers the read alone. A report on either stream fails the calling test, so
    // tests that expect one call gen__err_read themselves.
    ConsoleCapture cap;
    EXPECT_EQ(gen__err_read(dir.c_str(), wild), 0);
    stop_all(cap);
    EXPECT_EQ(cap.err.text(), "");
    EXPECT_EQ(cap.out.text(), "");
}

// Selects a multibyte language (Japanese): the catalog then prefers the
// translated texts.
struct JapaneseSelected {
    // A UTF-8 locale is set before the language is switched, and the last check makes sure that
    // the switch took effect; otherwise the translation tests would be looking at English texts.
    JapaneseSelected()
    {
        EXPECT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
        gen__nls_set_lang(1);
        EXPECT_FALSE(gen__nls_lang_english());
    }
    // Goes back to English and the "C" locale at the end of the scope, so a test can look up the
    // same catalog in both languages.
    ~JapaneseSelected()
    {
        gen__nls_set_lang(0);
        setlocale(LC_ALL, "C");
    }
};

// ---------------------------------------------------------------------------
// Module files
// ---------------------------------------------------------------------------

TEST(ErrModuleFile, EntriesSpanLinesAndEndWithoutTheirLineFeed)
{
    TempDir dir;
    // The first two lines come before any "$" entry and have no code to belong to; the read must
    // pass over them without a report.
    dir.write("gen_xy.err",
              "# comment before the first entry\n"
              "stray text before any entry\n"
              "$12 first\n"
              "second\n"
              "\n"
              "   # a comment inside an entry is skipped\n"
              "$13   own text   \n"
              "$14\n"
              "$15\n"
              "continued only\n"
              "\t$16\tafter a tab\t\n"
              "$-3 negative code\n"
              "$17 crlf text\r\n"
              "more\r\n"
              "$ 18 no number, appended to 17\n");
    read_quietly(dir.path());
    const char *module = nullptr;
    // The line feed between the two lines stays, the last one goes. The blank line and the
    // indented comment that follow add nothing to the text.
    EXPECT_EQ(text_of(12, &module), "first\nsecond");
    EXPECT_STREQ(module, "gen_xy");
    EXPECT_EQ(text_of(13), "own text");
    // An entry without text is still registered: it gives an empty string and not null.
    EXPECT_EQ(text_of(14), "");
    // The entry line itself has no text, so the continuation becomes the start of the text with no
    // line feed before it.
    EXPECT_EQ(text_of(15), "continued only");
    EXPECT_EQ(text_of(16), "after a tab");
    // Carriage returns are dropped along with the line ends. A "$" followed by a space and a
    // number does not open an entry, so that line continues entry 17.
    EXPECT_EQ(text_of(17), "crlf text\nmore\n$ 18 no number, appended to 17");
    EXPECT_EQ(text_of(-3), "negative code");
}

TEST(ErrModuleFile, PatternSelectsFilesAndNamesTheModules)
{
    TempDir dir;
    dir.write("alpha.err", "$100 from alpha\n");
    dir.write("beta.errs.err", "$200 from beta\n");
    dir.write("notes.txt", "$300 not an errors file\n");
    dir.write("sub/gamma.err", "$400 in a subdirectory\n");
    // "*.err" leaves out notes.txt, and the search does not go down into sub, so codes 300 and 400
    // stay unknown.
    read_quietly(dir.path(), "*.err");
    const char *module = nullptr;
    EXPECT_EQ(text_of(100, &module), "from alpha");
    EXPECT_STREQ(module, "alpha");
    EXPECT_EQ(text_of(200, &module), "from beta");
    // Only the last ".err" is taken off the file name: "beta.errs.err" gives the module
    // "beta.errs".
    EXPECT_STREQ(module, "beta.errs");
    // Looking up an unknown code writes a report; the capture keeps it out of the test's output.
    ConsoleCapture cap;
    EXPECT_EQ(gen__err_get(300, nullptr), nullptr);
    EXPECT_EQ(gen__err_get(400, nullptr), nullptr);
}

TEST(ErrModuleFile, TextIsCutTo499AndLongLinesTo498)
{
    TempDir dir;
    std::string long_line(498, 'a');
    // The tail of an over-long line is dropped, never read as a new line.
    dir.write("m.err", "$1 " + std::string(300, 'x') + "\n" + std::string(300, 'y') + "\n" +
                           "$2 " + long_line + "$77 tail of the line\n");
    read_quietly(dir.path());
    std::string t1 = text_of(1);
    EXPECT_EQ(t1.size(), 499u);
    // The two lines would make 601 characters with their line feed. The limit of 499 keeps 300 + 1
    // + 198.
    EXPECT_EQ(t1, std::string(300, 'x') + "\n" + std::string(198, 'y'));
    // The line limit counts the "$2 " as well: 3 + 495 = 498 characters, so three of the 498
    // letters are lost.
    EXPECT_EQ(text_of(2), std::string(495, 'a'));
    ConsoleCapture cap;
    // "$77" stood after the cut in the same line. Had the tail been read as a line of its own, it
    // would have registered code 77.
    EXPECT_EQ(gen__err_get(77, nullptr), nullptr);
}

TEST(ErrModuleFile, BinaryAndOddInputIsReadWithoutHarm)
{
    TempDir dir;
    std::string bin;
    // 7919 is odd, so each run of 256 steps yields every byte value once, line feeds and nul bytes
    // included. '$' is replaced by '%' so that the noise cannot open an entry by chance.
    for (int i = 0; i < 4096; ++i)
        bin.push_back((char)((i * 7919) & 0xff) == '$' ? '%' : (char)((i * 7919) & 0xff));
    // The length is given because the literal holds a nul byte, at which a plain conversion to
    // std::string would stop.
    bin += std::string("\n$5 after\0the nul\n", 18);
    bin += "$99999999999 too large\n$2147483647 largest\n$-2147483648 smallest\n";
    dir.write("bin.err", bin);
    read_quietly(dir.path());
    // The nul byte is left out and the rest of the line is kept. A number that does not fit an int
    // opens no entry, so its whole line is appended to entry 5.
    EXPECT_EQ(text_of(5), "afterthe nul\n$99999999999 too large");
    EXPECT_EQ(text_of(2147483647), "largest");
    // Written as a subtraction because 2147483648 does not fit an int, so the smallest int has no
    // direct literal.
    EXPECT_EQ(text_of(-2147483647 - 1), "smallest");
}

TEST(ErrModuleFile, UnreadableModuleFileIsReportedAndSkipped)
{
    TempDir dir;
    dir.write("a.err", "$1 from a\n");
    // A dangling link is listed in the directory but cannot be opened. Unlike a file without read
    // permission, it also fails when the tests run as root.
    ASSERT_EQ(symlink((dir.path() + "/missing").c_str(), dir.file("b.err").c_str()), 0);
    dir.write("c.err", "$3 from c\n");
    ConsoleCapture cap;
    // One bad module file does not fail the read: the result is 0, and the entries of the files
    // before and after it are there.
    EXPECT_EQ(gen__err_read(dir.path().c_str(), "*.err"), 0);
    stop_all(cap);
    // Both streams are joined, so the checks below do not depend on which of them a message was
    // written to.
    std::string err = cap.err.text() + cap.out.text();
    std::string b = dir.file("b.err");
    EXPECT_NE(err.find("unable to open errors file - " + b), std::string::npos) << err;
    EXPECT_TRUE(std::regex_search(
        err, std::regex(gentest::regex_escape("System fopen call error : No such file or directory at gen_err.cpp ") +
                        R"(\d+)")))
        << err;
    EXPECT_NE(err.find("error while reading errors file - " + b), std::string::npos) << err;
    // The failed open is reported first, then the module file that was being read when it
    // happened.
    EXPECT_LT(err.find("unable to open"), err.find("error while reading"));
    EXPECT_EQ(text_of(1), "from a");
    EXPECT_EQ(text_of(3), "from c");
}

TEST(ErrModuleFile, MissingDirectoryGivesAnEmptyCatalog)
{
    TempDir dir;
    ConsoleCapture cap;
    // A directory that does not exist counts as one without errors files: the read succeeds and
    // registers nothing.
    EXPECT_EQ(gen__err_read(dir.file("nowhere").c_str(), "*"), 0);
    EXPECT_EQ(gen__err_get(1, nullptr), nullptr);
}

TEST(ErrRead, NullArgumentsAreReported)
{
    ConsoleCapture cap;
    // Each argument is null in turn. Both are tested by the same condition, so its report must
    // appear twice.
    EXPECT_EQ(gen__err_read(nullptr, "*"), -1);
    EXPECT_EQ(gen__err_read("/tmp", nullptr), -1);
    stop_all(cap);
    EXPECT_EQ(gentest::count_of(cap.err.text(), "(path != ((void *)0) && wild != ((void *)0)) at gen_err.cpp"),
              2);
}

TEST(ErrRead, FreeEmptiesTheCatalogAndReadStartsAfresh)
{
    TempDir one, two;
    one.write("m.err", "$1 one\n");
    two.write("m.err", "$1 two\n");
    read_quietly(one.path());
    // A second read adds to the catalog and does not replace it, so code 1 is now a duplicate. It
    // is dropped without a word because duplicates are reported only on request.
    read_quietly(two.path());
    EXPECT_EQ(text_of(1), "one");    // the first registration stands
    gen__err_free();
    {
        ConsoleCapture cap;
        EXPECT_EQ(gen__err_get(1, nullptr), nullptr);
    }
    read_quietly(two.path());
    EXPECT_EQ(text_of(1), "two");
}

// Makes the first, second, third and later allocation of a read fail in turn, until a round
// finishes without reaching the chosen one. After each failure the catalog must be either usable
// or empty.
TEST(ErrRead, EveryAllocationFailureLeavesAConsistentCatalog)
{
    TempDir dir;
    dir.write("a.err", "$1 one\n$2 two\n");
    dir.write("b.err", "$3 three\n");
    // The conditions reported when one of the catalog's own buffers cannot be allocated, as
    // opposed to some other allocation during the read.
    const char *memory_reports[] = {"errs_buf != ((void *)0)", "modules != ((void *)0)",
                                    "errs_table != ((void *)0)"};
    int failures = 0;
    for (int n = 1; n < 100; ++n) {
        SCOPED_TRACE(n);
        // Each round begins with an empty catalog, so that the allocations are made in the same
        // sequence and n moves on by one of them.
        gen__err_free();
        ConsoleCapture cap;
        int st;
        {
            // The inner scope ends the failure injection before the checks below, which allocate
            // memory themselves.
            gentest::MemFail fail(n);
            st = gen__err_read(dir.path().c_str(), "*");
            // No allocation failed, so n is past the last one that the read makes. The whole
            // sequence has been covered and the read must have succeeded.
            if (fail.failed() == 0) {
                EXPECT_EQ(st, 0);
                break;
            }
        }
        ++failures;
        stop_all(cap);
        // Both results are allowed, since a failed allocation need not fail the whole read. What
        // matters is that -1 comes with an empty catalog.
        EXPECT_TRUE(st == 0 || st == -1);
        if (st == -1) {
            // The catalog is emptied: nothing half-registered stays behind.
            ConsoleCapture quiet;
            EXPECT_EQ(gen__err_get(1, nullptr), nullptr);
            EXPECT_EQ(gen__err_get(3, nullptr), nullptr);
        }
        int reported = 0;
        for (const char *r : memory_reports)
            reported += has_report(cap.err.text(), r);
        // The rule runs one way only: a reported loss of a catalog buffer must give -1, while -1
        // may also come without one of these reports.
        if (reported > 0) {
            EXPECT_EQ(st, -1);
        }
    }
    // Guards against a loop that ends at once because the failure injection never took effect.
    EXPECT_GT(failures, 3);
    gen__err_free();
    // After all the failed rounds a normal read must still work, so no broken state is left
    // behind.
    read_quietly(dir.path());
    EXPECT_EQ(text_of(3), "three");
}

// ---------------------------------------------------------------------------
// Combined file
// ---------------------------------------------------------------------------

TEST(ErrCombinedFile, ReplacesTheModuleFilesOfItsDirectory)
{
    TempDir dir;
    dir.write("gen_fs.err", "$2007 from the module file\n$2008 only in the module file\n");
    // Entries here have the form "$module $code text". The lines mix good entries with near
    // misses, and a near miss is expected to become a continuation of the entry above it.
    dir.write("ALL_ERRS",
              "# combined\n"
              "$gen_fs $2007 file cannot be opened\n"
              "for reading\n"
              "$gen_log\t$4004   log file problem  \n"
              "$gen_log $4005\n"
              "$12 module-file shape, appended\n"
              "$gen_x $9\n"
              "$gen_y $10x and text\n"
              "$" + std::string(100, 'm') + " $11 module name too long\n"
              "$" + std::string(99, 'n') + " $12 longest module name\n");
    read_quietly(dir.path());
    const char *module = nullptr;
    EXPECT_EQ(text_of(2007, &module), "file cannot be opened\nfor reading");
    EXPECT_STREQ(module, "gen_fs");
    EXPECT_EQ(text_of(4004, &module), "log file problem");
    EXPECT_STREQ(module, "gen_log");
    // "$12 module-file shape" has a code but no module name, so in a combined file it is ordinary
    // text and continues entry 4005.
    EXPECT_EQ(text_of(4005), "$12 module-file shape, appended");
    EXPECT_EQ(text_of(9), "");
    // In "$10x" the digits give the code and the "x" is dropped. The next line has a module name
    // of 100 characters, one over the limit, so it is no entry and is appended here.
    EXPECT_EQ(text_of(10), "and text\n$" + std::string(100, 'm') + " $11 module name too long");
    EXPECT_EQ(text_of(12, &module), "longest module name");
    // 99 characters is the longest module name accepted, and it is kept whole.
    EXPECT_EQ(std::string(module), std::string(99, 'n'));
    ConsoleCapture cap;
    // Code 2008 stands only in gen_fs.err, which is not read once the directory has a combined
    // file.
    EXPECT_EQ(gen__err_get(2008, nullptr), nullptr);
}

TEST(ErrCombinedFile, UnopenableCombinedFileFailsTheRead)
{
    TempDir dir;
    dir.write("m.err", "$1 module\n");
    // A socket exists for access() but cannot be opened as a file.
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string all = dir.file("ALL_ERRS");
    // sun_path is a small fixed array. The strict comparison leaves room for the terminator that
    // strcpy writes.
    ASSERT_LT(all.size(), sizeof(addr.sun_path));
    strcpy(addr.sun_path, all.c_str());
    ASSERT_EQ(bind(s, (sockaddr *)&addr, sizeof(addr)), 0);
    ConsoleCapture cap;
    // Unlike a bad module file, which is skipped, a combined file that cannot be opened fails the
    // whole read. There is no fallback to m.err.
    EXPECT_EQ(gen__err_read(dir.path().c_str(), "*"), -1);
    stop_all(cap);
    close(s);
    std::string err = cap.err.text() + cap.out.text();
    EXPECT_NE(err.find("unable to open errors file - " + all), std::string::npos) << err;
    EXPECT_NE(err.find("System fopen call error : "), std::string::npos) << err;
    // This message belongs to the reading of single module files and must not appear for the
    // combined one.
    EXPECT_EQ(err.find("error while reading errors file"), std::string::npos) << err;
}

TEST(ErrCombinedFile, CombinedFileThatCannotBeReadFailsTheRead)
{
    TempDir dir;
    // A directory can be opened with fopen for reading, but reading from it fails. This reaches
    // the check on the stream's error flag and not the one on the open.
    ASSERT_EQ(mkdir(dir.file("ALL_ERRS").c_str(), 0755), 0);
    ConsoleCapture cap;
    EXPECT_EQ(gen__err_read(dir.path().c_str(), "*"), -1);
    stop_all(cap);
    EXPECT_TRUE(has_report(cap.err.text(), "ferror(fp) == 0")) << cap.err.text();
    EXPECT_NE(cap.err.text().find("System read call error : Is a directory at gen_err.cpp"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Duplicates
// ---------------------------------------------------------------------------

TEST(ErrDuplicates, FirstRegistrationStandsAndIsReportedOnRequest)
{
    // Of these settings only "yes" turns the reports on; unset, empty and "NO" leave them off.
    const char *settings[] = {nullptr, "", "NO", "yes"};
    for (const char *setting : settings) {
        SCOPED_TRACE(setting ? setting : "<unset>");
        // The rounds share one process, so the entries of the round before must go, or they would
        // count as duplicates.
        gen__err_free();
        TempDir dir;
        dir.write("alpha.err", "$12 from alpha\n$12 again in alpha\n");
        dir.write("beta.err", "$12 from beta\n$13 own\n");
        ScopedEnv env("GEN_ERR_REPORT_DUPLICATES", setting);
        ConsoleCapture cap;
        EXPECT_EQ(gen__err_read(dir.path().c_str(), "*"), 0);
        stop_all(cap);
        const char *module = nullptr;
        // The first text stands whatever the setting is; the variable decides only whether the
        // duplicates are reported.
        EXPECT_EQ(text_of(12, &module), "from alpha");
        EXPECT_STREQ(module, "alpha");
        EXPECT_EQ(text_of(13), "own");
        std::string err = cap.err.text() + cap.out.text();
        bool wanted = setting && strcmp(setting, "yes") == 0;
        // alpha.err holds code 12 twice, which is reported with the same module on both sides. The
        // entry in beta.err gives the second report, checked below.
        EXPECT_EQ(gentest::count_of(err, "Error number duplicated: 12\n   Found in modules alpha and alpha\n"),
                  wanted ? 1 : 0)
            << err;
        EXPECT_EQ(gentest::count_of(err, "Error number duplicated: 12\n   Found in modules alpha and beta\n"),
                  wanted ? 1 : 0)
            << err;
        if (!wanted) {
            EXPECT_EQ(err, "");
        }
    }
}

// ---------------------------------------------------------------------------
// Translated texts
// ---------------------------------------------------------------------------

TEST(ErrTranslated, TranslationWinsWhereItExists)
{
    TempDir en, ja;
    en.write("gen_xy.err", "$12 english twelve\n$13 english thirteen\n");
    ja.write("gen_xy.err", "$12 \xe5\x8d\x81\xe4\xba\x8c\n$99 only translated\n");
    ja.write("other.err", "$13 other module\n");
    // The translated directory and the language are both set before the read, which is when the
    // translated files are looked for.
    gen__err_set_trans_dir(ja.path().c_str());
    JapaneseSelected japanese;
    read_quietly(en.path());
    const char *module = nullptr;
    EXPECT_EQ(text_of(12, &module), "\xe5\x8d\x81\xe4\xba\x8c");
    EXPECT_STREQ(module, "gen_xy");
    // A translation must come from the module that owns the English entry. Code 13 belongs to
    // gen_xy, so the text in other.err is not used.
    EXPECT_EQ(text_of(13, &module), "english thirteen");    // other module: dropped
    EXPECT_STREQ(module, "gen_xy");
    // A code that exists only in the translated file still gets an entry, under the module of that
    // file.
    EXPECT_EQ(text_of(99, &module), "only translated");
    EXPECT_STREQ(module, "gen_xy");
    EXPECT_EQ(mess_of(12), "gen_xy-12-\xe5\x8d\x81\xe4\xba\x8c");
}

TEST(ErrTranslated, EnglishIgnoresTheTranslatedDirectory)
{
    TempDir en, ja;
    en.write("m.err", "$12 english\n");
    ja.write("m.err", "$12 translated\n");
    gen__err_set_trans_dir(ja.path().c_str());
    read_quietly(en.path());
    EXPECT_EQ(text_of(12), "english");
}

TEST(ErrTranslated, EnglishTextAndTranslationAreKeptApart)
{
    TempDir en, ja;
    en.write("m.err", "$12 english\n");
    // The translated directory may use a combined file while the English one uses module files;
    // the two are matched by module and code, not by file.
    ja.write("ALL_ERRS", "$m $12 translated\n$m $40 translated only\n");
    gen__err_set_trans_dir(ja.path().c_str());
    {
        JapaneseSelected japanese;
        read_quietly(en.path());
        EXPECT_EQ(text_of(12), "translated");
        EXPECT_EQ(text_of(40), "translated only");
    }
    // Back in English the translation is not used; an entry without an
    // English text has none to give.
    EXPECT_EQ(text_of(12), "english");
    ConsoleCapture cap;
    // The entry for code 40 exists, so the result is not null as it is for an unknown code. It has
    // no English text, so a fixed text is given and the check on its offset reports it.
    EXPECT_EQ(text_of(40), "Undefined error");
    stop_all(cap);
    EXPECT_TRUE(has_report(cap.err.text(),
                           "err->err_offset >= 0 && errs_buf != ((void *)0) && err->err_offset < num_errs_buf"))
        << cap.err.text();
}

TEST(ErrTranslated, UnreadableTranslatedFileIsReportedAndReadGoesOn)
{
    TempDir en, ja;
    en.write("m.err", "$12 english\n");
    ASSERT_EQ(symlink((ja.path() + "/missing").c_str(), ja.file("m.err").c_str()), 0);
    gen__err_set_trans_dir(ja.path().c_str());
    JapaneseSelected japanese;
    ConsoleCapture cap;
    // A translated file that cannot be opened costs only the translations: the read still returns
    // 0 and the English text is used.
    EXPECT_EQ(gen__err_read(en.path().c_str(), "*"), 0);
    stop_all(cap);
    std::string err = cap.err.text() + cap.out.text();
    EXPECT_NE(err.find("error while reading translated errors file - " + ja.file("m.err")), std::string::npos)
        << err;
    EXPECT_EQ(text_of(12), "english");
}

TEST(ErrTranslated, OverlongTranslatedDirectoryIsCutAfterAReport)
{
    // The length must be greater than sizeof(trans_path) - 1 for the report to appear; raise it if
    // that buffer grows.
    std::string dir(1100, 'd');
    ConsoleCapture cap;
    gen__err_set_trans_dir(dir.c_str());
    stop_all(cap);
    EXPECT_TRUE(has_report(cap.err.text(), "((dir)?(int)strlen(dir):0) <= (sizeof(trans_path)-1)"));
}

// ---------------------------------------------------------------------------
// Looking codes up and their messages
// ---------------------------------------------------------------------------

TEST(ErrLookup, ZeroIsOkAndSetsNoModule)
{
    const char *module = "untouched";
    EXPECT_EQ(text_of(0, &module), "OK");
    // The caller's pointer is overwritten with null, so no module name from an earlier lookup can
    // be taken for the module of code 0.
    EXPECT_EQ(module, nullptr);
    // The message has the form module-code-text. With no module the part before the first hyphen
    // is empty.
    EXPECT_EQ(mess_of(0), "-0-OK");
}

TEST(ErrLookup, UnknownCodeIsReportedAndGivesNull)
{
    TempDir dir;
    dir.write("m.err", "$1 one\n");
    read_quietly(dir.path());
    const char *module = "untouched";
    ConsoleCapture cap;
    EXPECT_EQ(gen__err_get(2, &module), nullptr);
    EXPECT_EQ(module, nullptr);
    // The value 7 cannot be a valid address, and writing through it would crash the test. The
    // lookup must recognise it as no real pointer and still report the code.
    EXPECT_EQ(gen__err_get(3, (const char **)7), nullptr);    // a small pointer is not written
    stop_all(cap);
    EXPECT_TRUE(has_report(cap.err.text(), "found == 1 && ((err_ind) >= 0 && (err_ind) < (num_errs_table))"));
    EXPECT_NE(cap.err.text().find("Error number not found: 2"), std::string::npos);
    EXPECT_NE(cap.err.text().find("Error number not found: 3"), std::string::npos);
}

TEST(ErrMess, ModuleCodeAndText)
{
    TempDir dir;
    dir.write("gen_fs.err", "$2007 file cannot be opened for reading or does not exist\n");
    read_quietly(dir.path());
    EXPECT_EQ(mess_of(2007), "gen_fs-2007-file cannot be opened for reading or does not exist");
}

TEST(ErrMess, UnknownCodeWritesTheStatusText)
{
    ConsoleCapture cap;
    // An unknown code still gives a usable message in another form, and mess_of checks that the
    // returned length fits this one too.
    EXPECT_EQ(mess_of(4242), "Error status = 4242");
    stop_all(cap);
    EXPECT_TRUE(has_report(cap.err.text(), "((ullong)(err_text) > 1000)"));
    // The report is written with the echo to standard output off.
    EXPECT_EQ(cap.out.text().find("err_text"), std::string::npos);
}

TEST(ErrMess, BadDestinationWritesNothing)
{
    ConsoleCapture cap;
    EXPECT_EQ(gen__err_mess(1, nullptr), 0);
    // The check asks for a value above 1000, so 1000 itself is the largest one refused. Nothing is
    // written and the returned length is 0.
    EXPECT_EQ(gen__err_mess(1, (char *)1000), 0);
    stop_all(cap);
    EXPECT_EQ(gentest::count_of(cap.err.text(), "(((ullong)(mess_p) > 1000)) at gen_err.cpp"), 2);
}

TEST(ErrMess, LongestEntryFitsTheDocumentedRoom)
{
    TempDir dir;
    std::string mod(99, 'q');
    dir.write("ALL_ERRS", "$" + mod + " $-2147483647 " + std::string(600, 't') + "\n" +
                              std::string(300, 'u') + "\n");
    read_quietly(dir.path());
    // The prefix "$" + 99 letters + " $-2147483647 " takes 114 characters, which leaves 498 - 114
    // = 384 for 't'. With the line feed that makes 385, so 499 - 385 = 114 'u' fit.
    std::string m = mess_of(-2147483647);
    // The line keeps 498 characters, the text 499 in all.
    std::string text = std::string(498 - 114, 't') + "\n" + std::string(499 - 385, 'u');
    // The double hyphen is the separator followed by the minus sign. The message is 99 + 1 + 11 +
    // 1 + 499 = 611 characters long.
    EXPECT_EQ(m, mod + "--2147483647-" + text);
    EXPECT_LT(m.size(), (size_t)GEN_ERR_MESS_SIZE);
}

// ---------------------------------------------------------------------------
// Extended error text
// ---------------------------------------------------------------------------

TEST(ErrExt, TextBelongsToItsCode)
{
    EXPECT_EQ(gen__err_ext_get(-1), nullptr);
    gen__err_ext(5, "cannot open %s (%d)", "a.txt", 7);
    // The text is given out only for the code it was stored with, so a stale text cannot be shown
    // for another error.
    EXPECT_EQ(gen__err_ext_get(6), nullptr);
    ASSERT_NE(gen__err_ext_get(5), nullptr);
    EXPECT_STREQ(gen__err_ext_get(5), "cannot open a.txt (7)");
    // Code -1 means "keep the current code": the line is added and the text still belongs to 5.
    gen__err_ext_add(-1, "while saving %s", "job");
    EXPECT_STREQ(gen__err_ext_get(5), "cannot open a.txt (7)\nwhile saving job");
    // Adding under another code moves the whole text to it. Nothing is left under 5, and the
    // earlier lines are kept above the new one.
    gen__err_ext_add(8, "%d%%", 100);
    EXPECT_EQ(gen__err_ext_get(5), nullptr);
    EXPECT_STREQ(gen__err_ext_get(8), "cannot open a.txt (7)\nwhile saving job\n100%");
    // Unlike gen__err_ext_add, this call starts a new text and drops what was collected.
    gen__err_ext(9, "fresh");
    EXPECT_STREQ(gen__err_ext_get(9), "fresh");
}

TEST(ErrExt, ResetForgetsCodeAndText)
{
    gen__err_ext(5, "old");
    gen__err_ext_reset();
    EXPECT_EQ(gen__err_ext_get(5), nullptr);
    EXPECT_EQ(gen__err_ext_get(-1), nullptr);
    gen__err_ext_add(-1, "kept under no code");
    // After a reset there is no current code, and -1 is no code that can be asked for. The line is
    // kept all the same and shows up once a real code is added below.
    EXPECT_EQ(gen__err_ext_get(-1), nullptr);
    gen__err_ext_add(7, "new");
    EXPECT_STREQ(gen__err_ext_get(7), "kept under no code\nnew");
    gen__err_ext_reset();
    gen__err_ext_add(7, "alone");
    // The reset clears the text too: there is no earlier line and no leading line feed.
    EXPECT_STREQ(gen__err_ext_get(7), "alone");
}

TEST(ErrExt, MessageKeysAreResolvedAndLeftoverMarkersReported)
{
    // A key used as the format is resolved to its text before the arguments are filled in.
    gen__err_ext(3, GEN_KEY("gen_fs", 277, "File %s does not exist"), "x.job");
    EXPECT_STREQ(gen__err_ext_get(3), "File x.job does not exist");
    ConsoleCapture cap;
    // A key passed as an argument is not resolved, so its marker ends up in the finished text.
    // That is reported, but the text is stored unchanged.
    gen__err_ext(4, "value %s", GEN_KEY("gen_fs", 1, "inner"));
    stop_all(cap);
    EXPECT_TRUE(has_report(cap.err.text(), "p == ((void *)0)"));
    EXPECT_STREQ(gen__err_ext_get(4), "value " GEN_KEY("gen_fs", 1, "inner"));
}

TEST(ErrExt, LongTextsAreCutToTheBuffer)
{
    std::string big(12000, 'b');
    gen__err_ext(1, "%s", big.c_str());
    EXPECT_EQ(strlen(gen__err_ext_get(1)), (size_t)GEN_ERR_EXT_SIZE - 1);
    gen__err_ext_add(1, "%s", "tail");
    // The buffer is already full, so the added line is lost and the text stays as it was.
    EXPECT_EQ(std::string(gen__err_ext_get(1)), std::string(GEN_ERR_EXT_SIZE - 1, 'b'));
    gen__err_ext(2, "head");
    gen__err_ext_add(2, "%s", big.c_str());
    std::string joined = gen__err_ext_get(2);
    EXPECT_EQ(joined.size(), (size_t)GEN_ERR_EXT_SIZE - 1);
    // The earlier text and its line feed are kept whole; only the end of the added text is cut.
    EXPECT_EQ(joined.substr(0, 6), "head\nb");
}

TEST(ErrExt, AllocationFailureLeavesNoText)
{
    gen__err_ext(5, "old");
    ConsoleCapture cap;
    {
        // The first allocation fails, which is the one for the new text. The scope ends before the
        // later call, which must be able to allocate again.
        gentest::MemFail fail(1);
        gen__err_ext(5, "new");
        EXPECT_EQ(fail.failed(), 1);
    }
    stop_all(cap);
    EXPECT_TRUE(has_report(cap.err.text(), "((ullong)(err_ext) > 1000)"));
    // The old text is gone as well, so a message meant for an earlier error is not shown in place
    // of the new one.
    EXPECT_EQ(gen__err_ext_get(5), nullptr);
    gen__err_ext_add(5, "again");
    EXPECT_STREQ(gen__err_ext_get(5), "again");
}

TEST(ErrExt, BadFormatChangesNothing)
{
    gen__err_ext(5, "kept");
    ConsoleCapture cap;
    gen__err_ext(6, nullptr);
    // The value 10 stands for a small bad pointer. The format is checked before anything is
    // changed, so both text and code stay as they were.
    gen__err_ext_add(6, (const char *)10);
    stop_all(cap);
    EXPECT_EQ(gentest::count_of(cap.err.text(), "(((ullong)(fmt) > 1000)) at gen_err.cpp"), 2);
    EXPECT_STREQ(gen__err_ext_get(5), "kept");
    EXPECT_EQ(gen__err_ext_get(6), nullptr);
}

// ---------------------------------------------------------------------------
// Host variables and the error sound
// ---------------------------------------------------------------------------

// A stand-in player: records its name and arguments, one a line, in a file
// beside it, then exits with the given code after writing to both streams.
struct StandInPlayer {
    TempDir dir;
    std::string bin;
    std::string record;

    explicit StandInPlayer(const std::string &name = "pw-play", int exit_code = 0)
    {
        // Both paths are set before add() is called, because the script it writes contains the
        // path of the record.
        bin = dir.path() + "/bin";
        record = dir.file("record.txt");
        add(name, exit_code);
    }
    // Puts another player into the given directory below dir. All players append to the same
    // record, so calls() shows which of them ran and in what order.
    void add(const std::string &name, int exit_code = 0, const std::string &where = "bin")
    {
        std::string path = dir.write(where + "/" + name,
                                     "#!/bin/sh\n"
                                     "printf '%s\\n' \"" + name + "\" \"$@\" >> '" + record + "'\n"
                                     "echo player output\n"
                                     "echo player error >&2\n"
                                     "exit " + std::to_string(exit_code) + "\n");
        chmod(path.c_str(), 0755);
    }
    // Gives an empty string while no player has run, since the record file does not exist until
    // then.
    std::string calls() const
    {
        std::ifstream in(record);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

std::string wave_file(const TempDir &dir, const std::string &name = "beep.wav")
{
    return dir.write(name, "RIFF\x24\0\0\0WAVEfmt ");
}

void set_sound_path(const std::string &path)
{
    gen_var vars[] = {{"Gen_fsNsoundPath", path.c_str()}};
    EXPECT_EQ(gen__err_set_vars(vars, 1), 0);
}

TEST(ErrSound, PlaysTheSoundFileAndWaitsForThePlayer)
{
    StandInPlayer player;
    std::string wav = wave_file(player.dir);
    ScopedEnv path("PATH", (player.bin + ":/usr/bin:/bin").c_str());
    set_sound_path(wav);
    ConsoleCapture cap;
    gen__err_sound();
    stop_all(cap);
    // The record exists at once: the call returned after the player ended.
    EXPECT_EQ(player.calls(), "pw-play\n" + wav + "\n");
    // The player's own output goes nowhere.
    EXPECT_EQ(cap.out.text(), "");
    EXPECT_EQ(cap.err.text(), "");
}

TEST(ErrSound, FirstPathDirectoryWithAPlayerWins)
{
    StandInPlayer player("aplay");
    // pw-play comes first in the order of names, but it sits in a later directory. The order of
    // directories counts before the order of names, so it must lose to paplay in bin.
    player.add("pw-play", 0, "later");
    player.add("paplay", 0, "bin");
    std::string wav = wave_file(player.dir, "-dash.wav");
    ScopedEnv path("PATH", ("::" + player.dir.file("empty") + ":" + player.bin + ":" +
                            player.dir.file("later")).c_str());
    // The sound path below is relative, so the working directory has to be the one that holds the
    // file. The change ends with this test's own process.
    ASSERT_EQ(chdir(player.dir.path().c_str()), 0);
    set_sound_path("-dash.wav");
    gen__err_sound();
    // Within a directory the order is pw-play, paplay, aplay; a path that
    // begins with "-" is passed so that it cannot read as an option.
    EXPECT_EQ(player.calls(), "paplay\n./-dash.wav\n");
}

TEST(ErrSound, FailedChecksSoundOncePerReport)
{
    StandInPlayer player;
    std::string wav = wave_file(player.dir);
    ScopedEnv path("PATH", player.bin.c_str());
    // Variable names are matched without regard to case. Unknown names and entries with a null
    // name are passed over and do not fail the call.
    gen_var vars[] = {{"gen_fsnSOUNDpath", wav.c_str()}, {"Other", "x"}, {nullptr, "y"}};
    EXPECT_EQ(gen__err_set_vars(vars, 3), 0);
    ConsoleCapture cap;
    EXPECT_EQ(gen__err_set_vars(nullptr, 1), -1);
    EXPECT_EQ(gen__err_set_vars(vars, -1), -1);
    stop_all(cap);
    EXPECT_EQ(gentest::count_of(cap.err.text(), "(args != ((void *)0) && num_args >= 0) at gen_err.cpp"), 2);
    // Two failed checks give two runs of the player, each recorded as the player's name and the
    // file.
    EXPECT_EQ(player.calls(), "pw-play\n" + wav + "\npw-play\n" + wav + "\n");
}

TEST(ErrSound, SilenceWithoutSwitchFilePlayerOrDevice)
{
    StandInPlayer player("pw-play", 1);    // a failing player: no audio device
    std::string wav = wave_file(player.dir);
    ScopedEnv path("PATH", player.bin.c_str());
    ConsoleCapture cap;

    gen__err_sound();    // no sound path yet
    EXPECT_EQ(player.calls(), "");

    set_sound_path(player.dir.file("missing.wav"));
    gen__err_sound();
    EXPECT_EQ(player.calls(), "");

    set_sound_path(player.dir.path());    // a directory is no sound file
    gen__err_sound();
    EXPECT_EQ(player.calls(), "");

    set_sound_path(wav);
    gen__err_sound_enable(0);
    gen__err_sound();
    gen__log_enable(1);    // the log's switch turns the sound back on
    gen__log_enable(0);
    gen__err_sound();
    EXPECT_EQ(player.calls(), "");
    // Turns the sound on again, so that the silence in the next two cases comes from PATH and not
    // from the switch.
    gen__log_enable(1);

    {
        ScopedEnv no_player("PATH", player.dir.file("empty").c_str());
        gen__err_sound();
    }
    {
        // A null value stands for PATH being unset, as opposed to naming a directory without a
        // player.
        ScopedEnv no_path("PATH", nullptr);
        gen__err_sound();
    }
    EXPECT_EQ(player.calls(), "");

    gen__err_sound();    // the failing player is run and its failure ignored
    stop_all(cap);
    // Exactly one call is on record, which shows that none of the silent cases above ran the
    // player.
    EXPECT_EQ(player.calls(), "pw-play\n" + wav + "\n");
    EXPECT_EQ(cap.err.text(), "");
    EXPECT_EQ(cap.out.text(), "");
}

TEST(ErrSound, SoundAndAudioPathsAreBounded)
{
    StandInPlayer player;
    ScopedEnv path("PATH", player.bin.c_str());
    // Longer than both path buffers. Each variable is reported through its own condition, yet the
    // call still returns 0.
    std::string too_long(600, 'p');
    gen_var vars[] = {{"Gen_fsNsoundPath", too_long.c_str()}, {"GEN_FSNAUDIOPATH", too_long.c_str()}};
    ConsoleCapture cap;
    EXPECT_EQ(gen__err_set_vars(vars, 2), 0);
    stop_all(cap);
    EXPECT_TRUE(has_report(cap.err.text(), "((args[i].val)?(int)strlen(args[i].val):0) <= (sizeof(sound_path)-1)"));
    EXPECT_TRUE(has_report(cap.err.text(), "((args[i].val)?(int)strlen(args[i].val):0) <= (sizeof(audio_path)-1)"));
    // A null value is accepted for the sound path. The player is on PATH, so the empty record at
    // the end shows that nothing was sounded.
    gen_var clear[] = {{"Gen_fsNsoundPath", nullptr}};
    EXPECT_EQ(gen__err_set_vars(clear, 1), 0);
    gen__err_sound();
    {
        ConsoleCapture quiet;
        // A null list is refused even with a count of 0, whereas a valid list with a count of 0 is
        // accepted below.
        EXPECT_EQ(gen__err_set_vars(nullptr, 0), -1);
    }
    EXPECT_EQ(gen__err_set_vars(vars, 0), 0);
    EXPECT_EQ(player.calls(), "");
    gen__err_enable();    // does nothing
}

// Declares "error_sound_enable" (boolean, user layer) with its user file
// in dir.
void declare_sound_param(const TempDir &dir, const char *def, int type = GEN_CFG_TYPE_BOOL)
{
    // The file is only named here, not created. Tests use its absence to show that no value was
    // written. The ASSERT macros in this helper leave only the helper on failure, not the calling
    // test.
    std::string user = dir.file("user.cfg");
    ASSERT_EQ(gen__cfg_init(dir.file("sys.cfg").c_str(), dir.file("host.cfg").c_str(), nullptr,
                            user.c_str(), nullptr, nullptr),
              0);
    gen_cfg_prm prm{};
    prm.type = type;
    prm.name = "error_sound_enable";
    prm.desc = "sound the error signal";
    prm.min_val = 0;
    prm.max_val = 1000;
    prm.max_len = 100;
    // The parameter may be stored in the user layer, which is where gen__err_toggle_sound_param
    // writes it.
    prm.loc_mask = GEN_CFG_USER;
    prm.def_val = def;
    ASSERT_EQ(gen__cfg_add_prms(&prm, 1), 0);
}

TEST(ErrSoundParam, FalseParameterSilencesTheSound)
{
    StandInPlayer player;
    std::string wav = wave_file(player.dir);
    ScopedEnv path("PATH", player.bin.c_str());
    set_sound_path(wav);
    // File, player and switch are all in place, so the silence can only come from the parameter's
    // default.
    declare_sound_param(player.dir, "no");
    gen__err_sound();
    EXPECT_EQ(player.calls(), "");
    ASSERT_EQ(gen__cfg_set("error_sound_enable", "yes", GEN_CFG_USER), 0);
    gen__err_sound();
    EXPECT_EQ(player.calls(), "pw-play\n" + wav + "\n");
    gen__cfg_free();
}

TEST(ErrSoundParam, ParameterOfAnotherTypeCountsAsAbsent)
{
    StandInPlayer player;
    std::string wav = wave_file(player.dir);
    ScopedEnv path("PATH", player.bin.c_str());
    set_sound_path(wav);
    // As a boolean "0" would read as false and silence the sound. The player runs, so a parameter
    // of another type is not consulted at all.
    declare_sound_param(player.dir, "0", GEN_CFG_TYPE_INT);
    gen__err_sound();
    EXPECT_EQ(player.calls(), "pw-play\n" + wav + "\n");
    gen__err_toggle_sound_param();    // nothing to flip
    // The user file was never created, so the toggle stored nothing.
    EXPECT_FALSE(std::ifstream(player.dir.file("user.cfg")).good());
    gen__cfg_free();
}

TEST(ErrSoundParam, ToggleFlipsTheUserLayer)
{
    TempDir dir;
    gen__err_toggle_sound_param();    // not declared: nothing happens
    EXPECT_FALSE(std::ifstream(dir.file("user.cfg")).good());

    declare_sound_param(dir, "yes");
    // Neither 0 nor 1, so the checks below pass only if gen__cfg_get really wrote the value.
    unsigned char on = 9;
    gen__err_toggle_sound_param();
    ASSERT_EQ(gen__cfg_get("error_sound_enable", &on, nullptr), 0);
    EXPECT_EQ(on, 0);
    // The flipped value must also reach the user file, not just the values in memory.
    EXPECT_NE(gentest::read_file(dir.file("user.cfg")).find("error_sound_enable=no"), std::string::npos);
    gen__err_toggle_sound_param();
    ASSERT_EQ(gen__cfg_get("error_sound_enable", &on, nullptr), 0);
    EXPECT_EQ(on, 1);
    EXPECT_NE(gentest::read_file(dir.file("user.cfg")).find("error_sound_enable=yes"), std::string::npos);
    gen__cfg_free();
}

TEST(ErrSoundParam, FailedUpdateIsTraced)
{
    TempDir dir;
    // The parameter is declared with a writable user file first; the second gen__cfg_init then
    // points the user layer at a path that cannot be created.
    declare_sound_param(dir, "yes");
    // The user file cannot be written: its directory does not exist.
    ASSERT_EQ(gen__cfg_init(dir.file("sys.cfg").c_str(), dir.file("host.cfg").c_str(), nullptr,
                            dir.file("missing/user.cfg").c_str(), nullptr, nullptr),
              0);
    ConsoleCapture cap;
    gen__err_toggle_sound_param();
    stop_all(cap);
    EXPECT_TRUE(std::regex_search(cap.err.text(), std::regex(R"(Status raised : module - gen_err\.cpp, line - \d+)")))
        << cap.err.text();
    gen__cfg_free();
}

// ---------------------------------------------------------------------------
// The library's own errors files
// ---------------------------------------------------------------------------

// Every status code that include/gen/gen_base.h defines (GEN_OK left out).
std::map<long, std::string> status_constants()
{
    std::ifstream in(std::string(GEN_SOURCE_DIR) + "/include/gen/gen_base.h");
    // Takes only plain decimal values, with or without parentheses and with an optional comment
    // after them. Macros with other kinds of values do not match and are left out.
    std::regex def(R"(^#define\s+(GEN_[A-Z0-9_]+)\s+\(?(-?\d+)\)?\s*(/\*.*)?$)");
    // These macros have plain numbers as well but are no status codes. A new numeric macro in the
    // header that is not a status has to be added here, or the test below will ask for its text.
    std::set<std::string> not_status = {"GEN_OK", "GEN_REPORT_NO_SOUND", "GEN_REPORT_NO_ECHO",
                                        "GEN_VERSION_MAJOR", "GEN_VERSION_MINOR", "GEN_VERSION_PATCH"};
    std::map<long, std::string> codes;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        // The map is keyed by value, so of two constants with the same number the later one in the
        // header stays.
        if (std::regex_match(line, m, def) && !not_status.count(m[1]))
            codes[std::stol(m[2])] = m[1];
    }
    return codes;
}

TEST(ErrShippedFiles, EveryStatusCodeHasItsText)
{
    // With reports on, a number used twice in the shipped files produces output, and read_quietly
    // then fails the test.
    ScopedEnv dup("GEN_ERR_REPORT_DUPLICATES", "yes");
    read_quietly(std::string(GEN_SOURCE_DIR) + "/share/errs", "*.err");
    auto codes = status_constants();
    // Guards against a loop over few or no codes, should the header's layout change so that the
    // pattern no longer matches.
    ASSERT_GT(codes.size(), 60u);
    for (const auto &[code, name] : codes) {
        const char *module = nullptr;
        const char *text = nullptr;
        {
            // The capture ends before the checks, so a report from the lookup stays hidden while
            // the test's own failure messages are shown.
            ConsoleCapture cap;
            text = gen__err_get((int)code, &module);
        }
        ASSERT_NE(text, nullptr) << name << " " << code;
        EXPECT_GT(strlen(text), 5u) << name;
        ASSERT_NE(module, nullptr);
        // The module is the one the constant is named after (1001 is shared
        // by gen_mem and gen_ver, the file of gen_mem tells both).
        std::string prefix = name.substr(4, name.find('_', 4) - 4);
        std::string want = prefix == "APP" ? "app_ver" : "gen_" + prefix;
        for (char &c : want)
            c = (char)tolower((unsigned char)c);
        if (code == 1001)
            want = "gen_mem";
        EXPECT_EQ(std::string(module), want) << name;
    }
    EXPECT_EQ(mess_of(GEN_FS_NO_READ_OPEN), "gen_fs-2007-file cannot be opened for reading or does not exist");
}

}  // namespace
