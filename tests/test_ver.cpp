// Tests of the version record and the version texts.
#include <gtest/gtest.h>

#include "gen_test.h"

#include <string>

namespace {

using gentest::expect_one_report;
using gentest::Outcome;
using gentest::run_captured;

// Reads the name through the library itself, so the expected texts fit the machine the tests run
// on. The check is EXPECT_EQ because the ASSERT_ macros return without a value and cannot stand in
// a function that returns a string.
std::string os()
{
    const char *name = "";
    EXPECT_EQ(gen__unix_get_os_name(&name), 0);
    return name;
}

// Fills the record with the values that the text tests expect back: version 11.0, build 1234, 5
// March 2089, 12:34:56. A failed ASSERT_EQ here ends this helper but not the test that called it,
// so the checks that follow still run.
void set_11_0()
{
    ASSERT_EQ(gen__ver_set_version("11", "0", "1234", "05Mar89", "123456"), 0);
}

// Each test runs in a process of its own, so the record starts empty here.
TEST(VerRecord, EmptyBeforeSetAndIntegersUntouched)
{
    // The starting "x" shows whether the call wrote the pointer. The null arguments in between
    // show that a caller may leave out results it does not want.
    const char *major = "x", *date = "x";
    // Three different negative values, so that an integer that was written, or swapped with
    // another, would show.
    int major_n = -7, minor_n = -8, local_n = -9;
    EXPECT_EQ(gen__ver_get_version(&major, nullptr, nullptr, &date, nullptr, &major_n, &minor_n,
                                   &local_n),
              0);
    EXPECT_STREQ(major, "");
    EXPECT_STREQ(date, "");
    EXPECT_EQ(major_n, -7);
    EXPECT_EQ(minor_n, -8);
    EXPECT_EQ(local_n, -9);
    // Date fields of an unset record are 0, never garbage.
    const char *day = "x", *month = "x";
    // Starting at -1 makes a resulting 0 proof that the call wrote the field.
    int year = -1, h = -1, m = -1, s = -1;
    EXPECT_EQ(gen__ver_get_build_date(&day, &month, &year, &h, &m, &s), 0);
    EXPECT_STREQ(day, "");
    EXPECT_STREQ(month, "");
    EXPECT_EQ(year, 0);
    EXPECT_EQ(h + m + s, 0);
}

TEST(VerRecord, OverlongTextIsReportedAndCut)
{
    // 25 digits against room for 19: the test expects the first 19 to be kept and the length
    // condition to be reported.
    const std::string major(25, '7');
    // Too long a text is not a failure for the caller: the status stays 0 and the report alone
    // tells of the cut.
    Outcome o = run_captured([&] { return gen__ver_set_version(major.c_str(), "0", nullptr, nullptr, nullptr); });
    EXPECT_EQ(o.status, 0);
    expect_one_report(o.err, "((asc_ver_major)?(int)strlen(asc_ver_major):0) <= (sizeof(app_ver_major)-1)",
                      "gen_ver.cpp");
    const char *back = nullptr, *local = "x";
    int major_n = 5;
    // Assigning to o drops the output of the first call, so the count at the end covers the
    // reports of this read only.
    o = run_captured([&] { return gen__ver_get_version(&back, nullptr, &local, nullptr, nullptr, &major_n, nullptr, nullptr); });
    // One operand is a std::string, so the texts are compared and not the addresses.
    EXPECT_EQ(back, std::string(19, '7'));
    EXPECT_STREQ(local, "");  // null stored as empty
    // Nineteen digits do not fit 32 bits: refused, the integer is kept.
    EXPECT_EQ(major_n, 5);
    EXPECT_EQ(gentest::count_of(o.err, " at gen_ver.cpp "), 1) << o.err;
}

TEST(VerRecord, DateSplitWidensTwoDigitYears)
{
    // One row gives the two texts stored and the parts expected back. "05Mar89" splits into 05,
    // Mar and 89, which becomes 2089, while 95 becomes 1995, so the change of century lies after
    // 89 and no later than 95. Parts that are not there count as 0: "2359" has no seconds and
    // "05Ma" has no year.
    struct Case {
        const char *date, *time;
        const char *day, *month;
        int year, h, m, s;
    } cases[] = {
        {"05Mar89", "123456", "05", "Mar", 2089, 12, 34, 56},
        {"05Mar95", "010203", "05", "Mar", 1995, 1, 2, 3},
        {"24Jul19", "2359", "24", "Jul", 2019, 23, 59, 0},
        {"05Ma", "1", "05", "Ma", 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        // Each row overwrites the record of the row before. The test stops if storing fails, since
        // the checks would otherwise read the old row.
        ASSERT_EQ(gen__ver_set_version("1", "2", "3", c.date, c.time), 0);
        const char *day = nullptr, *month = nullptr;
        int year = -1, h = -1, m = -1, s = -1;
        EXPECT_EQ(gen__ver_get_build_date(&day, &month, &year, &h, &m, &s), 0);
        EXPECT_STREQ(day, c.day) << c.date;
        EXPECT_STREQ(month, c.month) << c.date;
        EXPECT_EQ(year, c.year) << c.date;
        // Packs the time into one number, so 12, 34, 56 is compared as 123456 and a single check
        // covers the three parts.
        EXPECT_EQ(h * 10000 + m * 100 + s, c.h * 10000 + c.m * 100 + c.s) << c.time;
    }
}

TEST(VerRecord, PatchIdAndBadPointers)
{
    const char *patch = nullptr;
    EXPECT_EQ(gen__ver_get_patch_id(&patch), 0);
    // The text starts with a blank of its own. That is why the product line further down has two
    // blanks in "Ombra  Update 2".
    EXPECT_STREQ(patch, " Update 2");
    Outcome o = run_captured([] { return gen__ver_get_patch_id(nullptr); });
    EXPECT_EQ(o.status, GEN_VER_INTERNAL);
    expect_one_report(o.err, "((ullong)(patch_p) > 1000)", "gen_ver.cpp");
    // The app call checks the pointer itself: the same condition is reported, but with its own
    // status and its own file name.
    o = run_captured([] { return app__ver_get_patch_id(nullptr); });
    EXPECT_EQ(o.status, GEN_APP_VER_INTERNAL);
    expect_one_report(o.err, "((ullong)(patch_p) > 1000)", "app_ver.cpp");
}

TEST(VerCapability, SetAddRemoveAndQueries)
{
    EXPECT_EQ(app__ver_get_capability_version(), 0u);
    EXPECT_FALSE(app__ver_is_view_only());
    // 0x100 belongs to none of the queries used here. It goes along to show that adding and
    // removing flags leave foreign bits alone, and it must still be there in the last check.
    app__ver_set_capability_version(GEN_VER_VIEW_ONLY | 0x100u);
    EXPECT_TRUE(app__ver_is_view_only());
    EXPECT_FALSE(app__ver_is_direct_access());
    app__ver_add_capability_version(GEN_VER_DIRECT_ACCESS | GEN_VER_NORMAL);
    EXPECT_TRUE(app__ver_is_direct_access());
    EXPECT_TRUE(app__ver_is_normal_version());
    app__ver_remove_capability_version(GEN_VER_VIEW_ONLY);
    EXPECT_FALSE(app__ver_is_view_only());
    EXPECT_EQ(app__ver_get_capability_version(), 0x100u | GEN_VER_DIRECT_ACCESS | GEN_VER_NORMAL);
}

TEST(VerTexts, ProductLineBySelection)
{
    set_11_0();
    // The selection works as a set of bits, where 2 adds the update and 4 the build date and time.
    // -1 is a case of its own: it gives version and system name, not the full line that 15 gives.
    EXPECT_EQ(std::string(app__ver_get_product(-1)), "Ombra 11.0 " + os());
    EXPECT_STREQ(app__ver_get_product(2), "Ombra  Update 2");
    EXPECT_STREQ(app__ver_get_product(4), "Ombra 05/Mar/2089 at 12:34:56");
    EXPECT_STREQ(app__ver_get_product(0), "Ombra");
    EXPECT_EQ(std::string(app__ver_get_product(15)), "Ombra 11.0  Update 2 05/Mar/2089 at 12:34:56 " + os());
}

TEST(VerTexts, AboutInformation)
{
    set_11_0();
    char version[GEN_APP_VER_TEXT], osname[GEN_APP_VER_TEXT], build[GEN_APP_VER_TEXT],
        title[GEN_APP_VER_TEXT], maker[GEN_APP_VER_TEXT];
    int major = 0;
    // Starts as a valid address, so the null expected later can only come from the call.
    void *further = &major;
    EXPECT_EQ(app__ver_get_about_info(&major, version, osname, build, title, maker, nullptr, &further), 0);
    EXPECT_EQ(major, 11);
    EXPECT_STREQ(version, "11.0 Update 2");
    EXPECT_STREQ(build, "Build 1234,  05 Mar 2089, 64bit enabled");
    EXPECT_EQ(std::string(osname), os());
    EXPECT_STREQ(title, "Ombra");
    EXPECT_STREQ(maker, "Ombra");
    EXPECT_EQ(further, nullptr);
    // Null destinations are skipped; an override gives the title.
    EXPECT_EQ(app__ver_get_about_info(nullptr, nullptr, nullptr, nullptr, title, nullptr, "CAM %d", nullptr), 0);
    // The percent sign must come back unchanged, which shows that the title is copied as text and
    // not used as a printf format.
    EXPECT_STREQ(title, "CAM %d");
}

TEST(VerTexts, LongTextsAreCutAtTheDestinationSize)
{
    set_11_0();
    // Has to stay longer than GEN_APP_VER_TEXT. If that constant grew beyond 600, nothing would be
    // cut and the checks below would fail.
    const std::string big(600, 'T');
    // The 16 extra bytes are a guard area: filled with '#', they show a write beyond the size the
    // call may use.
    char title[GEN_APP_VER_TEXT + 16];
    memset(title, '#', sizeof title);
    Outcome o = run_captured([&] {
        return app__ver_get_about_info(nullptr, nullptr, nullptr, nullptr, title, nullptr, big.c_str(), nullptr);
    });
    EXPECT_EQ(o.status, 0);
    expect_one_report(o.err, "len < cap", "app_ver.cpp");
    EXPECT_EQ(std::string(title), std::string(GEN_APP_VER_TEXT - 1, 'T'));
    EXPECT_EQ(title[GEN_APP_VER_TEXT], '#');  // nothing written past the documented size
}

// Kind 1 and kind 2 give different titles, so the dialog test can tell that the dialog asks for
// kind 2.
const char *product_titles(int kind)
{
    return kind == 2 ? "Ombra CAM" : "CAM";
}

// Stands in for the real dialog and keeps what it was given. The members are static because show
// is passed as a plain function pointer and has no object to store into.
struct Dialog {
    static std::string picture, title, version, copyright, details;
    static int result;
    static int show(const char *p, const char *t, const char *v, const char *c, const char *d)
    {
        // Copies the texts, so the checks do not depend on how long the caller's buffers live.
        picture = p, title = t, version = v, copyright = c, details = d;
        return result;
    }
};
std::string Dialog::picture, Dialog::title, Dialog::version, Dialog::copyright, Dialog::details;
int Dialog::result = 0;

TEST(VerTexts, AboutDialogGetsTheFiveTexts)
{
    set_11_0();
    ASSERT_EQ(app__ver_set_product_info(product_titles, "Ombra Systems", "about.png"), 0);
    EXPECT_EQ(app__ver_get_title(1), std::string("CAM"));
    EXPECT_EQ(app__ver_show_about_dialog(nullptr, Dialog::show), 0);
    EXPECT_EQ(Dialog::picture, "about.png");
    EXPECT_EQ(Dialog::title, "Ombra CAM");
    EXPECT_EQ(Dialog::version, "Version 11.0 Update 2");
    EXPECT_EQ(Dialog::copyright, "Copyright (c) 1990-2026 Ombra Systems All rights reserved.");
    EXPECT_EQ(Dialog::details, "<p>Operating System: " + os() + "<br>Build 1234,  05 Mar 2089, 64bit enabled<br></p>");

    // The extension becomes the copyright's second line, exactly.
    const std::string ext = "Licensed to the test site";
    ASSERT_EQ(app__ver_set_copyrights_extension(ext.c_str()), 0);
    EXPECT_EQ(app__ver_show_about_dialog("Other", Dialog::show), 0);
    EXPECT_EQ(Dialog::title, "Other");
    // If there were no line break, npos + 1 would wrap round to 0 and the whole text would be
    // compared, so the check would fail as it should.
    EXPECT_EQ(Dialog::copyright.substr(Dialog::copyright.find('\n') + 1), ext);

    // The dialog's status is traced and returned; a bad callback is 99001.
    Dialog::result = 42;
    Outcome o = run_captured([] { return app__ver_show_about_dialog(nullptr, Dialog::show); });
    EXPECT_EQ(o.status, 42);
    // The check ends before the line number, so edits to app_ver.cpp do not break it.
    EXPECT_NE(o.err.find("Status raised : module - app_ver.cpp, line - "), std::string::npos) << o.err;
    o = run_captured([] { return app__ver_show_about_dialog(nullptr, nullptr); });
    EXPECT_EQ(o.status, GEN_APP_VER_INTERNAL);
    expect_one_report(o.err, "((ullong)(dialog) > 1000)", "app_ver.cpp");
}

TEST(VerTexts, FullVersionTitle)
{
    set_11_0();
    char dst[GEN_APP_VER_TEXT];
    EXPECT_EQ(app__ver_get_full_version_title("CAM", dst), 0);
    EXPECT_EQ(std::string(dst), "Ombra CAM System Version 11.0 Update 2 for " + os() +
                                    "\nBuild number 1234 was created on 05 Mar 2089 at 12:34:56\n");
    // With the view-only flag set, the title says "Job Viewer" although the caller still passes
    // "CAM".
    app__ver_set_capability_version(GEN_VER_VIEW_ONLY);
    EXPECT_EQ(app__ver_get_full_version_title("CAM", dst), 0);
    // rfind with start 0 can match at position 0 only, which makes this a test of how the text
    // begins.
    EXPECT_EQ(std::string(dst).rfind("Ombra Job Viewer System Version 11.0 Update 2 for ", 0), 0u) << dst;
}

TEST(VerTexts, OperatingSystemTexts)
{
    const char *name = nullptr, *info = nullptr;
    EXPECT_EQ(app__ver_get_os(&name), 0);
    EXPECT_EQ(std::string(name), os());
    EXPECT_EQ(app__ver_get_os_info(&info), 0);
    EXPECT_EQ(std::string(info).rfind(os(), 0), 0u) << info;
    EXPECT_NE(std::string(info).find("64-bit"), std::string::npos) << info;
    Outcome o = run_captured([] { return app__ver_get_os_info(nullptr); });
    EXPECT_EQ(o.status, GEN_APP_VER_INTERNAL);
    o = run_captured([] { return app__ver_get_os(nullptr); });
    EXPECT_EQ(o.status, GEN_APP_VER_INTERNAL);
}

TEST(VerLibrary, VersionAndDataDirectory)
{
    EXPECT_STREQ(gen__ver_library_version(), GEN_VERSION_STRING);
    // Ties the version text to its three numbers, so changing one without the other fails here.
    EXPECT_EQ(std::string(GEN_VERSION_STRING),
              std::to_string(GEN_VERSION_MAJOR) + "." + std::to_string(GEN_VERSION_MINOR) + "." +
                  std::to_string(GEN_VERSION_PATCH));
    // Running from the build tree, the data directory is the one the
    // library was configured for.
    EXPECT_NE(std::string(gen__ver_data_dir()).find("share/gen"), std::string::npos) << gen__ver_data_dir();
}

}  // namespace
