/* A C host compiles and links against the public header. */
#include <gen.h>

int main(void)
{
    char *p = (char *)GEN_MALLOC(16);
    int ok = GEN_PTR_OK(p);
    GEN_FREE(p);
    return ok ? 0 : 1;
}
