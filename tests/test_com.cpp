// Shell commands, scripts and editors, driving the real C shell (tcsh,
// linked as <executables directory>/nv/bin/csh) and a fake editor that
// writes each of its arguments on a line of its own.  Every TEST runs in its
// own process, so the cached shell path and the switch start fresh.
#include <gtest/gtest.h>

#include "gen_test.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using gentest::ConsoleCapture;
using gentest::read_file;
using gentest::ScopedEnv;
using gentest::TempDir;

bool com_report(const std::string &err, const std::string &cond)
{
    return gentest::has_internal_report(err, cond, "gen_com_system.cpp");
}

int com_reports(const std::string &err)
{
    return gentest::count_of(err, ") at gen_com_system.cpp ");
}

// An installation with its C shell, and a fake editor that writes its
// arguments, one a line, to <dir>/args (after an optional delay).
struct Install {
    TempDir dir;
    ScopedEnv edir{"OMBRA_EDIR", dir.path().c_str()};
    std::string args = dir.file("args");
    std::string editor = dir.file("editor");

    Install()
    {
        mkdir(dir.file("nv").c_str(), 0755);
        mkdir(dir.file("nv/bin").c_str(), 0755);
        EXPECT_EQ(symlink("/usr/bin/tcsh", dir.file("nv/bin/csh").c_str()), 0);
        make_editor(editor, "");
    }
    void make_editor(const std::string &path, const std::string &before)
    {
        dir.write(path.substr(dir.path().size() + 1),
                  "#!/bin/sh\n" + before + "for a; do printf '%s\\n' \"$a\"; done > '" + args + ".tmp'\nmv '" +
                      args + ".tmp' '" + args + "'\n");
        chmod(path.c_str(), 0755);
    }
};

// Declares the editor parameter with the given command.
void declare_editor(const std::string &command)
{
    static std::string value;
    value = command;
    gen_cfg_prm p;
    memset(&p, 0, sizeof p);
    p.type = GEN_CFG_TYPE_TEXT;
    p.name = "app_editor_text";
    p.def_val = value.c_str();
    p.min_len = 0;
    p.max_len = 1000;
    p.loc_mask = 15;
    ASSERT_EQ(gen__cfg_add_prms(&p, 1), 0);
}

// ---------------------------------------------------------------------------
// System command and scripts
// ---------------------------------------------------------------------------

TEST(ComSystem, RunsTheCommandThroughTheCShell)
{
    Install inst;
    std::string out = inst.dir.file("out");
    // Leading blanks are skipped; "\" becomes "/"; the shell is the C shell
    // (tcsh sets $tcsh) and the text is one argument.
    std::string cmd = "   echo $?tcsh a\\b 'x  y' > " + out;
    EXPECT_EQ(gen__com_system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(out), "1 a/b x  y\n");
    // The command's own failure is not passed on.
    EXPECT_EQ(gen__com_system("exit 3"), 0);
}

TEST(ComSystem, SwitchOffReportsOnceAndRunsAllTheSame)
{
    Install inst;
    std::string out = inst.dir.file("out");
    EXPECT_EQ(gen__com_system_disable(), 0);
    ConsoleCapture cap;
    EXPECT_EQ(gen__com_system(("echo on > " + out).c_str()), 0);
    cap.stop();
    EXPECT_EQ(read_file(out), "on\n");
    EXPECT_EQ(com_reports(cap.err.text()), 1) << cap.err.text();
    EXPECT_TRUE(com_report(cap.err.text(), "gen_com_system_enabled"));
    EXPECT_EQ(gen__com_system_enable(), 0);
    ConsoleCapture cap2;
    EXPECT_EQ(gen__com_system(("echo again > " + out).c_str()), 0);
    cap2.stop();
    EXPECT_EQ(com_reports(cap2.err.text()), 0);
    EXPECT_EQ(read_file(out), "again\n");
}

TEST(ComSystem, MissingShellRunsNothing)
{
    TempDir dir;
    ScopedEnv edir("OMBRA_EDIR", dir.path().c_str());
    std::string out = dir.file("out");
    ConsoleCapture cap;
    EXPECT_EQ(gen__com_system(("echo x > " + out).c_str()), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__com_run_script(("echo x > " + out).c_str()), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__com_system(nullptr), GEN_COM_INTERNAL);
    EXPECT_EQ(gen__com_run_script((const char *)4), GEN_COM_INTERNAL);
    cap.stop();
    EXPECT_NE(access(out.c_str(), F_OK), 0);
    EXPECT_EQ(gentest::count_of(cap.err.text(), dir.file("nv/bin/csh") + " does not exist"), 2);
    EXPECT_EQ(gentest::count_of(cap.err.text(), "((ullong)(command) > 1000)) at gen_com_system.cpp"), 2);
}

TEST(ComSystem, RunScriptRunsTheScriptWithItsArguments)
{
    Install inst;
    std::string out = inst.dir.file("out");
    std::string script = inst.dir.write("script.csh", "echo \"$1-$2\" > $3\n");
    EXPECT_EQ(gen__com_run_script((script + " a b " + out).c_str()), 0);
    EXPECT_EQ(read_file(out), "a-b\n");
}

// ---------------------------------------------------------------------------
// Editors
// ---------------------------------------------------------------------------

// Lines of the args file, once it is there.
std::string wait_for(const std::string &path)
{
    for (int i = 0; i < 500 && access(path.c_str(), F_OK) != 0; ++i)
        usleep(10000);
    return read_file(path);
}

TEST(ComEditor, NamesWithEveryShellSpecialByteArriveWhole)
{
    Install inst;
    declare_editor(inst.editor);
    std::vector<std::string> names = {
        "plain.txt", "a b", "it's", "say \"hi\"", "back\\slash", "$HOME", "`id`", "a;b", "a&b",
        "a|b", "<in>", "(x)", "*", "?", "[ab]", "{a,b}", "~root", "!1", "#c", "a!b", "=x",
        "%1", "@x:y,z+", "\xe9t\xe9", "-rf", "a\"b'c",
    };
    for (const std::string &name : names) {
        unlink(inst.args.c_str());
        EXPECT_EQ(gen__com_sys_editor(name.c_str(), nullptr, 0), 0) << name;
        std::string expected = (name[0] == '-' ? "./" : "") + name + "\n";
        EXPECT_EQ(read_file(inst.args), expected) << name;
    }
}

TEST(ComEditor, BackgroundLeavesTheEditorRunning)
{
    Install inst;
    std::string slow = inst.dir.file("slow editor");
    inst.make_editor(slow, "sleep 0.5\n");
    declare_editor("'" + slow + "'");
    unlink(inst.args.c_str());
    EXPECT_EQ(gen__com_sys_editor("f.txt", nullptr, 1), 0);
    EXPECT_NE(access(inst.args.c_str(), F_OK), 0);   // still running
    EXPECT_EQ(wait_for(inst.args), "f.txt\n");
    unlink(inst.args.c_str());
    EXPECT_EQ(gen__com_sys_editor("g.txt", nullptr, 0), 0);
    EXPECT_EQ(read_file(inst.args), "g.txt\n");        // waited for
}

TEST(ComEditor, ExpandTurnsBackslashesIntoSlashesThePlainOneKeepsThem)
{
    Install inst;
    declare_editor(inst.editor);
    EXPECT_EQ(gen__com_sys_editor_expand("dir\\sub\\f.txt", nullptr, 0), 0);
    EXPECT_EQ(read_file(inst.args), "dir/sub/f.txt\n");
    EXPECT_EQ(gen__com_sys_editor("dir\\f.txt", nullptr, 0), 0);
    EXPECT_EQ(read_file(inst.args), "dir\\f.txt\n");
    // The editor command is converted too.
    std::string windows_form = inst.editor;
    for (char &c : windows_form)
        if (c == '/')
            c = '\\';
    ASSERT_EQ(gen__cfg_set("app_editor_text", windows_form.c_str(), GEN_CFG_USER), 0);
    unlink(inst.args.c_str());
    EXPECT_EQ(gen__com_sys_editor_expand("x", nullptr, 0), 0);
    EXPECT_EQ(read_file(inst.args), "x\n");
}

TEST(ComEditor, ControlBytesAndAMissingEditorRunNothing)
{
    Install inst;
    std::string marker = inst.dir.file("ran");
    ConsoleCapture cap;
    // No editor set: the line would run the file itself.
    EXPECT_EQ(gen__com_sys_editor(("touch " + marker).c_str(), nullptr, 0), GEN_COM_INTERNAL);
    declare_editor(inst.editor);
    for (const char *name : {"a\nb", "a\rb", "tab\there", "a\x01", "a\x7f"})
        EXPECT_EQ(gen__com_sys_editor(name, nullptr, 0), GEN_COM_INTERNAL);
    EXPECT_EQ(gen__com_sys_editor_expand("x\ntouch y", nullptr, 0), GEN_COM_INTERNAL);
    EXPECT_EQ(gen__com_sys_editor(nullptr, nullptr, 0), GEN_COM_INTERNAL);
    cap.stop();
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    EXPECT_NE(access(inst.args.c_str(), F_OK), 0);
    std::string err = cap.err.text();
    EXPECT_TRUE(com_report(err, "set")) << err;
    EXPECT_EQ(gentest::count_of(err, "(name_is_printable(file)) at gen_com_system.cpp"), 6) << err;
    EXPECT_TRUE(com_report(err, "((ullong)(file) > 1000)"));
}


TEST(ComEditor, MultibyteCharactersAreCopiedWhole)
{
    GENTEST_MULTIBYTE(mb, "ja_JP.EUC-JP");
    Install inst;
    declare_editor(inst.editor);
    // "\xC6\xFC\xCB\xDC" is two EUC-JP characters; the blank between is escaped.
    std::string name = "\xC6\xFC \xCB\xDC.txt";
    EXPECT_EQ(gen__com_sys_editor(name.c_str(), nullptr, 0), 0);
    EXPECT_EQ(read_file(inst.args), name + "\n");
}

// ---------------------------------------------------------------------------
// Spreadsheet program
// ---------------------------------------------------------------------------

std::string g_program;
int g_program_status = 0;
std::string g_asked;

int find_program(const char *ext, char *cmd)
{
    g_asked = ext;
    snprintf(cmd, GEN_COM_PROGRAM_CMD_MAX + 1, "%s", g_program.c_str());
    return g_program_status;
}

TEST(ComExcel, RunsTheQuotedProgramWithTheEscapedNameAndLogsTheLine)
{
    Install inst;
    std::string prog = inst.dir.file("spread sheet");
    inst.make_editor(prog, "");
    // A quoted program path with an option: the quotes become single quotes,
    // the path is not cut at its last "/", the option stays.
    g_program = "\"" + prog + "\" --calc";
    ConsoleCapture cap;
    EXPECT_EQ(gen__com_sys_editor_excel("my sheet.xls", nullptr, 0, find_program), 0);
    cap.stop();
    EXPECT_EQ(g_asked, "xls");
    EXPECT_EQ(read_file(inst.args), "--calc\nmy sheet.xls\n");
    std::string line = "'" + prog + "' --calc my\\ sheet.xls  ";
    EXPECT_NE(cap.err.text().find("command: " + line + "\n"), std::string::npos)
        << cap.err.text() + cap.out.text();
}

TEST(ComExcel, AFailingOrEmptyCallbackRunsNothing)
{
    Install inst;
    std::string marker = inst.dir.file("ran");
    std::string name = "touch " + marker;   // would run as a command line on its own
    g_program = "";
    g_program_status = 0;
    EXPECT_EQ(gen__com_sys_editor_excel(name.c_str(), nullptr, 0, find_program), 0);
    g_program = inst.editor;
    g_program_status = 3;
    ConsoleCapture cap;
    EXPECT_EQ(gen__com_sys_editor_excel(name.c_str(), nullptr, 0, find_program), 0);
    // A name beyond the field is refused rather than cut.
    g_program_status = 0;
    std::string longname(2560, 'a');
    EXPECT_EQ(gen__com_sys_editor_excel(longname.c_str(), nullptr, 0, find_program), GEN_COM_INTERNAL);
    EXPECT_EQ(gen__com_sys_editor_excel("a", nullptr, 0, nullptr), GEN_COM_INTERNAL);
    cap.stop();
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    EXPECT_NE(access(inst.args.c_str(), F_OK), 0);
    EXPECT_TRUE(com_report(cap.err.text(), "status == 0")) << cap.err.text();
    EXPECT_TRUE(com_report(cap.err.text(), "strnlen(file, kExcelNameMax + 1) <= kExcelNameMax"));
    // 2559 characters are still accepted.
    std::string fits(2559, 'b');
    EXPECT_EQ(gen__com_sys_editor_excel(fits.c_str(), nullptr, 0, find_program), 0);
    EXPECT_EQ(read_file(inst.args), fits + "\n");
}

}  // namespace
