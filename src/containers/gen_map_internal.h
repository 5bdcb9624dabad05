// gen_map_internal.h - the reverse map lookup the message catalog uses
// (not installed).
#pragma once

#include "gen/gen_map.h"

// *orig_name receives the orig value of the entry whose new value is
// new_name (case-insensitive), or null.  0, or 248001 for a bad argument
// ("((ullong)(map) > 1000) && ((ullong)(new_name) > 1000)",
// "((ullong)(orig_name) > 1000)").
int gen_map_find_name(gen_map *map, const char *new_name, const char **orig_name);
