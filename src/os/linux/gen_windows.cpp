// Desktop operations on Linux: the choosers run zenity or kdialog, the
// program of a file type comes from xdg-mime and the desktop entry's Exec
// line, a file opens in it through a detached start, and the shared file
// is read with plain reads.  No shell is involved anywhere: every program
// starts on an argument vector.
#include "gen/gen_log.h"
#include "gen/gen_mem.h"
#include "gen/gen_nls.h"
#include "gen/gen_unix.h"
#include "gen/gen_windows.h"
#include "os/gen_os.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

namespace {

#define K_OPEN_TITLE   GEN_KEY("gen_windows", 114, "Open File...")
#define K_SAVE_TITLE   GEN_KEY("gen_windows", 116, "Save File...")
#define K_DIR_TITLE    GEN_KEY("gen_windows", 283, "Please select or type in a legal directory")
#define K_ACTION       GEN_KEY("gen_windows", 481, "(1) %s\n")
#define K_NO_CHOOSER   GEN_KEY("gen_windows", 601, "No chooser program (zenity or kdialog) was found on PATH")
#define K_EXIT_CODE    GEN_KEY("gen_windows", 602, "%s ended with exit code %d")
#define K_TOO_LONG     GEN_KEY("gen_windows", 603, "The result of %s is longer than %d characters")
#define K_NO_PATH      GEN_KEY("gen_windows", 604, "%s gave no usable path")
#define K_BAD_EXEC     GEN_KEY("gen_windows", 605, "The Exec line of %s is refused: %s")
#define K_NO_START     GEN_KEY("gen_windows", 606, "%s cannot be started: %s")
#define K_SHARED_EMPTY GEN_KEY("gen_windows", 607, "Shared file %s is empty")
#define K_SHARED_OPEN  GEN_KEY("gen_windows", 608, "Shared file %s cannot be read: %s")
#define K_NO_XDG_MIME  GEN_KEY("gen_windows", 609, "xdg-mime was not found on PATH")

// Output kept from a helper program: more than any result may hold, so
// that a longer one is seen as too long, never cut.
constexpr size_t kKeepMax = 4096;

// The first executable regular file called name in a directory of PATH.
bool find_on_path(const char *name, std::string &out)
{
    const char *path = gen__unix_getenv("PATH");
    if (!path)
        return false;
    for (const char *p = path;;) {
        const char *end = strchr(p, ':');
        std::string dir = end ? std::string(p, (size_t)(end - p)) : std::string(p);
        std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (gen__unix_file_type(cand.c_str()) == 1 && gen__unix_access(cand.c_str(), X_OK) == 0) {
            out = std::move(cand);
            return true;
        }
        if (!end)
            return false;
        p = end + 1;
    }
}

// A helper program's run: its exit code and standard output (at most
// kKeepMax bytes kept, *total counts them all).
struct RunResult {
    int code = -1;
    std::string out;
    size_t total = 0;
};

// Runs program with args (args[0] included, null-ended) and reads its
// standard output to the end.  False (errno set) when it cannot be started
// or waited for.
bool run_capture(const char *program, const std::vector<const char *> &args, RunResult &res)
{
    int fds[2];
    if (!gen_os::pipe_cloexec(fds))
        return false;
    gen_os::SpawnOptions opt;
    opt.fd_out = fds[1];
    int pid = -1;
    bool started = gen_os::spawn(program, args.data(), opt, &pid);
    int saved = errno;
    gen__unix_close(fds[1]);
    if (!started) {
        gen__unix_close(fds[0]);
        errno = saved;
        return false;
    }
    char buf[4096];
    for (;;) {
        int64_t n = gen__unix_read(fds[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        res.total += (size_t)n;
        if (res.out.size() < kKeepMax)
            res.out.append(buf, std::min((size_t)n, kKeepMax - res.out.size()));
    }
    gen__unix_close(fds[0]);
    return gen_os::wait_child(pid, &res.code);
}

// The single line a helper printed: its output without one final newline.
// False when it is empty or holds a zero byte or another line.
bool one_line(const RunResult &res, std::string &line)
{
    if (res.total != res.out.size())
        return false;
    line = res.out;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return !line.empty() && line.find('\0') == std::string::npos && line.find('\n') == std::string::npos;
}

// ---------------------------------------------------------------------------
// Choosers
// ---------------------------------------------------------------------------

struct Filter {
    std::string desc;
    std::vector<std::string> patterns;
};

enum class Chooser { zenity, kdialog };

// The chooser to run: zenity, else kdialog.  False after the report when
// neither is on PATH.
bool find_chooser(Chooser *which, std::string &path)
{
    if (find_on_path("zenity", path)) {
        *which = Chooser::zenity;
        return true;
    }
    if (find_on_path("kdialog", path)) {
        *which = Chooser::kdialog;
        return true;
    }
    gen__log_write("ERROR", K_NO_CHOOSER);
    return false;
}

// A description as one field of the choosers' filter syntax, which gives
// "|" and line ends a meaning of their own.
std::string filter_field(const std::string &s)
{
    std::string r = s;
    for (char &c : r)
        if (c == '|')
            c = '/';
        else if (c == '\n' || c == '\r')
            c = ' ';
    return r;
}

// Runs the chooser with args (after the program), expecting one path of
// at most max_len characters.  0 with *chosen 1 and the path, 0 with
// *chosen 0 (cancelled), or 13501 after the report.
int run_chooser(const std::string &prog, const std::vector<std::string> &words, size_t max_len,
                std::string &path, int *chosen)
{
    std::vector<const char *> args;
    args.push_back(prog.c_str());
    for (const std::string &w : words)
        args.push_back(w.c_str());
    args.push_back(nullptr);
    RunResult res;
    if (!run_capture(prog.c_str(), args, res)) {
        gen__log_write("ERROR", K_NO_START, prog.c_str(), strerror(errno));
        return GEN_WINDOWS_INTERNAL;
    }
    if (res.code == 1) {
        *chosen = 0;
        return 0;
    }
    if (res.code != 0) {
        gen__log_write("ERROR", K_EXIT_CODE, prog.c_str(), res.code);
        return GEN_WINDOWS_INTERNAL;
    }
    std::string line;
    bool usable = one_line(res, line);
    if (line.size() > max_len || res.total > max_len + 1) {
        gen__log_write("ERROR", K_TOO_LONG, prog.c_str(), (int)max_len);
        return GEN_WINDOWS_INTERNAL;
    }
    if (!usable) {
        gen__log_write("ERROR", K_NO_PATH, prog.c_str());
        return GEN_WINDOWS_INTERNAL;
    }
    path = std::move(line);
    *chosen = 1;
    return 0;
}

// The folder and proposed name as one starting path for the chooser.
std::string start_path(const char *init_dir, const char *name)
{
    std::string start;
    if (name && name[0] == '/')
        return name;
    if (init_dir && init_dir[0]) {
        start = init_dir;
        if (start.back() != '/')
            start += '/';
    }
    if (name)
        start += name;
    return start;
}

// The starting path as kdialog's positional argument: "." when there is
// none, and never taken for an option.
std::string positional(const std::string &start)
{
    if (start.empty())
        return ".";
    return start[0] == '-' ? "./" + start : start;
}

int file_dialog(const char *init_dir, const char *const *filters, const char *title, int mode,
                char *file_name, char *filter_desc, int *chosen)
{
    // The filter block of the other platform's dialog: every text with its
    // terminator and one more zero byte, in at most 999 bytes.
    std::vector<Filter> list;
    if (filters) {
        size_t p = 0;
        for (int i = 0; filters[i]; ++i) {
            if (!GEN_ASSERT(GEN_PTR_OK(filters[i])))
                return GEN_WINDOWS_INTERNAL;
            p += strlen(filters[i]) + 1;
            if (p >= GEN_WINDOWS_FILTER_BLOCK_MAX) {
                gen__log_report_check("p < sizeof(formatFilters)-1", GEN_FILE, __LINE__);
                return GEN_WINDOWS_INTERNAL;
            }
        }
        for (int i = 0; filters[i] && filters[i + 1]; i += 2) {
            Filter f;
            f.desc = filters[i];
            const char *s = filters[i + 1];
            while (*s) {
                while (*s == ' ' || *s == '\t')
                    ++s;
                const char *e = s;
                while (*e && *e != ' ' && *e != '\t')
                    ++e;
                if (e > s)
                    f.patterns.emplace_back(s, (size_t)(e - s));
                s = e;
            }
            list.push_back(std::move(f));
        }
    }
    bool open = mode == GEN_WINDOWS_DIALOG_OPEN;
    const char *t = title && title[0] ? title : gen__nls_nlst(open ? K_OPEN_TITLE : K_SAVE_TITLE);
    Chooser which;
    std::string prog;
    if (!find_chooser(&which, prog))
        return GEN_WINDOWS_INTERNAL;
    std::string start = start_path(init_dir, file_name);
    std::vector<std::string> words;
    if (which == Chooser::zenity) {
        words.push_back("--file-selection");
        if (!open) {
            words.push_back("--save");
            words.push_back("--confirm-overwrite");
        }
        words.push_back(std::string("--title=") + t);
        if (!start.empty())
            words.push_back("--filename=" + start);
        for (const Filter &f : list) {
            std::string w = "--file-filter=" + filter_field(f.desc) + " |";
            for (const std::string &pat : f.patterns)
                w += " " + pat;
            words.push_back(std::move(w));
        }
    } else {
        words.push_back(open ? "--getopenfilename" : "--getsavefilename");
        words.push_back(positional(start));
        std::string spec;
        for (const Filter &f : list) {
            if (!spec.empty())
                spec += '\n';
            for (size_t k = 0; k < f.patterns.size(); ++k) {
                if (k)
                    spec += ' ';
                spec += filter_field(f.patterns[k]);
            }
            spec += '|';
            spec += filter_field(f.desc);
        }
        if (!spec.empty())
            words.push_back(spec);
        words.push_back("--title");
        words.push_back(t);
    }
    std::string path;
    int got = 0;
    int st = run_chooser(prog, words, GEN_WINDOWS_FILE_NAME_SIZE - 1, path, &got);
    if (st != 0)
        return st;
    if (!got)
        return 0;
    memcpy(file_name, path.c_str(), path.size() + 1);
    if (filter_desc) {
        // The chooser does not tell the filter in use: the first one whose
        // patterns match the chosen name.
        size_t cut = path.rfind('/');
        std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
        filter_desc[0] = '\0';
        for (const Filter &f : list) {
            bool match = false;
            for (const std::string &pat : f.patterns)
                match = match || fnmatch(pat.c_str(), base.c_str(), 0) == 0;
            if (match) {
                memcpy(filter_desc, f.desc.c_str(), f.desc.size() + 1);
                break;
            }
        }
    }
    *chosen = 1;
    return 0;
}

int dir_dialog(const char *init_dir, const char *title, char *dir, int *chosen)
{
    const char *t = title && title[0] ? title : gen__nls_nlst(K_DIR_TITLE);
    Chooser which;
    std::string prog;
    if (!find_chooser(&which, prog))
        return GEN_WINDOWS_INTERNAL;
    std::string start = start_path(init_dir, "");
    std::vector<std::string> words;
    if (which == Chooser::zenity) {
        words.push_back("--file-selection");
        words.push_back("--directory");
        words.push_back(std::string("--title=") + t);
        if (!start.empty())
            words.push_back("--filename=" + start);
    } else {
        words.push_back("--getexistingdirectory");
        words.push_back(positional(start));
        words.push_back("--title");
        words.push_back(t);
    }
    std::string path;
    int got = 0;
    int st = run_chooser(prog, words, GEN_WINDOWS_DIR_SIZE - 1, path, &got);
    if (st != 0)
        return st;
    if (got)
        memcpy(dir, path.c_str(), path.size() + 1);
    *chosen = got;
    return 0;
}

// ---------------------------------------------------------------------------
// File types and desktop entries
// ---------------------------------------------------------------------------

// xdg-mime with the words after the program; its one line of output, or
// false (a missing xdg-mime is reported).
bool xdg_mime(const std::vector<std::string> &words, std::string &line)
{
    std::string prog;
    if (!find_on_path("xdg-mime", prog)) {
        gen__log_write("WARNING", K_NO_XDG_MIME);
        return false;
    }
    std::vector<const char *> args;
    args.push_back(prog.c_str());
    for (const std::string &w : words)
        args.push_back(w.c_str());
    args.push_back(nullptr);
    RunResult res;
    if (!run_capture(prog.c_str(), args, res) || res.code != 0)
        return false;
    return one_line(res, line) && line.size() < 256;
}

// The type of the file at path, or false.
bool file_type(const std::string &path, std::string &type)
{
    std::string arg = path;
    if (!arg.empty() && arg[0] == '-')
        arg = "./" + arg;
    if (!xdg_mime({"query", "filetype", arg}, type))
        return false;
    return type.find('/') != std::string::npos;
}

// The type of a file named "*.<ext>": asked of an empty file of that name,
// made for the question in the temporary directory and removed after it.
bool ext_type(const char *ext, std::string &type)
{
    char tmp[512];
    if (gen__unix_get_temppath(tmp) != 0)
        return false;
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        snprintf(name, sizeof(name), "gen_type_%d_%u.", gen__unix_getpid(), serial++);
        std::string path = std::string(tmp) + name + ext;
        int fd = gen__unix_open_mode(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        gen__unix_close(fd);
        bool ok = file_type(path, type);
        gen__unix_unlink(path.c_str());
        return ok;
    }
    return false;
}

// The desktop entry that opens files of type: its path.
bool entry_for_type(const std::string &type, std::string &entry_path)
{
    std::string id;
    if (!xdg_mime({"query", "default", type}, id))
        return false;
    if (id.find('/') != std::string::npos || id.size() <= 8 ||
        id.compare(id.size() - 8, 8, ".desktop") != 0 || id[0] == '.')
        return false;
    std::vector<std::string> dirs;
    if (const char *home = gen__unix_getenv("XDG_DATA_HOME"))
        dirs.push_back(home);
    else if (const char *h = gen__unix_getenv("HOME"))
        dirs.push_back(std::string(h) + "/.local/share");
    const char *sys = gen__unix_getenv("XDG_DATA_DIRS");
    std::string list = sys ? sys : "/usr/local/share:/usr/share";
    for (size_t p = 0;;) {
        size_t e = list.find(':', p);
        std::string d = list.substr(p, e == std::string::npos ? std::string::npos : e - p);
        if (!d.empty())
            dirs.push_back(d);
        if (e == std::string::npos)
            break;
        p = e + 1;
    }
    for (const std::string &d : dirs) {
        if (d[0] != '/')
            continue;   // relative data directories are ignored
        std::string cand = d + (d.back() == '/' ? "" : "/") + "applications/" + id;
        if (gen__unix_file_type(cand.c_str()) == 1) {
            entry_path = std::move(cand);
            return true;
        }
    }
    return false;
}

// The keys of a desktop entry's main group that opening a file needs.
struct Entry {
    std::string path;
    std::string exec;   // after the string escapes
    std::string name;
    std::string icon;
    bool has_exec = false;
};

// A string value with its escapes \s \n \t \r \\ resolved; any other
// backslash stays for the quoting rules of Exec.
std::string unescape_value(const std::string &v)
{
    std::string r;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            char c = v[i + 1];
            const char *to = c == 's' ? " " : c == 'n' ? "\n" : c == 't' ? "\t" : c == 'r' ? "\r" : c == '\\' ? "\\" : nullptr;
            if (to) {
                r += to;
                ++i;
                continue;
            }
        }
        r += v[i];
    }
    return r;
}

// Reads the entry at path (at most 1 MiB).
bool read_entry(const std::string &path, Entry &e)
{
    constexpr int64_t kEntryMax = 1 << 20;
    int fd = gen_os::open(path.c_str(), gen_os::kRead);
    if (fd < 0)
        return false;
    std::string text(kEntryMax, '\0');
    int64_t n = gen_os::read_full(fd, text.data(), kEntryMax);
    gen_os::close(fd);
    if (n < 0)
        return false;
    text.resize((size_t)n);
    e.path = path;
    bool in_main = false;
    bool has_name = false, has_icon = false;
    for (size_t p = 0; p < text.size();) {
        size_t eol = text.find('\n', p);
        std::string line = text.substr(p, eol == std::string::npos ? std::string::npos : eol - p);
        p = eol == std::string::npos ? text.size() : eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            in_main = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main)
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        size_t vs = eq + 1;
        while (vs < line.size() && line[vs] == ' ')
            ++vs;
        std::string value = unescape_value(line.substr(vs));
        if (key == "Exec" && !e.has_exec) {
            e.exec = std::move(value);
            e.has_exec = true;
        } else if (key == "Name" && !has_name) {
            e.name = std::move(value);
            has_name = true;
        } else if (key == "Icon" && !has_icon) {
            e.icon = std::move(value);
            has_icon = true;
        }
    }
    return e.has_exec;
}

// Splits an Exec line into its arguments by the desktop-entry quoting
// rules.  Empty reason on success; otherwise why the line is refused.
std::string split_exec(const std::string &line, std::vector<std::string> &words)
{
    size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n'))
            ++i;
        if (i >= line.size())
            break;
        std::string w;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') {
            if (line[i] != '"') {
                w += line[i++];
                continue;
            }
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i];
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (c == '\\' && i + 1 < line.size() && strchr("\"`$\\", line[i + 1])) {
                    w += line[i + 1];
                    i += 2;
                    continue;
                }
                w += c;
                ++i;
            }
            if (!closed)
                return "unbalanced quote";
        }
        words.push_back(std::move(w));
    }
    if (words.empty())
        return "no program";
    return std::string();
}

// The arguments of the program for file path: the field codes of words
// expanded.  Empty reason on success.
std::string expand_codes(const std::vector<std::string> &words, const Entry &e, const std::string &file,
                         std::vector<std::string> &args)
{
    bool file_used = false;
    for (size_t k = 0; k < words.size(); ++k) {
        const std::string &w = words[k];
        if (k > 0 && w == "%i") {
            if (!e.icon.empty()) {
                args.push_back("--icon");
                args.push_back(e.icon);
            }
            continue;
        }
        std::string out;
        bool dropped_only = !w.empty();
        for (size_t i = 0; i < w.size(); ++i) {
            if (w[i] != '%') {
                out += w[i];
                dropped_only = false;
                continue;
            }
            if (i + 1 >= w.size())
                return "a lone %";
            char c = w[++i];
            if (k == 0 && c != '%')
                return "field code in the program";
            dropped_only = dropped_only && strchr("dDnNvm", c) != nullptr;
            switch (c) {
            case '%': out += '%'; break;
            case 'f': case 'F': case 'u': case 'U': out += file; file_used = true; break;
            case 'c': out += e.name; break;
            case 'k': out += e.path; break;
            case 'd': case 'D': case 'n': case 'N': case 'v': case 'm': break;
            default: return std::string("unknown field code %") + c;
            }
        }
        if (!dropped_only)
            args.push_back(std::move(out));
    }
    if (!file_used)
        args.push_back(file);
    return std::string();
}

// A command line for the log: the arguments with blanks between, each
// quoted by the desktop-entry rules when it needs it.
std::string display_line(const std::vector<std::string> &args)
{
    std::string line;
    for (const std::string &a : args) {
        if (!line.empty())
            line += ' ';
        bool plain = !a.empty() && a.find_first_of(" \t\n\"'\\`$<>|&;*?#()~") == std::string::npos;
        if (plain) {
            line += a;
            continue;
        }
        line += '"';
        for (char c : a) {
            if (strchr("\"`$\\", c))
                line += '\\';
            line += c;
        }
        line += '"';
    }
    return line;
}

// The desktop entry for extension ext (false: none), and its Exec line
// checked (a refused one is reported; *refused set).
bool entry_for_ext(const char *ext, Entry &e, bool *refused)
{
    *refused = false;
    std::string type, entry;
    if (!ext_type(ext, type) || !entry_for_type(type, entry) || !read_entry(entry, e))
        return false;
    std::vector<std::string> words;
    std::string why = split_exec(e.exec, words);
    if (why.empty()) {
        std::vector<std::string> args;
        why = expand_codes(words, e, "/x", args);
    }
    if (!why.empty()) {
        gen__log_write("ERROR", K_BAD_EXEC, e.path.c_str(), why.c_str());
        *refused = true;
        return false;
    }
    return true;
}

bool ext_ok(const char *ext)
{
    size_t n = strlen(ext);
    return n > 0 && n < 200 && !strchr(ext, '/');
}

int get_cmd(const char *ext, char *cmd)
{
    Entry e;
    bool refused = false;
    if (!ext_ok(ext) || !entry_for_ext(ext, e, &refused)) {
        GEN_TRACE();
        return GEN_WINDOWS_NO_PROGRAM;
    }
    if (e.exec.size() > GEN_WINDOWS_CMD_SIZE - 1) {
        gen__log_write("ERROR", K_TOO_LONG, e.path.c_str(), GEN_WINDOWS_CMD_SIZE - 1);
        return GEN_WINDOWS_INTERNAL;
    }
    if (cmd)
        memcpy(cmd, e.exec.c_str(), e.exec.size() + 1);
    return 0;
}

int activate(const char *user_path, unsigned char *handled)
{
    std::string path = user_path;
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return 0;
    std::string ext = path.substr(dot + 1);
    // The program runs in the temporary directory: it gets the path whole.
    if (path[0] != '/') {
        const char *cwd = gen__unix_getcwd();
        if (!cwd)
            return 0;
        path = std::string(cwd) + (cwd[strlen(cwd) - 1] == '/' ? "" : "/") + path;
    }
    Entry e;
    std::string type, entry;
    bool found = file_type(path, type) && entry_for_type(type, entry) && read_entry(entry, e);
    bool refused = false;
    if (!found) {
        e = Entry();
        if (!ext_ok(ext.c_str()) || !entry_for_ext(ext.c_str(), e, &refused))
            return 0;
    }
    std::vector<std::string> words, args;
    std::string why = split_exec(e.exec, words);
    if (why.empty())
        why = expand_codes(words, e, path, args);
    if (!why.empty()) {
        gen__log_write("ERROR", K_BAD_EXEC, e.path.c_str(), why.c_str());
        return 0;
    }
    gen__log_write("ACTION", K_ACTION, display_line(args).c_str());
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    char tmp[512];
    if (gen__unix_get_temppath(tmp) != 0)
        tmp[0] = '\0';
    if (!gen_os::spawn_detached(args[0].c_str(), argv.data(), tmp[0] ? tmp : nullptr)) {
        gen__log_write("ERROR", K_NO_START, args[0].c_str(), strerror(errno));
        return 0;
    }
    *handled = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Shared file and process queries
// ---------------------------------------------------------------------------

int shared_read(const char *path, char **text, int64_t *size)
{
    int fd = gen_os::open(path, gen_os::kRead);
    if (fd < 0) {
        gen__log_write("ERROR", K_SHARED_OPEN, path, strerror(errno));
        return GEN_WINDOWS_NO_SHARED;
    }
    gen_os::FileStat st;
    if (!gen_os::fstat(fd, &st) || st.kind != gen_os::Kind::file) {
        int err = st.kind != gen_os::Kind::file ? EINVAL : errno;
        gen_os::close(fd);
        gen__log_write("ERROR", K_SHARED_OPEN, path, strerror(err));
        return GEN_WINDOWS_NO_SHARED;
    }
    if (st.size == 0) {
        gen_os::close(fd);
        gen__log_write("ERROR", K_SHARED_EMPTY, path);
        return GEN_WINDOWS_NO_SHARED;
    }
    char *buf = (char *)GEN_MALLOC(st.size + 1);
    if (!buf) {
        gen_os::close(fd);
        gen__log_write("ERROR", K_SHARED_OPEN, path, strerror(ENOMEM));
        return GEN_WINDOWS_NO_SHARED;
    }
    // Up to the size seen now: a file shortened meanwhile gives fewer bytes.
    int64_t n = gen_os::read_full(fd, buf, st.size);
    int err = errno;
    gen_os::close(fd);
    if (n < 0) {
        GEN_FREE(buf);
        gen__log_write("ERROR", K_SHARED_OPEN, path, strerror(err));
        return GEN_WINDOWS_NO_SHARED;
    }
    const void *zero = memchr(buf, '\0', (size_t)n);
    int64_t len = zero ? (int64_t)((const char *)zero - buf) : n;
    buf[len] = '\0';
    *text = buf;
    *size = len;
    return 0;
}

// The program file that process pid runs, " (deleted)" removed.
bool exe_path(int pid, std::string &out)
{
    char link[64], target[4097];
    snprintf(link, sizeof(link), "/proc/%d/exe", pid);
    ssize_t n = readlink(link, target, sizeof(target));
    if (n <= 0 || n >= (ssize_t)sizeof(target))
        return false;
    out.assign(target, (size_t)n);
    static const char deleted[] = " (deleted)";
    constexpr size_t dl = sizeof(deleted) - 1;
    if (out.size() > dl && out.compare(out.size() - dl, dl, deleted) == 0)
        out.resize(out.size() - dl);
    return true;
}

int process_name(int pid, char *dst)
{
    std::string name;
    char buf[GEN_WINDOWS_PROCESS_NAME_SIZE];
    if (pid > 0 && exe_path(pid, name)) {
        // name is the full path
    } else if (pid > 0 && gen__unix_get_process_name_by_pid(pid, buf) == 0) {
        name = buf;
        // That query cuts at 1024 characters: a name of that length may be
        // cut and is not taken.
        if (name.size() >= GEN_UNIX_PROCESS_NAME_MAX) {
            gen__log_write("ERROR", K_TOO_LONG, "the process query", GEN_WINDOWS_PROCESS_NAME_SIZE - 2);
            return GEN_WINDOWS_INTERNAL;
        }
    } else {
        errno = ESRCH;
        GEN_SYSERR("readlink");
        return GEN_WINDOWS_INTERNAL;
    }
    if (name.size() > GEN_WINDOWS_PROCESS_NAME_SIZE - 1) {
        gen__log_write("ERROR", K_TOO_LONG, "the process query", GEN_WINDOWS_PROCESS_NAME_SIZE - 1);
        return GEN_WINDOWS_INTERNAL;
    }
    memcpy(dst, name.c_str(), name.size() + 1);
    return 0;
}

}  // namespace

extern "C" {

GEN_API int gen__windows_show_file_dialog(void *owner, const char *init_dir, const char *const *filters,
                                          const char *title, int mode, char *file_name, char *filter_desc,
                                          int *chosen)
{
    (void)owner;
    GEN_CHECK(GEN_PTR_OK(file_name) && GEN_PTR_OK(chosen), GEN_WINDOWS_INTERNAL);
    *chosen = 0;
    GEN_CHECK(GEN_OPT_PTR_OK(init_dir) && GEN_OPT_PTR_OK(filters) && GEN_OPT_PTR_OK(title) &&
                  GEN_OPT_PTR_OK(filter_desc),
              GEN_WINDOWS_INTERNAL);
    GEN_CHECK(strnlen(file_name, GEN_WINDOWS_FILE_NAME_SIZE) < GEN_WINDOWS_FILE_NAME_SIZE, GEN_WINDOWS_INTERNAL);
    try {
        return file_dialog(init_dir, filters, title, mode, file_name, filter_desc, chosen);
    } catch (const std::bad_alloc &) {
        *chosen = 0;
        gen__log_report_check("memory for the chooser", GEN_FILE, __LINE__);
        return GEN_WINDOWS_INTERNAL;
    }
}

GEN_API int gen__windows_open_dir_select(void *owner, const char *init_dir, const char *title, char *dir,
                                         int *chosen)
{
    (void)owner;
    GEN_CHECK(GEN_PTR_OK(dir) && GEN_PTR_OK(chosen), GEN_WINDOWS_INTERNAL);
    *chosen = 0;
    GEN_CHECK(GEN_OPT_PTR_OK(init_dir) && GEN_OPT_PTR_OK(title), GEN_WINDOWS_INTERNAL);
    try {
        return dir_dialog(init_dir, title, dir, chosen);
    } catch (const std::bad_alloc &) {
        *chosen = 0;
        gen__log_report_check("memory for the chooser", GEN_FILE, __LINE__);
        return GEN_WINDOWS_INTERNAL;
    }
}

GEN_API int gen__windows_get_cmd_by_file_ext(const char *ext, char *cmd)
{
    GEN_CHECK(GEN_PTR_OK(ext) && GEN_OPT_PTR_OK(cmd), GEN_WINDOWS_INTERNAL);
    try {
        return get_cmd(ext, cmd);
    } catch (const std::bad_alloc &) {
        gen__log_report_check("memory for the file type", GEN_FILE, __LINE__);
        return GEN_WINDOWS_INTERNAL;
    }
}

GEN_API int gen__windows_activate_viewer(const char *user_path, unsigned char *handled_p)
{
    GEN_CHECK(((gen_ullong)(user_path) > 1000) && ((gen_ullong)(handled_p) > 1000), GEN_WINDOWS_INTERNAL);
    *handled_p = 0;
    try {
        return activate(user_path, handled_p);
    } catch (const std::bad_alloc &) {
        gen__log_report_check("memory for the viewer", GEN_FILE, __LINE__);
        return 0;
    }
}

GEN_API int gen__windows_shared_file_read(const char *name, const char *path, char **text, int64_t *size)
{
    GEN_CHECK(GEN_PTR_OK(name) && GEN_PTR_OK(path) && GEN_PTR_OK(text) && GEN_PTR_OK(size),
              GEN_WINDOWS_INTERNAL);
    *text = nullptr;
    *size = 0;
    return shared_read(path, text, size);
}

GEN_API void gen__windows_show_console(int flag)
{
    (void)flag;
}

GEN_API int gen__windows_get_parent_pid(void)
{
    return gen__unix_get_parent_pid();
}

GEN_API int gen__windows_get_process_name_by_pid(int pid, char *dst)
{
    if (!dst)
        return 0;
    GEN_CHECK(GEN_PTR_OK(dst), GEN_WINDOWS_INTERNAL);
    try {
        return process_name(pid, dst);
    } catch (const std::bad_alloc &) {
        gen__log_report_check("memory for the process name", GEN_FILE, __LINE__);
        return GEN_WINDOWS_INTERNAL;
    }
}

}  // extern "C"
