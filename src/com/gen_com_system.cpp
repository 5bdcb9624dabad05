// Shell commands, scripts and editors: command texts go to the
// installation's C shell as one argument ({csh, -cf, command}); site
// scripts run as {csh, -f, script, arguments...} with no command text at
// all.
#include "gen/gen_cfg.h"
#include "gen/gen_com.h"
#include "gen/gen_i18n.h"
#include "gen/gen_log.h"
#include "gen/gen_unix.h"
#include "com/gen_com_internal.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

#define K_COMMAND GEN_KEY("gen_com", 475, "command: %s\n")

bool gen_com_system_enabled = true;

constexpr size_t kExcelNameMax = 2559;

// Bytes the shell never takes as special.
bool plain_byte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           strchr("/._+,:@%-", c) != nullptr;
}

bool is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// A file name as one word for the shell.  False when the name holds a
// control byte (a newline cannot be one word of the shell).
bool name_is_printable(const char *name)
{
    for (const unsigned char *p = (const unsigned char *)name; *p; ++p)
        if (is_control(*p))
            return false;
    return true;
}

// Appends name escaped: a backslash before every byte outside the plain
// set, multibyte characters whole; a leading "-" gets "./" before it.
void escape_name(const char *name, std::string &out)
{
    if (name[0] == '-')
        out += "./";
    for (const char *p = name; *p;) {
        int len = gen__i18n_mbLen(p);
        if (len > 1) {
            int n = 0;
            while (n < len && p[n])
                ++n;
            out.append(p, (size_t)n);
            p += n;
            continue;
        }
        if (!plain_byte((unsigned char)*p))
            out += '\\';
        out += *p++;
    }
}

void slashes(std::string &s)
{
    for (char &c : s)
        if (c == '\\')
            c = '/';
}

// The core of gen__com_system: the switch report, leading blanks, the
// optional slash conversion, then the shell.
int run_command(const char *command, bool convert_slashes)
{
    (void)GEN_ASSERT(gen_com_system_enabled);
    while (*command == ' ' || *command == '\t')
        ++command;
    std::string text;
    try {
        text = command;
    } catch (const std::bad_alloc &) {
        GEN_TRACE();
        return GEN_COM_INTERNAL;
    }
    if (convert_slashes)
        slashes(text);
    const char *csh = nullptr;
    GEN_PASS(gen__unix_get_csh_path(&csh));
    const char *argv[] = {"csh", "-cf", text.c_str(), nullptr};
    (void)gen__unix_execute(csh, -1, -1, argv, 1);
    return 0;
}

// The editor command of the configuration; false when it is not set.
int editor_command(std::string &editor, bool *set)
{
    const char *value = nullptr;
    unsigned char found = 0;
    GEN_PASS(gen__cfg_get("app_editor_text", &value, &found));
    *set = found && GEN_PTR_OK(value) && *value;
    if (*set)
        editor = value;
    return 0;
}

int open_in_editor(const char *file, int background, bool expand)
{
    GEN_CHECK(GEN_PTR_OK(file), GEN_COM_INTERNAL);
    GEN_CHECK(name_is_printable(file), GEN_COM_INTERNAL);
    try {
        std::string editor;
        bool set = false;
        GEN_PASS(editor_command(editor, &set));
        GEN_CHECK(set, GEN_COM_INTERNAL);
        std::string name = file;
        if (expand) {
            slashes(name);
            slashes(editor);
        }
        std::string line = editor + " ";
        escape_name(name.c_str(), line);
        line += background ? " &" : "  ";
        int st = run_command(line.c_str(), false);
        (void)st;   // a missing shell is reported there; the editor operations still succeed
    } catch (const std::bad_alloc &) {
        GEN_TRACE();
        return GEN_COM_INTERNAL;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Site scripts (internal)
// ---------------------------------------------------------------------------

int gen_com_run_script_file(const char *script, const char *const *args, int *exit_code)
{
    GEN_CHECK(GEN_PTR_OK(script) && GEN_OPT_PTR_OK(args) && GEN_PTR_OK(exit_code), GEN_COM_INTERNAL);
    const char *csh = nullptr;
    GEN_PASS(gen__unix_get_csh_path(&csh));
    try {
        std::vector<const char *> argv = {"csh", "-f", script};
        if (args)
            for (int i = 0; args[i]; ++i)
                argv.push_back(args[i]);
        argv.push_back(nullptr);
        int st = gen__unix_execute1(csh, -1, -1, argv.data(), 1);
        // A start that fails is reported there and counts as exit code 1.
        *exit_code = st == GEN_UNIX_INTERNAL ? 1 : st;
    } catch (const std::bad_alloc &) {
        GEN_TRACE();
        return GEN_COM_INTERNAL;
    }
    return 0;
}

extern "C" {

// ---------------------------------------------------------------------------
// System command and scripts
// ---------------------------------------------------------------------------

GEN_API int gen__com_system(const char *command)
{
    GEN_CHECK(GEN_PTR_OK(command), GEN_COM_INTERNAL);
    return run_command(command, true);
}

GEN_API int gen__com_run_script(const char *command)
{
    GEN_CHECK(GEN_PTR_OK(command), GEN_COM_INTERNAL);
    const char *csh = nullptr;
    GEN_PASS(gen__unix_get_csh_path(&csh));
    std::string line;
    try {
        line = std::string(csh) + " -f " + command;
    } catch (const std::bad_alloc &) {
        GEN_TRACE();
        return GEN_COM_INTERNAL;
    }
    return gen__com_system(line.c_str());
}

GEN_API int gen__com_system_enable(void)
{
    gen_com_system_enabled = true;
    return 0;
}

GEN_API int gen__com_system_disable(void)
{
    gen_com_system_enabled = false;
    return 0;
}

// ---------------------------------------------------------------------------
// Editors
// ---------------------------------------------------------------------------

GEN_API int gen__com_sys_editor(const char *file, const char *unused, int background)
{
    (void)unused;
    return open_in_editor(file, background, false);
}

GEN_API int gen__com_sys_editor_expand(const char *file, const char *unused, int background)
{
    (void)unused;
    return open_in_editor(file, background, true);
}

GEN_API int gen__com_sys_editor_excel(const char *file, const char *unused, int background,
                                      gen_com_find_program_fn find_program)
{
    (void)unused;
    GEN_CHECK(GEN_PTR_OK(file) && GEN_PTR_OK(find_program), GEN_COM_INTERNAL);
    GEN_CHECK(strnlen(file, kExcelNameMax + 1) <= kExcelNameMax, GEN_COM_INTERNAL);
    GEN_CHECK(name_is_printable(file), GEN_COM_INTERNAL);
    try {
        char cmd[GEN_COM_PROGRAM_CMD_MAX + 1];
        cmd[0] = '\0';
        int status = find_program("xls", cmd);
        (void)GEN_ASSERT(status == 0);
        cmd[GEN_COM_PROGRAM_CMD_MAX] = '\0';
        if (status != 0 || !cmd[0])
            return 0;   // no program: running the line would run the data file
        std::string program = cmd;
        // The last two double quotes (around the program path) become
        // single quotes for the shell.
        size_t last = program.rfind('"');
        if (last != std::string::npos && last > 0) {
            size_t before = program.rfind('"', last - 1);
            if (before != std::string::npos) {
                program[before] = '\'';
                program[last] = '\'';
            }
        }
        slashes(program);
        std::string line = program + " ";
        escape_name(file, line);
        line += background ? " &" : "  ";
        gen__log_write("ACTION", K_COMMAND, line.c_str());
        (void)run_command(line.c_str(), false);
    } catch (const std::bad_alloc &) {
        GEN_TRACE();
        return GEN_COM_INTERNAL;
    }
    return 0;
}

}  // extern "C"
