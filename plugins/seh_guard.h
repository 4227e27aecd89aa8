// Structured-exception guard around calls into plug-ins. A plug-in is foreign
// code: an access violation or any other unhandled structured exception inside
// it must come back to us as a code instead of ending the process.
//
// How: a registration record of our own is pushed on the thread's exception
// chain (FS:[0]) around the call; its handler records the exception code and
// longjmps to msvcrt's setjmp taken just before. msvcrt's longjmp unwinds the
// chain back to the head that setjmp recorded, so the plug-in's own frames get
// their unwind calls and the thread's chain is exactly as before the call.
// (mingw's __try1/__except1 macros are not usable: with gcc 12 the outgoing
// argument area overwrites their record.) Any thread; nests.
#pragma once
#include <cstdint>

#include "plugins/contract.h"

using GuardedBody = void (*)(void* context);

// Runs body(context). True when it returned normally; false when a structured
// exception left it, with the exception's code in *exceptionCode (may be null).
bool RunGuarded(GuardedBody body, void* context, uint32_t* exceptionCode);

// Calls a plug-in's entry point guarded. The call goes through a thunk that
// restores the stack pointer and the callee-saved registers afterwards, so a
// plug-in that declared W5DLLFunc with the wrong calling convention (and so
// leaves its arguments on the stack) does not corrupt our frame.
bool CallEntryGuarded(W5DLLFuncPtr entry, uint32_t request, uintptr_t argument1, uintptr_t argument2,
                      uint32_t* answer, uint32_t* exceptionCode);

// The head of the calling thread's exception chain (FS:[0]); for tests that
// check that a guard leaves the chain as it found it.
void* CurrentExceptionChain();

// The same call without the guard, for callers that guard several calls at
// once (inside a RunGuarded body).
extern "C" uint32_t CallPreservingStack(W5DLLFuncPtr entry, uint32_t request, uintptr_t argument1, uintptr_t argument2);
