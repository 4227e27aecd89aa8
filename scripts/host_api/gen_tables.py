#!/usr/bin/env python3
"""Writes the host API slot tables, slot layout and stub units into plugins/api/.

Usage: gen_tables.py plugins/api exports.json
The output is committed; rerun only when a slot changes, then gen_exports.py.
Stub lines are placed so that the rows with fixed lines keep them."""
import os, sys
OUT = sys.argv[1]

# ---- operations: C name -> (args, kind) ; kind: op (stdcall), cdecl, float
OPS = {
 'GetLANG': (1,'op'), 'LGetString': (2,'op'), 'LGetStringEx': (3,'op'), 'RegisterTYPE': (1,'op'),
 'RegisterICON': (3,'op'), 'RegisterExtension': (4,'op'), 'SetLoadCondition': (2,'op'),
 'GetPluginInfo': (2,'op'), 'GetPlugin': (1,'op'), 'CreateCollection': (0,'op'), 'CreateOldCollection': (0,'op'),
 'AddSlashA': (1,'op'), 'AddSlashW': (1,'op'), 'GetPathFromFileW': (2,'op'), 'GetPathFromFileA': (2,'op'),
 'LogText': (2,'op'), 'LogFormat': (1,'cdecl'), 'LogFormatEx1': (2,'cdecl'), 'LogFormatEx2': (3,'cdecl'),
 'GetFolderW': (3,'op'), 'GetFolderA': (3,'op'), 'GuidToTextA': (2,'op'), 'TextToGuidA': (2,'op'),
 'ConvertToAnsi': (3,'op'), 'ConvertToWide': (3,'op'), 'ReadSettingString': (4,'op'),
 'WriteSettingString': (3,'op'), 'ReadSettingSize': (2,'op'), 'ReadSettingFloat': (3,'float'),
 'GetApplicationGuid': (1,'op'), 'GetStaticRecord': (0,'op'), 'NoOp2': (2,'op'), 'NoOp3': (3,'op'),
 'NoOp4': (4,'op'), 'Zero4': (4,'op'), 'False4': (4,'op'), 'Zero0': (0,'op'),
}

OPS90 = {2:'GetLANG',3:'LGetString',4:'LGetStringEx',70:'LGetStringEx',10:'RegisterTYPE',12:'RegisterICON',
 14:'RegisterExtension',26:'SetLoadCondition',28:'GetPluginInfo',141:'GetPluginInfo',31:'GetPlugin',
 42:'CreateCollection',43:'AddSlashA',44:'AddSlashW',45:'GetPathFromFileW',46:'GetPathFromFileA',65:'LogText',
 117:'LogFormat',116:'LogFormatEx1',66:'GetFolderW',130:'GetFolderA',226:'ConvertToAnsi',227:'ConvertToWide',
 72:'ReadSettingString',73:'WriteSettingString',79:'ReadSettingSize',74:'ReadSettingFloat',138:'GetApplicationGuid',
 185:'GetStaticRecord',64:'NoOp2',78:'NoOp2',114:'NoOp2',71:'NoOp3',75:'NoOp3',77:'NoOp3',136:'NoOp4',137:'Zero4',
 76:'False4',143:'Zero0',144:'Zero0'}
OPS8B = {94:'GetLANG',95:'LGetString',16:'LGetStringEx',1:'RegisterTYPE',98:'RegisterICON',33:'RegisterExtension',
 129:'SetLoadCondition',180:'GetPluginInfo',36:'CreateOldCollection',171:'AddSlashA',93:'AddSlashW',
 92:'GetPathFromFileW',177:'GetPathFromFileA',3:'LogText',151:'LogFormat',150:'LogFormatEx2',91:'GetFolderW',
 170:'GetFolderA',144:'GuidToTextA',109:'TextToGuidA',196:'ConvertToAnsi',197:'ConvertToWide',18:'ReadSettingString',
 19:'WriteSettingString',25:'ReadSettingSize',20:'ReadSettingFloat',186:'GetApplicationGuid',35:'GetStaticRecord',
 2:'NoOp2',24:'NoOp2',148:'NoOp2',17:'NoOp3',21:'NoOp3',23:'NoOp3',181:'NoOp4',22:'Zero4',182:'Zero4'}
OPS8D = {110:'GetLANG',111:'LGetString',16:'LGetStringEx',1:'RegisterTYPE',114:'RegisterICON',33:'RegisterExtension',
 134:'SetLoadCondition',185:'GetPluginInfo',199:'GetPluginInfo',35:'CreateOldCollection',176:'AddSlashA',
 109:'AddSlashW',108:'GetPathFromFileW',182:'GetPathFromFileA',3:'LogText',156:'LogFormat',155:'LogFormatEx2',
 107:'GetFolderW',175:'GetFolderA',149:'GuidToTextA',121:'TextToGuidA',196:'ConvertToAnsi',197:'ConvertToWide',
 18:'ReadSettingString',19:'WriteSettingString',25:'ReadSettingSize',20:'ReadSettingFloat',191:'GetApplicationGuid',
 204:'GetStaticRecord',2:'NoOp2',24:'NoOp2',153:'NoOp2',17:'NoOp3',21:'NoOp3',23:'NoOp3',186:'NoOp4',22:'Zero4',
 187:'Zero4'}

# ---- named methods of the newer interfaces: slot90 -> (name, unit, args, kind, ret)
# kind: stub, guid (zero GUID through the hidden pointer)
NAMED = {
 0:('GetVersion','api_misc',0,'stub',0), 1:('InitLanguage','api_misc',1,'stub',0),
 5:('w5_ASSERT','api_misc',3,'stub',0), 6:('LoadCache','api_misc',1,'stub',0), 7:('SaveCache','api_misc',1,'stub',0),
 8:('SaveFiletypeConfig','api_misc',1,'stub',0), 9:('LoadFiletypeConfig','api_misc',1,'stub',0),
 11:('RegisterICONByNumbers','api_misc',3,'stub',0), 13:('RegisterExtensionObject','api_misc',1,'stub',0),
 15:('GetFileType','api_misc',1,'guid',0), 16:('GetFileTypeByFullName','api_misc',1,'guid',0),
 17:('GetFileTypeInfo','api_misc',2,'stub',0), 18:('GetFileTypeByIndex','api_misc',2,'stub',0),
 19:('GetImageList','api_misc',0,'stub',0), 20:('EnumExtensions','api_misc',2,'stub',0),
 21:('GetExtensionInfo','api_misc',2,'stub',0), 22:('CreateExtension','api_misc',1,'stub',0),
 23:('GetExtension','api_misc',1,'stub',0), 24:('Triangulate2d','api_math',3,'stub',-8),
 25:('Triangulate','api_math',3,'stub',-8), 27:('GetFileTypeEx','api_misc',2,'guid',0),
 29:('QueryFormatInfo','api_misc',2,'stub',-8), 30:('GetPluginByName','api_misc',1,'stub',0),
 32:('BaryCoords','api_math',5,'stub',0), 33:('FaceNormal','api_math',4,'stub',0), 34:('FaceABCD','api_math',4,'stub',0),
 35:('FlipBytes','api_util',2,'stub',0), 36:('AddNotifyCALLBACK','api_misc',2,'stub',0),
 37:('RemoveNotifyCALLBACK','api_misc',1,'stub',0), 38:('LoadPlugin','api_misc',1,'stub',0),
 39:('CreatePicture','api_util',3,'stub',0), 40:('SortFileTypes','api_misc',1,'stub',0),
 41:('CreateSortedCollection','api_util',1,'stub',0), 47:('GetSiblingFile','api_util',3,'stub',0),
 48:('CreateMEM','api_util',1,'stub',0), 49:('CreateARRAY2D','api_util',3,'stub',0),
 50:('CreateARRAY3D','api_util',4,'stub',0), 51:('CreateStreamW','api_util',2,'stub',0),
 52:('TriBoxOverlap','api_math',3,'stub',0), 53:('CreateParams','api_util',0,'stub',0),
 54:('CreateStreamA','api_util',2,'stub',0), 55:('CreateSceneW','api_util',1,'stub',0),
 56:('CreateSceneA','api_util',1,'stub',0), 57:('CreateSceneEx','api_util',2,'stub',0),
 58:('GetPropNameW','api_misc',1,'stub',0), 59:('GetPropNameA','api_misc',1,'stub',0),
 60:('GetSysHeapObject','api_misc',0,'stub',0), 61:('OnError','api_misc',2,'stub',-8),
 62:('RegisterType','api_misc',1,'stub',0),
}
NOTES = {100:('api_reg','SetRegistryHandler'),101:('api_reg','RemoveRegistryHandler'),102:('api_reg','KeepGoing'),
 103:('api_reg','Interrupt'),150:('api','STR_Compare'),151:('api','STR_Done')}
UNIT_ARGS = {'api_misc':1,'api_util':2,'api_math':3,'api_reg':3,'api':1}

def unnamed90_unit(s):
    if 67 <= s <= 69: return 'api_misc'
    if 80 <= s <= 99: return 'api_util'
    if 100 <= s <= 113: return 'api_reg'
    if s == 119: return 'api_math'
    if 115 <= s <= 129: return 'api_misc'
    if 131 <= s <= 142: return 'api_misc'
    if 145 <= s <= 184: return 'api'
    if 186 <= s <= 205: return 'api_math'
    if 206 <= s <= 225: return 'api_util'
    return 'api'

def older_unit(s):
    if s < 100: return 'api_misc'
    if s < 140: return 'api_util'
    if s < 160: return 'api_math'
    if s < 175: return 'api_reg'
    return 'api'

class Stub:
    def __init__(s, cname, unit, args, kind, ret, note=None):
        s.cname, s.unit, s.args, s.kind, s.ret, s.note = cname, unit, args, kind, ret, note

stubs = []  # all stub definitions
def mkstub(*a, **k):
    st = Stub(*a, **k); stubs.append(st); return st

# newer logical sequence (95 numbering): entries (present set, item) item = ('op',name) or Stub
newer = []
common = {}
for s in range(232):
    if s in OPS90: common[s] = ('op', OPS90[s])
    elif s in NAMED:
        n, u, a, k, r = NAMED[s]
        common[s] = mkstub('w5s_' + n, u, a, k, r)
    elif s == 63:
        common[s] = 'version'
    elif s in NOTES:
        u, note = NOTES[s]
        common[s] = mkstub('w5s_G90_%d' % s, u, UNIT_ARGS[u], 'stub', 0, note)
    elif s == 119:
        common[s] = mkstub('w5s_G90_119', 'api_math', 2, 'stub', -8)
    else:
        u = unnamed90_unit(s)
        common[s] = mkstub('w5s_G90_%d' % s, u, UNIT_ARGS[u], 'stub', 0)
ALL = {'90','94','95'}
for s in range(62): newer.append((ALL, common[s], s))
newer.append(({'95'}, mkstub('w5s_IsOptionRegistered', 'api_misc', 1, 'stub', 0), None))
for k in range(1, 6): newer.append(({'94','95'}, mkstub('w5s___stub_0%d' % k, 'api_misc', 0, 'stub', 0), None))
for s in range(62, 161): newer.append((ALL, common[s], s))
for k in range(2): newer.append(({'94','95'}, mkstub('w5s_G94_%d' % (166 + k), 'api', 1, 'stub', 0), None))
for s in range(161, 171): newer.append((ALL, common[s], s))
for k in range(2): newer.append(({'95'}, mkstub('w5s_G95_%d' % (179 + k), 'api', 1, 'stub', 0), None))
for s in range(171, 232): newer.append((ALL, common[s], s))
assert len(newer) == 242
versions = {v: mkstub('w5s_Version%s' % v, 'api_misc', 0, 'stub', r) for v, r in (('90',0x91),('94',0x94),('95',0x95))}

tables = {}
for iface in ('90','94','95'):
    t = []
    for present, item, s in newer:
        if iface not in present: continue
        if item == 'version': item = versions[iface]
        t.append(item)
    tables[iface] = t
assert len(tables['90']) == 232 and len(tables['94']) == 239 and len(tables['95']) == 242
def old_table(tag, count, ops, version):
    t = []
    for s in range(count):
        if s == 0: t.append(mkstub('w5s_Version%s' % tag, 'api_misc', 0, 'stub', version))
        elif s in ops: t.append(('op', ops[s]))
        else:
            u = older_unit(s)
            t.append(mkstub('w5s_%s_%d' % (tag, s), u, UNIT_ARGS[u], 'stub', 0))
    return t
tables['8B'] = old_table('8B', 199, OPS8B, 0x8B)
tables['8D'] = old_table('8D', 208, OPS8D, 0x8D)

# spot checks against the rows the design gives
def slot_of(iface, name):
    return [i for i, it in enumerate(tables[iface]) if (it == ('op', name)) or (isinstance(it, Stub) and it.cname == 'w5s_' + name)]
assert slot_of('94','RegisterType') == [67] and slot_of('95','RegisterType') == [68]
assert slot_of('94','LGetStringEx') == [4, 75] and slot_of('95','LGetStringEx') == [4, 76]
assert slot_of('94','GetStaticRecord') == [192] and slot_of('95','GetStaticRecord') == [195]
assert slot_of('94','ConvertToWide') == [234] and slot_of('95','ConvertToWide') == [237]
assert slot_of('95','Zero0') == [149, 150] and slot_of('94','GetPluginInfo') == [28, 146]
assert tables['94'][124].ret == -8 and tables['95'][125].ret == -8 and tables['90'][119].ret == -8
assert tables['95'][69].ret == 0x95 and tables['94'][68].ret == 0x94 and tables['90'][63].ret == 0x91
assert slot_of('95','LogFormatEx1') == [122] and slot_of('95','GetFolderA') == [136]

# ---- unit files
by_unit = {}
for st in stubs: by_unit.setdefault(st.unit, []).append(st)

def stub_line(st):
    if st.kind == 'guid': return 'W5_STUB_GUID(%s, %d)' % (st.cname, st.args)
    if st.note: return 'W5_STUB_NOTE(%s, %d, "%s")' % (st.cname, st.args, st.note)
    if st.ret: return 'W5_STUB_RETURN(%s, %d, %s)' % (st.cname, st.args, hex(st.ret) if st.ret > 0 else str(st.ret))
    return 'W5_STUB(%s, %d)' % (st.cname, st.args)

HEAD = ['// Host API methods that tessary does not implement, unit %s. Each logs a',
        '// dummy call with this unit and its own line number and returns what the',
        '// plug-ins expect of a missing service (0, false or none unless noted);',
        '// each removes exactly the arguments of its slot, whose count is part of',
        '// the plug-in platform\'s interface and must not change. One stub per line:',
        '// the line is what the trace reports, so keep existing lines in place.',
        '#include "plugins/api/stub_macros.h"',
        '#include "plugins/api/stub_list.h"',
        '',
        'namespace {',
        'const char kUnit[] = "%s";',
        '}  // namespace',
        '',
        'extern "C" {']
def write_unit(unit, fixed=None, extra_head=None):
    lst = list(by_unit[unit])
    lines = [h % unit if '%s' in h else h for h in HEAD]
    if fixed:
        names = {st.cname: st for st in lst}
        for cname in fixed.values(): lst.remove(names[cname])
        for ln in sorted(fixed):
            while len(lines) < ln - 1:
                lines.append(stub_line(lst.pop(0)))
            assert len(lines) == ln - 1, (unit, ln, len(lines))
            lines.append(stub_line(names[fixed[ln]]))
    for st in lst: lines.append(stub_line(st))
    lines.append('}  // extern "C"')
    with open(os.path.join(OUT, unit + '.cpp'), 'w') as f: f.write('\n'.join(lines) + '\n')
    return lines
misc_fixed = {15:'w5s_GetFileTypeEx', 190:'w5s_QueryFormatInfo', 197:'w5s_InitLanguage', 198:'w5s_GetVersion'}
# The line-15 row needs the header to end at line 14.
HEAD_MISC = HEAD[:]
assert len(HEAD) == 14
for unit in ('api_misc','api_util','api_math','api_reg','api'):
    write_unit(unit, misc_fixed if unit == 'api_misc' else None)

# ---- declarations and tables
with open(os.path.join(OUT, 'stub_list.h'), 'w') as f:
    f.write('// Declarations of every host API stub (defined one per line in the api units).\n// Written by scripts/host_api/gen_tables.py.\n')
    f.write('#pragma once\n#include "plugins/api/stub_macros.h"\n\nextern "C" {\n')
    for st in stubs:
        f.write('W5_DECLARE%s(%s, %d);\n' % ('_GUID' if st.kind == 'guid' else '', st.cname, st.args))
    f.write('}  // extern "C"\n')

KINDCODE = {'stub':0, 'guid':1, 'op':2, 'cdecl':3, 'float':4}
with open(os.path.join(OUT, 'slot_tables.inc'), 'w') as f:
    f.write('// Method tables of the five host interfaces, slot by slot. Included by host_api.cpp.\n// Written by scripts/host_api/gen_tables.py.\n')
    for iface in ('8B','8D','90','94','95'):
        t = tables[iface]
        f.write('\nextern "C" const void* const kTable%s[%d] = {\n' % (iface, len(t)))
        for i, it in enumerate(t):
            fn = ('w5o_' + it[1]) if isinstance(it, tuple) else it.cname
            f.write('    W5_SLOT(%s),  // %d\n' % (fn, i))
        f.write('};\n')

with open(os.path.join(OUT, 'slots.h'), 'w') as f:
    f.write('''// Slot layout of the five host interfaces: the number of slots, the slots of
// the operations that do work, and for every slot the arguments it removes
// and what kind of method fills it. Shared with our test plug-ins, which call
// the tables the way a plug-in of the platform does. Written by
// scripts/host_api/gen_tables.py.
#pragma once
#include <cstdint>

enum HostInterface { kApi8B, kApi8D, kApi90, kApi94, kApi95, kHostInterfaceCount };

// How a slot behaves: a logging stub returning `value`, a stub filling a
// w5_GUID through the hidden result pointer (which comes right after the
// object pointer), or an operation (stdcall, variadic cdecl, or returning a float).
enum SlotKind : uint8_t { kSlotStub, kSlotGuidStub, kSlotOperation, kSlotCdecl, kSlotFloat };
struct SlotInfo {
  uint8_t args;  // after the object pointer (for kSlotGuidStub also after the result pointer)
  SlotKind kind;
  int32_t value;  // what a stub returns
};

''')
    counts = {k: len(v) for k, v in tables.items()}
    f.write('constexpr int kSlotCount[kHostInterfaceCount] = {%d, %d, %d, %d, %d};\n\n' % tuple(counts[k] for k in ('8B','8D','90','94','95')))
    # operation slots
    opnames = sorted(set(OPS))
    f.write('// Slot of each operation per interface (-1: none); the first when several.\n')
    f.write('struct OperationSlots {\n')
    for n in opnames: f.write('  int %s;\n' % n)
    f.write('};\n')
    f.write('constexpr OperationSlots kOperationSlots[kHostInterfaceCount] = {\n')
    for iface in ('8B','8D','90','94','95'):
        vals = []
        for n in opnames:
            s = [i for i, it in enumerate(tables[iface]) if it == ('op', n)]
            vals.append(str(s[0]) if s else '-1')
        f.write('    {%s},\n' % ', '.join(vals))
    f.write('};\n\n')
    for iface in ('8B','8D','90','94','95'):
        t = tables[iface]
        f.write('constexpr SlotInfo kSlots%s[%d] = {\n' % (iface, len(t)))
        row = []
        for it in t:
            if isinstance(it, tuple):
                a, k = OPS[it[1]]
                row.append('{%d, %s, 0}' % (a, {'op':'kSlotOperation','cdecl':'kSlotCdecl','float':'kSlotFloat'}[k]))
            else:
                row.append('{%d, %s, %d}' % (it.args, 'kSlotGuidStub' if it.kind == 'guid' else 'kSlotStub', it.ret))
        for i in range(0, len(row), 6): f.write('    ' + ', '.join(row[i:i+6]) + ',\n')
        f.write('};\n')
    f.write('constexpr const SlotInfo* kSlotInfo[kHostInterfaceCount] = {kSlots8B, kSlots8D, kSlots90, kSlots94, kSlots95};\n')

# exported named methods per class: (class, slot, target symbol)
import json
exp = {}
for iface in ('90','94','95'):
    t = tables[iface]
    rows = []
    for i, it in enumerate(t):
        if isinstance(it, tuple): rows.append((i, 'w5o_' + it[1], OPS[it[1]][0], OPS[it[1]][1]))
        elif it.cname.startswith('w5s_') and not it.cname.startswith(('w5s_G9', 'w5s_Version')):
            rows.append((i, it.cname, it.args + (1 if it.kind == 'guid' else 0), 'stub'))
    exp[iface] = rows
json.dump(exp, open(sys.argv[2], 'w'), indent=0)
print('stubs', len(stubs), {u: len(v) for u, v in by_unit.items()})
