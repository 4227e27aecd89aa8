#include "builder/release_scan.h"

#include <windows.h>

#include <algorithm>

#include "app/log.h"
#include "app/progress.h"
#include "builder/file_jobs.h"
#include "builder/message_file.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/tree_walk.h"
#include "common/paths.h"
#include "plugins/version_info.h"

namespace {
const wchar_t kMessageFileName[] = L"_messages_.$$$";

bool EndsWithNoCase(const std::wstring& name, const wchar_t* suffix) {
  size_t n = wcslen(suffix);
  return name.size() >= n && _wcsicmp(name.c_str() + name.size() - n, suffix) == 0;
}

// The largest message file read: far more than any release's messages, far
// less than would strain memory.
constexpr uint64_t kMaxMessageFile = 1 << 20;

// The manifest holds 32-bit sizes.
constexpr uint64_t kMaxListedSize = 0xFFFFFFFFu;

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
  std::wstring productFolder;
  std::wstring problem;  // the first reason the release cannot be published

  void Refuse(const std::wstring& text) {
    if (problem.empty()) problem = text;
  }

  // `relative` is "" for the product's top, else the folder's path with "/".
  void Folder(const std::wstring& full, const std::wstring& baseline, const std::wstring& relative, EntryList* out) {
    std::vector<FolderItem> items;
    // NTFS lists a folder in case-blind name order; other file systems (and
    // Wine on them) do not, and the manifests must not depend on where the
    // release was built, so the order is made the same here.
    ListFolder(full, &items, ListOrder::kByName);
    for (size_t i = 0; i < items.size(); ++i) {
      const FolderItem& item = items[i];
      // Names that differ only in letter case (possible on other file
      // systems) would share one copy on the site and one file on Windows.
      if (i > 0 && CompareStringOrdinal(items[i - 1].name.c_str(), -1, item.name.c_str(), -1, TRUE) == CSTR_EQUAL)
        Refuse(L"\"" + full + L"\\" + items[i - 1].name + L"\" and \"" + full + L"\\" + item.name +
               L"\" differ only in letter case; Windows cannot hold both");
    }
    for (const FolderItem& item : items) {
      std::wstring itemFull = full + L"\\" + item.name;
      std::wstring itemBaseline = baseline + L"\\" + item.name;
      std::wstring itemRelative = relative.empty() ? item.name : relative + L"/" + item.name;
      if (item.IsLink()) {
        LogLineW(L"! \"%s\" is a link; not followed, left out\n", itemFull.c_str());
        continue;
      }
      if (item.IsFolder()) {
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
        if (item.size > kMaxMessageFile)
          LogLineW(L"!!! %s has %I64u bytes, more than the %I64u a message file may hold; its messages are left "
                   L"out\n",
                   itemRelative.c_str(), item.size, kMaxMessageFile);
        else if (!ReadMessageFile(itemFull, messages))
          LogLineW(L"%s is inaccessible\n", itemRelative.c_str());
        continue;
      }
      // The product manifest has that place on the site.
      if (relative.empty() && _wcsicmp(item.name.c_str(), L"updates.xml") == 0)
        Refuse(L"\"" + itemFull + L"\" would take the place of the product manifest \"updates.xml\" on the site");
      if (item.size > kMaxListedSize)
        Refuse(L"\"" + itemFull + L"\" is too large for the update site: a manifest holds sizes up to 4 GB");
      auto entry = std::make_unique<ReleaseEntry>();
      entry->name.Assign(item.name.c_str());
      entry->path.Assign(itemRelative.c_str());
      entry->size = (uint32_t)item.size;  // sizes are listed, never compared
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
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info) || info.nFileSizeHigh != 0 ||
      info.nFileSizeLow > kMaxMessageFile)
    return false;
  if (!ReadWholeFile(path.c_str(), text)) return false;
  for (ParsedMessage& parsed : ParseMessageText(text.data(), text.size())) {
    ReleaseMessage message;
    message.id = parsed.id;
    message.text = AnsiToWide(parsed.text);
    messages->push_back(std::move(message));
  }
  return true;
}

bool ScanRelease(const CrcTable& table, const std::wstring& productFolder, const std::wstring& baselineFolder,
                 EntryList* top, std::vector<ReleaseMessage>* messages, std::wstring* problem) {
  Scan scan{table, messages, {}, productFolder, {}};
  scan.Folder(productFolder, baselineFolder, L"", top);
  if (!scan.problem.empty()) {
    *problem = scan.problem;
    return false;
  }
  scan.Checksums();
  return true;
}

std::wstring BaseFolderName(const std::wstring& productName) {
  WString safe(productName.c_str());
  MakeSafeName(safe);
  return safe.str();
}
