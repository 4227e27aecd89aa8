// One-line definitions of host API stubs. A stub is a stdcall function taking
// the object pointer and `n` 32-bit arguments, so that it removes exactly the
// arguments of its slot; it traces the call with its unit (kUnit of the file)
// and the line it is written on.
#pragma once
#include <cstdint>
#include <cstring>

#include "app/log.h"
#include "plugins/api/w5_types.h"

#define W5_ARGS_0 void*
#define W5_ARGS_1 void*, uint32_t
#define W5_ARGS_2 void*, uint32_t, uint32_t
#define W5_ARGS_3 void*, uint32_t, uint32_t, uint32_t
#define W5_ARGS_4 void*, uint32_t, uint32_t, uint32_t, uint32_t
#define W5_ARGS_5 void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t
// A w5_GUID result comes back through a hidden pointer right after the object.
#define W5_MORE_0
#define W5_MORE_1 , uint32_t
#define W5_MORE_2 , uint32_t, uint32_t
#define W5_MORE_3 , uint32_t, uint32_t, uint32_t

#define W5_DECLARE(name, n) uint32_t W5_METHOD name(W5_ARGS_##n)
#define W5_DECLARE_GUID(name, n) w5_GUID* W5_METHOD name(void*, w5_GUID* W5_MORE_##n)

#define W5_STUB_RETURN(name, n, value) \
  uint32_t W5_METHOD name(W5_ARGS_##n) { ReportDummyCall(kUnit, __LINE__); return uint32_t(value); }
#define W5_STUB(name, n) W5_STUB_RETURN(name, n, 0)
#define W5_STUB_NOTE(name, n, note) \
  uint32_t W5_METHOD name(W5_ARGS_##n) { ReportDummyCall(kUnit, __LINE__, note); return 0; }
#define W5_STUB_GUID(name, n)                                       \
  w5_GUID* W5_METHOD name(void*, w5_GUID* result W5_MORE_##n) {     \
    ReportDummyCall(kUnit, __LINE__);                               \
    if (result) memset(result, 0, sizeof(w5_GUID));                 \
    return result;                                                  \
  }
