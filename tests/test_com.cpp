// Communication and progress: progress frames and steps against a
// recording display callback, sockets against real peers on loopback, and
// the background service against a stand-in systemctl, the real
// systemd-analyze and a real notification socket.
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
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm((unsigned)seconds);
        body();
        fflush(stdout);
        fflush(stderr);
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

std::vector<Report> g_reports;
bool g_ask_stop = false;
std::function<void()> g_in_callback;

int record_cb(const char *frame_name, void *context, unsigned char done, double position,
              double total, const char *title, unsigned char title_flag,
              unsigned char display_flag, unsigned char f1_flag, unsigned char *stop)
{
    g_reports.push_back({frame_name, context, done, position, total, title, title_flag,
                         display_flag, f1_flag, stop != nullptr});
    if (g_ask_stop && stop)
        *stop = 1;
    if (g_in_callback)
        g_in_callback();
    return 0;
}

int g_ctx_value;
void *const kCtx = &g_ctx_value;

// Starts the progress service with reports whenever the position moves by 1
// and no first delay; forgets the reports of the start.
void start_progress(int64_t total = 100, uint32_t first_delay = 0, int64_t size_interval = 1)
{
    ASSERT_EQ(gen__com_progress_init(record_cb, kCtx, first_delay, 1000, size_interval, total),
              0);
    g_reports.clear();
}

double position_now()
{
    size_t before = g_reports.size();
    gen__com_progress_force_show();
    EXPECT_EQ(g_reports.size(), before + 1);
    return g_reports.empty() ? -1 : g_reports.back().position;
}

TEST(ComProgress, OuterFrameStepsAdvanceAndCloseEndsAtTotal)
{
    in_child([] {
        start_progress();
        EXPECT_EQ(gen__com_progress_frame_open("job", 4, "a.cpp", 1, nullptr), 0);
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
        EXPECT_EQ(g_reports[2].frame, "");
    });
}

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
        gen__com_progress_step_close("inner", 0, "a.cpp", 6, nullptr);
        EXPECT_EQ(position_now(), 25.0);
        gen__com_progress_frame_close("inner", "a.cpp", 7, nullptr);
        EXPECT_EQ(position_now(), 50.0);  // the inner frame's end
        EXPECT_EQ(g_reports.back().frame, "outer");
        // The outer step still caps the position at its end.
        gen__com_progress_frame_open("again", 1, "a.cpp", 8, nullptr);
        gen__com_progress_step_open("again", 5, 1, "a.cpp", 9, nullptr);
        EXPECT_EQ(position_now(), 50.0);
        gen__com_progress_frame_close(nullptr, "a.cpp", 10, nullptr);
        EXPECT_EQ(position_now(), 100.0);
        EXPECT_EQ(g_reports.back().done, 1);
    });
}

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
        gen__com_progress_freeze(1);
        gen__com_progress_freeze(0);
        gen__com_progress_step_open("job", 2, 1, "a.cpp", 7, nullptr);
        EXPECT_EQ(position_now(), 75.0);
    });
}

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
                std::string name = "f" + std::to_string(i);
                gen__com_progress_frame_open(name.c_str(), 2, "n.cpp", 100 + i, nullptr);
                gen__com_progress_step_open(name.c_str(), 1, 0, "n.cpp", 200 + i, nullptr);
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
        gen__com_progress_step_close("big", 1, "a.cpp", 3, nullptr);  // back: below last, due
        EXPECT_EQ(g_reports.size(), n + 1);
        EXPECT_EQ(g_reports.back().position, double(0));
    });
}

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
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        gen__com_progress_step_open("job", 5, 1, "a.cpp", 8, nullptr);
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0].position, 100.0);
    });
}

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
        for (auto &op : ops) {
            auto out = gentest::run_captured(op);
            EXPECT_EQ(out.status, GEN_COM_INTERNAL);
            EXPECT_NE(out.err.find(") at gen_com_progress.cpp "), std::string::npos) << out.err;
        }
        EXPECT_TRUE(g_reports.empty());
    });
}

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
        EXPECT_EQ(g_reports.back().f1_flag, 1);
        EXPECT_EQ(g_reports.back().display_flag, 1);
        EXPECT_EQ(g_reports.back().position, 0.0);
    });
}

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
        g_in_callback = nullptr;
        EXPECT_EQ(max_depth, 1);
        EXPECT_EQ(g_reports.size(), 1u);
    });
}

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
    EXPECT_EQ(level, (uint32_t)atoi(getenv("COM_TEST_TRACE_CHILD")));
    gen__com_set_trace_progress(3);
    gentest::FdCapture cap(2);
    gen__com_progress_frame_open("job", 4, "t.cpp", 1, nullptr);
    gen__com_progress_step_open("job", 2, 0, "t.cpp", 2, nullptr);
    gen__com_progress_frame_open("inner", 2, "t.cpp", 3, nullptr);
    gen__com_progress_step_open("inner", 1, 1, "t.cpp", 4, nullptr);
    gen__com_progress_step_close("inner", 0, "t.cpp", 5, nullptr);
    gen__com_progress_frame_close("inner", "t.cpp", 6, nullptr);
    std::string err = cap.text();
    cap.stop();
    EXPECT_NE(err.find("0   FRAME OPEN    2 (2.inner) (t.cpp - 3)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("25  STEP  ADVANCE    1 (2.inner)  (t.cpp - 4)\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("25  STEP  CLOSE - (2.inner) (t.cpp - 5)\n"), std::string::npos) << err;
    // Closing level 2 leaves depth 1: no close line; the outermost open neither.
    EXPECT_EQ(err.find("FRAME CLOSE"), std::string::npos) << err;
    EXPECT_EQ(err.find("(1.job)"), std::string::npos) << err;
}

// Runs this program again with the filter and the variables given; true
// when it passes.
bool run_self(const std::string &filter, const std::vector<std::string> &env_add)
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return false;
    exe[n] = '\0';
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        env.push_back(*e);
    for (const auto &a : env_add)
        env.push_back(a);
    std::vector<char *> envp;
    for (auto &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string f = "--gtest_filter=" + filter;
    char *argv[] = {exe, f.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ComProgress, TraceLinesAtSeverityZero)
{
    EXPECT_TRUE(run_self("ComProgressChild.TraceLines",
                         {"COM_TEST_TRACE_CHILD=3", "GEN_COM_TRACE_PROGRESS=3",
                          "LOG_SEVERITY=DEBUG"}));
    EXPECT_TRUE(run_self("ComProgressChild.TraceLines",
                         {"COM_TEST_TRACE_CHILD=0", "GEN_COM_TRACE_PROGRESS=7",
                          "LOG_SEVERITY=DEBUG"}));
}

}  // namespace com_test
