/*
 * Gives test programs temporary directories, output capture, scoped environment settings, checks
 * on the library's reports and a way to rerun themselves. The scoped types change process-wide
 * state in their constructors and put it back in their destructors, so overlapping objects must
 * end in reverse order. The report checks search captured text and build their patterns with
 * regex_escape, because quoted conditions hold characters such as parentheses. run_self finds its
 * program through self_path and starts it with an edited copy of the environment.
 */
#include "gen_test.h"

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace gentest {

TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/gen_test_XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir()
{
    // Each entry gets its permissions back before increment() descends into it, so a directory
    // closed by a test can still be entered. Errors land in ec because a destructor must not
    // throw.
    std::error_code ec;
    // Give back write permission a test may have taken away, then remove.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string &name, const std::string &content) const
{
    std::string p = file(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    write_file(p, content);
    return p;
}

FdCapture::FdCapture(int fd) : fd_(fd)
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/gen_cap_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int tfd = mkstemp(buf.data());
    if (tfd < 0)
        throw std::runtime_error("mkstemp failed");
    file_ = buf.data();
    // Text still buffered from before the capture must go to the old target, so it is flushed
    // before the descriptor is switched.
    fflush(fd == 1 ? stdout : stderr);
    saved_ = dup(fd);
    dup2(tfd, fd);
    close(tfd);
}

// Flushes before switching back, so buffered text lands in the capture file. Setting saved_ to -1
// makes a second call, such as the destructor's, do nothing.
void FdCapture::stop()
{
    if (saved_ >= 0) {
        fflush(fd_ == 1 ? stdout : stderr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }
}

FdCapture::~FdCapture()
{
    stop();
    unlink(file_.c_str());
}

// Also works after stop(), since the file stays until the destructor unlinks it.
std::string FdCapture::text() const
{
    fflush(fd_ == 1 ? stdout : stderr);
    return read_file(file_);
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name)
{
    const char *old = getenv(name);
    if (old) {
        had_ = true;
        // The value is copied before setenv, which may invalidate the pointer getenv returned.
        old_ = old;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// For example, "(a > 0)" becomes "\(a > 0\)".
std::string regex_escape(const std::string &s)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
}

bool has_report(const std::string &err, const std::string &cond, const std::string &file)
{
    return std::regex_search(err, std::regex(regex_escape("(" + cond + ") at " + file + " ") + R"(\d+)"));
}

bool has_internal_report(const std::string &err, const std::string &cond, const std::string &file)
{
    return std::regex_search(err, std::regex(R"(\*{11} ERROR INTERNAL [^\n]*\n)" +
                                             regex_escape("(" + cond + ") at " + file + " ") +
                                             R"(\d+\n)"));
}

void expect_one_report(const std::string &err, const std::string &cond, const std::string &file)
{
    // Counts reports from file whatever their condition, so an additional, different report fails
    // too.
    EXPECT_EQ(count_of(err, " at " + file + " "), 1) << err;
    EXPECT_TRUE(has_report(err, cond, file)) << "expected (" << cond << ") in: " << err;
}

gen_mem_info mem_now()
{
    gen_mem_info info{};
    EXPECT_EQ(gen__mem_get_info(&info), 0);
    return info;
}

void expect_same_memory(const gen_mem_info &before, const gen_mem_info &after)
{
    EXPECT_EQ(after.alloc_num, before.alloc_num);
    EXPECT_EQ(after.alloc_size, before.alloc_size);
}

int count_reports(const std::string &err, const std::string &cond, const std::string &file)
{
    std::regex re(regex_escape("(" + cond + ") at " + file + " ") + "[0-9]+");
    return (int)std::distance(std::sregex_iterator(err.begin(), err.end(), re), std::sregex_iterator());
}

MultibyteMode::MultibyteMode(const char *locale)
{
    ok_ = setlocale(LC_ALL, locale) != nullptr;
    if (ok_) {
        gen__nls_set_lang(1);
        gen__i18n_init();
        gen__str_set_lang(0);
    }
}

MultibyteMode::~MultibyteMode()
{
    setlocale(LC_ALL, "C");
    gen__nls_set_lang(0);
    gen__i18n_init();
    gen__str_set_lang(1);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

int count_of(const std::string &hay, const std::string &needle)
{
    // An empty needle would match at the same position forever.
    if (needle.empty())
        return 0;
    int n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + needle.size()))
        ++n;
    return n;
}

std::string self_path()
{
    char exe[PATH_MAX];
    // readlink adds no terminator; the returned length bounds the string.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, (size_t)n) : "";
}

bool run_self(const std::string &filter, const std::vector<std::string> &env_add)
{
    std::string exe = self_path();
    if (exe.empty())
        return false;
    // The variables given replace inherited ones of the same name.
    auto name_of = [](const std::string &v) { return v.substr(0, v.find('=')); };
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        const std::string v = *e;
        bool replaced = false;
        for (const auto &a : env_add)
            replaced |= name_of(a) == name_of(v);
        if (!replaced)
            env.push_back(v);
    }
    for (const auto &a : env_add)
        env.push_back(a);
    // Pointers are taken only once env is complete, because a later push_back could move the
    // strings.
    std::vector<char *> envp;
    for (auto &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string f = "--gtest_filter=" + filter;
    char *argv[] = {exe.data(), f.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal counts as failure, like a non-zero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string current_test_name()
{
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    return t ? std::string(t->test_suite_name()) + "." + t->name() : "";
}

}  // namespace gentest
