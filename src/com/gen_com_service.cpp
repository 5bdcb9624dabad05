// Background service: a server program run by systemd (Type=notify), its
// installation and removal as a unit, and the console mode with the same
// stop handling.  The service manager is told "READY=1" once the program's
// work may start and "STOPPING=1" when SIGTERM asks it to end.  Signal
// handlers only write to a pipe; one thread of the module reads it, logs and
// ends the process, so nothing in the handlers needs the log or the heap.
#include "gen/gen_com.h"
#include "gen/gen_log.h"
#include "gen/gen_unix.h"

#include "os/gen_os.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char *kDefaultUnitDir = "/etc/systemd/system";
constexpr int kStopWaitLimit = 120;  // seconds of "deactivating" before giving up

std::string g_short;     // short name
std::string g_display;   // "Ombra <short> Server"
std::string g_unit;      // "ombra-<short>-server.service"
std::string g_notify;    // the service manager's socket, once taken from the environment
bool g_machinery = false;  // signal thread started

// The system's text for err with its number: "%s (0x%x)"; empty when it does
// not fit 256 characters.
std::string sys_text(int err)
{
    char buf[256];
    int n = snprintf(buf, sizeof buf, "%s (0x%x)", strerror(err), (unsigned)err);
    return n > 0 && n < (int)sizeof buf ? buf : "";
}

// The unit name of a display name: lower case, each run of characters other
// than letters, digits and "_" as one "-", no "-" at either end.
std::string unit_name(const std::string &display)
{
    std::string u;
    bool dash = false;
    for (unsigned char c : display) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
            if (dash && !u.empty())
                u += '-';
            dash = false;
            u += (char)c;
        } else if (c >= 'A' && c <= 'Z') {
            if (dash && !u.empty())
                u += '-';
            dash = false;
            u += (char)(c - 'A' + 'a');
        } else {
            dash = true;
        }
    }
    return u + ".service";
}

void set_names(int argc, char **argv, const char *name)
{
    if (GEN_PTR_OK(name) && name[0] != '\0') {
        g_short = name;
    } else if (argc >= 1 && GEN_PTR_OK(argv) && GEN_PTR_OK(argv[0])) {
        const char *base = strrchr(argv[0], '/');
        g_short = base ? base + 1 : argv[0];
    } else {
        g_short = "server";
    }
    g_display = "Ombra " + g_short + " Server";
    g_unit = unit_name(g_display);
}

std::string unit_dir()
{
    const char *d = gen__unix_getenv("OMBRA_SERVICE_UNIT_DIR");
    return d ? d : kDefaultUnitDir;
}

// True when dir (the unit directory) is a directory; otherwise false after
// the "OpenSCManager failed" message.
bool unit_dir_usable(const std::string &dir)
{
    int is_dir = 0;
    if (gen__unix_path_is_dir(dir.c_str(), &is_dir) != 0 || is_dir != 2) {
        int err = is_dir == -2 ? ENOTDIR : (errno ? errno : ENOENT);
        gen__log_write_severity(5, "OpenSCManager failed - %s\n", sys_text(err).c_str());
        return false;
    }
    return true;
}

// Runs "systemctl args..." and waits: its exit code, or -1 when it cannot be
// started.  With output, its standard output is collected there.
int systemctl(const std::vector<std::string> &args, std::string *output)
{
    std::vector<const char *> argv;
    argv.push_back("systemctl");
    for (const auto &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    int in = -1;
    if (output) {
        in = gen_os::open("/dev/null", gen_os::kRead);
        if (in < 0 || !gen_os::pipe_cloexec(fds)) {
            gen_os::close(in);
            return -1;
        }
    }
    int rc = gen__unix_execute1("systemctl", output ? in : -1, output ? fds[1] : -1, argv.data(), 1);
    if (output) {
        gen_os::close(in);
        gen_os::close(fds[1]);
        output->clear();
        char buf[512];
        int64_t n;
        while ((n = gen_os::read_full(fds[0], buf, sizeof buf)) > 0) {
            output->append(buf, (size_t)n);
            if (n < (int64_t)sizeof buf)
                break;
        }
        gen_os::close(fds[0]);
        while (!output->empty() && (output->back() == '\n' || output->back() == ' '))
            output->pop_back();
    }
    return rc == GEN_UNIX_INTERNAL ? -1 : rc;
}

// The text of a failed systemctl run for the failure messages.
std::string systemctl_text(const std::string &what, int rc)
{
    char buf[256];
    if (rc < 0)
        snprintf(buf, sizeof buf, "systemctl %s could not be started", what.c_str());
    else
        snprintf(buf, sizeof buf, "systemctl %s ended with exit code %d (0x%x)", what.c_str(), rc,
                 (unsigned)rc);
    return buf;
}

// A unit-file value with "%" written as "%%" and control characters as "?".
std::string unit_text(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '%')
            out += "%%";
        else if (c < 0x20 || c == 0x7f)
            out += '?';
        else
            out += (char)c;
    }
    return out;
}

// 0 after "%s installed.", 1 after a failure message.
int install(int auto_start)
{
    const char *display = g_display.c_str();
    char exe[513];
    if (gen_os::self_exe(exe, sizeof exe) < 0) {
        gen__log_write_severity(5, "Unable to install %s - %s\n", display, sys_text(errno).c_str());
        return 1;
    }
    // The program's path goes into ExecStart quoted; systemd refuses
    // backslashes and quotes there, and no control character may appear.
    for (const char *c = exe; *c; c++) {
        unsigned char u = (unsigned char)*c;
        if (u < 0x20 || u == 0x7f || u == '\\' || u == '"') {
            gen__log_write_severity(5, "Unable to install %s - %s\n", display,
                                    sys_text(EINVAL).c_str());
            return 1;
        }
    }
    std::string dir = unit_dir();
    if (!unit_dir_usable(dir))
        return 1;
    std::string text = "[Unit]\nDescription=" + unit_text(g_display) +
                       "\nWants=network-online.target\nAfter=network-online.target\n\n"
                       "[Service]\nType=notify\nExecStart=\"" + unit_text(exe) +
                       "\"\n\n[Install]\nWantedBy=multi-user.target\n";
    std::string path = dir + "/" + g_unit;
    std::string tmp = path + ".tmp";
    int fd = gen_os::open(tmp.c_str(), gen_os::kWrite | gen_os::kCreate | gen_os::kTruncate, 0644);
    bool ok = fd >= 0 && gen_os::write_full(fd, text.data(), (int64_t)text.size()) &&
              gen_os::fsync(fd);
    int err = errno;
    if (fd >= 0)
        gen_os::close(fd);
    if (ok && gen__unix_rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        if (fd >= 0)
            gen__unix_unlink(tmp.c_str());
        gen__log_write_severity(5, "CreateService failed - %s\n", sys_text(err).c_str());
        return 1;
    }
    int rc = systemctl({"daemon-reload"}, nullptr);
    if (rc != 0) {
        gen__log_write_severity(5, "CreateService failed - %s\n",
                                systemctl_text("daemon-reload", rc).c_str());
        return 1;
    }
    if (auto_start) {
        rc = systemctl({"enable", g_unit}, nullptr);
        if (rc != 0) {
            gen__log_write_severity(5, "CreateService failed - %s\n",
                                    systemctl_text("enable", rc).c_str());
            return 1;
        }
    }
    gen__log_write_severity(2, "%s installed.\n", display);
    return 0;
}

// 0 after "%s removed.", 1 after any failure message.
int remove_service()
{
    const char *display = g_display.c_str();
    std::string dir = unit_dir();
    if (!unit_dir_usable(dir))
        return 1;
    std::string path = dir + "/" + g_unit;
    unsigned char exists = 0;
    gen__unix_check_existance(path.c_str(), &exists);
    if (!exists) {
        gen__log_write_severity(5, "OpenService failed - %s\n", sys_text(ENOENT).c_str());
        return 1;
    }
    int failed = 0;
    if (systemctl({"stop", "--no-block", g_unit}, nullptr) == 0) {
        gen__log_write_severity(2, "Stopping %s.", display);
        gen__unix_sleep(1);
        std::string state;
        systemctl({"is-active", g_unit}, &state);
        for (int i = 0; state == "deactivating" && i < kStopWaitLimit; i++) {
            fputs(".", stdout);
            fflush(stdout);
            gen__unix_sleep(1);
            systemctl({"is-active", g_unit}, &state);
        }
        if (state == "inactive" || state == "failed" || state == "unknown") {
            gen__log_write_severity(2, "\n%s stopped.\n", display);
        } else {
            gen__log_write_severity(5, "\n%s failed to stop.\n", display);
            failed = 1;
        }
    }
    int rc = systemctl({"disable", g_unit}, nullptr);
    if (rc != 0) {
        gen__log_write_severity(5, "DeleteService failed - %s\n",
                                systemctl_text("disable", rc).c_str());
        failed = 1;
    }
    if (gen__unix_unlink(path.c_str()) != 0) {
        gen__log_write_severity(5, "DeleteService failed - %s\n", sys_text(errno).c_str());
        return 1;
    }
    rc = systemctl({"daemon-reload"}, nullptr);
    if (rc != 0) {
        gen__log_write_severity(5, "DeleteService failed - %s\n",
                                systemctl_text("daemon-reload", rc).c_str());
        return 1;
    }
    if (failed)
        return 1;
    gen__log_write_severity(2, "%s removed.\n", display);
    return 0;
}

void notify(const char *msg)
{
    if (g_notify.empty())
        return;
    if (!gen_os::notify_send(g_notify.c_str(), msg, strlen(msg)))
        GEN_SYSERR("sendto");
}

// The thread that meets the signal handlers: reads the signal numbers from
// the pipe and ends the process on a stop request.
void signal_thread(int fd, bool service)
{
    for (;;) {
        int sig = gen_os::read_byte(fd);
        if (sig < 0)
            return;
        if (service && sig == SIGTERM) {
            gen__log_write_severity(2, "Stopping %s.", g_display.c_str());
            notify("STOPPING=1");
            gen_os::exit_now(0);
        }
        if (!service && (sig == SIGINT || sig == SIGQUIT)) {
            gen__log_write_severity(2, "Stopping %s.\n", g_display.c_str());
            gen_os::raise_default(sig);
        }
    }
}

// Routes the stop signals to the signal thread.  False when that cannot be
// arranged (the signals then keep their default action).
bool start_machinery(bool service)
{
    if (g_machinery)
        return true;
    static const int kService[] = {SIGTERM};
    static const int kConsole[] = {SIGINT, SIGQUIT};
    int fd = service ? gen_os::signal_pipe(kService, 1) : gen_os::signal_pipe(kConsole, 2);
    if (fd < 0) {
        GEN_SYSERR("sigaction");
        return false;
    }
    try {
        std::thread(signal_thread, fd, service).detach();
    } catch (...) {
        gen__log_write_severity(5, "Unable to start the service thread of %s\n", g_display.c_str());
        return false;
    }
    g_machinery = true;
    return true;
}

void run_as_console()
{
    gen__log_write_severity(2, "Running as an exe.\n");
    start_machinery(false);
}

void run_as_service(const char *socket_name)
{
    g_notify = socket_name;
    // Programs started by the server are not the service.
    gen__unix_unputenv("NOTIFY_SOCKET");
    start_machinery(true);
    notify("READY=1");
}

bool same_nocase(const char *a, const char *b)
{
    for (; *a && *b; a++, b++) {
        char x = (*a >= 'A' && *a <= 'Z') ? (char)(*a - 'A' + 'a') : *a;
        if (x != *b)
            return false;
    }
    return *a == '\0' && *b == '\0';
}

}  // namespace

extern "C" GEN_API int gen__com_make_daemon(int argc, char **argv, const char *name, int auto_start)
{
    try {
        set_names(argc, argv, name);
        if (argc >= 2 && GEN_PTR_OK(argv) && GEN_PTR_OK(argv[1]) &&
            (argv[1][0] == '-' || argv[1][0] == '/')) {
            const char *sw = argv[1] + 1;
            if (same_nocase(sw, "install")) {
                std::exit(install(auto_start));
            } else if (same_nocase(sw, "remove")) {
                std::exit(remove_service());
            } else if (same_nocase(sw, "debug")) {
                run_as_console();
                for (int i = 1; i < argc; i++)
                    argv[i] = argv[i + 1];
                return 0;
            } else if (same_nocase(sw, "?")) {
                const char *s = g_short.c_str();
                fprintf(stdout, "%s -install          to install the service\n", s);
                fprintf(stdout, "%s -remove           to remove the service\n", s);
                fprintf(stdout, "%s -debug <params>   to run as a console app for debugging\n", s);
                std::exit(0);
            }
        }
        const char *sock = gen_os::env_value("NOTIFY_SOCKET");
        if (sock && sock[0] != '\0')
            run_as_service(sock);
        else
            run_as_console();
    } catch (...) {
        // Out of memory while setting up: the program goes on without the
        // machinery.
        GEN_TRACE();
    }
    return 0;
}
