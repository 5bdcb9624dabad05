// Error catalog and error sound.  For now: the system-error text and the
// switch of the error signal; the signal itself is silent until the sound
// player is wired in.
#include <gen.h>

#include <cerrno>
#include <cstring>

static bool g_sound_enabled = true;

extern "C" {

GEN_API const char *gen__err_unix(void)
{
    return strerror(errno);
}

GEN_API void gen__err_sound(void)
{
    if (!g_sound_enabled)
        return;
    // No sound file is configured yet: the signal is silent.
}

GEN_API void gen__err_sound_enable(unsigned char on)
{
    g_sound_enabled = on != 0;
}

}
