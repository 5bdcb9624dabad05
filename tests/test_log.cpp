// The log against real files and the real descriptors 1 and 2.  Every TEST
// runs in its own process, so the threshold, the debug topics and the
// callback start unread/uninstalled in each.
#include <gtest/gtest.h>

#include <climits>

#include "gen_test.h"

#include <cerrno>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using gentest::ConsoleCapture;
using gentest::read_file;

// Checks the shape of the time stamp only, so a stamp such as 12Mar2024.101112.345 matches
// whatever the clock said. The month names are the English abbreviations with one capital letter.
const std::string kStamp = R"(\d{2}(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\d{4}\.\d{6}\.\d{3})";

using gentest::regex_escape;

// Regex of a header line with the default version fields; proc and login
// are regular expressions themselves.
std::string header_re(const std::string &word, const std::string &category,
                      const std::string &proc = "camtest", const std::string &login = "alice",
                      const std::string &version = "0.0(0) ")
{
    // An empty word or category leaves its separating space behind, so an ERROR header without
    // category has two spaces before the stamp. The process id is that of the process building the
    // expression, so a header written by a forked child doesn't match. The default version ends in
    // a space because the operating system name that follows it is empty.
    return R"(\*{11} )" + regex_escape(word) + " " + regex_escape(category) + " " + kStamp + " " +
           proc + " " + std::to_string(getpid()) + " " + login + " " +
           regex_escape(version) + "\n";
}

// Regex of an internal-error report (header with any names and version,
// then the report line).
std::string report_re(const std::string &cond, const std::string &file = "gen_log.cpp")
{
    // Process name and login may be empty here, since reports are also written before a log is
    // opened. The condition and file name are escaped and so passed as plain text, while the
    // source line is left open as digits, so moving code doesn't break the tests.
    return R"(\*{11} ERROR INTERNAL )" + kStamp + " [^ ]* " + std::to_string(getpid()) +
           " [^ ]* [^\n]*\n" + regex_escape("(" + cond + ") at " + file) + R"( \d+\n)";
}

// The whole text has to match, so an extra, missing or reordered line fails the test. This is how
// most tests below show that nothing else was written.
bool full_match(const std::string &text, const std::string &re)
{
    return std::regex_match(text, std::regex(re));
}

// Finds the expression anywhere in the text, for tests where other output stands around the part
// of interest.
bool has_match(const std::string &text, const std::string &re)
{
    return std::regex_search(text, std::regex(re));
}

// Failures reported while a test captures descriptor 1 would land in the
// capture; this listener also writes them to the real standard error.
class FailureEcho : public ::testing::EmptyTestEventListener {
public:
    // The duplicate is taken while descriptor 2 still leads to the original standard error. A
    // later redirection of 2 doesn't change where the duplicate leads.
    FailureEcho() : fd_(dup(2)) {}
    void OnTestPartResult(const ::testing::TestPartResult &r) override
    {
        // Successful parts are skipped, and so is everything when dup failed and left -1.
        if (!r.failed() || fd_ < 0)
            return;
        // The file name may be null, and building a std::string from a null pointer is undefined,
        // hence the question mark in its place.
        std::string msg = std::string(r.file_name() ? r.file_name() : "?") + ":" +
                          std::to_string(r.line_number()) + ": " + r.message() + "\n";
        (void)!write(fd_, msg.data(), msg.size());
    }
private:
    int fd_;
};

// The variable exists so that its initializer runs before main and with that before the first test
// redirects anything. Append hands the listener over to the test framework, which deletes it.
const bool g_failure_echo = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailureEcho);
    return true;
}();

// Gives each test a directory of its own and a log path in it. The log isn't opened during set-up,
// because several tests must first set the environment, the version or the contents of the file.
class LogFile : public ::testing::Test {
protected:
    gentest::TempDir dir;
    // Built from dir, so it has to stay declared after it: members are initialized in the order of
    // declaration.
    std::string path = dir.file("cam.log");

    void open_log(const char *proc = "camtest", const char *login = "alice")
    {
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with no log
        // open.
        ASSERT_EQ(gen__log_open(path.c_str(), proc, 0, login), 0);
    }
    // Reads the file again at each call, so a test that wants to see only new text keeps the
    // earlier size and cuts there.
    std::string log() const { return read_file(path); }
};

// Turns a plain argument list into the va_list that gen__log_write_args takes. The status is held
// in a variable because va_end must run before the return.
int write_args(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int st = gen__log_write_args(level, fmt, ap);
    va_end(ap);
    return st;
}

// ---------------------------------------------------------------- header

TEST_F(LogFile, HeaderCarriesSeverityStampProcessUserAndVersion)
{
    // Set before the log is opened. The header joins 7, 2, the patch text p3 and 31 to 7.2p3(31),
    // followed by the system name; the date and time given here don't show up in it.
    gen__log_set_version(7, 2, 31, "12Mar2024", "10:11", "p3", "Linux 6.1");
    open_log();
    ConsoleCapture cap;
    EXPECT_EQ(gen__log_write("WARNING", "hello %d", 5), 0);
    EXPECT_TRUE(full_match(log(), header_re("WARNING", "", "camtest", "alice", "7.2p3(31) Linux 6.1") +
                                      "hello 5\n"))
        << log();
}

TEST_F(LogFile, HeaderShowsTheChildsProcessIdAfterFork)
{
    open_log();
    // Without the echo nothing of this test lands on standard output, neither from the parent nor
    // from the child.
    gen__log_disable_stdout();
    gen__log_write("ERROR", "parent");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        gen__log_write("ERROR", "child");
        // Leaves without running exit handlers or the rest of the test program, which would
        // otherwise go on a second time in the child.
        _exit(0);
    }
    int status = 0;
    // The child must have finished before the log is read, or its line could still be missing.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string text = log();
    size_t at = text.find("parent\n");
    ASSERT_NE(at, std::string::npos) << text;
    // "parent\n" is 7 characters long, so the search starts right behind the parent's message and
    // can't hit the parent's header.
    std::string child_part = text.substr(at + 7);
    std::string needle = std::to_string(child);
    // The spaces on both sides make the number match as a whole field: child 123 isn't found
    // inside 51234.
    needle.insert(needle.begin(), ' ');
    needle += " alice ";
    EXPECT_NE(child_part.find(needle), std::string::npos) << text;
}

TEST(LogHeader, FormatMessageReturnsAndStoresTheHeader)
{
    char buf[5000];
    int len = -1;
    // No log is open, so the process and login names in the header are empty. The return value,
    // the stored length and the string length must all agree.
    int n = gen__log_format_message("WARNING", "CAT", buf, &len);
    EXPECT_EQ(n, len);
    EXPECT_EQ(n, (int)strlen(buf));
    EXPECT_TRUE(full_match(buf, header_re("WARNING", "CAT", "", "")));
    // Null for the severity word and the category is allowed and gives the same header as two
    // empty strings.
    n = gen__log_format_message(nullptr, nullptr, buf, &len);
    EXPECT_EQ(n, len);
    EXPECT_TRUE(full_match(buf, header_re("", "", "", ""))) << buf;
}

TEST(LogHeader, FormatMessageWithBadPointersLeavesOutputsUntouched)
{
    ConsoleCapture cap;
    char buf[5000] = "keep";
    int len = 77;
    // Pointer values up to 1000 count as invalid, so 5 here and 1000 below are refused without
    // being used. The result is a length of 0, not an error status, and the valid one of the two
    // outputs stays as it was.
    EXPECT_EQ(gen__log_format_message("W", "C", (char *)5, &len), 0);
    EXPECT_EQ(len, 77);
    EXPECT_EQ(gen__log_format_message("W", "C", buf, (int *)1000), 0);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(gen__log_format_message("W", "C", nullptr, nullptr), 0);
    // Each of the three calls leaves the same report, because the condition names both pointers
    // whichever of them is bad.
    std::string one = report_re("((ullong)(buf) > 1000) && ((ullong)(len) > 1000)", "gen_log.cpp");
    EXPECT_TRUE(full_match(cap.err.text(), one + one + one)) << cap.err.text();
}

// ---------------------------------------------------------------- severities

enum class Dest { File, Console, Dropped };

// One severity name with the place its message goes to and the header it gets. Where word is set,
// category must be set too, as it is turned into a std::string.
struct NameCase {
    const char *name;
    Dest dest;
    const char *word;  // null: no header
    const char *category;
};

TEST_F(LogFile, SeverityNamesMapToLevelHeaderAndDestination)
{
    // Names are compared with their case: "Warning" is treated like the unknown "BOGUS" and goes
    // to the console without a header. Null and the empty name are different again, as they write
    // plain text to the file.
    const NameCase cases[] = {
        {"DEBUG", Dest::Dropped, nullptr, nullptr},
        {"NONE", Dest::Console, nullptr, nullptr},
        {"Warning", Dest::Console, nullptr, nullptr},
        {"BOGUS", Dest::Console, nullptr, nullptr},
        {nullptr, Dest::File, nullptr, nullptr},
        {"", Dest::File, nullptr, nullptr},
        {"ACTION", Dest::File, "NOTICE", ""},
        {"SQL", Dest::File, "", "SQL"},
        {"MEMORY", Dest::File, "", "MEMORY"},
        {"WARNING", Dest::File, "WARNING", ""},
        {"ERROR", Dest::File, "ERROR", ""},
        {"INTERNAL", Dest::File, "ERROR", "INTERNAL"},
    };
    open_log();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // The log stays open over all cases and keeps growing, so each case looks only at the
        // bytes behind this size.
        size_t before = log().size();
        std::string out, err;
        {
            // The inner block ends the capture before the expectations run. The texts are copied
            // out first, because the capture object is gone by then.
            ConsoleCapture cap;
            EXPECT_EQ(gen__log_write(c.name, "msg %s", "text"), 0);
            out = cap.out.text();
            err = cap.err.text();
        }
        std::string added = log().substr(before);
        // A null word means that the message stands alone, so only the text line is expected.
        std::string expect_re = (c.word ? header_re(c.word, c.category) : "") + "msg text\n";
        switch (c.dest) {
        case Dest::File:
            EXPECT_TRUE(full_match(added, expect_re)) << added;
            EXPECT_EQ(out, added);  // echoed to standard output
            EXPECT_EQ(err, "");
            break;
        case Dest::Console:
            EXPECT_EQ(added, "");
            EXPECT_EQ(out, "");
            EXPECT_TRUE(full_match(err, expect_re)) << err;
            break;
        case Dest::Dropped:
            // Joining the three texts checks in one step that the message reached neither the file
            // nor either descriptor.
            EXPECT_EQ(added + out + err, "");
            break;
        }
    }
}

TEST_F(LogFile, NumericLevelsAndOwnCategories)
{
    open_log();
    gen__log_disable_stdout();
    ConsoleCapture cap;
    // Level 0 lies below the default threshold of 1 and vanishes, level 1 goes to standard error,
    // and from level 2 on the messages go to the file.
    gen__log_write_severity(0, "L0");
    gen__log_write_severity(1, "L1");
    gen__log_write_severity(2, "L2");
    gen__log_write_severity(3, "L3");
    gen__log_write_context(3, "CAM", "L3c");
    gen__log_write_context(5, "CAM", "L5c");
    write_args(4, "L4 %d", 4);
    gen__log_write_severity(6, "L6");
    EXPECT_EQ(cap.err.text(), "L1\n");
    // At level 3 an own category takes the place of the word NOTICE, as L3 and L3c show, while at
    // level 5 the word ERROR stays in front of the category. Level 2 has no header at all.
    std::string want = "L2\n" + header_re("NOTICE", "") + "L3\n" + header_re("", "CAM") + "L3c\n" +
                       header_re("ERROR", "CAM") + "L5c\n" + header_re("WARNING", "") + "L4 4\n" +
                       header_re("FATAL", "") + "L6\n";
    EXPECT_TRUE(full_match(log(), want)) << log();
}

TEST_F(LogFile, LevelAboveSixIsReportedAndHasNoHeader)
{
    open_log();
    ConsoleCapture cap;
    // The write still succeeds: first comes the internal report, then the message itself without a
    // header, both in the log file.
    EXPECT_EQ(gen__log_write_severity(7, "seven"), 0);
    EXPECT_TRUE(full_match(log(), report_re("severity != severity") + "seven\n")) << log();
}

// ---------------------------------------------------------------- threshold

struct ThresholdCase {
    const char *value;  // LOG_SEVERITY, null for unset
    // The lowest level that is still written.
    int threshold;
};

class LogThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(LogThreshold, LevelsBelowTheThresholdAreDropped)
{
    // Has to come before the first log call, since the threshold is read once per process.
    gentest::ScopedEnv env("LOG_SEVERITY", GetParam().value);
    gentest::TempDir dir;
    ASSERT_EQ(gen__log_open(dir.file("t.log").c_str(), "camtest", 0, "alice"), 0);
    gen__log_disable_stdout();
    std::string all;
    {
        ConsoleCapture cap;
        gen__log_write("DEBUG", "<L0>");
        gen__log_write("NONE", "<L1>");
        gen__log_write(nullptr, "<L2>");
        gen__log_write("ACTION", "<L3>");
        gen__log_write("WARNING", "<L4>");
        gen__log_write("ERROR", "<L5>");
        gen__log_write_severity(6, "<L6>");
        // Depending on its level a message ends up on standard error or in the file, so both are
        // joined before the search. The echo is off and standard output needs no look.
        all = cap.err.text() + read_file(dir.file("t.log"));
    }
    for (int level = 0; level <= 6; ++level) {
        std::string mark = "<L" + std::to_string(level) + ">";
        // Checks both directions. With a threshold of 4, L0 to L3 must be missing and L4 to L6
        // must be there.
        EXPECT_EQ(all.find(mark) != std::string::npos, level >= GetParam().threshold) << mark;
    }
}

// Unset, empty and the lower-case "warning" all give 1, the default, as names are compared with
// their case. Level 6 isn't reached by a name in this list, so FATAL messages pass every threshold
// tested.
INSTANTIATE_TEST_SUITE_P(Values, LogThreshold,
                         ::testing::Values(ThresholdCase{nullptr, 1}, ThresholdCase{"", 1},
                                           ThresholdCase{"DEBUG", 0}, ThresholdCase{"NONE", 1},
                                           ThresholdCase{"ACTION", 3}, ThresholdCase{"SQL", 3},
                                           ThresholdCase{"WARNING", 4}, ThresholdCase{"ERROR", 5},
                                           ThresholdCase{"INTERNAL", 5},
                                           ThresholdCase{"warning", 1}));

TEST_F(LogFile, ThresholdIsReadOnceFromTheEnvironment)
{
    gentest::ScopedEnv env("LOG_SEVERITY", "WARNING");
    open_log();
    ConsoleCapture cap;
    gen__log_write("ACTION", "first");
    // By now the threshold of 4 is fixed. The second ACTION has level 3 and the DEBUG message
    // level 0, so both are dropped although the variable now says DEBUG.
    setenv("LOG_SEVERITY", "DEBUG", 1);
    gen__log_write("ACTION", "second");
    gen__log_write("DEBUG", "third");
    gen__log_write("WARNING", "fourth");
    EXPECT_TRUE(full_match(log(), header_re("WARNING", "") + "fourth\n")) << log();
    EXPECT_EQ(cap.err.text(), "");
}

// ---------------------------------------------------------------- destinations

TEST_F(LogFile, SqlSelectGoesToConsoleOtherSqlToTheFile)
{
    // Three things decide: the category must be SQL, the text must begin with SELECT, and in
    // capitals. The lower-case select goes to the file like the UPDATE, and the diverted message
    // keeps its header.
    open_log();
    ConsoleCapture cap;
    gen__log_write("SQL", "SELECT id FROM jobs");
    gen__log_write("SQL", "select id FROM jobs");
    gen__log_write("SQL", "UPDATE jobs SET x=%d", 1);
    gen__log_write("ACTION", "SELECT is only special for SQL");
    EXPECT_TRUE(full_match(cap.err.text(), header_re("", "SQL") + "SELECT id FROM jobs\n"))
        << cap.err.text();
    EXPECT_TRUE(full_match(log(), header_re("", "SQL") + "select id FROM jobs\n" +
                                      header_re("", "SQL") + "UPDATE jobs SET x=1\n" +
                                      header_re("NOTICE", "") + "SELECT is only special for SQL\n"))
        << log();
}

TEST(LogConsole, WithoutALogFileBoundMessagesGoToStandardError)
{
    ConsoleCapture cap;
    gen__log_write("ERROR", "no log %d", 1);
    gen__log_write(nullptr, "plain");
    // The names in the header are empty because they are stored by gen__log_open, which wasn't
    // called. The severity and the version fields are there as usual.
    EXPECT_TRUE(full_match(cap.err.text(), header_re("ERROR", "", "", "") + "no log 1\nplain\n"))
        << cap.err.text();
    EXPECT_EQ(cap.out.text(), "");
    // With no log open the path is an empty string and not null, so callers can use it without a
    // check.
    EXPECT_STREQ(gen__log_get_path(), "");
}

TEST_F(LogFile, SuppressedPrintsSilenceTheConsoleButNotTheFileOrItsEcho)
{
    {
        ConsoleCapture cap;
        // No log is open in this block, so even the ERROR message is bound for the console and is
        // swallowed. The overwriting line is held back as well.
        EXPECT_EQ(gen__log_disable_prints(), 0);
        gen__log_write("ERROR", "to console");
        gen__log_write("NONE", "trace");
        gen__log_write_override("50%%");
        EXPECT_EQ(cap.err.text() + cap.out.text(), "");
        EXPECT_EQ(gen__log_enable_prints(), 0);
        // Only the text written from here on appears; what was suppressed isn't caught up.
        gen__log_write("NONE", "back");
        EXPECT_EQ(cap.err.text(), "back\n");
    }
    open_log();
    ConsoleCapture cap;
    gen__log_disable_prints();
    gen__log_write("ERROR", "in file");
    gen__log_write("NONE", "dropped");
    EXPECT_TRUE(full_match(log(), header_re("ERROR", "") + "in file\n"));
    // Standard output carries the echo of the file, which has a switch of its own, so it is still
    // identical to the log while prints are disabled.
    EXPECT_EQ(cap.out.text(), log());
    EXPECT_EQ(cap.err.text(), "");
}

TEST_F(LogFile, EchoToStandardOutputCanBeSwitchedOff)
{
    open_log();
    ConsoleCapture cap;
    gen__log_write(nullptr, "one");
    gen__log_disable_stdout();
    gen__log_write(nullptr, "two");
    gen__log_enable_stdout();
    gen__log_write(nullptr, "three");
    EXPECT_EQ(log(), "one\ntwo\nthree\n");
    // The second message is missing from the echo but not from the file, which shows that the
    // switch touches standard output alone.
    EXPECT_EQ(cap.out.text(), "one\nthree\n");
}

// ---------------------------------------------------------------- text

TEST_F(LogFile, NewlineIsAddedOnlyWhenMissing)
{
    open_log();
    ConsoleCapture cap;
    gen__log_write(nullptr, "a\n");
    gen__log_write(nullptr, "b");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
    gen__log_write(nullptr, "");
#pragma GCC diagnostic pop
    gen__log_write(nullptr, "%s", "");
    EXPECT_EQ(log(), "a\nb\n");
    gen__log_write_override("%d%%", 50);
    gen__log_write_override("done\n");
    // The overwriting form goes to standard error and adds a carriage return instead of a newline,
    // so the next line is drawn over this one. A newline in the text stays and the carriage return
    // follows it.
    EXPECT_EQ(cap.err.text(), "50%\rdone\n\r");
}

TEST_F(LogFile, LongMessagesAreCutTo4998BytesPlusNewline)
{
    open_log();
    gen__log_disable_stdout();
    // The limit covers header and text together. With a header of 70 bytes, for example, 4928 of
    // the 6000 characters fit, and the newline makes 4999 bytes in the file.
    std::string big(6000, 'x');
    gen__log_write("ERROR", "%s", big.c_str());
    std::string text = log();
    // Stops the test on a wrong size, since the positions used below are computed from 4998.
    ASSERT_EQ(text.size(), 4999u);
    EXPECT_EQ(text.back(), '\n');
    // Length of the header including its own newline, which is the first one in the file.
    size_t hend = text.find('\n') + 1;
    EXPECT_TRUE(full_match(text.substr(0, hend), header_re("ERROR", "")));
    EXPECT_EQ(text.substr(hend, 4998 - hend), std::string(4998 - hend, 'x'));

    size_t before = text.size();
    gen__log_write(nullptr, "%s", std::string(5200, 'y').c_str());
    EXPECT_EQ(log().substr(before), std::string(4998, 'y') + "\n");
    before = log().size();
    // 4997 characters and a newline are exactly 4998 bytes: the text fits uncut and, as it ends in
    // a newline already, gets no second one.
    std::string exact = std::string(4997, 'z') + "\n";
    gen__log_write(nullptr, "%s", exact.c_str());
    EXPECT_EQ(log().substr(before), exact);
}

// ---------------------------------------------------------------- message keys

TEST_F(LogFile, KeyAsFormatIsWrittenInTheCurrentLanguage)
{
    open_log();
    ConsoleCapture cap;
    // A key given as the format is resolved to its text first, and only then are the arguments put
    // in.
    gen__log_write("ERROR", GEN_KEY("gen_fs", 277, "File %s does not exist"), "/jobs/a");
    EXPECT_TRUE(full_match(log(), header_re("ERROR", "") + "File /jobs/a does not exist\n")) << log();
}

TEST_F(LogFile, KeyAsArgumentIsReportedAndWrittenAsItIs)
{
    open_log();
    ConsoleCapture cap;
    const char *key = GEN_KEY("gen_fs", 277, "File %s does not exist");
    // A key behind %s isn't resolved. The log reports it, writes the key's raw characters and
    // still returns 0, so the caller doesn't notice.
    EXPECT_EQ(gen__log_write(nullptr, "%s", key), 0);
    EXPECT_TRUE(full_match(log(), report_re("p == ((void *)0)") + regex_escape(key) + "\n")) << log();
}

// ---------------------------------------------------------------- callback

struct CbRecord {
    int level;
    std::string category;  // "<null>" for a null category
    std::string fmt;
    std::string text;
};
// The callback's parameters leave no room for a pointer to test data, so the records are kept in a
// global. It starts empty because each test has its own process.
std::vector<CbRecord> g_records;

void record_cb(int level, const char *category, const char *fmt, va_list ap)
{
    // Texts longer than 255 characters would be cut here; those in the test are far shorter.
    char buf[256];
    vsnprintf(buf, sizeof buf, fmt, ap);
    // A std::string can't hold null, so the marker keeps a null category apart from an empty one,
    // which the test below tells apart.
    g_records.push_back({level, category ? category : "<null>", fmt, buf});
}

// Does nothing; only its address matters, as a valid second callback to install.
void other_cb(int, const char *, const char *, va_list) {}

TEST_F(LogFile, CallbackReceivesMessagesInsteadOfFileAndConsole)
{
    open_log();
    // The setter returns the callback that is in force after the call.
    EXPECT_EQ(gen__log_set_log_cb(record_cb), record_cb);
    const char *key = GEN_KEY("gen_fs", 277, "File %s does not exist");
    ConsoleCapture cap;
    gen__log_write("SQL", "q %d", 3);
    gen__log_write("ERROR", "e %s", "x");
    gen__log_write("NONE", "n");
    gen__log_write("DEBUG", "dropped before the callback");
    gen__log_write_severity(4, "w %d", 4);
    gen__log_write_context(3, "CAM", "c");
    gen__log_write(nullptr, key, "/a");
    // Seven messages are sent and the DEBUG one is stopped by the threshold, which leaves six. The
    // ASSERT also guards the indexing that follows.
    ASSERT_EQ(g_records.size(), 6u);
    EXPECT_EQ(g_records[0].level, 3);
    EXPECT_EQ(g_records[0].category, "SQL");
    EXPECT_EQ(g_records[0].fmt, "q %d");
    EXPECT_EQ(g_records[0].text, "q 3");
    EXPECT_EQ(g_records[1].level, 5);
    // A message sent by severity name has an empty category when the name brings none, whereas one
    // sent by number alone, checked further down, has null.
    EXPECT_EQ(g_records[1].category, "");
    EXPECT_EQ(g_records[1].text, "e x");
    EXPECT_EQ(g_records[2].level, 1);
    EXPECT_EQ(g_records[3].category, "<null>");
    EXPECT_EQ(g_records[3].text, "w 4");
    EXPECT_EQ(g_records[4].category, "CAM");
    EXPECT_EQ(g_records[5].level, 2);
    EXPECT_EQ(g_records[5].fmt, key);  // the format as given, before key resolution
    EXPECT_EQ(log(), "");
    EXPECT_EQ(cap.out.text() + cap.err.text(), "");

    // A callback cannot be removed or replaced by an invalid pointer.
    EXPECT_EQ(gen__log_set_log_cb(nullptr), record_cb);
    EXPECT_EQ(gen__log_set_log_cb((gen_log_cb)5), record_cb);
    EXPECT_EQ(gen__log_set_log_cb(other_cb), other_cb);
}

// ---------------------------------------------------------------- partial lines

TEST(LogPartial, CompleteLinesReachTheConsoleWithDebug)
{
    // Pieces are shown only at threshold 0, so the variable must be set before the first call.
    gentest::ScopedEnv env("LOG_SEVERITY", "DEBUG");
    ConsoleCapture cap;
    EXPECT_EQ(gen__log_write_buffer("abc"), 0);
    EXPECT_EQ(cap.err.text(), "");
    // Completes the pending "abc" and prints "abcdef\n". The rest, "ghi 1", is kept, and "jkl" is
    // joined to it by the next piece.
    gen__log_write_buffer("def\nghi %d", 1);
    EXPECT_EQ(cap.err.text(), "abcdef\n");
    gen__log_write_buffer("jkl");
    EXPECT_EQ(cap.err.text(), "abcdef\n");
    gen__log_write("NONE", "next");  // flushes the pending text first
    EXPECT_EQ(cap.err.text(), "abcdef\nghi 1jkl\nnext\n");
    gen__log_write_buffer("a\nb\nc");
    gen__log_write_buffer("\n");
    EXPECT_EQ(cap.err.text(), "abcdef\nghi 1jkl\nnext\na\nb\nc\n");
}

TEST(LogPartial, PieceIsLimitedTo1000Characters)
{
    gentest::ScopedEnv env("LOG_SEVERITY", "DEBUG");
    ConsoleCapture cap;
    // The piece is 2001 characters long and is cut to 1000, which takes the newline with it. The
    // text therefore stays pending until the next ordinary message ends its line.
    gen__log_write_buffer("%s\n", std::string(2000, 'a').c_str());
    EXPECT_EQ(cap.err.text(), "");  // the cut piece has no newline left
    gen__log_write("NONE", "x");
    EXPECT_EQ(cap.err.text(), std::string(1000, 'a') + "\nx\n");
}

TEST(LogPartial, PendingTextIsDiscardedAtTheDefaultThreshold)
{
    ConsoleCapture cap;
    gen__log_write_buffer("line\n");
    gen__log_write_buffer("rest");
    gen__log_write("NONE", "x");
    // At threshold 1 the pieces are thrown away, not stored: otherwise the ordinary message would
    // have flushed "rest" ahead of itself.
    EXPECT_EQ(cap.err.text(), "x\n");
}

// ---------------------------------------------------------------- open and close

TEST_F(LogFile, OpenAppendsToAnExistingFileAndKeepsTheFirstLog)
{
    gentest::write_file(path, "old\n");
    open_log();
    EXPECT_EQ(std::string(gen__log_get_path()), path);
    ConsoleCapture cap;
    gen__log_write(nullptr, "new");
    std::string other = dir.file("other.log");
    // A second open succeeds without touching the given file and leaves the first log in use. The
    // process and login names are taken over all the same, as the header of the next message
    // shows.
    EXPECT_EQ(gen__log_open(other.c_str(), "second", 9, "bob"), 0);
    EXPECT_EQ(std::string(gen__log_get_path()), path);
    gen__log_write("ERROR", "after");
    EXPECT_TRUE(full_match(log(), "old\nnew\n" + header_re("ERROR", "", "second", "bob") + "after\n"))
        << log();
    EXPECT_FALSE(access(other.c_str(), F_OK) == 0);
}

TEST_F(LogFile, LongNamesAreReportedAndCut)
{
    ConsoleCapture cap;
    // The login is cut from 70 to 64 characters and the process name from 11 to 9. Each cut is
    // reported, and the open still succeeds.
    std::string login(70, 'u');
    open_log("abcdefghijk", login.c_str());
    gen__log_write("ERROR", "x");
    std::string text = log();  // the log is open when the names are stored
    EXPECT_TRUE(has_match(text, regex_escape("(((proc_name)?(int)strlen(proc_name):0) <= "
                                         "(sizeof(my_proc_name)-1)) at gen_log.cpp")))
        << text;
    EXPECT_TRUE(has_match(text, regex_escape("(((login_name)?(int)strlen(login_name):0) <= "
                                         "(sizeof(my_login_name)-1)) at gen_log.cpp")))
        << text;
    EXPECT_TRUE(has_match(text, header_re("ERROR", "", "abcdefghi", std::string(64, 'u')) + "x\n$"))
        << text;
}

TEST_F(LogFile, UnopenableLogGives4004AndMessagesGoToStandardError)
{
    // The directory isn't created, so the open fails with the system's "No such file or
    // directory".
    std::string bad = dir.file("missing/cam.log");
    ConsoleCapture cap;
    EXPECT_EQ(gen__log_open(bad.c_str(), "camtest", 0, "alice"), GEN_LOG_NO_OPEN);
    EXPECT_STREQ(gen__log_get_path(), "");
    gen__log_write("ERROR", "still shown");
    EXPECT_TRUE(full_match(cap.err.text(),
                           header_re("ERROR", "INTERNAL", "", "") +
                               R"(System log file open call error : No such file or directory at gen_log\.cpp \d+\n)" +
                               header_re("ERROR", "", "", "") + "still shown\n"))
        << cap.err.text();
    EXPECT_EQ(cap.out.text(), "");
}

TEST_F(LogFile, LogNameTooLongForItsFieldIsNotOpened)
{
    std::string longer = dir.file(std::string(240, 'a') + ".log");
    // Makes sure the path is beyond the 199 characters that fit, however short the temporary
    // directory's own path is.
    ASSERT_GT(longer.size(), 199u);
    ConsoleCapture cap;
    EXPECT_EQ(gen__log_open(longer.c_str(), "camtest", 0, "alice"), GEN_LOG_NO_OPEN);
    EXPECT_TRUE(full_match(cap.err.text(), report_re("((log_name)?(int)strlen(log_name):0) <= "
                                                     "(sizeof(my_log_name)-1)")))
        << cap.err.text();
    EXPECT_STREQ(gen__log_get_path(), "");
    EXPECT_FALSE(access(longer.c_str(), F_OK) == 0);
    // The name must be refused as a whole. Opening its first 199 characters would create a log at
    // a place nobody asked for.
    EXPECT_FALSE(access(longer.substr(0, 199).c_str(), F_OK) == 0);
}

TEST_F(LogFile, OpenWithBadPointersGives4001AndOpensNothing)
{
    const std::string cond = "((ullong)(log_name) > 1000) && ((ullong)(proc_name) > 1000) && "
                             "((ullong)(login_name) > 1000)";
    ConsoleCapture cap;
    // Each call has one bad pointer in another position, with null, 1000 and 5 as values. The
    // condition covers all three pointers, so the reports are the same.
    EXPECT_EQ(gen__log_open(nullptr, "p", 0, "l"), GEN_LOG_INTERNAL);
    EXPECT_EQ(gen__log_open(path.c_str(), (const char *)1000, 0, "l"), GEN_LOG_INTERNAL);
    EXPECT_EQ(gen__log_open(path.c_str(), "p", 0, (const char *)5), GEN_LOG_INTERNAL);
    std::string one = report_re(cond);
    EXPECT_TRUE(full_match(cap.err.text(), one + one + one)) << cap.err.text();
    EXPECT_STREQ(gen__log_get_path(), "");
    EXPECT_FALSE(access(path.c_str(), F_OK) == 0);
}

TEST_F(LogFile, CloseMovesTheFileToTheDestination)
{
    // Closing without an open log isn't an error.
    EXPECT_EQ(gen__log_close(nullptr), 0);  // nothing open
    open_log();
    ConsoleCapture cap;
    gen__log_write(nullptr, "kept");
    std::string dest = dir.file("moved.log");
    // The log is moved, not copied: the content is found under the new name, the old name is gone
    // and the path is empty again. Later messages go to standard error.
    EXPECT_EQ(gen__log_close(dest.c_str()), 0);
    EXPECT_EQ(read_file(dest), "kept\n");
    EXPECT_FALSE(access(path.c_str(), F_OK) == 0);
    EXPECT_STREQ(gen__log_get_path(), "");
    gen__log_write(nullptr, "after close");
    EXPECT_EQ(cap.err.text(), "after close\n");
}

TEST_F(LogFile, CloseWithItsOwnNameOnlyCloses)
{
    open_log();
    ConsoleCapture cap;
    gen__log_write(nullptr, "kept");
    // With its own name as destination there is nothing to move, and the file stays in place with
    // its content.
    EXPECT_EQ(gen__log_close(path.c_str()), 0);
    EXPECT_EQ(log(), "kept\n");
    EXPECT_STREQ(gen__log_get_path(), "");
}

TEST_F(LogFile, CloseOntoAnotherNameOfTheLogKeepsIt)
{
    // A link to the log, and the log's path written another way: neither
    // copies the log onto itself nor deletes it.
    const std::string link = dir.file("link.log");
    // The link is made while the log doesn't exist yet, which symlink allows. It leads to a file
    // once open_log has run.
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    for (const std::string &dest : {link, dir.path() + "/./cam.log"}) {
        open_log();
        ConsoleCapture cap;
        gen__log_write(nullptr, "kept");
        EXPECT_EQ(gen__log_close(dest.c_str()), 0);
        // Ends the capture before the check, so that a failure message isn't caught in it.
        cap.stop();
        // Both rounds append to the same file, so one line is expected after the first and two
        // after the second. A log deleted in the first round would show only one line in the
        // second.
        EXPECT_EQ(gentest::count_of(log(), "kept\n"), dest == link ? 1 : 2) << dest;
    }
}

TEST_F(LogFile, CloseReturnsAndTracesAFailedCopy)
{
    open_log();
    ConsoleCapture cap;
    gen__log_write(nullptr, "kept");
    // The target directory doesn't exist, so the copy fails. The log may be deleted only after a
    // successful copy, so its content must still be there.
    int st = gen__log_close(dir.file("missing/moved.log").c_str());
    EXPECT_NE(st, 0);
    EXPECT_EQ(log(), "kept\n");  // the file is not deleted
    EXPECT_TRUE(has_match(cap.err.text(), R"(Status raised : module - gen_log\.cpp, line - \d+\n$)"))
        << cap.err.text();
}

TEST_F(LogFile, DoFlushReturnsZero)
{
    ConsoleCapture cap;
    open_log();
    EXPECT_EQ(gen__log_do_flush(), 0);
    gen__log_close(nullptr);
    // Flushing is allowed with no log open and returns 0 as well.
    EXPECT_EQ(gen__log_do_flush(), 0);
}

// ---------------------------------------------------------------- size limit

std::string pattern(size_t n)
{
    std::string s;
    s.reserve(n);
    // Counts upwards, one number per line, so nearly every stretch of the text is different and a
    // cut one byte off is noticed. The last number may go past n and is trimmed by the resize.
    for (size_t i = 0; s.size() < n; ++i)
        s += std::to_string(i) + "\n";
    s.resize(n);
    return s;
}

TEST_F(LogFile, LogIsCutToItsNewerHalfPastOneMillionBytes)
{
    std::string old = pattern(999989);
    gentest::write_file(path, old);
    open_log();
    gen__log_disable_stdout();
    // The 999,989 old bytes and these 11 make exactly 1,000,000, which is still allowed, so
    // nothing is cut yet.
    gen__log_write(nullptr, "0123456789");  // 11 bytes: exactly 1,000,000
    std::string full = old + "0123456789\n";
    ASSERT_EQ(log(), full);
    gen__log_write(nullptr, "x");  // 1,000,002: cut at 500,001
    full += "x\n";
    // Half of 1,000,002 is 500,001. That many bytes are dropped at the front, even in the middle
    // of a line, and 500,001 remain.
    std::string kept = full.substr(500001);
    ASSERT_EQ(log().size(), kept.size());
    // Compares inside EXPECT_TRUE so that a failure doesn't print two texts of half a million
    // bytes. The size was checked on its own before.
    EXPECT_TRUE(log() == kept);
    gen__log_write(nullptr, "after");  // writing goes on at the end
    EXPECT_TRUE(log() == kept + "after\n");
}

TEST_F(LogFile, CutAtExactlyOneMillionAndOneBytes)
{
    // One byte more than in the test above: 999,990 and 11 make 1,000,001. Half of that, rounded
    // down, is 500,000, so 500,001 bytes are kept.
    std::string old = pattern(999990);
    gentest::write_file(path, old);
    open_log();
    gen__log_disable_stdout();
    gen__log_write(nullptr, "0123456789");
    std::string kept = (old + "0123456789\n").substr(500000);
    ASSERT_EQ(log().size(), kept.size());
    EXPECT_TRUE(log() == kept);
    // The size is counted from the cut: 500,001 more bytes cut again.
    std::string more = std::string(4000, 'm');
    std::string all = kept;
    // Each round adds 4001 bytes and the loop stops before the limit would be passed. From 500,001
    // bytes that takes 124 rounds and ends at 996,125.
    while (all.size() + more.size() + 1 <= 1000000) {
        gen__log_write(nullptr, "%s", more.c_str());
        all += more + "\n";
    }
    // Shows that no cut came early, as it would if the bytes dropped before were still counted.
    ASSERT_TRUE(log() == all);
    gen__log_write(nullptr, "%s", more.c_str());
    all += more + "\n";
    // The last line brings the size to 1,000,126, so the first 500,063 bytes are dropped.
    EXPECT_TRUE(log() == all.substr(all.size() / 2));
}

TEST_F(LogFile, FailedReopenDuringTheCutClosesTheLog)
{
    gentest::write_file(path, pattern(999990));
    open_log();
    gen__log_disable_stdout();
    // The log's descriptor stays valid after its name is removed, so the write below still works.
    // Only opening the path again, as the cut does, fails, because a directory has taken the name.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);  // the name can no longer be opened as a file
    ConsoleCapture cap;
    // Brings the size to 1,000,001 and starts the cut. This message went into the removed file and
    // so doesn't appear on the console.
    gen__log_write(nullptr, "0123456789");
    EXPECT_STREQ(gen__log_get_path(), "");
    gen__log_write(nullptr, "to console");
    EXPECT_TRUE(full_match(cap.err.text(),
                           report_re("fd >= 0") + header_re("ERROR", "INTERNAL") +
                               R"(System open call error : Is a directory at gen_log\.cpp \d+\n)" +
                               "to console\n"))
        << cap.err.text();
}

// ---------------------------------------------------------------- reports

int checked(const char *p)
{
    // On a false condition the macro writes a report and makes the function return the given
    // status. The parameter's name is part of the reported text, so renaming it means changing the
    // expected report too.
    GEN_CHECK(GEN_PTR_OK(p), GEN_LOG_INTERNAL);
    return 0;
}

int inner_fails()
{
    // Returns the status without a report, so that the test sees only the traces left by the
    // callers.
    return GEN_FS_NO_WRITE_OPEN;
}

int middle()
{
    // A nonzero status is traced with this source line and returned unchanged; zero lets the
    // function go on.
    GEN_PASS(inner_fails());
    return 0;
}

int outer()
{
    GEN_PASS(middle());
    return 0;
}

TEST(LogReports, CheckAssertAndSystemErrorTexts)
{
    ConsoleCapture cap;
    // 1000 is the last value refused and 1001 the first accepted. The pointer is only compared, so
    // it needn't lead to real memory.
    EXPECT_EQ(checked((const char *)1000), GEN_LOG_INTERNAL);
    EXPECT_EQ(checked((const char *)1001), 0);
    // An assertion yields 1 or 0 and doesn't leave the function, so a caller can act on the result
    // itself.
    EXPECT_EQ(GEN_ASSERT(1 == 2), 0);
    EXPECT_EQ(GEN_ASSERT(2 == 2), 1);
    // The system error text is made from errno, which is set by hand here. Reporting must leave it
    // unchanged, as checked two lines below.
    errno = EBADF;
    GEN_SYSERR("lseek");
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(GEN_ASSERT_EX(3 == 4, GEN_REPORT_NO_SOUND), 0);
    // Four reports in the order of the calls. The accepted pointer and the true assertion add
    // nothing.
    std::string want = report_re("((ullong)(p) > 1000)", "test_log.cpp") +
                       report_re("1 == 2", "test_log.cpp") + header_re("ERROR", "INTERNAL", "", "") +
                       R"(System lseek call error : Bad file descriptor at test_log\.cpp \d+\n)" +
                       report_re("3 == 4", "test_log.cpp");
    EXPECT_TRUE(full_match(cap.err.text(), want)) << cap.err.text();
    EXPECT_EQ(cap.out.text(), "");
}

TEST(LogReports, ReportsKeepErrno)
{
    ConsoleCapture cap;
    // A report and a trace both write to a descriptor, which may change errno, yet a caller may
    // still want to examine the original error afterwards.
    errno = EACCES;
    (void)GEN_ASSERT(0);
    gen__log_status_check("x.cpp", 1);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(LogFile, ReportWithoutEchoIsWrittenToTheFileOnly)
{
    open_log();
    ConsoleCapture cap;
    (void)GEN_ASSERT_EX(1 == 2, GEN_REPORT_NO_ECHO | GEN_REPORT_NO_SOUND);
    // The echo is held back for this one report only; the following message is echoed again.
    EXPECT_TRUE(full_match(log(), report_re("1 == 2", "test_log.cpp"))) << log();
    EXPECT_EQ(cap.out.text(), "");
    gen__log_write(nullptr, "echoed");  // the echo is back on
    EXPECT_EQ(cap.out.text(), "echoed\n");
}

TEST_F(LogFile, StatusTraceGoesToTheConsoleWithoutHeader)
{
    open_log();
    ConsoleCapture cap;
    gen__log_status_check("gen_fs.cpp", 0);
    EXPECT_EQ(cap.err.text(), "");
    gen__log_status_check("gen_fs.cpp", 42);
    EXPECT_EQ(cap.err.text(), "Status raised : module - gen_fs.cpp, line - 42\n");
    // Traces go to standard error even while a log is open, and the file stays empty.
    EXPECT_EQ(log(), "");
}

TEST(LogReports, FailurePassedUpLeavesOneTracePerLevelInnermostFirst)
{
    ConsoleCapture cap;
    EXPECT_EQ(outer(), GEN_FS_NO_WRITE_OPEN);
    std::smatch m;
    // Kept in a named string because the match results refer to its characters and are read after
    // the match.
    std::string err = cap.err.text();
    std::regex two(R"(Status raised : module - test_log\.cpp, line - (\d+)\n)"
                   R"(Status raised : module - test_log\.cpp, line - (\d+)\n)");
    ASSERT_TRUE(std::regex_match(err, m, two)) << err;
    EXPECT_LT(std::stoi(m[1]), std::stoi(m[2]));  // middle() comes before outer() in this file
}

TEST(LogReports, BadFormatGives4001WithReportAndTrace)
{
    ConsoleCapture cap;
    EXPECT_EQ(gen__log_write("ERROR", (const char *)5), GEN_LOG_INTERNAL);
    EXPECT_TRUE(full_match(cap.err.text(),
                           report_re("((ullong)(fmt) > 1000)") +
                               R"(Status raised : module - gen_log\.cpp, line - \d+\n)"))
        << cap.err.text();
    // A second capture starts with empty text, so the three reports below are compared without
    // those of the first call.
    ConsoleCapture cap2;
    EXPECT_EQ(write_args(5, nullptr), GEN_LOG_INTERNAL);
    EXPECT_EQ(gen__log_write_override(nullptr), GEN_LOG_INTERNAL);
    EXPECT_EQ(gen__log_write_buffer(nullptr), GEN_LOG_INTERNAL);
    // These three functions leave a report but no trace, unlike gen__log_write above, which adds
    // one as it passes the status on.
    std::string one = report_re("((ullong)(fmt) > 1000)");
    EXPECT_TRUE(full_match(cap2.err.text(), one + one + one)) << cap2.err.text();
}

TEST_F(LogFile, DisabledLogWritesNothing)
{
    open_log();
    ConsoleCapture cap;
    // While the log is off, calls still return 0 and a failed assertion still yields 0. Only the
    // output is missing, so the callers' control flow is the same.
    gen__log_enable(0);
    EXPECT_EQ(gen__log_write("ERROR", "no"), 0);
    EXPECT_EQ(gen__log_write("NONE", "no"), 0);
    EXPECT_EQ(gen__log_write_override("no"), 0);
    EXPECT_EQ(GEN_ASSERT(1 == 0), 0);
    gen__log_status_check("x.cpp", 3);
    EXPECT_EQ(log() + cap.out.text() + cap.err.text(), "");
    gen__log_enable(1);
    gen__log_write(nullptr, "yes");
    EXPECT_EQ(log(), "yes\n");
}

// ---------------------------------------------------------------- setters

TEST_F(LogFile, VersionTextsAreCutToTheirFields)
{
    ConsoleCapture cap;
    std::string date(25, 'd'), os(100, 'o');
    // Too long texts are cut and reported, but the call returns 0. The null time counts as length
    // 0 and gives no report, so two reports remain, for the date and the system name.
    EXPECT_EQ(gen__log_set_version(1, 2, 3, date.c_str(), nullptr, "p", os.c_str()), 0);
    std::string err = cap.err.text();
    EXPECT_TRUE(full_match(err, report_re("((asc_date)?(int)strlen(asc_date):0) <= "
                                          "(sizeof(global_asc_date)-1)") +
                                    report_re("((asc_osname)?(int)strlen(asc_osname):0) <= "
                                              "(sizeof(global_asc_osname)-1)")))
        << err;
    open_log();
    gen__log_write("ERROR", "x");
    // The patch text "p" fits and is shown whole, while the system name is cut from 100 to 79
    // characters.
    EXPECT_TRUE(full_match(log(), header_re("ERROR", "", "camtest", "alice",
                                            "1.2p(3) " + std::string(79, 'o')) + "x\n"))
        << log();
    // A log is open by now, so this report is found in the file rather than on standard error.
    gen__log_set_version(1, 2, 3, nullptr, nullptr, std::string(20, 'q').c_str(), nullptr);
    EXPECT_TRUE(has_match(log(), regex_escape("(((asc_patch_id)?(int)strlen(asc_patch_id):0) <= "
                                                    "(sizeof(global_asc_patch_id)-1))")));
}

TEST_F(LogFile, LoginNameSetter)
{
    open_log();
    ConsoleCapture cap;
    EXPECT_EQ(gen__log_set_login_name("bob"), 0);
    gen__log_write("ERROR", "x");
    // Null clears the name, which leaves its field in the header empty. The process name given at
    // the open isn't affected by either call.
    EXPECT_EQ(gen__log_set_login_name(nullptr), 0);
    gen__log_write("ERROR", "y");
    EXPECT_TRUE(full_match(log(), header_re("ERROR", "", "camtest", "bob") + "x\n" +
                                      header_re("ERROR", "", "camtest", "") + "y\n"))
        << log();
}

TEST(LogSetters, ErrorDetails)
{
    EXPECT_STREQ(gen__log_get_error_details(), "");
    EXPECT_EQ(gen__log_set_error_details("disk full"), 0);
    EXPECT_STREQ(gen__log_get_error_details(), "disk full");
    EXPECT_EQ(gen__log_set_error_details(nullptr), 0);
    EXPECT_STREQ(gen__log_get_error_details(), "");
    ConsoleCapture cap;
    // Of the 1200 characters 999 are kept, the shortening is reported and the call still returns
    // 0.
    std::string big(1200, 'e');
    EXPECT_EQ(gen__log_set_error_details(big.c_str()), 0);
    EXPECT_EQ(std::string(gen__log_get_error_details()), std::string(999, 'e'));
    EXPECT_TRUE(full_match(cap.err.text(), report_re("((details)?(int)strlen(details):0) <= "
                                                     "(sizeof(my_error_details)-1)")))
        << cap.err.text();
}

// ---------------------------------------------------------------- debug topics

TEST(LogDebugTopics, TopicsComeFromOmbraDebugReadOnce)
{
    gentest::ScopedEnv env("OMBRA_DEBUG", "gen_mem,gen_fs");
    // The variable holds a list separated by commas, and the order of the topics doesn't matter.
    EXPECT_TRUE(gen__log_print_debug("gen_fs"));
    EXPECT_TRUE(gen__log_print_debug("gen_mem"));
    EXPECT_FALSE(gen__log_print_debug("gen_com"));
    EXPECT_FALSE(gen__log_print_debug(nullptr));
    EXPECT_FALSE(gen__log_print_debug(""));
    // The list was read by the first query, so the new value changes nothing: gen_com stays off
    // and gen_fs stays on.
    setenv("OMBRA_DEBUG", "gen_com", 1);
    EXPECT_FALSE(gen__log_print_debug("gen_com"));
    EXPECT_TRUE(gen__log_print_debug("gen_fs"));
}

TEST(LogDebugTopics, UnsetMeansNoTopic)
{
    gentest::ScopedEnv env("OMBRA_DEBUG", nullptr);
    EXPECT_FALSE(gen__log_print_debug("gen_fs"));
    EXPECT_FALSE(gen__log_print_debug(""));
}

TEST(LogDebugTopics, LongValueIsCutTo1400Characters)
{
    // The value is 1415 characters long. Cutting it to 1400 keeps gen_fs at the front and loses
    // gen_com at the end.
    std::string value = "gen_fs," + std::string(1400, 'x') + ",gen_com";
    gentest::ScopedEnv env("OMBRA_DEBUG", value.c_str());
    ConsoleCapture cap;
    EXPECT_TRUE(gen__log_print_debug("gen_fs"));
    EXPECT_FALSE(gen__log_print_debug("gen_com"));
    // One report for two queries, since the variable is read and cut only at the first.
    EXPECT_TRUE(full_match(cap.err.text(), report_re("((debug_env)?(int)strlen(debug_env):0) <= "
                                                     "(sizeof(my_debug_topics)-1)")))
        << cap.err.text();
}

// ---------------------------------------------------------------- limiter

class LogLimit : public LogFile {
protected:
    // Shared by the tests below. In the order of its fields it holds the limit per text, the limit
    // per format, the counting table, the status, and the line and file named in the messages.
    gen_log_climit rec{};
    void SetUp() override
    {
        // Stores the table's handle in the record. Tests that assign a whole new record have to
        // carry rec.table over, or the counts and the clean-up in TearDown would lose their table.
        ASSERT_EQ(gen__sort_tcreate(&rec.table, "limits", 16, 1), 0);
        open_log();
        gen__log_disable_stdout();
    }
    void TearDown() override { gen__sort_tdestroy(rec.table); }
    // The message lines of the log, without their header lines.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::string text = log(), line;
        for (size_t at = 0; at < text.size();) {
            size_t nl = text.find('\n', at);
            // On a last line without newline nl is npos, and the length then reaches to the end of
            // the text.
            line = text.substr(at, nl - at);
            at = nl == std::string::npos ? text.size() : nl + 1;
            // rfind with position 0 tests only the beginning of the line, where a header has its
            // eleven asterisks.
            if (line.rfind("***********", 0) != 0)
                out.push_back(line);
        }
        return out;
    }
};

TEST_F(LogLimit, FormatLimitSuppressesFromTheFourthMessageOn)
{
    // All five texts differ, so the text limit of 10 plays no part and the format limit of 3 alone
    // stops the last two. The status 2001 comes back from suppressed calls too.
    rec = {10, 3, rec.table, 2001, 0, nullptr};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(gen__log_write_c(&rec, "bad record %d", i), 2001);
    EXPECT_EQ(lines(), (std::vector<std::string>{"bad record 0", "bad record 1", "bad record 2"}));
    EXPECT_NE(log().find("*********** ERROR "), std::string::npos);
    // The details stored for the status are those of the last message written, not of the last one
    // attempted, which was "bad record 4".
    EXPECT_STREQ(gen__err_ext_get(2001), "bad record 2");
}

TEST_F(LogLimit, TextLimitSuppressesTheSameTextOnly)
{
    // With a text limit of 1 the second "net gnd" is dropped, while "net vcc" is a new text of the
    // same format and passes. Line and file are set, so the position is added to each message.
    rec = {1, 10, rec.table, 0, 7, "job.gbr"};
    gen__log_write_c(&rec, "net %s", "gnd");
    gen__log_write_c(&rec, "net %s", "gnd");
    gen__log_write_c(&rec, "net %s", "vcc");
    EXPECT_EQ(lines(), (std::vector<std::string>{"net gnd at line 7 of file job.gbr",
                                                 "net vcc at line 7 of file job.gbr"}));
    // A status of 0 makes the messages warnings.
    EXPECT_EQ(gentest::count_of(log(), "*********** WARNING "), 2) << log();
}

TEST_F(LogLimit, FormatWithoutConversionsIsCountedOncePerCall)
{
    // Here format and text are the same string and share one entry in the table. Counted twice per
    // call, the second message would already exceed the limit of 2.
    rec = {2, 2, rec.table, 0, 0, ""};
    for (int i = 0; i < 3; ++i)
        gen__log_write_c(&rec, "plain");
    EXPECT_EQ(lines(), (std::vector<std::string>{"plain", "plain"}));
    int count = 0;
    unsigned char found = 0;
    ASSERT_EQ(gen__sort_tfind(rec.table, "plain", &count, &found), 0);
    // The suppressed third call is counted as well, so the closing report can give the true
    // number.
    EXPECT_EQ(count, 3);
}

TEST_F(LogLimit, TextsAreNeverFormats)
{
    rec = {5, 5, rec.table, 0, 0, nullptr};
    // The finished text contains conversions itself. Used as a format again it would ask for
    // arguments that don't exist, and %n would even write through one.
    gen__log_write_c(&rec, "%s", "100%d %s %n");
    EXPECT_EQ(lines(), (std::vector<std::string>{"100%d %s %n"}));
}

TEST_F(LogLimit, ClosingReportListsWhatPassedTheFormatLimit)
{
    // The first drill message is written, the second exceeds the text limit of 1, and the third
    // and fourth exceed the format limit of 2. The format ends at a count of 4 and the text at 2.
    rec = {1, 2, rec.table, 0, 0, nullptr};
    EXPECT_EQ(gen__log_report_c(&rec), 0);  // empty table: nothing
    EXPECT_TRUE(lines().empty());
    for (int i = 0; i < 4; ++i)
        gen__log_write_c(&rec, "drill %d", 9);
    gen__log_write_c(&rec, "once");
    const size_t before = lines().size();
    EXPECT_EQ(gen__log_report_c(&rec), 0);
    std::vector<std::string> all = lines();
    // Only the lines added by the report itself are compared, not the messages written before it.
    std::vector<std::string> report(all.begin() + (long)before, all.end());
    // Calls over the format limit stop before the text is counted, so only
    // the format passed the limit.
    EXPECT_EQ(report, (std::vector<std::string>{"Error \"drill %d\" occurred 4 times"}));
}

TEST_F(LogLimit, BadRecordIsReported)
{
    ConsoleCapture cap;
    EXPECT_EQ(gen__log_write_c(nullptr, "x"), GEN_LOG_INTERNAL);
    EXPECT_EQ(gen__log_report_c(nullptr), GEN_LOG_INTERNAL);
    // 12345 isn't a handle returned by gen__sort_tcreate. The table's error status is passed on to
    // the caller instead of the record's own status.
    gen_log_climit bad = {1, 1, 12345, 0, 0, nullptr};
    EXPECT_EQ(gen__log_write_c(&bad, "x"), GEN_SORT_INTERNAL);
}

// ---------------------------------------------------------------- progress line

// The progress lines written to standard error, split at the carriage returns.
std::vector<std::string> progress_lines(const std::string &err)
{
    std::vector<std::string> out;
    size_t at = 0;
    // Text behind the last carriage return is left out, and two in a row give an empty entry.
    for (size_t cr; (cr = err.find('\r', at)) != std::string::npos; at = cr + 1)
        out.push_back(err.substr(at, cr - at));
    return out;
}

TEST(LogProgress, StepAndTotalDecideWhatIsShown)
{
    ConsoleCapture cap;
    // The arguments are count, step, unit, total and an optional format. The result says whether a
    // line was shown, and 15 isn't a multiple of 10.
    EXPECT_EQ(gen__log_show_progress(15, 10, "nets", 100, nullptr), 0);   // not a multiple of step
    EXPECT_EQ(gen__log_show_progress(20, 10, "nets", 100, nullptr), 1);
    // A total of -20 is below -10, the negated step, and keeps the call silent.
    EXPECT_EQ(gen__log_show_progress(5, 10, "nets", -20, nullptr), 0);    // total < -step
    EXPECT_EQ(gen__log_show_progress(60, 10, "nets", 100, "%s", "layer 3"), 1);
    // The capture ends before the checks, so the text is complete and failure messages stay out of
    // it.
    cap.stop();
    std::vector<std::string> got = progress_lines(cap.err.text());
    ASSERT_EQ(got.size(), 2u) << cap.err.text();
    // The first line of a run is padded to a fixed width.
    EXPECT_TRUE(std::regex_match(got[0], std::regex(R"(Processed    20 nets of 100 \(20\.00%, T[-+]0\.0\) {30})")))
        << "[" << got[0] << "]";
    // At 60 of 100 the remaining time is estimated (floating division).
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[1], m, std::regex(R"(Processed    60 nets of 100 \(60\.00%, T([-+][0-9.]+)\) layer 3 )")))
        << "[" << got[1] << "]";
    EXPECT_EQ(m[1].str().find_first_of("ni"), std::string::npos);  // no nan, no inf
}

TEST(LogProgress, FinalLineEndsTheRun)
{
    ConsoleCapture cap;
    EXPECT_EQ(gen__log_show_progress(0, 5, "pads", 10, nullptr), 1);
    EXPECT_EQ(gen__log_show_progress(10, 5, "pads", 10, nullptr), 1);
    cap.stop();
    std::vector<std::string> got = progress_lines(cap.err.text());
    // Two calls give three pieces, because the call that reaches the total adds one more behind
    // its summary line.
    ASSERT_EQ(got.size(), 3u) << cap.err.text();
    EXPECT_TRUE(std::regex_match(got[1], std::regex(R"(Processed    10 pads in [0-9.]+ sec\. \([0-9.]+ a sec\.\) *)")))
        << "[" << got[1] << "]";
    // The summary is filled up with spaces to 79 columns so that it covers what is left of a
    // longer progress line beneath it.
    EXPECT_EQ(got[1].size(), 79u);
}

TEST(LogProgress, WithoutTotalAndStepEveryCallShowsTheElapsedForm)
{
    ConsoleCapture cap;
    // Step and total are both 0, so neither a remainder by the step nor a percentage of the total
    // can be computed; each call is shown with its count and elapsed time.
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(gen__log_show_progress(i, 0, "files", 0, nullptr), 1);
    // 64-bit arithmetic: the extreme count with step -1 does not trap.
    EXPECT_EQ(gen__log_show_progress(INT_MIN, -1, "files", 5, nullptr), 1);
    cap.stop();
    std::vector<std::string> got = progress_lines(cap.err.text());
    ASSERT_EQ(got.size(), 4u);
    // The second line is used because the first is padded. With next to no time elapsed the rate
    // prints as 0.0, not as infinity.
    EXPECT_EQ(got[1], "Processed     2 files in 0.0 seconds (0.0 a sec.)  ");
}

}  // namespace
