// The OS call wrappers against real files, directories, environment
// variables and a real lookup of "localhost".  Every TEST runs in its own
// process, so the cached host name, shell path, system names and the timer
// stack start fresh in each.
#include <gtest/gtest.h>

#include "gen_test.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {

using gentest::ConsoleCapture;
using gentest::ScopedEnv;
using gentest::TempDir;

using gentest::regex_escape;

// Regex of one internal-error report of this module: the header line and
// "(condition) at gen_unix.cpp <line>".
std::string report_re(const std::string &cond)
{
    // Eleven literal asterisks open the header line. regex_escape keeps the brackets and stars
    // inside the condition from acting as pattern characters, and the line number is left as
    // `\d+`, so moving code about in gen_unix.cpp does not break the tests. ShellPath joins three
    // of these patterns to check the order of reports.
    return R"(\*{11} ERROR INTERNAL [^\n]*\n)" + regex_escape("(" + cond + ") at gen_unix.cpp ") +
           R"(\d+\n)";
}

// Answers only whether a report with this condition was printed, not how often or in what order.
// Tests that care about the number add reports() or count_of, and the one that cares about order
// uses report_re.
bool has_report(const std::string &err, const std::string &cond)
{
    return gentest::has_internal_report(err, cond, "gen_unix.cpp");
}

// Ends a capture so that test failures reach the real output again.
void stop_all(ConsoleCapture &cap)
{
    cap.stop();
}

// Counts failed checks by the closing bracket in front of " at gen_unix.cpp ". Lines without that
// bracket, such as "System stat call error : No such file or directory at gen_unix.cpp" or "Status
// raised : module - gen_unix.cpp", do not enter the count.
int reports(const std::string &err)
{
    return gentest::count_of(err, ") at gen_unix.cpp ");
}

// Restores the current directory when it goes.
struct CwdGuard {
    // The directory is remembered as an absolute path, so the way back works from wherever the
    // test has moved to.
    char saved[PATH_MAX];
    CwdGuard() { EXPECT_NE(getcwd(saved, sizeof(saved)), nullptr); }
    // The tests declare this guard after their TempDir. Locals are destroyed in reverse order, so
    // the process has left the temporary directory before the TempDir object goes.
    ~CwdGuard() { EXPECT_EQ(chdir(saved), 0); }
};

// Resolves symbolic links, which is needed before a path is compared with the current directory:
// the kernel reports the resolved form, and a temporary directory may sit behind a link. A path
// that cannot be resolved gives "", because realpath then returns null.
std::string real(const std::string &p)
{
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? buf : "";
}

// ---------------------------------------------------------------------------
// Descriptors and file wrappers
// ---------------------------------------------------------------------------

TEST(UnixDescriptors, WriteSeekReadRoundTripIsByteExact)
{
    TempDir dir;
    std::string path = dir.file("data.bin");
    int fd = gen__unix_open_mode(path.c_str(), O_CREAT | O_RDWR | O_TRUNC | GEN_O_BINARY, 0600);
    ASSERT_GE(fd, 0);
    // The bytes are ones a text mode would alter: CR LF, a lone LF and 0x1A. The blank after
    // `\x1a` also ends the hex escape. With the terminating zero, which sizeof includes, 19 bytes
    // are written, so a zero byte is part of the round trip too.
    const char data[] = "line1\r\nline2\n\x1a end";
    ASSERT_EQ(gen__unix_write(fd, data, sizeof(data)), (int64_t)sizeof(data));
    // Reading and writing share one file offset, which stands at 19 after the write. Without this
    // rewind the read below would meet the end of the file and return 0.
    EXPECT_EQ(gen__unix_lseek(fd, 0, SEEK_SET), 0);
    char back[64] = {};
    // The request is for 64 bytes and the file holds 19, so the wrapper has to hand back the short
    // count and not the size asked for.
    EXPECT_EQ(gen__unix_read(fd, back, sizeof(back)), (int64_t)sizeof(data));
    EXPECT_EQ(memcmp(back, data, sizeof(data)), 0);
    EXPECT_EQ(gen__unix_close(fd), 0);

    // Plain Linux flags reach open(2) untouched: read-only opens read-only.
    fd = gen__unix_open(path.c_str(), O_RDONLY | GEN_O_TEXT);
    ASSERT_GE(fd, 0);
    // F_GETFL returns the access mode together with the status flags; O_ACCMODE cuts out the
    // access mode, because O_RDONLY is 0 and cannot be tested as a bit.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    // GEN_O_TEXT must not arrive at the kernel as a Linux flag. O_DIRECT would bypass the page
    // cache and can demand aligned buffers, which ordinary callers do not supply.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_DIRECT, 0);
    EXPECT_EQ(gen__unix_write(fd, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(gen__unix_close(fd), 0);

    // The duplicates of 1 and 2 give the test two spare descriptors, so dup2 can overwrite one of
    // them without touching the streams the test runner prints to. The wrapper must return the
    // target number, as Linux dup2 does, and not a plain 0.
    int saved = dup(1);
    int copy = dup(2);
    EXPECT_EQ(gen__unix_dup2(copy, saved), saved);
    close(copy);
    close(saved);
}

TEST(UnixDescriptors, BadArgumentsFailLikeTheKernelWithoutReports)
{
    TempDir dir;
    ConsoleCapture cap;
    // Closing a negative descriptor counts as success, so a caller may close a descriptor it never
    // managed to open. gen__unix_close_socket differs: for -1 it returns -1.
    EXPECT_EQ(gen__unix_close(-1), 0);
    EXPECT_EQ(gen__unix_close(-5), 0);
    // errno is cleared first, since a successful call need not reset it; the EFAULT read below
    // then cannot be left over from earlier.
    errno = 0;
    EXPECT_EQ(gen__unix_open(nullptr, O_RDONLY), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(gen__unix_open_mode((const char *)1000, O_RDONLY, 0), -1);
    EXPECT_EQ(gen__unix_open(dir.file("missing").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(gen__unix_read(0, (void *)8, 1), -1);
    EXPECT_EQ(errno, EFAULT);
    char buf[4];
    // The buffer is valid here, so the negative length alone causes the failure, and it has to
    // come back as EINVAL and not be taken for a huge unsigned size.
    EXPECT_EQ(gen__unix_read(0, buf, -1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(gen__unix_write(1, nullptr, 1), -1);
    EXPECT_EQ(gen__unix_mkdir(nullptr, 0700), -1);
    EXPECT_EQ(gen__unix_chmod((const char *)3, 0700), -1);
    EXPECT_EQ(gen__unix_unlink(nullptr), -1);
    EXPECT_EQ(gen__unix_chdir(nullptr), -1);
    EXPECT_EQ(gen__unix_rename(nullptr, "x"), -1);
    EXPECT_EQ(gen__unix_rename("x", (const char *)7), -1);
    EXPECT_EQ(gen__unix_access(nullptr, 0), -1);
    EXPECT_EQ(gen__unix_check_read_access(nullptr), -1);
    EXPECT_EQ(gen__unix_check_write_access((const char *)1), -1);
    EXPECT_EQ(errno, EFAULT);
    stop_all(cap);
    // These wrappers fail through their return value and errno alone. The file tests further down
    // behave differently: there a bad pointer returns GEN_UNIX_INTERNAL and prints a report.
    EXPECT_EQ(cap.err.text(), "");
    EXPECT_EQ(cap.out.text(), "");
}

TEST(UnixFiles, MkdirAppliesThePermissionDespiteTheUmask)
{
    TempDir dir;
    // With this umask a plain mkdir with 0775 would give 0775 & ~077 = 0700. Finding 0775 below
    // therefore shows that the wrapper puts the requested mode through whatever the umask is.
    mode_t old = umask(077);
    std::string d = dir.file("sub");
    EXPECT_EQ(gen__unix_mkdir(d.c_str(), 0775), 0);
    // The umask belongs to the whole process, so it goes back right after the one call that needs
    // it.
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 strips the file type bits from st_mode and keeps the permission bits with
    // setuid, setgid and sticky, so an extra special bit would show up as well.
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    EXPECT_EQ(gen__unix_mkdir(d.c_str(), 0775), -1);
    EXPECT_EQ(errno, EEXIST);

    EXPECT_EQ(gen__unix_chmod(d.c_str(), 0700), 0);
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(UnixFiles, RenameReplacesAnExistingTarget)
{
    TempDir dir;
    std::string a = dir.write("a.txt", "new");
    std::string b = dir.write("b.txt", "old");
    EXPECT_EQ(gen__unix_rename(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(gentest::read_file(b), "new");
    EXPECT_NE(access(a.c_str(), F_OK), 0);

    // A rename that fails leaves the target as it was.
    EXPECT_EQ(gen__unix_rename(dir.file("missing").c_str(), b.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(gentest::read_file(b), "new");
}

TEST(UnixFiles, UnlinkChdirAndAccess)
{
    TempDir dir;
    CwdGuard guard;
    std::string f = dir.write("f.txt", "x");
    // The second argument follows access(2): 0 asks for existence, 2 for write permission and 4
    // for read permission.
    EXPECT_EQ(gen__unix_access(f.c_str(), 0), 0);
    EXPECT_EQ(gen__unix_access(f.c_str(), 2), 0);
    EXPECT_EQ(gen__unix_access(f.c_str(), 4), 0);
    EXPECT_EQ(gen__unix_check_read_access(f.c_str()), 0);
    EXPECT_EQ(gen__unix_check_write_access(f.c_str()), 0);
    if (geteuid() != 0) {   // root reads and writes whatever the bits say
        chmod(f.c_str(), 0400);
        EXPECT_EQ(gen__unix_check_write_access(f.c_str()), -1);
        EXPECT_EQ(gen__unix_check_read_access(f.c_str()), 0);
        chmod(f.c_str(), 0600);
    }
    EXPECT_EQ(gen__unix_chdir(dir.path().c_str()), 0);
    ASSERT_NE(gen__unix_getcwd(), nullptr);
    // gen__unix_getcwd gives the directory with links resolved, so the expected side goes through
    // real(); a plain dir.path() could differ although it names the same directory.
    EXPECT_EQ(std::string(gen__unix_getcwd()), real(dir.path()));
    // The relative name works only because the chdir above succeeded, so this also checks that
    // gen__unix_chdir moved the process itself.
    EXPECT_EQ(gen__unix_unlink("f.txt"), 0);
    EXPECT_EQ(gen__unix_access(f.c_str(), 0), -1);
    EXPECT_EQ(gen__unix_unlink("f.txt"), -1);
    EXPECT_EQ(gen__unix_check_read_access(f.c_str()), -1);
    EXPECT_EQ(gen__unix_chdir(dir.file("none").c_str()), -1);
}

TEST(UnixFiles, GetcwdIsNullWhenTheDirectoryDoesNotFit)
{
    TempDir dir;
    CwdGuard guard;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Each level adds 101 characters, the name and a slash, so six levels (606 characters) pass
    // the 512 mark from any starting directory. Single names of 100 stay well inside the file
    // system's limit for one name.
    std::string name(100, 'd');
    // Descend until the current directory is longer than 512 characters.
    while (std::string(gen__unix_getcwd() ? gen__unix_getcwd() : "").size() <= 512) {
        ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
        ASSERT_EQ(chdir(name.c_str()), 0);
        // This break is what ends the descent once the directory no longer fits. The loop
        // condition turns a null result into "", whose size of 0 is also <= 512, so without it the
        // loop would go on creating directories.
        if (!gen__unix_getcwd())
            break;
    }
    EXPECT_EQ(gen__unix_getcwd(), nullptr);
}

TEST(UnixFiles, SleepOfNothingReturnsAtOnce)
{
    // Zero and negative times must return at once. A negative number taken as unsigned would
    // become an enormous wait, and this test would hang instead of failing.
    gen__unix_sleep(0);
    gen__unix_sleep(-3);
    gen__unix_sleep(1);
    EXPECT_EQ(gen__unix_close_socket(-1), -1);
}

// ---------------------------------------------------------------------------
// File tests
// ---------------------------------------------------------------------------

TEST(UnixFileTests, KindsOfPaths)
{
    TempDir dir;
    std::string f = dir.write("f.txt", "12345");
    std::string missing = dir.file("missing");
    struct Case {
        std::string path;
        // The value gen__unix_check_stat writes through its pointer. The function itself returns 0
        // for a missing path as well, so callers have to look at this result and not at the
        // status.
        int stat_result;
        unsigned char exists;
        // Three outcomes share one number: 2 for a directory, -2 for something that exists but is
        // not one, and -1 for a path that cannot be examined. A plain test for non-zero would
        // accept all three.
        int is_dir;
        // 1 is a regular file, 2 a directory and 0 a path that does not exist. A bad pointer also
        // gives 0, so this function cannot tell the two apart.
        int type;
    };
    // The last row looks below a regular file, where the system answers "not a directory" and not
    // "no such file". Both kinds of failure have to look the same to the caller.
    const Case cases[] = {
        {f, 0, 1, -2, 1},
        {dir.path(), 0, 1, 2, 2},
        {missing, -1, 0, -1, 0},
        {dir.file("f.txt/below"), -1, 0, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // 99, and 7 below, occur in none of the expected columns, so a destination the function
        // left unwritten shows up as a mismatch.
        int r = 99;
        EXPECT_EQ(gen__unix_check_stat(c.path.c_str(), &r), 0);
        EXPECT_EQ(r, c.stat_result);
        unsigned char e = 7;
        EXPECT_EQ(gen__unix_check_existance(c.path.c_str(), &e), 0);
        EXPECT_EQ(e, c.exists);
        int k = 99;
        EXPECT_EQ(gen__unix_path_is_dir(c.path.c_str(), &k), 0);
        EXPECT_EQ(k, c.is_dir);
        EXPECT_EQ(gen__unix_file_type(c.path.c_str()), c.type);
    }
    EXPECT_EQ(gen__unix_file_type(nullptr), 0);
    EXPECT_EQ(gen__unix_file_type((const char *)9), 0);
}

TEST(UnixFileTests, FileInfoGivesSizeModeAndTimes)
{
    TempDir dir;
    std::string f = dir.write("f.txt", "12345");
    // Access and modification time are given different, fixed values, in that order, so that a
    // mix-up of the two fields is noticed.
    struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    chmod(f.c_str(), 0640);
    int32_t size = 0, mode = 0;
    int64_t at = 0, mt = 0, ct = 0;
    EXPECT_EQ(gen__unix_file_info(f.c_str(), &size, &mode, &at, &mt, &ct), 0);
    EXPECT_EQ(size, 5);
    EXPECT_TRUE(S_ISREG(mode));
    EXPECT_EQ(mode & 07777, 0640);
    EXPECT_EQ(at, 1000000000);
    EXPECT_EQ(mt, 1100000000);
    // The change time cannot be set by utimensat; the kernel stamps it with the present moment
    // when the times or the mode are altered. It can therefore only be compared with the older,
    // artificial modification time.
    EXPECT_GT(ct, 1100000000);

    // Every destination is optional.
    int64_t only = 0;
    EXPECT_EQ(gen__unix_file_info(f.c_str(), nullptr, nullptr, nullptr, &only, nullptr), 0);
    EXPECT_EQ(only, 1100000000);
}

TEST(UnixFileTests, FileInfoOfAMissingPathReportsStatAndStillSucceeds)
{
    TempDir dir;
    ConsoleCapture cap;
    // 77 marks a field that was not written. After the failed lookup only size changes.
    int32_t size = 77, mode = 77;
    int64_t mt = 77;
    // The status is 0 although the path does not exist. The caller learns of the failure from size
    // == -1, while mode and the time keep whatever they held before the call.
    EXPECT_EQ(gen__unix_file_info(dir.file("none").c_str(), &size, &mode, nullptr, &mt, nullptr), 0);
    stop_all(cap);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(mode, 77);
    EXPECT_EQ(mt, 77);
    EXPECT_TRUE(std::regex_search(cap.err.text(),
                                  std::regex(R"(\*{11} ERROR INTERNAL [^\n]*\n)"
                                             R"(System stat call error : No such file or directory at gen_unix\.cpp \d+\n)")))
        << cap.err.text();
}

TEST(UnixFileTests, BadPointersGiveTheDocumentedReports)
{
    ConsoleCapture cap;
    // The three destinations start at 5 and are checked again at the end: a call refused for one
    // bad argument must not have written through the other, valid one.
    int r = 5;
    unsigned char e = 5;
    int32_t size = 5;
    EXPECT_EQ(gen__unix_path_is_dir(nullptr, &r), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_path_is_dir("/", nullptr), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_path_is_dir((const char *)5, &r), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_check_stat(nullptr, &r), GEN_UNIX_INTERNAL);
    // 1000 is the largest address the checks refuse, since they ask for a value > 1000. Small
    // numbers of this kind are typical of an error code or an offset used as a pointer by mistake.
    EXPECT_EQ(gen__unix_check_existance("/", (unsigned char *)1000), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_check_existance(nullptr, &e), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_file_info((const char *)12, &size, nullptr, nullptr, nullptr, nullptr),
              GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_file_info("/", (int32_t *)8, nullptr, nullptr, nullptr, nullptr),
              GEN_UNIX_INTERNAL);
    stop_all(cap);
    std::string err = cap.err.text();
    EXPECT_EQ(r, 5);
    EXPECT_EQ(e, 5);
    EXPECT_EQ(size, 5);
    // The strings repeat the printed condition letter for letter, casts and brackets included.
    // Rewording a check in gen_unix.cpp, even without changing its meaning, needs the same change
    // here.
    EXPECT_TRUE(has_report(err, "path != ((void *)0)")) << err;
    EXPECT_TRUE(has_report(err, "result_p != ((void *)0)")) << err;
    EXPECT_TRUE(has_report(err, "((ullong)(path) > 1000) && ((ullong)(result_p) > 1000)")) << err;
    EXPECT_TRUE(has_report(err, "((ullong)(path) > 1000) && ((ullong)(result) > 1000)")) << err;
    EXPECT_TRUE(has_report(err, "((ullong)(path) > 1000) && ((ullong)(flag) > 1000)")) << err;
    // Eight calls, eight reports: a call prints exactly one, so a second check further inside must
    // not report the same bad argument again.
    EXPECT_EQ(reports(err), 8) << err;
}

TEST(UnixFileTests, SamePathsAfterMakingThemAbsolute)
{
    TempDir dir;
    CwdGuard guard;
    // The relative paths in the table get a known base this way, and the absolute ones are built
    // from the same directory.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string cwd = gen__unix_getcwd();
    struct Case {
        std::string a, b;
        unsigned char same;
    };
    // The comparison works on the text of the paths: nothing is created here, and names such as
    // "missing/file" still match. In "a/b/../../c/./d" the two ".." remove b and then a, and "."
    // drops out, which leaves "c/d". The last row would also be equal by these rules, but its
    // absolute form is too long for the buffer, so the answer is 0 with a successful status.
    const Case cases[] = {
        {"x/y", cwd + "/x/y", 1},
        {"./x//y/", cwd + "/x/y", 1},
        {"x/../z", cwd + "/z", 1},
        {"a/b/../../c/./d", "c/d", 1},
        {"/..", "/", 1},
        {"missing/file", cwd + "/missing/file", 1},
        {"X/y", "x/y", 0},          // letter case matters here
        {"x/y", "x/z", 0},
        {"x\\y", "x/y", 0},         // a backslash is a name character
        {std::string(600, 'a'), std::string(600, 'a') + "/.", 0},   // does not fit
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a + " | " + c.b);
        unsigned char m = 9;
        EXPECT_EQ(gen__unix_match_paths(c.a.c_str(), c.b.c_str(), &m), 0);
        EXPECT_EQ(m, c.same);
        // The flag is reset before the second function runs; otherwise the value left by
        // gen__unix_match_paths could pass for the answer of gen__unix_fs_same.
        m = 9;
        EXPECT_EQ(gen__unix_fs_same(c.a.c_str(), c.b.c_str(), &m), 0);
        EXPECT_EQ(m, c.same);
    }
    unsigned char m = 9;
    EXPECT_EQ(gen__unix_fs_same("X", "X", &m), 0);
    EXPECT_EQ(m, 1);
}

TEST(UnixFileTests, MatchPathsNeedsTwoPathsAndAFlag)
{
    ConsoleCapture cap;
    unsigned char m = 9;
    EXPECT_EQ(gen__unix_match_paths("", "/a", &m), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_match_paths("/a", nullptr, &m), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_match_paths("/a", "/a", nullptr), GEN_UNIX_INTERNAL);
    // An address of 4 trips the pointer check, which lets null through but no other value up to
    // 1000. Null and "" get past that check and are refused by the one that wants a non-empty
    // path.
    EXPECT_EQ(gen__unix_match_paths((const char *)4, "/a", &m), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_fs_same("", "/a", &m), GEN_UNIX_INTERNAL);   // passed up, traced
    EXPECT_EQ(gen__unix_fs_same(nullptr, "/a", &m), GEN_UNIX_INTERNAL);
    stop_all(cap);
    std::string err = cap.err.text();
    EXPECT_EQ(m, 9);
    const std::string cond = "!((src_path) ? (src_path)[0]=='\\0' : 1) && !((dest_path) ? "
                             "(dest_path)[0]=='\\0' : 1) && ((ullong)(match_p) > 1000)";
    // Six calls give six reports, and four of them carry this long condition. The "Status raised"
    // line comes from a failure handed up by an inner call; it has no bracketed condition and so
    // does not count towards the six.
    EXPECT_EQ(gentest::count_of(err, "(" + cond + ") at gen_unix.cpp "), 4) << err;
    EXPECT_TRUE(has_report(err, "((src_path) == ((void *)0) || (ullong)(src_path) > 1000) && "
                                "((dest_path) == ((void *)0) || (ullong)(dest_path) > 1000)"))
        << err;
    EXPECT_TRUE(std::regex_search(err, std::regex(R"(Status raised : module - gen_unix\.cpp, line - \d+)")));
    EXPECT_EQ(reports(err), 6) << err;
}

// ---------------------------------------------------------------------------
// Directory listing
// ---------------------------------------------------------------------------

TEST(UnixDir, ListsEveryEntryWithDotAndDotDot)
{
    TempDir dir;
    std::set<std::string> want = {".", ".."};
    // Long names make the name buffer grow several times.
    for (int i = 0; i < 40; ++i) {
        // The names are 157 or 158 characters long. Forty of them with their terminators come to
        // 6350 bytes, far more than a buffer sized for a few ordinary names.
        std::string name = "entry_" + std::to_string(i) + std::string(150, 'n');
        dir.write(name, "x");
        want.insert(name);
    }
    mkdir(dir.file("subdir").c_str(), 0700);
    want.insert("subdir");

    gen_unix_dir *d = gen__unix_opendir((dir.path() + "/").c_str());
    ASSERT_NE(d, nullptr);
    std::set<std::string> got;
    // d_pos is the offset of an entry's name when all names are stored one after the other, each
    // with its terminating zero. If "." comes first it lies at 0, and the following name starts at
    // 0 + 1 + 1 = 2. The test adds these up itself and compares.
    int32_t next_pos = 0;
    for (gen_unix_dirent *e; (e = gen__unix_readdir(d));) {
        EXPECT_EQ(e->d_namlen, (int32_t)strlen(e->d_name));
        EXPECT_EQ(e->d_pos, next_pos);
        next_pos += e->d_namlen + 1;
        // The set alone would hide an entry delivered twice, so the insertion itself has to report
        // a new element. A set is used because the order of directory entries is up to the file
        // system.
        EXPECT_TRUE(got.insert(e->d_name).second) << e->d_name;
    }
    // Reading past the end stays at the end: another call gives null again and does not start
    // over.
    EXPECT_EQ(gen__unix_readdir(d), nullptr);
    EXPECT_EQ(gen__unix_closedir(d), 0);
    EXPECT_EQ(got, want);
}

TEST(UnixDir, NullForWhatCannotBeListed)
{
    TempDir dir;
    std::string f = dir.write("f.txt", "x");
    errno = 0;
    EXPECT_EQ(gen__unix_opendir(f.c_str()), nullptr);
    EXPECT_EQ(gen__unix_opendir(dir.file("missing").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(gen__unix_opendir(nullptr), nullptr);
    EXPECT_EQ(gen__unix_opendir((const char *)10), nullptr);
    EXPECT_EQ(gen__unix_readdir(nullptr), nullptr);
    EXPECT_EQ(gen__unix_readdir((gen_unix_dir *)1000), nullptr);
    EXPECT_EQ(gen__unix_closedir(nullptr), -1);
    EXPECT_EQ(errno, EBADF);

    // 260 characters are accepted, 261 are not.
    std::string p = dir.path() + "/";
    // One name may not exceed the file system's limit of 255, so at most 200 letters are added and
    // slashes fill the rest, which the kernel treats as one. If dir.path() with its slash has 20
    // characters, 200 letters make 220 and 40 slashes make 260; with 80 characters, 180 letters
    // reach 260 at once. The sizes are unsigned, so the temporary path has to be shorter than 260.
    p += std::string(260 - p.size() > 200 ? 200 : 260 - p.size(), 'd');
    ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
    std::string p260 = p + std::string(260 - p.size(), '/');
    ASSERT_EQ(p260.size(), 260u);
    gen_unix_dir *d = gen__unix_opendir(p260.c_str());
    ASSERT_NE(d, nullptr);
    gen__unix_closedir(d);
    // One more slash names the same existing directory, so the refusal can come from the length
    // alone.
    EXPECT_EQ(gen__unix_opendir((p260 + "/").c_str()), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);

    // Root may open a directory whatever its mode, so the case is left out there. For other users
    // a directory without permissions fails with EINVAL, not with the EACCES that opendir(3) would
    // give.
    if (geteuid() != 0) {
        std::string closed = dir.file("closed");
        mkdir(closed.c_str(), 0);
        EXPECT_EQ(gen__unix_opendir(closed.c_str()), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
}

// ---------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------

TEST(UnixEnv, GetenvTreatsEmptyAsUnset)
{
    ScopedEnv set("GEN_TEST_VAR", "value");
    ScopedEnv empty("GEN_TEST_EMPTY", "");
    ScopedEnv unset("GEN_TEST_UNSET", nullptr);
    ASSERT_NE(gen__unix_getenv("GEN_TEST_VAR"), nullptr);
    EXPECT_STREQ(gen__unix_getenv("GEN_TEST_VAR"), "value");
    // The variable exists with an empty value, yet the answer is null, the same as for one that is
    // not set. Callers can rely on a non-null result holding at least one character.
    EXPECT_EQ(gen__unix_getenv("GEN_TEST_EMPTY"), nullptr);
    EXPECT_EQ(gen__unix_getenv("GEN_TEST_UNSET"), nullptr);
    EXPECT_EQ(gen__unix_getenv(""), nullptr);
    EXPECT_EQ(gen__unix_getenv(nullptr), nullptr);
    EXPECT_EQ(gen__unix_getenv((const char *)1000), nullptr);
}

TEST(UnixEnv, PutenvSetsAndEmptyValuesRemove)
{
    ScopedEnv guard("GEN_TEST_PUT", nullptr);
    // The value holds a blank and a "=" of its own. Only the first "=" of an assignment separates
    // name from value, so the rest has to survive.
    EXPECT_EQ(gen__unix_putenv("GEN_TEST_PUT", "a b=c"), 0);
    EXPECT_STREQ(getenv("GEN_TEST_PUT"), "a b=c");
    EXPECT_EQ(gen__unix_putenv("GEN_TEST_PUT", "second"), 0);
    EXPECT_STREQ(getenv("GEN_TEST_PUT"), "second");
    EXPECT_EQ(gen__unix_putenv("GEN_TEST_PUT", ""), 0);
    // The C library's getenv is asked here, not the wrapper: gen__unix_getenv gives null for an
    // empty value too and could not show that the variable is really gone.
    EXPECT_EQ(getenv("GEN_TEST_PUT"), nullptr);
    EXPECT_EQ(gen__unix_putenv("GEN_TEST_PUT", "again"), 0);
    EXPECT_EQ(gen__unix_putenv("GEN_TEST_PUT", nullptr), 0);
    EXPECT_EQ(getenv("GEN_TEST_PUT"), nullptr);
    EXPECT_EQ(gen__unix_putenv("GEN_TEST_PUT", "x"), 0);
    EXPECT_EQ(gen__unix_unputenv("GEN_TEST_PUT"), 0);
    EXPECT_EQ(getenv("GEN_TEST_PUT"), nullptr);
    // Removing what is not there succeeds, as does an empty or null name, so callers need not ask
    // first.
    EXPECT_EQ(gen__unix_unputenv("GEN_TEST_PUT"), 0);
    EXPECT_EQ(gen__unix_unputenv(""), 0);
    EXPECT_EQ(gen__unix_unputenv(nullptr), 0);

    // The longest assignment that fits the buffer: name, "=", value.
    std::string value(15359 - strlen("GEN_TEST_PUT="), 'v');
    EXPECT_EQ(gen__unix_putenv("GEN_TEST_PUT", value.c_str()), 0);
    EXPECT_EQ(std::string(getenv("GEN_TEST_PUT")), value);
}

TEST(UnixEnv, PutenvRefusals)
{
    ScopedEnv guard("GEN_TEST_PUT", "kept");
    ConsoleCapture cap;
    EXPECT_EQ(gen__unix_putenv("", "x"), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_putenv(nullptr, "x"), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_putenv((const char *)6, "x"), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_putenv("GEN_TEST_PUT", (const char *)6), GEN_UNIX_INTERNAL);
    // One character more than the longest value that fits: the assignment reaches 15360, so the
    // check n < sizeof(g_env_buf) fails. A cut-off value is not stored instead, as the last line
    // of the test shows.
    std::string too_long(15360 - strlen("GEN_TEST_PUT="), 'v');
    EXPECT_EQ(gen__unix_putenv("GEN_TEST_PUT", too_long.c_str()), GEN_UNIX_INTERNAL);
    stop_all(cap);
    std::string err = cap.err.text();
    // "" and null are both refused as an empty name, which gives two of this report. The two calls
    // with address 6 fail the pointer check instead and are counted separately below.
    EXPECT_EQ(gentest::count_of(err, "(!((env_name) ? (env_name)[0]=='\\0' : 1)) at gen_unix.cpp "), 2)
        << err;
    EXPECT_EQ(gentest::count_of(err, "(((env_name) == ((void *)0) || (ullong)(env_name) > 1000) && "
                                     "((value) == ((void *)0) || (ullong)(value) > 1000)) at "),
              2)
        << err;
    EXPECT_TRUE(has_report(err, "n >= 0 && n < (int)sizeof(g_env_buf)")) << err;
    EXPECT_STREQ(getenv("GEN_TEST_PUT"), "kept");
}

TEST(UnixEnv, PutenvReportsARefusedAssignment)
{
    ConsoleCapture cap;
    // A name that contains "=" is refused by the C library, not by a check of the module. That is
    // why the output carries the system's text "Invalid argument" followed by a "Status raised"
    // line, and no bracketed condition.
    EXPECT_EQ(gen__unix_putenv("BAD=NAME", "x"), GEN_UNIX_INTERNAL);
    stop_all(cap);
    std::string err = cap.err.text();
    EXPECT_TRUE(std::regex_search(
        err, std::regex(R"(\*{11} ERROR INTERNAL [^\n]*\nSystem putenv call error : Invalid argument at gen_unix\.cpp \d+\n)"
                        R"(Status raised : module - gen_unix\.cpp, line - \d+\n)")))
        << err;
    EXPECT_EQ(getenv("BAD"), nullptr);
}

// ---------------------------------------------------------------------------
// Path separators and quoting
// ---------------------------------------------------------------------------

TEST(UnixPaths, FixPathSlashesKeepsTheNativeSeparator)
{
    // The backslash in the middle is an ordinary name character on Linux. Changing it would make
    // the path name a different file, so the call must leave it alone.
    char path[] = "/a/b\\c/d";
    EXPECT_EQ(gen__unix_fix_path_slashes(path), 0);
    EXPECT_STREQ(path, "/a/b\\c/d");
    EXPECT_EQ(gen__unix_fix_path_slashes(nullptr), 0);
}

TEST(UnixPaths, ConvertBackslashToSlash)
{
    char out[64] = "junk";
    EXPECT_EQ(gen__unix_convert_backslash_to_slash("C:\\a\\b/c\\", out), 0);
    EXPECT_STREQ(out, "C:/a/b/c/");
    EXPECT_EQ(gen__unix_convert_backslash_to_slash("", out), 0);
    EXPECT_STREQ(out, "");
    // Source and destination may be the same buffer, because one character is replaced by one
    // character and the length stays the same.
    char inplace[] = "x\\y";
    EXPECT_EQ(gen__unix_convert_backslash_to_slash(inplace, inplace), 0);
    EXPECT_STREQ(inplace, "x/y");
}

TEST(UnixPaths, AdjustPathConvertsAndUnquotes)
{
    struct Case {
        // An opening quote is dropped and the copy then runs to the next quote or, if there is
        // none, to the end of the string. So "'/a/b' trailing 'more'" gives "/a/b", and a lone
        // quote gives an empty path. Backslashes become slashes either way.
        const char *in, *out;
    };
    const Case cases[] = {
        {"C:\\work\\job", "C:/work/job"},
        {"'\\\\srv\\share\\my dir\\file'", "//srv/share/my dir/file"},
        {"'/a/b' trailing 'more'", "/a/b"},
        {"'unterminated\\x", "unterminated/x"},
        {"'", ""},
        {"a'b'c", "a'b'c"},   // only a leading quote counts
        {"", ""},
        {"/plain/path", "/plain/path"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        char out[512] = "junk";
        EXPECT_EQ(gen__unix_adjust_path(c.in, out, 1), 0);
        EXPECT_STREQ(out, c.out);
    }
    // Working in place also has to hold when the text moves: without its opening quote the result
    // lies one position further left, and "'x\\y'" shrinks from five characters to three.
    char same[64] = "'x\\y'";
    EXPECT_EQ(gen__unix_adjust_path(same, same, 0), 0);
    EXPECT_STREQ(same, "x/y");
}

TEST(UnixPaths, AdjustPathAccepts511AndRefuses512Characters)
{
    std::string p511(511, 'p');
    p511[0] = '/';
    std::string p512 = p511 + "q";
    std::vector<char> out(600, 'z');
    ConsoleCapture cap;
    EXPECT_EQ(gen__unix_adjust_path(p511.c_str(), out.data(), 0), 0);
    EXPECT_EQ(std::string(out.data()), p511);
    out.assign(600, 'z');
    // The vector is filled with letters throughout, so a terminator is put at the end to keep it
    // readable as a string when the refused call leaves it as it was.
    out[599] = '\0';
    EXPECT_EQ(gen__unix_adjust_path(p512.c_str(), out.data(), 0), GEN_UNIX_INTERNAL);
    // The refusal comes before anything is copied: the first character is still the filler, not
    // the "/" of the path.
    EXPECT_EQ(out[0], 'z');
    EXPECT_EQ(gen__unix_adjust_path(nullptr, out.data(), 0), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_adjust_path("/a", (char *)16, 0), GEN_UNIX_INTERNAL);
    stop_all(cap);
    std::string err = cap.err.text();
    // p512 goes into the pattern without escaping. That works because it consists of "/", "p" and
    // "q", which have no special meaning in a regular expression.
    EXPECT_TRUE(std::regex_search(err, std::regex(R"(\*{11} ERROR INTERNAL [^\n]*\nPath length exceeds 512 symbols, path: )" +
                                                  p512 + "\n")))
        << err;
    EXPECT_EQ(gentest::count_of(err, "((ullong)(in_path) > 1000) && ((ullong)(out_path) > 1000)"), 2)
        << err;
    EXPECT_EQ(reports(err), 2) << err;   // the length refusal is a message, not a check
}

TEST(UnixPaths, CmdFriendlyKeepsFiveResults)
{
    // The function returns pointers into five buffers used in turn. A caller can therefore hold
    // five results at once, for instance to build one command line, and must copy a result it
    // wants to keep longer.
    const char *r[6];
    std::string in[6];
    for (int i = 0; i < 6; ++i) {
        in[i] = "'C:\\dir" + std::to_string(i) + "\\f'";
        r[i] = gen__unix_cmd_friendly(in[i].c_str());
    }
    // The check starts at 1 because r[0] and r[5] are the same buffer by now, which holds the
    // sixth path and no longer the first.
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(std::string(r[i]), "C:/dir" + std::to_string(i) + "/f");
    EXPECT_EQ(r[5], r[0]);   // the sixth takes the first buffer again
    std::set<const char *> distinct(r, r + 5);
    EXPECT_EQ(distinct.size(), 5u);

    std::string long_path(600, 'l');
    ConsoleCapture cap;
    // For a path that does not fit the caller gets its own pointer back, unconverted. These are
    // const char pointers, so EXPECT_EQ compares the addresses and not the text.
    EXPECT_EQ(gen__unix_cmd_friendly(long_path.c_str()), long_path.c_str());
    EXPECT_EQ(gen__unix_cmd_friendly(nullptr), nullptr);
    stop_all(cap);
    EXPECT_EQ(std::string(r[4]), "C:/dir4/f");   // a failure uses up no buffer
}

TEST(UnixPaths, FirstAndLastSlash)
{
    struct Case {
        const char *path;
        // Both kinds of slash count: "a/b\\c" has its first at 1 and its last at 3, and so does
        // "a\\b/c". With a single slash the two offsets are equal.
        int first, last;   // offsets, -1 for none
    };
    const Case cases[] = {
        {"a/b\\c", 1, 3}, {"a\\b/c", 1, 3}, {"abc", -1, -1}, {"", -1, -1},
        {"/", 0, 0},      {"a//b", 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The value 1 is neither null nor an address inside the path, so the test notices if "no
        // slash" is not written as null.
        char *p = (char *)1;
        EXPECT_EQ(gen__unix_find_first_slash_pointer(c.path, &p), 0);
        // The result points into the caller's own string, not into a copy, and is valid for as
        // long as that string is.
        EXPECT_EQ(p, c.first < 0 ? nullptr : c.path + c.first);
        p = (char *)1;
        EXPECT_EQ(gen__unix_find_last_slash_pointer(c.path, &p), 0);
        EXPECT_EQ(p, c.last < 0 ? nullptr : c.path + c.last);
    }
    ConsoleCapture cap;
    char *p = nullptr;
    EXPECT_EQ(gen__unix_find_first_slash_pointer(nullptr, &p), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_find_last_slash_pointer("a/b", nullptr), GEN_UNIX_INTERNAL);
    stop_all(cap);
    EXPECT_EQ(reports(cap.err.text()), 2);
}

// ---------------------------------------------------------------------------
// Temporary directory and shells
// ---------------------------------------------------------------------------

TEST(UnixShell, TempPathEndsInASeparator)
{
    struct Case {
        const char *tmpdir;
        std::string want;
    };
    const Case cases[] = {
        {nullptr, "/tmp/"},
        {"", "/tmp/"},
        {"/var/scratch", "/var/scratch/"},
        {"/var/scratch/", "/var/scratch/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
        ScopedEnv env("TMPDIR", c.tmpdir);
        char dst[512] = "junk";
        EXPECT_EQ(gen__unix_get_temppath(dst), 0);
        EXPECT_EQ(std::string(dst), c.want);
    }
    // This is the longest directory that fits: 510 characters, the added slash and the terminating
    // zero fill the 512 bytes of dst.
    std::string fits(510, 't');   // 510 + "/" = 511
    fits[0] = '/';
    {
        ScopedEnv env("TMPDIR", fits.c_str());
        char dst[512];
        EXPECT_EQ(gen__unix_get_temppath(dst), 0);
        EXPECT_EQ(std::string(dst), fits + "/");
    }
    // The directory now has 511 characters, so the added slash would make 512 and leave no room
    // for the terminating zero.
    std::string too_long = fits + "t";
    ConsoleCapture cap;   // before TMPDIR changes: the capture file lives there
    ScopedEnv env("TMPDIR", too_long.c_str());
    char dst[512] = "junk";
    EXPECT_EQ(gen__unix_get_temppath(dst), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_get_temppath(nullptr), GEN_UNIX_INTERNAL);
    stop_all(cap);
    // The refused call leaves the destination as it was, with no partial path that a caller could
    // go on to use.
    EXPECT_STREQ(dst, "junk");
    EXPECT_TRUE(has_report(cap.err.text(), "ok")) << cap.err.text();
    EXPECT_TRUE(has_report(cap.err.text(), "((ullong)(dst) > 1000)")) << cap.err.text();
}

TEST(UnixShell, CshPathIsFoundUnderTheExecutablesDirectory)
{
    TempDir dir;
    ScopedEnv edir("OMBRA_EDIR", dir.path().c_str());
    std::string csh = dir.file("nv/bin/csh");
    const char *p = nullptr;

    // Missing program: message 1422, nothing cached.
    ConsoleCapture cap;
    // The failed search must leave no trace: the same call succeeds below as soon as the file
    // exists. Had the failure been remembered, the process could not find the shell any more.
    EXPECT_EQ(gen__unix_get_csh_path(&p), GEN_UNIX_INTERNAL);
    stop_all(cap);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(std::regex_search(cap.err.text(),
                                  std::regex(R"(\*{11} ERROR  [^\n]*\n)" + regex_escape(csh) +
                                             " does not exist\n")))
        << cap.err.text();

    dir.write("nv/bin/csh", "#!/bin/sh\n");
    EXPECT_EQ(gen__unix_get_csh_path(&p), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), csh);

    // Once found the path is kept without further tests.
    unlink(csh.c_str());
    const char *again = nullptr;
    EXPECT_EQ(gen__unix_get_csh_path(&again), 0);
    // The same address comes back although the file has been removed. The pointer refers to
    // storage kept by the library, so callers do not free it, and they may get a path whose file
    // has gone since.
    EXPECT_EQ(again, p);
}

TEST(UnixShell, CshPathFromPeridotEdirWithBackslashes)
{
    TempDir dir;
    // An empty file is enough, so the search looks at whether the program exists and not at what
    // it contains.
    dir.write("nv/bin/csh", "");
    std::string windows_form = dir.path();
    for (char &ch : windows_form)
        if (ch == '/')
            ch = '\\';
    // OMBRA_EDIR is set but empty, which counts as unset, so the search moves on to PERIDOT_EDIR.
    // Its backslashes have to become slashes before the path is tested, or the file would not be
    // found.
    ScopedEnv ombra("OMBRA_EDIR", "");
    ScopedEnv peridot("PERIDOT_EDIR", windows_form.c_str());
    const char *p = nullptr;
    EXPECT_EQ(gen__unix_get_csh_path(&p), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), dir.file("nv/bin/csh"));
    EXPECT_EQ(gen__unix_get_csh_path(nullptr), GEN_UNIX_INTERNAL);
}

TEST(UnixShell, ShellPath)
{
    char dst[512];
    // The result is the directory, "/nv/bin/" and the shell name joined together. Unlike the csh
    // search, this call gives its answer for a directory the test has not set up.
    EXPECT_EQ(gen__unix_get_shell_path("/opt/cam/bin", "tcsh", dst), 0);
    EXPECT_STREQ(dst, "/opt/cam/bin/nv/bin/tcsh");

    ConsoleCapture cap;
    // Each of the three calls supplies one more valid pointer than the one before, so a different
    // check fails each time and the order of the checks becomes visible in the output.
    EXPECT_EQ(gen__unix_get_shell_path(nullptr, nullptr, nullptr), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_get_shell_path(nullptr, nullptr, dst), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_get_shell_path(nullptr, "csh", dst), GEN_UNIX_INTERNAL);
    std::string edir(505, 'e');   // 505 + "/nv/bin/csh" = 516
    EXPECT_EQ(gen__unix_get_shell_path(edir.c_str(), "csh", dst), GEN_UNIX_INTERNAL);
    stop_all(cap);
    std::string err = cap.err.text();
    // The pointers are checked in the order shell_path, shell, edir_path.
    std::regex order(report_re("((ullong)(shell_path) > 1000)") + "[^]*" +
                     report_re("((ullong)(shell) > 1000)") + "[^]*" +
                     report_re("((ullong)(edir_path) > 1000)"));
    EXPECT_TRUE(std::regex_search(err, order)) << err;
    EXPECT_TRUE(has_report(err, "n >= 0 && n < kPathBuf")) << err;
    EXPECT_EQ(reports(err), 4) << err;
    // dst still holds the first result. The last call had three valid pointers and failed on the
    // length, and even then the caller's buffer was not touched.
    EXPECT_STREQ(dst, "/opt/cam/bin/nv/bin/tcsh");
}

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

TEST(UnixTime, CurrentTime)
{
    // time() reads the coarse clock, which can lag the precise one by a
    // tick; compare with the precise clock on both sides.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t before = ts.tv_sec;
    // Both fields start at -1, which the range checks below reject, so a field that is not filled
    // in fails the test.
    gen_unix_timeval tv = {-1, -1};
    EXPECT_EQ(gen__unix_get_time(&tv), 0);
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t after = ts.tv_sec;
    EXPECT_GE(tv.tv_sec, before);
    EXPECT_LE(tv.tv_sec, after);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
    ConsoleCapture cap;
    EXPECT_EQ(gen__unix_get_time(nullptr), GEN_UNIX_INTERNAL);
}

TEST(UnixTime, TimeStampAndItsCut)
{
    char buf[32];
    // The second argument is the number of characters that fit without the terminating zero, hence
    // 31 for a buffer of 32. The stamp itself is 8 digits, a point and 4 digits, 13 characters in
    // all.
    EXPECT_EQ(gen__unix_get_time_stamp(buf, 31), 0);
    EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\d{8}\.\d{4})"))) << buf;
    std::string full = buf;

    ConsoleCapture cap;
    // Nine bytes with a stated capacity of 8: the stamp is cut after its eight leading digits and
    // terminated in the ninth byte. The status is still 0, so the report is the only sign of the
    // cut.
    char small[9] = "junkjunk";
    EXPECT_EQ(gen__unix_get_time_stamp(small, 8), 0);
    EXPECT_EQ(gen__unix_get_time_stamp(nullptr, 8), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_get_time_stamp(buf, -1), GEN_UNIX_INTERNAL);
    stop_all(cap);
    EXPECT_EQ(std::string(small), full.substr(0, 8));
    EXPECT_TRUE(has_report(cap.err.text(), "((tstring)?(int)strlen(tstring):0) <= (buf_sz)"))
        << cap.err.text();
    // One report for the cut stamp, one for the null buffer and one for the negative capacity.
    EXPECT_EQ(reports(cap.err.text()), 3);

    // A capacity of exactly 13 takes the stamp without a report.
    ConsoleCapture quiet;
    char exact[14];
    EXPECT_EQ(gen__unix_get_time_stamp(exact, 13), 0);
    stop_all(quiet);
    EXPECT_EQ(strlen(exact), 13u);
    EXPECT_EQ(quiet.err.text(), "");
}

TEST(UnixTime, SystemTimeAndDateInTheCLocale)
{
    ScopedEnv lc("LC_ALL", "C");
    const char *t = gen__unix_get_system_time();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d{2}:\d{2})"))) << t;
    const char *d = gen__unix_get_system_date();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(std::regex_match(d, std::regex(R"(\d{2}/\d{2}/\d{2})"))) << d;
    // Time and date are kept in separate buffers, so a caller can fetch both and print them
    // together.
    EXPECT_NE(t, d);
}

TEST(UnixTime, SystemTimeFollowsTheUsersLocale)
{
    // The user's locale comes from the environment, whatever the process set.
    ScopedEnv lc("LC_ALL", "ja_JP.eucjp");
    // The locale is opened here just to learn whether it is installed, and closed again. No
    // setlocale is called, so the locale of the process stays as it is and the functions have to
    // pick up LC_ALL by themselves.
    locale_t ja = newlocale(LC_TIME_MASK, "ja_JP.eucjp", (locale_t)0);
    if (!ja)
        GTEST_SKIP() << "ja_JP.eucjp is not installed";
    freelocale(ja);
    const char *t = gen__unix_get_system_time();
    ASSERT_NE(t, nullptr);
    // "%H時%M分" in EUC-JP: hours, 0xBB 0xFE, minutes, 0xCA 0xAC.
    EXPECT_TRUE(std::regex_match(t, std::regex("\\d{2}\xBB\xFE\\d{2}\xCA\xAC"))) << t;
    const char *d = gen__unix_get_system_date();
    ASSERT_NE(d, nullptr);
    // Four digits for the year and two each for month and day, with a two-byte EUC-JP character
    // after each group. The pattern works on bytes, as std::regex over char does.
    EXPECT_TRUE(std::regex_match(d, std::regex("\\d{4}\xC7\xAF\\d{2}\xB7\xEE\\d{2}\xC6\xFC"))) << d;
}

TEST(UnixTime, UnknownLocaleFallsBackToC)
{
    ScopedEnv lc("LC_ALL", "xx_NOWHERE.UTF-8");
    // A locale that does not exist must not lead to null or an empty text; the time comes back in
    // the same hh:mm form as in the C locale.
    const char *t = gen__unix_get_system_time();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d{2}:\d{2})"))) << t;
}

TEST(UnixTime, ThirtyNestedTimersWorkTheThirtyFirstEmptiesTheStack)
{
    ConsoleCapture cap;
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(gen__unix_start_time(), 0);
    // A negative depth asks for the current one and changes nothing. The number comes back twice,
    // as the return value and through the pointer.
    int depth = -1;
    EXPECT_EQ(gen__unix_reset_time(&depth), 30);
    EXPECT_EQ(depth, 30);
    stop_all(cap);
    EXPECT_EQ(cap.err.text(), "");

    ConsoleCapture cap31;
    // The call still returns 0. The full stack is reported and emptied, and the new timer becomes
    // its first entry, which is why the depth below is 1 and not 31. Intervals that were still
    // open are lost.
    EXPECT_EQ(gen__unix_start_time(), 0);
    stop_all(cap31);
    EXPECT_TRUE(has_report(cap31.err.text(), "cur_tp < (sizeof(tp_start)/sizeof((tp_start)[0]))"))
        << cap31.err.text();
    EXPECT_EQ(reports(cap31.err.text()), 1);
    depth = -1;
    EXPECT_EQ(gen__unix_reset_time(&depth), 1);
}

TEST(UnixTime, EndTimeMeasuresNestedIntervals)
{
    // The first end measures the overhead; it must not disturb a full stack.
    for (int i = 0; i < 30; ++i)
        gen__unix_start_time();
    ConsoleCapture cap;
    uint32_t inner = 0, outer = 0;
    for (int i = 0; i < 29; ++i)
        EXPECT_EQ(gen__unix_end_time(&inner), 0);
    stop_all(cap);
    EXPECT_EQ(cap.err.text(), "");
    // A null pointer empties the stack, so the nested measurement that follows starts from depth 0
    // and not from the one entry left after 30 starts and 29 ends.
    EXPECT_EQ(gen__unix_reset_time(nullptr), 0);

    // The first start belongs to outer and the second to inner, because an end takes the latest
    // start. Outer begins earlier and ends later, so it cannot be the shorter one.
    gen__unix_start_time();
    gen__unix_start_time();
    usleep(2000);
    EXPECT_EQ(gen__unix_end_time(&inner), 0);
    EXPECT_EQ(gen__unix_end_time(&outer), 0);
    EXPECT_GE(outer, inner);
    // The bound of one minute is generous on purpose: it is there to reject absurd values, such as
    // a small negative difference wrapped round in 32 unsigned bits.
    EXPECT_LT(outer, 60u * 1000000u);
    int depth = -1;
    EXPECT_EQ(gen__unix_reset_time(&depth), 0);
}

TEST(UnixTime, EndTimeOnAnEmptyStackReportsAndUsesTheFirstEntry)
{
    ConsoleCapture cap;
    uint32_t us = 12345;
    // An end without a start is reported but still succeeds, and the depth stays at 0 afterwards.
    // A negative depth would make the next start write in front of the stack.
    EXPECT_EQ(gen__unix_end_time(&us), 0);
    EXPECT_EQ(gen__unix_end_time(nullptr), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_end_time((uint32_t *)1000), GEN_UNIX_INTERNAL);
    stop_all(cap);
    std::string err = cap.err.text();
    EXPECT_TRUE(has_report(err, "cur_tp >= 0")) << err;
    EXPECT_EQ(gentest::count_of(err, "(((ullong)(usec) > 1000)) at gen_unix.cpp"), 2) << err;
    int depth = -1;
    EXPECT_EQ(gen__unix_reset_time(&depth), 0);
}

TEST(UnixTime, ResetTime)
{
    for (int i = 0; i < 4; ++i)
        gen__unix_start_time();
    int depth = -1;
    EXPECT_EQ(gen__unix_reset_time(&depth), 4);
    EXPECT_EQ(depth, 4);
    // Any negative number is a query, not just -1.
    depth = -7;
    EXPECT_EQ(gen__unix_reset_time(&depth), 4);
    // A number from 0 to 30 becomes the new depth. Here 4 drops to 2, which discards the two
    // latest timers; the usual use is to return to a depth noted earlier.
    depth = 2;
    EXPECT_EQ(gen__unix_reset_time(&depth), 2);
    EXPECT_EQ(gen__unix_reset_time(nullptr), 0);
    depth = 30;
    EXPECT_EQ(gen__unix_reset_time(&depth), 30);

    ConsoleCapture cap;
    // 31 is one more than the stack holds. It is reported and cut to 30, so later calls stay
    // inside the array.
    depth = 31;
    EXPECT_EQ(gen__unix_reset_time(&depth), 30);
    EXPECT_EQ(gen__unix_reset_time((int *)999), 30);
    uint32_t us;
    EXPECT_EQ(gen__unix_end_time(&us), 0);   // pops entry 29, within the stack
    stop_all(cap);
    EXPECT_TRUE(has_report(cap.err.text(), "cur_tp <= (sizeof(tp_start)/sizeof((tp_start)[0]))"))
        << cap.err.text();
    EXPECT_TRUE(has_report(cap.err.text(), "((ullong)(depth) > 1000)")) << cap.err.text();
    depth = -1;
    // The end above popped one of the 30 entries, which leaves 29.
    EXPECT_EQ(gen__unix_reset_time(&depth), 29);
}

// ---------------------------------------------------------------------------
// Identity
// ---------------------------------------------------------------------------

TEST(UnixIdentity, HostNameIsCopiedWhenItFits)
{
    char expect[256] = {};
    ASSERT_EQ(gethostname(expect, sizeof(expect) - 1), 0);
    int len = (int)strlen(expect);
    // The buffer has room for the name and its terminating zero and no more. The check reads len >
    // hostname_len, so len + 1 is the smallest size accepted.
    std::vector<char> buf(len + 1, 'x');
    EXPECT_EQ(gen__unix_get_hostname(buf.data(), len + 1), 0);
    EXPECT_STREQ(buf.data(), expect);

    ConsoleCapture cap;
    std::vector<char> tight(len + 1, 'x');
    // The last byte is set to zero by hand, because the refused call writes nothing and the buffer
    // is read as a string below.
    tight[len] = '\0';
    // With a size of len the name would fit only without its terminating zero. The call refuses
    // and does not cut the name short.
    EXPECT_EQ(gen__unix_get_hostname(tight.data(), len), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_get_hostname(nullptr, 600), GEN_UNIX_INTERNAL);
    stop_all(cap);
    EXPECT_EQ(std::string(tight.data()), std::string(len, 'x'));
    EXPECT_EQ(gentest::count_of(cap.err.text(),
                                "(((ullong)(name) > 1000) && len > hostname_len) at gen_unix.cpp"),
              2)
        << cap.err.text();
}

TEST(UnixIdentity, FullNameOfLocalhost)
{
    // This holds because the test has a process to itself; the name lookup below is what starts
    // the sockets.
    EXPECT_FALSE(gen__unix_sockets_started());
    char dst[256] = "junk";
    ConsoleCapture cap;
    EXPECT_EQ(gen__unix_full_name("localhost", 255, dst), 0);
    stop_all(cap);
    EXPECT_STREQ(dst, "localhost");
    EXPECT_TRUE(gen__unix_sockets_started());
    EXPECT_NE(cap.err.text().find("\n QRT SERVER Host name is: localhost\n"), std::string::npos)
        << cap.err.text();

    // The size is again given without the terminating zero: 3 for a buffer of 4. A longer name is
    // cut to "loc" and the call succeeds, unlike gen__unix_get_hostname, which refuses.
    char cut[4] = "xxx";
    EXPECT_EQ(gen__unix_full_name("localhost", 3, cut), 0);
    EXPECT_STREQ(cut, "loc");
}

TEST(UnixIdentity, FullNameOfANameThatDoesNotResolve)
{
    char dst[64] = "junk";
    ConsoleCapture cap;
    errno = 0;
    EXPECT_EQ(gen__unix_full_name("", 63, dst), 0);
    // errno is saved at once, because the calls that follow may change it. It is the sign of the
    // failed lookup, since the status is 0 and the name merely comes back empty.
    int err = errno;
    EXPECT_EQ(gen__unix_full_name(nullptr, 63, dst), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_full_name("localhost", -1, dst), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_full_name("localhost", 10, (char *)50), GEN_UNIX_INTERNAL);
    stop_all(cap);
    EXPECT_STREQ(dst, "");
    EXPECT_NE(err, 0);
    EXPECT_NE(cap.err.text().find("\n QRT SERVER Host name is: \n"), std::string::npos)
        << cap.err.text();
    // The empty name is a failed lookup and not a failed check, so the count covers just the three
    // calls with a bad pointer or size.
    EXPECT_EQ(reports(cap.err.text()), 3);
}

TEST(UnixIdentity, UnameAsTheKernelReportsIt)
{
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    gen_unix_utsname rec;
    // The record is filled with "x" first, so a field that is copied without its terminating zero
    // does not compare equal by luck.
    memset(&rec, 'x', sizeof(rec));
    EXPECT_EQ(gen__unix_uname(&rec), 0);
    EXPECT_STREQ(rec.sysname, u.sysname);
    EXPECT_STREQ(rec.nodename, u.nodename);
    EXPECT_STREQ(rec.release, u.release);
    EXPECT_STREQ(rec.version, u.version);
    EXPECT_STREQ(rec.machine, u.machine);
    ConsoleCapture cap;
    EXPECT_EQ(gen__unix_uname(nullptr), GEN_UNIX_INTERNAL);
}

// PRETTY_NAME of the machine's os-release, read independently.
std::string pretty_name()
{
    // /etc/os-release comes first and the copy under /usr/lib is used when it has no such line.
    // The quotes round the value are optional in the pattern and are not part of the captured
    // name.
    for (const char *f : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(f);
        std::string line;
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_match(line, m, std::regex(R"re(PRETTY_NAME="?([^"]*)"?)re")))
                return m[1];
    }
    return "";
}

TEST(UnixIdentity, OperatingSystemNameAndDetails)
{
    std::string pretty = pretty_name();
    if (pretty.empty())
        GTEST_SKIP() << "no PRETTY_NAME in os-release";
    const char *name = nullptr;
    EXPECT_EQ(gen__unix_get_os_name(&name), 0);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), pretty);
    const char *again = nullptr;
    EXPECT_EQ(gen__unix_get_os_name(&again), 0);
    // The same pointer comes back, so the name is kept after the first call and need not be copied
    // or freed by the caller.
    EXPECT_EQ(again, name);

    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    const char *info = nullptr;
    EXPECT_EQ(gen__unix_get_os_info(&info), 0);
    ASSERT_NE(info, nullptr);
    // With a PRETTY_NAME of "Example 1" and release 6.1.0 the text is "Example 1 (kernel 6.1.0)",
    // and on the two machine types named below ", 64-bit" follows.
    std::string want = pretty + " (kernel " + u.release + ")";
    if (std::string(u.machine) == "x86_64" || std::string(u.machine) == "aarch64")
        want += ", 64-bit";
    EXPECT_EQ(std::string(info), want);

    ConsoleCapture cap;
    EXPECT_EQ(gen__unix_get_os_name(nullptr), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_get_os_info((const char **)3), GEN_UNIX_INTERNAL);
}

TEST(UnixIdentity, UserNameFromThePasswordDatabase)
{
    const char *name = nullptr;
    EXPECT_EQ(gen__unix_get_username(&name), 0);
    ASSERT_NE(name, nullptr);
    // The effective user is looked up, so a process running under another user's identity reports
    // that user.
    struct passwd *pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(name, pw->pw_name);
    ConsoleCapture cap;
    EXPECT_EQ(gen__unix_get_username(nullptr), GEN_UNIX_INTERNAL);
    stop_all(cap);
    EXPECT_TRUE(has_report(cap.err.text(), "((ullong)(name_p) > 1000)"));
}

TEST(UnixIdentity, ProcessIdAndSockets)
{
    EXPECT_EQ(gen__unix_getpid(), (int)getpid());
    EXPECT_FALSE(gen__unix_sockets_started());
    EXPECT_EQ(gen__unix_start_sockets(), 0);
    EXPECT_TRUE(gen__unix_sockets_started());
    // Starting the sockets twice is allowed and succeeds, so separate parts of a program need not
    // agree on who does it.
    EXPECT_EQ(gen__unix_start_sockets(), 0);
}

}  // namespace

// ===========================================================================
// Starting programs (gen__unix_execute, gen__unix_execute1)
// ===========================================================================

namespace {

// The start operations and the process queries report from their own source.
bool has_proc_report(const std::string &err, const std::string &cond)
{
    return gentest::has_internal_report(err, cond, "gen_unix_process.cpp");
}

// Runs a shell script through one of the two start functions, chosen by exit1. Descriptors of -1
// ask for no redirection, and both have to be given or neither. The vector begins with the
// program's own name and ends with null.
int run_sh(bool exit1, const char *script, int wait = 1, int fdin = -1, int fdout = -1)
{
    const char *argv[] = {"sh", "-c", script, nullptr};
    return exit1 ? gen__unix_execute1("sh", fdin, fdout, argv, wait)
                 : gen__unix_execute("sh", fdin, fdout, argv, wait);
}

TEST(UnixExecute, ExitCodeIsAFailureOrHandedOver)
{
    EXPECT_EQ(run_sh(false, "exit 0"), 0);
    EXPECT_EQ(run_sh(true, "exit 0"), 0);
    EXPECT_EQ(run_sh(true, "exit 3"), 3);
    // A program ended by a signal gives 128 plus the signal number, as shells do: 128 + 15 = 143.
    // In the script `$$` stands for the shell's own process id.
    EXPECT_EQ(run_sh(true, "kill -TERM $$"), 128 + 15);
    ConsoleCapture cap;
    // gen__unix_execute folds any exit code other than 0 into GEN_UNIX_INTERNAL. A caller that
    // needs the 3 itself has to use gen__unix_execute1.
    EXPECT_EQ(run_sh(false, "exit 3"), GEN_UNIX_INTERNAL);
    stop_all(cap);
    EXPECT_EQ(cap.err.text(), "");    // an exit code is no report
}

TEST(UnixExecute, ArgumentsArriveSeparatelyAndUnchanged)
{
    TempDir dir;
    std::string out = dir.file("out.txt");
    // O_CLOEXEC keeps this descriptor number itself out of the child, which sees the file only
    // through the redirection.
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // The program to run is taken from the command, so "ignored" is nothing but its argv[0]. After
    // -c and the script, "a b" becomes $0 and the remaining words become "$@". The quote, the
    // dollar sign and the empty word arrive as they are because no shell reads the vector on the
    // way.
    const char *argv[] = {"ignored", "-c", "printf '[%s]\\n' \"$0\" \"$@\"", "a b", "c\"d", "$HOME", "",
                          nullptr};
    EXPECT_EQ(gen__unix_execute1("/bin/sh", fd, fd, argv, 1), 0);
    close(fd);
    EXPECT_EQ(gentest::read_file(out), "[a b]\n[c\"d]\n[$HOME]\n[]\n");
}

TEST(UnixExecute, DescriptorsRedirectInputOutputAndError)
{
    TempDir dir;
    std::string in = dir.write("in.txt", "from the input\n");
    std::string out = dir.file("out.txt");
    int fdin = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    int fdout = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fdin, 0);
    ASSERT_GE(fdout, 0);
    // Standard output and standard error both go to fdout and share one file offset, so the two
    // lines land one behind the other and do not overwrite each other.
    EXPECT_EQ(run_sh(false, "read line; echo \"out $line\"; echo err >&2", 1, fdin, fdout), 0);
    close(fdin);
    close(fdout);
    EXPECT_EQ(gentest::read_file(out), "out from the input\nerr\n");
}

TEST(UnixExecute, WithoutWaitReturnsWhileTheProgramRuns)
{
    int p[2];
    // O_CLOEXEC keeps the write end out of the child. If the child held a copy of it, it would not
    // see the end of its own input when the parent closes p[1].
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    TempDir dir;
    std::string done = dir.file("done");
    std::string script = "read line; echo $line > '" + done + "'";
    int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The program cannot end before the pipe gets its line.
    EXPECT_EQ(run_sh(false, script.c_str(), 0, p[0], null_out), 0);
    close(p[0]);
    close(null_out);
    // The file is created by the echo, which comes after the read, so its absence shows that the
    // start returned before the program had finished.
    EXPECT_FALSE(std::ifstream(done).good());
    ASSERT_EQ(write(p[1], "go\n", 3), 3);
    close(p[1]);
    // Wait for the first program through a second, waited start.
    EXPECT_EQ(run_sh(false, ("while [ ! -s '" + done + "' ]; do sleep 0.01; done").c_str()), 0);
    EXPECT_EQ(gentest::read_file(done), "go\n");
}

TEST(UnixExecute, BadArgumentsStartNothing)
{
    ConsoleCapture cap;
    // A redirection needs both descriptors. With just one of them given, no program is started and
    // the report names the condition for the case without redirection.
    EXPECT_EQ(run_sh(false, "exit 0", 1, -1, 5), GEN_UNIX_INTERNAL);
    EXPECT_EQ(run_sh(true, "exit 0", 1, 0, -1), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_execute(nullptr, -1, -1, nullptr, 1), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_execute1("", -1, -1, nullptr, 1), GEN_UNIX_INTERNAL);
    // The vector itself is a good pointer, so this checks that its entries are examined one by one
    // before anything is started.
    const char *bad[] = {"sh", (const char *)5, nullptr};
    EXPECT_EQ(gen__unix_execute("sh", -1, -1, bad, 1), GEN_UNIX_INTERNAL);
    stop_all(cap);
    EXPECT_EQ(gentest::count_of(cap.err.text(), "(fdin == -1 && fdout == -1) at gen_unix_process.cpp"), 2);
    EXPECT_TRUE(has_proc_report(cap.err.text(), "((ullong)(command) > 1000)"));
    EXPECT_TRUE(has_proc_report(cap.err.text(),
                                "!((command) ? (command)[0]=='\\0' : 1) && ((argv) == ((void *)0) || "
                                "(ullong)(argv) > 1000)"));
    EXPECT_TRUE(has_proc_report(cap.err.text(), "((ullong)(argv[i]) > 1000)"));
}

TEST(UnixExecute, MissingProgramIsASystemCallFailure)
{
    TempDir dir;
    ConsoleCapture cap;
    // A program that is missing is found out by the start itself and reported with the system's
    // text. The caller gets no exit code that could be mistaken for the program's own.
    EXPECT_EQ(gen__unix_execute1(dir.file("no-such-program").c_str(), -1, -1, nullptr, 1), GEN_UNIX_INTERNAL);
    {
        ScopedEnv path("PATH", dir.path().c_str());
        // The search path holds an empty directory, so the bare name cannot be found. The failure
        // reaches the caller although the call does not wait.
        EXPECT_EQ(gen__unix_execute("no-such-program", -1, -1, nullptr, 0), GEN_UNIX_INTERNAL);
    }
    stop_all(cap);
    EXPECT_EQ(gentest::count_of(cap.err.text(), "System posix_spawn call error : No such file or directory at gen_unix_process.cpp "),
              2)
        << cap.err.text();
}

TEST(UnixExecute, NoVectorRunsTheProgramAlone)
{
    TempDir dir;
    std::string prog = dir.write("prog", "#!/bin/sh\n[ $# -eq 0 ] && exit 7\nexit 1\n");
    chmod(prog.c_str(), 0755);
    // With no vector the command is read as a command line, so the path of the script must not
    // contain blanks. The script leaves with 7 when it has no arguments; a vector that holds just
    // the program's name has to look the same to it.
    EXPECT_EQ(gen__unix_execute1(prog.c_str(), -1, -1, nullptr, 1), 7);
    const char *only0[] = {"prog", nullptr};
    EXPECT_EQ(gen__unix_execute1(prog.c_str(), -1, -1, only0, 1), 7);
}

}  // namespace

// ===========================================================================
// Processes: command lines without a vector, reaping, descriptors and
// signals of children, run-as-pipe, process queries, ending processes and
// the password hash
// ===========================================================================

#include <csignal>
#include <dirent.h>
#include <sys/wait.h>

namespace {

using gentest::read_file;

bool proc_report(const std::string &err, const std::string &cond)
{
    return gentest::has_internal_report(err, cond, "gen_unix_process.cpp");
}

// Zombie children of this process (state Z in /proc/<pid>/stat).
int zombie_children()
{
    int n = 0;
    DIR *dp = opendir("/proc");
    if (!dp)
        return -1;
    while (struct dirent *de = readdir(dp)) {
        if (de->d_name[0] < '0' || de->d_name[0] > '9')
            continue;
        std::string st = read_file(std::string("/proc/") + de->d_name + "/stat");
        // In /proc/<pid>/stat the program name stands in brackets and may itself contain ")" or
        // blanks. Searching for the last ")" finds the true end of the name; the state and the
        // parent's id follow it. A text without any bracket is skipped.
        size_t cut = st.rfind(')');
        if (cut == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(st.c_str() + cut + 1, " %c %d", &state, &ppid) == 2 && state == 'Z' &&
            ppid == (int)getpid())
            ++n;
    }
    closedir(dp);
    return n;
}

// Descriptors open in this process.
int open_fds()
{
    int n = 0;
    DIR *dp = opendir("/proc/self/fd");
    while (struct dirent *de = readdir(dp))
        if (de->d_name[0] != '.')
            ++n;
    closedir(dp);
    return n - 1;   // the listing's own
}

// Runs a command line without a vector, its output into a file; the output.
std::string run_line(const std::string &line, int *status = nullptr)
{
    TempDir dir;
    std::string out = dir.file("out");
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int st = gen__unix_execute1(line.c_str(), fd, fd, nullptr, 1);
    close(fd);
    if (status)
        *status = st;
    // The output is read before the TempDir goes, since the return value is built before the
    // locals are destroyed.
    return read_file(out);
}

TEST(UnixProcessStart, CommandLineWithoutVectorIsSplitByTheWindowsRules)
{
    // Backslashes are literal unless a quote follows. Then each pair gives one backslash and an
    // odd one left over makes the quote literal: two before a quote give one backslash and open a
    // quoted part, three give one backslash and a plain quote. Inside a quoted part a doubled
    // quote stands for one quote, and `""` alone is an empty argument. Single quotes and shell
    // characters mean nothing. printf repeats its format, so each argument appears as one [word].
    struct Case {
        const char *args;      // after the program and its format
        const char *expected;  // one [word] per argument
    } cases[] = {
        {"a b", "[a][b]"},
        {"  a\t b  ", "[a][b]"},
        {"\"b c\"", "[b c]"},
        {"x\"b c\"y", "[xb cy]"},
        {"a\\b", "[a\\b]"},
        {"a\\\\b", "[a\\\\b]"},
        {"\\\"x", "[\"x]"},
        {"\\\\\"y z\"", "[\\y z]"},
        {"\\\\\\\"q", "[\\\"q]"},
        {"\"a\"\"b\"", "[a\"b]"},
        {"\"\"", "[]"},
        {"'a b'", "['a][b']"},
        {"$HOME;ls|&*?`", "[$HOME;ls|&*?`]"},
    };
    for (const Case &c : cases) {
        std::string line = std::string("printf [%s] ") + c.args;
        EXPECT_EQ(run_line(line), c.expected) << line;
    }
    // The program word may be quoted (a path with blanks).
    TempDir dir;
    std::string prog_dir = dir.file("with blank");
    ASSERT_EQ(mkdir(prog_dir.c_str(), 0755), 0);
    ASSERT_EQ(symlink("/usr/bin/printf", (prog_dir + "/pr").c_str()), 0);
    EXPECT_EQ(run_line("\"" + prog_dir + "/pr\" [%s] x"), "[x]");
    // An empty line starts nothing.
    ConsoleCapture cap;
    // Blanks alone split into no words at all, which is why the check asks for a first word that
    // is not empty before it looks for a program.
    EXPECT_EQ(gen__unix_execute1("   ", -1, -1, nullptr, 1), GEN_UNIX_INTERNAL);
    cap.stop();
    EXPECT_TRUE(proc_report(cap.err.text(), "!words.empty() && !words[0].empty()")) << cap.err.text();
}

TEST(UnixProcessStart, VectorEntriesArriveWholeWithEveryShellSpecialByte)
{
    std::string specials = " \t'\"\\$`;&|<>()*?[]{}~!#%^=\n";
    std::vector<std::string> names;
    // Each special byte is put between two letters, so one that is lost, doubled or taken as a
    // separator shows in the output. The whole set as a single argument and a word that looks like
    // an option follow.
    for (char c : specials)
        names.push_back(std::string("a") + c + "b");
    names.push_back(specials);
    names.push_back("-x");
    std::vector<const char *> argv = {"printf", "[%s]"};
    std::string expected;
    for (const std::string &n : names) {
        // The vector holds pointers into the strings of names, which is complete by now. Adding a
        // name after this point could move the strings and leave the pointers dangling.
        argv.push_back(n.c_str());
        expected += "[" + n + "]";
    }
    argv.push_back(nullptr);
    TempDir dir;
    std::string out = dir.file("out");
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_EQ(gen__unix_execute("printf", fd, fd, argv.data(), 1), 0);
    close(fd);
    EXPECT_EQ(read_file(out), expected);
}

TEST(UnixProcessStart, SignalledChildIsNeverASuccess)
{
    const char *argv[] = {"sh", "-c", "kill -9 $$", nullptr};
    EXPECT_EQ(gen__unix_execute1("sh", -1, -1, argv, 1), 128 + 9);
    EXPECT_EQ(gen__unix_execute("sh", -1, -1, argv, 1), GEN_UNIX_INTERNAL);
    // gen__unix_execute_app hands over signals like gen__unix_execute1 does, 128 + 15 = 143 here,
    // and does not hide them behind a plain failure.
    EXPECT_EQ(gen__unix_execute_app("sh -c \"kill -TERM $$\"", 1), 128 + 15);
}

TEST(UnixProcessStart, ExecuteAppRunsTheLineAndHandsOverTheCode)
{
    EXPECT_EQ(gen__unix_execute_app("sh -c \"exit 4\"", 1), 4);
    EXPECT_EQ(gen__unix_execute_app("true", 1), 0);
    {
        // No console windows here: the variable changes nothing.
        ScopedEnv console("OMBRA_CONSOLE", "1");
        EXPECT_EQ(gen__unix_execute_app("sh -c \"exit 5\"", 1), 5);
    }
    TempDir dir;
    std::string flag = dir.file("ran");
    EXPECT_EQ(gen__unix_execute_app(("touch \"" + flag + "\"").c_str(), 0), 0);
    EXPECT_EQ(gen__unix_execute_app("sh -c \"sleep 0.1\"", 1), 0);   // waits past the touch
    // The touch was started without waiting, so there is nothing to wait on: the loop looks for
    // its file up to 500 times, 10 ms apart, about five seconds in all.
    for (int i = 0; i < 500 && access(flag.c_str(), F_OK) != 0; ++i)
        usleep(10000);
    EXPECT_EQ(access(flag.c_str(), F_OK), 0);
    ConsoleCapture cap;
    EXPECT_EQ(gen__unix_execute_app(nullptr, 1), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_execute_app((const char *)7, 1), GEN_UNIX_INTERNAL);
    cap.stop();
    EXPECT_EQ(gentest::count_of(cap.err.text(), "((ullong)(command) > 1000)) at gen_unix_process.cpp"), 2);
}

TEST(UnixProcessStart, ChildrenStartedWithoutWaitAreReaped)
{
    // Each start reaps the children that have ended: these end together.
    const char *argv[] = {"sleep", "0.3", nullptr};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(gen__unix_execute("sleep", -1, -1, argv, 0), 0);
    // Up to three seconds are allowed for the three sleeps to end. No start may happen in between,
    // because a start would collect the ended children before they are counted.
    for (int i = 0; i < 300 && zombie_children() < 3; ++i)
        usleep(10000);
    EXPECT_EQ(zombie_children(), 3);
    // The next start reaps them.
    const char *true_argv[] = {"true", nullptr};
    EXPECT_EQ(gen__unix_execute1("true", -1, -1, true_argv, 1), 0);
    EXPECT_EQ(zombie_children(), 0);
}

TEST(UnixProcessStart, OnlyItsOwnChildrenAreReaped)
{
    // This child belongs to the test and not to the library. A reaper that waited for any child
    // would collect it and its exit code, and the waitpid at the end would then fail.
    pid_t own = fork();
    ASSERT_GE(own, 0);
    if (own == 0)
        _exit(5);
    // The host's child ends and waits as a zombie while the library starts
    // and reaps its own.
    const char *argv[] = {"true", nullptr};
    EXPECT_EQ(gen__unix_execute("true", -1, -1, argv, 0), 0);
    // A tenth of a second lets the program started without waiting come to its end, so that the
    // next start has something to reap while the test's own zombie is present as well.
    usleep(100000);
    EXPECT_EQ(gen__unix_execute1("true", -1, -1, argv, 1), 0);
    const char *argv2[] = {"true", nullptr};
    EXPECT_EQ(gen__unix_execute("true", -1, -1, argv2, 0), 0);
    usleep(100000);
    EXPECT_EQ(gen__unix_execute_app("true", 1), 0);
    int status = 0;
    ASSERT_EQ(waitpid(own, &status, 0), own);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

TEST(UnixProcessStart, PipeEndsDoNotReachOtherChildren)
{
    TempDir dir;
    gen_unix_pipe rec;
    const char *cat[] = {"cat", nullptr};
    ASSERT_EQ(gen__unix_run_as_pipe("cat", cat, &rec, nullptr), 0);
    // A second child sees neither the library's file nor the pipe ends.
    std::string out = dir.file("fds");
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // `$$` is the shell's own id, so the listing shows what the started program itself has open.
    const char *ls[] = {"sh", "-c", "ls -l /proc/$$/fd", nullptr};
    EXPECT_EQ(gen__unix_execute("sh", fd, fd, ls, 1), 0);
    close(fd);
    std::string listing = read_file(out);
    for (int end : {rec.fd_read, rec.fd_write}) {
        struct stat st;
        ASSERT_EQ(fstat(end, &st), 0);
        // Linux shows a pipe in /proc as "pipe:[inode]", so the inode number identifies it
        // whatever descriptor number it has. A leaked write end would keep cat's input open, and
        // closing the pipe would then wait for a cat that cannot end.
        std::string inode = "pipe:[" + std::to_string(st.st_ino) + "]";
        EXPECT_EQ(listing.find(inode), std::string::npos) << listing;
    }
    int code = -1;
    EXPECT_EQ(gen__unix_close_pipe(&rec, &code), 0);
    EXPECT_EQ(code, 0);
}

TEST(UnixProcessStart, ChildStartsWithDefaultSignalsWhateverTheHostSet)
{
    // An ignored signal and a blocked signal both pass through exec by default. The started
    // program would then run with SIGPIPE ignored and SIGTERM held back, unless the start function
    // resets both.
    signal(SIGPIPE, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    TempDir dir;
    std::string out = dir.file("status");
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // /proc/self is the process that opens the file, so grep prints its own signal state, exactly
    // what it received at its start.
    const char *argv[] = {"grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status", nullptr};
    EXPECT_EQ(gen__unix_execute("grep", fd, fd, argv, 1), 0);
    close(fd);
    // glibc keeps its two internal signals (32, 33) as they are.
    std::string status = read_file(out);
    unsigned long long blk = 1, ign = 1;
    ASSERT_EQ(sscanf(status.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blk, &ign), 2) << status;
    // Signal n is bit n - 1 in these masks, so signals 32 and 33 are bits 31 and 32. SIGTERM,
    // number 15, would show as bit 14, which is 4000 in hexadecimal.
    const unsigned long long internal = (1ull << 31) | (1ull << 32);
    EXPECT_EQ(blk & ~internal, 0u) << status;
    EXPECT_EQ(ign & ~internal, 0u) << status;
    // The host's own settings stay.
    struct sigaction sa;
    sigaction(SIGPIPE, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
}

TEST(UnixProcessPipe, RoundTripThroughCatWithTheHostsDescriptorsUntouched)
{
    ConsoleCapture cap;
    gen_unix_pipe rec;
    int32_t flag = 7;
    const char *cat[] = {"cat", nullptr};
    ASSERT_EQ(gen__unix_run_as_pipe("cat", cat, &rec, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_GT(rec.pid, 0);
    EXPECT_EQ(rec.proc_handle, rec.pid);
    EXPECT_EQ(fileno(rec.fp_read), rec.fd_read);
    // The record offers each pipe end twice, as a stream and as a descriptor. They are the same
    // end, so closing the stream closes the descriptor too.
    EXPECT_EQ(fileno(rec.fp_write), rec.fd_write);
    EXPECT_TRUE(fcntl(rec.fd_read, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(rec.fd_write, F_GETFD) & FD_CLOEXEC);
    // The host's standard output still reaches its own place.
    printf("host line\n");
    fflush(stdout);
    std::string data;
    // This makes 70,890 bytes, more than the 65,536 one Linux pipe holds by default. All of it is
    // written before anything is read, which works because cat moves data on into the second pipe.
    // Data too large for both pipes together would leave the two processes waiting for each other.
    for (int i = 0; i < 2000; ++i)
        data += "line " + std::to_string(i) + " with \"quotes\" and \\ and \t\n";
    fputs(data.c_str(), rec.fp_write);
    // cat ends when its input ends, so the write end has to be closed before the reading loop;
    // otherwise the last fread would wait for ever.
    fclose(rec.fp_write);
    // The test has closed this end itself. Clearing both fields tells gen__unix_close_pipe that
    // there is nothing left to close there.
    rec.fp_write = nullptr;
    rec.fd_write = -1;
    std::string got;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), rec.fp_read)) > 0)
        got.append(buf, n);
    EXPECT_EQ(got, data);
    int code = -1;
    EXPECT_EQ(gen__unix_close_pipe(&rec, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(rec.pid, -1);
    EXPECT_EQ(rec.fp_read, nullptr);
    cap.stop();
    EXPECT_EQ(cap.out.text(), "host line\n");
}

TEST(UnixProcessPipe, StandardErrorComesThroughTheReadEndAndTheCodeIsKept)
{
    gen_unix_pipe rec;
    const char *argv[] = {"sh", "-c", "echo out; echo err >&2; exit 6", nullptr};
    ASSERT_EQ(gen__unix_run_as_pipe("sh", argv, &rec, nullptr), 0);
    std::string got;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), rec.fp_read)) > 0)
        got.append(buf, n);
    // Both lines come through the one read end in the order they were written, because the shell
    // runs its two echo commands one after the other.
    EXPECT_EQ(got, "out\nerr\n");
    int code = -1;
    EXPECT_EQ(gen__unix_close_pipe(&rec, &code), 0);
    EXPECT_EQ(code, 6);
}

TEST(UnixProcessPipe, WithoutRecordTheParentsEndsAreClosed)
{
    int before = open_fds();
    // Each child reads the end of its input, then waits a little, so that
    // the later starts do not reap it before it is counted.
    const char *sh[] = {"sh", "-c", "cat; sleep 0.3", nullptr};
    int32_t flag = 7;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(gen__unix_run_as_pipe("sh", sh, nullptr, &flag), 0);
    // Without a record there is no pipe to use, so the flag is cleared even though the start
    // succeeded.
    EXPECT_EQ(flag, 0);
    // Had the parent kept its ends, each start would cost two descriptors, and the cat in the
    // script would go on waiting for input.
    EXPECT_EQ(open_fds(), before);
    // They end and are reaped by a later start.
    for (int i = 0; i < 300 && zombie_children() < 5; ++i)
        usleep(10000);
    EXPECT_EQ(zombie_children(), 5);
    EXPECT_EQ(gen__unix_execute_app("true", 1), 0);
    EXPECT_EQ(zombie_children(), 0);
}

TEST(UnixProcessPipe, FailuresReportAndLeakNothing)
{
    int before = open_fds();
    TempDir dir;
    gen_unix_pipe rec;
    int32_t flag = 7;
    ConsoleCapture cap;
    const char *argv[] = {"x", nullptr};
    std::string missing = dir.file("no-such-program");
    EXPECT_EQ(gen__unix_run_as_pipe(missing.c_str(), argv, &rec, &flag), GEN_UNIX_INTERNAL);
    // The failed start overwrites the 7 and puts the record into its empty state, so a caller that
    // looks at it finds no stream and no process id.
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(rec.pid, -1);
    EXPECT_EQ(rec.fp_read, nullptr);
    EXPECT_EQ(rec.fp_write, nullptr);
    std::string plain = dir.write("not-executable", "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(gen__unix_run_as_pipe(plain.c_str(), argv, &rec, &flag), GEN_UNIX_INTERNAL);
    // A vector is required here, unlike in gen__unix_execute, where null means that the command is
    // a whole command line.
    EXPECT_EQ(gen__unix_run_as_pipe("cat", nullptr, &rec, &flag), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_run_as_pipe(nullptr, argv, &rec, &flag), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_run_as_pipe("cat", argv, (gen_unix_pipe *)9, &flag), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_close_pipe(nullptr, nullptr), GEN_UNIX_INTERNAL);
    cap.stop();
    std::string err = cap.err.text();
    EXPECT_EQ(gentest::count_of(err, "System posix_spawn call error : No such file or directory at gen_unix_process.cpp"), 1) << err;
    EXPECT_EQ(gentest::count_of(err, "System posix_spawn call error : Permission denied at gen_unix_process.cpp"), 1) << err;
    EXPECT_TRUE(proc_report(err, "!((command) ? (command)[0]=='\\0' : 1) && ((ullong)(argv) > 1000)"));
    EXPECT_TRUE(proc_report(err, "((ullong)(command) > 1000)"));
    EXPECT_TRUE(proc_report(err, "((pipe_p) == ((void *)0) || (ullong)(pipe_p) > 1000) && ((flag) == ((void *)0) || (ullong)(flag) > 1000)"));
    EXPECT_EQ(open_fds(), before);
}

TEST(UnixProcessQuery, ParentIdsAndNames)
{
    EXPECT_EQ(gen__unix_get_parent_pid(), (int)getppid());
    int ppid = 0;
    EXPECT_EQ(gen__unix_get_ppid_by_pid(getpid(), &ppid), 0);
    EXPECT_EQ(ppid, (int)getppid());
    EXPECT_EQ(gen__unix_get_ppid_by_pid(getpid(), nullptr), 0);
    char name[GEN_UNIX_PROCESS_NAME_MAX + 1] = "";
    EXPECT_EQ(gen__unix_get_process_name_by_pid(getpid(), name), 0);
    // This is the name of the program file the test is built into; a renamed test program needs
    // the new name here.
    EXPECT_STREQ(name, "test_unix");
    EXPECT_EQ(gen__unix_get_process_name_by_pid(getpid(), nullptr), 0);

    // A child whose name holds ")" and a blank: the parent is still found.
    TempDir dir;
    // The kernel takes the short name of a process from the path it was started by, so its stat
    // line contains ")" and a blank inside the brackets. Cutting at the first ")" would read the
    // wrong fields.
    std::string prog = dir.file("odd) name");
    ASSERT_EQ(symlink("/bin/sleep", prog.c_str()), 0);
    gen_unix_pipe rec;
    const char *argv[] = {"x", "30", nullptr};
    ASSERT_EQ(gen__unix_run_as_pipe(prog.c_str(), argv, &rec, nullptr), 0);
    ppid = 0;
    EXPECT_EQ(gen__unix_get_ppid_by_pid(rec.pid, &ppid), 0);
    EXPECT_EQ(ppid, (int)getpid());
    EXPECT_EQ(gen__unix_get_process_name_by_pid(rec.pid, name), 0);
    EXPECT_STREQ(name, "sleep");   // the program file it runs
    EXPECT_EQ(gen__unix_kill(rec.pid), 0);
    int code = -1;
    EXPECT_EQ(gen__unix_close_pipe(&rec, &code), 0);
    // The child was ended by signal 9, and 128 + 9 = 137. Ending it with gen__unix_kill does not
    // use up its exit status, which the closing call still delivers.
    EXPECT_EQ(code, 128 + 9);

    // A process that does not exist: 14501, destinations unchanged, no report.
    ConsoleCapture cap;
    ppid = 77;
    strcpy(name, "kept");
    // This number is above the largest process id Linux gives out, so no process can have it by
    // chance.
    EXPECT_EQ(gen__unix_get_ppid_by_pid(999999999, &ppid), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_get_process_name_by_pid(999999999, name), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_get_ppid_by_pid(0, &ppid), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_get_process_name_by_pid(-1, name), GEN_UNIX_INTERNAL);
    EXPECT_EQ(ppid, 77);
    EXPECT_STREQ(name, "kept");
    cap.stop();
    EXPECT_EQ(cap.err.text(), "");
}

TEST(UnixProcessQuery, RunningCshIsFoundByTheNameItWasStartedUnder)
{
    TempDir dir;
    std::string csh = dir.file("csh");
    ASSERT_EQ(symlink("/usr/bin/tcsh", csh.c_str()), 0);
    gen_unix_pipe rec;
    const char *argv[] = {"csh", "-cf", "sleep 5", nullptr};
    // A name nobody runs is not found first.
    unsigned char flag = 9;
    EXPECT_EQ(gen__unix_check_if_process_is_running("no-such-program-xyz", &flag), 0);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(gen__unix_run_as_pipe(csh.c_str(), argv, &rec, nullptr), 0);
    // Until the shell has exec'd its program file, /proc may show the library's
    // own image: wait for the C shell to be in place.
    char name[GEN_UNIX_PROCESS_NAME_MAX + 1] = "";
    for (int i = 0; i < 500; ++i) {
        if (gen__unix_get_process_name_by_pid(rec.pid, name) == 0 && strcmp(name, "tcsh") == 0)
            break;
        usleep(10000);
    }
    EXPECT_STREQ(name, "tcsh");
    // The shell is found under the name of the link it was started by and under that of its
    // program file. Letter case does not matter, and "tc" shows that a part of the name is enough.
    // The command the shell runs is found as well.
    for (const char *n : {"csh", "CSH", "tcsh", "tc", "sleep"}) {
        flag = 9;
        EXPECT_EQ(gen__unix_check_if_process_is_running(n, &flag), 0);
        EXPECT_EQ(flag, 1) << n;
    }
    EXPECT_EQ(gen__unix_check_if_process_is_running("csh", nullptr), 0);
    EXPECT_EQ(gen__unix_kill(rec.pid), 0);
    EXPECT_EQ(gen__unix_close_pipe(&rec, nullptr), 0);
    ConsoleCapture cap;
    EXPECT_EQ(gen__unix_check_if_process_is_running("", &flag), GEN_UNIX_INTERNAL);
    // The loop left the flag at 1. The refused call with an empty name clears it, so a caller that
    // ignores the status does not read an old "running".
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(gen__unix_check_if_process_is_running(nullptr, &flag), GEN_UNIX_INTERNAL);
    cap.stop();
    EXPECT_EQ(gentest::count_of(cap.err.text(), ") at gen_unix_process.cpp"), 2);
}

TEST(UnixProcessKill, RefusesGroupsAndEveryProcessAndReapsItsOwnChildren)
{
    ConsoleCapture cap;
    // For kill(2) the number 0 means the caller's process group, -1 every process it may signal,
    // and other negative numbers a whole group. Without the check pid > 0 these three calls could
    // end the test run itself.
    EXPECT_EQ(gen__unix_kill(0), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_kill(-1), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_kill(-(int)getpgrp()), GEN_UNIX_INTERNAL);
    // A positive number passes the check and reaches the kernel, so this failure appears as a
    // system call report and not as a failed condition.
    EXPECT_EQ(gen__unix_kill(999999999), GEN_UNIX_INTERNAL);
    cap.stop();
    std::string err = cap.err.text();
    EXPECT_EQ(gentest::count_of(err, "(pid > 0) at gen_unix_process.cpp"), 3);
    EXPECT_EQ(gentest::count_of(err, "System kill call error : No such process at gen_unix_process.cpp"), 1);

    // A child started without waiting is ended and reaped at once.
    const char *argv[] = {"sleep", "30", nullptr};
    EXPECT_EQ(gen__unix_execute("sleep", -1, -1, argv, 0), 0);
    int pid = -1;
    // gen__unix_execute does not give out the process id, so the test finds the child by its
    // parent's id in /proc. Entries that are not processes give 0 from atoi and are passed over.
    for (int i = 0; i < 300 && pid < 0; ++i) {
        DIR *dp = opendir("/proc");
        while (struct dirent *de = readdir(dp)) {
            int p = atoi(de->d_name);
            int pp = 0;
            if (p > 0 && gen__unix_get_ppid_by_pid(p, &pp) == 0 && pp == (int)getpid())
                pid = p;
        }
        closedir(dp);
        if (pid < 0)
            usleep(10000);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(gen__unix_kill(pid), 0);
    EXPECT_EQ(zombie_children(), 0);
    EXPECT_NE(access(("/proc/" + std::to_string(pid)).c_str(), F_OK), 0);
}

TEST(UnixProcessExit, EndsAtOnceWithCodeZeroWithoutFlushing)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(p[1], 1);
        close(p[0]);
        // Standard output is a pipe here and therefore fully buffered, and the text has no reason
        // to leave the buffer before the process ends. An ordinary exit would flush it into the
        // pipe.
        printf("buffered, never flushed");
        gen__unix_exit_process();
        _exit(9);   // not reached
    }
    // The parent's copy of the write end has to go, or the read below would wait for ever and not
    // see the end of the pipe once the child is gone. A result of 0 then means that nothing was
    // flushed.
    close(p[1]);
    char buf[64];
    EXPECT_EQ(read(p[0], buf, sizeof(buf)), 0);
    close(p[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(UnixCrypt, MatchesTheTraditionalRoutine)
{
    struct Case {
        const char *key, *salt, *hash;
    } cases[] = {
        {"test", "ab", "abgOeLfPimXQo"},
        {"test", "abcdef", "abgOeLfPimXQo"},   // only two salt characters count
        {"test", "AA", "AAW6rxDhBN6eQ"},
        {"test", "", "AAW6rxDhBN6eQ"},         // a missing character counts as "A"
        {"test", "a", "aAg7ArZVzVAP2"},
        {"testtest", "ab", "aboqU0xf8M452"},
        {"testtest9", "ab", "aboqU0xf8M452"},  // at most 8 key characters
        {"secret", "./", "./17m29LFAflg"},
    };
    for (const Case &c : cases) {
        const char *h = gen__unix_crypt(c.key, c.salt);
        ASSERT_NE(h, nullptr) << c.key << " " << c.salt;
        EXPECT_STREQ(h, c.hash) << c.key << " " << c.salt;
        // The result is the two salt characters followed by eleven characters of hash. A salt of
        // "a" is completed to "aA", which shows at the start of its hash.
        EXPECT_EQ(strlen(h), 13u);
    }
    // One static result, overwritten by the next call.
    const char *first = gen__unix_crypt("test", "ab");
    const char *second = gen__unix_crypt("test", "AA");
    // Both calls return the same address, so first now reads as the second hash. A caller that
    // compares two results has to copy the first.
    EXPECT_EQ(first, second);
    // The byte 0x80 is not among the characters a salt may contain, so the call gives null. Null
    // pointers give null too, but with a report.
    EXPECT_EQ(gen__unix_crypt("test", "\x80x"), nullptr);
    ConsoleCapture cap;
    EXPECT_EQ(gen__unix_crypt(nullptr, "ab"), nullptr);
    EXPECT_EQ(gen__unix_crypt("test", (const char *)3), nullptr);
    cap.stop();
    EXPECT_EQ(gentest::count_of(cap.err.text(), "((ullong)(key) > 1000) && ((ullong)(salt) > 1000)) at gen_unix_process.cpp"), 2);
}


TEST(UnixProcessBadInput, BadPointersAreReportedAndStartNothing)
{
    const char *bad = (const char *)5;
    const char *const *bad_vec = (const char *const *)6;
    // The bad entry follows two good ones, so the check has to go through the vector up to its
    // terminating null and not stop at the first word.
    const char *with_bad[] = {"printf", "x", bad, nullptr};
    gen_unix_pipe rec;
    int32_t flag = 0;
    ConsoleCapture cap;
    EXPECT_EQ(gen__unix_execute(bad, -1, -1, nullptr, 1), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_execute1("printf", -1, -1, bad_vec, 1), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_execute1("printf", -1, -1, with_bad, 1), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_execute_app(bad, 1), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_run_as_pipe(bad, with_bad, &rec, &flag), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_run_as_pipe("cat", bad_vec, &rec, &flag), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_run_as_pipe("printf", with_bad, &rec, (int32_t *)7), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_run_as_pipe("printf", with_bad, &rec, &flag), GEN_UNIX_INTERNAL);
    // The last start failed on a vector entry, with a good record and a good flag, and the record
    // still has to end up empty.
    EXPECT_EQ(rec.pid, -1);
    EXPECT_EQ(gen__unix_close_pipe((gen_unix_pipe *)8, nullptr), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_get_ppid_by_pid(getpid(), (int *)9), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_get_process_name_by_pid(getpid(), (char *)9), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_check_if_process_is_running("csh", (unsigned char *)9), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_check_if_process_is_running(bad, nullptr), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__unix_crypt(bad, bad), nullptr);
    cap.stop();
    // Fourteen calls stand between the start of the capture and its end, and each adds one
    // bracketed report from the process source.
    EXPECT_EQ(gentest::count_of(cap.err.text(), ") at gen_unix_process.cpp "), 14) << cap.err.text();
    // No child was left behind, so the arguments were refused before anything was started.
    EXPECT_EQ(zombie_children(), 0);
}

}  // namespace
