// The repeated-message limiter and the console progress line, on top of
// the log.
#include "gen/gen_err.h"
#include "gen/gen_log.h"
#include "gen/gen_nls.h"
#include "gen/gen_sort.h"
#include "gen/gen_unix.h"
#include "containers/gen_sort_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The placeholders must match, in order and type, the arguments that gen__err_ext and
// gen__log_write get along with these keys.
#define K_TEXT      GEN_KEY("gen_log", 719, "%s")
#define K_TEXT_AT   GEN_KEY("gen_log", 721, "%s at line %d of file %s")
#define K_OCCURRED  GEN_KEY("gen_log", 748, "Error \"%s\" occurred %d times")

constexpr int kLimitText = 2800;     // formatted limiter text
constexpr int kProgressText = 2500;  // caller's text of a progress line

// One pass of the limiter: counts key and tells whether its count passed
// limit.  count_again false keeps the stored count (a text equal to its
// format was counted in the first pass).
int count_key(const gen_log_climit *c, const char *key, int limit, bool count_again, bool *over)
{
    // On a table error the status goes back and *over stays unset, so callers test the status
    // first. The comparison is strict: with a limit of 3, occurrences 1 to 3 pass and the 4th is
    // over.
    int count = 0;
    int st = gen_sort_tcount(c->table, key, count_again, &count);
    if (st != 0) {
        GEN_TRACE();
        return st;
    }
    *over = count > limit;
    return 0;
}

// The progress state of the process.
struct Progress {
    // The total identifies the current run; -1 means that no run is under way.
    int64_t last_total = -1;
    // Count at the run's first call, so that the estimate rests only on items done since then.
    int64_t start_count = 0;
    double start_time = 0.0;
    int64_t lines = 0;
} g_progress;

double now_seconds()
{
    gen_unix_timeval tv{};
    (void)gen__unix_get_time(&tv);
    return (double)tv.tv_sec + (double)tv.tv_usec * 1e-6;
}

}  // namespace

extern "C" {

// Limits a message twice, first by its format and then by its finished text, both counted in the
// caller's table. With format_limit 5 and text_limit 2, a third identical text is dropped while
// other texts of that format still pass. A dropped message still returns climit->status, so the
// caller's error path doesn't depend on the limiter.
GEN_API int gen__log_write_c(const gen_log_climit *climit, const char *fmt, ...)
{
    GEN_CHECK(GEN_PTR_OK(climit) && GEN_PTR_OK(fmt), GEN_LOG_INTERNAL);
    bool over = false;
    int st = count_key(climit, fmt, climit->format_limit, true, &over);
    if (st != 0)
        return st;
    if (over)
        return climit->status;

    char text[kLimitText + 1];
    va_list ap;
    va_start(ap, fmt);
    // Texts are cut to kLimitText characters, so those that differ only beyond that share one
    // count.
    int n = vsnprintf(text, sizeof text, gen__nls_nlst(fmt), ap);
    va_end(ap);
    if (n < 0)
        text[0] = '\0';
    st = count_key(climit, text, climit->text_limit, strcmp(text, fmt) != 0, &over);
    if (st != 0)
        return st;
    if (over)
        return climit->status;

    if (GEN_PTR_OK(climit->file) && climit->file[0] != '\0')
        gen__err_ext(climit->status, K_TEXT_AT, text, climit->line, climit->file);
    else
        gen__err_ext(climit->status, K_TEXT, text);
    const char *ext = gen__err_ext_get(climit->status);
    // The text goes through "%s" because it may itself contain percent signs.
    gen__log_write(climit->status != 0 ? "ERROR" : "WARNING", "%s", ext ? ext : text);
    return climit->status;
}

// Walks the limiter's table and reports the entries counted past format_limit. Counting comes
// before the limit test, so a format's number includes its dropped occurrences.
GEN_API int gen__log_report_c(const gen_log_climit *climit)
{
    GEN_CHECK(GEN_PTR_OK(climit), GEN_LOG_INTERNAL);
    int cursor = 0;
    for (;;) {
        const char *key = nullptr;
        int count = 0;
        int st = gen__sort_tnext(climit->table, &cursor, &key, &count);
        if (st != 0) {
            GEN_TRACE();
            return st;
        }
        if (cursor < 0 || !key)
            return 0;
        if (count > climit->format_limit)
            gen__log_write("WARNING", K_OCCURRED, key, count);
    }
}

GEN_API int gen__log_show_progress(int count_in, int step_in, const char *what, int total_in,
                                   const char *fmt, ...)
{
    // Widened to 64 bits so that negating step and multiplying it back cannot overflow.
    const int64_t count = count_in, step = step_in, total = total_in;
    const char *name = GEN_PTR_OK(what) ? what : "";
    if (total < -step)
        return 0;
    double now = now_seconds();
    Progress &p = g_progress;
    if (step > 0) {
        // A changed total starts a new run, so loops with different totals that take turns would
        // keep restarting each other's timing.
        if (total != p.last_total) {
            p.last_total = total;
            p.start_count = count;
            p.start_time = now;
            p.lines = 0;
        }
        // True from the last multiple of step within total: for total 105 and step 10, from count
        // 100.
        if (total > 0 && count > 0 && count >= (total / step) * step) {
            double elapsed = now - p.start_time;
            // Keeps the rate below from dividing by zero.
            if (elapsed == 0.0)
                elapsed = 1e-6;
            char line[256];
            int n = snprintf(line, sizeof line, "Processed %5lld %s in %.1f sec. (%.1f a sec.)",
                             (long long)count, name, elapsed, (double)count / elapsed);
            if (n >= 0 && n < 79) {
                memset(line + n, ' ', (size_t)(79 - n));
                line[79] = '\0';
            }
            // The level 2 line ends in a newline and stays; the override line ends in a carriage
            // return and is overwritten by the next.
            if (count == total - 1 && elapsed > 2.0)
                gen__log_write_severity(2, "%s", line);
            else
                gen__log_write_override("%s", line);
            // Lets a following run with the same total start afresh.
            p.last_total = -1;
        }
    }
    double estimate = 0.0;
    // Step 0 skips the modulo and prints on every call.
    if (step != 0) {
        if (count % step != 0)
            return 0;
        if (step > 0 && count > p.start_count) {
            // Time left when total is known, else time elapsed. From start count 0, 25 of 100
            // items after 10 seconds give 10 * 75 / 25 = 30, shown as T-30.0.
            estimate = now - p.start_time;
            if (total > 0)
                estimate *= (double)(total - count) / (double)(count - p.start_count);
        }
    }

    char text[kProgressText + 1] = "";
    if (GEN_PTR_OK(fmt)) {
        va_list ap;
        va_start(ap, fmt);
        if (vsnprintf(text, sizeof text, gen__nls_nlst(fmt), ap) < 0)
            text[0] = '\0';
        va_end(ap);
    }
    if (++p.lines % 10 == 1) {
        // Every tenth line starting with the first is padded to a fixed
        // width, so that it covers what the previous run left on the line.
        int n = (int)strlen(text);
        if (n > 160)
            n = 160;
        int w = 32 - n - (int)strlen(name);
        // A long text or name makes w negative; the test then fails and memset gets no wrapped
        // size.
        if (n < w) {
            memset(text + n, ' ', (size_t)(w - n));
            n = w;
        }
        text[n] = '\0';
    }
    if (total >= 1)
        gen__log_write_override("Processed %5lld %s of %lld (%4.2f%%, T%+.1f) %s ", (long long)count,
                                name, (long long)total, (double)count * 100.0 / (double)total,
                                estimate > 0.0 ? -estimate : 0.0, text);
    else
        gen__log_write_override("Processed %5lld %s in %.1f seconds (%.1f a sec.) %s ",
                                (long long)count, name, estimate,
                                estimate > 0.0 ? (double)count / estimate : 0.0, text);
    // 1 means a progress line was due; the 0 for a count between steps can still follow a closing
    // summary.
    return 1;
}

}  // extern "C"
