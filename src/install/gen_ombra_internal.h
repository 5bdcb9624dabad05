// gen_ombra_internal.h - what the sources of the installation environment
// share (not installed).
#pragma once

#include <cstddef>
#include <cstdio>


// Applies the env file open on fp (from its current position to its end).
// Returns 0 or the status of a failed assignment or of
// memory (traced); lines before it stay applied.
int gen_ombra_apply_env_stream(FILE *fp);

// The copper weight as gen__ombra_get_cu_density.
double gen_ombra_cu_density();

