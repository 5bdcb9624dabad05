// config_host - a C++ host's configuration: it declares three parameters,
// reads the system and user layer files of a fresh site directory, updates
// one user value under the sibling-file locks the library ships, and shows
// each effective value.  Exit status 0 when every value is the expected one.
#include <gen.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Zeroes the whole descriptor first, so the fields not set here, such as the callbacks, start out
// null. The same limits, 0 to 1000 and length 200, go to each parameter whatever its type.
gen_cfg_prm parameter(int type, const char *name, const char *def_val, uint32_t layers)
{
    gen_cfg_prm p;
    std::memset(&p, 0, sizeof p);
    p.type = type;
    p.name = name;
    p.def_val = def_val;
    p.loc_mask = layers;
    p.min_val = 0;
    p.max_val = 1000;
    p.max_len = 200;
    return p;
}

void write_file(const std::string &path, const char *text)
{
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the library opens it.
    std::ofstream(path) << text;
}

}  // namespace

int main()
{
    if (std::strcmp(gen__ver_library_version(), GEN_VERSION_STRING) != 0) {
        std::fprintf(stderr, "header %s, library %s\n", GEN_VERSION_STRING, gen__ver_library_version());
        return 1;
    }
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/config_host_XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string site = tmpl, sys = site + "/sys.cfg", user = site + "/user.cfg";
    write_file(sys, "drill_tolerance=25\nplot_units=mm\n");
    write_file(user, "drill_tolerance=30\n");

    gen__err_read(GEN_INSTALLED_DATA "/errs", "*");
    const uint32_t user_and_sys = GEN_CFG_USER | GEN_CFG_SYS;
    gen_cfg_prm prms[] = {
        parameter(GEN_CFG_TYPE_INT, "drill_tolerance", "10", user_and_sys),
        parameter(GEN_CFG_TYPE_TEXT, "plot_units", "inch", user_and_sys),
        parameter(GEN_CFG_TYPE_BOOL, "error_sound_enable", "no", user_and_sys),
    };
    int st = gen__cfg_init(sys.c_str(), "", nullptr, user.c_str(), gen__cfg_lock_file, gen__cfg_unlock_file);
    // Each later step runs only while st is 0, so the first failure skips the rest and its status
    // is the one reported.
    if (st == 0)
        st = gen__cfg_add_prms(prms, 3);
    if (st == 0)
        st = gen__cfg_read(GEN_CFG_USER | GEN_CFG_SYS);
    // The user file has no plot_units line yet, so the update has to add one and leave
    // drill_tolerance=30 as it was.
    if (st == 0)
        st = gen__cfg_update("plot_units", "mil", GEN_CFG_USER);
    if (st != 0) {
        char mess[GEN_ERR_MESS_SIZE];
        gen__err_mess(st, mess);
        std::fprintf(stderr, "configuration: %s\n", mess);
        return 1;
    }
    int tolerance = 0;
    // Stays null if the lookup sets nothing, which the final check tests before strcmp.
    const char *units = nullptr;
    unsigned char found = 0;
    gen__cfg_get("drill_tolerance", &tolerance, &found);
    gen__cfg_get("plot_units", &units, &found);
    std::printf("drill_tolerance = %d (user layer over system layer)\n", tolerance);
    std::printf("plot_units = %s (updated in the user layer file)\n", units);
    std::ifstream in(user);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("user layer file now reads:\n%s", text.c_str());
    // For drill_tolerance the default is 10, the system file says 25 and the user file 30, so 30
    // shows that the user layer won.
    bool ok = tolerance == 30 && units && std::strcmp(units, "mil") == 0 &&
              text == "drill_tolerance=30\nplot_units=mil\n";
    gen__cfg_free();
    gen__err_free();
    // Removes the directory with whatever else was created beside the two layer files.
    std::system(("rm -rf '" + site + "'").c_str());
    return ok ? 0 : 1;
}
