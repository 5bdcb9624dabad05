/* A C host compiled with -pedantic against the public header.  With an
 * argument it prints the installed data directory the library reports. */
#include <gen.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    char *p = (char *)GEN_MALLOC(16);
    int ok = GEN_PTR_OK(p);
    GEN_FREE(p);
    if (strcmp(gen__ver_library_version(), GEN_VERSION_STRING) != 0)
        ok = 0;
    if (argc > 1 && strcmp(argv[1], "datadir") == 0)
        printf("%s\n", gen__ver_data_dir());
    return ok ? 0 : 1;
}
