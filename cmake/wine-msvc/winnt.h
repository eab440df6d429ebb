/* SPDX-License-Identifier: MIT */
/* Wine 8's winnt.h defines a function named _InterlockedCompareExchange128,
 * which clang-cl has as a builtin and so refuses to see defined.  Renamed
 * around wine's header; the program never calls it. */
#define _InterlockedCompareExchange128 wine_InterlockedCompareExchange128
#include_next <winnt.h>
#undef _InterlockedCompareExchange128
