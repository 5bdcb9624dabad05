// Communication and progress: progress frames and steps against a
// recording display callback, sockets against real peers on loopback, and
// the background service against a stand-in systemctl, the real
// systemd-analyze and a real notification socket.
//
// Shell commands, scripts and editors drive the real C shell (tcsh,
// linked as <executables directory>/nv/bin/csh) and a fake editor that
// writes each of its arguments on a line of its own.  Every TEST runs in its
// own process, so the cached shell path and the switch start fresh.
#include <gtest/gtest.h>

#include "gen_test.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace com_test {

using gentest::ScopedEnv;
using gentest::TempDir;

// Runs body in a forked child (alarm-bounded) and expects it to pass: state
// that is set once per process starts fresh there.
void in_child(const std::function<void()> &body, int seconds = 30)
{
    // Both streams are flushed before the fork, since buffered text would otherwise be copied into
    // the child and printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A body that hangs is killed by SIGALRM, which the parent then reports as an end by
        // signal.
        alarm((unsigned)seconds);
        body();
        fflush(stdout);
        fflush(stderr);
        // A failed ASSERT only returns from body, so the result is read from the test framework
        // here. _exit leaves out the exit handlers and static destructors that belong to the
        // parent.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (see above)";
    }
}

// Number of open descriptors of this process.
int open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n - 1;  // the listing's own descriptor
}

// ---------------------------------------------------------------------------
// Progress frames and steps
// ---------------------------------------------------------------------------

struct Report {
    std::string frame;
    void *context;
    int done;
    double position;
    double total;
    std::string title;
    int title_flag, display_flag, f1_flag;
    bool has_stop;
};

// Filled by record_cb. Because the progress tests work in a forked child, each starts with the
// parent's untouched, empty list and needs no clean-up at its end.
std::vector<Report> g_reports;
bool g_ask_stop = false;
std::function<void()> g_in_callback;

// Records first and reacts afterwards: when g_in_callback calls progress operations, the current
// report is already in the list. frame_name and title must not be null, as both are turned into
// strings; an absent name is expected as "".
int record_cb(const char *frame_name, void *context, unsigned char done, double position,
              double total, const char *title, unsigned char title_flag,
              unsigned char display_flag, unsigned char f1_flag, unsigned char *stop)
{
    g_reports.push_back({frame_name, context, done, position, total, title, title_flag,
                         display_flag, f1_flag, stop != nullptr});
    // The request can only be passed on when the reporting operation supplied a destination.
    if (g_ask_stop && stop)
        *stop = 1;
    if (g_in_callback)
        g_in_callback();
    return 0;
}

int g_ctx_value;
// Only the address matters: tests compare it with the context that comes back in the reports.
void *const kCtx = &g_ctx_value;

// Starts the progress service with reports whenever the position moves by 1
// and no first delay; forgets the reports of the start.
void start_progress(int64_t total = 100, uint32_t first_delay = 0, int64_t size_interval = 1)
{
    // The time interval of 1000 seconds is far longer than a test may run, so by default only the
    // moved amount decides whether a report is due.
    ASSERT_EQ(gen__com_progress_init(record_cb, kCtx, first_delay, 1000, size_interval, total),
              0);
    g_reports.clear();
}

// Reads the position through a forced report, which the throttle does not hold back. Each call
// therefore adds one entry to g_reports, which matters to tests that count reports afterwards.
double position_now()
{
    size_t before = g_reports.size();
    gen__com_progress_force_show();
    EXPECT_EQ(g_reports.size(), before + 1);
    return g_reports.empty() ? -1 : g_reports.back().position;
}

// With a total of 100 and a frame of 4 units, one unit is worth 25. Opening a step of 1 shows 25,
// a further step of 2 makes 3 units and shows 75, and closing the frame goes to 100 although only
// 3 of the 4 units were used.
TEST(ComProgress, OuterFrameStepsAdvanceAndCloseEndsAtTotal)
{
    in_child([] {
        start_progress();
        EXPECT_EQ(gen__com_progress_frame_open("job", 4, "a.cpp", 1, nullptr), 0);
        // A value other than 0 and 1 shows that the operation itself writes the 0.
        unsigned char stop = 7;
        EXPECT_EQ(gen__com_progress_step_open("job", 1, 1, "a.cpp", 2, &stop), 0);
        EXPECT_EQ(stop, 0);
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0].position, 25.0);
        EXPECT_EQ(g_reports[0].frame, "job");
        EXPECT_EQ(g_reports[0].context, kCtx);
        EXPECT_EQ(g_reports[0].total, 100.0);
        EXPECT_EQ(g_reports[0].done, 0);
        EXPECT_EQ(g_reports[0].f1_flag, 1);
        EXPECT_TRUE(g_reports[0].has_stop);
        EXPECT_EQ(gen__com_progress_step_open("job", 2, 1, "a.cpp", 3, nullptr), 0);
        ASSERT_EQ(g_reports.size(), 2u);
        EXPECT_EQ(g_reports[1].position, 75.0);
        EXPECT_EQ(gen__com_progress_frame_close("job", "a.cpp", 4, nullptr), 0);
        ASSERT_EQ(g_reports.size(), 3u);
        EXPECT_EQ(g_reports[2].position, 100.0);
        EXPECT_EQ(g_reports[2].done, 1);
        // The last frame is closed by now, so the final report names none.
        EXPECT_EQ(g_reports[2].frame, "");
    });
}

// The outer frame has 10 units and its step takes 5, so the inner frame has a span of 50. One of
// its 2 units is worth 25. Closing the inner frame moves to the end of that span, 50.
TEST(ComProgress, InnerFrameTakesTheStepWeightAndStepsCapAndReset)
{
    in_child([] {
        start_progress();
        gen__com_progress_frame_open("outer", 10, "a.cpp", 1, nullptr);
        gen__com_progress_step_open("outer", 5, 0, "a.cpp", 2, nullptr);
        EXPECT_TRUE(g_reports.empty());  // a step without advance reports nothing
        gen__com_progress_frame_open("inner", 2, "a.cpp", 3, nullptr);
        // A frame without an open step holds the position where it opened.
        gen__com_progress_step_open("inner", 1, 1, "a.cpp", 4, nullptr);
        EXPECT_EQ(position_now(), 25.0);  // half of the inner frame's weight 50
        EXPECT_EQ(g_reports.back().frame, "inner");
        gen__com_progress_step_close("inner", 1, "a.cpp", 5, nullptr);
        EXPECT_EQ(position_now(), 0.0);   // reset: back where the step opened
        // Closing the same step again without reset moves to the step's end instead of its start,
        // so the position is 25 once more.
        gen__com_progress_step_close("inner", 0, "a.cpp", 6, nullptr);
        EXPECT_EQ(position_now(), 25.0);
        gen__com_progress_frame_close("inner", "a.cpp", 7, nullptr);
        EXPECT_EQ(position_now(), 50.0);  // the inner frame's end
        EXPECT_EQ(g_reports.back().frame, "outer");
        // The outer step still caps the position at its end.
        gen__com_progress_frame_open("again", 1, "a.cpp", 8, nullptr);
        // The outer step's span of 50 is used up, so even 5 units in a frame of 1 cannot move the
        // position.
        gen__com_progress_step_open("again", 5, 1, "a.cpp", 9, nullptr);
        EXPECT_EQ(position_now(), 50.0);
        // A null name with two frames open ends the whole operation, not just the inner frame: the
        // position is 100 and done is set.
        gen__com_progress_frame_close(nullptr, "a.cpp", 10, nullptr);
        EXPECT_EQ(position_now(), 100.0);
        EXPECT_EQ(g_reports.back().done, 1);
    });
}

// Freezing is counted: two freezes and one release still hold the position. Steps and frames
// opened meanwhile leave it at 25, yet forced reports keep coming.
TEST(ComProgress, FreezeHoldsThePositionAndReportsStillFlow)
{
    in_child([] {
        start_progress();
        gen__com_progress_frame_open("job", 4, "a.cpp", 1, nullptr);
        gen__com_progress_step_open("job", 1, 1, "a.cpp", 2, nullptr);
        gen__com_progress_freeze(1);
        gen__com_progress_freeze(1);
        gen__com_progress_freeze(0);
        gen__com_progress_step_open("job", 2, 1, "a.cpp", 3, nullptr);
        gen__com_progress_step_close("job", 1, "a.cpp", 4, nullptr);
        gen__com_progress_frame_open("inner", 3, "a.cpp", 5, nullptr);
        gen__com_progress_frame_close("inner", "a.cpp", 6, nullptr);
        EXPECT_EQ(position_now(), 25.0);
        gen__com_progress_freeze(0);
        gen__com_progress_freeze(0);  // not below 0
        // Had the count gone below 0 before, this pair would not bring it back to the unfrozen
        // state in step with its calls.
        gen__com_progress_freeze(1);
        gen__com_progress_freeze(0);
        // The units of the frozen step were not counted: 1 + 2 units give 75, while 1 + 2 + 2
        // would have been capped at 100.
        gen__com_progress_step_open("job", 2, 1, "a.cpp", 7, nullptr);
        EXPECT_EQ(position_now(), 75.0);
    });
}

// An operation on a name that is not open still returns 0. The error appears only in the log, with
// the caller's file and line, and the open frame "job" and its position stay as they were.
TEST(ComProgress, UnknownNamesAreReportedAndChangeNothing)
{
    in_child([] {
        start_progress();
        gen__com_progress_frame_open("job", 4, "a.cpp", 1, nullptr);
        gen__com_progress_step_open("job", 1, 1, "a.cpp", 2, nullptr);
        struct Case {
            std::function<int()> op;
            std::string message;
        } cases[] = {
            {[] { return gen__com_progress_frame_close("nope", "b.cpp", 11, nullptr); },
             "progress_frame_close error at file=b.cpp line=11"},
            {[] { return gen__com_progress_step_open("nope", 1, 1, "b.cpp", 12, nullptr); },
             "progress_step_open error at file=b.cpp line=12"},
            {[] { return gen__com_progress_step_close("nope", 0, "b.cpp", 13, nullptr); },
             "progress_step_close error at file=b.cpp line=13"},
        };
        for (auto &c : cases) {
            auto out = gentest::run_captured(c.op);
            EXPECT_EQ(out.status, 0);
            EXPECT_NE(out.err.find(c.message), std::string::npos) << out.err;
            EXPECT_NE(out.err.find("ERROR INTERNAL"), std::string::npos) << out.err;
            EXPECT_EQ(position_now(), 25.0) << c.message;
            EXPECT_EQ(g_reports.back().frame, "job");
        }
    });
}

TEST(ComProgress, FiftyOneNestedFramesStopAtFifty)
{
    in_child([] {
        start_progress();
        auto out = gentest::run_captured([] {
            for (int i = 0; i < 51; i++) {
                char name[16];
                snprintf(name, sizeof name, "f%d", i);
                gen__com_progress_frame_open(name, 2, "n.cpp", 100 + i, nullptr);
                gen__com_progress_step_open(name, 1, 0, "n.cpp", 200 + i, nullptr);
            }
            return 0;
        });
        EXPECT_EQ(gentest::count_of(out.err, "progress_open_frame error(1) at file=n.cpp line=150"),
                  1)
            << out.err;
        EXPECT_EQ(gentest::count_of(out.err, "progress_open_frame error"), 1);
        EXPECT_EQ(gentest::count_of(out.err, "progress_step_open error at file=n.cpp line=250"), 1);
        position_now();
        EXPECT_EQ(g_reports.back().frame, "f49");
        // Closing the outermost frame by name closes all of them.
        gen__com_progress_frame_close("f0", "n.cpp", 300, nullptr);
        EXPECT_EQ(g_reports.back().done, 1);
        EXPECT_EQ(g_reports.back().position, 100.0);
    });
}

// A frame of 0 or fewer units has no unit size to divide by. Its steps must leave the position at
// 25; the isfinite check catches a division by zero that would give infinity or NaN.
TEST(ComProgress, StepInFrameOfZeroUnitsLeavesThePosition)
{
    in_child([] {
        start_progress();
        gen__com_progress_frame_open("job", 4, "a.cpp", 1, nullptr);
        gen__com_progress_step_open("job", 1, 1, "a.cpp", 2, nullptr);
        gen__com_progress_frame_open("empty", 0, "a.cpp", 3, nullptr);
        gen__com_progress_step_open("empty", 3, 1, "a.cpp", 4, nullptr);
        gen__com_progress_step_close("empty", 0, "a.cpp", 5, nullptr);
        gen__com_progress_frame_open("neg", -5, "a.cpp", 6, nullptr);
        gen__com_progress_step_open("neg", 1, 1, "a.cpp", 7, nullptr);
        for (const Report &r : g_reports) {
            EXPECT_TRUE(std::isfinite(r.position));
            EXPECT_EQ(r.position, 25.0);
        }
        EXPECT_EQ(position_now(), 25.0);
    });
}

// The total is 2^40 and three of four units give 824633720832. Both fit a double exactly, so they
// can be compared with EXPECT_EQ; a calculation in 32 bits would lose them.
TEST(ComProgress, TotalsBeyondThirtyOneBitsStayExact)
{
    in_child([] {
        const int64_t total = int64_t(1) << 40;
        start_progress(total);
        gen__com_progress_frame_open("big", 4, "a.cpp", 1, nullptr);
        gen__com_progress_step_open("big", 3, 1, "a.cpp", 2, nullptr);
        ASSERT_FALSE(g_reports.empty());
        EXPECT_EQ(g_reports.back().position, double(total / 4 * 3));
        EXPECT_EQ(g_reports.back().total, double(total));
        // The throttle compares against the 64-bit last position: a small
        // advance beyond 2^31 is not due.
        size_t n = g_reports.size();
        // The step closes with reset, so the position falls from three quarters of the total back
        // to 0, and a move backwards is reported too.
        gen__com_progress_step_close("big", 1, "a.cpp", 3, nullptr);  // back: below last, due
        EXPECT_EQ(g_reports.size(), n + 1);
        EXPECT_EQ(g_reports.back().position, double(0));
    });
}

// A first delay of 1 second and a size interval of 30. The steps reach 10 and 60 without a report.
// Once the forced report has shown 60, the delay no longer holds anything back: 70 is too small a
// move, 100 is 40 further and is reported.
TEST(ComProgress, ThrottleByAmountAndFirstDelay)
{
    in_child([] {
        start_progress(100, 1, 30);
        gen__com_progress_frame_open("job", 10, "a.cpp", 1, nullptr);
        gen__com_progress_step_open("job", 1, 1, "a.cpp", 2, nullptr);
        gen__com_progress_step_open("job", 5, 1, "a.cpp", 3, nullptr);
        EXPECT_TRUE(g_reports.empty()) << "no report inside the first delay";
        gen__com_progress_force_show();
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0].position, 60.0);
        // gen__com_progress_force_show takes no stop argument, so the callback gets no destination
        // for a request.
        EXPECT_FALSE(g_reports[0].has_stop);
        // Reported at 60: 10 more is below the size interval of 30.
        gen__com_progress_step_open("job", 1, 1, "a.cpp", 4, nullptr);
        EXPECT_EQ(g_reports.size(), 1u);
        gen__com_progress_step_open("job", 3, 1, "a.cpp", 5, nullptr);  // 100: +40
        EXPECT_EQ(g_reports.size(), 2u);
        // A fresh operation waits out the first delay again.
        gen__com_progress_unwind(kCtx);
        g_reports.clear();
        gen__com_progress_frame_open("job", 10, "a.cpp", 6, nullptr);
        gen__com_progress_step_open("job", 5, 1, "a.cpp", 7, nullptr);
        EXPECT_TRUE(g_reports.empty());
        // The sleep outlasts the 1 second delay; the next step, from 50 to 100, is then the first
        // one reported.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        gen__com_progress_step_open("job", 5, 1, "a.cpp", 8, nullptr);
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0].position, 100.0);
    });
}

// Here the size interval of 1000 is out of reach, since each step moves the position by 1 of
// 100000. Only the time interval of 1 second can make the third step due.
TEST(ComProgress, ThrottleByTime)
{
    in_child([] {
        ASSERT_EQ(gen__com_progress_init(record_cb, kCtx, 0, 1, 1000, 100000), 0);
        g_reports.clear();
        gen__com_progress_frame_open("job", 100000, "a.cpp", 1, nullptr);
        gen__com_progress_step_open("job", 1, 1, "a.cpp", 2, nullptr);  // first report: due
        size_t n = g_reports.size();
        gen__com_progress_step_open("job", 1, 1, "a.cpp", 3, nullptr);
        EXPECT_EQ(g_reports.size(), n);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        gen__com_progress_step_open("job", 1, 1, "a.cpp", 4, nullptr);
        EXPECT_EQ(g_reports.size(), n + 1);
    });
}

// A refused argument leaves the service uninitialized, so the valid call after the four cases
// succeeds. Only from then on does a further call fail, on the condition "!progress.inited".
TEST(ComProgress, InitChecksAndSecondInit)
{
    in_child([] {
        struct Case {
            int64_t total;
            int32_t time;
            int64_t size;
            const char *cond;
        } cases[] = {
            {0, 1, 1, "total_size > 0"},
            {-5, 1, 1, "total_size > 0"},
            {100, 0, 1, "rep_time_interval > 0"},
            {100, 1, 0, "rep_size_interval > 0"},
        };
        for (const Case &c : cases) {
            auto out = gentest::run_captured(
                [&] { return gen__com_progress_init(record_cb, kCtx, 0, c.time, c.size, c.total); });
            EXPECT_EQ(out.status, GEN_COM_INTERNAL);
            EXPECT_TRUE(gentest::has_internal_report(out.err, c.cond, "gen_com_progress.cpp"))
                << out.err;
        }
        EXPECT_EQ(gen__com_progress_init(nullptr, kCtx, 0, 1, 1, 100), 0);
        auto out = gentest::run_captured(
            [] { return gen__com_progress_init(record_cb, kCtx, 0, 1, 1, 100); });
        EXPECT_EQ(out.status, GEN_COM_INTERNAL);
        EXPECT_TRUE(gentest::has_internal_report(out.err, "!progress.inited", "gen_com_progress.cpp"))
            << out.err;
        // Without a display callback everything works and nothing is reported.
        EXPECT_EQ(gen__com_progress_frame_open("job", 2, "a.cpp", 1, nullptr), 0);
        EXPECT_EQ(gen__com_progress_force_show(), 0);
        EXPECT_EQ(gen__com_progress_frame_close(nullptr, "a.cpp", 2, nullptr), 0);
        EXPECT_TRUE(g_reports.empty());
    });
}

TEST(ComProgress, BadPointersGiveInternalError)
{
    in_child([] {
        start_progress();
        // Address 8 is not null but is no usable memory either, so the operation has to refuse it
        // by its value, before writing through it.
        unsigned char *bad = (unsigned char *)8;
        std::function<int()> ops[] = {
            [] { return gen__com_progress_frame_open(nullptr, 1, "a.cpp", 1, nullptr); },
            [] { return gen__com_progress_frame_open("x", 1, nullptr, 1, nullptr); },
            [&] { return gen__com_progress_frame_open("x", 1, "a.cpp", 1, bad); },
            [] { return gen__com_progress_frame_close("x", nullptr, 1, nullptr); },
            [] { return gen__com_progress_step_open(nullptr, 1, 1, "a.cpp", 1, nullptr); },
            [] { return gen__com_progress_step_close(nullptr, 1, "a.cpp", 1, nullptr); },
            [] { return gen__com_progress_title(nullptr); },
            [] { return gen__com_get_stop_was_hit(nullptr); },
            [] { return gen__com_get_trace_progress(nullptr); },
        };
        // Each operation must give the internal status and a report from its own source file; the
        // exact condition is left open. No display report may result.
        for (auto &op : ops) {
            auto out = gentest::run_captured(op);
            EXPECT_EQ(out.status, GEN_COM_INTERNAL);
            EXPECT_NE(out.err.find(") at gen_com_progress.cpp "), std::string::npos) << out.err;
        }
        EXPECT_TRUE(g_reports.empty());
    });
}

// The list holds the step's report at 25 and then the one sent by unwind, in which every name,
// number and flag is empty or 0. That one carries a null context; &other is used only for the
// reports after it.
TEST(ComProgress, UnwindTellsTheHostAndForgetsEverything)
{
    in_child([] {
        start_progress();
        gen__com_progress_title("Loading");
        gen__com_progress_display_enable(1);
        gen__com_progress_f1_enable(0);
        gen__com_progress_frame_open("job", 4, "a.cpp", 1, nullptr);
        gen__com_progress_step_open("job", 1, 1, "a.cpp", 2, nullptr);
        int other;
        gen__com_progress_unwind(&other);
        ASSERT_EQ(g_reports.size(), 2u);
        const Report &r = g_reports.back();
        EXPECT_EQ(r.frame, "");
        EXPECT_EQ(r.context, nullptr);
        EXPECT_EQ(r.done, 1);
        EXPECT_EQ(r.position, 0.0);
        EXPECT_EQ(r.total, 0.0);
        EXPECT_EQ(r.title, "");
        EXPECT_EQ(r.title_flag + r.display_flag + r.f1_flag, 0);
        EXPECT_FALSE(r.has_stop);
        // Frames are gone; the new context and a fresh F1 flag are passed on.
        EXPECT_EQ(gen__com_progress_frame_open("job2", 2, "a.cpp", 3, nullptr), 0);
        gen__com_progress_force_show();
        EXPECT_EQ(g_reports.back().frame, "job2");
        EXPECT_EQ(g_reports.back().context, &other);
        // The F1 flag was switched off before the unwind and is on again after it.
        EXPECT_EQ(g_reports.back().f1_flag, 1);
        EXPECT_EQ(g_reports.back().display_flag, 1);
        EXPECT_EQ(g_reports.back().position, 0.0);
    });
}

// Titles are limited to 49 characters: of 80 only the first 49 arrive. Setting an empty title is
// still a title change, so the flag stays 1 while the text is "".
TEST(ComProgress, TitleIsTranslatedCutAndFlagged)
{
    in_child([] {
        start_progress();
        gen__com_progress_frame_open("job", 4, "a.cpp", 1, nullptr);
        gen__com_progress_title(GEN_KEY("gen_com", 9901, "Reading the job"));
        gen__com_progress_force_show();
        EXPECT_EQ(g_reports.back().title, "Reading the job");
        EXPECT_EQ(g_reports.back().title_flag, 1);
        std::string longer(80, 'x');
        gen__com_progress_title(longer.c_str());
        gen__com_progress_force_show();
        EXPECT_EQ(g_reports.back().title, std::string(49, 'x'));
        gen__com_progress_title("");
        gen__com_progress_force_show();
        EXPECT_EQ(g_reports.back().title, "");
        EXPECT_EQ(g_reports.back().title_flag, 1);
    });
}

// Opening and closing use keys with different numbers but the same text, and the step uses plain
// text. All three find the frame, so the comparison is on the text and not on the key. One of 2
// units gives 50.
TEST(ComProgress, NamesAreMatchedAfterTranslation)
{
    in_child([] {
        start_progress();
        gen__com_progress_frame_open(GEN_KEY("gen_com", 9902, "Load layers"), 2, "a.cpp", 1,
                                     nullptr);
        gen__com_progress_step_open("Load layers", 1, 1, "a.cpp", 2, nullptr);
        ASSERT_FALSE(g_reports.empty());
        EXPECT_EQ(g_reports.back().frame, "Load layers");
        EXPECT_EQ(g_reports.back().position, 50.0);
        gen__com_progress_frame_close(GEN_KEY("gen_com", 9903, "Load layers"), "a.cpp", 3, nullptr);
        EXPECT_EQ(g_reports.back().done, 1);
    });
}

// Follows a stop request on both its ways: straight into the step's stop argument, and into a flag
// that gen__com_get_stop_was_hit hands out. Reading the flag clears it, so the second query gives
// 0.
TEST(ComProgress, StopRequestReachesTheCallerAndTheFlag)
{
    in_child([] {
        start_progress();
        unsigned char hit = 9;
        EXPECT_EQ(gen__com_get_stop_was_hit(&hit), 0);
        EXPECT_EQ(hit, 0);
        g_ask_stop = true;
        gen__com_progress_frame_open("job", 4, "a.cpp", 1, nullptr);
        unsigned char stop = 0;
        gen__com_progress_step_open("job", 1, 1, "a.cpp", 2, &stop);
        EXPECT_EQ(stop, 1);
        // A report without a destination cannot carry the request.
        gen__com_progress_force_show();
        g_ask_stop = false;
        EXPECT_EQ(gen__com_get_stop_was_hit(&hit), 0);
        EXPECT_EQ(hit, 1);
        EXPECT_EQ(gen__com_get_stop_was_hit(&hit), 0);
        EXPECT_EQ(hit, 0);
        // The next call clears the destination.
        gen__com_progress_step_open("job", 1, 0, "a.cpp", 3, &stop);
        EXPECT_EQ(stop, 0);
    });
}

// The callback itself shows, opens, steps, closes and unwinds. If a nested call reported, the
// depth would pass 1; if it changed frames, the later state would differ. Exactly one depth level
// and one report are allowed.
TEST(ComProgress, CallbackThatCallsProgressOperationsIsNotReentered)
{
    in_child([] {
        start_progress();
        int depth = 0, max_depth = 0;
        g_in_callback = [&] {
            depth++;
            max_depth = std::max(max_depth, depth);
            gen__com_progress_force_show();
            gen__com_progress_frame_open("cb", 2, "cb.cpp", 1, nullptr);
            gen__com_progress_step_open("cb", 1, 1, "cb.cpp", 2, nullptr);
            gen__com_progress_frame_close("cb", "cb.cpp", 3, nullptr);
            gen__com_progress_unwind(kCtx);
            depth--;
        };
        gen__com_progress_frame_open("job", 4, "a.cpp", 1, nullptr);
        gen__com_progress_step_open("job", 1, 1, "a.cpp", 2, nullptr);
        // The lambda refers to the local variables depth and max_depth, so it is removed before
        // they go out of scope.
        g_in_callback = nullptr;
        EXPECT_EQ(max_depth, 1);
        EXPECT_EQ(g_reports.size(), 1u);
    });
}

// One call of a step callback. The member number holds the advance for an "open" call and the
// source line for a "close" call, because the two callbacks have different parameters.
struct StepCall {
    std::string kind, name, file;
    int number;
    bool has_stop;
};
std::vector<StepCall> g_step_calls;

int step_open_cb(const char *name, unsigned char *stop, int advance, const char *file)
{
    g_step_calls.push_back({"open", name, file, advance, stop != nullptr});
    return 0;
}

int step_close_cb(const char *name, unsigned char *stop, const char *file, int line)
{
    g_step_calls.push_back({"close", name, file, line, stop != nullptr});
    return 0;
}

// While step callbacks are set, steps go to them and make no display report. Even the unknown name
// "nope" is passed on, since the frame list is not consulted. After gen__com_unset_cb the same
// step is handled by the service again.
TEST(ComProgress, StepCallbacksTakeOverTheSteps)
{
    in_child([] {
        start_progress();
        gen__com_progress_frame_open("job", 4, "a.cpp", 1, nullptr);
        EXPECT_EQ(gen__com_set_cb(step_open_cb, step_close_cb), 0);
        unsigned char stop;
        gen__com_progress_step_open("job", 1, 1, "s.cpp", 10, &stop);
        gen__com_progress_step_close("nope", 0, "s.cpp", 11, nullptr);
        ASSERT_EQ(g_step_calls.size(), 2u);
        EXPECT_EQ(g_step_calls[0].kind, "open");
        EXPECT_EQ(g_step_calls[0].name, "job");
        EXPECT_EQ(g_step_calls[0].file, "s.cpp");
        EXPECT_EQ(g_step_calls[0].number, 1);
        EXPECT_TRUE(g_step_calls[0].has_stop);
        EXPECT_EQ(g_step_calls[1].kind, "close");
        EXPECT_EQ(g_step_calls[1].name, "nope");
        EXPECT_EQ(g_step_calls[1].number, 11);
        EXPECT_TRUE(g_reports.empty());
        EXPECT_EQ(gen__com_unset_cb(), 0);
        gen__com_progress_step_open("job", 1, 1, "s.cpp", 12, nullptr);
        EXPECT_EQ(g_step_calls.size(), 2u);
        EXPECT_EQ(g_reports.size(), 1u);
    });
}

// Trace lines go out at severity 0, which needs LOG_SEVERITY=DEBUG before
// the log's first use: this case runs in a fresh copy of the program.
TEST(ComProgressChild, TraceLines)
{
    if (!getenv("COM_TEST_TRACE_CHILD"))
        GTEST_SKIP() << "run by ComProgress.TraceLinesAtSeverityZero";
    start_progress();
    uint32_t level = 9;
    gen__com_get_trace_progress(&level);
    // The parent passes the level it expects. A setting of 3 is taken over, while 7 is not
    // accepted and leaves 0.
    EXPECT_EQ(level, (uint32_t)atoi(getenv("COM_TEST_TRACE_CHILD")));
    // Set explicitly, so that both runs produce the same trace whatever level the environment
    // gave.
    gen__com_set_trace_progress(3);
    gentest::FdCapture cap(2);
    gen__com_progress_frame_open("job", 4, "t.cpp", 1, nullptr);
    gen__com_progress_step_open("job", 2, 0, "t.cpp", 2, nullptr);
    gen__com_progress_frame_open("inner", 2, "t.cpp", 3, nullptr);
    gen__com_progress_step_open("inner", 1, 1, "t.cpp", 4, nullptr);
    gen__com_progress_step_close("inner", 0, "t.cpp", 5, nullptr);
    gen__com_progress_frame_close("inner", "t.cpp", 6, nullptr);
    std::string err = cap.text();
    // The capture ends before the checks, so their failure messages reach the real standard error.
    cap.stop();
    // A line starts with the position, here 0, followed by the units and the level with the name.
    // The step of "job" spans 50, so one of the 2 units of "inner" gives the 25 seen in the next
    // lines.
    EXPECT_NE(err.find("0   FRAME OPEN    2 (2.inner) (t.cpp - 3)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("25  STEP  ADVANCE    1 (2.inner)  (t.cpp - 4)\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("25  STEP  CLOSE - (2.inner) (t.cpp - 5)\n"), std::string::npos) << err;
    // Closing level 2 leaves depth 1: no close line; the outermost open neither.
    EXPECT_EQ(err.find("FRAME CLOSE"), std::string::npos) << err;
    EXPECT_EQ(err.find("(1.job)"), std::string::npos) << err;
}

// Both runs expect the same trace lines and differ only in the starting level: 3 is valid, 7 falls
// back to 0.
TEST(ComProgress, TraceLinesAtSeverityZero)
{
    EXPECT_TRUE(gentest::run_self("ComProgressChild.TraceLines",
                         {"COM_TEST_TRACE_CHILD=3", "GEN_COM_TRACE_PROGRESS=3",
                          "LOG_SEVERITY=DEBUG"}));
    EXPECT_TRUE(gentest::run_self("ComProgressChild.TraceLines",
                         {"COM_TEST_TRACE_CHILD=0", "GEN_COM_TRACE_PROGRESS=7",
                          "LOG_SEVERITY=DEBUG"}));
}

}  // namespace com_test

// ---------------------------------------------------------------------------
// Sockets
// ---------------------------------------------------------------------------

namespace com_test {

// A bare listener on 127.0.0.1:port (0: any free port), or -1.  Like the
// library's listeners it may take a port that an ended connection still
// holds in TIME_WAIT.
int bare_listen(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A port in use makes bind fail, and -1 tells the caller so. free_ports relies on this as its
    // probe.
    if (bind(s, (struct sockaddr *)&sa, sizeof sa) != 0 || listen(s, 5) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Needed after binding to port 0, when only the system knows which port was chosen. The address
// holds it in network byte order.
int port_of(int s)
{
    struct sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    getsockname(s, (struct sockaddr *)&sa, &len);
    return ntohs(sa.sin_port);
}

int bare_connect(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (struct sockaddr *)&sa, sizeof sa) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// The first port of n consecutive free loopback ports, below the range the
// system hands out to connecting sockets (32768 and up), so that the ports
// of many ended connections in TIME_WAIT do not get in the way.
int free_ports(int n)
{
    // The start depends on the process id, so that test processes running side by side mostly
    // probe different ports. For process 12345 it is 20000 + 345 * 2 = 20690, and further tries
    // move on by 7.
    int base = 20000 + (int)(getpid() % 6000) * 2;
    for (int tries = 0; tries < 200; tries++) {
        int p = base + tries * 7;
        // Keeps the whole run below 32000 by wrapping round to just above 20000.
        if (p + n > 32000)
            p = 20000 + (p + n - 32000);
        bool ok = true;
        for (int i = 0; ok && i < n; i++) {
            // Listening is the probe, and the socket is closed at once. The ports are thus free at
            // this moment but not reserved for the caller.
            int t = bare_listen(p + i);
            ok = t >= 0;
            if (t >= 0)
                close(t);
        }
        if (ok)
            return p;
    }
    return -1;
}

// A port on which nobody listens.
int closed_port()
{
    // The system picks a free port and nothing connects to it before it is closed, so later
    // connection attempts are refused.
    int s = bare_listen(0);
    int p = port_of(s);
    close(s);
    return p;
}

// The socket environment of the tests: loopback only, 1 second short delay.
struct SocketEnv {
    ScopedEnv ip{"OMBRA_IP_ADDRESS", "127.0.0.1"};
    ScopedEnv delay{"OMBRA_SHORT_DELAY", "1"};
    SocketEnv() { EXPECT_EQ(gen__com_init(), 0); }
};

// A connected pair made by the library: listener, client and server end.
struct Conn {
    int lsd = -1, client = -1, server = -1, port = 0;
    Conn()
    {
        int p = free_ports(3);
        // The upper bound is exclusive, so this range covers the three ports p, p + 1 and p + 2
        // found above.
        EXPECT_EQ(gen__com_create_socket(p, p + 3, &port, &lsd), 0);
        EXPECT_EQ(gen__com_connect(5, 1, "127.0.0.1", port, &client), 0);
        char peer[64];
        EXPECT_EQ(gen__com_accept(lsd, &server, peer, sizeof peer), 0);
    }
    ~Conn()
    {
        // Descriptors of -1 are skipped. A test that closes an end itself must set it to -1, or
        // the number would be closed twice, possibly after being reused.
        for (int fd : {lsd, client, server})
            if (fd >= 0)
                gen__unix_close_socket(fd);
    }
};

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Values from 1 to 99 are accepted, and anything else, including text with trailing letters,
// leaves the default of 5. The variable takes effect only at gen__com_init: before that the delay
// is 5 for every case.
TEST(ComSocket, ShortDelayFromTheEnvironment)
{
    struct Case {
        const char *value;
        int delay;
    } cases[] = {{"0", 5}, {"100", 5}, {"abc", 5}, {"7x", 5}, {"", 5}, {"99", 99}, {"1", 1}};
    for (const Case &c : cases) {
        in_child([&] {
            ScopedEnv e("OMBRA_SHORT_DELAY", c.value);
            EXPECT_EQ(gen__com_get_short_delay(), 5);
            EXPECT_EQ(gen__com_init(), 0);
            EXPECT_EQ(gen__com_get_short_delay(), c.delay) << "OMBRA_SHORT_DELAY=" << c.value;
        });
    }
}

// The directory is given with and without its closing slash, and both must give the same PATH
// entry. The second initialization finds the entry and must not add it again.
TEST(ComSocket, InitPutsTheInstallationProgramsFirstOnPathOnce)
{
    for (const char *edir : {"/opt/ombra/bin", "/opt/ombra/bin/"}) {
        in_child([&] {
            ScopedEnv e("OMBRA_EDIR", edir);
            ScopedEnv e2("PERIDOT_EDIR", edir);
            ScopedEnv p("PATH", "/usr/bin:/bin");
            EXPECT_EQ(gen__com_init(), 0);
            EXPECT_STREQ(getenv("PATH"), "/opt/ombra/bin/nv/bin:/usr/bin:/bin");
            EXPECT_EQ(gen__com_init(), 0);
            EXPECT_STREQ(getenv("PATH"), "/opt/ombra/bin/nv/bin:/usr/bin:/bin");
        });
    }
    // An empty PATH stays empty.
    in_child([] {
        ScopedEnv e("OMBRA_EDIR", "/opt/ombra/bin");
        ScopedEnv e2("PERIDOT_EDIR", "/opt/ombra/bin");
        ScopedEnv p("PATH", "");
        EXPECT_EQ(gen__com_init(), 0);
        EXPECT_STREQ(getenv("PATH"), "");
    });
}

// When OMBRA_IP_ADDRESS is set, its text is returned for any name, without a check that it is an
// address; even an empty value counts as set. Only without the variable is the name looked up.
TEST(ComSocket, HostAddressFromVariableOrLookup)
{
    {
        ScopedEnv e("OMBRA_IP_ADDRESS", "127.0.0.1");
        for (const char *name : {"anything", "localhost", "", "no.such.host.invalid"})
            EXPECT_STREQ(gen__com_host_addr(name), "127.0.0.1");
    }
    {
        ScopedEnv e("OMBRA_IP_ADDRESS", "");
        ASSERT_NE(gen__com_host_addr("localhost"), nullptr);
        EXPECT_STREQ(gen__com_host_addr("localhost"), "");
    }
    {
        // 80 characters do not fit the library's address buffer. The result is null and a report,
        // not a shortened address.
        std::string longer(80, '1');
        ScopedEnv e("OMBRA_IP_ADDRESS", longer.c_str());
        auto out = gentest::run_captured([] { return gen__com_host_addr("x") ? 0 : 1; });
        EXPECT_EQ(out.status, 1);
        EXPECT_NE(out.err.find("<= (sizeof(g_addr)-1)) at gen_com_socket.cpp"), std::string::npos)
            << out.err;
    }
    ScopedEnv e("OMBRA_IP_ADDRESS", nullptr);
    EXPECT_STREQ(gen__com_host_addr("localhost"), "127.0.0.1");
    // The top-level name "invalid" is reserved and does not resolve, so this lookup has to fail.
    EXPECT_EQ(gen__com_host_addr("no.such.host.invalid"), nullptr);
}

TEST(ComSocket, ListenerTakesTheFirstFreePortOfTheRange)
{
    SocketEnv env;
    int fds = open_fds();
    int p = free_ports(4);
    ASSERT_GT(p, 0);
    // Occupies the first port, so the library has to move on to p + 1.
    int holder = bare_listen(p);
    ASSERT_GE(holder, 0);
    int port = 0, sd = -1;
    EXPECT_EQ(gen__com_create_socket(p, p + 3, &port, &sd), 0);
    EXPECT_EQ(port, p + 1);
    // Two live listeners cannot share a port.
    int port2 = 0, sd2 = -1;
    EXPECT_EQ(gen__com_create_socket(p + 1, p + 3, &port2, &sd2), 0);
    EXPECT_EQ(port2, p + 2);
    gen__unix_close_socket(sd2);
    // The first port is tried even when the range is empty or inverted.
    int port3 = 0, sd3 = -1;
    EXPECT_EQ(gen__com_create_socket(p + 3, p + 3, &port3, &sd3), 0);
    EXPECT_EQ(port3, p + 3);
    gen__unix_close_socket(sd3);
    EXPECT_EQ(gen__com_create_socket(p + 3, p, &port3, &sd3), 0);
    EXPECT_EQ(port3, p + 3);
    gen__unix_close_socket(sd3);
    // Nothing free: 5004 with both reports, the out-parameters untouched.
    port3 = -7;
    sd3 = -7;
    // The ports p and p + 1 are held by holder and sd. The upper bound p + 2 is not tried itself,
    // so this range has nothing left.
    auto out = gentest::run_captured([&] { return gen__com_create_socket(p, p + 2, &port3, &sd3); });
    EXPECT_EQ(out.status, GEN_COM_NO_PORT);
    EXPECT_TRUE(gentest::has_internal_report(out.err, "status == 0", "gen_com_socket.cpp")) << out.err;
    EXPECT_NE(out.err.find("System bind call error : "), std::string::npos) << out.err;
    EXPECT_EQ(port3, -7);
    EXPECT_EQ(sd3, -7);
    gen__unix_close_socket(sd);
    close(holder);
    // Equal counts show that the failed attempts on busy ports left no descriptor open.
    EXPECT_EQ(open_fds(), fds);
}

// The debug topics are read once per process: a fresh copy of the program.
TEST(ComSocketChild, BusyPortsLogged)
{
    if (!getenv("COM_TEST_DEBUG_CHILD"))
        GTEST_SKIP() << "run by ComSocket.BusyPortsAreLoggedUnderTheDebugTopic";
    SocketEnv env;
    int p = free_ports(2);
    // With the first of two ports occupied, the library must succeed on the second and log the
    // busy one by its number.
    int holder = bare_listen(p);
    int port = 0, sd = -1;
    auto out = gentest::run_captured([&] { return gen__com_create_socket(p, p + 2, &port, &sd); });
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(port, p + 1);
    EXPECT_NE(out.err.find("Port " + std::to_string(p) + " is busy\n"), std::string::npos)
        << out.err;
    EXPECT_NE(out.err.find("WARNING"), std::string::npos) << out.err;
    gen__unix_close_socket(sd);
    close(holder);
}

TEST(ComSocket, BusyPortsAreLoggedUnderTheDebugTopic)
{
    EXPECT_TRUE(gentest::run_self("ComSocketChild.BusyPortsLogged",
                         {"COM_TEST_DEBUG_CHILD=1", "OMBRA_DEBUG=gen_com"}));
    // Without the topic nothing is said about busy ports.
    SocketEnv env;
    int p = free_ports(2);
    int holder = bare_listen(p);
    int port = 0, sd = -1;
    auto out = gentest::run_captured([&] { return gen__com_create_socket(p, p + 2, &port, &sd); });
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.err, "");
    gen__unix_close_socket(sd);
    close(holder);
}

TEST(ComSocket, BadPortsAndArgumentsGiveInternalError)
{
    SocketEnv env;
    int fds = open_fds();
    // The value -7 is one that no operation would return, so it shows that failed calls leave the
    // out-parameters alone.
    int port = -7, sd = -7;
    // The values lie on and beyond both ends of the valid range from 1 to 65535.
    for (int first : {0, -1, 65536, 70000}) {
        auto out = gentest::run_captured([&] { return gen__com_create_socket(first, 65535, &port, &sd); });
        EXPECT_EQ(out.status, GEN_COM_INTERNAL) << first;
        EXPECT_TRUE(gentest::has_internal_report(out.err, "first_port >= 1 && first_port <= 65535",
                                                 "gen_com_socket.cpp"));
    }
    EXPECT_EQ(port, -7);
    EXPECT_EQ(sd, -7);
    {
        ScopedEnv e("OMBRA_IP_ADDRESS", "not-an-address");
        auto out = gentest::run_captured([&] { return gen__com_create_socket(6000, 6001, &port, &sd); });
        EXPECT_EQ(out.status, GEN_COM_INTERNAL);
    }
    struct Case {
        int timeout, attempts;
        const char *host;
        int *out;
        const char *cond;
    } cases[] = {
        {5, -1, "127.0.0.1", &sd, "num_retries >=0"},
        {-1, 1, "127.0.0.1", &sd, "timeout >=0"},
        {5, 1, nullptr, &sd, "((ullong)(hostname) > 1000)"},
        {5, 1, "127.0.0.1", nullptr, "((ullong)(ret_sd) > 1000)"},
    };
    for (const Case &c : cases) {
        // Both operations have the same signature and must make the same argument checks, so one
        // table serves both.
        for (auto op : {gen__com_connect, gen__com_try_connect}) {
            auto out = gentest::run_captured(
                [&] { return op(c.timeout, c.attempts, c.host, 6000, c.out); });
            EXPECT_EQ(out.status, GEN_COM_INTERNAL) << c.cond;
            EXPECT_TRUE(gentest::has_internal_report(out.err, c.cond, "gen_com_socket.cpp"))
                << out.err;
        }
    }
    EXPECT_EQ(sd, -7);
    EXPECT_EQ(open_fds(), fds);
}

// gen__com_connect reports a refused connection as an error and leaves sd alone.
// gen__com_try_connect treats it as an answer: the status is 0 and sd becomes -1.
TEST(ComSocket, ConnectAttemptsAndProbes)
{
    SocketEnv env;
    int fds = open_fds();
    int cp = closed_port();
    int sd = -7;
    auto out = gentest::run_captured([&] { return gen__com_connect(5, 3, "127.0.0.1", cp, &sd); });
    EXPECT_EQ(out.status, GEN_COM_NO_CONNECT);
    EXPECT_NE(out.err.find("connect:Connection refused"), std::string::npos) << out.err;
    EXPECT_EQ(sd, -7);
    // Even with a count of 0 one attempt is made, as the system's connect error in the log shows.
    out = gentest::run_captured([&] { return gen__com_connect(5, 0, "127.0.0.1", cp, &sd); });
    EXPECT_EQ(out.status, GEN_COM_NO_CONNECT);
    EXPECT_NE(out.err.find("connect:"), std::string::npos) << out.err;
    EXPECT_EQ(gen__com_try_connect(5, 2, "127.0.0.1", cp, &sd), 0);
    EXPECT_EQ(sd, -1);
    EXPECT_EQ(open_fds(), fds);

    int l = bare_listen(0);
    int lp = port_of(l);
    sd = -7;
    EXPECT_EQ(gen__com_try_connect(0, 1, "127.0.0.1", lp, &sd), 0);
    // A number from 0 up only means that somebody listens. The descriptor behind it is closed
    // already, so it must not be used or closed here.
    EXPECT_GE(sd, 0);
    EXPECT_EQ(open_fds(), fds + 1);  // the probe's socket is already closed
    {
        // An address text is used as it is, without a lookup.
        ScopedEnv e("OMBRA_IP_ADDRESS", "not-an-address");
        EXPECT_EQ(gen__com_connect(5, 1, "127.0.0.1", lp, &sd), 0);
        gen__unix_close_socket(sd);
        // A name goes through the lookup (here the variable, which is no address).
        out = gentest::run_captured([&] { return gen__com_connect(5, 1, "localhost", lp, &sd); });
        EXPECT_NE(out.status, 0);
    }
    {
        ScopedEnv e("OMBRA_IP_ADDRESS", nullptr);
        EXPECT_EQ(gen__com_connect(5, 1, "localhost", lp, &sd), 0);
        gen__unix_close_socket(sd);
    }
    close(l);
    EXPECT_EQ(open_fds(), fds);
}

TEST(ComSocket, AcceptNamesThePeerAndKeepsTheConnectionAlive)
{
    SocketEnv env;
    int fds = open_fds();
    {
        int p = free_ports(1), port, lsd, c, s;
        ASSERT_EQ(gen__com_create_socket(p, p + 1, &port, &lsd), 0);
        ASSERT_EQ(gen__com_connect(1, 1, "127.0.0.1", port, &c), 0);
        char peer[64];
        ASSERT_EQ(gen__com_accept(lsd, &s, peer, sizeof peer), 0);
        EXPECT_STREQ(peer, "localhost");
        // Starts at 0 and is read back from the accepted socket, which shows that the library
        // switched keep-alive on.
        int on = 0;
        socklen_t len = sizeof on;
        getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
        EXPECT_EQ(on, 1);
        gen__unix_close_socket(s);
        gen__unix_close_socket(c);
        // A name longer than the room is cut, terminated and reported.
        ASSERT_EQ(gen__com_connect(1, 1, "127.0.0.1", port, &c), 0);
        // Room for four characters and the terminator: "localhost" becomes "loca". Filling the
        // array with 'z' beforehand makes a missing terminator visible. The connection is accepted
        // all the same.
        char small[5];
        memset(small, 'z', sizeof small);
        auto out = gentest::run_captured([&] { return gen__com_accept(lsd, &s, small, sizeof small); });
        EXPECT_EQ(out.status, 0);
        EXPECT_STREQ(small, "loca");
        EXPECT_TRUE(gentest::has_internal_report(
            out.err, "((host_ent->h_name)?(int)strlen(host_ent->h_name):0) <= (capacity-1)",
            "gen_com_socket.cpp"))
            << out.err;
        gen__unix_close_socket(s);
        gen__unix_close_socket(c);
        // A failed accept (no listening socket) gives 5003, nothing to close.
        s = -7;
        out = gentest::run_captured([&] { return gen__com_accept(c, &s, peer, sizeof peer); });
        EXPECT_EQ(out.status, GEN_COM_NO_CONFIGURE);
        EXPECT_EQ(s, -7);
        EXPECT_NE(out.err.find("System accept call error"), std::string::npos) << out.err;
        gen__unix_close_socket(lsd);
    }
    EXPECT_EQ(open_fds(), fds);
}

// After the side that closed first has ended, its port stays in TIME_WAIT for a while. A listener
// started again must still get the very same port p, not the next one.
TEST(ComSocket, PortInTimeWaitCountsAsFree)
{
    SocketEnv env;
    int p = free_ports(1), port, lsd, c, s;
    ASSERT_EQ(gen__com_create_socket(p, p + 1, &port, &lsd), 0);
    ASSERT_EQ(gen__com_connect(1, 1, "127.0.0.1", port, &c), 0);
    char peer[64];
    ASSERT_EQ(gen__com_accept(lsd, &s, peer, sizeof peer), 0);
    gen__unix_close_socket(s);  // the server closes first: its side waits
    gen__unix_close_socket(lsd);
    // The read returns at the server's end of stream, so the server's close has arrived before the
    // client closes. That order puts the waiting state on the server's port.
    char b;
    (void)!read(c, &b, 1);
    gen__unix_close_socket(c);
    EXPECT_EQ(gen__com_create_socket(p, p + 1, &port, &lsd), 0);
    EXPECT_EQ(port, p);
    gen__unix_close_socket(lsd);
}

// The invalid descriptor and the null buffer would fail if they were used, so a status of 0 shows
// that counts of 0 and below return first. With a count of 4 the same descriptor gives the receive
// and send errors.
TEST(ComSocket, ZeroAndNegativeCountsDoNothing)
{
    EXPECT_EQ(gen__com_full_read(-1, nullptr, 0), 0);
    EXPECT_EQ(gen__com_full_read(-1, nullptr, -5), 0);
    EXPECT_EQ(gen__com_write(-1, nullptr, 0), 0);
    EXPECT_EQ(gen__com_write(-1, nullptr, -5), 0);
    char b[4];
    EXPECT_EQ(gen__com_full_read(-1, b, 4), GEN_COM_RECEIVE);
    EXPECT_EQ(gen__com_write(-1, b, 4), GEN_COM_SEND);
}

// Peers on loopback in threads of the test process.

TEST(ComThreads, ShortPeerAndClosingPeerGiveClosed)
{
    SocketEnv env;
    int fds = open_fds();
    {
        Conn conn;
        std::thread peer([&] {
            (void)!send(conn.server, "abcd", 4, MSG_NOSIGNAL);
            shutdown(conn.server, SHUT_WR);
        });
        char buf[10];
        EXPECT_EQ(gen__com_full_read(conn.client, buf, 10), GEN_COM_CLOSED);
        peer.join();
    }
    {
        // Flood: exactly the count asked is taken, the rest stays.
        Conn conn;
        // 3000 bytes are taken in three reads of exactly 1000. The fourth read finds nothing
        // although the connection is still open, and it gives up after the short delay of 1
        // second.
        std::string big(3000, 'q');
        ASSERT_EQ(send(conn.server, big.data(), big.size(), MSG_NOSIGNAL), (ssize_t)big.size());
        char buf[1000];
        EXPECT_EQ(gen__com_full_read(conn.client, buf, 1000), 0);
        EXPECT_EQ(gen__com_full_read(conn.client, buf, 1000), 0);
        EXPECT_EQ(gen__com_full_read(conn.client, buf, 1000), 0);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(gen__com_full_read(conn.client, buf, 1), GEN_COM_CLOSED);
        EXPECT_LT(seconds_since(t0), 3.0);
    }
    EXPECT_EQ(open_fds(), fds);
}

// A signal arrives every 150 ms during a wait of 1 second. An interrupted poll must neither end
// the wait early nor start the full delay again, which would keep it from ever running out. The
// bounds 0.9 and 3.0 seconds cover both errors.
TEST(ComThreads, SilentPeerTimesOutAfterTheShortDelayEvenWithSignals)
{
    SocketEnv env;
    Conn conn;
    struct sigaction sa = {}, old = {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: poll returns EINTR
    sigaction(SIGALRM, &sa, &old);
    struct itimerval it = {{0, 150000}, {0, 150000}};
    setitimer(ITIMER_REAL, &it, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    char buf[8];
    EXPECT_EQ(gen__com_full_read(conn.client, buf, 8), GEN_COM_CLOSED);
    double took = seconds_since(t0);
    struct itimerval off = {};
    // The timer is stopped before the old action returns; with the default action a late SIGALRM
    // would end the process.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 3.0);
}

// The first writes may still succeed, because the data only goes into the socket buffer until the
// peer's reset is noticed. So up to 64 chunks of 1 MB are sent until the status changes. A SIGPIPE
// on the way would end the test process.
TEST(ComThreads, WriteToClosedPeerGivesClosedAndTheProcessLives)
{
    SocketEnv env;
    Conn conn;
    gen__unix_close_socket(conn.server);
    // Tells the destructor of conn that this end is closed already.
    conn.server = -1;
    std::vector<char> chunk(1 << 20, 'x');
    int st = 0;
    auto out = gentest::run_captured([&] {
        for (int i = 0; i < 64 && st == 0; i++)
            st = gen__com_write(conn.client, chunk.data(), (int64_t)chunk.size());
        return st;
    });
    EXPECT_EQ(out.status, GEN_COM_CLOSED);
    EXPECT_EQ(out.err.find("System write call error"), std::string::npos) << out.err;
}

TEST(ComThreads, EightMegabytesReachASlowReaderComplete)
{
    SocketEnv env;
    Conn conn;
    const size_t n = 8u << 20;
    std::vector<unsigned char> data(n);
    // Multiplying by 131 alone repeats every 256 bytes. The second term changes every 4096 bytes,
    // so blocks that are lost, doubled or swapped are noticed.
    for (size_t i = 0; i < n; i++)
        data[i] = (unsigned char)(i * 131 + (i >> 12));
    std::vector<unsigned char> got;
    // The reader needs its own thread: 8 MB is more than the socket buffers usually hold, so the
    // write can only finish while the other side reads. Its pauses make the library wait for room
    // many times.
    std::thread reader([&] {
        std::vector<unsigned char> buf(256 * 1024);
        got.reserve(n);
        while (got.size() < n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ssize_t r = recv(conn.server, buf.data(), buf.size(), 0);
            if (r <= 0)
                break;
            got.insert(got.end(), buf.begin(), buf.begin() + r);
        }
    });
    EXPECT_EQ(gen__com_write(conn.client, data.data(), (int64_t)n), 0);
    // The join comes before the comparison, since got belongs to the reader until then.
    reader.join();
    EXPECT_TRUE(got == data);
    // And back: the library reads the same 8 MB exactly.
    std::thread writer([&] {
        size_t off = 0;
        while (off < n) {
            ssize_t w = send(conn.server, data.data() + off, std::min<size_t>(n - off, 100000),
                             MSG_NOSIGNAL);
            if (w <= 0)
                break;
            off += (size_t)w;
        }
    });
    std::vector<unsigned char> back(n);
    EXPECT_EQ(gen__com_full_read(conn.client, back.data(), (int64_t)n), 0);
    writer.join();
    EXPECT_TRUE(back == data);
}

// An fd_set for select covers only descriptors below 1024. With descriptor 1500 reading, writing
// and the time-out must all work, so the waits may not depend on select.
TEST(ComThreads, SocketAboveDescriptor1023Works)
{
    SocketEnv env;
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    // Descriptor 1500 needs a limit above it. The soft limit is raised to 4096 or to the hard
    // limit, whichever is lower, and only when it is below 2000.
    if (rl.rlim_cur < 2000) {
        struct rlimit more = rl;
        more.rlim_cur = std::min<rlim_t>(4096, rl.rlim_max);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &more), 0);
    }
    Conn conn;
    ASSERT_EQ(dup2(conn.client, 1500), 1500);
    // After closing the original number, 1500 is the only descriptor for this end; conn then
    // closes it through its client member.
    gen__unix_close_socket(conn.client);
    conn.client = 1500;
    std::thread peer([&] {
        // The pause makes the read start on an empty socket, so that it really has to wait on the
        // high descriptor.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)!send(conn.server, "0123456789", 10, MSG_NOSIGNAL);
    });
    char buf[10];
    EXPECT_EQ(gen__com_full_read(1500, buf, 10), 0);
    peer.join();
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(gen__com_write(1500, "back", 4), 0);
    char b4[4];
    EXPECT_EQ(recv(conn.server, b4, 4, MSG_WAITALL), 4);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(gen__com_full_read(1500, buf, 1), GEN_COM_CLOSED);  // silent: waits 1 s
    EXPECT_LT(seconds_since(t0), 3.0);
}

}  // namespace com_test

// ---------------------------------------------------------------------------
// Background service
// ---------------------------------------------------------------------------

namespace com_test {

// Logs each call's arguments on a line. For is-active it counts calls in a state file: the first
// COM_TEST_DEACTIVATING ones answer "deactivating", later ones COM_TEST_FINAL. With 2, calls one
// and two say "deactivating" and the third "inactive". Other commands end with
// COM_TEST_SYSTEMCTL_RC, 0 if unset.
const char kStandIn[] = R"(#!/bin/sh
echo "$*" >> "$COM_TEST_DIR/systemctl.log"
case "$1" in
is-active)
    n=$(cat "$COM_TEST_DIR/state" 2>/dev/null || echo 0)
    n=$((n + 1))
    echo $n > "$COM_TEST_DIR/state"
    if [ $n -le "${COM_TEST_DEACTIVATING:-0}" ]; then echo deactivating; exit 3; fi
    echo "${COM_TEST_FINAL:-inactive}"
    [ "${COM_TEST_FINAL:-inactive}" = active ] && exit 0
    exit 3;;
esac
exit "${COM_TEST_SYSTEMCTL_RC:-0}"
)";

// A directory with the stand-in systemctl first on PATH and a unit directory.
struct ServiceDir {
    TempDir dir;
    std::string units = dir.file("units");
    std::string path_value;
    ServiceDir()
    {
        dir.write("bin/systemctl", kStandIn);
        chmod(dir.file("bin/systemctl").c_str(), 0755);
        mkdir(units.c_str(), 0755);
        path_value = dir.file("bin") + ":" + getenv("PATH");
    }
    std::string log() const { return gentest::read_file(dir.file("systemctl.log")); }
    std::string unit(const std::string &name) const { return units + "/" + name; }
};

struct ChildResult {
    int status;  // as from waitpid
    std::string out, err;
    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// Runs body in a forked child with its own environment settings and its
// standard output and error in files; body may end the process itself.
ChildResult run_child(const ServiceDir &sd, const std::vector<std::pair<std::string, std::string>> &env,
                      const std::function<void()> &body, int seconds = 30)
{
    std::string out = sd.dir.file("child.out"), err = sd.dir.file("child.err");
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm((unsigned)seconds);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        setenv("PATH", sd.path_value.c_str(), 1);
        setenv("COM_TEST_DIR", sd.dir.path().c_str(), 1);
        setenv("OMBRA_SERVICE_UNIT_DIR", sd.units.c_str(), 1);
        // A socket inherited from the surroundings would make the library take itself for a
        // started service.
        unsetenv("NOTIFY_SOCKET");
        // The caller's settings come last and so can replace the ones above, for example with a
        // missing unit directory or a PATH without systemctl.
        for (const auto &kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        body();
        fflush(stdout);
        // Code 100 differs from the 0 and 1 with which installing and removing end the process, so
        // a return from body can be told from both.
        _exit(100);  // body returned
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {status, gentest::read_file(out), gentest::read_file(err)};
}

// gen__com_make_daemon on a copy of the words.
int daemon_with(std::vector<std::string> words, const char *name, int auto_start,
                std::vector<std::string> *left = nullptr)
{
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int rc = gen__com_make_daemon((int)words.size(), argv.data(), name, auto_start);
    if (left) {
        left->clear();
        for (char **a = argv.data(); *a; a++)
            left->push_back(*a);
    }
    return rc;
}

// "systemd-analyze verify" of the unit file: its exit code and output, or -1
// when the program is missing.
int analyze_verify(const std::string &unit, std::string *output)
{
    if (access("/usr/bin/systemd-analyze", X_OK) != 0 && access("/bin/systemd-analyze", X_OK) != 0)
        return -1;
    // The unit path is put between single quotes and so must not contain one. Error output is
    // merged in, since that is where the findings are wanted.
    std::string cmd = "systemd-analyze verify '" + unit + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[512];
    output->clear();
    while (fgets(buf, sizeof buf, p))
        *output += buf;
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 99;
}

// The switch works with "-" or "/" and in any case. In the unit name letters become lower case and
// blanks become "-", while "_" stays; the description keeps the name as given. Without a name the
// program's base name, "qrtd", is used.
TEST(ComService, InstallWritesAVerifiedUnitReloadsAndEnables)
{
    struct Case {
        const char *sw;
        const char *name;
        int auto_start;
        const char *unit;
        const char *display;
    } cases[] = {
        {"-install", "QRT", 1, "ombra-qrt-server.service", "Ombra QRT Server"},
        {"/INSTALL", "QRT", 0, "ombra-qrt-server.service", "Ombra QRT Server"},
        {"-Install", "My Cool_App 2", 1, "ombra-my-cool_app-2-server.service",
         "Ombra My Cool_App 2 Server"},
        {"/install", nullptr, 0, "ombra-qrtd-server.service", "Ombra qrtd Server"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sw);
        ServiceDir sd;
        ChildResult r = run_child(sd, {}, [&] { daemon_with({"/opt/x/qrtd", c.sw}, c.name, c.auto_start); });
        EXPECT_TRUE(r.exited(0)) << r.status << r.err;
        EXPECT_NE(r.err.find(std::string(c.display) + " installed.\n"), std::string::npos) << r.err;
        // The new unit must be made known by daemon-reload before it can be enabled, and enabling
        // happens only with auto_start.
        std::string expected_log = "daemon-reload\n";
        if (c.auto_start)
            expected_log += std::string("enable ") + c.unit + "\n";
        EXPECT_EQ(sd.log(), expected_log);
        std::string unit = gentest::read_file(sd.unit(c.unit));
        // ExecStart names the running program's real path, not the first word "/opt/x/qrtd" that
        // was passed in. The quotes keep a path with blanks together.
        EXPECT_EQ(unit, std::string("[Unit]\nDescription=") + c.display +
                            "\nWants=network-online.target\nAfter=network-online.target\n\n"
                            "[Service]\nType=notify\nExecStart=\"" + gentest::self_path() +
                            "\"\n\n[Install]\nWantedBy=multi-user.target\n");
        std::string verify_out;
        int v = analyze_verify(sd.unit(c.unit), &verify_out);
        if (v == -1)
            GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
        EXPECT_EQ(v, 0) << verify_out;
    }
}

// Covers three points of failure: the unit directory is missing, systemctl fails, and systemctl
// cannot be started. Each ends with exit code 1 and a message naming the failed stage, and the
// first two are also checked for not claiming "installed".
TEST(ComService, InstallFailuresEndWithOne)
{
    {
        ServiceDir sd;
        ChildResult r = run_child(sd, {{"OMBRA_SERVICE_UNIT_DIR", sd.dir.file("missing")}},
                                  [] { daemon_with({"qrtd", "-install"}, "QRT", 1); });
        EXPECT_TRUE(r.exited(1)) << r.status;
        EXPECT_NE(r.err.find("OpenSCManager failed - No such file or directory (0x2)\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("installed"), std::string::npos);
    }
    {
        ServiceDir sd;
        ChildResult r = run_child(sd, {{"COM_TEST_SYSTEMCTL_RC", "1"}},
                                  [] { daemon_with({"qrtd", "-install"}, "QRT", 1); });
        EXPECT_TRUE(r.exited(1)) << r.status;
        EXPECT_NE(r.err.find("CreateService failed - systemctl daemon-reload ended with exit code 1 (0x1)\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("installed"), std::string::npos);
    }
    {
        ServiceDir sd;
        // Without systemctl at all.
        ChildResult r = run_child(sd, {{"PATH", sd.dir.file("nowhere")}},
                                  [] { daemon_with({"qrtd", "-install"}, "QRT", 0); });
        EXPECT_TRUE(r.exited(1)) << r.status;
        EXPECT_NE(r.err.find("CreateService failed - systemctl daemon-reload could not be started"),
                  std::string::npos)
            << r.err;
    }
}

// With two "deactivating" answers there are three is-active calls and two dots on standard output.
// The log fixes the order: stop without blocking, poll until inactive, disable, reload. The unit
// file must be gone at the end.
TEST(ComService, RemoveStopsDisablesDeletesAndReloads)
{
    ServiceDir sd;
    gentest::write_file(sd.unit("ombra-qrt-server.service"), "[Service]\nExecStart=/bin/true\n");
    ChildResult r = run_child(sd, {{"COM_TEST_DEACTIVATING", "2"}},
                              [] { daemon_with({"qrtd", "-REMOVE"}, "QRT", 0); });
    EXPECT_TRUE(r.exited(0)) << r.status << r.err;
    EXPECT_EQ(r.out.substr(0, 2), "..") << r.out;
    EXPECT_NE(r.err.find("Stopping Ombra QRT Server."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nOmbra QRT Server stopped.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Ombra QRT Server removed.\n"), std::string::npos) << r.err;
    EXPECT_EQ(sd.log(), "stop --no-block ombra-qrt-server.service\n"
                        "is-active ombra-qrt-server.service\n"
                        "is-active ombra-qrt-server.service\n"
                        "is-active ombra-qrt-server.service\n"
                        "disable ombra-qrt-server.service\n"
                        "daemon-reload\n");
    EXPECT_NE(access(sd.unit("ombra-qrt-server.service").c_str(), F_OK), 0);
}

// Without a unit file the removal ends before systemctl is called, so the log is empty. A service
// that stays active ends the removal too, and nothing may be announced as removed.
TEST(ComService, RemoveFailuresEndWithOne)
{
    {
        ServiceDir sd;
        ChildResult r = run_child(sd, {}, [] { daemon_with({"qrtd", "-remove"}, "QRT", 0); });
        EXPECT_TRUE(r.exited(1)) << r.status;
        EXPECT_NE(r.err.find("OpenService failed - No such file or directory (0x2)\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(sd.log(), "");
    }
    {
        ServiceDir sd;
        gentest::write_file(sd.unit("ombra-qrt-server.service"), "[Service]\nExecStart=/bin/true\n");
        ChildResult r = run_child(sd, {{"COM_TEST_FINAL", "active"}},
                                  [] { daemon_with({"qrtd", "-remove"}, "QRT", 0); });
        EXPECT_TRUE(r.exited(1)) << r.status;
        EXPECT_NE(r.err.find("\nOmbra QRT Server failed to stop.\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("removed"), std::string::npos) << r.err;
    }
}

TEST(ComService, UsageDebugAndOtherSwitches)
{
    ServiceDir sd;
    ChildResult r = run_child(sd, {}, [] { daemon_with({"/opt/x/qrtd", "-?"}, nullptr, 0); });
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.out, "qrtd -install          to install the service\n"
                     "qrtd -remove           to remove the service\n"
                     "qrtd -debug <params>   to run as a console app for debugging\n");
    // The word -debug is taken out and the rest moves up. Unknown switches, a double dash and a
    // word without a dash are no service switches, so the vector stays as it was and the program
    // goes on as a console application.
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> left;
    } cases[] = {
        {{"qrtd", "-debug", "x", "y"}, {"qrtd", "x", "y"}},
        {{"qrtd", "/DeBuG"}, {"qrtd"}},
        {{"qrtd", "-verbose", "x"}, {"qrtd", "-verbose", "x"}},
        {{"qrtd", "--install"}, {"qrtd", "--install"}},
        {{"qrtd", "install"}, {"qrtd", "install"}},
        {{"qrtd"}, {"qrtd"}},
    };
    for (const Case &c : cases) {
        ChildResult cr = run_child(sd, {}, [&] {
            std::vector<std::string> left;
            int rc = daemon_with(c.words, "QRT", 0, &left);
            // The child answers with 42 or 43, since the parent does not see checks made here;
            // neither code is used by run_child or by the service switches.
            _exit(rc == 0 && left == c.left ? 42 : 43);
        });
        EXPECT_TRUE(cr.exited(42)) << c.words[c.words.size() - 1] << " " << cr.status;
        EXPECT_NE(cr.err.find("Running as an exe.\n"), std::string::npos) << cr.err;
    }
    // None of these runs may have called systemctl.
    EXPECT_EQ(sd.log(), "");
}

// The stopping message comes first, and then the process must really end by the signal it
// received, so that whoever started it sees the usual cause of death.
TEST(ComService, ConsoleInterruptLogsStoppingAndEnds)
{
    ServiceDir sd;
    for (int sig : {SIGINT, SIGQUIT}) {
        ChildResult r = run_child(sd, {}, [&] {
            daemon_with({"qrtd"}, "QRT", 0);
            kill(getpid(), sig);
            // Leaves up to 5 seconds for the signal to be handled. If it has no effect, body
            // returns and the child ends with 100, which the check rejects.
            for (int i = 0; i < 500; i++)
                usleep(10000);
        });
        EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == sig) << r.status;
        EXPECT_NE(r.err.find("Stopping Ombra QRT Server.\n"), std::string::npos) << r.err;
    }
}

// A notification socket of the test: an AF_UNIX datagram socket bound at
// addr ("@" first: abstract).
struct NotifySocket {
    int fd = -1;
    explicit NotifySocket(const std::string &addr)
    {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un sa = {};
        sa.sun_family = AF_UNIX;
        // The address must not be empty and must fit into sun_path.
        memcpy(sa.sun_path, addr.data(), addr.size());
        if (addr[0] == '@')
            sa.sun_path[0] = '\0';
        // The length covers exactly the address bytes. For an abstract name every byte counted
        // belongs to the name, so passing the size of the whole structure would bind a different
        // one.
        EXPECT_EQ(bind(fd, (struct sockaddr *)&sa,
                       (socklen_t)(offsetof(struct sockaddr_un, sun_path) + addr.size())),
                  0);
    }
    ~NotifySocket() { close(fd); }
    // The next datagram within seconds, or "" on time-out.
    std::string next(int seconds = 10)
    {
        struct pollfd p = {fd, POLLIN, 0};
        // poll gives 0 on a time-out, so a missing message fails the caller's comparison instead
        // of blocking the test.
        if (poll(&p, 1, seconds * 1000) != 1)
            return "";
        char buf[512];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, (size_t)n) : "";
    }
};

// Builds the address in the same way as NotifySocket, including the exact length; otherwise the
// datagram would not reach an abstract socket.
void send_datagram(const std::string &addr, const std::string &msg)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, addr.data(), addr.size());
    if (addr[0] == '@')
        sa.sun_path[0] = '\0';
    sendto(fd, msg.data(), msg.size(), 0, (struct sockaddr *)&sa,
           (socklen_t)(offsetof(struct sockaddr_un, sun_path) + addr.size()));
    close(fd);
}

// Runs once with a socket in the file system and once with an abstract one. All messages pass
// through the same socket and keep their order, so reading them in turn shows that READY=1 was
// sent before the work began.
TEST(ComThreads, ServiceNotifiesReadyBeforeWorkAndStoppingAfterSigterm)
{
    ServiceDir sd;
    std::string abstract = "@gen_com_test_" + std::to_string(getpid());
    for (const std::string &addr : {sd.dir.file("notify"), abstract}) {
        SCOPED_TRACE(addr);
        // The socket is bound before the fork, so the child's first message finds a receiver.
        NotifySocket ns(addr);
        std::string out = sd.dir.file("child.out"), err = sd.dir.file("child.err");
        fflush(stdout);
        fflush(stderr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(20);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(e, 2);
            setenv("NOTIFY_SOCKET", addr.c_str(), 1);
            daemon_with({"qrtd"}, "QRT", 0);
            // The variable must be gone when gen__com_make_daemon returns, which keeps it from
            // programs the service starts later. The child reports this through the socket.
            const char *left = getenv("NOTIFY_SOCKET");
            send_datagram(addr, std::string("WORK ") + (left ? left : "unset"));
            // Waits up to 15 seconds, less than the alarm of 20. Code 7 would mean that SIGTERM
            // did not end the process; a proper stop gives 0.
            for (int i = 0; i < 1500; i++)
                usleep(10000);
            _exit(7);
        }
        EXPECT_EQ(ns.next(), "READY=1");
        EXPECT_EQ(ns.next(), "WORK unset");
        kill(pid, SIGTERM);
        EXPECT_EQ(ns.next(), "STOPPING=1");
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::string log = gentest::read_file(err);
        EXPECT_NE(log.find("Stopping Ombra QRT Server."), std::string::npos) << log;
        EXPECT_EQ(log.find("Running as an exe."), std::string::npos) << log;
    }
}

}  // namespace com_test

// ---------------------------------------------------------------------------
// Shell commands, scripts and editors
// ---------------------------------------------------------------------------

namespace {

using gentest::ConsoleCapture;
using gentest::read_file;
using gentest::ScopedEnv;
using gentest::TempDir;

bool com_report(const std::string &err, const std::string &cond)
{
    return gentest::has_internal_report(err, cond, "gen_com_system.cpp");
}

// Counts reports from this source file whatever their condition, which lets a test show that there
// was just one, or none.
int com_reports(const std::string &err)
{
    return gentest::count_of(err, ") at gen_com_system.cpp ");
}

// An installation with its C shell, and a fake editor that writes its
// arguments, one a line, to <dir>/args (after an optional delay).
struct Install {
    TempDir dir;
    ScopedEnv edir{"OMBRA_EDIR", dir.path().c_str()};
    std::string args = dir.file("args");
    std::string editor = dir.file("editor");

    Install()
    {
        mkdir(dir.file("nv").c_str(), 0755);
        mkdir(dir.file("nv/bin").c_str(), 0755);
        EXPECT_EQ(symlink("/usr/bin/tcsh", dir.file("nv/bin/csh").c_str()), 0);
        make_editor(editor, "");
    }
    // The path must lie below dir, because the directory's part and the slash are cut off for
    // TempDir::write. The commands in before run ahead of the recording. The arguments go to a
    // temporary file that is then renamed, so the args file is complete as soon as it can be seen.
    void make_editor(const std::string &path, const std::string &before)
    {
        dir.write(path.substr(dir.path().size() + 1),
                  "#!/bin/sh\n" + before + "for a; do printf '%s\\n' \"$a\"; done > '" + args + ".tmp'\nmv '" +
                      args + ".tmp' '" + args + "'\n");
        chmod(path.c_str(), 0755);
    }
};

// Declares the editor parameter with the given command.
void declare_editor(const std::string &command)
{
    // Static, so the text behind def_val remains valid after this function has returned.
    static std::string value;
    value = command;
    gen_cfg_prm p;
    memset(&p, 0, sizeof p);
    p.type = GEN_CFG_TYPE_TEXT;
    p.name = "app_editor_text";
    p.def_val = value.c_str();
    p.min_len = 0;
    p.max_len = 1000;
    p.loc_mask = 15;
    ASSERT_EQ(gen__cfg_add_prms(&p, 1), 0);
}

// ---------------------------------------------------------------------------
// System command and scripts
// ---------------------------------------------------------------------------

TEST(ComSystem, RunsTheCommandThroughTheCShell)
{
    Install inst;
    std::string out = inst.dir.file("out");
    // Leading blanks are skipped; "\" becomes "/"; the shell is the C shell
    // (tcsh sets $tcsh) and the text is one argument.
    std::string cmd = "   echo $?tcsh a\\b 'x  y' > " + out;
    EXPECT_EQ(gen__com_system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(out), "1 a/b x  y\n");
    // The command's own failure is not passed on.
    EXPECT_EQ(gen__com_system("exit 3"), 0);
}

// Switching off does not stop commands: the output file is written in both states. The difference
// is one report for the call made while disabled and none after enabling.
TEST(ComSystem, SwitchOffReportsOnceAndRunsAllTheSame)
{
    Install inst;
    std::string out = inst.dir.file("out");
    EXPECT_EQ(gen__com_system_disable(), 0);
    ConsoleCapture cap;
    EXPECT_EQ(gen__com_system(("echo on > " + out).c_str()), 0);
    cap.stop();
    EXPECT_EQ(read_file(out), "on\n");
    EXPECT_EQ(com_reports(cap.err.text()), 1) << cap.err.text();
    EXPECT_TRUE(com_report(cap.err.text(), "gen_com_system_enabled"));
    EXPECT_EQ(gen__com_system_enable(), 0);
    ConsoleCapture cap2;
    EXPECT_EQ(gen__com_system(("echo again > " + out).c_str()), 0);
    cap2.stop();
    EXPECT_EQ(com_reports(cap2.err.text()), 0);
    EXPECT_EQ(read_file(out), "again\n");
}

// The directory has no nv/bin/csh. The two valid commands each name the missing shell. The null
// pointer and address 4 are refused by the argument check instead, which is why each message is
// counted exactly twice.
TEST(ComSystem, MissingShellRunsNothing)
{
    TempDir dir;
    ScopedEnv edir("OMBRA_EDIR", dir.path().c_str());
    std::string out = dir.file("out");
    ConsoleCapture cap;
    EXPECT_EQ(gen__com_system(("echo x > " + out).c_str()), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__com_run_script(("echo x > " + out).c_str()), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__com_system(nullptr), GEN_COM_INTERNAL);
    EXPECT_EQ(gen__com_run_script((const char *)4), GEN_COM_INTERNAL);
    cap.stop();
    EXPECT_NE(access(out.c_str(), F_OK), 0);
    EXPECT_EQ(gentest::count_of(cap.err.text(), dir.file("nv/bin/csh") + " does not exist"), 2);
    EXPECT_EQ(gentest::count_of(cap.err.text(), "((ullong)(command) > 1000)) at gen_com_system.cpp"), 2);
}

TEST(ComSystem, RunScriptRunsTheScriptWithItsArguments)
{
    Install inst;
    std::string out = inst.dir.file("out");
    // The script is not made executable, so it must be read by the shell and not started directly.
    // The third argument carries the output path, and "a-b" shows that the first two arrived in
    // order.
    std::string script = inst.dir.write("script.csh", "echo \"$1-$2\" > $3\n");
    EXPECT_EQ(gen__com_run_script((script + " a b " + out).c_str()), 0);
    EXPECT_EQ(read_file(out), "a-b\n");
}

// ---------------------------------------------------------------------------
// Editors
// ---------------------------------------------------------------------------

// Lines of the args file, once it is there.
std::string wait_for(const std::string &path)
{
    // Polls for up to 5 seconds. If the file does not appear, the result is "", which fails the
    // caller's comparison.
    for (int i = 0; i < 500 && access(path.c_str(), F_OK) != 0; ++i)
        usleep(10000);
    return read_file(path);
}

// The editor records each argument on its own line, so a name that the shell split, expanded or
// ran would give other contents. The editor runs in the foreground and its record is complete on
// return.
TEST(ComEditor, NamesWithEveryShellSpecialByteArriveWhole)
{
    Install inst;
    declare_editor(inst.editor);
    std::vector<std::string> names = {
        "plain.txt", "a b", "it's", "say \"hi\"", "back\\slash", "$HOME", "`id`", "a;b", "a&b",
        "a|b", "<in>", "(x)", "*", "?", "[ab]", "{a,b}", "~root", "!1", "#c", "a!b", "=x",
        "%1", "@x:y,z+", "\xe9t\xe9", "-rf", "a\"b'c",
    };
    for (const std::string &name : names) {
        // Removes the previous name's record; otherwise a run that starts no editor could pass on
        // old contents.
        unlink(inst.args.c_str());
        EXPECT_EQ(gen__com_sys_editor(name.c_str(), nullptr, 0), 0) << name;
        // A leading dash would look like an option to the editor, so "-rf" is expected as "./-rf".
        // Every other name must arrive unchanged.
        std::string expected = (name[0] == '-' ? "./" : "") + name + "\n";
        EXPECT_EQ(read_file(inst.args), expected) << name;
    }
}

TEST(ComEditor, BackgroundLeavesTheEditorRunning)
{
    Install inst;
    std::string slow = inst.dir.file("slow editor");
    inst.make_editor(slow, "sleep 0.5\n");
    // The editor's path contains a blank and is quoted within the command, because the setting is
    // a command line and not just a path.
    declare_editor("'" + slow + "'");
    unlink(inst.args.c_str());
    EXPECT_EQ(gen__com_sys_editor("f.txt", nullptr, 1), 0);
    // The editor sleeps for half a second before recording, so a missing file here shows that the
    // call returned without waiting for it.
    EXPECT_NE(access(inst.args.c_str(), F_OK), 0);   // still running
    EXPECT_EQ(wait_for(inst.args), "f.txt\n");
    unlink(inst.args.c_str());
    EXPECT_EQ(gen__com_sys_editor("g.txt", nullptr, 0), 0);
    EXPECT_EQ(read_file(inst.args), "g.txt\n");        // waited for
}

// The expanding variant converts the file name and the editor command, while the plain one passes
// a backslash through as part of the name.
TEST(ComEditor, ExpandTurnsBackslashesIntoSlashesThePlainOneKeepsThem)
{
    Install inst;
    declare_editor(inst.editor);
    EXPECT_EQ(gen__com_sys_editor_expand("dir\\sub\\f.txt", nullptr, 0), 0);
    EXPECT_EQ(read_file(inst.args), "dir/sub/f.txt\n");
    EXPECT_EQ(gen__com_sys_editor("dir\\f.txt", nullptr, 0), 0);
    EXPECT_EQ(read_file(inst.args), "dir\\f.txt\n");
    // The editor command is converted too.
    std::string windows_form = inst.editor;
    for (char &c : windows_form)
        if (c == '/')
            c = '\\';
    // Replaces the declared value at user level with the same path written with backslashes; the
    // editor can only start if they are turned back into slashes.
    ASSERT_EQ(gen__cfg_set("app_editor_text", windows_form.c_str(), GEN_CFG_USER), 0);
    unlink(inst.args.c_str());
    EXPECT_EQ(gen__com_sys_editor_expand("x", nullptr, 0), 0);
    EXPECT_EQ(read_file(inst.args), "x\n");
}

TEST(ComEditor, ControlBytesAndAMissingEditorRunNothing)
{
    Install inst;
    std::string marker = inst.dir.file("ran");
    ConsoleCapture cap;
    // No editor set: the line would run the file itself.
    EXPECT_EQ(gen__com_sys_editor(("touch " + marker).c_str(), nullptr, 0), GEN_COM_INTERNAL);
    declare_editor(inst.editor);
    for (const char *name : {"a\nb", "a\rb", "tab\there", "a\x01", "a\x7f"})
        EXPECT_EQ(gen__com_sys_editor(name, nullptr, 0), GEN_COM_INTERNAL);
    EXPECT_EQ(gen__com_sys_editor_expand("x\ntouch y", nullptr, 0), GEN_COM_INTERNAL);
    EXPECT_EQ(gen__com_sys_editor(nullptr, nullptr, 0), GEN_COM_INTERNAL);
    cap.stop();
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    EXPECT_NE(access(inst.args.c_str(), F_OK), 0);
    std::string err = cap.err.text();
    EXPECT_TRUE(com_report(err, "set")) << err;
    // Five names from the loop and the one given to the expanding variant make six. The null
    // pointer fails a different check and is looked for separately.
    EXPECT_EQ(gentest::count_of(err, "(name_is_printable(file)) at gen_com_system.cpp"), 6) << err;
    EXPECT_TRUE(com_report(err, "((ullong)(file) > 1000)"));
}


// A byte-by-byte treatment could put an escape between the two bytes of a character. The recorded
// name must equal the original byte for byte.
TEST(ComEditor, MultibyteCharactersAreCopiedWhole)
{
    GENTEST_MULTIBYTE(mb, "ja_JP.EUC-JP");
    Install inst;
    declare_editor(inst.editor);
    // "\xC6\xFC\xCB\xDC" is two EUC-JP characters; the blank between is escaped.
    std::string name = "\xC6\xFC \xCB\xDC.txt";
    EXPECT_EQ(gen__com_sys_editor(name.c_str(), nullptr, 0), 0);
    EXPECT_EQ(read_file(inst.args), name + "\n");
}

// ---------------------------------------------------------------------------
// Spreadsheet program
// ---------------------------------------------------------------------------

std::string g_program;
// A status other than 0 makes find_program report failure, although it still fills in the command.
int g_program_status = 0;
std::string g_asked;

// Plays the host's lookup of the program for a file extension, and keeps the extension asked for.
// At most GEN_COM_PROGRAM_CMD_MAX characters and a terminator are written to cmd.
int find_program(const char *ext, char *cmd)
{
    g_asked = ext;
    snprintf(cmd, GEN_COM_PROGRAM_CMD_MAX + 1, "%s", g_program.c_str());
    return g_program_status;
}

TEST(ComExcel, RunsTheQuotedProgramWithTheEscapedNameAndLogsTheLine)
{
    Install inst;
    std::string prog = inst.dir.file("spread sheet");
    inst.make_editor(prog, "");
    // A quoted program path with an option: the quotes become single quotes,
    // the path is not cut at its last "/", the option stays.
    g_program = "\"" + prog + "\" --calc";
    ConsoleCapture cap;
    EXPECT_EQ(gen__com_sys_editor_excel("my sheet.xls", nullptr, 0, find_program), 0);
    cap.stop();
    // The extension is asked for without its dot.
    EXPECT_EQ(g_asked, "xls");
    EXPECT_EQ(read_file(inst.args), "--calc\nmy sheet.xls\n");
    // The logged line has single quotes round the program, the option as given and the blank in
    // the file name escaped by a backslash. The two blanks at its end belong to the expected text.
    std::string line = "'" + prog + "' --calc my\\ sheet.xls  ";
    EXPECT_NE(cap.err.text().find("command: " + line + "\n"), std::string::npos)
        << cap.err.text() + cap.out.text();
}

// An empty program and a failing callback both give status 0 and start nothing; only the failing
// callback is reported. A name that is too long and a missing callback give the internal error.
TEST(ComExcel, AFailingOrEmptyCallbackRunsNothing)
{
    Install inst;
    std::string marker = inst.dir.file("ran");
    std::string name = "touch " + marker;   // would run as a command line on its own
    // With no program in front, the file name would stand first on the command line and be run.
    // The marker file shows whether that happened.
    g_program = "";
    g_program_status = 0;
    EXPECT_EQ(gen__com_sys_editor_excel(name.c_str(), nullptr, 0, find_program), 0);
    g_program = inst.editor;
    g_program_status = 3;
    ConsoleCapture cap;
    EXPECT_EQ(gen__com_sys_editor_excel(name.c_str(), nullptr, 0, find_program), 0);
    // A name beyond the field is refused rather than cut.
    g_program_status = 0;
    // One character more than the 2559 that are accepted. Shortening it would open a different
    // file.
    std::string longname(2560, 'a');
    EXPECT_EQ(gen__com_sys_editor_excel(longname.c_str(), nullptr, 0, find_program), GEN_COM_INTERNAL);
    EXPECT_EQ(gen__com_sys_editor_excel("a", nullptr, 0, nullptr), GEN_COM_INTERNAL);
    cap.stop();
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    EXPECT_NE(access(inst.args.c_str(), F_OK), 0);
    EXPECT_TRUE(com_report(cap.err.text(), "status == 0")) << cap.err.text();
    EXPECT_TRUE(com_report(cap.err.text(), "strnlen(file, kExcelNameMax + 1) <= kExcelNameMax"));
    // 2559 characters are still accepted.
    std::string fits(2559, 'b');
    EXPECT_EQ(gen__com_sys_editor_excel(fits.c_str(), nullptr, 0, find_program), 0);
    EXPECT_EQ(read_file(inst.args), fits + "\n");
}

}  // namespace
