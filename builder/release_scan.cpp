#include "builder/release_scan.h"

#include <windows.h>

#include <algorithm>

#include "app/log.h"
#include "app/progress.h"
#include "builder/message_file.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/paths.h"
#include "plugins/version_info.h"

namespace {
const wchar_t kMessageFileName[] = L"_messages_.$$$";

bool EndsWithNoCase(const std::wstring& name, const wchar_t* suffix) {
  size_t n = wcslen(suffix);
  return name.size() >= n && _wcsicmp(name.c_str() + name.size() - n, suffix) == 0;
}

struct Listed {
  std::wstring name;
  bool folder;
  uint32_t size;
};

// The folder's items. NTFS lists a folder in case-blind name order; other
// file systems (and Wine on them) do not, and the manifests must not depend
// on where the release was built, so the order is made the same here.
std::vector<Listed> ListFolder(const std::wstring& folder) {
  std::vector<Listed> items;
  WIN32_FIND_DATAW data;
  FindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (!find) return items;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    items.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, data.nFileSizeLow});
  } while (FindNextFileW(find.get(), &data));
  std::stable_sort(items.begin(), items.end(), [](const Listed& a, const Listed& b) {
    return CompareStringOrdinal(a.name.c_str(), -1, b.name.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  return items;
}

struct Scan {
  const CrcTable& table;
  std::vector<ReleaseMessage>* messages;

  // `relative` is "" for the product's top, else the folder's path with "/".
  void Folder(const std::wstring& full, const std::wstring& baseline, const std::wstring& relative, EntryList* out) {
    for (const Listed& item : ListFolder(full)) {
      std::wstring itemFull = full + L"\\" + item.name;
      std::wstring itemBaseline = baseline + L"\\" + item.name;
      std::wstring itemRelative = relative.empty() ? item.name : relative + L"/" + item.name;
      if (item.folder) {
        if (item.name[0] == L'.') continue;
        auto entry = std::make_unique<ReleaseEntry>();
        entry->kind = EntryKind::kFolder;
        entry->name.Assign(item.name.c_str());
        entry->path.Assign(itemRelative.c_str());
        entry->status = FolderExists(itemBaseline.c_str()) ? EntryStatus::kUnchanged : EntryStatus::kNew;
        Folder(itemFull, itemBaseline, itemRelative, &entry->children);
        out->push_back(std::move(entry));
        continue;
      }
      if (relative.empty() && _wcsicmp(item.name.c_str(), kMessageFileName) == 0) {
        if (!ReadMessageFile(itemFull, messages)) LogLineW(L"%s is inaccessible\n", itemRelative.c_str());
        continue;
      }
      File(item, itemFull, itemBaseline, itemRelative, out);
    }
  }

  void File(const Listed& item, const std::wstring& full, const std::wstring& baseline, const std::wstring& relative,
            EntryList* out) {
    SetProgressDetail(relative.c_str());
    PumpMessages();
    uint32_t crc = 0;
    if (!FileCrc32(table, full.c_str(), &crc)) {
      LogLineW(L"%s is inaccessible\n", relative.c_str());
      return;
    }
    auto entry = std::make_unique<ReleaseEntry>();
    entry->name.Assign(item.name.c_str());
    entry->path.Assign(relative.c_str());
    entry->crc = crc;
    entry->size = item.size;  // sizes are listed, never compared
    entry->kind = EndsWithNoCase(item.name, L".w5p") ? EntryKind::kPlugin : EntryKind::kFile;
    if (EndsWithNoCase(item.name, L".exe") || EndsWithNoCase(item.name, L".dll") ||
        EndsWithNoCase(item.name, L".ocx"))
      ReadVersionStrings(full.c_str(), L"FileVersion", &entry->version, nullptr, nullptr, nullptr);
    uint32_t baselineCrc = 0;
    if (!FileCrc32(table, baseline.c_str(), &baselineCrc)) entry->status = EntryStatus::kNew;
    else entry->status = baselineCrc == crc ? EntryStatus::kUnchanged : EntryStatus::kChanged;
    out->push_back(std::move(entry));
  }
};
}  // namespace

bool ReadMessageFile(const std::wstring& path, std::vector<ReleaseMessage>* messages) {
  std::string text;
  if (!ReadWholeFile(path.c_str(), text)) return false;
  for (ParsedMessage& parsed : ParseMessageText(text.data(), text.size())) {
    ReleaseMessage message;
    message.id = parsed.id;
    message.text = AnsiToWide(parsed.text);
    messages->push_back(std::move(message));
  }
  return true;
}

void ScanRelease(const CrcTable& table, const std::wstring& productFolder, const std::wstring& baselineFolder,
                 EntryList* top, std::vector<ReleaseMessage>* messages) {
  Scan scan{table, messages};
  scan.Folder(productFolder, baselineFolder, L"", top);
}

std::wstring BaseFolderName(const std::wstring& productName) {
  WString safe(productName.c_str());
  MakeSafeName(safe);
  return safe.str();
}
