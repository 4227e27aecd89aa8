// The five host interface objects and their method tables.
#include "plugins/api/api.h"
#include "plugins/api/operations.h"
#include "plugins/api/stub_list.h"

#define W5_SLOT(f) reinterpret_cast<const void*>(&f)
#include "plugins/api/slot_tables.inc"

static_assert(sizeof(kTable8B) / sizeof(void*) == 199, "W5_API8B has 199 slots");
static_assert(sizeof(kTable8D) / sizeof(void*) == 208, "W5_API8D has 208 slots");
static_assert(sizeof(kTable90) / sizeof(void*) == 232, "W5_API90 has 232 slots");
static_assert(sizeof(kTable94) / sizeof(void*) == 239, "W5_API94 has 239 slots");
static_assert(sizeof(kTable95) / sizeof(void*) == 242, "W5_API95 has 242 slots");

namespace {

// A bare object holding only its table pointer (the newer three derive from
// w5_API and their exported class, neither of which adds data).
struct HostObject {
  const void* const* Table;
};

// Static: a plug-in that keeps its pointer past teardown still finds an object.
HostObject g_objects[kHostInterfaceCount] = {{kTable8B}, {kTable8D}, {kTable90}, {kTable94}, {kTable95}};

}  // namespace

HostInterface HostInterfaceFor(uint32_t apiVersion) {
  if (apiVersion <= 0x8B) return kApi8B;
  if (apiVersion <= 0x8D) return kApi8D;
  if (apiVersion <= 0x92) return kApi90;
  if (apiVersion <= 0x94) return kApi94;
  return kApi95;
}

void* HostInterfaceObject(HostInterface which) { return &g_objects[which]; }

void* HostApiObject(uint32_t apiVersion) { return HostInterfaceObject(HostInterfaceFor(apiVersion)); }
