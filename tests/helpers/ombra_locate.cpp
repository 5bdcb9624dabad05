// Helper of the installation-environment tests: runs one start-up
// operation and prints its status and the variables named on the command
// line.
//
//   ombra_locate smart|plain|lynx NAME...
//
// prints "status=N" and one "NAME=value" (or "NAME unset") line per name.
#include <gen.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    int st;
    if (strcmp(argv[1], "smart") == 0)
        st = gen__ombra_init_env_vars_smart();
    else if (strcmp(argv[1], "plain") == 0)
        st = gen__ombra_init_env_vars_no_env_file();
    else
        st = gen__ombra_init_env_vars_4lynx();
    printf("status=%d\n", st);
    for (int i = 2; i < argc; ++i) {
        const char *v = getenv(argv[i]);
        if (v)
            printf("%s=%s\n", argv[i], v);
        else
            printf("%s unset\n", argv[i]);
    }
    return 0;
}
