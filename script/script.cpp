#include "script/script.h"

#include <windows.h>

#include <cstring>

#include "app/direct_keys.h"
#include "app/log.h"
#include "common/handles.h"
#include "common/paths.h"
#include "plugins/products.h"

namespace {
// A script is a few kilobytes; anything far beyond is not one, and reading
// it whole would cost memory without limit.
constexpr LONGLONG kMaxScriptBytes = 64ll << 20;
const char kHeader[] = "<!--CSC=";
}  // namespace

bool RunScriptFile(const std::wstring& path, bool checkHeader, const std::wstring& sourceFolder,
                   const std::wstring& targetFolder, InstallJournal* journal, const std::wstring& backupFolder,
                   std::wstring* error) {
  if (error) error->clear();
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  LARGE_INTEGER size{};
  std::string text;
  bool read = false;
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart <= kMaxScriptBytes) {
    text.resize((size_t)size.QuadPart);
    DWORD got = 0;
    read = text.empty() || (ReadFile(file.get(), &text[0], (DWORD)text.size(), &got, nullptr) && got == text.size());
  }
  file.reset();
  if (!read) {
    LogLine("Not enough memory for reading script file\n");
    return true;
  }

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
  if (!RunSections(context, root.get()) && error) *error = context.Error;
  return true;
}

void RunProductScripts() {
  for (int i = 0; i < ProductCount(); ++i) {
    ProductRecord* product = ProductAt(i);
    SelectProduct(i, false);
    SetCurrentProduct(product);
    std::wstring folder = product->BaseFolder.c_str();
    AppendBackslash(folder);
    RunScriptFile(folder + L"tessary.csc", false, std::wstring(), folder, nullptr, std::wstring(), nullptr);
  }
}
