// Tests of what only the 32-bit product has: calling conventions of the
// plug-in ABI, the exception chain, decorated exports and plug-ins built by
// the maker's compiler. The 64-bit build, which exists only to run the tests
// on machines that cannot execute 32-bit code, reports them as skipped.
#pragma once
#include <gtest/gtest.h>

#if defined(__i386__)
#define SKIP_UNLESS_X86() \
  do {                    \
  } while (0)
#else
#define SKIP_UNLESS_X86() GTEST_SKIP() << "bound to the 32-bit plug-in ABI; not in the 64-bit test build"
#endif
