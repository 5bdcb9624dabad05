// Progress frames and steps: the nesting of frames and steps mapped onto one
// position of a fixed scale, throttled reports to the host's display
// callback, and the stop request that the callback may make.
#include "gen/gen_com.h"
#include "gen/gen_log.h"
#include "gen/gen_nls.h"
#include "gen/gen_unix.h"

#include "os/gen_os.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Nesting limit: an open beyond it is logged and ignored, so the matching close then finds an
// outer frame of the same name or reports an error.
constexpr int kMaxFrames = 50;
constexpr size_t kNameCap = 129;      // a translated name: 128 characters
constexpr size_t kCacheNameCap = 512; // a remembered name: 511 characters
constexpr size_t kTitleCap = 50;      // the title: 49 characters

#define K_OPEN_DEPTH  GEN_KEY("gen_com", 1635, "progress_open_frame error(1) at file=%s line=%d\n")
#define K_OPEN_WEIGHT GEN_KEY("gen_com", 1656, "progress_open_frame error(2) at file=%s line=%d\n")
#define K_CLOSE       GEN_KEY("gen_com", 1741, "progress_frame_close error at file=%s line=%d\n")
#define K_STEP_OPEN   GEN_KEY("gen_com", 1834, "progress_step_open error at file=%s line=%d\n")
#define K_STEP_CLOSE  GEN_KEY("gen_com", 1924, "progress_step_close error at file=%s line=%d\n")

// One level of nesting. A frame opened inside another takes the size of the outer frame's current
// step as its weight. With total 100, an outer frame of 4 units and a step of 2, the inner frame
// covers 2 / 4 * 100 = 50 of the scale.
struct Frame {
    double weight;        // part of the scale the frame covers
    double start;         // position when it opened
    // 0 means the frame is not divided: its steps then weigh nothing, and the position crosses its
    // weight only when it closes.
    double units;         // units the frame is divided into
    double step_units;    // size of the current step
    double step_start;    // position when the current step opened
    char name[kNameCap];  // translated name
    const char *file;
    int line;
};

// The whole state of the module, shared without a lock. Only frames[0] to frames[depth - 1] are
// open; closing just lowers depth.
struct Progress {
    gen_com_progress_cb cb;
    void *context;
    uint32_t first_delay;     // seconds
    int32_t time_interval;    // seconds
    double size_interval;
    double total;
    double position;
    Frame frames[kMaxFrames];
    int depth;
    int64_t start_ms;         // monotonic time the outermost frame opened
    int64_t last_report_ms;
    int64_t last_report_pos;  // truncated position of the last report
    unsigned char done;
    // Set when the callback asks for a stop, and kept until gen__com_get_stop_was_hit reads it or
    // an unwind clears it.
    unsigned char stop;
    // Count of freezes in force. Above 0 the position stays put, while frames and steps are still
    // opened and closed.
    int32_t freeze;
    char title[kTitleCap];
    unsigned char title_flag;
    unsigned char display_flag;
    unsigned char f1_flag;
    uint32_t trace;
    unsigned char inited;
    unsigned char in_callback; // the display callback is running
    gen_com_step_open_cb step_open_cb;
    gen_com_step_close_cb step_close_cb;
};

// The values follow the order of the fields, so a field added in the middle needs its value here
// too. Until init runs these defaults hold: delay 10, intervals 2 and 10, total 100, and no
// callback, so frames are tracked but nothing is shown.
Progress progress = {nullptr, nullptr, 10, 2, 10.0, 100.0, 0.0, {}, 0, 0, 0, 0,
                     0, 0, 0, "", 0, 0, 1, 0, 0, 0, nullptr, nullptr};

// The last name given to one kind of operation and its translation.
struct NameCache {
    char name[kCacheNameCap];
    char translated[kNameCap];
    bool valid;
};

// One cache for each operation, so that a loop of opens and closes with different names does not
// keep replacing a shared entry and translating again.
NameCache cache_frame_open, cache_frame_close, cache_step_open, cache_step_close;

// Returns a pointer into the cache, good only until the next call with the same cache.
// Translations are cut to the size of Frame::name, so names kept in frames and names looked up
// later are cut alike and still compare equal.
const char *translate(NameCache &c, const char *name)
{
    // Byte equality (as gen__str_cmp_not_multibyte's 0), inline: this is the
    // path of every step.
    if (c.valid && strcmp(name, c.name) == 0)
        return c.translated;
    const char *t = name[0] == '\0' ? "" : gen__nls_nlst(name);
    snprintf(c.translated, sizeof c.translated, "%s", t ? t : "");
    size_t n = strlen(name);
    // Only a name that fits is remembered, so that a longer one sharing its
    // first characters is never mistaken for it.
    c.valid = n < sizeof c.name;
    if (c.valid)
        memcpy(c.name, name, n + 1);
    return c.translated;
}

// Used for the trace lines only, where 24.6 shows as 25. The callback gets the exact position and
// the throttle works with a truncated one.
inline int64_t rounded(double pos)
{
    return (int64_t)(pos + 0.5);
}

// The part of the scale the current step covers; it is 0 before the first step and in a frame
// without units, which also avoids dividing by zero.
inline double step_weight(const Frame &f)
{
    return f.units > 0 ? f.step_units / f.units * f.weight : 0.0;
}

inline double step_end(const Frame &f)
{
    return f.step_start + step_weight(f);
}

inline double frame_end(const Frame &f)
{
    return f.start + f.weight;
}

// Where the position goes when the frame's current step is done: the end of
// the step, but never past the end of the frame or the total.
inline double step_finish(const Frame &f)
{
    double to = step_end(f);
    double fend = frame_end(f);
    if (to > fend)
        to = fend;
    if (to > progress.total)
        to = progress.total;
    return to;
}

// The innermost open frame named name (translated with c), or -1.
int find_frame(NameCache &c, const char *name)
{
    const char *t = translate(c, name);
    for (int i = progress.depth - 1; i >= 0; i--)
        if (strcmp(progress.frames[i].name, t) == 0)  // byte equality, as gen__str_eq
            return i;
    return -1;
}

// Keeps the position within the current step of every open frame that has
// units.  Nothing moves while frozen.
void apply_cap()
{
    if (progress.freeze > 0)
        return;
    for (int i = 0; i < progress.depth; i++) {
        const Frame &f = progress.frames[i];
        // A frame without units has its step end where it opened, so without this test it would
        // pin the position there.
        if (f.units > 0) {
            double end = step_end(f);
            if (progress.position > end)
                progress.position = end;
        }
    }
}

// Calls the display callback if the first delay has passed and, unless forced, a report is due.
// The stop flag is cleared first, so the caller sees 0 on every early return.
void report(bool forced, unsigned char *stop)
{
    if (stop)
        *stop = 0;
    int64_t now = gen_os::monotonic_ms();
    int64_t delay_ms = (int64_t)progress.first_delay * 1000;
    // Backdates the start so that the delay counts as over, for this report and for later ones
    // until an outermost frame opens again.
    if (forced)
        progress.start_ms = now - delay_ms;
    if (!(now - progress.start_ms >= delay_ms))
        return;
    if (!forced) {
        double last = (double)progress.last_report_pos;
        // Due when the position went back, moved a whole size interval, finished, or the time
        // interval ran out. After a report at 20.7 the stored value is 20, so with an interval of
        // 10 the next one by distance comes at 30.
        bool due = progress.position < last ||
                   progress.position - last >= progress.size_interval || progress.done ||
                   now - progress.last_report_ms >= (int64_t)progress.time_interval * 1000;
        if (!due)
            return;
    }
    progress.last_report_ms = now;
    progress.last_report_pos = (int64_t)progress.position;
    // With no frame open there is nothing to show except the final report, which the close of the
    // outermost frame marks with done.
    if (progress.depth == 0 && !progress.done)
        return;
    // The callback may itself call progress functions; in_callback keeps those from calling it
    // again.
    if (!progress.cb || progress.in_callback)
        return;
    const char *name = progress.depth > 0 ? progress.frames[progress.depth - 1].name : "";
    unsigned char asked = 0;
    progress.in_callback = 1;
    // Without a stop destination the callback gets a null pointer and so has no way to ask for a
    // stop here.
    progress.cb(name, progress.context, progress.done, progress.position, progress.total,
                progress.title, progress.title_flag, progress.display_flag, progress.f1_flag,
                stop ? &asked : nullptr);
    progress.in_callback = 0;
    if (stop && asked) {
        *stop = asked;
        progress.stop = 1;
    }
}

// Drops all frames and returns to position 0, then makes a last callback with done 1 and empty
// values. The delay, intervals, total, title and trace level are kept.
void unwind(void *context)
{
    progress.context = context;
    progress.done = 0;
    progress.stop = 0;
    progress.last_report_ms = 0;
    progress.last_report_pos = 0;
    progress.position = 0.0;
    progress.depth = 0;
    memset(progress.frames, 0, sizeof progress.frames);
    progress.f1_flag = 1;
    progress.freeze = 0;
    // During init inited is still 0, so the reset made there does not reach the new callback.
    if (progress.inited && progress.cb && !progress.in_callback) {
        progress.in_callback = 1;
        progress.cb("", nullptr, 1, 0.0, 0.0, "", 0, 0, 0, nullptr);
        progress.in_callback = 0;
    }
}

}  // namespace

extern "C" {

GEN_API int gen__com_progress_init(gen_com_progress_cb cb, void *context, uint32_t first_delay,
                                   int32_t rep_time_interval, int64_t rep_size_interval,
                                   int64_t total_size)
{
    // inited is not cleared again, not even by an unwind, so init succeeds once per process.
    GEN_CHECK(!progress.inited, GEN_COM_INTERNAL);
    GEN_CHECK(total_size > 0, GEN_COM_INTERNAL);
    GEN_CHECK(rep_time_interval > 0, GEN_COM_INTERNAL);
    GEN_CHECK(rep_size_interval > 0, GEN_COM_INTERNAL);
    GEN_CHECK(GEN_OPT_PTR_OK(cb), GEN_COM_INTERNAL);
    progress.cb = cb;
    progress.first_delay = first_delay;
    progress.time_interval = rep_time_interval;
    progress.size_interval = (double)rep_size_interval;
    progress.total = (double)total_size;
    unwind(context);
    progress.inited = 1;
    progress.f1_flag = 1;
    progress.freeze = 0;
    progress.trace = 0;
    const char *t = gen__unix_getenv("GEN_COM_TRACE_PROGRESS");
    if (t) {
        char *end = nullptr;
        long v = strtol(t, &end, 10);
        // Only a whole number from 0 to 3 counts; an empty value, "2x" or "7" leaves tracing off.
        if (end != t && *end == '\0' && v >= 0 && v <= 3)
            progress.trace = (uint32_t)v;
    }
    return 0;
}

GEN_API int gen__com_progress_unwind(void *context)
{
    unwind(context);
    return 0;
}

GEN_API int gen__com_progress_title(const char *text)
{
    GEN_CHECK(GEN_PTR_OK(text), GEN_COM_INTERNAL);
    if (text[0] == '\0') {
        progress.title[0] = '\0';
    } else {
        const char *t = gen__nls_nlst(text);
        // The precision 49 goes with kTitleCap and must change with it.
        snprintf(progress.title, sizeof progress.title, "%.49s", t ? t : "");
    }
    progress.title_flag = 1;
    return 0;
}

GEN_API int gen__com_progress_display_enable(int flag)
{
    progress.display_flag = (unsigned char)flag;
    return 0;
}

GEN_API int gen__com_progress_f1_enable(int flag)
{
    progress.f1_flag = (unsigned char)flag;
    return 0;
}

GEN_API int gen__com_progress_freeze(int flag)
{
    // Freezes nest: two calls with a flag need two without before the position moves again.
    // Surplus releases are ignored.
    if (flag)
        progress.freeze++;
    else if (progress.freeze > 0)
        progress.freeze--;
    return 0;
}

GEN_API int gen__com_progress_force_show(void)
{
    report(true, nullptr);
    return 0;
}

GEN_API int gen__com_progress_frame_open(const char *name, int64_t size, const char *file,
                                         int line, unsigned char *stop)
{
    GEN_CHECK(GEN_PTR_OK(name) && GEN_PTR_OK(file) && GEN_OPT_PTR_OK(stop), GEN_COM_INTERNAL);
    if (stop)
        *stop = 0;
    if (progress.depth >= kMaxFrames) {
        gen__log_write("INTERNAL", K_OPEN_DEPTH, file, line);
        return 0;
    }
    double weight;
    // The outermost frame covers the whole total, restarts the first delay and empties the title,
    // so a title has to be set after this call to be seen.
    if (progress.depth == 0) {
        weight = progress.total;
        progress.start_ms = gen_os::monotonic_ms();
        progress.title[0] = '\0';
    } else {
        weight = step_weight(progress.frames[progress.depth - 1]);
    }
    if (weight < 0) {
        gen__log_write("INTERNAL", K_OPEN_WEIGHT, file, line);
        return 0;
    }
    Frame &f = progress.frames[progress.depth];
    f.weight = weight;
    f.start = progress.position;
    f.step_start = progress.position;
    f.units = size > 0 ? (double)size : 0.0;
    f.step_units = 0.0;
    const char *t = translate(cache_frame_open, name);
    // Fits without a check, because translate returns text from a buffer of the same size as
    // f.name.
    memcpy(f.name, t, strlen(t) + 1);
    f.file = file;
    f.line = line;
    progress.depth++;
    if ((progress.trace & 2) && progress.depth >= 2)
        gen__log_write_severity(0, "%-3lld FRAME OPEN %4lld (%d.%s) (%s - %d)\n",
                                (long long)rounded(progress.position), (long long)size, progress.depth,
                                f.name, file, line);
    return 0;
}

GEN_API int gen__com_progress_frame_close(const char *name, const char *file, int line,
                                          unsigned char *stop)
{
    GEN_CHECK(GEN_OPT_PTR_OK(name) && GEN_PTR_OK(file) && GEN_OPT_PTR_OK(stop),
              GEN_COM_INTERNAL);
    if (stop)
        *stop = 0;
    // A null name closes everything from the outermost frame inwards.
    int i = name ? find_frame(cache_frame_close, name) : (progress.depth > 0 ? 0 : -1);
    if (i < 0) {
        gen__log_write("INTERNAL", K_CLOSE, file, line);
        return 0;
    }
    const Frame closed = progress.frames[i];
    progress.depth = i;
    if (progress.freeze <= 0) {
        if (i > 0) {
            // The position jumps to the frame's end even if its steps did not add up to its units.
            double end = frame_end(closed);
            progress.position = end < progress.total ? end : progress.total;
        } else {
            progress.position = progress.total;
            progress.title[0] = '\0';
            // Makes the report below due and lets it pass with depth 0. The first delay still
            // applies, so a run shorter than that shows nothing.
            progress.done = 1;
        }
    }
    apply_cap();
    if ((progress.trace & 1) && name && progress.depth >= 2)
        gen__log_write_severity(0, "%-3lld FRAME CLOSE (%d.%s) (%s - %d)\n",
                                (long long)rounded(progress.position), progress.depth + 1, closed.name,
                                file, line);
    report(false, stop);
    return 0;
}

GEN_API int gen__com_progress_step_open(const char *name, int64_t size, int advance,
                                        const char *file, int line, unsigned char *stop)
{
    GEN_CHECK(GEN_PTR_OK(name) && GEN_PTR_OK(file) && GEN_OPT_PTR_OK(stop), GEN_COM_INTERNAL);
    if (stop)
        *stop = 0;
    // A host callback takes over steps entirely: no frame is looked up, the position stays and
    // nothing is reported.
    if (progress.step_open_cb) {
        progress.step_open_cb(name, stop, advance, file);
        return 0;
    }
    int i = find_frame(cache_step_open, name);
    if (i < 0) {
        gen__log_write("INTERNAL", K_STEP_OPEN, file, line);
        return 0;
    }
    progress.depth = i + 1;
    Frame &f = progress.frames[i];
    // Remembered before any advance, so that a step close with reset can return to it.
    f.step_start = progress.position;
    f.step_units = size > 0 ? (double)size : 0.0;
    // Without advance the step only marks its extent; the position gets there through nested
    // frames or the step close.
    if (!advance)
        return 0;
    double before = progress.position;
    if (progress.freeze <= 0)
        progress.position = step_finish(f);
    apply_cap();
    report(false, stop);
    if ((progress.trace & 2) && progress.position > before && step_weight(f) > 0 &&
        progress.depth >= 2)
        gen__log_write_severity(0, "%-3lld STEP  %s %4lld (%d.%s)  (%s - %d)\n",
                                (long long)rounded(progress.position), "ADVANCE", (long long)size,
                                progress.depth, f.name, file, line);
    return 0;
}

GEN_API int gen__com_progress_step_close(const char *name, int reset, const char *file, int line,
                                         unsigned char *stop)
{
    GEN_CHECK(GEN_PTR_OK(name) && GEN_PTR_OK(file) && GEN_OPT_PTR_OK(stop), GEN_COM_INTERNAL);
    if (stop)
        *stop = 0;
    if (progress.step_close_cb) {
        progress.step_close_cb(name, stop, file, line);
        return 0;
    }
    int i = find_frame(cache_step_close, name);
    if (i < 0) {
        gen__log_write("INTERNAL", K_STEP_CLOSE, file, line);
        return 0;
    }
    progress.depth = i + 1;
    const Frame &f = progress.frames[i];
    if (progress.freeze <= 0) {
        if (!reset) {
            // After an open with advance the position is already here, so the step is not counted
            // twice.
            progress.position = step_finish(f);
        } else {
            // Takes back the step's whole progress, including that of frames nested in it; the
            // lower position makes a report due if it falls below the last one.
            progress.position = f.step_start;
        }
    }
    apply_cap();
    report(false, stop);
    if ((progress.trace & 2) && step_weight(f) > 0 && !reset && progress.depth >= 2)
        gen__log_write_severity(0, "%-3lld STEP  %s - (%d.%s) (%s - %d)\n",
                                (long long)rounded(progress.position), "CLOSE", progress.depth, f.name,
                                file, line);
    return 0;
}

GEN_API int gen__com_get_stop_was_hit(unsigned char *dest)
{
    GEN_CHECK(GEN_PTR_OK(dest), GEN_COM_INTERNAL);
    *dest = progress.stop;
    // Reading clears the request, so each one is seen once.
    progress.stop = 0;
    return 0;
}

GEN_API int gen__com_set_trace_progress(uint32_t level)
{
    // Bit 1 traces frame closes, bit 2 frame opens and steps. Higher bits are dropped, so 5 acts
    // as 1.
    progress.trace = level & 3;
    return 0;
}

GEN_API int gen__com_get_trace_progress(uint32_t *dest)
{
    GEN_CHECK(GEN_PTR_OK(dest), GEN_COM_INTERNAL);
    *dest = progress.trace;
    return 0;
}

GEN_API int gen__com_set_cb(gen_com_step_open_cb open_cb, gen_com_step_close_cb close_cb)
{
    GEN_CHECK(GEN_OPT_PTR_OK(open_cb) && GEN_OPT_PTR_OK(close_cb), GEN_COM_INTERNAL);
    progress.step_open_cb = open_cb;
    progress.step_close_cb = close_cb;
    return 0;
}

GEN_API int gen__com_unset_cb(void)
{
    progress.step_open_cb = nullptr;
    progress.step_close_cb = nullptr;
    return 0;
}

}  // extern "C"
