// Calls every stub slot of the interface it is given, and the collection and
// service slots, checking each result and its own stack pointer after each
// call, the way a plug-in compiled for the platform depends on them. Copies
// "caller_XX" answer API version 0xXX. The description says "ok <n> stubs"
// or names the first slot that went wrong.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "tests/plugins/test_plugin.h"

namespace {
// Starts as "not attached" and is overwritten only during attach, by Fail or by the success text;
// the description request copies whatever it holds, so the host sees either the first failure or
// "ok <n> stubs".
wchar_t g_result[kSmallBufferChars] = L"not attached";

// Writes at most kSmallBufferChars - 1 characters, so the zero left in the last element of the
// global always terminates the text even when _snwprintf truncates. It returns false so that
// callers can write `return Fail(...)` or chain it after `||`.
bool Fail(const wchar_t* what, int slot) {
  _snwprintf(g_result, kSmallBufferChars - 1, L"fail %s slot %d", what, slot);
  return false;
}

// Calls a slot through CallSlot; false (with the result text) on a stack error.
bool Call(void* object, int slot, int count, const uint32_t* args, uint32_t* answer, const wchar_t* what) {
  // Set to nonzero beforehand, so a call counts as clean only when CallSlot stores 0 here.
  int32_t stackError = 1;
  *answer = CallSlot(object, slot, count, args, &stackError);
  // Fail runs only on a stack error, and then it also supplies the false result.
  return stackError == 0 || Fail(what, slot);
}

// Walks every slot of the interface's table and ignores all but two kinds. A plain stub is called
// with the listed number of zero arguments and must answer its listed value. A GUID stub returns
// its GUID through a hidden pointer. Each stub that passes adds one to *stubs, and the walk stops
// at the first failure.
bool CheckStubs(void* api, HostInterface iface, int* stubs) {
  const SlotInfo* info = kSlotInfo[iface];
  uint32_t args[8] = {0};
  for (int slot = 0; slot < kSlotCount[iface]; ++slot) {
    uint32_t answer = 0;
    if (info[slot].kind == kSlotStub) {
      if (!Call(api, slot, info[slot].args, args, &answer, L"stack")) return false;
      if (answer != uint32_t(info[slot].value)) return Fail(L"value", slot);
      ++*stubs;
    } else if (info[slot].kind == kSlotGuidStub) {
      w5_GUID guid;
      // The GUID is filled with 0xFF, so a stub that does not zero all 16 bytes fails the memcmp
      // below.
      memset(&guid, 0xFF, sizeof(guid));
      // The address is truncated to 32 bits, which fits this 32-bit plug-in. The remaining seven
      // arguments are zero.
      uint32_t guidArgs[8] = {uint32_t(uintptr_t(&guid))};
      // One more argument than listed, for the hidden result pointer that goes before the others.
      if (!Call(api, slot, info[slot].args + 1, guidArgs, &answer, L"stack")) return false;
      static const w5_GUID kZero = {};
      // The stub must return the same pointer it was handed and must leave the GUID all zero.
      if (answer != uint32_t(uintptr_t(&guid)) || memcmp(&guid, &kZero, sizeof(guid)) != 0)
        return Fail(L"guid", slot);
      ++*stubs;
    }
  }
  return true;
}

// A slot index below zero means the interface lacks that service, and the check skips it. The
// first three entries (NoOp2..NoOp4) are checked for the stack only. The last three must also
// answer 0; for example, i = 3 calls Zero4 with 7, 7, 7, 7.
bool CheckServices(void* api, HostInterface iface) {
  const OperationSlots& s = kOperationSlots[iface];
  const int fixed[] = {s.NoOp2, s.NoOp3, s.NoOp4, s.Zero4, s.False4, s.Zero0};
  const int fixedArgs[] = {2, 3, 4, 4, 4, 0};
  uint32_t args[4] = {7, 7, 7, 7}, answer = 0;
  for (int i = 0; i < 6; ++i) {
    if (fixed[i] < 0) continue;
    if (!Call(api, fixed[i], fixedArgs[i], args, &answer, L"stack")) return false;
    if (i >= 3 && answer != 0) return Fail(L"value", fixed[i]);
  }
  uint32_t none[1] = {0};
  if (!Call(api, s.GetStaticRecord, 0, none, &answer, L"stack")) return false;
  // The answer is the address of a record whose first int32 must be 0.
  if (*reinterpret_cast<const int32_t*>(uintptr_t(answer)) != 0) return Fail(L"static", s.GetStaticRecord);
  // Our own module handle and a zero, shared by the two module calls below.
  uint32_t pluginArgs[2] = {uint32_t(uintptr_t(g_module)), 0};
  if (!Call(api, s.SetLoadCondition, 2, pluginArgs, &answer, L"stack")) return false;
  // SetLoadCondition must answer -1, which is 0xFFFFFFFF when read unsigned.
  if (answer != 0xFFFFFFFFu) return Fail(L"value", s.SetLoadCondition);
  if (!Call(api, s.GetPluginInfo, 2, pluginArgs, &answer, L"stack") || answer) return Fail(L"value", s.GetPluginInfo);
  // Variadic: the caller removes the arguments.
  using LogFormat = int32_t(__cdecl*)(void*, const wchar_t*, ...);
  // The first pointer-sized word of the interface object is its method table.
  const void* const* table = *static_cast<const void* const* const*>(api);
  // Called directly rather than through CallSlot, so that the compiler's own __cdecl call removes
  // the three variadic arguments; only a crash would show here.
  reinterpret_cast<LogFormat>(const_cast<void*>(table[s.LogFormat]))(api, L"caller %d-%s", 7, L"x");
  return true;
}

// The collection a newer interface creates: w5_COLLECTION, capacity 32, growth 16.
bool CheckCollection(void* api, int createSlot) {
  // The collection's table slots used below are Insert 12, At 4, AtInsert 7, DeleteItem 9, IndexOf
  // 11, Swap 13, AddRef 1 and Release 2.
  uint32_t none[1] = {0}, answer = 0;
  if (!Call(api, createSlot, 0, none, &answer, L"stack")) return false;
  void* c = reinterpret_cast<void*>(uintptr_t(answer));
  if (!c) return Fail(L"create", createSlot);
  // Static, so the 40 addresses stay valid and distinct; only the pointers matter, never the ints.
  static int items[40];
  // Forty inserts pass the initial capacity of 32, so the collection must grow once, and each
  // Insert must return the next index, 0 to 39.
  for (int i = 0; i < 40; ++i) {
    uint32_t a[1] = {uint32_t(uintptr_t(&items[i]))};
    if (!Call(c, 12, 1, a, &answer, L"collection stack")) return false;  // Insert
    if (answer != uint32_t(i)) return Fail(L"Insert", 12);
  }
  uint32_t at39[1] = {39};
  if (!Call(c, 4, 1, at39, &answer, L"collection stack") || answer != uint32_t(uintptr_t(&items[39])))
    return Fail(L"At", 4);
  // Index 41 lies past the 40 items, so AtInsert must fail. Only the low byte is compared, because
  // a bool result fills AL alone.
  uint32_t badInsert[2] = {41, 0};
  if (!Call(c, 7, 2, badInsert, &answer, L"collection stack") || (answer & 0xFF)) return Fail(L"AtInsert", 7);
  uint32_t swap[2] = {0, 39};
  // Swapping 0 and 39 moves items[0] to index 39, which the IndexOf below expects.
  if (!Call(c, 13, 2, swap, &answer, L"collection stack")) return false;
  uint32_t find[1] = {uint32_t(uintptr_t(&items[0]))};
  if (!Call(c, 11, 1, find, &answer, L"collection stack") || answer != 39) return Fail(L"IndexOf", 11);
  if (!Call(c, 9, 1, find, &answer, L"collection stack") || !(answer & 0xFF)) return Fail(L"DeleteItem", 9);
  if (!Call(c, 11, 1, find, &answer, L"collection stack") || answer != 0xFFFFFFFFu) return Fail(L"IndexOf", 11);
  // The count starts at 1, so AddRef gives 2, Release gives 1, and the final Release gives 0 and
  // frees the collection.
  if (!Call(c, 1, 0, none, &answer, L"collection stack") || answer != 2) return Fail(L"AddRef", 1);
  if (!Call(c, 2, 0, none, &answer, L"collection stack") || answer != 1) return Fail(L"Release", 2);
  if (!Call(c, 2, 0, none, &answer, L"collection stack") || answer != 0) return Fail(L"Release", 2);
  return true;
}

// The older W5_COLLECTION of the two older interfaces.
bool CheckOldCollection(void* api, int createSlot) {
  uint32_t none[1] = {0}, answer = 0;
  if (!Call(api, createSlot, 0, none, &answer, L"stack")) return false;
  void* c = reinterpret_cast<void*>(uintptr_t(answer));
  if (!c) return Fail(L"create", createSlot);
  // In the older collection's table, Insert is at 11, the count at 3, At at 4 and IsIndexValid at
  // 13. Slot 16 yields the item array.
  static int items[12];
  for (int i = 0; i < 12; ++i) {
    uint32_t a[1] = {uint32_t(uintptr_t(&items[i]))};
    if (!Call(c, 11, 1, a, &answer, L"old stack") || answer != uint32_t(i)) return Fail(L"old Insert", 11);
  }
  if (!Call(c, 3, 0, none, &answer, L"old stack") || answer != 12) return Fail(L"old count", 3);
  uint32_t at[1] = {11};
  if (!Call(c, 4, 1, at, &answer, L"old stack") || answer != uint32_t(uintptr_t(&items[11]))) return Fail(L"old At", 4);
  // With 12 items, index 12 is one past the last, so IsIndexValid must answer 0.
  uint32_t valid[1] = {12};
  if (!Call(c, 13, 1, valid, &answer, L"old stack") || answer != 0) return Fail(L"old IsIndexValid", 13);
  if (!Call(c, 16, 0, none, &answer, L"old stack")) return false;
  // The returned array must hold the inserted pointers in order; index 5 is sampled.
  if (reinterpret_cast<int**>(uintptr_t(answer))[5] != &items[5]) return Fail(L"old items", 16);
  // These three slots must answer 0. Slot 17 takes no argument and the other two take one.
  static const int kZeroSlots[] = {14, 15, 17};
  for (int slot : kZeroSlots) {
    uint32_t one[1] = {1};
    if (!Call(c, slot, slot == 17 ? 0 : 1, one, &answer, L"old stack") || answer) return Fail(L"old zero", slot);
  }
  // AddRef is never called here, so one Release must bring the count to 0.
  if (!Call(c, 2, 0, none, &answer, L"old stack") || answer != 0) return Fail(L"old Release", 2);
  return true;
}
}  // namespace

W5_EXPORT uint32_t __stdcall W5DLLFunc(uint32_t request, uintptr_t a1, uintptr_t) {
  // The version comes from the number after "caller_" in the module's name, with 0x95 as the
  // fallback argument, and it also picks the slot tables through InterfaceFor.
  const uint32_t version = NumberAfter(L"caller_", 0x95);
  const HostInterface iface = InterfaceFor(version);
  switch (request) {
    case kRequestApiVersion:
      return version;
    case kRequestAttach: {
      void* api = reinterpret_cast<void*>(a1);
      int stubs = 0;
      const OperationSlots& s = kOperationSlots[iface];
      // The checks run in order and short-circuit, so g_result names the first failure. The new
      // collection is checked when the interface has a CreateCollection slot, and the older one
      // otherwise.
      bool ok = CheckStubs(api, iface, &stubs) && CheckServices(api, iface) &&
                (s.CreateCollection >= 0 ? CheckCollection(api, s.CreateCollection)
                                         : CheckOldCollection(api, s.CreateOldCollection));
      // On failure Fail has already written g_result. Attach answers 1 either way, so the outcome
      // shows only in the description.
      if (ok) _snwprintf(g_result, kSmallBufferChars - 1, L"ok %d stubs", stubs);
      return 1;
    }
    case kRequestDescription:
      // The text is copied into the host's buffer; g_result never exceeds kSmallBufferChars
      // characters with its terminator.
      wcscpy(reinterpret_cast<wchar_t*>(a1), g_result);
      return 1;
  }
  // Any other request answers 0.
  return 0;
}
