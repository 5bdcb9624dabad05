// Demo host: grows with the library.
#include <gen.h>

int main()
{
    gen__log_write("NONE", "libgen demo\n");
    return 0;
}
