// Processes on Linux: starting programs (waiting or not, with the caller's
// descriptors, connected through pipes), the queries about processes from
// /proc, ending processes and the traditional password hash.
//
// Programs start with posix_spawn on an argument vector, never through a
// shell; a child's working directory is set by a spawn file action, so the
// host's own directory and standard descriptors never change.  Children
// that nobody waits for are kept on a list and reaped by later calls
// (waitpid on those pids only).
#include "gen/gen_log.h"
#include "gen/gen_str.h"
#include "gen/gen_unix.h"
#include "os/gen_os.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// ---------------------------------------------------------------------------
// Children left to reap
// ---------------------------------------------------------------------------

std::vector<int> g_unreaped;

// Reaps every listed child that has ended; keeps the others.
void reap_finished()
{
    size_t kept = 0;
    for (size_t i = 0; i < g_unreaped.size(); ++i) {
        pid_t r;
        do {
            r = waitpid(g_unreaped[i], nullptr, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0)
            g_unreaped[kept++] = g_unreaped[i];   // still running
        // r > 0: reaped; r < 0 (ECHILD): someone else reaped it
    }
    g_unreaped.resize(kept);
}

void forget(int pid)
{
    g_unreaped.erase(std::remove(g_unreaped.begin(), g_unreaped.end(), pid), g_unreaped.end());
}

int exit_code_of(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;   // stopped or continued cannot reach here without WUNTRACED; never 0
}

// ---------------------------------------------------------------------------
// Command lines
// ---------------------------------------------------------------------------

inline bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Splits a command line into words by the rules Windows programs apply to
// theirs: blanks separate words, double quotes group (and are removed), a
// run of backslashes is literal unless a double quote follows it (2n
// backslashes and a quote give n backslashes and a grouping quote, 2n + 1
// give n backslashes and a literal quote), and "" inside a group gives a
// literal quote.  The first word (the program) takes quotes as grouping
// only, without backslash rules.
void split_command_line(const char *line, std::vector<std::string> &words)
{
    const char *p = line;
    while (is_blank(*p))
        ++p;
    if (!*p)
        return;
    {
        std::string w;
        bool quoted = false;
        for (; *p && (quoted || !is_blank(*p)); ++p) {
            if (*p == '"')
                quoted = !quoted;
            else
                w += *p;
        }
        words.push_back(std::move(w));
    }
    for (;;) {
        while (is_blank(*p))
            ++p;
        if (!*p)
            return;
        std::string w;
        bool quoted = false;
        while (*p && (quoted || !is_blank(*p))) {
            if (*p == '\\') {
                size_t n = 0;
                while (*p == '\\') {
                    ++n;
                    ++p;
                }
                if (*p == '"') {
                    w.append(n / 2, '\\');
                    if (n % 2) {
                        w += '"';
                        ++p;
                    }
                    // an even run leaves the quote to the next round
                } else {
                    w.append(n, '\\');
                }
                continue;
            }
            if (*p == '"') {
                if (quoted && p[1] == '"') {
                    w += '"';
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                ++p;
                continue;
            }
            w += *p++;
        }
        words.push_back(std::move(w));
    }
}

// The argument vector of a start: with a vector, command and the entries
// from 1 on; without one, the words of command.  False after the report
// for a bad entry or an empty command; bad_alloc passes.
bool build_args(const char *command, const char *const *argv, std::vector<std::string> &words,
                std::vector<const char *> &args, const char **program)
{
    if (argv) {
        args.push_back(command);
        if (argv[0])
            for (int i = 1; argv[i]; ++i) {
                if (!GEN_ASSERT(GEN_PTR_OK(argv[i])))
                    return false;
                args.push_back(argv[i]);
            }
        *program = command;
    } else {
        split_command_line(command, words);
        if (!GEN_ASSERT(!words.empty() && !words[0].empty()))
            return false;
        for (const std::string &w : words)
            args.push_back(w.c_str());
        *program = words[0].c_str();
    }
    args.push_back(nullptr);
    return true;
}

// The start routine of the execute operations.
int unix_start(const char *command, int fdin, int fdout, const char *const *argv, int wait,
               bool return_exit_code)
{
    GEN_CHECK(GEN_PTR_OK(command), GEN_UNIX_INTERNAL);
    GEN_CHECK(GEN_NONEMPTY(command) && GEN_OPT_PTR_OK(argv), GEN_UNIX_INTERNAL);
    if ((fdin == -1) != (fdout == -1)) {
        gen__log_report_check("fdin == -1 && fdout == -1", GEN_FILE, __LINE__);
        return GEN_UNIX_INTERNAL;
    }
    int pid = -1;
    try {
        reap_finished();
        std::vector<std::string> words;
        std::vector<const char *> args;
        const char *program = nullptr;
        if (!build_args(command, argv, words, args, &program))
            return GEN_UNIX_INTERNAL;
        gen_os::SpawnOptions opt;
        opt.fd_in = fdin;
        opt.fd_out = fdout;
        opt.fd_err = fdout;
        if (!gen_os::spawn(program, args.data(), opt, &pid)) {
            GEN_SYSERR("posix_spawn");
            return GEN_UNIX_INTERNAL;
        }
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        GEN_SYSERR("posix_spawn");
        return GEN_UNIX_INTERNAL;
    }
    if (!wait) {
        gen_os::reap_later(pid);
        return 0;
    }
    int code = 0;
    if (!gen_os::wait_child(pid, &code)) {
        GEN_SYSERR("waitpid");
        return GEN_UNIX_INTERNAL;
    }
    if (code == 0)
        return 0;
    return return_exit_code ? code : GEN_UNIX_INTERNAL;
}

// ---------------------------------------------------------------------------
// /proc
// ---------------------------------------------------------------------------

// The whole content of /proc/<pid>/<name>; false when it cannot be read.
bool read_proc(int pid, const char *name, std::string &out)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/%s", pid, name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return n == 0;
        }
        out.append(buf, (size_t)n);
    }
}

std::string base_name(const std::string &path)
{
    size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The base name of the program file the process runs; empty when unknown
// (kernel threads, other users' processes for a non-root caller).
std::string exe_name(int pid)
{
    char path[64], target[4097];
    snprintf(path, sizeof(path), "/proc/%d/exe", pid);
    ssize_t n = readlink(path, target, sizeof(target) - 1);
    if (n <= 0)
        return std::string();
    target[n] = '\0';
    std::string t(target, (size_t)n);
    static const char deleted[] = " (deleted)";
    if (t.size() > sizeof(deleted) - 1 && t.compare(t.size() - (sizeof(deleted) - 1), std::string::npos, deleted) == 0)
        t.resize(t.size() - (sizeof(deleted) - 1));
    return base_name(t);
}

// The base name of the process's argument 0 (the name it was started
// under); empty when unknown.
std::string started_name(int pid)
{
    std::string cmd;
    if (!read_proc(pid, "cmdline", cmd) || cmd.empty())
        return std::string();
    return base_name(std::string(cmd.c_str()));
}

// The kernel's short name of the process; empty when unknown.
std::string comm_name(int pid)
{
    std::string c;
    if (!read_proc(pid, "comm", c))
        return std::string();
    while (!c.empty() && c.back() == '\n')
        c.pop_back();
    return c;
}

// The parent of pid from /proc/<pid>/stat: the second field after the last
// ")" (the name in parentheses may itself hold ")").  -1 when unknown.
int parent_of(int pid, bool *exists)
{
    std::string st;
    *exists = read_proc(pid, "stat", st);
    if (!*exists)
        return -1;
    size_t close_paren = st.rfind(')');
    if (close_paren == std::string::npos)
        return -1;
    int ppid = -1;
    char state = 0;
    if (sscanf(st.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2)
        return -1;
    return ppid;
}

char g_crypt_result[14];

}  // namespace

// ---------------------------------------------------------------------------
// The OS layer's start, wait and reaping
// ---------------------------------------------------------------------------

namespace gen_os {

bool spawn(const char *program, const char *const *argv, const SpawnOptions &opt, int *pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) {
        errno = rc;
        return false;
    }
    rc = posix_spawnattr_init(&attr);
    if (rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        errno = rc;
        return false;
    }
    // The child starts with default signal handling and an empty mask
    // whatever the host set for itself (an ignored SIGPIPE would otherwise
    // pass on to every program started).
    sigset_t all, none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (rc == 0 && opt.cwd)
        rc = posix_spawn_file_actions_addchdir_np(&actions, opt.cwd);
    if (rc == 0 && opt.fd_in != -1)
        rc = posix_spawn_file_actions_adddup2(&actions, opt.fd_in, 0);
    if (rc == 0 && opt.fd_out != -1)
        rc = posix_spawn_file_actions_adddup2(&actions, opt.fd_out, 1);
    if (rc == 0 && opt.fd_err != -1)
        rc = posix_spawn_file_actions_adddup2(&actions, opt.fd_err, 2);
    pid_t child = -1;
    if (rc == 0) {
        char *const *args = const_cast<char *const *>(argv);
        rc = strchr(program, '/') ? posix_spawn(&child, program, &actions, &attr, args, environ)
                                  : posix_spawnp(&child, program, &actions, &attr, args, environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return false;
    }
    *pid = (int)child;
    return true;
}

bool wait_child(int pid, int *code)
{
    int status = 0;
    pid_t r;
    do {
        r = waitpid((pid_t)pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return false;
    forget(pid);
    *code = exit_code_of(status);
    return true;
}

void reap_later(int pid)
{
    reap_finished();
    try {
        g_unreaped.push_back(pid);
    } catch (const std::bad_alloc &) {
        // No room to remember it: it is reaped when it has already ended,
        // else it stays a zombie until the host ends.
        (void)waitpid((pid_t)pid, nullptr, WNOHANG);
    }
}

}  // namespace gen_os

extern "C" {

// ---------------------------------------------------------------------------
// Starting programs
// ---------------------------------------------------------------------------

GEN_API int gen__unix_getpid(void)
{
    return (int)getpid();
}

GEN_API int gen__unix_execute(const char *command, int fdin, int fdout, const char *const *argv,
                              int wait)
{
    return unix_start(command, fdin, fdout, argv, wait, false);
}

GEN_API int gen__unix_execute1(const char *command, int fdin, int fdout, const char *const *argv,
                               int wait)
{
    return unix_start(command, fdin, fdout, argv, wait, true);
}

GEN_API int gen__unix_execute_app(const char *command, int wait)
{
    return unix_start(command, -1, -1, nullptr, wait, true);
}

GEN_API int gen__unix_run_as_pipe(const char *command, const char *const *argv, gen_unix_pipe *pipe_p,
                                  int32_t *flag)
{
    GEN_CHECK(GEN_PTR_OK(command), GEN_UNIX_INTERNAL);
    GEN_CHECK(GEN_NONEMPTY(command) && GEN_PTR_OK(argv), GEN_UNIX_INTERNAL);
    GEN_CHECK(GEN_OPT_PTR_OK(pipe_p) && GEN_OPT_PTR_OK(flag), GEN_UNIX_INTERNAL);
    if (flag)
        *flag = 0;
    if (pipe_p) {
        pipe_p->pid = -1;
        pipe_p->fd_read = pipe_p->fd_write = -1;
        pipe_p->fp_read = pipe_p->fp_write = nullptr;
        pipe_p->proc_handle = -1;
    }
    // a: the child's output to us; b: our input to the child.  Our ends
    // are close-on-exec, so no other child holds them open.
    int a[2], b[2];
    if (pipe2(a, O_CLOEXEC) != 0) {
        GEN_SYSERR("pipe");
        return GEN_UNIX_INTERNAL;
    }
    if (pipe2(b, O_CLOEXEC) != 0) {
        GEN_SYSERR("pipe");
        close(a[0]);
        close(a[1]);
        return GEN_UNIX_INTERNAL;
    }
    int pid = -1;
    bool started = false;
    try {
        reap_finished();
        std::vector<std::string> words;
        std::vector<const char *> args;
        const char *program = nullptr;
        if (build_args(command, argv, words, args, &program)) {
            gen_os::SpawnOptions opt;
            opt.fd_in = b[0];
            opt.fd_out = a[1];
            opt.fd_err = a[1];
            started = gen_os::spawn(program, args.data(), opt, &pid);
            if (!started)
                GEN_SYSERR("posix_spawn");
        }
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        GEN_SYSERR("posix_spawn");
    }
    close(a[1]);
    close(b[0]);
    if (!started) {
        close(a[0]);
        close(b[1]);
        return GEN_UNIX_INTERNAL;
    }
    if (!pipe_p) {
        // Nobody can read or write these ends: the child sees the end of its
        // input and is reaped later.
        close(a[0]);
        close(b[1]);
        gen_os::reap_later(pid);
        return 0;
    }
    pipe_p->pid = pid;
    pipe_p->fd_write = b[1];
    pipe_p->fd_read = a[0];
    pipe_p->fp_read = fdopen(a[0], "r");
    if (!GEN_ASSERT(pipe_p->fp_read != GEN_NULLP)) {
        GEN_SYSERR("fdopen");
        close(a[0]);
        close(b[1]);
        gen_os::reap_later(pid);
        pipe_p->pid = pipe_p->fd_read = pipe_p->fd_write = -1;
        return GEN_UNIX_INTERNAL;
    }
    pipe_p->fp_write = fdopen(b[1], "w");
    if (!GEN_ASSERT(pipe_p->fp_write != GEN_NULLP)) {
        GEN_SYSERR("fdopen");
        fclose(pipe_p->fp_read);
        close(b[1]);
        gen_os::reap_later(pid);
        pipe_p->fp_read = nullptr;
        pipe_p->pid = pipe_p->fd_read = pipe_p->fd_write = -1;
        return GEN_UNIX_INTERNAL;
    }
    pipe_p->proc_handle = pid;
    if (flag)
        *flag = 1;
    return 0;
}

GEN_API int gen__unix_close_pipe(gen_unix_pipe *pipe_p, int *exit_code)
{
    GEN_CHECK(GEN_PTR_OK(pipe_p) && GEN_OPT_PTR_OK(exit_code), GEN_UNIX_INTERNAL);
    // Our input first, so that the child sees its end.
    if (pipe_p->fp_write)
        fclose(pipe_p->fp_write);
    else if (pipe_p->fd_write >= 0)
        close(pipe_p->fd_write);
    if (pipe_p->fp_read)
        fclose(pipe_p->fp_read);
    else if (pipe_p->fd_read >= 0)
        close(pipe_p->fd_read);
    pipe_p->fp_write = pipe_p->fp_read = nullptr;
    pipe_p->fd_write = pipe_p->fd_read = -1;
    int pid = pipe_p->pid;
    pipe_p->pid = -1;
    pipe_p->proc_handle = -1;
    GEN_CHECK(pid > 0, GEN_UNIX_INTERNAL);
    int code = 0;
    if (!gen_os::wait_child(pid, &code)) {
        GEN_SYSERR("waitpid");
        return GEN_UNIX_INTERNAL;
    }
    if (exit_code)
        *exit_code = code;
    return 0;
}

// ---------------------------------------------------------------------------
// Process queries
// ---------------------------------------------------------------------------

GEN_API int gen__unix_get_parent_pid(void)
{
    return (int)getppid();
}

GEN_API int gen__unix_get_ppid_by_pid(int pid, int *dst)
{
    GEN_CHECK(GEN_OPT_PTR_OK(dst), GEN_UNIX_INTERNAL);
    if (pid <= 0)
        return GEN_UNIX_INTERNAL;
    bool exists = false;
    int ppid = -1;
    try {
        ppid = parent_of(pid, &exists);
    } catch (const std::bad_alloc &) {
        return GEN_UNIX_INTERNAL;
    }
    if (!exists)
        return GEN_UNIX_INTERNAL;
    if (dst)
        *dst = ppid;
    return 0;
}

GEN_API int gen__unix_get_process_name_by_pid(int pid, char *dst)
{
    if (!dst)
        return 0;
    GEN_CHECK(GEN_PTR_OK(dst), GEN_UNIX_INTERNAL);
    if (pid <= 0)
        return GEN_UNIX_INTERNAL;
    try {
        std::string name = exe_name(pid);
        if (name.empty())
            name = started_name(pid);
        if (name.empty())
            name = comm_name(pid);
        if (name.empty())
            return GEN_UNIX_INTERNAL;
        size_t n = std::min(name.size(), (size_t)GEN_UNIX_PROCESS_NAME_MAX);
        memcpy(dst, name.data(), n);
        dst[n] = '\0';
    } catch (const std::bad_alloc &) {
        return GEN_UNIX_INTERNAL;
    }
    return 0;
}

GEN_API int gen__unix_check_if_process_is_running(const char *name, unsigned char *flag)
{
    GEN_CHECK(GEN_OPT_PTR_OK(flag), GEN_UNIX_INTERNAL);
    if (flag)
        *flag = 0;
    GEN_CHECK(GEN_PTR_OK(name) && GEN_NONEMPTY(name), GEN_UNIX_INTERNAL);
    DIR *dp = opendir("/proc");
    if (!dp) {
        GEN_SYSERR("opendir");
        return GEN_UNIX_INTERNAL;
    }
    int len = (int)strlen(name);
    bool found = false;
    try {
        while (struct dirent *de = readdir(dp)) {
            char *end = nullptr;
            long pid = strtol(de->d_name, &end, 10);
            if (pid <= 0 || *end || de->d_name[0] < '0' || de->d_name[0] > '9')
                continue;
            std::string exe = exe_name((int)pid);
            std::string started = started_name((int)pid);
            if (exe.empty() && started.empty())
                started = comm_name((int)pid);
            if ((!exe.empty() && gen__str_ncmp_nc(exe.c_str(), name, len) == 0) ||
                (!started.empty() && gen__str_ncmp_nc(started.c_str(), name, len) == 0)) {
                found = true;
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        closedir(dp);
        return GEN_UNIX_INTERNAL;
    }
    closedir(dp);
    if (found && flag)
        *flag = 1;
    return 0;
}

GEN_API int gen__unix_kill(int pid)
{
    // 0 and negative ids name process groups or every process.
    GEN_CHECK(pid > 0, GEN_UNIX_INTERNAL);
    if (kill((pid_t)pid, SIGKILL) != 0) {
        GEN_SYSERR("kill");
        return GEN_UNIX_INTERNAL;
    }
    // A child of ours that nobody waits for is reaped now that it ends.
    if (std::find(g_unreaped.begin(), g_unreaped.end(), pid) != g_unreaped.end()) {
        int code = 0;
        (void)gen_os::wait_child(pid, &code);
    }
    return 0;
}

GEN_API void gen__unix_exit_process(void)
{
    _exit(0);
}

// ---------------------------------------------------------------------------
// Password hash
// ---------------------------------------------------------------------------

GEN_API const char *gen__unix_crypt(const char *key, const char *salt)
{
    GEN_CHECK(GEN_PTR_OK(key) && GEN_PTR_OK(salt), nullptr);
    // The salt is always two characters: a missing one counts as "A".
    char s[3] = {'A', 'A', '\0'};
    if (salt[0]) {
        s[0] = salt[0];
        if (salt[1])
            s[1] = salt[1];
    }
    char k[9];
    size_t n = strnlen(key, 8);
    memcpy(k, key, n);
    k[n] = '\0';
    if (!DES_fcrypt(k, s, g_crypt_result)) {
        g_crypt_result[0] = '\0';
        return nullptr;
    }
    return g_crypt_result;
}

}  // extern "C"
