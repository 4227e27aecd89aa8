#include "update/update_run.h"

#include <windows.h>

#include <cstdio>

#include "app/direct_keys.h"
#include "app/folders.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/progress.h"
#include "app/run_outcome.h"
#include "common/compressed_file.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/tree_walk.h"
#include "common/versions.h"
#include "common/wstring.h"
#include "common/xml_reader.h"
#include "plugins/products.h"
#include "update/downloader.h"
#include "update/manifest_reader.h"
#include "update/plugin_version.h"
#include "update/self_update.h"
#include "update/site_path.h"
#include "update/site_seal.h"
#include "update/staged_digests.h"
#include "update/staged_set.h"
#include "update/update_dialogs.h"

namespace {
const wchar_t kQuestionCaption[] = L"Vantrel Tessary Internet Update";

// The site path below the product's base folder (after the first "/").
std::wstring BelowBaseFolder(const std::wstring& sitePath) {
  size_t slash = sitePath.find(L'/');
  return slash == std::wstring::npos ? std::wstring() : sitePath.substr(slash);
}

void StampLastUpdate() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ProductList* products = Products();
  if (!products) return;
  for (auto& p : products->records) WriteLastUpdate(p->Name.c_str(), p->KeyName.c_str(), now);
}

// The announcements, and the shown-messages settings written back.
void FinishRecords(UpdateList& list) {
  for (ProductUpdate& record : list) {
    ShowAnnouncements(record);
    if (record.shownMessagesChanged)
      Settings.WriteString(record.shownMessagesName.c_str(), record.shownMessages.c_str());
  }
}

void NothingToUpdate(const UpdateList& list) {
  for (const ProductUpdate& r : list)
    if (!r.messages.empty()) return;  // the announcements speak instead
  if (GuiMode) {
    ShowMessage(L"Internet Update", L"Nothing to update. You have the most recent versions of all files.", MB_OK);
    return;
  }
  ProductList* products = Products();
  LogLine("Nothing to update. You have the most recent versions of all files (%d/%d products).\n", (int)list.size(),
          products ? (int)products->records.size() : 0);
  if (VerboseMode)
    MessageBoxW(BatchWindow, L"Nothing to update. You have the most recent versions of all files.", kQuestionCaption,
                MB_OK | MB_SYSTEMMODAL);
}

// Where a product's files are staged until all of them are there and checked.
const wchar_t kPendingStagingSuffix[] = L".$staging$";

// Bodies of files whose transfer broke off, each with its sidecar, kept
// across runs until the product is staged.
const wchar_t kPartialSuffix[] = L".$partial$";

// A merged set, whole, waiting to take the staging folder's place; and the
// set it replaces, on its way out.
const wchar_t kMergedStagingSuffix[] = L".$merged$";
const wchar_t kReplacedStagingSuffix[] = L".$replaced$";

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The staged file is the entry: size, CRC-32 and, `withSha256`, SHA-256.
bool StagedFileMatches(const std::wstring& staged, const UpdateFile& f, bool withSha256) {
  if (!withSha256) return VerifyFile(staged.c_str(), f.size, f.crc);
  StagedDigests::Job job;
  job.path = staged;
  job.size = f.size;
  job.crc = f.crc;
  job.digest = f.sha256;
  StagedDigests::Outcome outcome;
  return StagedDigests::Check(job, nullptr, &outcome) && outcome == StagedDigests::Outcome::kMatches;
}

// The files of an update staged earlier that the new one does not replace,
// linked (or copied) into the new set; the earlier set stays as it was until
// the new one takes its place. Only files of the earlier staged set are
// taken; anything else found there is left out (and goes with the earlier
// folder) and logged. Links are never
// made by staging and are left out.
bool AddEarlierFiles(const std::wstring& from, const std::wstring& to, const StagedSet& earlier,
                     const std::wstring& relativeFolder) {
  std::vector<FolderItem> items;
  if (!ListFolder(from, &items) || !CreateFolder(to.c_str())) return false;
  for (const FolderItem& item : items) {
    std::wstring source = JoinPath(from, item.name), target = JoinPath(to, item.name);
    std::wstring relative = relativeFolder + item.name;
    if (item.IsFolder()) {
      if (earlier.HasFolder(relative) && !AddEarlierFiles(source, target, earlier, relative + L"\\")) return false;
    } else if (item.IsFile() && !earlier.Has(relative)) {
      LogLineW(L"!!! \"%s\" was not staged by an update check; left out\n", source.c_str());
    } else if (item.IsFile() && !Exists(target)) {
      if (!CreateHardLinkW(target.c_str(), source.c_str(), nullptr) &&
          !CopyFileW(source.c_str(), target.c_str(), TRUE))
        return false;
    }
  }
  return true;
}

// The whole staged product into its staging folder: renamed at once where
// none is there yet; merged with an update staged earlier and not yet
// installed (its files replaced by the newer ones) aside, and the merged set
// then swapped in whole, so that a kill at any instant leaves one set or the
// other staged, never a mix.
//
// The staged set is recorded first: a staging folder is only ever taken with
// the set that describes it.
bool CommitStagedFolder(const std::wstring& pending, const std::wstring& staging, StagedSet set) {
  FinishStagingSwap(staging);
  if (!Exists(staging)) {
    return WriteStagedSet(StagedSetPath(staging), set) && MoveFileExW(pending.c_str(), staging.c_str(), 0) != 0;
  }
  StagedSet earlier;
  if (!ReadStagedSet(StagedSetPath(staging), &earlier))
    LogLineW(L"!!! %s holds no set staged by an update check; its files are left out\n", staging.c_str());
  std::wstring merged = staging + kMergedStagingSuffix;
  if (!AddEarlierFiles(staging, pending, earlier, std::wstring())) return false;
  set.AddMissing(earlier);
  // From this rename on the merged set is whole: a later run finishes the swap.
  if (!WriteStagedSet(MergedStagedSetPath(staging), set) || !MoveFileExW(pending.c_str(), merged.c_str(), 0))
    return false;
  return FinishStagingSwap(staging);
}

// The user's choice; false when the run is aborted.
bool Choose(UpdateList& list, int counted) {
  SetProgressStatus(L"Waiting for user selection");
  SetProgressDetail(L"");
  SetProgressPosition(0);
  if (counted > 1) return SelectProducts(list) == 1;
  ProductUpdate* only = nullptr;
  for (ProductUpdate& r : list)
    if (r.selected) only = &r;
  if (!only) return false;
  PublishFileList(L"Updated Files", FileListText(*only));
  wchar_t text[1024];
  const wchar_t* name = only->product->Name.c_str();
  const wchar_t* version = only->product->Version.c_str();
  if (only->downloadBytes == 0)
    _snwprintf(text, 1024,
               L"Click Yes to install updates for %s %s (all files are available locally, no internet download "
               L"required).",
               name, version);
  else if (CommandFlags & kCmdPostpone)
    _snwprintf(text, 1024,
               L"Click Yes to download updates for %s %s (%u bytes).\rClick No to install the updates later. You can "
               L"click Help to view a list of the files that are available for download.",
               name, version, only->downloadBytes);
  else
    _snwprintf(text, 1024,
               L"Click Yes to download and install updates for %s %s (%u bytes).\rClick No to install the updates "
               L"later. You can click Help to view a list of the files that are available for download.",
               name, version, only->downloadBytes);
  text[1023] = 0;
  HWND owner = BatchWindow ? BatchWindow : MainWindow;
  int answer = ShowMessageOwned(owner, kQuestionCaption, text, MB_YESNO | MB_ICONQUESTION | MB_HELP | MB_SYSTEMMODAL);
  PublishFileList(L"", L"");
  return answer == IDYES;
}
}  // namespace

bool FinishStagingSwap(const std::wstring& staging) {
  std::wstring merged = staging + kMergedStagingSuffix, replaced = staging + kReplacedStagingSuffix;
  std::wstring mergedSet = MergedStagedSetPath(staging);
  if (!Exists(merged)) {
    DeleteFileW(mergedSet.c_str());  // written for a merge that never came
  } else {
    if (Exists(mergedSet) && !MoveFileExW(mergedSet.c_str(), StagedSetPath(staging).c_str(), MOVEFILE_REPLACE_EXISTING))
      return false;
    RemoveFolderTree(replaced);
    if (Exists(staging) && !MoveFileExW(staging.c_str(), replaced.c_str(), 0)) return false;
    if (!MoveFileExW(merged.c_str(), staging.c_str(), 0)) return false;
  }
  RemoveFolderTree(replaced);
  return true;
}

void DropStagedUpdate(const std::wstring& staging) {
  for (const wchar_t* suffix :
       {L"", kPendingStagingSuffix, kMergedStagingSuffix, kReplacedStagingSuffix, kPartialSuffix})
    RemoveFolderTree(staging + suffix);
  DeleteFileW(StagedSetPath(staging).c_str());
  DeleteFileW(MergedStagedSetPath(staging).c_str());
}

std::wstring StagingFolder(const ProductRecord& product, const std::wstring& programFolder) {
  WString name((product.Name.str() + L"." + product.Version.str()).c_str());
  MakeSafeFileName(name);
  return programFolder + name.str();
}

std::wstring FileListText(const ProductUpdate& record) {
  std::wstring text;
  for (const UpdateFile& f : record.files) {
    if (f.isFolder) continue;
    size_t slash = f.path.find(L'/');
    std::wstring shown = slash == std::wstring::npos ? f.path : f.path.substr(slash + 1);
    wchar_t line[1100];
    _snwprintf(line, 1100, L"%s [%d bytes]\r\n", shown.c_str(), (int)f.compressedSize);
    line[1099] = 0;
    text += line;
  }
  return text;
}

bool DownloadProductUpdate(UpdateList& list, size_t index, const std::wstring& baseUrl,
                           const std::wstring& programFolder, std::wstring* sealFailure) {
  ProductUpdate& record = list[index];
  std::wstring staging = StagingFolder(*record.product, programFolder);
  // Files are staged beside the staging folder and go into it only once the
  // whole product is staged and checked: a run killed half-way leaves nothing
  // that a later installation would take for a staged update.
  std::wstring pending = staging + kPendingStagingSuffix;
  RemoveFolderTree(pending);
  if (!CreateFolder(pending.c_str())) {
    LogLineW(L"Product update aborted, because Tessary was unable to create %s\n", pending.c_str());
    NoteRunFailure(kRunProductIncomplete);
    return false;
  }
  // Transfers that break off are kept here for the next run.
  std::wstring partials = staging + kPartialSuffix;
  bool resumable = CreateFolder(partials.c_str());
  std::vector<std::wstring> failed = record.refused;
  StagedSet stagedSet;  // what is staged, as the manifest lists it
  // Every file's read and write buffers are the same ones.
  CodecMemoryScope keep;
  // Files of a signed site are hashed on a worker while the next one comes.
  StagedDigests digests;
  auto dropStaged = [&] {
    digests.Stop();
    RemoveFolderTree(pending);
    RemoveFolderTree(staging);
  };
  // What one source gives for a file: staged and listed, not the file, or
  // not had at all.
  enum class Fetched { kStaged, kNotTheFile, kFailed };
  auto notTheFile = [&](const std::wstring& from, const std::wstring& staged) {
    LogLineW(L"!!! %s is not the file the update site lists (size or CRC-32 differ); not staged\n", from.c_str());
    DeleteFileW(staged.c_str());
    return Fetched::kNotTheFile;
  };
  // What is staged is what the manifest lists, or it is not staged at all:
  // checked here, or by the worker when `later`.
  auto fetch = [&](const UpdateFile& f, const std::wstring& from, const std::wstring& staged, bool later) {
    uint32_t status = 0;
    uint32_t expected = f.size;
    // Files from the site go on from where an earlier transfer of the same
    // entry stopped; local copies are read whole.
    ResumeEntry entry;
    bool fromSite = resumable && from == baseUrl + f.Source();
    if (fromSite) {
      wchar_t name[40];
      _snwprintf(name, 40, L"%08x-%u.part", f.crc, f.size);
      name[39] = 0;
      entry.partial = partials + L"\\" + name;
      entry.size = f.size;
      entry.crc = f.crc;
      entry.hasSha256 = sealFailure && f.hasSha256;
      entry.sha256 = f.sha256;
    }
    uint64_t resumedAt = 0;
    bool ok = DownloadToFile(from.c_str(), staged.c_str(), &status, &expected, fromSite ? &entry : nullptr, &resumedAt);
    // A file joined from pieces is checked whole at once: one that is not
    // the entry (kept bytes damaged, or of another version) comes again from
    // the start, once.
    if (resumedAt && (ok ? !StagedFileMatches(staged, f, entry.hasSha256) : status == kDownloadExtractFailed)) {
      LogLineW(L"!!! %s, resumed at %I64u bytes, is not the file the update site lists; downloaded again from the "
               L"start\n",
               from.c_str(), resumedAt);
      DeleteFileW(staged.c_str());
      ok = DownloadToFile(from.c_str(), staged.c_str(), &status, &expected, nullptr, nullptr);
    }
    if (!ok) {
      LogLineW(L"%s - %s\n", from.c_str(), DownloadErrorText(status).c_str());
      return Fetched::kFailed;
    }
    if (!later && !VerifyFile(staged.c_str(), f.size, f.crc)) return notTheFile(from, staged);
    return Fetched::kStaged;
  };
  auto notSigned = [&](const std::wstring& from) {
    *sealFailure = L"the file " + from + L" is not the one the signed update site lists (SHA-256 differs or is "
                   L"missing)";
    dropStaged();
    return false;
  };
  // A staged file that the checks found wanting: a local copy gives way to
  // the site (its replacement checked here and now); a file from the site
  // that is not the manifest's fails as a download does, and one that is but
  // is not signed refuses the run.
  auto settle = [&](StagedDigests::Job job) {
    for (;;) {
      const UpdateFile& f = record.files[job.index];
      if (job.outcome == StagedDigests::Outcome::kNotTheFile) {
        notTheFile(job.source, job.path);
      } else {
        DeleteFileW(job.path.c_str());
        if (!job.fromLocalCopy) return notSigned(job.source);
        LogLineW(L"The local copy %s is not the file the signed update site lists (SHA-256 differs); it is "
                 L"downloaded instead\n",
                 job.source.c_str());
      }
      if (!job.fromLocalCopy) {
        failed.push_back(f.path);
        return true;
      }
      job.source = baseUrl + f.Source();
      job.fromLocalCopy = false;
      if (fetch(f, job.source, job.path, true) != Fetched::kStaged) {
        failed.push_back(f.path);
        return true;
      }
      StagedDigests::Check(job, nullptr, &job.outcome);
      if (job.outcome == StagedDigests::Outcome::kMatches) return true;
    }
  };
  // The worker's check on this thread, where no worker could be had.
  auto checkHere = [&](StagedDigests::Job& job) {
    StagedDigests::Check(job, nullptr, &job.outcome);
    return job.outcome == StagedDigests::Outcome::kMatches || settle(job);
  };
  auto settleMismatches = [&]() {
    for (const StagedDigests::Job& job : digests.TakeMismatches())
      if (!settle(job)) return false;
    return true;
  };
  for (size_t i = 0; i < record.files.size(); ++i) {
    UpdateFile& f = record.files[i];
    std::wstring below = BelowBaseFolder(f.path);
    std::wstring relative = below.empty() ? below : below.substr(1);
    if (!relative.empty() && UnsafeSitePath(relative)) {
      LogLineW(L"!!! The staged path \"%s\" would leave %s; refused\n", relative.c_str(), staging.c_str());
      failed.push_back(f.path);
      continue;
    }
    std::wstring staged = pending + below;
    for (wchar_t& c : staged)
      if (c == L'/') c = L'\\';
    if (f.isFolder) {
      if (!CreateFolder(staged.c_str())) failed.push_back(f.path);
      continue;
    }
    if (sealFailure && !settleMismatches()) return false;
    std::wstring address = baseUrl + f.Source();
    SetProgressDetail(f.path.c_str());
    // A local copy is read (and restored) like a download, but never past the
    // file's size. It only saves a download: one that is not the listed file
    // (changed since it was found, or equal in CRC-32 alone) gives way to the site.
    std::vector<std::wstring> sources;
    if (!f.localCopy.empty()) sources.push_back(f.localCopy);
    sources.push_back(address);
    bool stagedOk = false;
    std::wstring from;
    // A signed site's file is checked by the worker unless it has no digest.
    bool later = sealFailure && f.hasSha256;
    for (size_t s = 0; s < sources.size() && !stagedOk; ++s) {
      from = sources[s];
      stagedOk = fetch(f, from, staged, later) == Fetched::kStaged;
    }
    if (!stagedOk) {
      failed.push_back(f.path);
      PumpMessages();
      continue;
    }
    {
      StagedFile listed;
      listed.size = f.size;
      listed.crc = f.crc;
      listed.hasSha256 = sealFailure && f.hasSha256;
      listed.sha256 = f.sha256;
      std::wstring name = relative;
      for (wchar_t& c : name)
        if (c == L'/') c = L'\\';
      if (!name.empty()) stagedSet.Add(name, listed);
    }
    if (sealFailure) {
      if (!f.hasSha256) {
        DeleteFileW(staged.c_str());
        return notSigned(address);
      }
      StagedDigests::Job job;
      job.index = i;
      job.path = staged;
      job.source = from;
      job.fromLocalCopy = from != address;
      job.size = f.size;
      job.crc = f.crc;
      job.digest = f.sha256;
      if (!digests.Add(job) && !checkHere(job)) return false;
    }
    // Later products that want the same file take this one, from where it
    // will be once this product is staged.
    std::wstring destination = staging + staged.substr(pending.size());
    for (size_t later = index + 1; later < list.size(); ++later)
      for (UpdateFile& g : list[later].files)
        if (!g.isFolder && g.localCopy.empty() && g.size == f.size && g.crc == f.crc && g.Source() == f.Source()) {
          LogLineW(L"Dowloaded %s is used instead of %s (%s)\n", destination.c_str(), g.Source().c_str(), g.path.c_str());
          g.localCopy = destination;
        }
    PumpMessages();
  }
  if (sealFailure && failed.empty()) {
    if (!digests.Wait(PumpMessages, [] { return (bool)DownloadCancelRequested; })) {
      LogLineW(L"Checking the staged files of %s was cancelled\n", record.product->Name.c_str());
      failed.push_back(staging);
    } else if (!settleMismatches()) {
      return false;
    }
  }
  digests.Stop();
  if (failed.empty() && !CommitStagedFolder(pending, staging, stagedSet)) {
    LogLineW(L"!!! The staged files of %s could not be moved into %s\n", pending.c_str(), staging.c_str());
    failed.push_back(staging);
  }
  if (!failed.empty()) {
    std::wstring names;
    for (const std::wstring& n : failed) names += (names.empty() ? L"" : L", ") + n;
    LogLineW(L"!!! The update of \"%s %s\" is incomplete (%s); nothing of it is installed\n",
             record.product->Name.c_str(), record.product->Version.c_str(), names.c_str());
    NoteRunFailure(kRunProductIncomplete);
    // Later products must not count on files of a folder that goes.
    for (size_t later = index + 1; later < list.size(); ++later)
      for (UpdateFile& g : list[later].files)
        if (g.localCopy.compare(0, staging.size() + 1, staging + L"\\") == 0) g.localCopy.clear();
    dropStaged();
    return false;
  }
  RemoveFolderTree(partials);
  RemoveEmptyFolderTree(staging.c_str());
  return true;
}

bool CheckForUpdates(const std::wstring& commandLine, bool noChoice, const wchar_t* title) {
  SetProgressDetail(L"Checking for newer versions");
  SetProgressStatus(title);
  StampLastUpdate();
  std::wstring baseUrl = BaseUrl;
  std::wstring address = baseUrl + L"tessary.xml";
  if (!GuiMode) AddCancelButtons();
  uint32_t status = 0;
  std::string text;
  // A manifest restores to no more than kMaxManifestBytes, which also bounds its body.
  const uint32_t most = kMaxManifestBytes;
  bool fetched = DownloadToMemory(address.c_str(), &status, &most, &text);
  if (!GuiMode) RemoveCancelButtons();
  if (!fetched) {
    NoteRunFailure(kRunSiteFailed);
    if (!GuiMode)
      LogLineW(L"Internet error (%s) in retrieving the XML file [%s]\n", DownloadErrorText(status).c_str(),
               address.c_str());
    LogManifestTooLarge(address, status);
    if (GuiMode || VerboseMode) ShowDownloadError(status);
    return false;
  }
  SignedSite site;
  if (!VerifySiteSignature(text, baseUrl, &site)) return false;
  bool tooLarge = false;
  XmlTree root = ParseXmlDocument(text.c_str(), "Tessary", &tooLarge);
  if (tooLarge) LogManifestTooLarge(address);
  if (root && !ManifestIsWhole(root.get(), address)) {
    NoteRunFailure(kRunSiteFailed);
    if (GuiMode || VerboseMode) ShowDownloadError(kDownloadReceiveFailed);
    return false;
  }
  if (!root) {
    NoteRunFailure(kRunSiteFailed);
    LogLineW(L"!!! %s is not an update manifest (no \"Tessary\" element)\n", address.c_str());
    ShowError(L"Wrong format of updates description");
    return false;
  }
  if (!CheckSignedManifest(root.get(), &site)) return false;
  std::string().swap(text);
  const XmlAttribute* info = FindAttribute(root.get(), "updateinfo");
  std::wstring seeAlso = info ? AnsiToWide(info->value) : std::wstring(kDefaultBaseUrl);
  if (const XmlAttribute* remote = FindAttribute(root.get(), "version")) {
    LogLine("Remote Tessary version is %s, ", remote->value.c_str());
    wchar_t own[20], theirs[20];
    AnsiToWide(kVersionString, own, 20);
    AnsiToWide(remote->value.c_str(), theirs, 20);
    if (CompareVersions(own, theirs) < 0) {
      if (GuiMode) {
        int answer = MessageBoxW(BatchWindow,
                                 L"A newer version of Tessary is available. You must update Tessary before updating "
                                 L"your modules and plugins. Continue updating Tessary?",
                                 L"Tessary update is available", MB_YESNO);
        if (answer != IDYES) {
          LogLine("update aborted\n");
          MessageBoxW(BatchWindow, L"You must update Tessary before updating your modules and plugins.",
                      L"Unable to update plugins/modules", MB_OK | MB_ICONEXCLAMATION);
          return false;
        }
      }
      if (!SelfUpdate(seeAlso, commandLine, site.active ? &site : nullptr)) return false;
    } else {
      LogLine("no need to update\n");
    }
  }

  ProductList* products = Products();
  if (!products) return false;
  for (auto& p : products->records) p->UpdateSelected = false;
  UpdateList list;
  // Records are appended while others are read: keep room so none moves.
  list.reserve(products->records.size());
  std::wstring sealFailure;
  for (const auto& child : root->children) {
    if (!NodeNameIs(child.get(), "Product")) continue;
    if (!ReadManifestProduct(child.get(), *products, list, noChoice, baseUrl, ReadInstalledPluginVersion,
                             site.active ? &sealFailure : nullptr)) {
      RefuseSignedSite(sealFailure);
      return false;
    }
  }
  std::vector<std::wstring> folders;
  for (const WString& f : products->baseFolders) folders.push_back(f.str());
  SearchLocalCopies(list, folders);
  for (auto& p : products->records)
    if (!p->UpdateSelected)
      LogLineW(L";Internet Update for \"%s.%s\" == \"%s\" is unavailable\n", p->Name.c_str(), p->Version.c_str(),
               p->BaseFolder.c_str());

  int counted = 0;
  for (ProductUpdate& r : list) {
    if (r.downloadBytes || r.localBytes || !r.refused.empty()) ++counted;
    else r.selected = false;
  }
  bool result = false;
  if (counted == 0) {
    NothingToUpdate(list);
  } else {
    if (!GuiMode && !VerboseMode && BatchWindow) ShowWindow(BatchWindow, SW_SHOWNORMAL);
    bool go = noChoice || Choose(list, counted);
    if (!go) {
      LogLine("User has aborted the Internet Update process\n");
      NoteRunFailure(kRunNotAnswered);
    } else if (IsWritableFolder(ProgramFolder)) {
      SetProgressStatus(L"Downloading updates");
      bool opened = false;
      for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].selected) continue;
        if (!opened) OpenFileDownloadDialog();
        opened = true;
        DownloadProductUpdate(list, i, baseUrl, ProgramFolder, site.active ? &sealFailure : nullptr);
        PumpMessages();
        if (!sealFailure.empty()) break;
      }
      if (opened) CloseFileDownloadDialog();
      result = sealFailure.empty();
      if (!result) {
        // Nothing of a site that failed its check stays staged for a later installation.
        for (const ProductUpdate& r : list)
          if (r.selected) RemoveFolderTree(StagingFolder(*r.product, ProgramFolder));
        RefuseSignedSite(sealFailure);
      }
    } else if (IsWindowsVistaOrLater()) {
      OfferRestartAsAdministrator(ProgramFolder, seeAlso, commandLine);
    } else {
      LogLine("update aborted - cannot write to Tessary folder\n");
      NoteRunFailure(kRunInstallFailed);
      std::wstring message = std::wstring(L"Update aborted. You must have write permission for the ") + ProgramFolder +
                             L" folder.\rPlease ask your Systems Administrator to give you access.\rSee " + seeAlso +
                             L" for more information.";
      ShowError(message.c_str());
    }
  }
  FinishRecords(list);
  return result;
}
