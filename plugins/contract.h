// The entry contract of the products' plug-ins: what tessary requires of a
// ".w5p" library and what it hands to it. Shared by the probe, the script
// command that runs a plug-in's action and our own test plug-ins, so it holds
// no code and needs nothing but <cstdint>.
//
// Order of one description: kRequestApiVersion (and kRequestApiVersionAgain
// when the first answer is 0), attach, the describing requests, detach. A
// scripted run sends the API-version request and the run request only.
#pragma once
#include <cstddef>
#include <cstdint>

// The one export, looked up by this name. Standard Windows calling convention
// (the callee removes the three arguments); 32-bit arguments and result.
typedef uint32_t(__attribute__((stdcall)) * W5DLLFuncPtr)(uint32_t request, uintptr_t argument1, uintptr_t argument2);
constexpr char kW5DLLFuncName[] = "W5DLLFunc";

// A plug-in that answers 0 to kRequestApiVersion is asked every later request
// with this added (the second request-code space).
constexpr uint32_t kExtendedRequestOffset = 0x1000;

enum W5Request : uint32_t {
  kRequestApiVersion = 0x10,       // (0, 0) -> API version, 0 when not answered
  kRequestApiVersionAgain = 0x1010,  // (0, 0) asked once more after a 0
  // The codes below get kExtendedRequestOffset added for extended plug-ins.
  kRequestAttach = 0x01,       // (host API object, module handle)
  kRequestDetach = 0x02,       // (the same host API object, 0)
  kRequestVersionText = 0x20,  // (small buffer, emptied, 0) -> non-zero when written
  kRequestDescription = 0x21,  // (small buffer, emptied, 0) -> non-zero when written
  kRequestDetails = 0x22,      // (large buffer, emptied, 0); answer and text unused
  kRequestIdentity = 0x23,     // (16-byte buffer, 0): the plug-in writes its w5_GUID
  kRequestTextByKind = 0x24,   // (large buffer, kind) -> non-zero when written;
                               // (action parameter, kTextKindRunAction) runs the action
};

// Argument 2 of kRequestTextByKind.
enum W5TextKind : uint32_t {
  kTextKindDependencies = 1,  // dependency text (file elements of a plug-in list)
  kTextKindModuleName = 3,    // name of the module the plug-in implements
  kTextKindRequires = 4,      // condition list
  kTextKindRunAction = 5,     // run the scripted action; argument 1 is its parameter
};

// Buffer sizes in wide characters (kIdentityBytes in bytes).
constexpr size_t kSmallBufferChars = 512;
constexpr size_t kLargeBufferChars = 16384;
constexpr size_t kIdentityBytes = 16;

// The request code as sent to a plug-in of the given code space.
constexpr uint32_t RequestCode(uint32_t request, bool extended) {
  return extended ? request + kExtendedRequestOffset : request;
}
