/*
 * Implements a growable array of untyped pointers that plug-ins reach only through three function
 * tables. kW5CollectionTable serves w5_COLLECTION, kW5InterfaceTable serves a bare
 * reference-counted w5_interface, and kOldCollectionTable serves W5_COLLECTION, which owns an
 * inner w5_COLLECTION and forwards each call to it. Every object starts with RefCount 1, and at
 * zero Release calls the object's own DeleteThis slot. For w5_COLLECTION that slot runs the
 * deleting destructor, which destructs the object and then frees it on the process heap. ItemFree,
 * when set, runs in AtFree, FreeItem, FreeAll and Destruct, but not in AtDelete, DeleteItem or
 * DeleteAll.
 */
#include "plugins/api/w5_collection.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

// Admits 0..Count-1 only. AtInsert does its own check, which also accepts Count as the append
// position.
bool Valid(const w5_COLLECTION* c, int32_t index) { return index >= 0 && index < c->Count; }

// Makes room for one more item. False when the capacity cannot grow.
bool Grow(w5_COLLECTION* c) {
  // With Growth 0 the capacity is fixed, so a full collection rejects every insert.
  if (c->Count < c->Capacity) return true;
  if (c->Growth <= 0 || c->Capacity >= kCollectionMaxCapacity) return false;
  // The 64-bit sum avoids int32 overflow before the clamp. For example, Capacity 10 and Growth 10
  // give a new capacity of 20.
  int64_t wanted = int64_t(c->Capacity) + c->Growth;
  int32_t capacity = wanted > kCollectionMaxCapacity ? kCollectionMaxCapacity : int32_t(wanted);
  // The old array is freed only after a successful copy, so when calloc fails the collection is
  // left unchanged.
  void** items = static_cast<void**>(calloc(size_t(capacity), sizeof(void*)));
  if (!items) return false;
  if (c->Count) memcpy(items, c->Items, size_t(c->Count) * sizeof(void*));
  free(c->Items);
  c->Items = items;
  c->Capacity = capacity;
  return true;
}

}  // namespace

extern "C" {

// Constructs in place in storage the caller provides. Capacity is clamped to
// 0..kCollectionMaxCapacity and a negative growth becomes 0, so capacity 0 with growth 0 yields a
// collection that never accepts an item.
w5_COLLECTION* __attribute__((thiscall)) w5c_Construct(w5_COLLECTION* c, int32_t capacity, int32_t growth) {
  if (capacity < 0) capacity = 0;
  if (capacity > kCollectionMaxCapacity) capacity = kCollectionMaxCapacity;
  c->Table = kW5CollectionTable;
  c->RefCount = 1;
  c->ItemFree = nullptr;
  c->Growth = growth < 0 ? 0 : growth;
  c->Capacity = capacity;
  c->Items = capacity ? static_cast<void**>(calloc(size_t(capacity), sizeof(void*))) : nullptr;
  c->Count = 0;
  // Out of memory: an empty collection that grows on the first insert.
  if (capacity && !c->Items) c->Capacity = 0;
  return c;
}

w5_COLLECTION* W5_METHOD w5c_Create(int32_t capacity, int32_t growth) {
  // The process heap: the deleting destructor frees there, also what a plug-in's `new` made.
  auto* c = static_cast<w5_COLLECTION*>(HeapAlloc(GetProcessHeap(), 0, sizeof(w5_COLLECTION)));
  if (!c) return nullptr;
  w5c_Construct(c, capacity, growth);
  // Construct reports a failed allocation only by leaving Items null, so this check turns that
  // case into a null result.
  if (capacity > 0 && !c->Items) {
    HeapFree(GetProcessHeap(), 0, c);
    return nullptr;
  }
  return c;
}

// Dispatches through the table rather than calling directly, so a table holding another destructor
// is honoured. Flag 1 asks that destructor to free the memory as well.
void W5_METHOD w5c_DeleteThis(w5_COLLECTION* self) {
  // Through the table, as the platform does: slot 3 with deletion.
  using DeletingDestructor = void*(__attribute__((thiscall)) *)(w5_COLLECTION*, uint32_t);
  reinterpret_cast<DeletingDestructor>(const_cast<void*>(self->Table[kColDestructor]))(self, 1);
}

int32_t W5_METHOD w5c_AddRef(w5_COLLECTION* self) { return ++self->RefCount; }

int32_t W5_METHOD w5c_Release(w5_COLLECTION* self) {
  if (--self->RefCount > 0) return self->RefCount;
  using DeleteThis = void(W5_METHOD*)(w5_COLLECTION*);
  reinterpret_cast<DeleteThis>(const_cast<void*>(self->Table[kColDeleteThis]))(self);
  return 0;
}

// Resets Count and Capacity, so a second Destruct calls ItemFree on nothing and frees a null
// pointer.
void __attribute__((thiscall)) w5c_Destruct(w5_COLLECTION* self) {
  if (self->ItemFree)
    for (int32_t i = 0; i < self->Count; ++i) self->ItemFree(self->Items[i]);
  free(self->Items);
  self->Items = nullptr;
  self->Count = self->Capacity = 0;
}

void* __attribute__((thiscall)) w5c_DeletingDestructor(w5_COLLECTION* self, uint32_t flags) {
  // Flag 2 selects the array form. The element count sits in the 32-bit word just before the first
  // element. With a count of 3, elements 2, 1 and 0 are destructed in that order, and flag 1 frees
  // the block starting at the count word.
  if (flags & 2) {
    uint32_t* count = reinterpret_cast<uint32_t*>(self) - 1;
    for (uint32_t i = *count; i > 0; --i) w5c_Destruct(self + (i - 1));  // last element first
    if (flags & 1) HeapFree(GetProcessHeap(), 0, count);
    return count;
  }
  w5c_Destruct(self);
  if (flags & 1) HeapFree(GetProcessHeap(), 0, self);
  return self;
}

// A null result cannot be told apart from a stored null item.
void* W5_METHOD w5c_At(w5_COLLECTION* self, int32_t index) { return Valid(self, index) ? self->Items[index] : nullptr; }

int32_t W5_METHOD w5c_AtDelete(w5_COLLECTION* self, int32_t index) {
  if (!Valid(self, index)) return 0;
  // Shifts the tail left by one. With Count 5 and index 1, this moves items 2..4 and then clears
  // the slot left empty at the end.
  memmove(self->Items + index, self->Items + index + 1, size_t(self->Count - index - 1) * sizeof(void*));
  self->Items[--self->Count] = nullptr;
  return 1;
}

int32_t W5_METHOD w5c_AtFree(w5_COLLECTION* self, int32_t index) {
  if (!Valid(self, index)) return 0;
  // The item is read before AtDelete shifts over its slot.
  void* item = self->Items[index];
  if (self->ItemFree) self->ItemFree(item);
  return w5c_AtDelete(self, index);
}

int32_t W5_METHOD w5c_AtInsert(w5_COLLECTION* self, int32_t index, void* item) {
  // Grow runs before the shift, so a slot beyond Count is available. With Count 4 and index 1,
  // three pointers move right by one.
  if (index < 0 || index > self->Count || !Grow(self)) return 0;
  memmove(self->Items + index + 1, self->Items + index, size_t(self->Count - index) * sizeof(void*));
  self->Items[index] = item;
  ++self->Count;
  return 1;
}

int32_t W5_METHOD w5c_AtPut(w5_COLLECTION* self, int32_t index, void* item) {
  if (!Valid(self, index)) return 0;
  self->Items[index] = item;
  return 1;
}

// Matches by pointer identity and returns the first match. The -1 it returns for a missing item
// makes AtDelete reject the request and return 0.
int32_t W5_METHOD w5c_IndexOf(w5_COLLECTION* self, void* item) {
  for (int32_t i = 0; i < self->Count; ++i)
    if (self->Items[i] == item) return i;
  return -1;
}

int32_t W5_METHOD w5c_DeleteItem(w5_COLLECTION* self, void* item) {
  return w5c_AtDelete(self, w5c_IndexOf(self, item));
}

// Only forgets the items: ItemFree is not called and the array keeps its capacity.
void W5_METHOD w5c_DeleteAll(w5_COLLECTION* self) { self->Count = 0; }

int32_t W5_METHOD w5c_Insert(w5_COLLECTION* self, void* item) {
  // Returns the new last index, or -1 when the collection cannot grow.
  return w5c_AtInsert(self, self->Count, item) ? self->Count - 1 : -1;
}

int32_t W5_METHOD w5c_Swap(w5_COLLECTION* self, int32_t i, int32_t j) {
  // Both must be valid: reading an invalid one through At would store a
  // null pointer into the collection.
  if (!Valid(self, i) || !Valid(self, j)) return 0;
  void* a = w5c_At(self, i);
  self->Items[i] = w5c_At(self, j);
  self->Items[j] = a;
  return 1;
}

int32_t W5_METHOD w5c_IsIndexValid(w5_COLLECTION* self, int32_t index) { return Valid(self, index); }

// Unlike Destruct, keeps the array and its capacity for reuse.
void W5_METHOD w5c_FreeAll(w5_COLLECTION* self) {
  if (self->ItemFree)
    for (int32_t i = 0; i < self->Count; ++i) self->ItemFree(self->Items[i]);
  self->Count = 0;
}

int32_t W5_METHOD w5c_FreeItem(w5_COLLECTION* self, void* item) {
  // Removes only the first occurrence, and calls ItemFree only if the item was found. Any
  // duplicates stay in the collection.
  if (!w5c_DeleteItem(self, item)) return 0;
  if (self->ItemFree) self->ItemFree(item);
  return 1;
}

// Name lookups always return null.
void* W5_METHOD w5c_GetByNameA(w5_COLLECTION*, const char*) { return nullptr; }
void* W5_METHOD w5c_GetByNameW(w5_COLLECTION*, const wchar_t*) { return nullptr; }

int32_t W5_METHOD w5i_AddRef(w5_interface* self) { return ++self->RefCount; }

int32_t W5_METHOD w5i_Release(w5_interface* self) {
  if (--self->RefCount > 0) return self->RefCount;
  using DeleteThis = void(W5_METHOD*)(w5_interface*);
  // Slot 0 of kW5InterfaceTable is InterfaceDeleteThis, which uses free, so these objects need
  // malloc storage.
  reinterpret_cast<DeleteThis>(const_cast<void*>(self->Table[0]))(self);
  return 0;
}

}  // extern "C"

namespace {

void W5_METHOD InterfaceDeleteThis(w5_interface* self) { free(self); }

// The older collection forwards to its inner w5_COLLECTION.
void W5_METHOD OldDestroy(W5_COLLECTION* self) {
  // Count is cleared first so that the inner destructor calls no ItemFree. Release then drops the
  // one reference taken at creation.
  w5c_DeleteAll(self->Inner);
  w5c_Release(self->Inner);
  free(self);
}
int32_t W5_METHOD OldAddRef(W5_COLLECTION* self) { return ++self->RefCount; }
int32_t W5_METHOD OldRelease(W5_COLLECTION* self) {
  if (--self->RefCount > 0) return self->RefCount;
  OldDestroy(self);
  return 0;
}
int32_t W5_METHOD OldCount(W5_COLLECTION* self) { return self->Inner->Count; }
void* W5_METHOD OldAt(W5_COLLECTION* self, int32_t i) { return w5c_At(self->Inner, i); }
int32_t W5_METHOD OldAtDelete(W5_COLLECTION* self, int32_t i) { return w5c_AtDelete(self->Inner, i); }
int32_t W5_METHOD OldAtInsert(W5_COLLECTION* self, int32_t i, void* item) { return w5c_AtInsert(self->Inner, i, item); }
int32_t W5_METHOD OldAtPut(W5_COLLECTION* self, int32_t i, void* item) { return w5c_AtPut(self->Inner, i, item); }
int32_t W5_METHOD OldDeleteItem(W5_COLLECTION* self, void* item) { return w5c_DeleteItem(self->Inner, item); }
void W5_METHOD OldDeleteAll(W5_COLLECTION* self) { w5c_DeleteAll(self->Inner); }
int32_t W5_METHOD OldIndexOf(W5_COLLECTION* self, void* item) { return w5c_IndexOf(self->Inner, item); }
int32_t W5_METHOD OldInsert(W5_COLLECTION* self, void* item) { return w5c_Insert(self->Inner, item); }
int32_t W5_METHOD OldSwap(W5_COLLECTION* self, int32_t i, int32_t j) { return w5c_Swap(self->Inner, i, j); }
// Keeps only the low byte. Valid yields 0 or 1, so the result stays 0 or 1.
int32_t W5_METHOD OldIsIndexValid(W5_COLLECTION* self, int32_t i) { return w5c_IsIndexValid(self->Inner, i) & 0xFF; }
int32_t W5_METHOD OldZero1(W5_COLLECTION*, uint32_t) { return 0; }
// The returned pointer goes stale once an insert grows the inner array.
void** W5_METHOD OldItems(W5_COLLECTION* self) { return self->Inner->Items; }
int32_t W5_METHOD OldZero0(W5_COLLECTION*) { return 0; }

}  // namespace

// Gives the object the interface table and one reference, and returns the same pointer.
extern "C" w5_interface* __attribute__((thiscall)) w5i_Construct(w5_interface* self) {
  self->Table = kW5InterfaceTable;
  self->RefCount = 1;
  return self;
}

extern "C" W5_COLLECTION* W5_METHOD w5o_CreateOldCollection(void*) {
  // Uses malloc because OldDestroy releases the object with free. The argument is ignored.
  auto* c = static_cast<W5_COLLECTION*>(malloc(sizeof(W5_COLLECTION)));
  if (!c) return nullptr;
  // The inner collection starts at capacity 10 and grows by 10. If it cannot be created, nothing
  // is returned.
  c->Inner = w5c_Create(10, 10);
  if (!c->Inner) {
    free(c);
    return nullptr;
  }
  c->Table = kOldCollectionTable;
  c->RefCount = 1;
  return c;
}

#define W5_SLOT(f) reinterpret_cast<const void*>(&f)
// Order here is slot order. w5c_DeleteThis and w5c_Release index this table by kColDestructor and
// kColDeleteThis, so those positions must hold the matching functions.
const void* const kW5CollectionTable[kColSlotCount] = {
    W5_SLOT(w5c_DeleteThis), W5_SLOT(w5c_AddRef),     W5_SLOT(w5c_Release),     W5_SLOT(w5c_DeletingDestructor),
    W5_SLOT(w5c_At),         W5_SLOT(w5c_AtDelete),   W5_SLOT(w5c_AtFree),      W5_SLOT(w5c_AtInsert),
    W5_SLOT(w5c_AtPut),      W5_SLOT(w5c_DeleteItem), W5_SLOT(w5c_DeleteAll),   W5_SLOT(w5c_IndexOf),
    W5_SLOT(w5c_Insert),     W5_SLOT(w5c_Swap),       W5_SLOT(w5c_IsIndexValid), W5_SLOT(w5c_FreeAll),
    W5_SLOT(w5c_FreeItem),   W5_SLOT(w5c_GetByNameA), W5_SLOT(w5c_GetByNameW)};

const void* const kW5InterfaceTable[3] = {W5_SLOT(InterfaceDeleteThis), W5_SLOT(w5i_AddRef), W5_SLOT(w5i_Release)};

// OldZero1 fills two adjacent slots, and each wrapper forwards to Inner.
const void* const kOldCollectionTable[kOldSlotCount] = {
    W5_SLOT(OldDestroy),    W5_SLOT(OldAddRef),     W5_SLOT(OldRelease),      W5_SLOT(OldCount),
    W5_SLOT(OldAt),         W5_SLOT(OldAtDelete),   W5_SLOT(OldAtInsert),     W5_SLOT(OldAtPut),
    W5_SLOT(OldDeleteItem), W5_SLOT(OldDeleteAll),  W5_SLOT(OldIndexOf),      W5_SLOT(OldInsert),
    W5_SLOT(OldSwap),       W5_SLOT(OldIsIndexValid), W5_SLOT(OldZero1),      W5_SLOT(OldZero1),
    W5_SLOT(OldItems),      W5_SLOT(OldZero0)};
