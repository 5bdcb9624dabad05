// Tests of the file-system utilities: the open-file table, whole-file I/O,
// the line reader, file tests, the initial directory, directory listings,
// the search by name and the tree walk.
#include <gtest/gtest.h>

#include "gen_test.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using gentest::FdCapture;
using gentest::TempDir;

// ---------------------------------------------------------------------------
// Faults the tests can switch on for the whole process
// ---------------------------------------------------------------------------

// Short transfers: while g_read_chunk (g_write_chunk) is positive, every
// read (write) moves at most that many bytes, and every other call is first
// interrupted (EINTR) before it moves anything.
static std::atomic<int> g_read_chunk{0};
static std::atomic<int> g_write_chunk{0};
// Counts read calls made while the chunk is positive; its parity picks the fault. Call 0 fails
// with EINTR, call 1 transfers, call 2 fails again. The count goes on from one test to the next,
// since nothing here sets it back to 0.
static std::atomic<int> g_read_calls{0};
// The same alternation for write, counted only for descriptors above 2.
static std::atomic<int> g_write_calls{0};

// Defined with C linkage in the test program itself, so calls to read by name bind here instead of
// to the C library. With g_read_chunk at 0 it just passes the call on, which is what every test
// except the one on short transfers relies on.
extern "C" ssize_t read(int fd, void *buf, size_t count)
{
    using read_fn = ssize_t (*)(int, void *, size_t);
    // RTLD_NEXT asks for the next definition after this one in search order, the C library's.
    // Calling read by name here would recurse without end. The static keeps the result, so the
    // lookup runs once.
    static read_fn real = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
    // Loaded once, so the test for a positive value and the clamp below work with the same number
    // even if another thread changes it between them.
    int chunk = g_read_chunk.load();
    // A request for zero bytes passes through uncounted, so it does not shift the alternation of
    // failing and moving calls.
    if (chunk > 0 && count > 0) {
        // The post-increment hands out the old count: 0, 2, 4 fail and 1, 3, 5 transfer. A caller
        // that simply retries after EINTR gets its bytes at the second attempt, while one that
        // takes -1 as a final error stops at its very first read.
        if (g_read_calls++ % 2 == 0) {
            errno = EINTR;
            return -1;
        }
        // The cast cannot turn a negative number into a huge one, because chunk is known to be
        // positive here. For example, a request for 65536 bytes with a chunk of 4099 becomes a
        // request for 4099, and the caller sees a legal short read.
        if (count > (size_t)chunk)
            count = (size_t)chunk;
    }
    return real(fd, buf, count);
}

// The counterpart of read above. It leaves descriptors 0 to 2 alone, so log lines and the output
// of the test framework are not cut up or interrupted while the fault is on.
extern "C" ssize_t write(int fd, const void *buf, size_t count)
{
    using write_fn = ssize_t (*)(int, const void *, size_t);
    // Found through RTLD_NEXT for the same reason as in read: a call by name would come straight
    // back to this function.
    static write_fn real = reinterpret_cast<write_fn>(dlsym(RTLD_NEXT, "write"));
    int chunk = g_write_chunk.load();
    // All three conditions must hold before a call is counted, so a write to descriptor 2 between
    // two file writes does not change which of the file writes is interrupted.
    if (chunk > 0 && count > 0 && fd > 2) {
        if (g_write_calls++ % 2 == 0) {
            errno = EINTR;
            return -1;
        }
        // A clamped write returns fewer bytes than were asked for. The caller has to go on from
        // the byte after the last one written; restarting at the beginning would repeat data in
        // the file.
        if (count > (size_t)chunk)
            count = (size_t)chunk;
    }
    return real(fd, buf, count);
}

// Memory of the C++ runtime: while g_new_countdown is n >= 0, n more
// allocations by (throwing) operator new succeed and the next one throws
// std::bad_alloc; the countdown then ends (-1).
static std::atomic<long> g_new_countdown{-1};
// Counts the failures made by the countdown, not real shortages of memory. A test reads it before
// and after an operation: a changed value means the planned failure was reached, an equal one that
// the operation needed fewer allocations.
static std::atomic<int> g_new_thrown{0};

// Shared body of the two throwing operators. With the countdown at 2, the first call lowers it to
// 1, the second to 0, and the third sets it to -1 and throws. The load and the store are separate
// steps, so the count is exact while one thread allocates.
static void *counted_new(size_t n)
{
    // At -1, the usual state, neither branch below is taken and the function is a plain malloc.
    long c = g_new_countdown.load();
    if (c >= 0) {
        if (c == 0) {
            // The countdown is ended before the throw, so allocations made while the exception is
            // handled, such as the text of an error report, succeed again. Exactly one allocation
            // fails for each time a test arms it.
            g_new_countdown = -1;
            ++g_new_thrown;
            throw std::bad_alloc();
        }
        g_new_countdown = c - 1;
    }
    // malloc(0) may return null, which operator new must not do, so an empty request is served as
    // one byte.
    void *p = malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    // The memory comes from malloc and is given back by free in the operators below. The
    // allocating and releasing operators have to be replaced together, or a block would be
    // released by an allocator it does not belong to.
    return p;
}

// Replaces the global operator for the whole program, so standard containers and strings in code
// linked with the tests draw on the countdown as well.
void *operator new(size_t n) { return counted_new(n); }
void *operator new[](size_t n) { return counted_new(n); }
// The nothrow forms neither use up nor trigger the countdown. They report a shortage by returning
// null, as their contract asks, and exist here so that their blocks also suit the free below.
void *operator new(size_t n, const std::nothrow_t &) noexcept { return malloc(n ? n : 1); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return malloc(n ? n : 1); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
// The compiler may choose this sized form when it knows the object's size. free does not need the
// size, so it is ignored.
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }

namespace {

// What a forked child did: whether it ended normally (and was not killed,
// for example by its alarm), the numbers it sent back and what it wrote to
// descriptor 2.
struct ChildRun {
    // Set only for a child that called _exit with status 0. It stays false when a pipe or the fork
    // failed, when a signal killed the child, and when the child ended with 98 because it could
    // not send its numbers.
    bool exited = false;
    // The number of the signal that ended the child, or 0 if none did. A child that ran out of
    // time shows SIGALRM here, which tells a hang from a crash.
    int signal = 0;
    // Empty when body returned nothing and also when the numbers did not arrive whole, so tests
    // compare the size before they index it.
    std::vector<int> values;
    // Everything the child wrote to descriptor 2, log reports included. Tests search it for the
    // expected messages and print it when an expectation fails.
    std::string err;
};

// Runs body in a forked child that is killed by SIGALRM after seconds.
// Nothing of GoogleTest may be used in body.
ChildRun run_in_child(const std::function<std::vector<int>()> &body, unsigned seconds)
{
    // Returned unchanged if no pipe can be made: exited is then false and the caller's ASSERT_TRUE
    // on it stops the test.
    ChildRun run;
    int res[2], errp[2];
    if (pipe(res) != 0 || pipe(errp) != 0)
        return run;
    // Empties the stdio buffers before the fork. Text still waiting in them would exist in both
    // processes, and the child could write the parent's pending output a second time.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The child drops the reading ends, which belong to the parent.
        close(res[0]);
        close(errp[0]);
        // From here on whatever the child writes to descriptor 2 goes into the pipe. It is done
        // before body runs, so the reports of the library under test are caught from its first
        // call.
        dup2(errp[1], 2);
        close(errp[1]);
        // A body that loops forever is killed by SIGALRM when the seconds are over. Without it the
        // parent would wait for the end of the pipe for as long as the child hangs.
        alarm(seconds);
        // Changes body makes to captured variables stay in the child's copy of memory. Only the
        // returned integers, descriptor 2 and the file system carry anything back to the test.
        std::vector<int> v = body();
        // The count goes first and the values follow, so the parent knows how much to read. Two
        // results, for example, travel as a 4-byte count of 2 and then 8 bytes of data, with
        // 4-byte ints.
        int n = (int)v.size();
        bool ok = write(res[1], &n, sizeof n) == (ssize_t)sizeof n &&
                  (n == 0 || write(res[1], v.data(), v.size() * sizeof(int)) == (ssize_t)(v.size() * sizeof(int)));
        // _exit runs no exit handlers and no destructors and does not return, so the child cannot
        // carry on with the parent's test after its body. Status 98 marks a failure to send, which
        // the parent sees as exited being false.
        _exit(ok ? 0 : 98);
    }
    // The parent must give up its own writing ends. As long as it held one, the read loop below
    // would not see the end of the pipe, even after the child had gone.
    close(res[1]);
    close(errp[1]);
    char buf[4096];
    ssize_t got;
    // Descriptor 2 is drained to its end before the results are fetched, so a child with much to
    // report does not block on a full pipe. The results meanwhile wait in their own pipe, so they
    // have to be few enough to fit into it.
    while ((got = read(errp[0], buf, sizeof buf)) > 0)
        run.err.append(buf, (size_t)got);
    close(errp[0]);
    int n = 0;
    // A child that was killed sent no count. The read then returns 0 and values stays empty.
    if (read(res[0], &n, sizeof n) == (ssize_t)sizeof n && n > 0) {
        run.values.resize((size_t)n);
        ssize_t want = (ssize_t)(run.values.size() * sizeof(int));
        // Half a result is no result: the values are dropped rather than left partly zero.
        if (read(res[0], run.values.data(), (size_t)want) != want)
            run.values.clear();
    }
    close(res[0]);
    int wstatus = 0;
    // Collects the child so that no zombie remains. After a failed fork pid is -1, and the test
    // for a positive id keeps waitpid from waiting for any child at all.
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid) {
        // WEXITSTATUS means something only after a normal end, hence the order of the two tests.
        run.exited = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
        run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    }
    return run;
}

// Follows symbolic links, as stat does. If the path cannot be examined, the caller gets a
// structure of zeros, for example size 0 and mode 0, so use it for paths known to exist.
struct stat stat_of(const std::string &path)
{
    struct stat st;
    memset(&st, 0, sizeof st);
    stat(path.c_str(), &st);
    return st;
}


// The text a log line of the open-file listing has for one entry.
std::string listing_line(int slot, const std::string &path, const std::string &mode,
                         const std::string &src, int line)
{
    char buf[1024];
    snprintf(buf, sizeof buf, "%2d file %-50s opened for %-2s (from %-25s line %5d)", slot,
             path.c_str(), mode.c_str(), src.c_str(), line);
    return buf;
}

// Passing -1 lists the entire table, and the capture turns the lines written to descriptor 2 into
// a string. An empty result means that no stream is registered, which many tests use as their
// final check for leaks.
std::string listing()
{
    FdCapture err(2);
    gen__fs_list_opened(-1);
    return err.text();
}

// Searches anywhere in the text, so a pattern need not cover the whole report. Parentheses and
// dots that belong to the message must be escaped. The patterns use \d+ for source lines, so the
// expectations survive edits to the library.
bool has_regex(const std::string &text, const std::string &re)
{
    return std::regex_search(text, std::regex(re));
}

}  // namespace

// ---------------------------------------------------------------------------
// Open-file table
// ---------------------------------------------------------------------------

TEST(FsOpenTable, LeakedStreamIsListedWithItsPlace)
{
    TempDir tmp;
    std::string path = tmp.write("leak.txt", "x\n");
    // The last two arguments name the place the stream is attributed to. The values are invented,
    // so the listing below can only have them from this call.
    FILE *fp = gen__fs_fopen(path.c_str(), "r", "host_module.c", 4711);
    ASSERT_NE(fp, nullptr);

    // Taken while the stream is still open, so the entry shows up as a leak would.
    std::string text = listing();
    // The exact line: slot, path padded to 50, the mode used, the place.
    std::string want = " 0 file " + path + std::string(50 - path.size(), ' ') +
                       " opened for rb (from host_module.c             line  4711)";
    EXPECT_NE(text.find(want + "\n"), std::string::npos) << text;
    EXPECT_EQ(gentest::count_of(text, " file "), 1);
    // The closing place differs from the opening place on purpose: the status is 0, so a stream
    // may be closed somewhere other than where it was opened.
    EXPECT_EQ(gen__fs_fclose(fp, "host_module.c", 4712), 0);
    EXPECT_EQ(listing(), "");
}

TEST(FsOpenTable, DebugTopicListsEachNewStream)
{
    // Set before the first question to the log, because the log reads its topics once per process.
    // In a process that has already logged, the setting comes too late and the test skips itself.
    gentest::ScopedEnv debug("OMBRA_DEBUG", "gen_fs");
    if (!gen__log_print_debug("gen_fs"))
        GTEST_SKIP() << "the log read its debug topics before this test: run it in a process of its own";
    TempDir tmp;
    std::string path = tmp.write("d.txt", "x");
    FdCapture err(2);
    FILE *fp = gen__fs_fopen(path.c_str(), "r", "dbg.c", 42);
    ASSERT_NE(fp, nullptr);
    // Compared as a whole, so opening a stream must write this one line and nothing else. The
    // expected slot is 0, which needs an empty table at the start of the test.
    EXPECT_EQ(err.text(), listing_line(0, path, "rb", "dbg.c", 42) + "\n");
    gen__fs_fclose(fp, "dbg.c", 43);
}

// The recorded mode shows what became of the one asked for. "r", "r+" and "a" name neither kind
// and get a "b" at the end, giving "rb", "r+b" and "ab". Modes that contain "t" or "b" stay as
// they are.
TEST(FsOpenTable, ModeGetsBinaryUnlessTextOrBinaryIsNamed)
{
    TempDir tmp;
    std::string path = tmp.write("m.txt", "abc");
    struct Case { const char *asked; const char *kept; } cases[] = {
        {"r", "rb"}, {"rb", "rb"}, {"rt", "rt"}, {"r+", "r+b"}, {"a", "ab"}, {"r+t", "r+t"},
    };
    for (const auto &c : cases) {
        FILE *fp = gen__fs_fopen(path.c_str(), c.asked, __FILE__, __LINE__);
        ASSERT_NE(fp, nullptr) << c.asked;
        // One more than the length constant, to leave room for the terminating zero. The initial
        // "?" is not a possible result, so a call that wrote nothing would be noticed.
        char mode[GEN_FS_ENTRY_MODE_LEN + 1] = "?";
        // The outputs for path and file name are null here: a caller may ask for just the parts it
        // needs.
        EXPECT_EQ(gen__fs_get_entry(fp, nullptr, nullptr, mode), 0);
        EXPECT_STREQ(mode, c.kept) << c.asked;
        EXPECT_EQ(gen__fs_fclose(fp, __FILE__, __LINE__), 0);
    }
}

// Checks the close-on-exec flag for several kinds of mode, so that a program started while the
// stream is open does not inherit its descriptor.
TEST(FsOpenTable, StreamsAreNotInheritedByStartedPrograms)
{
    TempDir tmp;
    std::string path = tmp.write("c.txt", "abc");
    for (const char *mode : {"r", "w", "a+", "rt"}) {
        FILE *fp = gen__fs_fopen(path.c_str(), mode, __FILE__, __LINE__);
        ASSERT_NE(fp, nullptr) << mode;
        int flags = fcntl(fileno(fp), F_GETFD);
        // The sign is tested first because a failed fcntl returns -1, which has all bits set and
        // would seem to contain FD_CLOEXEC.
        EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC)) << mode;
        EXPECT_EQ(gen__fs_fclose(fp, __FILE__, __LINE__), 0);
    }
}

// Follows the slot numbers through opening and closing. Five streams fill slots 0 to 4, a freed
// slot in the middle is taken again by the next open, and closing the highest one lets the next
// open use number 4 again.
TEST(FsOpenTable, SlotsGrowAreReusedAndTheCountDrops)
{
    TempDir tmp;
    std::vector<FILE *> fps;
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        paths.push_back(tmp.write(name, "data"));
        // Every stream gets its own line number, 100 to 104, so that the listing proves which call
        // filled which slot.
        fps.push_back(gen__fs_fopen(paths.back().c_str(), "r", "t.c", 100 + i));
        ASSERT_NE(fps.back(), nullptr);
    }
    std::string text = listing();
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(text.find(listing_line(i, paths[i], "rb", "t.c", 100 + i)), std::string::npos) << text;

    // Closing the third frees slot 2; the next open takes it.
    EXPECT_EQ(gen__fs_fclose(fps[2], "t.c", 1), 0);
    // The slot number is printed with width 2, so the text " 2 file " identifies slot 2 and no
    // other entry.
    EXPECT_EQ(listing().find(" 2 file "), std::string::npos);
    // paths[0] is still open through slot 0, so it is now registered twice. The check that follows
    // compares the line for slot 2 with mode and place, since the path alone would also be found
    // in slot 0.
    FILE *again = gen__fs_fopen(paths[0].c_str(), "w", "t.c", 200);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(listing().find(listing_line(2, paths[0], "wb", "t.c", 200)), std::string::npos);

    // Listing one slot writes only that one.
    {
        FdCapture err(2);
        // A number that is not negative selects a single slot. The comparison covers the whole
        // capture, so lines of other slots would be noticed.
        gen__fs_list_opened(3);
        EXPECT_EQ(err.text(), listing_line(3, paths[3], "rb", "t.c", 103) + "\n");
    }

    // Closing the last lowers the count: a new stream goes to slot 4 again,
    // not 5.
    EXPECT_EQ(gen__fs_fclose(fps[4], "t.c", 1), 0);
    FILE *next = gen__fs_fopen(paths[1].c_str(), "r", "t.c", 300);
    ASSERT_NE(next, nullptr);
    text = listing();
    EXPECT_NE(text.find(listing_line(4, paths[1], "rb", "t.c", 300)), std::string::npos) << text;
    // Without lowering the count at the close, the new stream would have appeared as number 5.
    EXPECT_EQ(text.find(" 5 file "), std::string::npos);

    // fps[2] and fps[4] are absent because they were closed above; their slots now belong to again
    // and next.
    for (FILE *fp : {fps[0], fps[1], fps[3], again, next})
        EXPECT_EQ(gen__fs_fclose(fp, "t.c", 1), 0);
    EXPECT_EQ(listing(), "");
}

TEST(FsOpenTable, CloseOfNullOrUnknownStream)
{
    FdCapture err(2);
    // A null stream is told apart from an unknown one by its status, and the report names the
    // caller's file and line, which are what a maintainer needs to find the wrong call.
    EXPECT_EQ(gen__fs_fclose(nullptr, "caller.c", 12), GEN_FS_NOT_FILE);
    std::string text = err.text();
    EXPECT_NE(text.find("gen__fs_fclose/ error at file caller.c - line 12\n"), std::string::npos) << text;
    EXPECT_TRUE(has_regex(text, R"(Status raised : module - gen_fs\.cpp, line - \d+)")) << text;

    // A stream opened with the standard library is not in the table and is
    // left open.
    FILE *plain = tmpfile();
    ASSERT_NE(plain, nullptr);
    // An unregistered stream is refused with a status of its own. The caller keeps ownership of it
    // and still has to close it, as the fclose below does.
    EXPECT_EQ(gen__fs_fclose(plain, "caller.c", 13), GEN_FS_NOT_OPENED);
    EXPECT_NE(err.text().find("gen__fs_fclose/ error at file caller.c - line 13\n"), std::string::npos);
    EXPECT_GE(fputs("still open", plain), 0);
    // fputs might only fill the buffer of the stream. The flush makes it really write, which would
    // fail if the descriptor underneath had been closed.
    EXPECT_EQ(fflush(plain), 0);
    fclose(plain);
}

// A write error can stay hidden until the stream is closed. The few bytes sit in the stdio buffer
// and reach the device only at fclose, so its result has to be checked and passed on as a write
// failure.
TEST(FsOpenTable, CloseReportsALostFinalFlush)
{
    // /dev/full accepts the buffered bytes but fails the flush at the close.
    FILE *fp = gen__fs_fopen("/dev/full", "w", "t.c", 1);
    ASSERT_NE(fp, nullptr);
    fputs("buffered", fp);
    FdCapture err(2);
    EXPECT_EQ(gen__fs_fclose(fp, "t.c", 2), GEN_FS_WRITE);
    EXPECT_TRUE(has_regex(err.text(), R"(System fclose call error : No space left on device at gen_fs\.cpp \d+)"))
        << err.text();
    // The capture ends here because listing() captures the same descriptor itself. The empty
    // listing shows that the entry was removed even though the close reported an error.
    err.stop();
    EXPECT_EQ(listing(), "");
}

// Covers four ways of failing: a file that does not exist, a null pointer, a pointer value too
// small to be an address, and an empty string. The number after "#" in the report is errno, here 2
// for ENOENT.
TEST(FsOpenTable, OpenFailuresReportThePathAndErrno)
{
    TempDir tmp;
    std::string missing = tmp.file("missing.txt");
    FdCapture err(2);
    EXPECT_EQ(gen__fs_fopen(missing.c_str(), "r", "t.c", 1), nullptr);
    std::string text = err.text();
    EXPECT_NE(text.find("file/dir causing error #2 : " + missing), std::string::npos) << text;
    EXPECT_TRUE(has_regex(text, R"(System fopen call error : No such file or directory at gen_fs\.cpp \d+)")) << text;

    EXPECT_EQ(gen__fs_fopen(nullptr, "r", "t.c", 1), nullptr);
    // The value 7 is not null but cannot be a usable address. It is treated as a missing path and
    // must not be read.
    EXPECT_EQ(gen__fs_fopen((const char *)7, "r", "t.c", 1), nullptr);
    // The capture keeps its text from the start, so the counts add up. Two reports of "(empty
    // path)" belong to the null pointer and to 7; the empty string is tried only after this count.
    EXPECT_EQ(gentest::count_of(err.text(), " : (empty path)"), 2);
    EXPECT_EQ(gen__fs_fopen("", "r", "t.c", 1), nullptr);
    // One report for each of the four failed attempts so far.
    EXPECT_EQ(gentest::count_of(err.text(), "System fopen call error"), 4);
    err.stop();
    EXPECT_EQ(listing(), "");
}

// The entry belongs to the stream and not to its path: after the stored texts have been replaced,
// the final close still finds it and returns 0.
TEST(FsOpenTable, UpdateAndGetEntry)
{
    TempDir tmp;
    std::string path = tmp.write("e.txt", "");
    FILE *fp = gen__fs_fopen(path.c_str(), "w", "t.c", 1);
    ASSERT_NE(fp, nullptr);

    char p[GEN_FS_ENTRY_PATH_LEN + 1], f[GEN_FS_ENTRY_FILE_LEN + 1], m[GEN_FS_ENTRY_MODE_LEN + 1];
    ASSERT_EQ(gen__fs_get_entry(fp, p, f, m), 0);
    EXPECT_EQ(std::string(p), path);
    // After opening, the whole path stands in the path field and the file name is empty. The two
    // are split only when an update supplies them separately.
    EXPECT_STREQ(f, "");
    EXPECT_STREQ(m, "wb");

    EXPECT_EQ(gen__fs_update_entry(fp, "/some/dir", "name.dat"), 0);
    // A null mode output skips that field, while p and f get the new texts.
    ASSERT_EQ(gen__fs_get_entry(fp, p, f, nullptr), 0);
    EXPECT_STREQ(p, "/some/dir");
    EXPECT_STREQ(f, "name.dat");

    // Texts longer than their fields are cut after one report each.
    std::string long_dir(600, 'd'), long_file(200, 'f');
    {
        FdCapture err(2);
        // The update succeeds although both texts are too long. Cutting is reported but is not an
        // error, so a caller cannot tell it from the status alone.
        EXPECT_EQ(gen__fs_update_entry(fp, long_dir.c_str(), long_file.c_str()), 0);
        std::string text = err.text();
        EXPECT_NE(text.find("(((dir)?(int)strlen(dir):0) <= (sizeof(fopen_buf.open[i].path)-1)) at gen_fs.cpp"),
                  std::string::npos) << text;
        EXPECT_NE(text.find("(((file)?(int)strlen(file):0) <= (sizeof(fopen_buf.open[i].file)-1)) at gen_fs.cpp"),
                  std::string::npos) << text;
    }
    ASSERT_EQ(gen__fs_get_entry(fp, p, f, m), 0);
    // The fields hold exactly the length constants in characters, with the zero after them, so the
    // expected results are prefixes of that length.
    EXPECT_EQ(std::string(p), long_dir.substr(0, GEN_FS_ENTRY_PATH_LEN));
    EXPECT_EQ(std::string(f), long_file.substr(0, GEN_FS_ENTRY_FILE_LEN));

    // As with closing, a null stream and one that was not opened through the library give
    // different statuses.
    EXPECT_EQ(gen__fs_update_entry(nullptr, "a", "b"), GEN_FS_NOT_FILE);
    EXPECT_EQ(gen__fs_get_entry(nullptr, p, f, m), GEN_FS_NOT_FILE);
    FILE *plain = tmpfile();
    EXPECT_EQ(gen__fs_update_entry(plain, "a", "b"), GEN_FS_NOT_OPENED);
    EXPECT_EQ(gen__fs_get_entry(plain, p, f, m), GEN_FS_NOT_OPENED);
    fclose(plain);
    EXPECT_EQ(gen__fs_fclose(fp, "t.c", 2), 0);
}

// "r+be" has four characters and fits the mode field, "r+bce" has five and is stored as "r+bc"
// after a report. Both already contain a "b", so nothing is added to them.
TEST(FsOpenTable, AModeLongerThanItsFieldIsCut)
{
    TempDir tmp;
    std::string path = tmp.write("m.txt", "");
    FdCapture err(2);
    FILE *fp = gen__fs_fopen(path.c_str(), "r+be", "t.c", 1);
    ASSERT_NE(fp, nullptr);
    // The mode that just fits must not produce a report. This is the boundary from below, and the
    // second open is the one from above.
    EXPECT_EQ(err.text(), "");
    char m[GEN_FS_ENTRY_MODE_LEN + 1];
    EXPECT_EQ(gen__fs_get_entry(fp, nullptr, nullptr, m), 0);
    EXPECT_STREQ(m, "r+be");
    FILE *fp2 = gen__fs_fopen(path.c_str(), "r+bce", "t.c", 2);
    ASSERT_NE(fp2, nullptr);
    EXPECT_NE(err.text().find("(((mode)?(int)strlen(mode):0) <= (sizeof(fopen_buf.open[n].mode)-1)) at gen_fs.cpp"),
              std::string::npos) << err.text();
    EXPECT_EQ(gen__fs_get_entry(fp2, nullptr, nullptr, m), 0);
    EXPECT_STREQ(m, "r+bc");
    gen__fs_fclose(fp, "t.c", 3);
    gen__fs_fclose(fp2, "t.c", 4);
}

TEST(FsOpenTable, AtMost8262StreamsAtOnce)
{
    // 8262 streams need as many descriptors, more than the usual soft limit allows. The soft limit
    // is raised to 8400, or to the hard limit where that is lower, and then read again to see what
    // was granted.
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_cur < 8400) {
        rl.rlim_cur = rl.rlim_max < 8400 ? rl.rlim_max : 8400;
        setrlimit(RLIMIT_NOFILE, &rl);
        getrlimit(RLIMIT_NOFILE, &rl);
    }
    // A few descriptors beyond the capacity are used by other things, such as the capture. Below
    // 8300 the system's limit could be met before the table's, and the test would measure the
    // wrong one.
    if (rl.rlim_cur < 8300)
        GTEST_SKIP() << "the descriptor limit (" << rl.rlim_cur << ") is below the table's capacity";

    // Counts the entries of /proc/self/fd. The iterator's own descriptor is included each time, so
    // two results can be compared with each other, although a single one is higher than the number
    // of other open files.
    auto open_fds = [] {
        int n = 0;
        for (auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
            n += e.path().filename() != "." ? 1 : 0;
        return n;
    };
    std::vector<FILE *> fps;
    int fds_before = open_fds();
    FdCapture err(2);
    for (;;) {
        FILE *fp = gen__fs_fopen("/dev/null", "r", "t.c", 1);
        if (!fp)
            break;
        fps.push_back(fp);
        // Stops the loop if the table turns out to have no limit, before the process runs into a
        // shortage of descriptors for everything else.
        ASSERT_LT(fps.size(), 9000u);
    }
    // The stream after the last accepted one is opened but cannot be registered, so the caller
    // gets null. The errors checked next describe the growth limit and carry errno 24, EMFILE.
    EXPECT_EQ(fps.size(), 8262u);
    std::string text = err.text();
    EXPECT_TRUE(has_regex(text, R"(\(fopen_buf\.alloc < 10000\) at gen_fs\.cpp \d+)")) << text;
    EXPECT_NE(text.find("file/dir causing error #24 : /dev/null"), std::string::npos) << text;
    for (FILE *fp : fps)
        EXPECT_EQ(gen__fs_fclose(fp, "t.c", 2), 0);
    // The stream whose registration failed was closed again.
    err.stop();
    // The captured output is stopped first for the sake of listing(), and also because the capture
    // itself may hold descriptors that would distort the comparison with fds_before.
    EXPECT_EQ(listing(), "");
    EXPECT_EQ(open_fds(), fds_before);
    // The freed slots serve again.
    FILE *fp = gen__fs_fopen("/dev/null", "r", "t.c", 3);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(gen__fs_fclose(fp, "t.c", 4), 0);
}

// ---------------------------------------------------------------------------
// Whole-file I/O and file tests
// ---------------------------------------------------------------------------

TEST(FsFileIo, WriteThenReadBack)
{
    TempDir tmp;
    std::string path = tmp.file("data.bin");
    // The length is given explicitly because the data contains a zero byte, at which a plain C
    // string would end. Carriage return, line feed and 0xFF are in it to show that no byte is
    // translated.
    std::string data("a\0b\r\nc\xff", 7);
    ASSERT_EQ(gen__fs_file_write(path.c_str(), data.data(), (int)data.size()), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The expected mode is 0664 less the bits of the umask, for example 0644 with a umask of 022.
    // umask can only be read by setting it, so the lambda sets 0 and puts the old value back at
    // once.
    EXPECT_EQ(st.st_mode & 0777, 0664 & ~[] { mode_t m = umask(0); umask(m); return m; }());

    char *buf = nullptr;
    // A length that no read can produce, so a missing assignment would show.
    int len = -5;
    ASSERT_EQ(gen__fs_file_read(path.c_str(), &buf, &len), 0);
    ASSERT_EQ(len, 7);
    EXPECT_EQ(std::string(buf, len), data);
    // The buffer belongs to the caller after a successful read and goes back through the library's
    // own release function, not through free.
    gen__mem_free(buf, 1, __FILE__, __LINE__);

    // Rewriting truncates; the length pointer is optional.
    ASSERT_EQ(gen__fs_file_write(path.c_str(), "xy", 2), 0);
    buf = nullptr;
    ASSERT_EQ(gen__fs_file_read(path.c_str(), &buf, nullptr), 0);
    EXPECT_EQ(std::string(buf, 2), "xy");
    gen__mem_free(buf, 1, __FILE__, __LINE__);
    // Two bytes, not seven: the second write replaced the longer first content completely.
    EXPECT_EQ(gen__fs_file_size(path.c_str()), 2);
}

// Writing nothing from a null pointer is allowed and creates the file. Reading it back succeeds as
// well, so a caller must look at the buffer or the length before using the data, not only at the
// status.
TEST(FsFileIo, EmptyFileGivesNullBufferAndZeroLength)
{
    TempDir tmp;
    std::string path = tmp.file("empty");
    ASSERT_EQ(gen__fs_file_write(path.c_str(), nullptr, 0), 0);
    // Starts as a pointer that is not null, so that the check below proves the reader cleared it.
    char *buf = (char *)&path;
    int len = -1;
    EXPECT_EQ(gen__fs_file_read(path.c_str(), &buf, &len), 0);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0);
}

// All failures here must leave buf and len alone. Both start with recognisable values, the address
// of tmp and 77, and are compared once at the end, after every failing call.
TEST(FsFileIo, ReadFailures)
{
    TempDir tmp;
    std::string missing = tmp.file("nope");
    char *buf = (char *)&tmp;
    int len = 77;
    FdCapture err(2);
    EXPECT_EQ(gen__fs_file_read(missing.c_str(), &buf, &len), GEN_FS_NO_READ_OPEN);
    EXPECT_NE(err.text().find("File " + missing + " does not exist"), std::string::npos) << err.text();

    // A directory has a size but cannot be read.
    EXPECT_EQ(gen__fs_file_read(tmp.path().c_str(), &buf, &len), GEN_FS_READ);
    std::string text = err.text();
    EXPECT_TRUE(has_regex(text, R"(\(actual == size\) at gen_fs\.cpp \d+)")) << text;
    EXPECT_TRUE(has_regex(text, R"(System read call error : Is a directory at gen_fs\.cpp \d+)")) << text;
    EXPECT_NE(text.find("file/dir causing error #21 : " + tmp.path()), std::string::npos) << text;

    EXPECT_EQ(gen__fs_file_read(nullptr, &buf, &len), GEN_FS_INTERNAL);
    // The checks accept pointers above 1000, so 1000 itself is the largest value they refuse.
    EXPECT_EQ(gen__fs_file_read(missing.c_str(), (char **)1000, &len), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(((ullong)(path) > 1000) && ((ullong)(buf_p) > 1000)) at gen_fs.cpp"),
              std::string::npos);
    // Outputs are untouched on failure.
    EXPECT_EQ(buf, (char *)&tmp);
    EXPECT_EQ(len, 77);
}

// Separates the stages at which writing can fail: opening, with the parent directory missing; the
// transfer, with a full device; and the arguments, before any file is touched.
TEST(FsFileIo, WriteFailures)
{
    TempDir tmp;
    std::string bad = tmp.file("no/such/dir/f");
    FdCapture err(2);
    EXPECT_EQ(gen__fs_file_write(bad.c_str(), "x", 1), GEN_FS_NO_WRITE_OPEN);
    std::string text = err.text();
    EXPECT_TRUE(has_regex(text, R"(\(fd >= 0\) at gen_fs\.cpp \d+)")) << text;
    EXPECT_TRUE(has_regex(text, R"(System open call error : No such file or directory at gen_fs\.cpp \d+)")) << text;
    EXPECT_NE(text.find("file/dir causing error #2 : " + bad), std::string::npos) << text;

    EXPECT_EQ(gen__fs_file_write("/dev/full", "x", 1), GEN_FS_WRITE);
    EXPECT_TRUE(has_regex(err.text(), R"(System write call error : No space left on device at gen_fs\.cpp \d+)"));
    // Null data is refused when the length is not 0. An empty write from null is valid, as the
    // test of the empty file shows.
    EXPECT_EQ(gen__fs_file_write(tmp.file("f").c_str(), nullptr, 3), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_file_write(tmp.file("f").c_str(), "x", -1), GEN_FS_INTERNAL);
}

// Four operations run while both faults are on: write, read, copy and the ASCII test. Each has to
// repeat interrupted calls and go on after short ones; a single missing loop would lose or repeat
// bytes, which the comparison with data shows.
TEST(FsFileIo, ShortAndInterruptedTransfersAreContinued)
{
    TempDir tmp;
    std::string data;
    // The pattern repeats after 26 bytes, and 4099 is not a multiple of 26, so a piece written at
    // the wrong place would not line up with the expected text.
    for (int i = 0; i < 100000; ++i)
        data += (char)('a' + i % 26);
    std::string path = tmp.file("pieces.bin");
    std::string copy = tmp.file("pieces.copy");
    char *buf = nullptr;
    int len = 0;
    unsigned char ascii = 0;
    // Every call moves at most 4099 bytes, and every other one is
    // interrupted before it moves any.
    g_write_chunk = 4099;
    g_read_chunk = 4099;
    int st_write = gen__fs_file_write(path.c_str(), data.data(), (int)data.size());
    int st_read = gen__fs_file_read(path.c_str(), &buf, &len);
    int st_copy = gen__fs_copy_file(path.c_str(), copy.c_str());
    int st_ascii = gen__fs_is_ascii_file(path.c_str(), &ascii);
    // Both faults are switched off before anything is compared, because read_file and the test
    // framework use the same read and write. That is why the statuses are kept in variables and
    // judged only now.
    g_write_chunk = 0;
    g_read_chunk = 0;
    // Shows that the fault was really in force. At 4099 bytes a call, 100000 bytes take 25
    // transfers, and an interrupted call comes before each, so the counters lie well above 20.
    EXPECT_GT(g_read_calls.load(), 20);
    EXPECT_GT(g_write_calls.load(), 20);
    ASSERT_EQ(st_write, 0);
    EXPECT_EQ(gentest::read_file(path), data);
    ASSERT_EQ(st_read, 0);
    ASSERT_EQ(len, (int)data.size());
    EXPECT_EQ(std::string(buf, len), data);
    gen__mem_free(buf, 1, __FILE__, __LINE__);
    EXPECT_EQ(st_copy, 0);
    EXPECT_EQ(gentest::read_file(copy), data);
    EXPECT_EQ(st_ascii, 0);
    EXPECT_EQ(ascii, 1);
}

TEST(FsFileIo, WriteStoppedByTheFileSizeLimitFails)
{
    // Root can write anywhere: the file size limit makes the write come up
    // short (and the next one fail) for every user.
    TempDir tmp;
    std::string path = tmp.file("limited");
    std::string data(3000, 'x');
    // The limit cannot be taken back once the hard value is lowered, unless the process is
    // privileged, so it is set in a child that ends right after the call.
    ChildRun run = run_in_child(
        [&] {
            // Passing the limit normally kills the process with SIGXFSZ. With the signal ignored,
            // write returns the error EFBIG, errno 27, and the library gets the chance to report
            // it.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {1000, 1000};
            setrlimit(RLIMIT_FSIZE, &rl);
            return std::vector<int>{gen__fs_file_write(path.c_str(), data.data(), (int)data.size())};
        },
        30);
    ASSERT_TRUE(run.exited) << run.err;
    ASSERT_EQ(run.values.size(), 1u);
    EXPECT_EQ(run.values[0], GEN_FS_WRITE);
    EXPECT_TRUE(has_regex(run.err, R"(\(actual == size\) at gen_fs\.cpp \d+)")) << run.err;
    EXPECT_TRUE(has_regex(run.err, R"(System write call error : File too large at gen_fs\.cpp \d+)")) << run.err;
    EXPECT_NE(run.err.find("file/dir causing error #27 : " + path), std::string::npos) << run.err;
    // The first 1000 of the 3000 bytes are in the file: this function writes straight into its
    // target. Compare the copy function, whose failed transfer is expected to leave the old target
    // whole.
    EXPECT_EQ(gentest::read_file(path), std::string(1000, 'x'));
}

// Type 0 stands for a missing path, 2 for a directory and 1 for anything else that was tried, the
// device /dev/null included. A size that cannot be given is -1, which also covers a null path.
TEST(FsFileIo, SizeAndType)
{
    TempDir tmp;
    std::string f = tmp.write("f", "12345");
    EXPECT_EQ(gen__fs_file_size(f.c_str()), 5);
    EXPECT_EQ(gen__fs_file_size(tmp.file("missing").c_str()), -1);
    EXPECT_EQ(gen__fs_file_size(nullptr), -1);
    // A directory has the size its file system reports for it.
    EXPECT_EQ(gen__fs_file_size(tmp.path().c_str()), (int)stat_of(tmp.path()).st_size);
    EXPECT_EQ(gen__fs_file_type(f.c_str()), 1);
    EXPECT_EQ(gen__fs_file_type(tmp.path().c_str()), 2);
    EXPECT_EQ(gen__fs_file_type(tmp.file("missing").c_str()), 0);
    EXPECT_EQ(gen__fs_file_type("/dev/null"), 1);

    // A sparse file beyond the signed 32-bit count has no size here, and
    // reading it whole is refused instead of wrapping the length.
    std::string big = tmp.file("big");
    int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The cast comes before the addition, since INT_MAX + 10 would overflow an int. The file has a
    // length but no blocks, so it takes hardly any space where sparse files are supported.
    if (ftruncate(fd, (off_t)INT_MAX + 10) != 0) {
        close(fd);
        GTEST_SKIP() << "the file system cannot hold a sparse 2 GiB file";
    }
    close(fd);
    EXPECT_EQ(gen__fs_file_size(big.c_str()), -1);
    char *buf = nullptr;
    FdCapture err(2);
    // Refused at the size check, before any buffer is allocated, so buf is still null afterwards.
    EXPECT_EQ(gen__fs_file_read(big.c_str(), &buf, nullptr), GEN_FS_NO_SIZE);
    EXPECT_EQ(buf, nullptr);
    EXPECT_TRUE(has_regex(err.text(), R"(\(st\.st_size <= kMaxFileSize\) at gen_fs\.cpp \d+)")) << err.text();
}

// ---------------------------------------------------------------------------
// The line reader
// ---------------------------------------------------------------------------

namespace {

// Bundles the three things a series of gen__fs_read_line calls works on: the stream, the line
// buffer and its size. The library enlarges the buffer and updates the size through the pointers,
// so all calls for one stream have to pass the same pair.
struct LineReader {
    FILE *fp = nullptr;
    // Null together with size 0 asks the library to allocate the first buffer. It is reused by
    // later calls, so a line has to be compared or copied before next() is called again.
    char *line = nullptr;
    int size = 0;
    // A failed open leaves fp null and the destructor then skips the close. Tests that care assert
    // on fp before reading.
    explicit LineReader(const std::string &path) { fp = gen__fs_fopen(path.c_str(), "r", "t.c", 1); }
    // Releases both on every way out of a test, including a failed ASSERT. The buffer is checked
    // on its own, since a read that was refused may have left none.
    ~LineReader()
    {
        if (fp)
            gen__fs_fclose(fp, "t.c", 2);
        if (line)
            gen__mem_free(line, 1, __FILE__, __LINE__);
    }
    // Returns the status only; the text is in line and the capacity in size. At the end of the
    // file the status is still 0 and the line is empty, while a real empty line in the file would
    // be "\n".
    int next() { return gen__fs_read_line(fp, &line, &size); }
};

}  // namespace

// Lengths just below and just above a full buffer decide whether the terminating zero is counted.
// 255 characters and the zero fill 256 bytes exactly; 256 characters need 257, so the buffer grows
// by one step to 512.
TEST(FsReadLine, LinesOfAnyLength)
{
    TempDir tmp;
    std::string l300 = std::string(299, 'a') + "\n";
    std::string l255 = std::string(254, 'b') + "\n";   // exactly fills 256 bytes
    std::string l256 = std::string(255, 'c') + "\n";   // one byte more
    std::string huge = std::string(200000, 'h') + "\n";
    std::string path = tmp.write("lines", "short\n" + l255 + l256 + l300 + huge + "last");
    LineReader r(path);
    ASSERT_NE(r.fp, nullptr);

    ASSERT_EQ(r.next(), 0);
    EXPECT_STREQ(r.line, "short\n");
    EXPECT_EQ(r.size, 256);
    ASSERT_EQ(r.next(), 0);
    EXPECT_EQ(std::string(r.line), l255);
    EXPECT_EQ(r.size, 256);
    ASSERT_EQ(r.next(), 0);
    EXPECT_EQ(std::string(r.line), l256);
    EXPECT_EQ(r.size, 512);
    ASSERT_EQ(r.next(), 0);
    EXPECT_EQ(std::string(r.line), l300);
    // 300 characters and the zero fit into the 512 bytes left from the line before, so the size
    // must not change.
    EXPECT_EQ(r.size, 512);
    ASSERT_EQ(r.next(), 0);
    EXPECT_EQ(std::string(r.line), huge);
    // The huge line needs 200002 bytes with its zero. The smallest multiple of 256 that holds it
    // is 200192; the test accepts any larger multiple as well and so leaves the growth strategy
    // open.
    EXPECT_EQ(r.size % 256, 0);
    EXPECT_GT(r.size, 200001);
    // The last line has no line feed; after it the end of file is an empty line.
    ASSERT_EQ(r.next(), 0);
    EXPECT_STREQ(r.line, "last");
    ASSERT_EQ(r.next(), 0);
    EXPECT_STREQ(r.line, "");
    ASSERT_EQ(r.next(), 0);
    EXPECT_STREQ(r.line, "");
}

// Here the buffer has to be created and enlarged within one call. The 301 bytes needed exceed the
// first 256, and one more step gives 512.
TEST(FsReadLine, FirstReadOf300BytesGrowsTo512)
{
    TempDir tmp;
    std::string l300 = std::string(299, 'z') + "\n";
    LineReader r(tmp.write("one", l300 + "x\n"));
    ASSERT_EQ(r.next(), 0);
    EXPECT_EQ(std::string(r.line), l300);
    EXPECT_EQ(r.size, 512);
    ASSERT_EQ(r.next(), 0);
    EXPECT_STREQ(r.line, "x\n");
}

TEST(FsReadLine, CallerBufferAndBadArguments)
{
    TempDir tmp;
    LineReader r(tmp.write("f", "abcdefghij\n"));
    // A buffer supplied by the caller has to come from the library's allocator, because the
    // library may replace it while growing and the destructor releases it with gen__mem_free.
    r.line = static_cast<char *>(gen__mem_malloc(4, 1, __FILE__, __LINE__));
    r.size = 4;
    ASSERT_EQ(r.next(), 0);
    EXPECT_STREQ(r.line, "abcdefghij\n");
    // Growth adds 256 to whatever size the caller began with: 4 + 256 = 260. The sizes are
    // multiples of 256 only when the library made the first buffer.
    EXPECT_EQ(r.size, 260);

    // A buffer of one byte holds no text at all; it grows like any other.
    gen__mem_free(r.line, 1, __FILE__, __LINE__);
    r.line = static_cast<char *>(gen__mem_malloc(1, 1, __FILE__, __LINE__));
    r.size = 1;
    // Goes back to the start of the file, so that the same line can be read into the new one-byte
    // buffer.
    rewind(r.fp);
    ASSERT_EQ(r.next(), 0);
    EXPECT_STREQ(r.line, "abcdefghij\n");
    // 1 + 256 = 257, the same rule as above.
    EXPECT_EQ(r.size, 257);

    FdCapture err(2);
    int size = 0;
    // Local copies are passed to the failing calls, so r.line stays the one owner of the buffer. A
    // size of 0 is valid only together with a null line; with a real buffer it is refused.
    char *line = r.line;
    EXPECT_EQ(gen__fs_read_line(r.fp, &line, &size), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(((ullong)(*line_p) > 1000) && *len_p > 0) at gen_fs.cpp"), std::string::npos);
    EXPECT_EQ(gen__fs_read_line(nullptr, &line, &size), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(((ullong)(fp) > 1000) && ((ullong)(line_p) > 1000) && "
                              "((ullong)(len_p) > 1000)) at gen_fs.cpp"),
              std::string::npos)
        << err.text();
}

// The end of the file and a failed read both leave an empty line. The status is what tells them
// apart: 0 for the end, GEN_FS_READ for an error, so a loop that stops at an empty line has to
// look at it.
TEST(FsReadLine, ReadErrorIsNotEndOfFile)
{
    TempDir tmp;
    // A directory opens as a stream here but every read fails.
    LineReader r(tmp.path());
    ASSERT_NE(r.fp, nullptr);
    FdCapture err(2);
    EXPECT_EQ(r.next(), GEN_FS_READ);
    EXPECT_STREQ(r.line, "");
    EXPECT_TRUE(has_regex(err.text(), R"(System fgets call error : Is a directory at gen_fs\.cpp \d+)"))
        << err.text();
}

// ---------------------------------------------------------------------------
// File tests and names
// ---------------------------------------------------------------------------

TEST(FsFileTests, AsciiSamplesSkipTheGaps)
{
    TempDir tmp;
    // Each offset places one byte of 0x80 into 100000 letters, and -1 places none. The results
    // show that only parts are examined: bytes 0, 4999, 26000 and 75000 are noticed, while 5000,
    // 10000, 24999 and 99999 are passed over. A flag of 1 is therefore no statement about the
    // whole file.
    struct Case { int offset; unsigned char ascii; } cases[] = {
        {-1, 1}, {0, 0}, {4999, 0}, {5000, 1}, {10000, 1}, {24999, 1}, {26000, 0}, {99999, 1}, {75000, 0},
    };
    for (const auto &c : cases) {
        std::string data(100000, 'a');
        if (c.offset >= 0)
            data[c.offset] = '\x80';
        std::string path = tmp.write("s", data);
        // Neither 0 nor 1, so the flag must have been written by the call.
        unsigned char flag = 7;
        ASSERT_EQ(gen__fs_is_ascii_file(path.c_str(), &flag), 0) << c.offset;
        EXPECT_EQ(flag, c.ascii) << c.offset;
    }
    unsigned char flag = 7;
    EXPECT_EQ(gen__fs_is_ascii_file(tmp.write("e", "").c_str(), &flag), 0);
    // With no bytes to object to, an empty file counts as ASCII.
    EXPECT_EQ(flag, 1);
    flag = 7;
    EXPECT_EQ(gen__fs_is_ascii_file(tmp.path().c_str(), &flag), GEN_FS_NOT_FILE);
    // A path that is not a regular file fails and still sets the flag, to 0. The ReadFailures test
    // expects the opposite of its function, whose outputs stay untouched.
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(gen__fs_is_ascii_file(tmp.file("missing").c_str(), &flag), GEN_FS_NOT_FILE);
    FdCapture err(2);
    EXPECT_EQ(gen__fs_is_ascii_file(tmp.file("e").c_str(), nullptr), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(((ullong)(path) > 1000) && ((ullong)(is_ascii) > 1000)) at gen_fs.cpp"),
              std::string::npos);
}

// The accepted names consist of printable ASCII without spaces and have 1 to 255 characters. The
// table tries each limit: 255 against 256 characters, the empty name, tab, line feed, 0x7F and
// bytes above it.
TEST(FsFileTests, ValidFileNames)
{
    struct Case { std::string name; int valid; } cases[] = {
        {"a.txt", 1}, {"a b", 0}, {"", 0}, {"tab\tx", 0}, {"new\nline", 0}, {"\x7f", 0},
        {"caf\xc3\xa9", 0}, {std::string(255, 'n'), 1}, {std::string(256, 'n'), 0}, {"!#$%&()", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gen__fs_val_filename(c.name.c_str()), c.valid) << c.name;
    FdCapture err(2);
    // A null pointer gives an error status and not 0, so a caller that only tests for nonzero
    // would take it for a valid name.
    EXPECT_EQ(gen__fs_val_filename(nullptr), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(((ullong)(name) > 1000)) at gen_fs.cpp"), std::string::npos) << err.text();
}

// What counts is whether both paths lead to one file, not how they are written or what they
// contain. "f" and "./f" are the same, while "f" and "g" with equal content are not. A missing
// file is simply not the same, without an error.
TEST(FsFileTests, SameFile)
{
    TempDir tmp;
    std::string f = tmp.write("f", "x");
    tmp.write("g", "x");
    unsigned char same = 9;
    EXPECT_EQ(gen__fs_same(f.c_str(), f.c_str(), &same), 0);
    EXPECT_EQ(same, 1);
    EXPECT_EQ(gen__fs_same(f.c_str(), (tmp.path() + "/./f").c_str(), &same), 0);
    EXPECT_EQ(same, 1);
    EXPECT_EQ(gen__fs_same(f.c_str(), tmp.file("g").c_str(), &same), 0);
    EXPECT_EQ(same, 0);
    EXPECT_EQ(gen__fs_same(f.c_str(), tmp.file("missing").c_str(), &same), 0);
    EXPECT_EQ(same, 0);
    EXPECT_EQ(gen__fs_same(f.c_str(), nullptr, &same), GEN_FS_INTERNAL);
}

TEST(FsDirs, InitialDirectory)
{
    TempDir tmp;
    // Filled with "junk" to show that the call writes an empty string as long as no initial
    // directory has been set. That state exists only in a process in which nothing has set it
    // before.
    char buf[512] = "junk";
    EXPECT_EQ(gen__fs_get_init_path(buf), 0);
    EXPECT_STREQ(buf, "");

    char old[4096];
    // The working directory belongs to the whole process, so it is saved here and restored before
    // the last comparisons; the other tests would otherwise run inside tmp.
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    EXPECT_EQ(std::string(gen__fs_getcwd()), tmp.path());
    EXPECT_EQ(gen__fs_set_init_path(), 0);
    ASSERT_EQ(chdir("/"), 0);
    // Setting it a second time replaces the first value: root receives "/" although tmp had been
    // recorded before. The third call changes it back.
    EXPECT_EQ(gen__fs_set_init_path(), 0);
    char root[512];
    EXPECT_EQ(gen__fs_get_init_path(root), 0);
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    EXPECT_EQ(gen__fs_set_init_path(), 0);
    EXPECT_EQ(gen__fs_get_init_path(buf), 0);
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(std::string(buf), tmp.path());
    EXPECT_STREQ(root, "/");
    EXPECT_EQ(gen__fs_get_init_path(nullptr), GEN_FS_INTERNAL);
}

// ---------------------------------------------------------------------------
// Directory listing, search and tree walk
// ---------------------------------------------------------------------------

// Entries of a listing can be made to change between the listing and their
// examination: when the library's listing hands out the entry named
// g_race_name, g_race_action runs once.
static std::string g_race_name;
// Runs when the entry has already been read from the directory but has not yet been handed to the
// caller. That is the moment another process could change it, reproduced here without timing or
// threads.
static std::function<void()> g_race_action;

// Takes the place of the C library's readdir for the program, like read and write above. With no
// action set it only passes the entry on.
extern "C" struct dirent *readdir(DIR *d)
{
    using readdir_fn = struct dirent *(*)(DIR *);
    static readdir_fn real = reinterpret_cast<readdir_fn>(dlsym(RTLD_NEXT, "readdir"));
    struct dirent *e = real(d);
    // The action is tested before the names are compared, so an old value in g_race_name has no
    // effect once its action has run.
    if (e && g_race_action && g_race_name == e->d_name) {
        // Moved into a local variable and cleared before it runs. A second listing, or a readdir
        // made by the action itself, then finds nothing to do, and the explicit null is needed
        // because a moved-from function object has no defined content.
        auto action = std::move(g_race_action);
        g_race_action = nullptr;
        action();
    }
    return e;
}

namespace {

// The names of a list (a tracked block of 4-byte alignment: read by copy),
// releasing it.
std::vector<std::string> take_list(char **list, int num)
{
    // Takes over a list as the library returns it. Each name is a block of its own and the array
    // another, so all of them are released here, and the caller keeps plain strings.
    std::vector<std::string> out;
    for (int i = 0; i < num; ++i) {
        char *p;
        // A direct list[i] would read a pointer at an address that may not be aligned for it.
        // Copying the bytes has no such requirement.
        memcpy(&p, list + i, sizeof p);
        out.emplace_back(p);
        gen__mem_free(p, 1, __FILE__, __LINE__);
    }
    // An empty listing comes as a null array with the count 0. The loop is then skipped and there
    // is nothing to release.
    if (list)
        gen__mem_free(list, 1, __FILE__, __LINE__);
    return out;
}

// Wraps gen__fs_dir for the tests below: it checks the rules about the outputs on every call,
// converts the list and releases it. The status goes to st if the caller wants it; otherwise a
// failure looks like an empty listing.
std::vector<std::string> dir_names(const std::string &path, const char *pattern, int kind, int *st = nullptr)
{
    // The address of an unrelated object serves as a marker. If it is still there afterwards, the
    // library did not touch the output, which is right for refused arguments and wrong in every
    // other case.
    char **list = (char **)&g_race_name;
    int num = -1;
    int s = gen__fs_dir(path.c_str(), pattern, &list, &num, kind);
    if (st)
        *st = s;
    if (s != 0) {
        // A failed argument check leaves the outputs alone; other failures
        // clear them.
        EXPECT_EQ(list, s == GEN_FS_INTERNAL ? (char **)&g_race_name : nullptr);
        EXPECT_EQ(num, s == GEN_FS_INTERNAL ? -1 : 0);
        return {};
    }
    // No names means no array: the library must not return an empty allocation that callers would
    // have to remember to release.
    if (num == 0) {
        EXPECT_EQ(list, nullptr);
    }
    return take_list(list, num);
}

using Names = std::vector<std::string>;

// Existing directories are no error, so it can be called again for overlapping paths.
void mkdir_p(const std::string &p) { std::filesystem::create_directories(p); }

// The walk's records with their paths.
struct Tree {
    // Owned by this object once a walk has filled it, also when the walk failed after making some
    // records.
    gen_fs_parse_dir_rec *recs = nullptr;
    int num = 0;
    int st = 0;
    Tree() = default;
    // A copy would hold the same pointer and release the records twice.
    Tree(const Tree &) = delete;
    ~Tree()
    {
        if (recs)
            gen__mem_free(recs, 1, __FILE__, __LINE__);
    }
    // Asks the library to build the path from the chain of parents and copies it into a string,
    // since the returned block has to be released. The path begins with the name of the root, for
    // example "r/d/g". A failure is reported and gives an empty string.
    std::string path(int i) const
    {
        char *p = nullptr;
        EXPECT_EQ(gen__fs_parse_dir_get_path(recs, num, i, &p), 0);
        std::string s = p ? p : "";
        if (p)
            gen__mem_free(p, 1, __FILE__, __LINE__);
        return s;
    }
    // Builds the path of each record until one matches, which is slow but fine for the small trees
    // used here. It returns -1 for a missing path, so tests assert on the result before they use
    // it as an index.
    int find(const std::string &p) const
    {
        for (int i = 0; i < num; ++i)
            if (path(i) == p)
                return i;
        return -1;
    }
    // The shape every walk has: ids are indexes, each record's parent is the
    // nearest earlier directory one level up (pre-order), and within a
    // directory its non-directories come before its directories.
    void check_shape() const
    {
        // An assertion and not an expectation, because the lines after it read record 0.
        ASSERT_GT(num, 0);
        EXPECT_EQ(recs[0].id, 0);
        EXPECT_EQ(recs[0].level, 0);
        EXPECT_EQ(recs[0].parent_id, -1);
        // Holds the ids of the directories from the root down to the current place. Its length is
        // the deepest level the next record may have. After the root it is {0}; a directory with
        // id 3 on level 1 makes it {0, 3}, and its children have level 2.
        std::vector<int> open_dirs = {0};   // the chain of directories above
        // Remembers for each directory whether one of its subdirectories has been met, after which
        // no more plain files may follow in it.
        std::vector<bool> saw_dir(num, false);
        for (int i = 1; i < num; ++i) {
            const auto &r = recs[i];
            EXPECT_EQ(r.id, i);
            ASSERT_GE(r.level, 1);
            // Must hold before the resize below. A larger level would make resize fill up with
            // zeros, and the root would then pass for the parent.
            ASSERT_LE((size_t)r.level, open_dirs.size()) << i;
            // Cuts the chain back to the ancestors of this record. When a walk returns from level
            // 3 to level 1, only the root remains and is the expected parent.
            open_dirs.resize(r.level);
            EXPECT_EQ(r.parent_id, open_dirs.back()) << i;
            EXPECT_TRUE(recs[r.parent_id].is_dir);
            if (r.is_dir) {
                saw_dir[r.parent_id] = true;
                open_dirs.push_back(i);
            } else {
                // Files first, then directories: once a directory has appeared under this parent,
                // a file is out of order.
                EXPECT_FALSE(saw_dir[r.parent_id]) << "file after a directory at " << i;
            }
        }
        // A directory's size is the sum of its children's.
        std::vector<int64_t> sums(num, 0);
        // Adds just the direct children, because the size of a child directory already contains
        // everything below it. The root has no parent and is left out. The sums are 64-bit, so the
        // check itself does not overflow where the records are capped.
        for (int i = num - 1; i > 0; --i)
            sums[recs[i].parent_id] += recs[i].size;
        for (int i = 0; i < num; ++i) {
            if (recs[i].is_dir) {
                // A record holds 32 bits, so a larger sum is expected as INT32_MAX and not as a
                // wrapped number.
                EXPECT_EQ(recs[i].size, std::min<int64_t>(sums[i], INT32_MAX)) << i;
            }
        }
    }
};

// Works on a copy, since the library removes a trailing separator from the path in place and
// therefore needs writable characters. The status, the records and the count all go into t, which
// should be fresh.
void walk(Tree &t, const std::string &root, int limit)
{
    std::string p = root;
    t.st = gen__fs_parse_dir_ml(p.data(), limit, &t.recs, &t.num);
}

// The fixture tree:
//   r/f (10)  r/.hidden (1)  r/d/g (20)  r/d/h (5)  r/d/e/ (empty)
//   r/d/e2/deep/z (7)  r/b/x (3)
struct Fixture {
    // Declared before root, whose initialiser uses it: members are initialised in the order of
    // their declaration.
    TempDir tmp;
    std::string root = tmp.file("r");
    Fixture()
    {
        tmp.write("r/f", std::string(10, 'f'));
        tmp.write("r/.hidden", "h");
        tmp.write("r/d/g", std::string(20, 'g'));
        tmp.write("r/d/h", std::string(5, 'h'));
        // The empty directory is made separately, since there is no file in it whose path would
        // bring it into being.
        mkdir_p(tmp.file("r/d/e"));
        tmp.write("r/d/e2/deep/z", std::string(7, 'z'));
        tmp.write("r/b/x", "xxx");
    }
};

// Expected record, identified by its path. The tests look each one up instead of comparing
// positions, because the order of entries within a directory depends on the file system.
struct Expect { const char *path; bool dir; int size; int level; };
// Directory sizes are the sums of what lies below: r/d has 20 + 5 + 0 + 7 = 32, and r has 10 + 1 +
// 32 + 3 = 46. A change to the files in Fixture has to be repeated here.
const Expect kFixture[] = {
    {"r", true, 46, 0},          {"r/f", false, 10, 1},         {"r/.hidden", false, 1, 1},
    {"r/d", true, 32, 1},        {"r/d/g", false, 20, 2},       {"r/d/h", false, 5, 2},
    {"r/d/e", true, 0, 2},       {"r/d/e2", true, 7, 2},        {"r/d/e2/deep", true, 7, 3},
    {"r/d/e2/deep/z", false, 7, 4}, {"r/b", true, 3, 1},        {"r/b/x", false, 3, 2},
};

}  // namespace

// The names come back in byte order, so those beginning with "." stand before the letters. The
// plain kind leaves out both directories and names with a leading dot, while the files kind keeps
// ".dot".
TEST(FsDir, SortedFilteredByKind)
{
    TempDir tmp;
    for (const char *n : {"b", "a", "c", ".dot"})
        tmp.write(std::string("L/") + n, "x");
    mkdir_p(tmp.file("L/sub"));
    mkdir_p(tmp.file("L/.cfg"));
    std::string d = tmp.file("L");
    EXPECT_EQ(dir_names(d, "*", GEN_FS_DIR_ALL), (Names{".cfg", ".dot", "a", "b", "c", "sub"}));
    EXPECT_EQ(dir_names(d, "*", GEN_FS_DIR_FILES), (Names{".dot", "a", "b", "c"}));
    EXPECT_EQ(dir_names(d, "*", GEN_FS_DIR_DIRS), (Names{".cfg", "sub"}));
    EXPECT_EQ(dir_names(d, "*", GEN_FS_DIR_PLAIN), (Names{"a", "b", "c"}));
    // Values outside the known kinds, 9 and -1, behave like the kind for all entries, and an empty
    // pattern like "*".
    EXPECT_EQ(dir_names(d, "*", 9), (Names{".cfg", ".dot", "a", "b", "c", "sub"}));
    EXPECT_EQ(dir_names(d, "", -1), (Names{".cfg", ".dot", "a", "b", "c", "sub"}));
}

// Two languages of patterns. Without "~" the text is a wildcard that has to cover the whole name
// and ignores case. With "~" the rest is a regular expression that is searched for with regard to
// case, so "~^AB" finds ABD but not abc.
TEST(FsDir, NamePatterns)
{
    TempDir tmp;
    for (const char *n : {"Top.GBR", "top.drl", "bottom.gbr", "abc", "ABD", "x.gbr.bak"})
        tmp.write(std::string("P/") + n, "x");
    std::string d = tmp.file("P");
    // "x.gbr.bak" is missing because the pattern has to reach the end of the name. "Top.GBR" comes
    // first because capital letters precede small ones in byte order.
    EXPECT_EQ(dir_names(d, "*.gbr", 0), (Names{"Top.GBR", "bottom.gbr"}));
    EXPECT_EQ(dir_names(d, "top*", 0), (Names{"Top.GBR", "top.drl"}));
    EXPECT_EQ(dir_names(d, "abc", 0), (Names{"abc"}));
    EXPECT_EQ(dir_names(d, "ABC", 0), (Names{"abc"}));
    EXPECT_EQ(dir_names(d, "~^AB", 0), (Names{"ABD"}));
    EXPECT_EQ(dir_names(d, "~\\.gbr$", 0), (Names{"bottom.gbr"}));
    EXPECT_EQ(dir_names(d, "*o*.*", 0), (Names{"Top.GBR", "bottom.gbr", "top.drl"}));
    EXPECT_EQ(dir_names(d, "nothing*", 0), Names{});
    // An expression that cannot be compiled matches nothing.
    EXPECT_EQ(dir_names(d, "~(", 0), Names{});
}

// An empty directory is a success without names, while a missing one is an error without names, so
// the status must be looked at. Errno 2 stands for the missing path and 20, ENOTDIR, for a plain
// file.
TEST(FsDir, EmptyMissingAndBadArguments)
{
    TempDir tmp;
    mkdir_p(tmp.file("empty"));
    int st = -1;
    EXPECT_EQ(dir_names(tmp.file("empty"), "*", 0, &st), Names{});
    EXPECT_EQ(st, 0);

    FdCapture err(2);
    std::string missing = tmp.file("missing");
    EXPECT_EQ(dir_names(missing, "*", 0, &st), Names{});
    EXPECT_EQ(st, GEN_FS_NO_LIST);
    EXPECT_NE(err.text().find("file/dir causing error #2 : " + missing), std::string::npos) << err.text();
    // A file is not a directory to list.
    std::string file = tmp.write("plain", "x");
    EXPECT_EQ(dir_names(file, "*", 0, &st), Names{});
    EXPECT_EQ(st, GEN_FS_NO_LIST);
    EXPECT_NE(err.text().find("file/dir causing error #20 : " + file), std::string::npos) << err.text();

    // The first length that is refused; a path may have at most 511 characters. Such a path counts
    // as a bad argument and leaves the outputs alone, which dir_names checks.
    std::string long_path(512, 'p');
    EXPECT_EQ(dir_names(long_path, "*", 0, &st), Names{});
    EXPECT_EQ(st, GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(len < 512) at gen_fs.cpp"), std::string::npos);
    char **list;
    int num;
    EXPECT_EQ(gen__fs_dir(tmp.path().c_str(), nullptr, &list, &num, 0), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(path != ((void *)0) && name != ((void *)0) && list != ((void *)0) && "
                              "num_list != ((void *)0)) at gen_fs.cpp"),
              std::string::npos)
        << err.text();
}

// The kind of an entry is decided by what it is when it is examined, not by what it was when the
// directory was read. The action set below changes the entry between these two moments.
TEST(FsDir, EntryReplacedOrGoneBeforeItIsExamined)
{
    TempDir tmp;
    tmp.write("R/keep", "x");
    std::string victim = tmp.write("R/victim", "x");
    std::string d = tmp.file("R");
    // Listed as a file, a directory by the time it is examined.
    auto swap_to_dir = [victim] {
        unlink(victim.c_str());
        mkdir(victim.c_str(), 0755);
    };
    // The name is set before the action, so the hook is not armed with an old name.
    g_race_name = "victim";
    g_race_action = swap_to_dir;
    EXPECT_EQ(dir_names(d, "*", GEN_FS_DIR_FILES), (Names{"keep"}));
    // The action has already run in the call above, so this is an ordinary listing that sees the
    // new directory.
    EXPECT_EQ(dir_names(d, "*", GEN_FS_DIR_DIRS), (Names{"victim"}));
    rmdir(victim.c_str());
    // An entry gone by then is kept.
    tmp.write("R/victim", "x");
    g_race_action = [victim] { unlink(victim.c_str()); };
    // Although only directories were asked for, the vanished entry is in the result: its kind can
    // no longer be found out and it is not dropped.
    EXPECT_EQ(dir_names(d, "*", GEN_FS_DIR_DIRS), (Names{"victim"}));
    // Clears the action in case the name was not met, so that it cannot run in a later test after
    // this directory is gone.
    g_race_action = nullptr;
}

// The search tests the name of the root and of each directory as well as the files. It returns the
// first match in the order the file system lists the entries, which is not sorted.
TEST(FsFind, DepthFirstInListingOrder)
{
    TempDir tmp;
    tmp.write("r/a/x", "1");
    tmp.write("r/b/x", "2");
    tmp.write("r/c/deep/y", "3");
    std::string r = tmp.file("r");
    // Which of a and b the listing gives first decides the result.
    std::string first;
    // Finds that order with a separate iteration. Nothing changes the directory in between, so the
    // library is expected to meet a and b in the same sequence.
    for (auto &e : std::filesystem::directory_iterator(r)) {
        std::string n = e.path().filename();
        if (n == "a" || n == "b") {
            first = n;
            break;
        }
    }
    char found[512] = "";
    EXPECT_EQ(gen__fs_find(r.c_str(), "x", found), 0);
    EXPECT_EQ(std::string(found), r + "/" + first + "/x");
    EXPECT_EQ(gen__fs_find(r.c_str(), "y", found), 0);
    EXPECT_EQ(std::string(found), r + "/c/deep/y");
    EXPECT_EQ(gen__fs_find(r.c_str(), "deep", found), 0);
    EXPECT_EQ(std::string(found), r + "/c/deep");
    EXPECT_EQ(gen__fs_find(r.c_str(), "r", found), 0);
    EXPECT_EQ(std::string(found), r);

    // The marker shows that a search without a result does not write to the output. The status for
    // "not found" is GEN_FS_NO_SIZE.
    strcpy(found, "unchanged");
    EXPECT_EQ(gen__fs_find(r.c_str(), "nowhere", found), GEN_FS_NO_SIZE);
    EXPECT_STREQ(found, "unchanged");
    // A root that is a file is found only by its own name.
    std::string y = r + "/c/deep/y";
    EXPECT_EQ(gen__fs_find(y.c_str(), "y", found), 0);
    // The name does not match and there is nothing to descend into, so the status differs from the
    // one for a directory without the name.
    EXPECT_EQ(gen__fs_find(y.c_str(), "z", found), GEN_FS_NOT_DIR);
    FdCapture err(2);
    EXPECT_EQ(gen__fs_find(tmp.file("missing").c_str(), "x", found), GEN_FS_NO_STAT);
    EXPECT_TRUE(has_regex(err.text(), R"(\(result != -1\) at gen_fs\.cpp \d+)")) << err.text();
    EXPECT_EQ(gen__fs_find(r.c_str(), "x", nullptr), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(path != ((void *)0) && name != ((void *)0) && npath != ((void *)0)) at"),
              std::string::npos);
}

// The target exists but lies too deep for the path buffer. The branch is reported and skipped, and
// the search ends as if the name were absent, so the output of 512 bytes cannot be overrun.
TEST(FsFind, OverlongChildPathsAreSkipped)
{
    TempDir tmp;
    // A chain of directories whose paths pass 511 characters.
    std::string p = tmp.file("r");
    std::string name(60, 'n');
    // Each round adds 61 characters, the separator and 60 letters, until the path has at least
    // 600. No single component comes near the usual limit of 255.
    while (p.size() < 600)
        p += "/" + name;
    mkdir_p(p);
    // write takes a path relative to the temporary directory, so the directory and the separator
    // after it are cut off first.
    tmp.write(p.substr(tmp.path().size() + 1) + "/target", "x");
    char found[512];
    FdCapture err(2);
    EXPECT_EQ(gen__fs_find(tmp.file("r").c_str(), "target", found), GEN_FS_NO_SIZE);
    EXPECT_NE(err.text().find("(((path)?(int)strlen(path):0) <= (sizeof(new_path)-1)) at gen_fs.cpp"),
              std::string::npos) << err.text();
}

// Links are followed, but a directory that is already on the way from the root must not be entered
// again. Otherwise "a", pointing to its own directory, would give a/a/a and so on.
TEST(FsFind, SymbolicLinkCyclesEnd)
{
    TempDir tmp;
    tmp.write("r/sub/deep/x", "1");
    std::string r = tmp.file("r");
    // Two links to the directory itself, one from below to the root, and
    // one to a directory that is not an ancestor (followed as usual).
    ASSERT_EQ(symlink(".", (r + "/a").c_str()), 0);
    ASSERT_EQ(symlink(".", (r + "/b").c_str()), 0);
    ASSERT_EQ(symlink("../..", (r + "/sub/deep/up").c_str()), 0);
    ASSERT_EQ(symlink("sub/deep", (r + "/side").c_str()), 0);
    // Run under an alarm of 10 seconds, because a cycle that is not recognised would keep the
    // search busy for a very long time or exhaust the stack.
    ChildRun run = run_in_child(
        [&] {
            std::vector<int> out;
            char found[512];
            out.push_back(gen__fs_find(r.c_str(), "absent", found));
            out.push_back(gen__fs_find(r.c_str(), "b", found));
            // strcmp gives 0 for equal texts, so 0 is the good value here as it is for the
            // statuses.
            out.push_back(strcmp(found, (r + "/b").c_str()));
            // The root of a search may itself be a link. It is followed, and the result keeps the
            // path as it was given, with "side" in it.
            out.push_back(gen__fs_find((r + "/side").c_str(), "x", found));
            out.push_back(strcmp(found, (r + "/side/x").c_str()));
            out.push_back(gen__fs_find((r + "/sub/deep/up").c_str(), "nothing", found));
            return out;
        },
        10);
    ASSERT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.err;
    ASSERT_EQ(run.values.size(), 6u);
    EXPECT_EQ(run.values[0], GEN_FS_NO_SIZE);
    EXPECT_EQ(run.values[1], 0);
    EXPECT_EQ(run.values[2], 0);
    EXPECT_EQ(run.values[3], 0);
    EXPECT_EQ(run.values[4], 0);
    // The search that started at a link back to the root ends as well, without finding the name.
    EXPECT_EQ(run.values[5], GEN_FS_NO_SIZE);
}

// Written out in full because with one file and one directory on the first level the order is
// certain. The root has 5 + 7 = 12 bytes, the file f comes before the directory d, and g follows
// its parent directly.
TEST(FsWalk, SmallTreeInPreOrder)
{
    TempDir tmp;
    tmp.write("r/f", "12345");
    tmp.write("r/d/g", "1234567");
    Tree t;
    walk(t, tmp.file("r"), INT_MAX);
    ASSERT_EQ(t.st, 0);
    ASSERT_EQ(t.num, 4);
    struct { const char *name; int parent; int level; bool dir; int size; } want[] = {
        {"r", -1, 0, true, 12}, {"f", 0, 1, false, 5}, {"d", 0, 1, true, 7}, {"g", 2, 2, false, 7},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(t.recs[i].name, want[i].name);
        EXPECT_EQ(t.recs[i].id, i);
        EXPECT_EQ(t.recs[i].parent_id, want[i].parent);
        EXPECT_EQ(t.recs[i].level, want[i].level);
        EXPECT_EQ(t.recs[i].is_dir, want[i].dir ? 1 : 0);
        EXPECT_EQ(t.recs[i].size, want[i].size);
    }
    // Paths start with the last component of the root and not with its absolute path.
    EXPECT_EQ(t.path(3), "r/d/g");
    EXPECT_EQ(t.path(0), "r");

    struct stat st;
    ASSERT_EQ(stat(tmp.file("r/d/g").c_str(), &st), 0);
    // The times are compared as 64-bit numbers of seconds.
    EXPECT_EQ(t.recs[3].mtime, (int64_t)st.st_mtime);
    EXPECT_EQ(t.recs[3].atime, (int64_t)st.st_atime);
    ASSERT_EQ(stat(tmp.file("r/d").c_str(), &st), 0);
    EXPECT_EQ(t.recs[2].mtime, (int64_t)st.st_mtime);
}

TEST(FsWalk, FixtureTreeSizesParentsAndLevels)
{
    Fixture fx;
    Tree t;
    // A trailing separator is removed in place.
    std::string root = fx.root + "/";
    // Called directly instead of through walk, because the changed text of the argument is what
    // the next line examines.
    t.st = gen__fs_parse_dir_ml(root.data(), INT_MAX, &t.recs, &t.num);
    // Compared through c_str(), since the library shortens the text by writing a zero into it. The
    // string object still has its old length.
    EXPECT_STREQ(root.c_str(), fx.root.c_str());
    ASSERT_EQ(t.st, 0);
    ASSERT_EQ(t.num, (int)std::size(kFixture));
    t.check_shape();
    for (const Expect &e : kFixture) {
        int i = t.find(e.path);
        ASSERT_GE(i, 0) << e.path;
        EXPECT_EQ(t.recs[i].is_dir, e.dir ? 1 : 0) << e.path;
        EXPECT_EQ(t.recs[i].size, e.size) << e.path;
        EXPECT_EQ(t.recs[i].level, e.level) << e.path;
    }
    // The unlimited walk is the same.
    Tree u;
    ASSERT_EQ(gen__fs_parse_dir(fx.root.c_str(), &u.recs, &u.num), 0);
    ASSERT_EQ(u.num, t.num);
    // Compares the records byte by byte, the unused rest of each name field included, so both
    // walks have to fill their records in the same way.
    EXPECT_EQ(memcmp(u.recs, t.recs, sizeof(gen_fs_parse_dir_rec) * t.num), 0);
}

// The limit is the deepest level that gets a record. With 1 these are the root, f, .hidden, d and
// b, five in all; with 4 or more it is the complete tree of twelve.
TEST(FsWalk, DepthLimits)
{
    Fixture fx;
    for (int limit : {0, 1, 2, 3, 4, 5}) {
        Tree t;
        walk(t, fx.root, limit);
        ASSERT_EQ(t.st, 0) << limit;
        // Also holds for a cut tree: a directory at the limit has no recorded children, so its
        // size must be 0.
        t.check_shape();
        int expected = 0;
        for (const Expect &e : kFixture)
            expected += e.level <= limit ? 1 : 0;
        EXPECT_EQ(t.num, expected) << limit;
        for (int i = 0; i < t.num; ++i)
            EXPECT_LE(t.recs[i].level, limit);
    }
    Tree t0;
    walk(t0, fx.root, 0);
    ASSERT_EQ(t0.num, 1);
    EXPECT_STREQ(t0.recs[0].name, "r");
    EXPECT_EQ(t0.recs[0].size, 0);   // nothing below was walked
}

// A negative limit bounds the number of records instead of the depth. It is tested only when a
// directory is about to be entered, and an entered directory is recorded completely, so the result
// may exceed the number.
TEST(FsWalk, RecordLimits)
{
    Fixture fx;
    // Entries on disk per directory of the fixture.
    std::map<std::string, int> entries = {{"r", 4}, {"r/d", 4}, {"r/d/e", 0}, {"r/d/e2", 1},
                                          {"r/d/e2/deep", 1}, {"r/b", 1}};
    for (int n : {1, 2, 4, 5, 6, 8, 10, 100}) {
        Tree t;
        walk(t, fx.root, -n);
        ASSERT_EQ(t.st, 0) << n;
        t.check_shape();
        // A directory is entered exactly when the records made so far, its
        // own included, are at most n.
        std::vector<int> children(t.num, 0);
        // Counts the direct children of each record from their parent ids. The root at index 0 has
        // no parent and is skipped.
        for (int i = 1; i < t.num; ++i)
            ++children[t.recs[i].parent_id];
        for (int i = 0; i < t.num; ++i) {
            if (!t.recs[i].is_dir)
                continue;
            std::string p = t.path(i);
            // The record with index i is number i + 1. With -1 the root, number 1, is entered and
            // its four entries are recorded; the directories among them have numbers 4 and 5 and
            // stay closed, so the walk ends with five records.
            int want = i + 1 <= n ? entries[p] : 0;
            EXPECT_EQ(children[i], want) << "limit -" << n << " at " << p;
        }
    }
    Tree all;
    walk(all, fx.root, -100);
    EXPECT_EQ(all.num, (int)std::size(kFixture));
}

TEST(FsWalk, GetPathAndFileName)
{
    Fixture fx;
    Tree t;
    walk(t, fx.root, INT_MAX);
    ASSERT_EQ(t.st, 0);
    int z = t.find("r/d/e2/deep/z");
    ASSERT_GE(z, 0);
    EXPECT_STREQ(t.recs[z].name, "z");

    char name[100] = "";
    EXPECT_EQ(gen__fs_parse_dir_get_file_name((fx.root + "/").c_str(), name), 0);
    EXPECT_STREQ(name, "r");
    // The root of the file system has no last component, so its name is "/" itself.
    EXPECT_EQ(gen__fs_parse_dir_get_file_name("/", name), 0);
    EXPECT_STREQ(name, "/");

    FdCapture err(2);
    EXPECT_EQ(gen__fs_parse_dir_get_file_name(fx.tmp.file("missing").c_str(), name), GEN_FS_NO_STAT);
    EXPECT_EQ(gen__fs_parse_dir_get_file_name(nullptr, name), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(((ullong)(path) > 1000)) at gen_fs.cpp"), std::string::npos);

    // A damaged parent chain is refused.
    std::vector<gen_fs_parse_dir_rec> bad(t.recs, t.recs + t.num);
    // In a proper walk a parent has a smaller index than its child. Pointing to a later record
    // breaks this, and a chain that could go forwards might not end, so the path must not be
    // built.
    bad[z].parent_id = (int16_t)(z + 3);
    char *p = (char *)&bad;
    EXPECT_EQ(gen__fs_parse_dir_get_path(bad.data(), t.num, z, &p), GEN_FS_INTERNAL);
    // A failure does not assign the output: p still holds the marker set above.
    EXPECT_EQ(p, (char *)&bad);
    EXPECT_TRUE(has_regex(err.text(), R"(\(pnf < nf\) at gen_fs\.cpp \d+)")) << err.text();
    // The first index after the records and the one before them are both refused.
    EXPECT_EQ(gen__fs_parse_dir_get_path(t.recs, t.num, t.num, &p), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_parse_dir_get_path(t.recs, t.num, -1, &p), GEN_FS_INTERNAL);
    // The count is not needed.
    EXPECT_EQ(gen__fs_parse_dir_get_path(t.recs, 0, z, &p), 0);
    EXPECT_STREQ(p, "r/d/e2/deep/z");
    gen__mem_free(p, 1, __FILE__, __LINE__);
}

// The name field holds 99 characters and the zero. The cut is reported but the walk succeeds, and
// the size of 3 is still found, so the file was examined by its full name and not by the shortened
// one.
TEST(FsWalk, LongNamesAreCut)
{
    TempDir tmp;
    std::string n150(150, 'q');
    tmp.write("r/" + n150, "abc");
    Tree t;
    FdCapture err(2);
    walk(t, tmp.file("r"), INT_MAX);
    ASSERT_EQ(t.st, 0);
    ASSERT_EQ(t.num, 2);
    EXPECT_EQ(std::string(t.recs[1].name), n150.substr(0, 99));
    EXPECT_EQ(t.recs[1].size, 3);
    EXPECT_NE(err.text().find("(((leaf)?(int)strlen(leaf):0) <= (sizeof(parse_dir[id].name)-1)) at gen_fs.cpp"),
              std::string::npos) << err.text();
}

// Record sizes are 32-bit and stop at INT32_MAX. One file of 3 GiB already exceeds it; the sum of
// r/d adds 1 GiB to a value at the cap, where a wrapping addition would give a negative number.
TEST(FsWalk, SizesSaturateInsteadOfWrapping)
{
    TempDir tmp;
    // Creates an empty file and then extends it without writing, so several gigabytes of length
    // need almost no disk space.
    auto sparse = [&](const std::string &rel, off_t size) {
        std::string p = tmp.write(rel, "");
        ASSERT_EQ(truncate(p.c_str(), size), 0) << "sparse files are needed";
    };
    sparse("r/d/huge", (off_t)3 << 30);       // 3 GiB
    sparse("r/d/big", (off_t)1 << 30);        // 1 GiB
    sparse("r/small", 1000);
    Tree t;
    walk(t, tmp.file("r"), INT_MAX);
    ASSERT_EQ(t.st, 0);
    ASSERT_EQ(t.num, 5);
    EXPECT_EQ(t.recs[t.find("r/d/huge")].size, INT32_MAX);
    EXPECT_EQ(t.recs[t.find("r/d/big")].size, 1 << 30);
    EXPECT_EQ(t.recs[t.find("r/d")].size, INT32_MAX);
    EXPECT_EQ(t.recs[t.find("r/small")].size, 1000);
    // The cap travels upwards: r/d is already at the maximum, and adding the 1000 bytes of "small"
    // must leave the root there too.
    EXPECT_EQ(t.recs[0].size, INT32_MAX);
}

// Ids are 16-bit, so 32766 is the last one in use and a walk holds 32767 records. Both sides of
// the limit are tried: a tree that fits exactly, and the same tree with one more file.
TEST(FsWalk, StopsBeforeTheIdsWrap)
{
    TempDir tmp;
    std::string r = tmp.file("r");
    mkdir_p(r);
    // Creates the files with open and close only, without content, to keep the more than 32000
    // calls quick. The assertion inside leaves just the lambda when it fails.
    auto touch = [&](int i) {
        int fd = open((r + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    };
    // The root and 32766 files: exactly the most a walk holds.
    for (int i = 0; i < GEN_FS_PARSE_DIR_MAX - 1; ++i)
        touch(i);
    {
        Tree t;
        walk(t, r, INT_MAX);
        ASSERT_EQ(t.st, 0);
        ASSERT_EQ(t.num, GEN_FS_PARSE_DIR_MAX);
        EXPECT_EQ(t.recs[t.num - 1].id, 32766);
    }
    // The loop above used the numbers 0 to MAX - 2, so this name is new and gives the walk one
    // entry too many.
    touch(GEN_FS_PARSE_DIR_MAX);
    Tree t;
    FdCapture err(2);
    walk(t, r, INT_MAX);
    // An error, although the records are there. The caller has to release them in this case too,
    // which the destructor of Tree does.
    EXPECT_EQ(t.st, GEN_FS_INTERNAL);
    EXPECT_TRUE(has_regex(err.text(), R"(\(\*w\.parse_dir_len_p < 32767\) at gen_fs\.cpp \d+)")) << err.text();
    // The records made so far stay with the caller, none with a wrapped id.
    ASSERT_EQ(t.num, GEN_FS_PARSE_DIR_MAX);
    ASSERT_NE(t.recs, nullptr);
    for (int i = 0; i < t.num; ++i)
        ASSERT_EQ(t.recs[i].id, i);
}

// If the root cannot be examined there are no records to keep. A plain file as root is accepted
// and gives a single record with its own size.
TEST(FsWalk, MissingRootAndBadArguments)
{
    TempDir tmp;
    Tree t;
    FdCapture err(2);
    walk(t, tmp.file("missing"), INT_MAX);
    EXPECT_EQ(t.st, GEN_FS_NO_STAT);
    EXPECT_EQ(t.num, 0);
    EXPECT_EQ(t.recs, nullptr);
    EXPECT_TRUE(has_regex(err.text(), R"(\(result != -1\) at gen_fs\.cpp \d+)"));
    // A root that is a file is a walk of one record.
    std::string f = tmp.write("file", "abcd");
    Tree one;
    walk(one, f, INT_MAX);
    ASSERT_EQ(one.st, 0);
    ASSERT_EQ(one.num, 1);
    EXPECT_STREQ(one.recs[0].name, "file");
    EXPECT_EQ(one.recs[0].is_dir, 0);
    EXPECT_EQ(one.recs[0].size, 4);

    int num = 0;
    EXPECT_EQ(gen__fs_parse_dir(tmp.path().c_str(), nullptr, &num), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_parse_dir(nullptr, &t.recs, &num), GEN_FS_INTERNAL);
}

// Three outcomes for an entry that changes during the walk: one that became a directory is
// recorded as such, one that vanished ends the walk with an error, and one that vanished and has
// an odd character in its name is passed over.
TEST(FsWalk, EntryReplacedOrGoneBeforeItIsExamined)
{
    TempDir tmp;
    tmp.write("r/keep", "12");
    std::string victim = tmp.write("r/victim", "123");
    g_race_name = "victim";
    g_race_action = [victim] {
        unlink(victim.c_str());
        mkdir(victim.c_str(), 0755);
    };
    Tree t;
    walk(t, tmp.file("r"), INT_MAX);
    // Cleared at once, before any assertion can leave the test, so the action does not stay armed.
    g_race_action = nullptr;
    ASSERT_EQ(t.st, 0);
    ASSERT_EQ(t.num, 3);
    t.check_shape();
    int v = t.find("r/victim");
    ASSERT_GE(v, 0);
    EXPECT_EQ(t.recs[v].is_dir, 1);
    EXPECT_EQ(t.recs[v].size, 0);
    // The root is 0 and keep is 1. Had the entry kept the place of a file, its index would depend
    // on the order of the directory.
    EXPECT_EQ(v, 2);   // now a directory: after the files
    EXPECT_EQ(t.recs[0].size, 2);

    // An entry gone before it is examined fails the walk; the records made
    // so far stay.
    std::string gone = tmp.write("r2/gone", "x");
    g_race_name = "gone";
    g_race_action = [gone] { unlink(gone.c_str()); };
    Tree t2;
    FdCapture err(2);
    walk(t2, tmp.file("r2"), INT_MAX);
    g_race_action = nullptr;
    EXPECT_EQ(t2.st, GEN_UNIX_WALK_STAT);
    // Only the record of the root exists, since the single entry below it was gone.
    EXPECT_EQ(t2.num, 1);
    std::string text = err.text();
    EXPECT_TRUE(has_regex(text, R"(\(result != -1\) at gen_fs\.cpp \d+)")) << text;
    EXPECT_TRUE(has_regex(text, R"(System stat call error : No such file or directory at gen_fs\.cpp \d+)")) << text;
    EXPECT_NE(text.find("file/dir causing error : " + gone), std::string::npos) << text;

    // ... unless its name has characters the file system could not give
    // back: such an entry is left out.
    std::string odd = tmp.write("r3/odd?name", "x");
    tmp.write("r3/ok", "x");
    g_race_name = "odd?name";
    g_race_action = [odd] { unlink(odd.c_str()); };
    Tree t3;
    walk(t3, tmp.file("r3"), INT_MAX);
    g_race_action = nullptr;
    EXPECT_EQ(t3.st, 0);
    // The root and "ok" remain; the entry with the question mark is missing without an error.
    EXPECT_EQ(t3.num, 2);
}

TEST(FsWalk, OneTrailingSlashOrBackslashIsRemovedFromTheRoot)
{
    TempDir tmp;
    tmp.write("r/f", "123");
    std::string r = tmp.file("r");
    // Exactly one separator is taken off, and not from a path that consists of nothing else. After
    // two slashes one remains, and "r/" still names the directory. After two backslashes one
    // remains too, but on this system it is part of the name, so nothing is found.
    struct Case { std::string given; std::string left; int st; } cases[] = {
        {r + "/", r, 0},
        {r + "\\", r, 0},
        {r + "\\\\", r + "\\", GEN_FS_NO_STAT},
        {r + "//", r + "/", 0},
        {"/", "/", 0},
        {"\\", "\\", GEN_FS_NO_STAT},
    };
    for (const Case &c : cases) {
        // Each case gets its own copy, because the call changes the text and given is needed for
        // the comparison and the messages.
        std::string p = c.given;
        Tree t;
        if (c.given == "/") {
            // The whole file system is not walked: the root record will do.
            t.st = gen__fs_parse_dir_ml(p.data(), 0, &t.recs, &t.num);
        } else {
            FdCapture err(2);
            t.st = gen__fs_parse_dir_ml(p.data(), INT_MAX, &t.recs, &t.num);
        }
        EXPECT_EQ(t.st, c.st) << c.given;
        EXPECT_EQ(std::string(p.c_str()), c.left) << c.given;
        if (c.st == 0) {
            ASSERT_GE(t.num, 1);
            // With one slash left at the end there is nothing after the last separator, so the
            // root record of the "//" case has an empty name.
            EXPECT_STREQ(t.recs[0].name, c.given == "/" ? "/" : (c.given == r + "//" ? "" : "r")) << c.given;
        }
    }
    // The unlimited walk and the name of the root take their own copy.
    const std::string given = r + "\\";
    Tree t;
    EXPECT_EQ(gen__fs_parse_dir(given.c_str(), &t.recs, &t.num), 0);
    EXPECT_EQ(t.num, 2);
    char name[100] = "";
    EXPECT_EQ(gen__fs_parse_dir_get_file_name(given.c_str(), name), 0);
    EXPECT_STREQ(name, "r");
}

// The link gets a record, marked as a directory, but with size 0 and without children. Following
// it would lead back to r and record the same tree again.
TEST(FsWalk, LinkToAnAncestorIsNotEntered)
{
    TempDir tmp;
    tmp.write("r/d/f", "1234");
    ASSERT_EQ(symlink("..", tmp.file("r/d/up").c_str()), 0);
    Tree t;
    walk(t, tmp.file("r"), INT_MAX);
    ASSERT_EQ(t.st, 0);
    t.check_shape();
    ASSERT_EQ(t.num, 4);
    int up = t.find("r/d/up");
    ASSERT_GE(up, 0);
    EXPECT_EQ(t.recs[up].is_dir, 1);
    EXPECT_EQ(t.recs[up].size, 0);
    // Only the four bytes of f are counted, and only once.
    EXPECT_EQ(t.recs[0].size, 4);
}

TEST(FsWalk, DebugLines)
{
    // Both variables have to be in place before the log is used for the first time. The probe
    // below finds out whether they took effect and otherwise skips the test.
    gentest::ScopedEnv debug("OMBRA_DEBUG", "fs_parse_dir");
    gentest::ScopedEnv sev("LOG_SEVERITY", "DEBUG");
    // The log reads its threshold and debug topics once per process.
    {
        FdCapture probe(2);
        gen__log_write("DEBUG", "probe");
        if (!gen__log_print_debug("fs_parse_dir") || probe.text().find("probe") == std::string::npos)
            GTEST_SKIP() << "the log read its settings before this test: run it in a process of its own";
    }
    TempDir tmp;
    tmp.write("r/f", "12345");
    tmp.write("r/d/g", "1234567");
    Tree t;
    FdCapture err(2);
    // The limit 9 is deeper than the tree, so it cuts nothing off, but it reappears in brackets in
    // the level lines.
    walk(t, tmp.file("r"), 9);
    ASSERT_EQ(t.st, 0);
    std::string text = err.text();
    std::string r = tmp.file("r");
    // Each line is looked up on its own, so their sequence is not checked. The running totals can
    // be followed by hand: the root has 5 after f, and 5 + 7 = 12 after d.
    for (const std::string &line :
         {"gen__unix_do_parse_dir " + r + " id=0 parent_id=-1 result=2\n",
          std::string("1: (directory 0) r - 0 level=0(9)\n"),
          "gen__unix_do_parse_dir " + r + "/f id=1 parent_id=0 result=-2\n",
          std::string("1: (file 1) f - 5 level=1(9)\n"), std::string("2: Add from 1 - f (5) - Now 5\n"),
          std::string("1: (file 3) g - 7 level=2(9)\n"), std::string("3: (dir 2) d - 7\n"),
          std::string("2: Add from 2 - d (7) - Now 12\n"), std::string("3: (dir 0) r - 12\n")})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
    EXPECT_EQ(gentest::count_of(text, "2: Add from"), 2);   // for the root's children only
}

TEST(FsBadInput, UnreadableDirectoriesAndFiles)
{
    // Permission checks do not apply to root: the checks run in a child
    // that gives up root's rights when the test runs as root.
    TempDir tmp;
    // Goes up from the temporary directory to just below "/". Another user can reach the files
    // only if every directory on the way may be passed by others. The temporary directory itself
    // is excused, because its mode is set right after the loop.
    for (std::string p = tmp.path(); p.size() > 1; p = p.substr(0, p.rfind('/'))) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || (p != tmp.path() && !(st.st_mode & S_IXOTH)))
            GTEST_SKIP() << p << " cannot be passed by an unprivileged user";
    }
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    tmp.write("r/open/a", "1");
    tmp.write("r/locked/secret", "2");
    std::string unreadable = tmp.write("r/unreadable.txt", "3");
    ASSERT_EQ(chmod(tmp.file("r").c_str(), 0755), 0);
    ASSERT_EQ(chmod(tmp.file("r/open").c_str(), 0755), 0);
    // Mode 0 comes last for this directory, after its content exists. As long as the test runs as
    // root the mode would not stop it anyway, which is why the child changes its user.
    ASSERT_EQ(chmod(tmp.file("r/locked").c_str(), 0), 0);
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FdCapture err(2);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Uses its own pipe instead of run_in_child. The child shares the captured descriptor 2 with
    // the parent, so its reports end up in err.
    if (pid == 0) {
        close(fds[0]);
        // The group is changed before the user, since a process that has given up its user rights
        // may no longer change its group. Status 99 tells this failure from the 98 for an
        // incomplete result.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(99);
        // The order of the six entries is the contract with the parent: walk status, walk count,
        // listing, search, whole-file read, ASCII test.
        int st[6];
        std::string r = tmp.file("r");
        gen_fs_parse_dir_rec *recs = nullptr;
        int num = 0;
        st[0] = gen__fs_parse_dir(r.c_str(), &recs, &num);
        st[1] = num;
        char **list = nullptr;
        int n = 0;
        st[2] = gen__fs_dir(tmp.file("r/locked").c_str(), "*", &list, &n, 0);
        char found[512];
        st[3] = gen__fs_find(r.c_str(), "secret", found);
        char *buf = nullptr;
        st[4] = gen__fs_file_read(unreadable.c_str(), &buf, nullptr);
        unsigned char ascii = 9;
        st[5] = gen__fs_is_ascii_file(unreadable.c_str(), &ascii);
        ssize_t w = write(fds[1], st, sizeof st);
        _exit(w == (ssize_t)sizeof st ? 0 : 98);
    }
    // Without this the read below would wait forever for a child that ended before it wrote
    // anything.
    close(fds[1]);
    int st[6] = {0};
    ssize_t got = read(fds[0], st, sizeof st);
    close(fds[0]);
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    ASSERT_EQ(WEXITSTATUS(wstatus), 0);
    // Checked after the exit status, so a child that failed is reported by its status first.
    ASSERT_EQ(got, (ssize_t)sizeof st);
    std::string text = err.text();
    // The walk stops at the directory it cannot list and keeps what it made.
    EXPECT_EQ(st[0], GEN_FS_INTERNAL);
    // Files are recorded before directories, so at least the root and unreadable.txt exist when
    // the walk reaches the locked directory. Whether "open" came earlier depends on the listing
    // order, hence no exact number.
    EXPECT_GE(st[1], 2);
    EXPECT_TRUE(has_regex(text, R"(\(dir != \(\(void \*\)0\)\) at gen_fs\.cpp \d+)")) << text;
    EXPECT_TRUE(has_regex(text, R"(System opendir call error : Permission denied at gen_fs\.cpp \d+)")) << text;
    EXPECT_NE(text.find("file/dir causing error : " + tmp.file("r/locked")), std::string::npos) << text;
    EXPECT_EQ(st[2], GEN_FS_NO_LIST);
    EXPECT_NE(text.find("file/dir causing error #13 : " + tmp.file("r/locked")), std::string::npos) << text;
    // A subtree that cannot be listed does not hold the name.
    EXPECT_EQ(st[3], GEN_FS_NO_SIZE);
    // Errno 13 is EACCES. A file that exists but may not be opened gives the same status as a
    // missing one; the number in the report makes the difference.
    EXPECT_EQ(st[4], GEN_FS_NO_READ_OPEN);
    EXPECT_NE(text.find("file/dir causing error #13 : " + unreadable), std::string::npos) << text;
    EXPECT_EQ(st[5], GEN_FS_NO_READ_OPEN);
    EXPECT_NE(text.find("unable to open file - " + unreadable), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// Copying a file
// ---------------------------------------------------------------------------

TEST(FsCopy, OntoItselfLeavesTheFileUntouched)
{
    TempDir tmp;
    std::string f = tmp.write("d/f", "precious bytes");
    // Builds three further ways to reach the same bytes: a hard link, a symbolic link and, in the
    // list below, paths with detours. Comparing path texts would recognise none of them, and a
    // copy that opened its target for writing first would have emptied its own source.
    ASSERT_EQ(link(f.c_str(), tmp.file("d/hard").c_str()), 0);
    ASSERT_EQ(symlink("f", tmp.file("d/soft").c_str()), 0);
    struct stat before = stat_of(f);
    for (const std::string &target :
         {f, tmp.file("d/hard"), tmp.file("d/./f"), tmp.file("d/soft"), tmp.file("d/../d/f")}) {
        FdCapture err(2);
        EXPECT_EQ(gen__fs_copy_file(f.c_str(), target.c_str()), 0) << target;
        EXPECT_EQ(err.text(), "") << target;
        // And the other way round: the source given by its other name.
        EXPECT_EQ(gen__fs_copy_file(target.c_str(), f.c_str()), 0) << target;
        EXPECT_EQ(gentest::read_file(f), "precious bytes") << target;
    }
    struct stat after = stat_of(f);
    // The same inode number shows that the file was not replaced by a new one with equal content.
    // The link count of 2 covers f and the hard link.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_nlink, 2u);
    struct stat soft;
    // lstat looks at the link itself; stat would follow it and report a regular file.
    ASSERT_EQ(lstat(tmp.file("d/soft").c_str(), &soft), 0);
    EXPECT_TRUE(S_ISLNK(soft.st_mode));
}

// How a target is written depends on what it is. The permission bits of an existing file survive,
// a second hard link has to see the new bytes, and a symbolic link stays while the file it points
// to changes. Replacing the directory entry would break the last two.
TEST(FsCopy, TargetsNewReplacedLinkedAndShared)
{
    TempDir tmp;
    std::string src = tmp.write("src", std::string(200000, 's'));
    // Read back from the disk, so the later comparisons are made with what the source really
    // contains.
    std::string want = gentest::read_file(src);

    // A new target.
    std::string fresh = tmp.file("fresh");
    EXPECT_EQ(gen__fs_copy_file(src.c_str(), fresh.c_str()), 0);
    EXPECT_EQ(gentest::read_file(fresh), want);

    // An existing plain file keeps its permission bits.
    std::string old = tmp.write("old", "old content that is longer than nothing");
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    EXPECT_EQ(gen__fs_copy_file(src.c_str(), old.c_str()), 0);
    EXPECT_EQ(gentest::read_file(old), want);
    EXPECT_EQ(stat_of(old).st_mode & 07777, 0640u);

    // A target with another name: both names see the new bytes.
    std::string shared = tmp.write("shared", "x");
    ASSERT_EQ(link(shared.c_str(), tmp.file("shared2").c_str()), 0);
    EXPECT_EQ(gen__fs_copy_file(src.c_str(), shared.c_str()), 0);
    EXPECT_EQ(gentest::read_file(tmp.file("shared2")), want);

    // A symbolic link as target: the file it names gets the bytes, the link
    // stays a link.
    std::string pointed = tmp.write("pointed", "p");
    ASSERT_EQ(symlink("pointed", tmp.file("link").c_str()), 0);
    EXPECT_EQ(gen__fs_copy_file(src.c_str(), tmp.file("link").c_str()), 0);
    EXPECT_EQ(gentest::read_file(pointed), want);
    struct stat l;
    ASSERT_EQ(lstat(tmp.file("link").c_str(), &l), 0);
    EXPECT_TRUE(S_ISLNK(l.st_mode));

    // A device is written in place.
    EXPECT_EQ(gen__fs_copy_file(src.c_str(), "/dev/null"), 0);

    // Nothing is left beside the targets.
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(tmp.path()))
        names.push_back(e.path().filename());
    // Sorted because the iterator gives the names in no particular order. The exact list also
    // proves that no auxiliary file remains.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fresh", "link", "old", "pointed", "shared", "shared2", "src"}));
}

// Each failure is identified by the check it reports: fd1 for the source, fd2 for the target, and
// the two transfer checks for writing and reading. The capture keeps all earlier text, so the
// patterns have to differ from each other.
TEST(FsCopy, FailuresAreReportedAndKeepTheOldTarget)
{
    TempDir tmp;
    std::string src = tmp.write("src", std::string(5000, 's'));
    std::string missing = tmp.file("missing");
    FdCapture err(2);
    EXPECT_EQ(gen__fs_copy_file(missing.c_str(), tmp.file("t").c_str()), GEN_FS_NO_READ_OPEN);
    EXPECT_TRUE(has_regex(err.text(), R"(\(fd1 >= 0\) at gen_fs_copy\.cpp \d+)")) << err.text();
    EXPECT_NE(err.text().find("file/dir causing error #2 : " + missing), std::string::npos) << err.text();
    std::string bad = tmp.file("no/dir/t");
    EXPECT_EQ(gen__fs_copy_file(src.c_str(), bad.c_str()), GEN_FS_NO_WRITE_OPEN);
    EXPECT_TRUE(has_regex(err.text(), R"(\(fd2 >= 0\) at gen_fs_copy\.cpp \d+)")) << err.text();
    EXPECT_NE(err.text().find("file/dir causing error #2 : " + bad), std::string::npos) << err.text();
    EXPECT_EQ(gen__fs_copy_file(src.c_str(), "/dev/full"), GEN_FS_WRITE);
    EXPECT_TRUE(has_regex(err.text(), R"(\(actual == w_actual\) at gen_fs_copy\.cpp \d+)")) << err.text();
    EXPECT_TRUE(has_regex(err.text(), R"(System write call error : No space left on device at gen_fs_copy\.cpp \d+)"));
    // A directory as source cannot be read.
    EXPECT_EQ(gen__fs_copy_file(tmp.path().c_str(), tmp.file("t").c_str()), GEN_FS_READ);
    EXPECT_TRUE(has_regex(err.text(), R"(\(actual == 0\) at gen_fs_copy\.cpp \d+)")) << err.text();
    EXPECT_TRUE(has_regex(err.text(), R"(System read call error : Is a directory at gen_fs_copy\.cpp \d+)"));
    err.stop();
    // The target "t" was named in two failing copies, one with a missing source and one with a
    // directory as source. Neither may leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(tmp.file("t")));

    // A copy stopped by the file size limit leaves an existing target as it
    // was and a new one absent.
    std::string kept = tmp.write("kept", "old bytes");
    std::string absent = tmp.file("absent");
    // 5000 bytes do not fit under the limit of 1000, so both copies break off halfway. The limit
    // applies to regular files, and the reports still get through the pipe.
    ChildRun run = run_in_child(
        [&] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {1000, 1000};
            setrlimit(RLIMIT_FSIZE, &rl);
            return std::vector<int>{gen__fs_copy_file(src.c_str(), kept.c_str()),
                                    gen__fs_copy_file(src.c_str(), absent.c_str())};
        },
        30);
    ASSERT_TRUE(run.exited) << run.err;
    ASSERT_EQ(run.values.size(), 2u);
    EXPECT_EQ(run.values[0], GEN_FS_WRITE);
    EXPECT_EQ(run.values[1], GEN_FS_WRITE);
    EXPECT_TRUE(has_regex(run.err, R"(System write call error : File too large at gen_fs_copy\.cpp \d+)")) << run.err;
    EXPECT_NE(run.err.find("file/dir causing error #27 : " + kept), std::string::npos) << run.err;
    // Not even a part of the new content may be seen, unlike with gen__fs_file_write, which writes
    // directly into its file.
    EXPECT_EQ(gentest::read_file(kept), "old bytes");
    EXPECT_FALSE(std::filesystem::exists(absent));
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(tmp.path()))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "src"}));
}

// ---------------------------------------------------------------------------
// Memory of the C++ runtime
// ---------------------------------------------------------------------------

namespace {

// Includes the descriptor of the iterator itself, which is open during each count. Equal results
// before and after therefore still mean that nothing was left open.
int open_fd_count()
{
    int n = 0;
    for (auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
        n += e.path().filename() != "." ? 1 : 0;
    return n;
}

}  // namespace

// Tries each allocation of an operation as the failing one. Every such run has to return
// GEN_FS_NOMEM without letting the exception out, and must leave neither memory nor descriptors
// behind.
TEST(FsNoThrow, RuntimeMemoryFailuresBecomeStatus2019)
{
    Fixture fx;
    std::string root = fx.root;
    std::string d = fx.tmp.file("r/d");
    // Each operation runs with the n-th allocation of the C++ runtime
    // failing, n = 0, 1, ... until it runs through without a failure.
    struct Op { const char *what; std::function<int()> run; };
    // Each entry is a complete use of the library that releases what it received, also after an
    // error, and returns 0 for the expected outcome. Only then can the loop below treat all of
    // them alike.
    std::vector<Op> ops = {
        {"find", [&] {
             char found[512];
             return gen__fs_find(root.c_str(), "z", found);
         }},
        {"find absent", [&] {
             char found[512];
             int st = gen__fs_find(root.c_str(), "absent", found);
             // For this operation "not found" is the success, so its status is turned into 0 and
             // any other is passed on.
             return st == GEN_FS_NO_SIZE ? 0 : st;
         }},
        {"walk", [&] {
             gen_fs_parse_dir_rec *recs = nullptr;
             int num = 0;
             int st = gen__fs_parse_dir(root.c_str(), &recs, &num);
             // A walk that fails may have made records already. They are the caller's and would
             // otherwise show up as a leak in the comparison of memory.
             if (recs)
                 gen__mem_free(recs, 1, __FILE__, __LINE__);
             return st;
         }},
        {"root name", [&] {
             char name[100];
             return gen__fs_parse_dir_get_file_name(root.c_str(), name);
         }},
        {"listing", [&] {
             char **list = nullptr;
             int num = 0;
             int st = gen__fs_dir(d.c_str(), "*e*", &list, &num, GEN_FS_DIR_DIRS);
             if (list)
                 gen__str_list_text_free(list, num);
             return st;
         }},
    };
    for (const Op &op : ops) {
        // Taken once for each operation and compared after all its runs, so even a small loss in a
        // single run is found.
        gen_mem_info before = gentest::mem_now();
        int fds = open_fd_count();
        int failures = 0;
        bool done = false;
        // n is the number of allocations that succeed before the failing one. The bound of 10000
        // ends the loop if an operation does not get through, and done then stays false.
        for (long n = 0; n < 10000 && !done; ++n) {
            FdCapture err(2);
            int thrown = g_new_thrown.load();
            // Set after the capture has been created and the counter read, directly before the
            // operation, so that allocations of the test itself do not use it up.
            g_new_countdown = n;
            int st = op.run();
            // Switched off immediately. If the operation needed fewer than n allocations, the
            // countdown would still be running and would hit the test framework next.
            g_new_countdown = -1;
            bool failed = g_new_thrown.load() != thrown;
            err.stop();
            // No failure was reached, so the operation has fewer than n + 1 allocations and every
            // one of them has been tried.
            if (!failed) {
                EXPECT_EQ(st, 0) << op.what;
                done = true;
                break;
            }
            ++failures;
            EXPECT_EQ(st, GEN_FS_NOMEM) << op.what << " failing at " << n;
            EXPECT_TRUE(has_regex(err.text(), R"(\(\(\(ullong\)\(_new_buf\) > 1000\)\) at gen_fs\.cpp \d+)"))
                << op.what << " failing at " << n << "\n" << err.text();
        }
        EXPECT_TRUE(done) << op.what;
        // At least one run must have failed; an operation that does not allocate at all would make
        // the loop prove nothing.
        EXPECT_GT(failures, 0) << op.what;
        gentest::expect_same_memory(before, gentest::mem_now());
        EXPECT_EQ(open_fd_count(), fds) << op.what;
    }
}

// ---------------------------------------------------------------------------
// Trees: copy, pattern copy, compare, delete, rename, create, times
// ---------------------------------------------------------------------------

namespace {

// Lists everything below root as sorted relative paths, with "/" after directories and "@" after
// links, so that a whole tree can be compared in one expectation. Links are not descended into,
// since the iterator does not follow them by default.
std::vector<std::string> tree_names(const std::string &root)
{
    std::vector<std::string> names;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::end(it); ++it)
        names.push_back(it->path().lexically_relative(root).string() +
                        (it->is_symlink() ? "@" : it->is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

// A path of n characters below dir (components of at most 100).
std::string long_path(const std::string &dir, size_t n)
{
    // Takes rounds of a separator and up to 100 letters. From 20 characters to 250 the lengths are
    // 121, 222 and 250: the last round adds only the 27 letters that are missing. Short components
    // keep the failure on the length of the whole path and not on a single name.
    std::string p = dir;
    while (p.size() + 1 < n) {
        p += "/";
        p += std::string(std::min<size_t>(100, n - p.size()), 'l');
    }
    return p.substr(0, n);
}

}  // namespace

TEST(FsTreeCopy, ReproducesTheTreeAndCopiesLinksAsLinks)
{
    TempDir tmp;
    tmp.write("src/a.txt", "alpha");
    tmp.write("src/sub/b.bin", std::string(300000, 'b'));
    tmp.write("src/sub/deep/c", "");
    tmp.write("outside/secret", "keep");
    // Points outside the source by an absolute path. Were the link followed, the copy would
    // contain a directory "out" with the secret in it instead of the entry "sub/out@".
    ASSERT_EQ(symlink(tmp.file("outside").c_str(), tmp.file("src/sub/out").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", tmp.file("src/rel").c_str()), 0);
    std::string src = tmp.file("src"), dst = tmp.file("dst");
    EXPECT_EQ(gen__fs_copy_dir(src.c_str(), dst.c_str()), 0);
    EXPECT_EQ(tree_names(dst), (std::vector<std::string>{"a.txt", "rel@", "sub/", "sub/b.bin", "sub/deep/",
                                                         "sub/deep/c", "sub/out@"}));
    EXPECT_EQ(gentest::read_file(tmp.file("dst/sub/b.bin")), std::string(300000, 'b'));
    // The text of the link is copied unchanged, so a relative link in the copy points to the file
    // inside the copy.
    EXPECT_EQ(std::filesystem::read_symlink(tmp.file("dst/rel")).string(), "a.txt");
    EXPECT_EQ(stat_of(tmp.file("dst/sub")).st_mode & 0777, 0775u);
    // Again onto the existing copy: the files are replaced, nothing grows.
    EXPECT_EQ(gen__fs_copy_dir(src.c_str(), dst.c_str()), 0);
    // Seven names as before: a second copy goes over the first and not into a new directory inside
    // it.
    EXPECT_EQ(tree_names(dst).size(), 7u);
    // A file as source is copied as a file.
    EXPECT_EQ(gen__fs_copy_dir(tmp.file("src/a.txt").c_str(), tmp.file("one").c_str()), 0);
    EXPECT_EQ(gentest::read_file(tmp.file("one")), "alpha");
    EXPECT_EQ(gentest::read_file(tmp.file("outside/secret")), "keep");
}

// A target inside the source would itself be copied while it grows. It is therefore refused before
// anything is created, also when the path reaches the source by a detour such as "/./".
TEST(FsTreeCopy, RefusesItsOwnSubtreeMissingSourcesAndLongPaths)
{
    TempDir tmp;
    tmp.write("src/a", "a");
    std::string src = tmp.file("src");
    FdCapture err(2);
    EXPECT_EQ(gen__fs_copy_dir(src.c_str(), tmp.file("src/inner").c_str()), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_copy_dir(src.c_str(), src.c_str()), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_copy_dir(src.c_str(), tmp.file("src/./inner2").c_str()), GEN_FS_INTERNAL);
    EXPECT_TRUE(has_regex(err.text(), R"(\(target_outside_source\) at gen_fs_copy\.cpp \d+)")) << err.text();
    // Checked after the three refusals: neither "inner" nor "inner2" has been made.
    EXPECT_EQ(tree_names(src), (std::vector<std::string>{"a"}));
    EXPECT_EQ(gen__fs_copy_dir(tmp.file("missing").c_str(), tmp.file("t").c_str()), GEN_FS_NO_STAT);
    EXPECT_TRUE(has_regex(err.text(), R"(\(result != -1\) at gen_fs_copy\.cpp \d+)"));
    // One character more than a path buffer of 512 bytes can hold beside the zero.
    std::string longp = long_path(tmp.path(), 512);
    EXPECT_EQ(gen__fs_copy_dir(src.c_str(), longp.c_str()), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("((path2)?(int)strlen(path2):0) <= (sizeof(new_path2)-1)"), std::string::npos);
    err.stop();
    EXPECT_FALSE(std::filesystem::exists(tmp.file("t")));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("src/inner")));
}

// The pattern is compared with the full source path, and case is ignored. A directory that does
// not match is not entered and its target is not created; the counter gives the number of files
// copied and leaves directories out.
TEST(FsTreeCopy, PatternCopyCountsTheFiles)
{
    TempDir tmp;
    tmp.write("job/steps/pcb/layers/top/features", "f1");
    tmp.write("job/steps/pcb/layers/bot/features", "f2");
    tmp.write("job/misc/info", "i");
    int count = 0;
    std::string src = tmp.file("job"), dst = tmp.file("copy");
    std::string pattern = src + "*";
    EXPECT_EQ(gen__fs_copy_wild(src.c_str(), dst.c_str(), pattern.c_str(), &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(gentest::read_file(tmp.file("copy/steps/pcb/layers/bot/features")), "f2");
    // Only what matches (in lower case): the misc directory is not entered.
    count = 0;
    std::string only = tmp.file("JOB/STEPS*");
    for (char &c : only)
        c = (char)tolower((unsigned char)c);
    std::string upper = src + "/STEPS*";
    // The counter may be null if the caller does not need it.
    EXPECT_EQ(gen__fs_copy_wild(src.c_str(), tmp.file("c2").c_str(), (src + "*").c_str(), nullptr), 0);
    // The source ends in "/misc" and the pattern demands "/steps" after the job, so the call
    // succeeds without doing anything.
    EXPECT_EQ(gen__fs_copy_wild((src + "/misc").c_str(), tmp.file("c3").c_str(), upper.c_str(), &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(std::filesystem::exists(tmp.file("c3")));
    EXPECT_EQ(gen__fs_copy_wild((src + "/steps").c_str(), tmp.file("c4").c_str(), upper.c_str(), &count), 0);
    // The two "features" files; the directories above them do not count.
    EXPECT_EQ(count, 2);
}

// 1 means equal and 0 means different, the reverse of strcmp. The changed byte at 150000 lies far
// behind the beginning, and the pair with one extra byte at the end agrees over the full length of
// the shorter file.
TEST(FsCompare, SameBytesOnly)
{
    TempDir tmp;
    std::string big(200000, 'x');
    std::string changed = big;
    changed[150000] = 'y';
    struct Case { std::string a, b; int want; } cases[] = {
        {"", "", 1}, {"abc", "abc", 1}, {big, big, 1}, {big, changed, 0}, {big, big + "z", 0}, {"abc", "", 0},
    };
    for (const Case &c : cases) {
        std::string a = tmp.write("a", c.a), b = tmp.write("b", c.b);
        EXPECT_EQ(gen__fs_comp_files(a.c_str(), b.c_str()), c.want) << c.a.size() << " " << c.b.size();
    }
    FdCapture err(2);
    // A file that cannot be opened also gives 0. Only the report distinguishes it from a real
    // difference.
    EXPECT_EQ(gen__fs_comp_files(tmp.file("a").c_str(), tmp.file("missing").c_str()), 0);
    EXPECT_TRUE(has_regex(err.text(), R"(\(fd2 >= 0\) at gen_fs_copy\.cpp \d+)")) << err.text();
    EXPECT_EQ(gen__fs_comp_files(tmp.file("missing").c_str(), tmp.file("a").c_str()), 0);
    EXPECT_TRUE(has_regex(err.text(), R"(\(fd1 >= 0\) at gen_fs_copy\.cpp \d+)")) << err.text();
}

// Deletion removes links but must not touch what they point to. The tree holds a link to a
// directory outside, a dangling one and one that leads back up; following the first would delete
// "keep", and following the last would not end.
TEST(FsDelete, TreesFilesAndLinksNeverThroughALink)
{
    TempDir tmp;
    tmp.write("outside/keep", "k");
    tmp.write("t/a/b/c", "c");
    tmp.write("t/f", "f");
    ASSERT_EQ(symlink(tmp.file("outside").c_str(), tmp.file("t/a/out").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent", tmp.file("t/dangling").c_str()), 0);
    ASSERT_EQ(symlink("..", tmp.file("t/a/up").c_str()), 0);   // a cycle
    std::string t = tmp.file("t");
    // The function takes a writable char pointer, so the address of the string's first character
    // is passed.
    EXPECT_EQ(gen__fs_deldir(&t[0], 0), 0);
    EXPECT_FALSE(std::filesystem::exists(t));
    EXPECT_EQ(gentest::read_file(tmp.file("outside/keep")), "k");

    // A link to a directory is removed as a link; a dangling link too.
    ASSERT_EQ(symlink(tmp.file("outside").c_str(), tmp.file("l").c_str()), 0);
    std::string l = tmp.file("l");
    EXPECT_EQ(gen__fs_deldir(&l[0], 0), 0);
    ASSERT_EQ(symlink("/nonexistent", tmp.file("d").c_str()), 0);
    std::string d = tmp.file("d");
    EXPECT_EQ(gen__fs_deldir(&d[0], 0), 0);
    struct stat st;
    // lstat has to fail for the link itself. exists() would follow it and would call a dangling
    // link missing even while it is still there.
    EXPECT_NE(lstat(l.c_str(), &st), 0);
    EXPECT_NE(lstat(d.c_str(), &st), 0);
    EXPECT_EQ(gentest::read_file(tmp.file("outside/keep")), "k");

    // Emptying: through a link it is refused (no directory), the directory
    // itself stays.
    ASSERT_EQ(symlink(tmp.file("outside").c_str(), l.c_str()), 0);
    FdCapture err(2);
    // The second argument 1 means that the content goes and the directory stays. The link is not
    // accepted as a directory here, so nothing behind it is emptied.
    EXPECT_EQ(gen__fs_deldir(&l[0], 1), -1);
    EXPECT_TRUE(has_regex(err.text(), R"(\(result == 2\) at gen_fs_copy\.cpp \d+)")) << err.text();
    err.stop();
    EXPECT_EQ(gentest::read_file(tmp.file("outside/keep")), "k");
    tmp.write("e/x/y", "y");
    tmp.write("e/z", "z");
    std::string e = tmp.file("e");
    EXPECT_EQ(gen__fs_deldir(&e[0], 1), 0);
    EXPECT_TRUE(std::filesystem::is_directory(e));
    EXPECT_TRUE(std::filesystem::is_empty(e));
    std::string f = tmp.write("plain", "p");
    // A plain file cannot be emptied in this sense and gives -1, while the deleting mode in the
    // next line removes it.
    EXPECT_EQ(gen__fs_deldir(&f[0], 1), -1);
    EXPECT_EQ(gen__fs_deldir(&f[0], 0), 0);
    EXPECT_FALSE(std::filesystem::exists(f));
    std::string missing = tmp.file("missing");
    // Nothing to delete counts as success, and so does an empty path.
    EXPECT_EQ(gen__fs_deldir(&missing[0], 0), 0);
    char empty[1] = "";
    EXPECT_EQ(gen__fs_deldir(empty, 0), 0);
}

// Names that end in ".", ".." or a slash could mean the working directory or its parent. They are
// refused in both modes and by the silent variant before any file is touched.
TEST(FsDelete, RefusedNamesModesAndLongPaths)
{
    TempDir tmp;
    tmp.write("w/keep", "k");
    // In a child whose working directory is w: nothing of it may go.
    ChildRun run = run_in_child(
        [&] {
            std::vector<int> v;
            // If the directory cannot be changed, the empty list makes the size check in the
            // parent fail. Going on would aim the deletions at another working directory.
            if (chdir(tmp.file("w").c_str()) != 0)
                return v;
            for (const char *p : {".", "..", "./", "sub/.", "sub/..", "sub/", "./.", "/tmp/.."}) {
                std::string s = p;
                v.push_back(gen__fs_deldir(&s[0], 0));
                v.push_back(gen__fs_deldir(&s[0], 1));
                v.push_back(gen__fs_deldir_silent(&s[0], 0));
            }
            return v;
        },
        30);
    ASSERT_TRUE(run.exited) << run.err;
    // Eight names with three calls each.
    ASSERT_EQ(run.values.size(), 24u);
    for (int v : run.values)
        EXPECT_EQ(v, GEN_FS_INTERNAL);
    EXPECT_TRUE(has_regex(run.err, R"(\(ok\) at gen_fs_copy\.cpp \d+)")) << run.err;
    EXPECT_EQ(gentest::read_file(tmp.file("w/keep")), "k");

    std::string w = tmp.file("w");
    FdCapture err(2);
    // Only the modes 0 and 1 are used elsewhere here; 3 has to be refused and not read as one of
    // them.
    EXPECT_EQ(gen__fs_deldir(&w[0], 3), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_deldir_silent(&w[0], 3), GEN_FS_INTERNAL);
    EXPECT_TRUE(has_regex(err.text(), R"(\(mode & 0\) at gen_fs_copy\.cpp \d+)")) << err.text();
    EXPECT_EQ(gen__fs_deldir(nullptr, 0), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(((ullong)(path) > 1000) && ((ullong)(ok_p) > 1000))"), std::string::npos);
    std::string longp = long_path(w, 600);
    EXPECT_EQ(gen__fs_deldir(&longp[0], 0), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("((path)?(int)strlen(path):0) <= (sizeof(new_path)-1)"), std::string::npos);
    err.stop();
    EXPECT_EQ(gentest::read_file(tmp.file("w/keep")), "k");
}

// The same failure seen through both functions: one returns GEN_FS_NO_DELETE, the silent one
// reports it and returns 0. A caller of the silent variant cannot conclude that the tree is gone.
TEST(FsDelete, FailuresAreReturnedOrOnlyReported)
{
    TempDir tmp;
    tmp.write("t/locked/f", "f");
    tmp.write("t/g", "g");
    // Without write permission for the directory its entry f cannot be removed, whatever the mode
    // of f itself is.
    ASSERT_EQ(chmod(tmp.file("t/locked").c_str(), 0555), 0);
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    std::string t = tmp.file("t");
    ChildRun run = run_in_child(
        [&] {
            // If the rights cannot be given up, no values are returned and the test fails at the
            // size check.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                return std::vector<int>{};
            std::string a = t, b = t;
            return std::vector<int>{gen__fs_deldir(&a[0], 0), gen__fs_deldir_silent(&b[0], 0)};
        },
        30);
    ASSERT_TRUE(run.exited) << run.err;
    ASSERT_EQ(run.values.size(), 2u);
    EXPECT_EQ(run.values[0], GEN_FS_NO_DELETE);
    EXPECT_EQ(run.values[1], 0);
    EXPECT_NE(run.err.find("file/dir causing error #13 : " + t), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::exists(tmp.file("t/locked/f")));
    // Makes the directory writable again, so that the temporary tree can be cleared away by any
    // user.
    chmod(tmp.file("t/locked").c_str(), 0755);
}

// Within one file system the target is replaced in a single step. Between two file systems the
// system call cannot do it, and the content has to be copied and the source deleted; the second
// half of the test covers that path.
TEST(FsRename, InPlaceAcrossFileSystemsAndFailures)
{
    TempDir tmp;
    std::string a = tmp.write("a", "new"), b = tmp.write("b", "old");
    EXPECT_EQ(gen__fs_rename(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(gentest::read_file(b), "new");
    EXPECT_FALSE(std::filesystem::exists(a));
    // A failed rename leaves the target as it was.
    FdCapture err(2);
    EXPECT_EQ(gen__fs_rename(tmp.file("missing").c_str(), b.c_str()), GEN_FS_RENAME);
    EXPECT_NE(err.text().find("Error when renaming " + tmp.file("missing") + " to " + b), std::string::npos)
        << err.text();
    EXPECT_TRUE(has_regex(err.text(), R"(System rename call error : No such file or directory at gen_fs_copy\.cpp)"));
    err.stop();
    EXPECT_EQ(gentest::read_file(b), "new");

    struct stat shm, here;
    // Different device numbers are what forces the second path. If both directories lie on one
    // device, there is nothing to test and the rest is skipped.
    if (stat("/dev/shm", &shm) != 0 || stat(tmp.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same file system";
    // An array and not a pointer to a literal, because mkdtemp writes the chosen letters over the
    // X characters.
    char pattern[] = "/dev/shm/gentest-rename-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string far = pattern;
    // A file keeps its permission bits and replaces the target.
    std::string f = tmp.write("f", std::string(100000, 'f'));
    ASSERT_EQ(chmod(f.c_str(), 0640), 0);
    gentest::write_file(far + "/f", "old");
    EXPECT_EQ(gen__fs_rename(f.c_str(), (far + "/f").c_str()), 0);
    EXPECT_EQ(gentest::read_file(far + "/f"), std::string(100000, 'f'));
    // The bits 0640 come from the source f and not from the file that was replaced.
    EXPECT_EQ(stat_of(far + "/f").st_mode & 07777, 0640u);
    EXPECT_FALSE(std::filesystem::exists(f));
    // A tree moves whole, with its links and permission bits.
    tmp.write("tree/x/y", "y");
    ASSERT_EQ(chmod(tmp.file("tree/x").c_str(), 0750), 0);
    ASSERT_EQ(symlink("x/y", tmp.file("tree/ln").c_str()), 0);
    EXPECT_EQ(gen__fs_rename(tmp.file("tree").c_str(), (far + "/tree").c_str()), 0);
    EXPECT_EQ(tree_names(far + "/tree"), (std::vector<std::string>{"ln@", "x/", "x/y"}));
    EXPECT_EQ(stat_of(far + "/tree/x").st_mode & 07777, 0750u);
    EXPECT_FALSE(std::filesystem::exists(tmp.file("tree")));
    // And back again.
    EXPECT_EQ(gen__fs_rename((far + "/tree").c_str(), tmp.file("back").c_str()), 0);
    EXPECT_EQ(gentest::read_file(tmp.file("back/x/y")), "y");
    // This directory lies outside tmp, so it has to be removed explicitly.
    std::filesystem::remove_all(far);
}

// The third argument says whether the last component is a file to be created. With 0 it is one
// more directory and the descriptor output becomes -1; with 1 the file is opened and its
// descriptor belongs to the caller.
TEST(FsCreateDir, PathsFinalFilesAndRaces)
{
    TempDir tmp;
    std::string abc = tmp.file("a/b/c");
    int fd = 5;
    EXPECT_EQ(gen__fs_create_dir(abc.c_str(), 0755, 0, &fd), 0);
    EXPECT_EQ(fd, -1);
    EXPECT_TRUE(std::filesystem::is_directory(abc));
    EXPECT_EQ(stat_of(tmp.file("a/b")).st_mode & 0777, 0755u);
    // Again: the existing path is taken.
    EXPECT_EQ(gen__fs_create_dir(abc.c_str(), 0755, 0, nullptr), 0);
    // The double slash must not lead to a directory with an empty name.
    std::string file = tmp.file("x//y/z.txt");
    EXPECT_EQ(gen__fs_create_dir(file.c_str(), 0640, 1, &fd), 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "hi", 2), 2);
    close(fd);
    EXPECT_EQ(gentest::read_file(tmp.file("x/y/z.txt")), "hi");
    // With 1 as the last argument only the directories above the leaf are created, and the leaf
    // itself does not exist afterwards.
    EXPECT_EQ(gen__fs_create_dir2(tmp.file("p/q/leaf").c_str(), 0, 0, nullptr, 1), 0);
    EXPECT_TRUE(std::filesystem::is_directory(tmp.file("p/q")));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("p/q/leaf")));

    FdCapture err(2);
    // A plain file stands where a directory is needed, so the path cannot be made at any depth
    // below it.
    std::string blocked = tmp.write("blocker", "") + "/sub";
    EXPECT_EQ(gen__fs_create_dir(blocked.c_str(), 0755, 0, nullptr), GEN_FS_NO_MKDIR);
    EXPECT_EQ(gen__fs_create_dir((blocked + "/f").c_str(), 0755, 1, &fd), GEN_FS_NO_MKDIR);
    EXPECT_EQ(gen__fs_create_dir("/", 0755, 0, nullptr), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(ptr != ((void *)0))"), std::string::npos) << err.text();
    EXPECT_EQ(gen__fs_create_dir(long_path(tmp.path(), 600).c_str(), 0755, 0, nullptr), GEN_FS_INTERNAL);
    err.stop();

    // Two processes making the same deep path at once both succeed.
    for (int round = 0; round < 20; ++round) {
        // A new name in each round, so that both processes start with the whole path missing.
        // Either may find that the other has just created a component, and must treat this as
        // success and go on.
        std::string deep = tmp.file("race" + std::to_string(round) + "/1/2/3/4/5/6/7/8");
        pid_t pids[2];
        for (pid_t &p : pids) {
            p = fork();
            // Each child makes the one call and leaves with _exit at once, so neither runs on into
            // the parent's loop.
            if (p == 0)
                _exit(gen__fs_create_dir(deep.c_str(), 0755, 0, nullptr) == 0 ? 0 : 1);
        }
        for (pid_t p : pids) {
            int ws = 0;
            ASSERT_EQ(waitpid(p, &ws, 0), p);
            EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << round;
        }
    }
}

TEST(FsChecks, OverwriteLowerCaseNameFilePathAndTimes)
{
    TempDir tmp;
    std::string f = tmp.write("f", "x");
    tmp.write("d/in", "y");
    std::string d = tmp.file("d");
    EXPECT_EQ(gen__fs_check_overwrite(tmp.file("none").c_str(), 0), 0);
    // Without permission to overwrite, the status tells what stands in the way, a file or a
    // directory, and nothing is removed.
    EXPECT_EQ(gen__fs_check_overwrite(f.c_str(), 0), GEN_FS_IS_FILE);
    EXPECT_EQ(gen__fs_check_overwrite(d.c_str(), 0), GEN_FS_IS_DIR);
    EXPECT_TRUE(std::filesystem::exists(f));
    // With the second argument 1 the obstacle is deleted, a directory together with its content,
    // and the status is 0. A path that does not exist is free in any case.
    EXPECT_EQ(gen__fs_check_overwrite(f.c_str(), 1), 0);
    EXPECT_EQ(gen__fs_check_overwrite(d.c_str(), 1), 0);
    EXPECT_FALSE(std::filesystem::exists(f));
    EXPECT_FALSE(std::filesystem::exists(d));

    tmp.write("DATA.TXt", "data");
    tmp.write("EMPTy", "");
    std::string p = tmp.file("DATA.TXT");
    // "DATA.TXT" does not exist but "DATA.TXt" does, so the last letter is made lower case in the
    // caller's string. This presumes a file system that distinguishes case.
    EXPECT_EQ(gen__fs_access_lwr_modify(&p[0]), 0);
    EXPECT_EQ(p, tmp.file("DATA.TXt"));
    std::string e = tmp.file("EMPTY");
    // The name was found and changed, yet the status is 1, because the file is empty. A caller
    // cannot tell from the status alone whether the string was altered.
    EXPECT_EQ(gen__fs_access_lwr_modify(&e[0]), 1);
    EXPECT_EQ(e, tmp.file("EMPTy"));
    std::string n = tmp.file("NONE");
    EXPECT_EQ(gen__fs_access_lwr_modify(&n[0]), 1);
    // Nothing found under either spelling, so the string is as it was.
    EXPECT_EQ(n, tmp.file("NONE"));

    unsigned char flag = 9;
    // Looks only at the text: "a/b" does not exist here. A slash or a backslash makes it a path.
    EXPECT_EQ(gen__fs_is_file_path("a/b", &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(gen__fs_is_file_path("a\\b", &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(gen__fs_is_file_path("ab", &flag), 0);
    EXPECT_EQ(flag, 0);

    // Times: 64-bit, links not entered.
    tmp.write("tt/a", "a");
    tmp.write("tt/s/b", "b");
    struct timespec ts[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.file("tt/a").c_str(), ts, 0), 0);
    // 5000000000 seconds is more than 2^32, so a 32-bit time anywhere on the way would show as a
    // wrong newest value.
    struct timespec late[2] = {{5000000000LL, 0}, {5000000000LL, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.file("tt/s/b").c_str(), late, 0), 0);
    tmp.write("elsewhere/old", "o");
    // Older than everything in "tt". If the link to this directory were entered, the oldest time
    // would be 10 and not 1000.
    struct timespec older[2] = {{10, 0}, {10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.file("elsewhere/old").c_str(), older, 0), 0);
    ASSERT_EQ(symlink(tmp.file("elsewhere").c_str(), tmp.file("tt/ln").c_str()), 0);
    int64_t oldest = 0, newest = 0;
    EXPECT_EQ(gen__fs_dir_time(tmp.file("tt").c_str(), 1, &oldest, &newest), 0);
    EXPECT_EQ(oldest, 1000);
    EXPECT_EQ(newest, 5000000000LL);
    FdCapture err(2);
    EXPECT_EQ(gen__fs_dir_time(tmp.file("tt").c_str(), 3, &oldest, &newest), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_dir_time(tmp.file("none").c_str(), 1, &oldest, &newest), GEN_FS_NO_STAT);
    err.stop();
    // Neither of the failing calls has written to the outputs.
    EXPECT_EQ(oldest, 1000);
    // An empty directory gives its own time both ways.
    ASSERT_EQ(mkdir(tmp.file("empty").c_str(), 0755), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.file("empty").c_str(), ts, 0), 0);
    EXPECT_EQ(gen__fs_dir_time(tmp.file("empty").c_str(), 1, &oldest, &newest), 0);
    EXPECT_EQ(oldest, 1000);
    EXPECT_EQ(newest, 1000);
}

// ---------------------------------------------------------------------------
// Protected files and binary buffer files
// ---------------------------------------------------------------------------

namespace {

// Passed as the compression argument in the cases that ask for a compressed file; the others pass
// 0.
constexpr uint32_t kCompressBit = 0x2000;

// Result of one read, with initial values that a read does not leave behind, such as status -1 and
// flag 9. The flag and not the status says whether the content could be used.
struct ReadBack {
    int status = -1;
    unsigned char flag = 9;
    std::string data;
    bool has_buffer = false;
    // True if the byte directly after the data is 0, so that text can be handled as a C string.
    bool zero_after = false;
};

// Runs the plain or the checking reader and takes over the buffer. Both have the same arguments;
// the checking one also compares the parameter set of the file with the one given.
ReadBack read_protected(const std::string &path, uint32_t set, bool check)
{
    ReadBack r;
    // Not null and not usable. The reader has to overwrite it even when it fails, since any other
    // value than null is treated as a buffer below.
    void *buf = reinterpret_cast<void *>(1);
    uint32_t len = 77;
    r.status = check ? gen__fs_read_and_check_protected_file(set, 0, 0, path.c_str(), &buf, &len, &r.flag)
                     : gen__fs_read_protected_file(set, 0, 0, path.c_str(), &buf, &len, &r.flag);
    if (buf) {
        r.has_buffer = true;
        r.data.assign(static_cast<char *>(buf), len);
        r.zero_after = static_cast<char *>(buf)[len] == '\0';
        gen__mem_free(buf, 1, __FILE__, __LINE__);
    } else if (len != 0) {
        // A length without data would mislead callers, so it is turned into a text that no
        // comparison with real content accepts.
        r.data = "length without buffer";
    }
    return r;
}

// Lines of text with repeating numbers, which makes the data easy to compress and the same on each
// run. The final resize cuts it in the middle of a line to exactly n bytes.
std::string job_data(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += "feature " + std::to_string(i % 97) + " at x=" + std::to_string(i * 7 % 1000) + "\n";
    s.resize(n);
    return s;
}

}  // namespace

TEST(FsProtected, RoundTripsOfEveryForm)
{
    TempDir tmp;
    std::string data = job_data(300000);
    // The sets are all different because the file names are built from them. The cases combine
    // compression, the format argument and the gzip form in several ways.
    struct Case { uint32_t set, comp, format; unsigned char gzip; } cases[] = {
        {0, 0, 0, 0}, {3, kCompressBit, 0, 0}, {5, kCompressBit, 0x1000, 0}, {7, 0, 0x100, 0},
        {2, kCompressBit, 0x100, 1}, {1, 0, 0, 1},
    };
    for (const Case &c : cases) {
        std::string path = tmp.file("job" + std::to_string(c.set));
        ASSERT_EQ(gen__fs_write_protected_file(c.set, c.comp, c.format, data.data(), (int)data.size(), path.c_str(),
                                               c.gzip),
                  0)
            << c.set;
        // In the gzip form just "name.gz" exists, although the caller gave the plain name. The
        // readers below are also given the plain name and have to find the file.
        EXPECT_EQ(std::filesystem::exists(path), !c.gzip) << c.set;
        EXPECT_EQ(std::filesystem::exists(path + ".gz"), (bool)c.gzip) << c.set;
        for (bool check : {false, true}) {
            ReadBack r = read_protected(path, c.set, check);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.flag, 1) << c.set;
            EXPECT_TRUE(r.data == data) << c.set;
            EXPECT_TRUE(r.zero_after) << c.set;
        }
        // Another set: the plain reader takes the set from the file, the
        // checking reader refuses.
        ReadBack other = read_protected(path, (c.set + 1) % 8, false);
        EXPECT_EQ(other.flag, 1);
        EXPECT_TRUE(other.data == data);
        ReadBack refused = read_protected(path, (c.set + 1) % 8, true);
        EXPECT_EQ(refused.status, GEN_FS_OTHER_PARAM_SET);
        EXPECT_EQ(refused.flag, 0);
        EXPECT_FALSE(refused.has_buffer);
    }
    // Compression makes repetitive data smaller on disk.
    EXPECT_LT(stat_of(tmp.file("job3")).st_size * 4, stat_of(tmp.file("job0")).st_size);
    // The gzip file is one real gunzip reads.
    std::string gz = tmp.file("job2.gz");
    EXPECT_EQ(system(("gunzip -t " + gz).c_str()), 0);
    // No temporary file is left behind by any of it.
    for (auto &e : std::filesystem::directory_iterator(tmp.path()))
        EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
}

// Status and flag answer different questions. A missing file and a plain text file give flag 0,
// for the text with status 0, while an empty file gives flag 1 without a buffer. Callers have to
// look at both before using the data.
TEST(FsProtected, EmptyMissingPlainTextAndBadArguments)
{
    TempDir tmp;
    std::string empty = tmp.file("empty");
    EXPECT_EQ(gen__fs_write_protected_file(0, 0, 0, nullptr, 0, empty.c_str(), 0), 0);
    EXPECT_EQ(stat_of(empty).st_size, 0);
    ReadBack r = read_protected(empty, 0, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.flag, 1);
    EXPECT_FALSE(r.has_buffer);

    r = read_protected(tmp.file("missing"), 0, false);
    EXPECT_EQ(r.flag, 0);
    EXPECT_FALSE(r.has_buffer);
    std::string text = tmp.write("text", "hello, this is not a protected file\n");
    r = read_protected(text, 0, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.flag, 0);

    FdCapture err(2);
    std::string bad = tmp.file("bad");
    EXPECT_EQ(gen__fs_write_protected_file(0, 0, 0, "abc", -1, bad.c_str(), 0), GEN_FS_INTERNAL);
    // The address 8 with a positive length is refused by the pointer check; null would be accepted
    // with length 0.
    EXPECT_EQ(gen__fs_write_protected_file(0, 0, 0, reinterpret_cast<void *>(8), 10, bad.c_str(), 0),
              GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(length >= 0 && (length == 0 || ((ullong)(buffer) > 1000)))"), std::string::npos)
        << err.text();
    std::string longp = long_path(tmp.path(), 513);
    EXPECT_EQ(gen__fs_write_protected_file(0, 0, 0, "abc", 3, longp.c_str(), 0), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("((file_name)?(int)strlen(file_name):0) <= (sizeof(comp_path)-1)"), std::string::npos);
    // The ".gz" name must fit as well.
    std::string near = long_path(tmp.path(), 511);
    EXPECT_EQ(gen__fs_write_protected_file(0, 0, 0, "abc", 3, near.c_str(), 1), GEN_FS_INTERNAL);
    err.stop();
    EXPECT_FALSE(std::filesystem::exists(bad));
    EXPECT_FALSE(std::filesystem::exists(near));
    // A directory as target: refused, the directory stays.
    ASSERT_EQ(mkdir(tmp.file("dir").c_str(), 0755), 0);
    FdCapture err2(2);
    EXPECT_NE(gen__fs_write_protected_file(0, 0, 0, "abc", 3, tmp.file("dir").c_str(), 0), 0);
    err2.stop();
    EXPECT_TRUE(std::filesystem::is_directory(tmp.file("dir")));
}

// New content must not destroy the old before it is complete. Under a limit of 20000 bytes both
// writers fail with 400000 bytes of data, and the old file must still be readable with its mode
// unchanged.
TEST(FsProtected, AFailedWriteKeepsTheOldFileAndItsPermissions)
{
    TempDir tmp;
    std::string path = tmp.file("job");
    std::string old = job_data(5000);
    ASSERT_EQ(gen__fs_write_protected_file(1, 0, 0, old.data(), (int)old.size(), path.c_str(), 0), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    std::string big = job_data(400000);
    ChildRun run = run_in_child(
        [&] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {20000, 20000};
            setrlimit(RLIMIT_FSIZE, &rl);
            return std::vector<int>{
                gen__fs_write_protected_file(1, 0, 0, big.data(), (int)big.size(), path.c_str(), 0),
                gen__fs_write_binary_buffer(path.c_str(), big.data(), (int)big.size(), 0)};
        },
        30);
    ASSERT_TRUE(run.exited) << run.err;
    ASSERT_EQ(run.values.size(), 2u);
    EXPECT_NE(run.values[0], 0);
    EXPECT_NE(run.values[1], 0);
    EXPECT_NE(run.err.find("error while writing to " + path + " file"), std::string::npos) << run.err;
    ReadBack r = read_protected(path, 1, true);
    EXPECT_EQ(r.flag, 1);
    EXPECT_TRUE(r.data == old);
    EXPECT_EQ(stat_of(path).st_mode & 07777, 0640u);
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(tmp.path()))
        names.push_back(e.path().filename());
    // The only entry is the old file, so what was written before the failure has been removed.
    EXPECT_EQ(names, (std::vector<std::string>{"job"}));
    // A successful replacement keeps the permission bits too.
    ASSERT_EQ(gen__fs_write_protected_file(1, kCompressBit, 0, big.data(), (int)big.size(), path.c_str(), 0), 0);
    EXPECT_EQ(stat_of(path).st_mode & 07777, 0640u);
}

// Whatever is done to the bytes, the reader may fail or deliver the true data, but it must not
// hand out something else as good. Each case also compares the tracked memory, since error paths
// easily forget a buffer.
TEST(FsProtected, DamagedFilesAreFailedReads)
{
    TempDir tmp;
    std::string data = job_data(100000);
    std::string good = tmp.file("good");
    ASSERT_EQ(gen__fs_write_protected_file(4, kCompressBit, 0, data.data(), (int)data.size(), good.c_str(), 0), 0);
    std::string bytes = gentest::read_file(good);
    // Each case is derived from one valid file: half of it, a changed part near the start, only
    // the first four bytes, a changed end, and additional zeros after the end.
    struct Case { const char *what; std::string content; } cases[] = {
        {"cut short", bytes.substr(0, bytes.size() / 2)},
        {"header damaged", bytes.substr(0, 10) + std::string(30, '\x55') + bytes.substr(40)},
        {"method only", bytes.substr(0, 4)},
        {"tail damaged", bytes.substr(0, bytes.size() - 100) + std::string(100, 'Q')},
        {"trailing bytes", bytes + std::string(5000, '\0')},
    };
    for (const Case &c : cases) {
        std::string p = tmp.write(std::string("bad-") + c.what, c.content);
        FdCapture err(2);
        gen_mem_info before = gentest::mem_now();
        ReadBack r = read_protected(p, 4, false);
        err.stop();
        EXPECT_EQ(r.status, 0) << c.what;
        // Accepts both outcomes on purpose. Trailing zeros, for example, may be ignored or
        // refused, but flag 1 together with other data is a failure.
        EXPECT_FALSE(r.has_buffer && r.flag == 1 && r.data != data) << c.what;
        if (r.flag == 1) {
            EXPECT_TRUE(r.data == data) << c.what;
        }
        gentest::expect_same_memory(before, gentest::mem_now());
    }
    // A name.gz that gunzip refuses is a failed read, not an empty job.
    gentest::write_file(tmp.file("job.gz"), "\x1f\x8b not really gzip at all, and longer than eighteen");
    FdCapture err(2);
    ReadBack r = read_protected(tmp.file("job"), 0, false);
    err.stop();
    EXPECT_EQ(r.flag, 0);
    EXPECT_FALSE(r.has_buffer);
    // An empty name.gz is no file.
    gentest::write_file(tmp.file("e.gz"), "");
    EXPECT_EQ(read_protected(tmp.file("e"), 0, false).flag, 0);
}

// The length stored in the compressed data is not proof of what decoding gives. It is changed here
// to one less, to a number close to the 31-bit maximum and to the largest 32-bit number, and each
// time the read has to fail without a buffer.
TEST(FsProtected, DecodedLengthMustMatchTheRecordedLength)
{
    TempDir tmp;
    std::string data = job_data(70000);
    // A compressed buffer whose header records another length, encrypted
    // as a protected file holds it.
    std::vector<char> comp(200000);
    uint32_t comp_len = 0;
    ASSERT_EQ(gen__compress_gzip_buffer(-1, 0, data.data(), (int)data.size(), (int)comp.size(), comp.data(),
                                        &comp_len),
              0);
    std::string c(comp.data(), comp_len);
    for (const char *recorded : {"69999", "2147483000", "4294967295"}) {
        std::string changed = c;
        // The header holds the length as decimal digits, so the first "70000" is the place to
        // change. The longer numbers make the buffer five bytes longer, which is why the string is
        // rebuilt for each case.
        size_t at = changed.find("70000");
        ASSERT_NE(at, std::string::npos);
        changed.replace(at, 5, recorded);
        std::vector<char> encr(400000);
        uint32_t encr_len = 0;
        // Encrypted after the change, so the decryption succeeds and the wrong length reaches the
        // decompression step.
        ASSERT_EQ(gen__crypt_encrypt_buffer(0, changed.data(), (int)changed.size(), (int)encr.size(), encr.data(),
                                            &encr_len),
                  0);
        std::string p = tmp.file(std::string("rec") + recorded);
        gentest::write_file(p, std::string(encr.data(), encr_len));
        FdCapture err(2);
        ReadBack r = read_protected(p, 0, false);
        err.stop();
        EXPECT_EQ(r.flag, 0) << recorded;
        EXPECT_FALSE(r.has_buffer) << recorded;
    }
}

TEST(FsBinaryBuffer, ZNamingRuleAndBothVariants)
{
    TempDir tmp;
    std::string bin = tmp.write("data.bin", "stale plain");
    // The last argument says that the data is already compressed. It is stored as given under the
    // name with "z" added, and the plain variant is removed, so that a reader does not find two
    // versions.
    EXPECT_EQ(gen__fs_write_binary_buffer(bin.c_str(), "compressed!", 11, 1), 0);
    EXPECT_FALSE(std::filesystem::exists(bin));
    EXPECT_EQ(gentest::read_file(bin + "z"), "compressed!");
    void *buf = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(gen__fs_read_binary_file(bin.c_str(), &buf, &len), 0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(buf), len), "compressed!");
    // The reader leaves at least ten zero bytes after the data, beyond the reported length, and
    // callers may count on them as a terminator.
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(static_cast<char *>(buf)[len + k], 0);
    gen__mem_free(buf, 1, __FILE__, __LINE__);
    // The compressed name finds the plain variant.
    std::string plain = tmp.write("p.txt", "plain");
    // The rule works in both directions: asked for "p.txtz", the reader falls back to "p.txt".
    EXPECT_EQ(gen__fs_read_binary_file((plain + "z").c_str(), &buf, &len), 0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(buf), len), "plain");
    gen__mem_free(buf, 1, __FILE__, __LINE__);
    // No extension: no variants; a "." before the last "/" does not count;
    // a name ending in "z" is its own variant.
    struct Case { const char *name; const char *written; } cases[] = {
        {"features", "features"}, {".x", ".xz"}, {"d.ir/file", "d.ir/file"}, {"a.gz", "a.gz"}, {"a.b", "a.bz"},
        {"A.Z", "A.Z"},
    };
    for (const Case &c : cases) {
        if (strchr(c.name, '/'))
            std::filesystem::create_directories(tmp.file("d.ir"));
        EXPECT_EQ(gen__fs_write_binary_buffer(tmp.file(c.name).c_str(), "v", 1, 1), 0) << c.name;
        EXPECT_EQ(gentest::read_file(tmp.file(c.written)), "v") << c.name;
        // Read with the original name, so each case also shows that the reader applies the same
        // rule as the writer.
        EXPECT_EQ(gen__fs_read_binary_file(tmp.file(c.name).c_str(), &buf, &len), 0);
        EXPECT_EQ(len, 1u) << c.name;
        gen__mem_free(buf, 1, __FILE__, __LINE__);
    }
    // Empty and missing files give no buffer; a negative length is refused.
    EXPECT_EQ(gen__fs_write_binary_buffer(tmp.file("zero").c_str(), "", 0, 0), 0);
    EXPECT_EQ(stat_of(tmp.file("zero")).st_size, 0);
    EXPECT_EQ(gen__fs_read_binary_file(tmp.file("zero").c_str(), &buf, &len), 0);
    EXPECT_EQ(buf, nullptr);
    // A missing file is not an error for this reader: the status is 0 and the null buffer is the
    // sign. It looks the same as an empty file.
    EXPECT_EQ(gen__fs_read_binary_file(tmp.file("none.x").c_str(), &buf, &len), 0);
    EXPECT_EQ(buf, nullptr);
    FdCapture err(2);
    EXPECT_EQ(gen__fs_write_binary_buffer(tmp.file("neg").c_str(), "abc", -3, 0), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_write_binary_buffer(nullptr, "abc", 3, 0), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(((ullong)(file_name) > 1000) && ((ullong)(out_str) > 1000))"), std::string::npos)
        << err.text();
    EXPECT_EQ(gen__fs_read_binary_file(nullptr, &buf, &len), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(((ullong)(file_name) > 1000) && ((ullong)(inp_str) > 1000) && "
                              "((ullong)(inp_str_len) > 1000))"),
              std::string::npos);
    err.stop();
    EXPECT_FALSE(std::filesystem::exists(tmp.file("neg")));
}

// ---------------------------------------------------------------------------
// Temporary names
// ---------------------------------------------------------------------------

namespace {

// The host part the names carry, computed the same way from gethostname.
std::string expected_host_part()
{
    char host[256] = "";
    // One byte less than the array, which starts as zeros. gethostname need not terminate a name
    // it had to cut, and the last byte stays 0 in this way.
    gethostname(host, sizeof host - 1);
    std::string h;
    // Repeats the library's rule independently: at most 64 characters, in lower case, with every
    // character other than letters, digits and "+-_." turned into "-". "My Host.lan" for example
    // becomes "my-host.lan".
    for (char c : std::string(host).substr(0, 64)) {
        c = (char)tolower((unsigned char)c);
        bool legal = isalnum((unsigned char)c) || strchr("+-_.", c);
        h += legal ? c : '-';
    }
    // A leading "." or "-" becomes "_", and after that a trailing "." becomes "-". The order
    // matters for a name that is just ".": it turns into "_", and the second rule no longer
    // applies.
    if (!h.empty() && (h[0] == '.' || h[0] == '-'))
        h[0] = '_';
    if (!h.empty() && h.back() == '.')
        h.back() = '-';
    return h;
}

// Returns the generated name, or the empty string if the library wrote none. The buffer is larger
// than the paths the library accepts, so the refusal of long names is left to the library.
std::string tempname(const char *dir, const char *prefix, int *status = nullptr)
{
    char buf[600] = "";
    int st = gen__fs_tempname(dir, prefix, buf);
    if (status)
        *status = st;
    return buf;
}

}  // namespace

// Checks the exact form: directory, optional prefix with "-", the counter in hexadecimal, the host
// and the process id. The numbers are literal, so the test expects that no name was made in this
// process before the fork.
TEST(FsTempName, FreshProcessNamesCountFrom186a1)
{
    TempDir tmp;
    std::string dir = tmp.path();
    std::string host = expected_host_part();
    // Set aside: a name taken by a dangling link, and the names the child
    // must make.
    ChildRun run = run_in_child(
        [&] {
            // Each comparison is stored as 1 or 0, since expectations cannot be used in the child.
            // Seven ones are expected, in the order of the checks below.
            std::vector<int> v;
            std::string pid = std::to_string(getpid());
            std::string first = tempname(dir.c_str(), "mem");
            v.push_back(first == dir + "/mem-peridot186a1." + host + "." + pid);
            v.push_back(tempname(dir.c_str(), nullptr) == dir + "/peridot186a2." + host + "." + pid);
            // A dangling link at the next name takes it.
            std::string next = dir + "/peridot186a3." + host + "." + pid;
            // A dangling link occupies the name, although a test that follows links would call it
            // free. The library must skip it, so the next name has the number 186a4.
            v.push_back(symlink("/nonexistent", next.c_str()) == 0);
            v.push_back(tempname(dir.c_str(), nullptr) == dir + "/peridot186a4." + host + "." + pid);
            // The directory defaults to TMPDIR.
            setenv("TMPDIR", (dir + "/").c_str(), 1);
            // Both a null and an empty directory fall back to the variable. Its value ends with a
            // slash, and the expected names show that no second one is added.
            v.push_back(tempname(nullptr, nullptr) == dir + "/peridot186a5." + host + "." + pid);
            v.push_back(tempname("", "x") == dir + "/x-peridot186a6." + host + "." + pid);
            // A child after fork takes its own id.
            int fds[2];
            if (pipe(fds) != 0)
                return v;
            pid_t c = fork();
            if (c == 0) {
                std::string n = tempname(dir.c_str(), nullptr);
                std::string want_end = "." + host + "." + std::to_string(getpid());
                // The name has to end with the id of the grandchild. An id remembered from before
                // the fork would give parent and child the same names.
                char ok = n.size() > want_end.size() && n.compare(n.size() - want_end.size(), want_end.size(), want_end) == 0;
                (void)!write(fds[1], &ok, 1);
                _exit(0);
            }
            char ok = 0;
            // One byte through the pipe is the answer of the grandchild. If it died early, read
            // returns 0 and the check fails.
            v.push_back(read(fds[0], &ok, 1) == 1 && ok == 1);
            waitpid(c, nullptr, 0);
            return v;
        },
        30);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.values, std::vector<int>(7, 1)) << run.err;
}

TEST(FsTempName, UnusableDirectoriesAndBadArguments)
{
    TempDir tmp;
    FdCapture err(2);
    int st = 0;
    std::string missing = tmp.file("missing");
    tempname(missing.c_str(), nullptr, &st);
    // Unusable directories are reported as write failures: one that does not exist and, below, a
    // plain file in its place.
    EXPECT_EQ(st, GEN_FS_WRITE);
    EXPECT_NE(err.text().find("Directory " + missing + " does not exist"), std::string::npos) << err.text();
    std::string file = tmp.write("file", "");
    tempname(file.c_str(), nullptr, &st);
    EXPECT_EQ(st, GEN_FS_WRITE);
    EXPECT_EQ(gen__fs_tempname(tmp.path().c_str(), nullptr, nullptr), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(((ullong)(tempname_p) > 1000))"), std::string::npos);
    // A name that would not fit is refused, not cut.
    std::string deep = long_path(tmp.path(), 470);
    std::filesystem::create_directories(deep);
    std::string name = tempname(deep.c_str(), std::string(60, 'p').c_str(), &st);
    EXPECT_EQ(st, GEN_FS_INTERNAL);
    err.stop();
}

// The children start as copies of one process, and so with the same counter. Their process ids
// keep the names apart, and within each process the counter does.
TEST(FsTempName, EightProcessesSharingADirectoryNeverCollide)
{
    TempDir tmp;
    std::string dir = tmp.path();
    constexpr int kProcs = 8, kNames = 10000;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t c = fork();
        if (c == 0) {
            int collisions = 0;
            for (int i = 0; i < kNames; ++i) {
                char name[600];
                if (gen__fs_tempname(dir.c_str(), nullptr, name) != 0) {
                    ++collisions;
                    continue;
                }
                // O_EXCL makes the open fail if the name exists, so two equal names cannot go
                // unnoticed. The file also stays and occupies its name for the rest of the run.
                int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (fd < 0)
                    ++collisions;
                else
                    close(fd);
            }
            _exit(collisions == 0 ? 0 : 1);
        }
        pids.push_back(c);
    }
    for (pid_t c : pids) {
        int ws = 0;
        ASSERT_EQ(waitpid(c, &ws, 0), c);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    }
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::end(it); ++it)
        ++n;
    // 8 times 10000 files. This confirms the count from the outside, independently of what the
    // children reported.
    EXPECT_EQ(n, (size_t)(kProcs * kNames));
}

// The cleanup deletes entries of the directory by their names, so what it takes for its own
// decides what is lost. Files with another process id or another host stay, and before the first
// name has been made nothing at all is removed.
TEST(FsTempName, CleanupTakesOnlyOwnNames)
{
    TempDir tmp;
    std::string dir = tmp.path();
    std::string host = expected_host_part();
    ChildRun run = run_in_child(
        [&] {
            std::vector<int> v;
            std::string pid = std::to_string(getpid());
            // Before the first name nothing is deleted, whatever is there.
            gentest::write_file(dir + "/peridot186a1.." + pid, "x");
            gentest::write_file(dir + "/peridot1.." + pid, "x");
            v.push_back(gen__fs_temp_delete(dir.c_str()));
            v.push_back(std::filesystem::exists(dir + "/peridot1.." + pid));
            std::string a = tempname(dir.c_str(), nullptr);
            std::string b = tempname(dir.c_str(), "p");
            std::string d = tempname(dir.c_str(), nullptr);
            gentest::write_file(a, "a");
            gentest::write_file(b, "b");
            // A temporary name may be used for a directory, so the cleanup has to remove whole
            // trees.
            std::filesystem::create_directories(d + "/sub");
            gentest::write_file(d + "/sub/f", "f");
            std::string other = dir + "/peridot186a1." + host + "." + std::to_string(getpid() + 1);
            std::string other_host = dir + "/peridot186a1.otherhost." + pid;
            gentest::write_file(other, "o");
            gentest::write_file(other_host, "o");
            // A link with an own name is removed as a link.
            std::string ln = tempname(dir.c_str(), nullptr);
            gentest::write_file(dir + "/target", "t");
            // The target lies in the same directory and is checked later: removing the link must
            // not remove the file.
            v.push_back(symlink((dir + "/target").c_str(), ln.c_str()) == 0);
            v.push_back(gen__fs_temp_delete(dir.c_str()));
            v.push_back(!std::filesystem::exists(a) && !std::filesystem::exists(b) && !std::filesystem::exists(d));
            struct stat st;
            v.push_back(lstat(ln.c_str(), &st) != 0);
            v.push_back(std::filesystem::exists(other) && std::filesystem::exists(other_host) &&
                        std::filesystem::exists(dir + "/target"));
            // All but one: the kept path, also given by another name.
            std::string k1 = tempname(dir.c_str(), nullptr), k2 = tempname(dir.c_str(), nullptr);
            std::string k3 = tempname(dir.c_str(), nullptr);
            for (const std::string &k : {k1, k2, k3})
                gentest::write_file(k, "k");
            v.push_back(gen__fs_temp_delete_all_but_one_silent(dir.c_str(), k1.c_str()));
            v.push_back(std::filesystem::exists(k1) && !std::filesystem::exists(k2) && !std::filesystem::exists(k3));
            std::string k4 = tempname(dir.c_str(), nullptr);
            gentest::write_file(k4, "k");
            // The same file with "/./" in the path. The exception has to be recognised by the file
            // and not by comparing texts, or the kept file would be deleted.
            std::string other_text = dir + "/./" + k4.substr(dir.size() + 1);
            v.push_back(gen__fs_temp_delete_all_but_one_silent(dir.c_str(), other_text.c_str()));
            v.push_back(std::filesystem::exists(k4) && !std::filesystem::exists(k1));
            v.push_back(gen__fs_temp_delete_silent(dir.c_str()));
            v.push_back(!std::filesystem::exists(k4));
            return v;
        },
        30);
    ASSERT_TRUE(run.exited) << run.err;
    // In the order of the calls above: statuses are 0, answers to yes-or-no questions are 1.
    EXPECT_EQ(run.values, (std::vector<int>{0, 1, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1})) << run.err;
}

// Compares two ways of treating an entry that cannot be deleted. The normal cleanup returns an
// error; the forced one reports the entry, continues with the others and returns 0.
TEST(FsTempName, ForcedCleanupGoesOnPastUndeletableEntries)
{
    TempDir tmp;
    ASSERT_EQ(chmod(tmp.path().c_str(), 0777), 0);
    std::string dir = tmp.file("shared");
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    ChildRun run = run_in_child(
        [&] {
            std::vector<int> v;
            std::string locked = tempname(dir.c_str(), nullptr);
            std::filesystem::create_directories(locked);
            gentest::write_file(locked + "/f", "f");
            // The directory is closed for writing, so its file cannot be removed after the change
            // of user. The surrounding directory is open to everybody, which lets the plain file
            // be deleted.
            chmod(locked.c_str(), 0555);
            std::string plain = tempname(dir.c_str(), nullptr);
            gentest::write_file(plain, "p");
            chmod(plain.c_str(), 0666);
            chmod(dir.c_str(), 0777);
            // The names are made before the rights are given up and keep the same process id, so
            // the cleanup still takes them for its own.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                return v;
            v.push_back(gen__fs_temp_delete(dir.c_str()));
            v.push_back(gen__fs_temp_delete_force(dir.c_str(), 1));
            v.push_back(std::filesystem::exists(locked + "/f"));
            v.push_back(!std::filesystem::exists(plain));
            return v;
        },
        30);
    ASSERT_TRUE(run.exited) << run.err;
    ASSERT_EQ(run.values.size(), 4u) << run.err;
    EXPECT_EQ(run.values[0], GEN_FS_NO_DELETE);
    EXPECT_EQ(run.values[1], 0);
    EXPECT_EQ(run.values[2], 1);
    EXPECT_EQ(run.values[3], 1);
    EXPECT_NE(run.err.find("unable to delete - " + dir + "/"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(",file in use"), std::string::npos) << run.err;
    // Opens the remaining entries again, so that the temporary directory can be removed.
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    for (auto &e : std::filesystem::directory_iterator(dir))
        std::filesystem::permissions(e.path(), std::filesystem::perms::all);
}

namespace {

// The id of a process that has ended: a child that made temporary names in
// the empty directory dir (a file, a tree with a prefix, a link to outside)
// and exited.  made receives the paths of the names in byte order.
pid_t child_that_made_names(const std::string &dir, const std::string &outside, std::vector<std::string> *made)
{
    // run_in_child waits for the child, so when it returns the id in the names belongs to a
    // process that has ended, which is the condition the cleanup looks for.
    ChildRun run = run_in_child(
        [&] {
            std::string file = tempname(dir.c_str(), nullptr), tree = tempname(dir.c_str(), "job");
            std::string link = tempname(dir.c_str(), nullptr);
            gentest::write_file(file, "f");
            std::filesystem::create_directories(tree + "/sub");
            gentest::write_file(tree + "/sub/f", "f");
            // The process id is sent back as the only value, or -1 if the link could not be made.
            // The caller asserts that it is positive.
            return std::vector<int>{symlink(outside.c_str(), link.c_str()) == 0 ? (int)getpid() : -1};
        },
        30);
    if (!run.exited || run.values.size() != 1)
        return -1;
    // The directory holds nothing else yet.
    for (auto &e : std::filesystem::directory_iterator(dir))
        made->push_back(e.path().string());
    std::sort(made->begin(), made->end());
    return run.values[0];
}

// The paths gen__fs_temp_clean told, with its status and count; the list
// is released here.
std::vector<std::string> temp_clean(const std::string &dir, bool dry_run, int *status, int *count = nullptr)
{
    // The list starts as null and the count as -1. A count that is not written stays visible to
    // the caller.
    char **names = nullptr;
    int32_t n = -1;
    *status = gen__fs_temp_clean(dir.c_str(), dry_run ? 1 : 0, &names, &n);
    if (count)
        *count = n;
    std::vector<std::string> v;
    for (int32_t i = 0; i < n && names; ++i)
        v.push_back(names[i]);
    // An allocated list with no names in it would be an error that the returned vector could not
    // show, so a text that no test expects is put into it.
    if (n == 0 && names)
        v.push_back("(a list for no names)");
    if (names)
        gen__str_list_text_free(names, (int)n);
    return v;
}

}  // namespace

// The name alone decides: this host, a well-formed counter, and a process id that no longer runs.
// One directory holds matching names of several kinds and many that miss the rule in one detail,
// and both groups are compared completely.
TEST(FsTempClean, RemovesOnlyThisHostsNamesOfEndedProcesses)
{
    TempDir tmp;
    std::string dir = tmp.file("shared");
    std::filesystem::create_directories(dir);
    // What the link made by the child names stays.
    std::string outside = tmp.file("outside");
    std::filesystem::create_directories(outside);
    gentest::write_file(outside + "/kept", "k");
    std::vector<std::string> made;
    pid_t dead = child_that_made_names(dir, outside, &made);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(made.size(), 3u);
    const std::string host = expected_host_part(), d = std::to_string(dead);
    // Names of ended processes of this host that the child did not make,
    // a link to a directory outside among them.
    std::vector<std::string> removable = made;
    // The counters 0, 1 and ffffffff are the ends of the 32-bit range and a small value. The
    // prefix may contain a dot or be empty, as long as "-" follows it.
    for (const std::string &n : {"peridot1." + host + "." + d, "a.b-peridotffffffff." + host + "." + d,
                                 "-peridot0." + host + "." + d}) {
        gentest::write_file(dir + "/" + n, "x");
        removable.push_back(dir + "/" + n);
    }
    std::string dead_link = dir + "/peridot2." + host + "." + d;
    ASSERT_EQ(symlink(outside.c_str(), dead_link.c_str()), 0);
    removable.push_back(dead_link);
    // The library reports the paths in byte order, so the expected list is sorted in the same way.
    std::sort(removable.begin(), removable.end());
    // Every other entry stays.
    const std::string own = std::to_string(getpid());
    // Each name differs from a removable one in a single respect. Deleting any of them would mean
    // taking a file of a running process, of another host or of another program.
    const std::vector<std::string> kept_names = {
        "peridot186a1." + host + "." + own,              // this process
        "peridot186a1." + host + ".1",                   // a process that runs
        "peridot186a1.otherhost." + d,                   // another host
        "peridot186a1.x" + host + "." + d,               // another host ending in ours
        "peridot186a1." + host + "x." + d,
        "peridot186a1." + host + "." + d + "x",          // no process id at the end
        "peridot186a1." + host + ".0" + d,               // not as the library writes it
        "peridot186a1." + host + ".",
        "peridot186a1." + host + ".0",
        "peridot186a1." + host + ".99999999999",         // no process id fits
        "peridot." + host + "." + d,                     // no counter
        "peridot123456789." + host + "." + d,            // counter of more than 32 bits
        "peridot186A1." + host + "." + d,                // upper-case counter
        "peridotxyz." + host + "." + d,
        "xperidot186a1." + host + "." + d,               // prefix without "-"
        "peridot186a1" + host + "." + d,
        "peridot186a1.." + d,
        "." + host + "." + d,
        host + "." + d,
        "kept",
    };
    for (const std::string &n : kept_names)
        gentest::write_file(dir + "/" + n, "k");
    // A link of another name to a name that would be removed stays a link.
    std::string other_link = dir + "/link-to-dead";
    // The link points to a name that will be removed, but its own name does not fit the rule. It
    // therefore stays, dangling afterwards, which is why it is checked with lstat.
    ASSERT_EQ(symlink(made[0].c_str(), other_link.c_str()), 0);

    int st = -1, count = -1;
    FdCapture quiet(2);
    // A dry run has to announce exactly what the real run deletes, so both are compared with the
    // same list.
    EXPECT_EQ(temp_clean(dir, true, &st, &count), removable);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(count, (int)removable.size());
    struct stat sb;
    for (const std::string &p : removable)
        EXPECT_EQ(lstat(p.c_str(), &sb), 0) << "a dry run removed " << p;

    EXPECT_EQ(temp_clean(dir, false, &st, &count), removable);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(count, (int)removable.size());
    for (const std::string &p : removable)
        EXPECT_NE(lstat(p.c_str(), &sb), 0) << p << " is still there";
    for (const std::string &n : kept_names)
        EXPECT_EQ(lstat((dir + "/" + n).c_str(), &sb), 0) << n << " was removed";
    EXPECT_EQ(lstat(other_link.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISLNK(sb.st_mode));
    // Two removed links pointed to this directory, and its content is still there.
    EXPECT_EQ(gentest::read_file(outside + "/kept"), "k");

    // Nothing left to do: no list, count 0; a trailing "/" is no other
    // directory; the list may be left out.
    EXPECT_EQ(temp_clean(dir + "/", false, &st, &count), std::vector<std::string>{});
    EXPECT_EQ(st, 0);
    EXPECT_EQ(count, 0);
    gentest::write_file(dir + "/peridot3." + host + "." + d, "x");
    int32_t n = -1;
    // Without a list only the count is returned. Two trailing slashes are accepted, as one was
    // above.
    EXPECT_EQ(gen__fs_temp_clean((dir + "//").c_str(), 0, nullptr, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_FALSE(std::filesystem::exists(dir + "/peridot3." + host + "." + d));
    quiet.stop();
}

// A directory that cannot be listed sets the count to 0, while refused arguments leave the outputs
// as they were.
TEST(FsTempClean, MissingDirectoriesAndBadArguments)
{
    TempDir tmp;
    FdCapture err(2);
    int st = -1, count = -1;
    EXPECT_EQ(temp_clean(tmp.file("missing"), false, &st, &count), std::vector<std::string>{});
    EXPECT_EQ(st, GEN_FS_NO_LIST);
    EXPECT_EQ(count, 0);
    std::string file = tmp.write("file", "");
    temp_clean(file, true, &st, &count);
    EXPECT_EQ(st, GEN_FS_NO_LIST);
    EXPECT_EQ(count, 0);
    // Bad arguments leave the outputs as they were.
    char **names = reinterpret_cast<char **>(&count);
    int32_t n = 7;
    EXPECT_EQ(gen__fs_temp_clean(nullptr, 0, &names, &n), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_temp_clean(tmp.path().c_str(), 0, &names, nullptr), GEN_FS_INTERNAL);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(names, reinterpret_cast<char **>(&count));
    EXPECT_EQ(gen__fs_temp_clean("", 0, nullptr, &n), GEN_FS_INTERNAL);
    // 512 characters are too many for a path; with 511 the argument is accepted and the call fails
    // later, because there is no such directory.
    EXPECT_EQ(gen__fs_temp_clean(std::string(512, 'p').c_str(), 0, nullptr, &n), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_temp_clean(std::string(511, 'p').c_str(), 0, nullptr, &n), GEN_FS_NO_LIST);
    err.stop();
}

// One entry that cannot be deleted must not keep the others from being removed. The status reports
// the failure, and the list and count contain only what is really gone: two of the three names.
TEST(FsTempClean, GoesOnPastEntriesThatCannotBeRemoved)
{
    TempDir tmp;
    ASSERT_EQ(chmod(tmp.path().c_str(), 0777), 0);
    std::string dir = tmp.file("shared");
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    std::vector<std::string> made;
    pid_t dead = child_that_made_names(dir, "/nonexistent", &made);
    ASSERT_GT(dead, 0);
    // made: a file, a tree, a dangling link.  The tree cannot be emptied by
    // another user.
    std::string tree, file, link;
    for (const std::string &p : made) {
        // symlink_status looks at the entry itself; status would follow the link, whose target
        // does not exist.
        auto kind = std::filesystem::symlink_status(p).type();
        (kind == std::filesystem::file_type::directory ? tree
         : kind == std::filesystem::file_type::symlink ? link
                                                        : file) = p;
    }
    ASSERT_FALSE(tree.empty() || file.empty() || link.empty());
    // Closes the inner directory, so that another user can neither empty nor remove the tree. The
    // plain file and the link depend on the mode of the shared directory and can be deleted.
    ASSERT_EQ(chmod((tree + "/sub").c_str(), 0555), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    // A process of another user, which may not be signalled, still runs:
    // its name stays, though it could be removed.
    const std::string of_root = dir + "/peridot1." + expected_host_part() + "." + std::to_string(getpid());
    gentest::write_file(of_root, "r");
    ASSERT_EQ(chmod(of_root.c_str(), 0666), 0);
    ChildRun run = run_in_child(
        [&] {
            std::vector<int> v;
            if (setgid(65534) != 0 || setuid(65534) != 0)
                return v;
            char **names = nullptr;
            int32_t n = -1;
            v.push_back(gen__fs_temp_clean(dir.c_str(), 0, &names, &n));
            v.push_back(n);
            std::vector<std::string> want = {file, link};
            std::sort(want.begin(), want.end());
            // The count is tested first, so names[1] is read only if there are two names.
            v.push_back(n == 2 && names && want[0] == names[0] && want[1] == names[1]);
            if (names)
                gen__str_list_text_free(names, (int)n);
            v.push_back(std::filesystem::exists(tree + "/sub/f"));
            v.push_back(std::filesystem::exists(of_root));
            return v;
        },
        30);
    ASSERT_TRUE(run.exited) << run.err;
    // The failure status, two removed names, the right names, and both the locked tree and the
    // file of the running process still in place.
    EXPECT_EQ(run.values, (std::vector<int>{GEN_FS_NO_DELETE, 2, 1, 1, 1})) << run.err;
    EXPECT_NE(run.err.find("unable to delete - " + tree + ",file in use"), std::string::npos) << run.err;
    std::filesystem::permissions(tree + "/sub", std::filesystem::perms::all);
}

// ---------------------------------------------------------------------------
// File inspection
// ---------------------------------------------------------------------------

namespace {

// Wraps gen__fs_binary_dump and releases its text. The offsets start and end are both included,
// and an end of -1 stands for the end of the file. A failure gives an empty string, as an empty
// file does, so tests that need the difference ask for the status.
std::string dump_of(const std::string &path, int start, int end, int per_line, int *longest = nullptr,
                    int *status = nullptr)
{
    char *text = nullptr;
    int max_len = -5;
    int st = gen__fs_binary_dump(path.c_str(), start, end, per_line, &text, &max_len);
    if (status)
        *status = st;
    if (longest)
        *longest = max_len;
    std::string r = text ? text : "";
    if (text)
        gen__mem_free(text, 1, __FILE__, __LINE__);
    return r;
}

}  // namespace

// Bytes are added as signed numbers: "AB" is 65 + 66 = 131, and 0xFF followed by 1 is -1 + 1 = 0.
// The sum is kept in 32 bits without sign, so -128 appears as 4294967168.
TEST(FsInspect, ByteSums)
{
    TempDir tmp;
    struct Case { std::string content; uint32_t want; } cases[] = {
        {"", 0}, {"AB", 131}, {"\xff\x01", 0}, {"\x80", (uint32_t)-128}, {std::string(70000, '\xff'), (uint32_t)-70000},
    };
    for (const Case &c : cases) {
        uint32_t sum = 12345;
        EXPECT_EQ(gen__fs_file_checksum(tmp.write("f", c.content).c_str(), &sum), 0);
        EXPECT_EQ(sum, c.want) << c.content.size();
    }
    uint32_t sum = 777;
    FdCapture err(2);
    EXPECT_EQ(gen__fs_file_checksum(tmp.file("missing").c_str(), &sum), GEN_FS_NO_READ_OPEN);
    EXPECT_NE(err.text().find("file/dir causing error #2 : " + tmp.file("missing")), std::string::npos);
    EXPECT_EQ(gen__fs_file_checksum(tmp.path().c_str(), &sum), GEN_FS_READ);
    EXPECT_TRUE(has_regex(err.text(), R"(\(actual == 0\) at gen_fs_inspect\.cpp \d+)")) << err.text();
    err.stop();
    // The output still has its old value after both failures.
    EXPECT_EQ(sum, 777u);
}

// Adds the modification times of the direct entries: the file, the subdirectory and the link with
// its own time. The file inside "sub" has time 1 and would change the sum if it were counted.
TEST(FsInspect, DateSumOfTheDirectorysOwnEntries)
{
    TempDir tmp;
    tmp.write("d/a", "a");
    tmp.write("d/sub/deep", "x");
    ASSERT_EQ(symlink("/nonexistent", tmp.file("d/ln").c_str()), 0);
    struct timespec t1[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    struct timespec t2[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    // UTIME_OMIT leaves the access time alone; only the second element, the modification time, is
    // set.
    struct timespec t3[2] = {{0, UTIME_OMIT}, {300, 0}};
    struct timespec t4[2] = {{0, UTIME_OMIT}, {1, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.file("d/a").c_str(), t1, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.file("d/sub").c_str(), t2, 0), 0);
    // Sets the time of the link itself. Without the flag the call would follow the link and fail,
    // because its target does not exist.
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.file("d/ln").c_str(), t3, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.file("d/sub/deep").c_str(), t4, 0), 0);
    int32_t sum = 0;
    EXPECT_EQ(gen__fs_get_dir_datesum(tmp.file("d").c_str(), &sum), 0);
    // Twice 2000000000 and 300 do not fit into a signed 32-bit number. The comparison is made
    // without sign, because the sum wraps and comes back as a negative value.
    EXPECT_EQ((uint32_t)sum, (uint32_t)(4000000000u + 300u));
    EXPECT_EQ(gen__fs_get_dir_datesum(tmp.file("d/a").c_str(), &sum), 0);
    EXPECT_EQ(sum, 0);
    FdCapture err(2);
    EXPECT_EQ(gen__fs_get_dir_datesum(nullptr, &sum), GEN_UNIX_INTERNAL);
    err.stop();
    // A null path sets the sum to -1, while a plain file above gave 0 with a good status.
    EXPECT_EQ(sum, -1);
}

// Three bytes are 24 bits and give exactly four characters without padding. An empty file gives an
// empty string that is allocated and has to be released, whereas a failure gives null.
TEST(FsInspect, Base64OfAWholeFile)
{
    TempDir tmp;
    char *text = nullptr;
    EXPECT_EQ(gen__fs_encode64(tmp.write("abc", "abc").c_str(), &text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "YWJj");
    gen__mem_free(text, 1, __FILE__, __LINE__);
    EXPECT_EQ(gen__fs_encode64(tmp.write("e", "").c_str(), &text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    gen__mem_free(text, 1, __FILE__, __LINE__);
    FdCapture err(2);
    EXPECT_EQ(gen__fs_encode64(tmp.file("missing").c_str(), &text), GEN_FS_NO_READ_OPEN);
    EXPECT_EQ(text, nullptr);
    EXPECT_NE(err.text().find("File " + tmp.file("missing") + " does not exist"), std::string::npos);
    EXPECT_EQ(gen__fs_encode64(tmp.path().c_str(), &text), GEN_FS_READ);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(gen__fs_encode64(tmp.path().c_str(), nullptr), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(((ullong)(encoded_file_p) > 1000))"), std::string::npos);
    err.stop();
    // Nothing stays allocated by a successful encoding.
    gen_mem_info before = gentest::mem_now();
    ASSERT_EQ(gen__fs_encode64(tmp.file("abc").c_str(), &text), 0);
    gen__mem_free(text, 1, __FILE__, __LINE__);
    gentest::expect_same_memory(before, gentest::mem_now());
}

// A line has the offset in seven columns, two blanks, the bytes in two groups and then the text,
// with "." for bytes that cannot be shown. A short last line is filled with blanks, three for each
// missing byte, so the text stays in its column.
TEST(FsInspect, DumpLayout)
{
    TempDir tmp;
    std::string f = tmp.write("twenty", "ABCDEFGHIJKLMNOP\x01\x80xy");
    int longest = 0;
    std::string d = dump_of(f, 0, -1, 16, &longest);
    std::string line1 = "      0  41 42 43 44 45 46 47 48   49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP\n";
    std::string line2 = "     16  01 80 78 79 " + std::string(4 * 3, ' ') + "  " + std::string(8 * 3, ' ') + "  ..xy\n";
    EXPECT_EQ(d, line1 + line2);
    // The longest line is reported with its line feed, so a caller can use the number to size a
    // buffer for one line.
    EXPECT_EQ(longest, (int)line1.size());
    EXPECT_EQ(dump_of(f, 16, -1, 16), line2);
    // 40 bytes a line give the same result as 16, so a larger wish is not followed.
    EXPECT_EQ(dump_of(f, 0, -1, 40), d);
    // One byte a line: no group gap; an empty line after every eighth.
    std::string one = dump_of(f, 0, 8, 1);
    EXPECT_EQ(one.substr(0, 14), "      0  41 A\n");
    EXPECT_NE(one.find("      7  48 H\n\n      8  49 I\n"), std::string::npos) << one;
    // The offsets 0 to 8 are nine lines, and the empty line after the eighth makes ten line feeds.
    EXPECT_EQ(gentest::count_of(one, "\n"), 10);
    // Four bytes a line, from offset 5 to 9.
    EXPECT_EQ(dump_of(f, 5, 9, 4), "      4  45 46   47 48   EFGH\n      8  49 4A   4B 4C   IJKL\n");
    // Errors.
    FdCapture err(2);
    int st = 0;
    dump_of(tmp.file("missing"), 0, -1, 16, nullptr, &st);
    // For a missing file the dump gives the status about the size, not the one about opening.
    EXPECT_EQ(st, GEN_FS_NO_SIZE);
    EXPECT_NE(err.text().find("file not found - " + tmp.file("missing")), std::string::npos);
    err.stop();
    EXPECT_EQ(dump_of(tmp.write("empty", ""), 0, -1, 16), "");
}

TEST(FsInspect, DumpKeepsMultibyteCharactersWhole)
{
    TempDir tmp;
    GENTEST_MULTIBYTE(mb, "ja_JP.sjis");
    // Shift_JIS: 0x82 0xA0 is one character.  Its first byte ends the
    // first line of four.
    std::string f = tmp.write("sj", std::string("abc\x82\xa0" "de", 7));
    std::string d = dump_of(f, 0, -1, 4);
    // The text of the first line contains both bytes of the character, although its second byte
    // belongs to the next line in the hexadecimal part. There it is shown as ".", so that it does
    // not appear twice or as a broken character.
    EXPECT_EQ(d, "      0  61 62   63 82   abc\x82\xa0\n      4  A0 64   65      .de\n");
    // A character cut by the end of the file shows as ".".
    std::string cut = tmp.write("cut", std::string("ab\x82", 3));
    // Skips to the text column: 9 for the offset and its blanks, 16 times 3 for the bytes, and 4
    // for the gap between the groups and the one before the text.
    EXPECT_EQ(dump_of(cut, 0, -1, 16).substr(9 + 16 * 3 + 4), "ab.\n");
    // Across a read block (100 lines of one byte): still whole.
    std::string big(99, 'x');
    big += "\x82\xa0";
    std::string b = tmp.write("block", big);
    // The character starts in the last line of the first block, at offset 99, and ends in the
    // first line of the next. The dump has to look one byte beyond the block it has read.
    std::string bd = dump_of(b, 99, 100, 1);
    EXPECT_EQ(bd, "     99  82 \x82\xa0\n    100  A0 .\n");
}

// The content itself begins like a compressed buffer but is written without compression. The
// reader must not judge by the content alone and try to expand it, or the caller would get an
// error or other bytes.
TEST(FsProtected, DataThatLooksCompressedReadsBackAsWritten)
{
    TempDir tmp;
    std::string data = "#@COMPRESSED BUFFER VER01.00 12# and then the job's own bytes";
    // The length of 26 is needed because the text contains zero bytes: 23 characters, two zeros
    // and an "A". It resembles the header but breaks off in the middle of it.
    std::string broken = std::string("#@COMPRESSED BUFFER VER\0\0A", 26) + "rest";
    for (const std::string &d : {data, broken}) {
        std::string path = tmp.file("job");
        FdCapture err(2);
        ASSERT_EQ(gen__fs_write_protected_file(0, 0, 0x1100, d.data(), (int)d.size(), path.c_str(), 0), 0);
        ReadBack r = read_protected(path, 0, true);
        err.stop();
        EXPECT_EQ(r.flag, 1);
        EXPECT_TRUE(r.data == d) << r.data;
    }
}

// Lengths on both sides of 16, 64, 128 and 65536 are tried, where a sum that works in blocks
// changes to its remainder. The expected value is computed byte by byte with the simplest possible
// loop.
TEST(FsInspect, ByteSumOfEveryLengthAndByte)
{
    TempDir tmp;
    std::string data;
    unsigned r = 7;
    for (int i = 0; i < 300007; ++i) {
        // A linear congruential generator with a fixed start. The unsigned multiplication wraps by
        // definition, so the data is the same on each run and platform with 32-bit unsigned.
        r = r * 1103515245u + 12345u;
        data += (char)(r >> 16);
    }
    for (size_t n : {1ul, 15ul, 16ul, 63ul, 64ul, 127ul, 128ul, 129ul, 1000ul, 65535ul, 65536ul, 65537ul, 300007ul}) {
        uint32_t want = 0;
        // The byte is first widened with its sign and then converted to unsigned: 0xFF becomes -1
        // and then 4294967295, and adding it subtracts 1 modulo 2^32.
        for (size_t i = 0; i < n; ++i)
            want += (uint32_t)(int32_t)(signed char)data[i];
        uint32_t sum = 0;
        EXPECT_EQ(gen__fs_file_checksum(tmp.write("f", data.substr(0, n)).c_str(), &sum), 0);
        EXPECT_EQ(sum, want) << n;
    }
}

// The limit of 50000 bytes lets "small" pass and stops "big". Files that were already copied may
// remain; the one that failed must either have its old content or not exist, with no auxiliary
// file beside it.
TEST(FsTreeCopy, AFailedCopyLeavesNoPartOfTheFailingFile)
{
    TempDir tmp;
    tmp.write("src/a/small", "s");
    tmp.write("src/b/big", std::string(100000, 'b'));
    tmp.write("dst/b/big", "old big");
    tmp.write("dst2/keep", "k");
    std::string src = tmp.file("src"), dst = tmp.file("dst"), dst2 = tmp.file("dst2/new");
    ChildRun run = run_in_child(
        [&] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {50000, 50000};
            setrlimit(RLIMIT_FSIZE, &rl);
            return std::vector<int>{gen__fs_copy_dir(src.c_str(), dst.c_str()),
                                    gen__fs_copy_dir(src.c_str(), dst2.c_str())};
        },
        30);
    ASSERT_TRUE(run.exited) << run.err;
    ASSERT_EQ(run.values.size(), 2u);
    EXPECT_EQ(run.values[0], GEN_FS_WRITE);
    EXPECT_EQ(run.values[1], GEN_FS_WRITE);
    // The existing file is whole, the new one absent, nothing beside.
    EXPECT_EQ(gentest::read_file(tmp.file("dst/b/big")), "old big");
    EXPECT_FALSE(std::filesystem::exists(tmp.file("dst2/new/b/big")));
    for (const std::string &d : {tmp.file("dst/b"), tmp.file("dst2/new/b")})
        for (auto &e : std::filesystem::directory_iterator(d))
            EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
}

// The file is compressed by the external program and not by the library. Its header has optional
// fields for the name and the time, which the reader has to skip before the data begins.
TEST(FsProtected, AFileCompressedByTheGzipProgramIsRead)
{
    TempDir tmp;
    std::string data = job_data(50000);
    std::string path = tmp.file("job");
    ASSERT_EQ(gen__fs_write_protected_file(6, kCompressBit, 0, data.data(), (int)data.size(), path.c_str(), 0), 0);
    // gzip stores the name and time in its header; the plain file goes.
    ASSERT_EQ(system(("gzip " + path).c_str()), 0);
    ASSERT_FALSE(std::filesystem::exists(path));
    ReadBack r = read_protected(path, 6, true);
    EXPECT_EQ(r.flag, 1);
    EXPECT_TRUE(r.data == data);
    EXPECT_TRUE(std::filesystem::exists(path + ".gz"));
}

// With the gzip program's path given, the whole file is compressed by that
// program; a gzip that fails leaves the old ".gz" whole.  In a child: the
// program paths are process state.
TEST(FsProtected, TheHostsGzipCompressesTheWholeFile)
{
    TempDir tmp;
    const std::string marker = tmp.file("ran"), fake = tmp.file("gzip"), failing = tmp.file("badgzip");
    tmp.write("gzip", "#!/bin/sh\necho \"$@\" >> '" + marker + "'\nexec /bin/gzip \"$@\"\n");
    tmp.write("badgzip", "#!/bin/sh\nexit 1\n");
    chmod(fake.c_str(), 0755);
    chmod(failing.c_str(), 0755);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        gen__log_enable(0);
        std::string data = job_data(40000), path = tmp.file("job");
        // The path is set by name through the general table of variables. It stays in force for
        // the process, so it is changed only in the child.
        gen_var vars[] = {{"Gen_fsNgzipFilePath", fake.c_str()}};
        // Collects the result of every step, since the child cannot use expectations. Each term is
        // true when something is wrong, and a single one makes the child exit with 1.
        int bad = 0;
        bad |= gen__fs_set_vars(vars, 1) != 0;
        bad |= gen__fs_write_protected_file(2, kCompressBit, 0, data.data(), (int)data.size(), path.c_str(), 1) != 0;
        bad |= !std::filesystem::exists(marker) || std::filesystem::exists(path);
        bad |= system(("gzip -t " + path + ".gz").c_str()) != 0;
        ReadBack r = read_protected(path, 2, true);
        bad |= r.flag != 1 || !(r.data == data);
        const std::string before = gentest::read_file(path + ".gz");
        gen_var failing_vars[] = {{"Gen_fsNgzipFilePath", failing.c_str()}};
        bad |= gen__fs_set_vars(failing_vars, 1) != 0;
        // This write has to fail, hence the comparison with 0 where the one above has its
        // opposite.
        bad |= gen__fs_write_protected_file(2, kCompressBit, 0, "new", 3, path.c_str(), 1) == 0;
        // The old compressed file must be byte for byte the one from before the failed run, and
        // the next line checks that no plain version was left in its place.
        bad |= gentest::read_file(path + ".gz") != before;
        bad |= std::filesystem::exists(path);
        _exit(bad ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // No plain file of the run is left beside it.
    for (const auto &e : std::filesystem::directory_iterator(tmp.path()))
        EXPECT_EQ(e.path().string().find(".plain"), std::string::npos) << e.path();
}

// The length of the target is checked before anything is copied, even though the pattern matches
// every source. The counter shows that no file was written.
TEST(FsTreeCopy, PatternCopyRefusesLongPaths)
{
    TempDir tmp;
    tmp.write("s/f", "f");
    std::string longp = long_path(tmp.path(), 520);
    int count = 0;
    FdCapture err(2);
    EXPECT_EQ(gen__fs_copy_wild(tmp.file("s").c_str(), longp.c_str(), "*", &count), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("((path2)?(int)strlen(path2):0) <= (sizeof(new_path2)-1)"), std::string::npos)
        << err.text();
    err.stop();
    EXPECT_EQ(count, 0);
}
