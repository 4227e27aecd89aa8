// Slot layout of the five host interfaces: the number of slots, the slots of
// the operations that do work, and for every slot the arguments it removes
// and what kind of method fills it. Shared with our test plug-ins, which call
// the tables the way a plug-in of the platform does. Written by
// scripts/host_api/gen_tables.py.
#pragma once
#include <cstdint>

// Indexes every per-interface array here and the host's object array. kHostInterfaceCount is the
// array length, not an interface. HostInterfaceFor maps API versions onto these in order: 0x8C and
// 0x8D both give kApi8D, and 0x93 gives kApi94.
enum HostInterface { kApi8B, kApi8D, kApi90, kApi94, kApi95, kHostInterfaceCount };

// How a slot behaves: a logging stub returning `value`, a stub filling a
// w5_GUID through the hidden result pointer (which comes right after the
// object pointer), or an operation (stdcall, variadic cdecl, or returning a float).
enum SlotKind : uint8_t { kSlotStub, kSlotGuidStub, kSlotOperation, kSlotCdecl, kSlotFloat };
// One entry per slot. A slot's position in its kSlotsXX array is its index in the interface's
// method table, whose length host_api.cpp checks against the same totals as kSlotCount.
struct SlotInfo {
  // For kSlotCdecl this counts the fixed arguments before the ellipsis, which the caller removes
  // along with the variable part; LogFormatEx2 has 3, two ignored words and the format.
  uint8_t args;  // after the object pointer (for kSlotGuidStub also after the result pointer)
  // The positions named in kOperationSlots hold kSlotOperation, kSlotCdecl or kSlotFloat entries.
  // kSlotOperation entries also appear at positions that struct does not name, such as 21, 23 and
  // 24 in kSlots8B.
  SlotKind kind;
  // Read only for stubs. It is zero in most entries and -8 in a few. The non-zero exceptions are
  // slot 0 of the 8B and 8D tables (139, 141) and one zero-argument stub in each newer table (145
  // at 63, 148 at 68, 149 at 69).
  int32_t value;  // what a stub returns
};

// Equal to the lengths of kSlots8B through kSlots95 below and to the table sizes asserted in
// host_api.cpp, so a slot added in one place must be added in all three.
constexpr int kSlotCount[kHostInterfaceCount] = {199, 208, 232, 239, 242};

// Slot of each operation per interface (-1: none); the first when several.
struct OperationSlots {
  // In HostInterface order: 171, 176, 43, 43, 43. Each of these entries removes one argument, the
  // text.
  int AddSlashA;
  // 93, 109, 44, 44, 44; one argument. In the 8B table it sits between GetPathFromFileW at 92 and
  // GetLANG at 94.
  int AddSlashW;
  // 196, 196, 226, 233, 236; three arguments. The 8B and 8D tables share the position, while
  // kSlots94 and kSlots95 place it 7 and 10 past kSlots90.
  int ConvertToAnsi;
  // 197, 197, 227, 234, 237: in every interface directly after ConvertToAnsi, with three
  // arguments.
  int ConvertToWide;
  // -1, -1, 42, 42, 42. Only the three newer interfaces have it, as a zero-argument operation.
  int CreateCollection;
  // 36, 35, -1, -1, -1: the counterpart of CreateCollection in 8B and 8D, with zero arguments.
  // Between those two tables it trades places with GetStaticRecord.
  int CreateOldCollection;
  // -1, -1, 76, 81, 82; four ignored arguments, returning 0 like Zero4.
  int False4;
  // 186, 191, 138, 143, 144; one argument, the w5_GUID to fill.
  int GetApplicationGuid;
  // 170, 175, 130, 135, 136; three arguments: which, buffer and size.
  int GetFolderA;
  // 91, 107, 66, 71, 72; three arguments, matching GetFolderA.
  int GetFolderW;
  // 94, 110, 2, 2, 2; one argument, the module.
  int GetLANG;
  // 177, 182, 46, 46, 46; two arguments, path and folder.
  int GetPathFromFileA;
  // 92, 108, 45, 45, 45; two arguments. In the newer tables it is directly before
  // GetPathFromFileA.
  int GetPathFromFileW;
  // -1, -1, 31, 31, 31; one argument, present only in the newer interfaces.
  int GetPlugin;
  // 180, 185, 28, 28, 28; two arguments, module and index.
  int GetPluginInfo;
  // 35, 204, 185, 192, 195; zero arguments. In 8D it is the last operation, at 204 of 208 slots,
  // while its old position 35 holds CreateOldCollection.
  int GetStaticRecord;
  // 144, 149, -1, -1, -1; two arguments. Like TextToGuidA, it exists only in 8B and 8D.
  int GuidToTextA;
  // 95, 111, 3, 3, 3; two arguments, module and number.
  int LGetString;
  // 16, 16, 4, 4, 4; three arguments: module, number and fallback.
  int LGetStringEx;
  // 151, 156, 117, 122, 123; a kSlotCdecl entry with one fixed argument, the format.
  int LogFormat;
  // -1, -1, 116, 121, 122: cdecl with two fixed arguments, directly before LogFormat in each newer
  // table.
  int LogFormatEx1;
  // 150, 155, -1, -1, -1: cdecl with three fixed arguments, directly before LogFormat in 8B and
  // 8D.
  int LogFormatEx2;
  // 3, 3, 65, 70, 71; two arguments, the ignored word and the text.
  int LogText;
  // 2, 2, 64, 69, 70; two ignored arguments, directly before LogText in every interface.
  int NoOp2;
  // 17, 17, 71, 76, 77; three ignored arguments.
  int NoOp3;
  // 181, 186, 136, 141, 142; four ignored arguments.
  int NoOp4;
  // 20, 20, 74, 79, 80: the one kSlotFloat entry in each table, with three arguments.
  int ReadSettingFloat;
  // 25, 25, 79, 84, 85; two arguments, GUID and path.
  int ReadSettingSize;
  // 18, 18, 72, 77, 78; four arguments: GUID, path, buffer and size.
  int ReadSettingString;
  // 33, 33, 14, 14, 14; four arguments: module, name, kind and description.
  int RegisterExtension;
  // 98, 114, 12, 12, 12; three arguments: module, name and icon GUID.
  int RegisterICON;
  // 1, 1, 10, 10, 10; one argument, the w5_FILETYPE.
  int RegisterTYPE;
  // 129, 134, 26, 26, 26; two arguments, module and condition.
  int SetLoadCondition;
  // 109, 121, -1, -1, -1; two arguments, present only in 8B and 8D.
  int TextToGuidA;
  // 19, 19, 73, 78, 79: directly after ReadSettingString in every interface, with three arguments.
  int WriteSettingString;
  // -1, -1, 143, 148, 149; zero arguments, present only in the newer interfaces.
  int Zero0;
  // 22, 22, 137, 142, 143; four ignored arguments. In the newer tables it sits between NoOp4 and
  // GetApplicationGuid.
  int Zero4;
};
// Rows follow HostInterface order and values follow the struct's field order, so each row lists 37
// positions. A value must point at an entry whose argument count matches the operation. For
// example, kOperationSlots[kApi8D].LGetString is 111, and kSlots8D[111] is {2, kSlotOperation, 0}:
// module and number after the object pointer.
constexpr OperationSlots kOperationSlots[kHostInterfaceCount] = {
    {171, 93, 196, 197, -1, 36, -1, 186, 170, 91, 94, 177, 92, -1, 180, 35, 144, 95, 16, 151, -1, 150, 3, 2, 17, 181, 20, 25, 18, 33, 98, 1, 129, 109, 19, -1, 22},
    {176, 109, 196, 197, -1, 35, -1, 191, 175, 107, 110, 182, 108, -1, 185, 204, 149, 111, 16, 156, -1, 155, 3, 2, 17, 186, 20, 25, 18, 33, 114, 1, 134, 121, 19, -1, 22},
    {43, 44, 226, 227, 42, -1, 76, 138, 130, 66, 2, 46, 45, 31, 28, 185, -1, 3, 4, 117, 116, -1, 65, 64, 71, 136, 74, 79, 72, 14, 12, 10, 26, -1, 73, 143, 137},
    {43, 44, 233, 234, 42, -1, 81, 143, 135, 71, 2, 46, 45, 31, 28, 192, -1, 3, 4, 122, 121, -1, 70, 69, 76, 141, 79, 84, 77, 14, 12, 10, 26, -1, 78, 148, 142},
    {43, 44, 236, 237, 42, -1, 82, 144, 136, 72, 2, 46, 45, 31, 28, 195, -1, 3, 4, 123, 122, -1, 71, 70, 77, 142, 80, 85, 78, 14, 12, 10, 26, -1, 79, 149, 143},
};

// Slot 0 is a zero-argument stub returning 139. Slots 1 to 3 are RegisterTYPE, NoOp2 and LogText.
// The cdecl pair sits at 150 (LogFormatEx2, three fixed arguments) and 151 (LogFormat, one).
// ConvertToAnsi and ConvertToWide at 196 and 197 precede the final one-argument stub at 198.
constexpr SlotInfo kSlots8B[199] = {
    {0, kSlotStub, 139}, {1, kSlotOperation, 0}, {2, kSlotOperation, 0}, {2, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {3, kSlotOperation, 0}, {3, kSlotOperation, 0},
    {4, kSlotOperation, 0}, {3, kSlotOperation, 0}, {3, kSlotFloat, 0}, {3, kSlotOperation, 0}, {4, kSlotOperation, 0}, {3, kSlotOperation, 0},
    {2, kSlotOperation, 0}, {2, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {4, kSlotOperation, 0}, {1, kSlotStub, 0}, {0, kSlotOperation, 0},
    {0, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {3, kSlotOperation, 0}, {2, kSlotOperation, 0}, {1, kSlotOperation, 0}, {1, kSlotOperation, 0}, {2, kSlotOperation, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {3, kSlotOperation, 0}, {1, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotOperation, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotOperation, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {2, kSlotOperation, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {2, kSlotOperation, 0}, {3, kSlotStub, 0},
    {3, kSlotCdecl, 0}, {1, kSlotCdecl, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotOperation, 0}, {1, kSlotOperation, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {2, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {2, kSlotOperation, 0}, {4, kSlotOperation, 0}, {4, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {3, kSlotOperation, 0}, {3, kSlotOperation, 0},
    {1, kSlotStub, 0},
};
// Apart from slot 0 returning 141, slots 0 to 35 match kSlots8B, though 35 now holds
// CreateOldCollection. Most operations from GetFolderW on sit later than in kSlots8B; RegisterICON
// moves from 98 to 114, for example. GetStaticRecord moves to the zero-argument operation at 204.
constexpr SlotInfo kSlots8D[208] = {
    {0, kSlotStub, 141}, {1, kSlotOperation, 0}, {2, kSlotOperation, 0}, {2, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {3, kSlotOperation, 0}, {3, kSlotOperation, 0},
    {4, kSlotOperation, 0}, {3, kSlotOperation, 0}, {3, kSlotFloat, 0}, {3, kSlotOperation, 0}, {4, kSlotOperation, 0}, {3, kSlotOperation, 0},
    {2, kSlotOperation, 0}, {2, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {4, kSlotOperation, 0}, {1, kSlotStub, 0}, {0, kSlotOperation, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {3, kSlotOperation, 0},
    {2, kSlotOperation, 0}, {1, kSlotOperation, 0}, {1, kSlotOperation, 0}, {2, kSlotOperation, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {3, kSlotOperation, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotOperation, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotOperation, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {2, kSlotOperation, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {2, kSlotOperation, 0}, {3, kSlotStub, 0}, {3, kSlotCdecl, 0},
    {1, kSlotCdecl, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotOperation, 0}, {1, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {2, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {2, kSlotOperation, 0},
    {4, kSlotOperation, 0}, {4, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotOperation, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {3, kSlotOperation, 0}, {3, kSlotOperation, 0},
    {1, kSlotStub, 0}, {2, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {0, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
};
// The describe-time operations come first: GetLANG, LGetString and LGetStringEx at 2 to 4, and
// RegisterTYPE, RegisterICON and RegisterExtension at 10, 12 and 14. The kSlotGuidStub entries are
// 15 and 16 with one argument and 27 with two, each also taking the hidden result pointer. Slots
// 24, 25, 29, 61 and 119 are stubs returning -8.
constexpr SlotInfo kSlots90[232] = {
    {0, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotOperation, 0}, {2, kSlotOperation, 0}, {3, kSlotOperation, 0}, {3, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotOperation, 0}, {3, kSlotStub, 0},
    {3, kSlotOperation, 0}, {1, kSlotStub, 0}, {4, kSlotOperation, 0}, {1, kSlotGuidStub, 0}, {1, kSlotGuidStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {0, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {3, kSlotStub, -8}, {3, kSlotStub, -8}, {2, kSlotOperation, 0}, {2, kSlotGuidStub, 0}, {2, kSlotOperation, 0}, {2, kSlotStub, -8},
    {1, kSlotStub, 0}, {1, kSlotOperation, 0}, {5, kSlotStub, 0}, {4, kSlotStub, 0}, {4, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {3, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {0, kSlotOperation, 0}, {1, kSlotOperation, 0}, {1, kSlotOperation, 0}, {2, kSlotOperation, 0}, {2, kSlotOperation, 0}, {3, kSlotStub, 0},
    {1, kSlotStub, 0}, {3, kSlotStub, 0}, {4, kSlotStub, 0}, {2, kSlotStub, 0}, {3, kSlotStub, 0}, {0, kSlotStub, 0},
    {2, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {2, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {0, kSlotStub, 0}, {2, kSlotStub, -8}, {1, kSlotStub, 0}, {0, kSlotStub, 145}, {2, kSlotOperation, 0}, {2, kSlotOperation, 0},
    {3, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {3, kSlotOperation, 0}, {3, kSlotOperation, 0},
    {4, kSlotOperation, 0}, {3, kSlotOperation, 0}, {3, kSlotFloat, 0}, {3, kSlotOperation, 0}, {4, kSlotOperation, 0}, {3, kSlotOperation, 0},
    {2, kSlotOperation, 0}, {2, kSlotOperation, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {2, kSlotOperation, 0}, {1, kSlotStub, 0}, {2, kSlotCdecl, 0}, {1, kSlotCdecl, 0}, {1, kSlotStub, 0}, {2, kSlotStub, -8},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {3, kSlotOperation, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {4, kSlotOperation, 0}, {4, kSlotOperation, 0},
    {1, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {2, kSlotOperation, 0}, {1, kSlotStub, 0}, {0, kSlotOperation, 0},
    {0, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {0, kSlotOperation, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {3, kSlotOperation, 0}, {3, kSlotOperation, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
};
// Matches kSlots90 for slots 0 to 61. Then come zero-argument stubs, putting the stub that returns
// 148 at 68 where kSlots90 has 145 at 63. The operations from NoOp2 to Zero0 sit 5 higher than in
// kSlots90, so the -8 stub at 119 there is at 124 here.
constexpr SlotInfo kSlots94[239] = {
    {0, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotOperation, 0}, {2, kSlotOperation, 0}, {3, kSlotOperation, 0}, {3, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotOperation, 0}, {3, kSlotStub, 0},
    {3, kSlotOperation, 0}, {1, kSlotStub, 0}, {4, kSlotOperation, 0}, {1, kSlotGuidStub, 0}, {1, kSlotGuidStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {0, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {3, kSlotStub, -8}, {3, kSlotStub, -8}, {2, kSlotOperation, 0}, {2, kSlotGuidStub, 0}, {2, kSlotOperation, 0}, {2, kSlotStub, -8},
    {1, kSlotStub, 0}, {1, kSlotOperation, 0}, {5, kSlotStub, 0}, {4, kSlotStub, 0}, {4, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {3, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {0, kSlotOperation, 0}, {1, kSlotOperation, 0}, {1, kSlotOperation, 0}, {2, kSlotOperation, 0}, {2, kSlotOperation, 0}, {3, kSlotStub, 0},
    {1, kSlotStub, 0}, {3, kSlotStub, 0}, {4, kSlotStub, 0}, {2, kSlotStub, 0}, {3, kSlotStub, 0}, {0, kSlotStub, 0},
    {2, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {2, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {0, kSlotStub, 0}, {2, kSlotStub, -8}, {0, kSlotStub, 0}, {0, kSlotStub, 0}, {0, kSlotStub, 0}, {0, kSlotStub, 0},
    {0, kSlotStub, 0}, {1, kSlotStub, 0}, {0, kSlotStub, 148}, {2, kSlotOperation, 0}, {2, kSlotOperation, 0}, {3, kSlotOperation, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {3, kSlotOperation, 0}, {3, kSlotOperation, 0}, {4, kSlotOperation, 0},
    {3, kSlotOperation, 0}, {3, kSlotFloat, 0}, {3, kSlotOperation, 0}, {4, kSlotOperation, 0}, {3, kSlotOperation, 0}, {2, kSlotOperation, 0},
    {2, kSlotOperation, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {2, kSlotOperation, 0},
    {1, kSlotStub, 0}, {2, kSlotCdecl, 0}, {1, kSlotCdecl, 0}, {1, kSlotStub, 0}, {2, kSlotStub, -8}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {3, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {4, kSlotOperation, 0}, {4, kSlotOperation, 0}, {1, kSlotOperation, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {2, kSlotOperation, 0}, {1, kSlotStub, 0}, {0, kSlotOperation, 0}, {0, kSlotOperation, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {0, kSlotOperation, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {3, kSlotOperation, 0},
    {3, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
};
// Matches kSlots90 for slots 0 to 62, including its one-argument stub at 62. Five zero-argument
// stubs and one one-argument stub follow, so the stub returning 149 sits at 69. The operations
// from NoOp2 to Zero0 sit 6 higher than in kSlots90.
constexpr SlotInfo kSlots95[242] = {
    {0, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotOperation, 0}, {2, kSlotOperation, 0}, {3, kSlotOperation, 0}, {3, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotOperation, 0}, {3, kSlotStub, 0},
    {3, kSlotOperation, 0}, {1, kSlotStub, 0}, {4, kSlotOperation, 0}, {1, kSlotGuidStub, 0}, {1, kSlotGuidStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {0, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {3, kSlotStub, -8}, {3, kSlotStub, -8}, {2, kSlotOperation, 0}, {2, kSlotGuidStub, 0}, {2, kSlotOperation, 0}, {2, kSlotStub, -8},
    {1, kSlotStub, 0}, {1, kSlotOperation, 0}, {5, kSlotStub, 0}, {4, kSlotStub, 0}, {4, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {3, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {0, kSlotOperation, 0}, {1, kSlotOperation, 0}, {1, kSlotOperation, 0}, {2, kSlotOperation, 0}, {2, kSlotOperation, 0}, {3, kSlotStub, 0},
    {1, kSlotStub, 0}, {3, kSlotStub, 0}, {4, kSlotStub, 0}, {2, kSlotStub, 0}, {3, kSlotStub, 0}, {0, kSlotStub, 0},
    {2, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {2, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {0, kSlotStub, 0}, {2, kSlotStub, -8}, {1, kSlotStub, 0}, {0, kSlotStub, 0}, {0, kSlotStub, 0}, {0, kSlotStub, 0},
    {0, kSlotStub, 0}, {0, kSlotStub, 0}, {1, kSlotStub, 0}, {0, kSlotStub, 149}, {2, kSlotOperation, 0}, {2, kSlotOperation, 0},
    {3, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {3, kSlotOperation, 0}, {3, kSlotOperation, 0},
    {4, kSlotOperation, 0}, {3, kSlotOperation, 0}, {3, kSlotFloat, 0}, {3, kSlotOperation, 0}, {4, kSlotOperation, 0}, {3, kSlotOperation, 0},
    {2, kSlotOperation, 0}, {2, kSlotOperation, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {2, kSlotOperation, 0}, {1, kSlotStub, 0}, {2, kSlotCdecl, 0}, {1, kSlotCdecl, 0}, {1, kSlotStub, 0}, {2, kSlotStub, -8},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {3, kSlotOperation, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {4, kSlotOperation, 0}, {4, kSlotOperation, 0},
    {1, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {2, kSlotOperation, 0}, {1, kSlotStub, 0}, {0, kSlotOperation, 0},
    {0, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0}, {0, kSlotOperation, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0}, {3, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0}, {2, kSlotStub, 0},
    {2, kSlotStub, 0}, {2, kSlotStub, 0}, {3, kSlotOperation, 0}, {3, kSlotOperation, 0}, {1, kSlotStub, 0}, {1, kSlotStub, 0},
    {1, kSlotStub, 0}, {1, kSlotStub, 0},
};
// Indexed by HostInterface, then by a slot number below that interface's kSlotCount.
// kSlotInfo[kApi90][117] is {1, kSlotCdecl, 0}: LogFormat, with the format as its one fixed
// argument.
constexpr const SlotInfo* kSlotInfo[kHostInterfaceCount] = {kSlots8B, kSlots8D, kSlots90, kSlots94, kSlots95};
