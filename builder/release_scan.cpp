#include "builder/release_scan.h"

#include <windows.h>

#include <algorithm>

#include "app/log.h"
#include "app/progress.h"
#include "builder/file_jobs.h"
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

// A file whose CRC-32 values are still to be computed.
struct PendingFile {
  ReleaseEntry* entry;
  EntryList* parent;
  std::wstring full, baseline, relative;
  bool readable = false;
  bool baselineReadable = false;
  uint32_t baselineCrc = 0;
};

struct Scan {
  const CrcTable& table;
  std::vector<ReleaseMessage>* messages;
  std::vector<PendingFile> pending;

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
        ReleaseEntry* folder = entry.get();
        out->push_back(std::move(entry));
        Folder(itemFull, itemBaseline, itemRelative, &folder->children);
        continue;
      }
      if (relative.empty() && _wcsicmp(item.name.c_str(), kMessageFileName) == 0) {
        if (!ReadMessageFile(itemFull, messages)) LogLineW(L"%s is inaccessible\n", itemRelative.c_str());
        continue;
      }
      auto entry = std::make_unique<ReleaseEntry>();
      entry->name.Assign(item.name.c_str());
      entry->path.Assign(itemRelative.c_str());
      entry->size = item.size;  // sizes are listed, never compared
      entry->kind = EndsWithNoCase(item.name, L".w5p") ? EntryKind::kPlugin : EntryKind::kFile;
      pending.push_back({entry.get(), out, itemFull, itemBaseline, itemRelative});
      out->push_back(std::move(entry));
    }
  }

  // The files are independent, so their CRC-32 values (release and baseline
  // copy, each read in chunks) are computed on all cores; what follows runs
  // here again, in listing order.
  void Checksums() {
    size_t shown = (size_t)-1;
    RunFileJobs(
        pending.size(),
        [&](size_t i) {
          PendingFile& p = pending[i];
          p.readable = FileCrc32(table, p.full.c_str(), &p.entry->crc);
          if (p.readable) p.baselineReadable = FileCrc32(table, p.baseline.c_str(), &p.baselineCrc);
        },
        [&](const FileJobsState& state) {
          if (state.started > 0 && state.lastStarted != shown) {
            shown = state.lastStarted;
            SetProgressDetail(pending[shown].relative.c_str());
          }
          return true;
        });
    for (PendingFile& p : pending) {
      ReleaseEntry* e = p.entry;
      if (!p.readable) {
        LogLineW(L"%s is inaccessible\n", p.relative.c_str());
        auto& list = *p.parent;
        list.erase(std::find_if(list.begin(), list.end(), [&](const auto& x) { return x.get() == e; }));
        continue;
      }
      if (!p.baselineReadable) e->status = EntryStatus::kNew;
      else e->status = p.baselineCrc == e->crc ? EntryStatus::kUnchanged : EntryStatus::kChanged;
      const std::wstring name = e->name.str();
      if (EndsWithNoCase(name, L".exe") || EndsWithNoCase(name, L".dll") || EndsWithNoCase(name, L".ocx"))
        ReadVersionStrings(p.full.c_str(), L"FileVersion", &e->version, nullptr, nullptr, nullptr);
    }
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
  Scan scan{table, messages, {}};
  scan.Folder(productFolder, baselineFolder, L"", top);
  scan.Checksums();
}

std::wstring BaseFolderName(const std::wstring& productName) {
  WString safe(productName.c_str());
  MakeSafeName(safe);
  return safe.str();
}
