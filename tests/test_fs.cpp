// Tests of the file-system utilities: the open-file table, whole-file I/O,
// the line reader, file tests, the initial directory, directory listings,
// the search by name and the tree walk.
#include <gtest/gtest.h>

#include "gen_test.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using gentest::FdCapture;
using gentest::TempDir;

namespace {

// Status traces are console lines of the "NONE" level: make sure the run
// shows them unless the caller asked for another threshold.
const int kShowTraces = setenv("LOG_SEVERITY", "NONE", 0);

// The text a log line of the open-file listing has for one entry.
std::string listing_line(int slot, const std::string &path, const std::string &mode,
                         const std::string &src, int line)
{
    char buf[1024];
    snprintf(buf, sizeof buf, "%2d file %-50s opened for %-2s (from %-25s line %5d)", slot,
             path.c_str(), mode.c_str(), src.c_str(), line);
    return buf;
}

std::string listing()
{
    FdCapture err(2);
    gen__fs_list_opened(-1);
    return err.text();
}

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
    FILE *fp = gen__fs_fopen(path.c_str(), "r", "host_module.c", 4711);
    ASSERT_NE(fp, nullptr);

    std::string text = listing();
    // The exact line: slot, path padded to 50, the mode used, the place.
    std::string want = " 0 file " + path + std::string(50 - path.size(), ' ') +
                       " opened for rb (from host_module.c             line  4711)";
    EXPECT_NE(text.find(want + "\n"), std::string::npos) << text;
    EXPECT_EQ(gentest::count_of(text, " file "), 1);
    EXPECT_EQ(gen__fs_fclose(fp, "host_module.c", 4712), 0);
    EXPECT_EQ(listing(), "");
}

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
        char mode[GEN_FS_ENTRY_MODE_LEN + 1] = "?";
        EXPECT_EQ(gen__fs_get_entry(fp, nullptr, nullptr, mode), 0);
        EXPECT_STREQ(mode, c.kept) << c.asked;
        EXPECT_EQ(gen__fs_fclose(fp, __FILE__, __LINE__), 0);
    }
}

TEST(FsOpenTable, SlotsGrowAreReusedAndTheCountDrops)
{
    TempDir tmp;
    std::vector<FILE *> fps;
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        paths.push_back(tmp.write("f" + std::to_string(i), "data"));
        fps.push_back(gen__fs_fopen(paths.back().c_str(), "r", "t.c", 100 + i));
        ASSERT_NE(fps.back(), nullptr);
    }
    std::string text = listing();
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(text.find(listing_line(i, paths[i], "rb", "t.c", 100 + i)), std::string::npos) << text;

    // Closing the third frees slot 2; the next open takes it.
    EXPECT_EQ(gen__fs_fclose(fps[2], "t.c", 1), 0);
    EXPECT_EQ(listing().find(" 2 file "), std::string::npos);
    FILE *again = gen__fs_fopen(paths[0].c_str(), "w", "t.c", 200);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(listing().find(listing_line(2, paths[0], "wb", "t.c", 200)), std::string::npos);

    // Listing one slot writes only that one.
    {
        FdCapture err(2);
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
    EXPECT_EQ(text.find(" 5 file "), std::string::npos);

    for (FILE *fp : {fps[0], fps[1], fps[3], again, next})
        EXPECT_EQ(gen__fs_fclose(fp, "t.c", 1), 0);
    EXPECT_EQ(listing(), "");
}

TEST(FsOpenTable, CloseOfNullOrUnknownStream)
{
    FdCapture err(2);
    EXPECT_EQ(gen__fs_fclose(nullptr, "caller.c", 12), GEN_FS_NOT_FILE);
    std::string text = err.text();
    EXPECT_NE(text.find("gen__fs_fclose/ error at file caller.c - line 12\n"), std::string::npos) << text;
    EXPECT_TRUE(has_regex(text, R"(Status raised : module - gen_fs\.cpp, line - \d+)")) << text;

    // A stream opened with the standard library is not in the table and is
    // left open.
    FILE *plain = tmpfile();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(gen__fs_fclose(plain, "caller.c", 13), GEN_FS_NOT_OPENED);
    EXPECT_NE(err.text().find("gen__fs_fclose/ error at file caller.c - line 13\n"), std::string::npos);
    EXPECT_GE(fputs("still open", plain), 0);
    EXPECT_EQ(fflush(plain), 0);
    fclose(plain);
}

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
    err.stop();
    EXPECT_EQ(listing(), "");
}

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
    EXPECT_EQ(gen__fs_fopen((const char *)7, "r", "t.c", 1), nullptr);
    EXPECT_EQ(gentest::count_of(err.text(), " : (empty path)"), 2);
    EXPECT_EQ(gen__fs_fopen("", "r", "t.c", 1), nullptr);
    EXPECT_EQ(gentest::count_of(err.text(), "System fopen call error"), 4);
    err.stop();
    EXPECT_EQ(listing(), "");
}

TEST(FsOpenTable, UpdateAndGetEntry)
{
    TempDir tmp;
    std::string path = tmp.write("e.txt", "");
    FILE *fp = gen__fs_fopen(path.c_str(), "w", "t.c", 1);
    ASSERT_NE(fp, nullptr);

    char p[GEN_FS_ENTRY_PATH_LEN + 1], f[GEN_FS_ENTRY_FILE_LEN + 1], m[GEN_FS_ENTRY_MODE_LEN + 1];
    ASSERT_EQ(gen__fs_get_entry(fp, p, f, m), 0);
    EXPECT_EQ(std::string(p), path);
    EXPECT_STREQ(f, "");
    EXPECT_STREQ(m, "wb");

    EXPECT_EQ(gen__fs_update_entry(fp, "/some/dir", "name.dat"), 0);
    ASSERT_EQ(gen__fs_get_entry(fp, p, f, nullptr), 0);
    EXPECT_STREQ(p, "/some/dir");
    EXPECT_STREQ(f, "name.dat");

    // Texts longer than their fields are cut after one report each.
    std::string long_dir(600, 'd'), long_file(200, 'f');
    {
        FdCapture err(2);
        EXPECT_EQ(gen__fs_update_entry(fp, long_dir.c_str(), long_file.c_str()), 0);
        std::string text = err.text();
        EXPECT_NE(text.find("(((dir)?(int)strlen(dir):0) <= (sizeof(fopen_buf.open[i].path)-1)) at gen_fs.cpp"),
                  std::string::npos) << text;
        EXPECT_NE(text.find("(((file)?(int)strlen(file):0) <= (sizeof(fopen_buf.open[i].file)-1)) at gen_fs.cpp"),
                  std::string::npos) << text;
    }
    ASSERT_EQ(gen__fs_get_entry(fp, p, f, m), 0);
    EXPECT_EQ(std::string(p), long_dir.substr(0, GEN_FS_ENTRY_PATH_LEN));
    EXPECT_EQ(std::string(f), long_file.substr(0, GEN_FS_ENTRY_FILE_LEN));

    EXPECT_EQ(gen__fs_update_entry(nullptr, "a", "b"), GEN_FS_NOT_FILE);
    EXPECT_EQ(gen__fs_get_entry(nullptr, p, f, m), GEN_FS_NOT_FILE);
    FILE *plain = tmpfile();
    EXPECT_EQ(gen__fs_update_entry(plain, "a", "b"), GEN_FS_NOT_OPENED);
    EXPECT_EQ(gen__fs_get_entry(plain, p, f, m), GEN_FS_NOT_OPENED);
    fclose(plain);
    EXPECT_EQ(gen__fs_fclose(fp, "t.c", 2), 0);
}

TEST(FsOpenTable, AModeLongerThanItsFieldIsCut)
{
    TempDir tmp;
    std::string path = tmp.write("m.txt", "");
    FdCapture err(2);
    FILE *fp = gen__fs_fopen(path.c_str(), "r+be", "t.c", 1);
    ASSERT_NE(fp, nullptr);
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
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_cur < 8400) {
        rl.rlim_cur = rl.rlim_max < 8400 ? rl.rlim_max : 8400;
        setrlimit(RLIMIT_NOFILE, &rl);
        getrlimit(RLIMIT_NOFILE, &rl);
    }
    if (rl.rlim_cur < 8300)
        GTEST_SKIP() << "the descriptor limit (" << rl.rlim_cur << ") is below the table's capacity";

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
        ASSERT_LT(fps.size(), 9000u);
    }
    EXPECT_EQ(fps.size(), 8262u);
    std::string text = err.text();
    EXPECT_TRUE(has_regex(text, R"(\(new_alloc < 10000\) at gen_fs\.cpp \d+)")) << text;
    EXPECT_NE(text.find("file/dir causing error #24 : /dev/null"), std::string::npos) << text;
    for (FILE *fp : fps)
        EXPECT_EQ(gen__fs_fclose(fp, "t.c", 2), 0);
    // The stream whose registration failed was closed again.
    err.stop();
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
    std::string data("a\0b\r\nc\xff", 7);
    ASSERT_EQ(gen__fs_file_write(path.c_str(), data.data(), (int)data.size()), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664 & ~[] { mode_t m = umask(0); umask(m); return m; }());

    char *buf = nullptr;
    int len = -5;
    ASSERT_EQ(gen__fs_file_read(path.c_str(), &buf, &len), 0);
    ASSERT_EQ(len, 7);
    EXPECT_EQ(std::string(buf, len), data);
    gen__mem_free(buf, 1, __FILE__, __LINE__);

    // Rewriting truncates; the length pointer is optional.
    ASSERT_EQ(gen__fs_file_write(path.c_str(), "xy", 2), 0);
    buf = nullptr;
    ASSERT_EQ(gen__fs_file_read(path.c_str(), &buf, nullptr), 0);
    EXPECT_EQ(std::string(buf, 2), "xy");
    gen__mem_free(buf, 1, __FILE__, __LINE__);
    EXPECT_EQ(gen__fs_file_size(path.c_str()), 2);
}

TEST(FsFileIo, EmptyFileGivesNullBufferAndZeroLength)
{
    TempDir tmp;
    std::string path = tmp.file("empty");
    ASSERT_EQ(gen__fs_file_write(path.c_str(), nullptr, 0), 0);
    char *buf = (char *)&path;
    int len = -1;
    EXPECT_EQ(gen__fs_file_read(path.c_str(), &buf, &len), 0);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0);
}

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
    EXPECT_EQ(gen__fs_file_read(missing.c_str(), (char **)1000, &len), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(((ullong)(path) > 1000) && ((ullong)(buf_p) > 1000)) at gen_fs.cpp"),
              std::string::npos);
    // Outputs are untouched on failure.
    EXPECT_EQ(buf, (char *)&tmp);
    EXPECT_EQ(len, 77);
}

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
    EXPECT_EQ(gen__fs_file_write(tmp.file("f").c_str(), nullptr, 3), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_file_write(tmp.file("f").c_str(), "x", -1), GEN_FS_INTERNAL);
}

TEST(FsFileIo, SizeAndType)
{
    TempDir tmp;
    std::string f = tmp.write("f", "12345");
    EXPECT_EQ(gen__fs_file_size(f.c_str()), 5);
    EXPECT_EQ(gen__fs_file_size(tmp.file("missing").c_str()), -1);
    EXPECT_EQ(gen__fs_file_size(nullptr), -1);
    EXPECT_EQ(gen__fs_file_type(f.c_str()), 1);
    EXPECT_EQ(gen__fs_file_type(tmp.path().c_str()), 2);
    EXPECT_EQ(gen__fs_file_type(tmp.file("missing").c_str()), 0);
    EXPECT_EQ(gen__fs_file_type("/dev/null"), 1);

    // A sparse file beyond the signed 32-bit count has no size here, and
    // reading it whole is refused instead of wrapping the length.
    std::string big = tmp.file("big");
    int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, (off_t)INT_MAX + 10) != 0) {
        close(fd);
        GTEST_SKIP() << "the file system cannot hold a sparse 2 GiB file";
    }
    close(fd);
    EXPECT_EQ(gen__fs_file_size(big.c_str()), -1);
    char *buf = nullptr;
    FdCapture err(2);
    EXPECT_EQ(gen__fs_file_read(big.c_str(), &buf, nullptr), GEN_FS_NO_SIZE);
    EXPECT_EQ(buf, nullptr);
    EXPECT_TRUE(has_regex(err.text(), R"(\(st\.st_size <= kMaxFileSize\) at gen_fs\.cpp \d+)")) << err.text();
}

// ---------------------------------------------------------------------------
// The line reader
// ---------------------------------------------------------------------------

namespace {

struct LineReader {
    FILE *fp = nullptr;
    char *line = nullptr;
    int size = 0;
    explicit LineReader(const std::string &path) { fp = gen__fs_fopen(path.c_str(), "r", "t.c", 1); }
    ~LineReader()
    {
        if (fp)
            gen__fs_fclose(fp, "t.c", 2);
        if (line)
            gen__mem_free(line, 1, __FILE__, __LINE__);
    }
    int next() { return gen__fs_read_line(fp, &line, &size); }
};

}  // namespace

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
    EXPECT_EQ(r.size, 512);
    ASSERT_EQ(r.next(), 0);
    EXPECT_EQ(std::string(r.line), huge);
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
    r.line = static_cast<char *>(gen__mem_malloc(4, 1, __FILE__, __LINE__));
    r.size = 4;
    ASSERT_EQ(r.next(), 0);
    EXPECT_STREQ(r.line, "abcdefghij\n");
    EXPECT_EQ(r.size, 260);

    FdCapture err(2);
    int size = 0;
    char *line = r.line;
    EXPECT_EQ(gen__fs_read_line(r.fp, &line, &size), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(((ullong)(*line_p) > 1000) && *len_p > 0) at gen_fs.cpp"), std::string::npos);
    EXPECT_EQ(gen__fs_read_line(nullptr, &line, &size), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(((ullong)(fp) > 1000) && ((ullong)(line_p) > 1000) && "
                              "((ullong)(len_p) > 1000)) at gen_fs.cpp"),
              std::string::npos)
        << err.text();
}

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
    struct Case { int offset; unsigned char ascii; } cases[] = {
        {-1, 1}, {0, 0}, {4999, 0}, {5000, 1}, {10000, 1}, {24999, 1}, {26000, 0}, {99999, 1}, {75000, 0},
    };
    for (const auto &c : cases) {
        std::string data(100000, 'a');
        if (c.offset >= 0)
            data[c.offset] = '\x80';
        std::string path = tmp.write("s", data);
        unsigned char flag = 7;
        ASSERT_EQ(gen__fs_is_ascii_file(path.c_str(), &flag), 0) << c.offset;
        EXPECT_EQ(flag, c.ascii) << c.offset;
    }
    unsigned char flag = 7;
    EXPECT_EQ(gen__fs_is_ascii_file(tmp.write("e", "").c_str(), &flag), 0);
    EXPECT_EQ(flag, 1);
    flag = 7;
    EXPECT_EQ(gen__fs_is_ascii_file(tmp.path().c_str(), &flag), GEN_FS_NOT_FILE);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(gen__fs_is_ascii_file(tmp.file("missing").c_str(), &flag), GEN_FS_NOT_FILE);
    FdCapture err(2);
    EXPECT_EQ(gen__fs_is_ascii_file(tmp.file("e").c_str(), nullptr), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(((ullong)(path) > 1000) && ((ullong)(is_ascii) > 1000)) at gen_fs.cpp"),
              std::string::npos);
}

TEST(FsFileTests, ValidFileNames)
{
    struct Case { std::string name; int valid; } cases[] = {
        {"a.txt", 1}, {"a b", 0}, {"", 0}, {"tab\tx", 0}, {"new\nline", 0}, {"\x7f", 0},
        {"caf\xc3\xa9", 0}, {std::string(255, 'n'), 1}, {std::string(256, 'n'), 0}, {"!#$%&()", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gen__fs_val_filename(c.name.c_str()), c.valid) << c.name;
    FdCapture err(2);
    EXPECT_EQ(gen__fs_val_filename(nullptr), GEN_FS_INTERNAL);
    EXPECT_NE(err.text().find("(((ullong)(name) > 1000)) at gen_fs.cpp"), std::string::npos) << err.text();
}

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
    char buf[512] = "junk";
    EXPECT_EQ(gen__fs_get_init_path(buf), 0);
    EXPECT_STREQ(buf, "");

    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    EXPECT_EQ(std::string(gen__fs_getcwd()), tmp.path());
    EXPECT_EQ(gen__fs_set_init_path(), 0);
    ASSERT_EQ(chdir("/"), 0);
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
