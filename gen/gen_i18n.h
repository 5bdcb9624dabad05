/*
 * gen_i18n.h - multibyte character primitives.
 */
#ifndef GEN_I18N_H
#define GEN_I18N_H

#include "gen.h"

GEN_EXTERN_C_BEGIN



GEN_EXTERN_C_END

#endif
