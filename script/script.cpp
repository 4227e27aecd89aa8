/*
 * Reads install-script files whole, parses them into an XML tree and then either runs their
 * sections through RunSections or collects the registry values their SetRegistry elements name.
 * RunScriptFile builds the ScriptContext that selects install or change mode. ScriptRegistryValues
 * walks the tree without running anything. RunProductScripts makes each product current before
 * running its script in change mode, because registry elements without an hkey read the current
 * product.
 */
#include "script/script.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/direct_keys.h"
#include "app/log.h"
#include "common/handles.h"
#include "common/paths.h"
#include "plugins/products.h"
#include "script/script_elements.h"

namespace {
// A script is a few kilobytes; anything far beyond is not one, and reading
// it whole would cost memory without limit.
constexpr LONGLONG kMaxScriptBytes = 64ll << 20;
// A script may begin with these 8 bytes; the 8 bytes after them are read as a code and stored for
// the current product.
const char kHeader[] = "<!--CSC=";


// kNoFile means the open failed; kUnreadable means the size could not be read, was above the cap,
// or the read came up short.
enum class ScriptRead { kNoFile, kUnreadable, kRead };

ScriptRead ReadScriptText(const std::wstring& path, std::string* text) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return ScriptRead::kNoFile;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > kMaxScriptBytes) return ScriptRead::kUnreadable;
  text->resize((size_t)size.QuadPart);
  DWORD got = 0;
  // An empty file counts as read without calling ReadFile. A read shorter than the file size
  // counts as unreadable.
  if (text->empty() || (ReadFile(file.get(), &(*text)[0], (DWORD)text->size(), &got, nullptr) && got == text->size()))
    return ScriptRead::kRead;
  return ScriptRead::kUnreadable;
}
}  // namespace

bool RunScriptFile(const std::wstring& path, bool checkHeader, const std::wstring& sourceFolder,
                   const std::wstring& targetFolder, InstallJournal* journal, const std::wstring& backupFolder,
                   std::wstring* error, const StagedSet* staged) {
  if (error) error->clear();
  std::string text;
  // Only a missing file gives false. An unreadable or unparsable file is logged and still gives
  // true, with error left empty.
  switch (ReadScriptText(path, &text)) {
    case ScriptRead::kNoFile:
      return false;
    case ScriptRead::kUnreadable:
      LogLine("Not enough memory for reading script file\n");
      return true;
    case ScriptRead::kRead:
      break;
  }

  // This needs at least 16 bytes: the 8-byte header and the 8-byte code. The code is copied into a
  // null-terminated buffer before it is stored, and only when the current product has a
  // MainRegistryFolder.
  if (checkHeader && text.size() >= 16 && memcmp(text.data(), kHeader, 8) == 0) {
    char code[9];
    memcpy(code, text.data() + 8, 8);
    code[8] = 0;
    ProductRecord* product = CurrentProduct();
    if (product && !product->MainRegistryFolder.empty()) WriteScriptCrc(product->MainRegistryFolder.c_str(), code);
  }

  XmlTree root = ParseXmlDocument(text.c_str(), "TessaryScript");
  if (!root) {
    LogLine("Missing <TessaryScript> in script file\n");
    return true;
  }
  ScriptContext context;
  // An empty source folder selects change mode. The journal and staged set are then dropped even
  // when the caller passed them, and the source and backup folders keep whatever ending they came
  // with.
  context.InstallMode = !sourceFolder.empty();
  context.SourceFolder = sourceFolder;
  context.TargetFolder = targetFolder;
  context.BackupFolder = backupFolder;
  AppendBackslash(context.TargetFolder);
  if (context.InstallMode) {
    AppendBackslash(context.SourceFolder);
    AppendBackslash(context.BackupFolder);
  }
  context.Journal = context.InstallMode ? journal : nullptr;
  context.Staged = context.InstallMode ? staged : nullptr;
  // error receives context.Error only when RunSections reports that a file installation failed.
  if (!RunSections(context, root.get()) && error) *error = context.Error;
  return true;
}

std::vector<std::wstring> ScriptRegistryValues(const std::wstring& path) {
  std::vector<std::wstring> values;
  std::string text;
  if (ReadScriptText(path, &text) != ScriptRead::kRead) return values;
  XmlTree root = ParseXmlDocument(text.c_str(), "TessaryScript");
  if (!root) return values;
  // Every element at any depth, whatever condition guards it; no recursion.
  std::vector<const XmlNode*> pending{root.get()};
  while (!pending.empty()) {
    const XmlNode* node = pending.back();
    pending.pop_back();
    std::wstring value;
    // ScriptRegistryValue builds paths from the current product, so the result depends on which
    // product is current when this is called.
    if (NodeNameIs(node, "SetRegistry") && ScriptRegistryValue(node, &value)) values.push_back(value);
    for (const auto& child : node->children) pending.push_back(child.get());
  }
  // Sorting and then unique removes duplicates, so two SetRegistry elements naming the same value
  // give one entry.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

void RunProductScripts() {
  for (int i = 0; i < ProductCount(); ++i) {
    ProductRecord* product = ProductAt(i);
    // The product is made current before its script runs, because registry elements without an
    // hkey use the current product's MainRegistryFolder.
    SelectProduct(i, false);
    SetCurrentProduct(product);
    std::wstring folder = product->BaseFolder.c_str();
    AppendBackslash(folder);
    // No header check and no error output. A product whose folder has no script is skipped, and
    // each run's result is ignored.
    RunScriptFile(folder + L"tessary.csc", false, std::wstring(), folder, nullptr, std::wstring(), nullptr);
  }
}
