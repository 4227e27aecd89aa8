// The collection classes of the host API: w5_interface (reference-counted
// base), w5_COLLECTION (growable array of untyped pointers, exported) and the
// older W5_COLLECTION handed to plug-ins of API versions below 0x90, which
// wraps a w5_COLLECTION. Plug-ins call them through their method tables
// (stdcall, object pointer first, except the destructor slot), so the layouts
// below are fixed.
#pragma once
#include <cstdint>

#include "plugins/api/w5_types.h"

using W5ItemFree = void (*)(void* item);  // cdecl

// Fields in this order: method table, reference count (1 after construction).
struct w5_interface {
  const void* const* Table;
  int32_t RefCount;
};

struct w5_COLLECTION {
  const void* const* Table;
  int32_t RefCount;
  W5ItemFree ItemFree;  // none at creation
  int32_t Growth;
  int32_t Capacity;
  void** Items;  // Capacity entries, zeroed; none when Capacity is 0
  int32_t Count;
};
// The element size of a plug-in's `new w5_COLLECTION[n]`.
static_assert(sizeof(w5_COLLECTION) == 28 || sizeof(void*) != 4, "w5_COLLECTION is 28 bytes");

struct W5_COLLECTION {
  const void* const* Table;
  int32_t RefCount;
  w5_COLLECTION* Inner;  // capacity 10, growth 10
};

// Largest capacity a collection grows to.
constexpr int32_t kCollectionMaxCapacity = 0x0FFFFFFF;
// Method slots of w5_COLLECTION and of W5_COLLECTION.
enum W5CollectionSlot {
  kColDeleteThis, kColAddRef, kColRelease, kColDestructor, kColAt, kColAtDelete, kColAtFree, kColAtInsert,
  kColAtPut, kColDeleteItem, kColDeleteAll, kColIndexOf, kColInsert, kColSwap, kColIsIndexValid, kColFreeAll,
  kColFreeItem, kColGetByNameA, kColGetByNameW, kColSlotCount
};
enum W5OldCollectionSlot {
  kOldDestroy, kOldAddRef, kOldRelease, kOldCount, kOldAt, kOldAtDelete, kOldAtInsert, kOldAtPut, kOldDeleteItem,
  kOldDeleteAll, kOldIndexOf, kOldInsert, kOldSwap, kOldIsIndexValid, kOldReserved14, kOldReserved15, kOldItems,
  kOldReserved17, kOldSlotCount
};
// Arguments (after the object pointer) of each W5_COLLECTION slot.
constexpr int kOldCollectionArgs[kOldSlotCount] = {0, 0, 0, 0, 1, 1, 2, 2, 1, 0, 1, 1, 2, 1, 1, 1, 0, 0};

extern "C" {
// w5_COLLECTION's static Create (in the process heap): null when memory runs out.
w5_COLLECTION* W5_METHOD w5c_Create(int32_t capacity, int32_t growth);
void W5_METHOD w5c_DeleteThis(w5_COLLECTION* self);
int32_t W5_METHOD w5c_AddRef(w5_COLLECTION* self);
int32_t W5_METHOD w5c_Release(w5_COLLECTION* self);
void* W5_METHOD w5c_At(w5_COLLECTION* self, int32_t index);
int32_t W5_METHOD w5c_AtDelete(w5_COLLECTION* self, int32_t index);
int32_t W5_METHOD w5c_AtFree(w5_COLLECTION* self, int32_t index);
int32_t W5_METHOD w5c_AtInsert(w5_COLLECTION* self, int32_t index, void* item);
int32_t W5_METHOD w5c_AtPut(w5_COLLECTION* self, int32_t index, void* item);
int32_t W5_METHOD w5c_DeleteItem(w5_COLLECTION* self, void* item);
void W5_METHOD w5c_DeleteAll(w5_COLLECTION* self);
int32_t W5_METHOD w5c_IndexOf(w5_COLLECTION* self, void* item);
int32_t W5_METHOD w5c_Insert(w5_COLLECTION* self, void* item);  // the new index, -1 when full
int32_t W5_METHOD w5c_Swap(w5_COLLECTION* self, int32_t i, int32_t j);
int32_t W5_METHOD w5c_IsIndexValid(w5_COLLECTION* self, int32_t index);
void W5_METHOD w5c_FreeAll(w5_COLLECTION* self);
int32_t W5_METHOD w5c_FreeItem(w5_COLLECTION* self, void* item);
void* W5_METHOD w5c_GetByNameA(w5_COLLECTION* self, const char* name);
void* W5_METHOD w5c_GetByNameW(w5_COLLECTION* self, const wchar_t* name);

// w5_interface's own methods and constructor (thiscall, as the platform's
// compiler makes constructors).
int32_t W5_METHOD w5i_AddRef(w5_interface* self);
int32_t W5_METHOD w5i_Release(w5_interface* self);
w5_interface* __attribute__((thiscall)) w5i_Construct(w5_interface* self);
// w5_COLLECTION's constructor (capacity, growth) on memory the caller provides.
w5_COLLECTION* __attribute__((thiscall)) w5c_Construct(w5_COLLECTION* self, int32_t capacity, int32_t growth);
// ~w5_COLLECTION: frees the items (with ItemFree) and the array, not the object.
// A plug-in holding a collection by value calls it by its exported name.
void __attribute__((thiscall)) w5c_Destruct(w5_COLLECTION* self);
// Slot 3, the deleting destructor the platform's compiler calls for `delete c`
// (object in ECX, `flags` on the stack, callee removes it). Destroys; with
// bit 0 frees the object; with bit 1 (`delete[]`) the count of an array sits
// in the 4 bytes before `self`, every element is destroyed and the array
// freed from that count on. Returns what it was given (the array: its count).
// Objects and arrays live in the process heap, where the runtime of the
// platform's compiler puts what a plug-in makes with `new`.
void* __attribute__((thiscall)) w5c_DeletingDestructor(w5_COLLECTION* self, uint32_t flags);

// CreateCollection of the two older interfaces (object pointer unused).
W5_COLLECTION* W5_METHOD w5o_CreateOldCollection(void* api);
}

extern const void* const kW5CollectionTable[kColSlotCount];
extern const void* const kW5InterfaceTable[3];
extern const void* const kOldCollectionTable[kOldSlotCount];
