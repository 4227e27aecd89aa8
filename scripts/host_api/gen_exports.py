#!/usr/bin/env python3
"""Writes plugins/api/exports.def: the decorated names that the plug-in
platform's compiler gives our exported classes, aliased to our functions.

Usage: gen_exports.py exports.json plugins/api/exports.def
Declares the classes in a header compiled with clang for the i686 MSVC ABI;
each method body calls a numbered marker, which maps the decorated name found
in the assembly back to our function."""
import json, re, subprocess, sys
OUT = sys.argv[2]
exp = json.load(open(sys.argv[1]))

SIG = {  # name -> (return type, params)
 'GetVersion': ('unsigned long', ''), 'InitLanguage': ('bool', 'HINSTANCE'), 'GetLANG': ('HINSTANCE', 'HINSTANCE'),
 'LGetString': ('const wchar_t*', 'HINSTANCE, int'), 'LGetStringEx': ('const wchar_t*', 'HINSTANCE, int, const wchar_t*'),
 'w5_ASSERT': ('void', 'const char*, int, const char*'), 'LoadCache': ('bool', 'const wchar_t*'),
 'SaveCache': ('bool', 'const wchar_t*'), 'SaveFiletypeConfig': ('bool', 'const wchar_t*'),
 'LoadFiletypeConfig': ('bool', 'const wchar_t*'), 'RegisterTYPE': ('W5RESULT', 'w5_FILETYPE*'),
 'RegisterICONByNumbers': ('int', 'int, int, int'), 'RegisterICON': ('int', 'HINSTANCE, const wchar_t*, const w5_GUID&'),
 'RegisterExtensionObject': ('bool', 'w5_PLUGIN*'),
 'RegisterExtension': ('bool', 'HINSTANCE, const char*, unsigned long, const wchar_t*'),
 'GetFileType': ('w5_GUID', 'const wchar_t*'), 'GetFileTypeByFullName': ('w5_GUID', 'const wchar_t*'),
 'GetFileTypeInfo': ('bool', 'const w5_GUID&, w5_FILETYPE*'), 'GetFileTypeByIndex': ('bool', 'int, w5_FILETYPE*'),
 'GetImageList': ('void*', ''), 'EnumExtensions': ('void*', 'unsigned long, int'),
 'GetExtensionInfo': ('bool', 'const char*, void*'), 'CreateExtension': ('void*', 'const char*'),
 'GetExtension': ('void*', 'const char*'), 'Triangulate2d': ('W5RESULT', 'const float*, int, int*'),
 'Triangulate': ('W5RESULT', 'const float*, int, int*'), 'SetLoadCondition': ('W5RESULT', 'HINSTANCE, unsigned long'),
 'GetFileTypeEx': ('w5_GUID', 'const wchar_t*, unsigned long'), 'GetPluginInfo': ('void*', 'HINSTANCE, int'),
 'QueryFormatInfo': ('W5RESULT', 'const w5_GUID&, void*'), 'GetPluginByName': ('w5_PLUGIN*', 'const wchar_t*'),
 'GetPlugin': ('w5_PLUGIN*', 'HINSTANCE'), 'BaryCoords': ('bool', 'const float*, const float*, const float*, const float*, float*'),
 'FaceNormal': ('void', 'const float*, const float*, const float*, float*'),
 'FaceABCD': ('void', 'const float*, const float*, const float*, float*'), 'FlipBytes': ('void', 'void*, int'),
 'AddNotifyCALLBACK': ('bool', 'void*, void*'), 'RemoveNotifyCALLBACK': ('bool', 'void*'),
 'LoadPlugin': ('w5_PLUGIN*', 'const wchar_t*'), 'CreatePicture': ('void*', 'int, int, int'),
 'SortFileTypes': ('void', 'w5_COLLECTION*'), 'CreateSortedCollection': ('w5_COLLECTION*', 'void*'),
 'CreateCollection': ('w5_COLLECTION*', ''), 'AddSlashA': ('char*', 'char*'), 'AddSlashW': ('wchar_t*', 'wchar_t*'),
 'GetPathFromFileW': ('bool', 'const wchar_t*, wchar_t*'), 'GetPathFromFileA': ('bool', 'const char*, char*'),
 'GetSiblingFile': ('bool', 'const wchar_t*, const wchar_t*, wchar_t*'), 'CreateMEM': ('void*', 'unsigned long'),
 'CreateARRAY2D': ('void*', 'int, int, int'), 'CreateARRAY3D': ('void*', 'int, int, int, int'),
 'CreateStreamW': ('void*', 'const wchar_t*, unsigned long'), 'TriBoxOverlap': ('bool', 'const float*, const float*, const float*'),
 'CreateParams': ('void*', ''), 'CreateStreamA': ('void*', 'const char*, unsigned long'),
 'CreateSceneW': ('void*', 'const wchar_t*'), 'CreateSceneA': ('void*', 'const char*'),
 'CreateSceneEx': ('void*', 'const wchar_t*, unsigned long'), 'GetPropNameW': ('const wchar_t*', 'int'),
 'GetPropNameA': ('const char*', 'int'), 'GetSysHeapObject': ('void*', ''), 'OnError': ('W5RESULT', 'W5RESULT, const wchar_t*'),
 'IsOptionRegistered': ('bool', 'const wchar_t*'), 'RegisterType': ('W5RESULT', 'w5_FILETYPE*'),
}
for k in range(1, 6): SIG['__stub_0%d' % k] = ('void', '')
# Exported method name where ours differs (overloads).
EXPORT_NAME = {'RegisterICONByNumbers': 'RegisterICON', 'RegisterExtensionObject': 'RegisterExtension',
               'GetPluginByName': 'GetPlugin'}

decls, targets = [], []  # targets[i] = our symbol for marker i
def marker(target):
    targets.append(target); return 'm%d();' % (len(targets) - 1)

hdr = ['typedef long W5RESULT;', 'struct HINSTANCE__; typedef HINSTANCE__* HINSTANCE;',
       'struct w5_GUID { unsigned long a; unsigned short b, c; unsigned char d[8]; };',
       'struct w5_FILETYPE; class w5_PLUGIN; class w5_COLLECTION;']
for i in range(2000): hdr.append('extern "C" void m%d();' % i)

def sym(target, args, kind):
    if kind == 'cdecl': return target
    return '%s@%d' % (target, 4 * (args + 1))

for cls, iface in (('W5_GAPI90', '90'), ('W5_GAPI94', '94'), ('W5_GAPI95', '95')):
    body = ['class __declspec(dllexport) %s {' % cls, 'public:']
    seen = set()
    for slot, target, args, kind in exp[iface]:
        name = target[4:]
        if name in ('NoOp2','NoOp3','NoOp4','Zero4','False4','Zero0','LogText','LogFormat','LogFormatEx1','GetFolderW',
                    'GetFolderA','ConvertToAnsi','ConvertToWide','ReadSettingString','WriteSettingString','ReadSettingSize',
                    'ReadSettingFloat','GetApplicationGuid','GetStaticRecord'):
            continue  # slots without an exported name
        if name in seen: continue
        seen.add(name)
        ret, params = SIG[name]
        ename = EXPORT_NAME.get(name, name)
        r = '' if ret == 'void' else ('return %s();' % ret if ret not in ('w5_GUID',) else 'return w5_GUID();')
        if ret.endswith('*') or ret in ('HINSTANCE',): r = 'return 0;'
        if ret in ('bool','int','unsigned long','W5RESULT'): r = 'return 0;'
        body.append('  virtual %s __stdcall %s(%s) { %s %s }' % (ret, ename, params, marker(sym(target, args, kind)), r))
    body.append('};')
    hdr += body

# The collection classes and the string class.
hdr += ['class __declspec(dllexport) w5_interface {', 'public:',
        '  w5_interface() { %s }' % marker('w5i_Construct'),
        '  virtual void __stdcall DeleteThis() = 0;',
        '  virtual unsigned long __stdcall AddRef() { %s return 0; }' % marker('w5i_AddRef@4'),
        '  virtual unsigned long __stdcall Release() { %s return 0; }' % marker('w5i_Release@4'),
        '  long m_refCount;', '};']
col = [('void', 'DeleteThis', '', 'w5c_DeleteThis@4'), ('unsigned long', 'AddRef', '', 'w5c_AddRef@4'),
       ('unsigned long', 'Release', '', 'w5c_Release@4'),
       ('void*', 'At', 'int', 'w5c_At@8'), ('bool', 'AtDelete', 'int', 'w5c_AtDelete@8'), ('bool', 'AtFree', 'int', 'w5c_AtFree@8'),
       ('bool', 'AtInsert', 'int, void*', 'w5c_AtInsert@12'), ('bool', 'AtPut', 'int, void*', 'w5c_AtPut@12'),
       ('bool', 'DeleteItem', 'void*', 'w5c_DeleteItem@8'), ('void', 'DeleteAll', '', 'w5c_DeleteAll@4'),
       ('int', 'IndexOf', 'void*', 'w5c_IndexOf@8'), ('int', 'Insert', 'void*', 'w5c_Insert@8'),
       ('bool', 'Swap', 'int, int', 'w5c_Swap@12'), ('bool', 'IsIndexValid', 'int', 'w5c_IsIndexValid@8'),
       ('void', 'FreeAll', '', 'w5c_FreeAll@4'), ('bool', 'FreeItem', 'void*', 'w5c_FreeItem@8'),
       ('void*', 'GetByNameA', 'const char*', 'w5c_GetByNameA@8'), ('void*', 'GetByNameW', 'const wchar_t*', 'w5c_GetByNameW@8')]
hdr += ['class __declspec(dllexport) w5_COLLECTION : public w5_interface {', 'public:',
        '  w5_COLLECTION(int, int) { %s }' % marker('w5c_Construct'),
        # Declared first of its own virtuals: the deleting destructor takes slot 3.
        '  virtual ~w5_COLLECTION() { %s }' % marker('w5c_Destruct')]
for ret, name, params, target in col:
    r = '' if ret == 'void' else 'return 0;'
    hdr.append('  virtual %s __stdcall %s(%s) override_marker { %s %s }' % (ret, name, params, marker(target), r))
hdr += ['  static w5_COLLECTION* __stdcall Create(int, int) { %s return 0; }' % marker('w5c_Create@8'),
        '  void* m_free; int m_growth; int m_capacity; void** m_items; int m_count;', '};']
hdr = [h.replace(' override_marker', '') for h in hdr]
hdr += ['class __declspec(dllexport) w5_STRING {', 'public:',
        '  w5_STRING() { %s }' % marker('w5str_Construct'),
        '  w5_STRING(const wchar_t*) { %s }' % marker('w5str_ConstructW'),
        '  w5_STRING(const char*) { %s }' % marker('w5str_ConstructA'),
        '  w5_STRING(const w5_STRING&) { %s }' % marker('w5str_Copy'),
        '  ~w5_STRING() { %s }' % marker('w5str_Destruct'),
        '  w5_STRING& operator=(const wchar_t*) { %s return *this; }' % marker('w5str_AssignW'),
        '  w5_STRING& operator=(const w5_STRING&) { %s return *this; }' % marker('w5str_Assign'),
        '  w5_STRING& operator+=(const wchar_t*) { %s return *this; }' % marker('w5str_Append'),
        '  int GetLength() const { %s return 0; }' % marker('w5str_GetLength'),
        '  const wchar_t* GetText() const { %s return 0; }' % marker('w5str_GetText'),
        '  operator const wchar_t*() const { %s return 0; }' % marker('w5str_GetText'),
        '  wchar_t* m_text;', '};']
src = '\n'.join(hdr) + '\n'
import tempfile
srcfile = tempfile.NamedTemporaryFile('w', suffix='.cpp', delete=False)
srcfile.write(src)
srcfile.close()
asm = subprocess.run(['clang', '--target=i686-pc-windows-msvc', '-fms-extensions', '-O1', '-S', '-o', '-',
                      '-x', 'c++', srcfile.name], capture_output=True, text=True, check=True).stdout
# Only what the compiler exports: the deleting destructor also calls a marker
# (the destructor's, inlined) but stays inside the library.
exported = set(re.findall(r'/EXPORT:\\?"?([^",\\]+)', asm))
exports = {}
current = None
for line in asm.splitlines():
    m = re.match(r'^"?(\?[^":]+)"?:', line)
    if m: current = m.group(1); continue
    m = re.search(r'call[l]?\s+_m(\d+)', line)
    if m and current in exported:
        exports[current] = targets[int(m.group(1))]  # the last call: a constructor calls its base first
# vftables
vft = {'??_7W5_GAPI90@@6B@': 'kTable90', '??_7W5_GAPI94@@6B@': 'kTable94', '??_7W5_GAPI95@@6B@': 'kTable95',
       '??_7w5_COLLECTION@@6B@': 'kW5CollectionTable', '??_7w5_interface@@6B@': 'kW5InterfaceTable'}
lines = ['; The host API classes under the decorated names that the plug-in platform\'s',
         '; compiler gives them, aliased to our implementations (generated from a',
         '; declaration of the classes compiled for that compiler\'s ABI).',
         'EXPORTS']
for name in sorted(exports): lines.append('  %s=%s' % (name, exports[name]))
for name, target in sorted(vft.items()):
    if name in asm: lines.append('  %s=%s DATA' % (name, target))
open(OUT, 'w').write('\n'.join(lines) + '\n')
print(len(exports), 'exports', 'missing:', sorted(set(targets) - set(exports.values()))[:20])
