#include "plugins/seh_guard.h"

#include <windows.h>

#include <malloc.h>
#include <setjmp.h>

#if defined(__i386__)
namespace {

// The layout the system walks: next record, handler. Our record must be the
// first member so that the handler finds the whole frame from its address.
struct Registration {
  Registration* next;
  EXCEPTION_DISPOSITION(__cdecl* handler)(EXCEPTION_RECORD*, void*, CONTEXT*, void*);
};

struct GuardFrame {
  Registration record;
  jmp_buf jump;
  volatile DWORD code;
};

Registration* ReadChain() {
  Registration* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void WriteChain(Registration* head) { __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }

EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* exception, void* establisher, CONTEXT*, void*) {
  // Unwind passes (ours from longjmp, or a handler further down taking over)
  // find nothing to clean up here.
  if (exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
  GuardFrame* frame = static_cast<GuardFrame*>(establisher);
  frame->code = exception->ExceptionCode;
  longjmp(frame->jump, 1);
}
}  // namespace

// cdecl. Saves ebx, esi and edi, calls through a frame pointer and restores
// esp from it, whatever number of arguments the callee removed.
__asm__(
    ".text\n"
    ".globl _CallPreservingStack\n"
    "_CallPreservingStack:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl 20(%ebp)\n"
    "  pushl 16(%ebp)\n"
    "  pushl 12(%ebp)\n"
    "  call *8(%ebp)\n"
    "  cld\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

bool RunGuarded(GuardedBody body, void* context, uint32_t* exceptionCode) {
  GuardFrame frame;
  frame.code = 0;
  // setjmp records the chain head before our record is pushed; longjmp
  // unwinds back to exactly that head.
  if (setjmp(frame.jump) == 0) {
    frame.record.next = ReadChain();
    frame.record.handler = GuardHandler;
    WriteChain(&frame.record);
    body(context);
    WriteChain(frame.record.next);
    return true;
  }
  DWORD code = frame.code;
  // A stack overflow used up the guard page; put it back for the next one.
  if (code == EXCEPTION_STACK_OVERFLOW) _resetstkoflw();
  if (exceptionCode) *exceptionCode = code;
  return false;
}


void* CurrentExceptionChain() { return ReadChain(); }

#else  // 64-bit: only for running the tests on machines without 32-bit code.

#include <mutex>

// Exceptions are found through tables there, not through a chain on the
// stack. A top-level filter sees every exception that no frame of the
// plug-in handled itself; when the thread is inside a guard it jumps back to
// it, abandoning the plug-in's frames.
namespace {
struct GuardFrame {
  void* jump[5];
  GuardFrame* previous;
  volatile DWORD code;
};

thread_local GuardFrame* t_guard = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;

LONG WINAPI GuardFilter(EXCEPTION_POINTERS* info) {
  GuardFrame* frame = t_guard;
  if (!frame) return g_previousFilter ? g_previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
  t_guard = frame->previous;
  frame->code = info->ExceptionRecord->ExceptionCode;
  __builtin_longjmp(frame->jump, 1);
}
}  // namespace

extern "C" uint32_t CallPreservingStack(W5DLLFuncPtr entry, uint32_t request, uintptr_t argument1,
                                        uintptr_t argument2) {
  // One calling convention: nothing to repair.
  return entry(request, argument1, argument2);
}

bool RunGuarded(GuardedBody body, void* context, uint32_t* exceptionCode) {
  static std::once_flag installed;
  std::call_once(installed, [] { g_previousFilter = SetUnhandledExceptionFilter(GuardFilter); });
  GuardFrame frame;
  frame.previous = t_guard;
  frame.code = 0;
  if (__builtin_setjmp(frame.jump) == 0) {
    t_guard = &frame;
    body(context);
    t_guard = frame.previous;
    return true;
  }
  DWORD code = frame.code;
  if (code == EXCEPTION_STACK_OVERFLOW) _resetstkoflw();
  if (exceptionCode) *exceptionCode = code;
  return false;
}


void* CurrentExceptionChain() { return nullptr; }
#endif

namespace {
struct EntryCall {
  W5DLLFuncPtr entry;
  uint32_t request;
  uintptr_t argument1;
  uintptr_t argument2;
  uint32_t answer;
};
}  // namespace

bool CallEntryGuarded(W5DLLFuncPtr entry, uint32_t request, uintptr_t argument1, uintptr_t argument2,
                      uint32_t* answer, uint32_t* exceptionCode) {
  EntryCall call{entry, request, argument1, argument2, 0};
  bool ok = RunGuarded(
      [](void* context) {
        EntryCall* c = static_cast<EntryCall*>(context);
        c->answer = CallPreservingStack(c->entry, c->request, c->argument1, c->argument2);
      },
      &call, exceptionCode);
  if (answer) *answer = ok ? call.answer : 0;
  return ok;
}
