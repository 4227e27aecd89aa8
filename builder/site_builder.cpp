#include "builder/site_builder.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "app/log.h"
#include "app/progress.h"
#include "app/run_outcome.h"
#include "builder/file_jobs.h"
#include "builder/manifest_writer.h"
#include "builder/plugin_description.h"
#include "builder/release_scan.h"
#include "common/compressed_file.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/key_text.h"
#include "common/site_crypto.h"
#include "common/tree_walk.h"

namespace {
const wchar_t kCaption[] = L"Building FTP Update";
const wchar_t kStagingName[] = L"changes.$$$";
const wchar_t kSignatureName[] = L"tessary.xml.sig";

std::wstring CurrentDirectory() {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
  std::wstring dir(buffer, n < MAX_PATH ? n : 0);
  if (!dir.empty() && dir.back() == L'\\') dir.pop_back();
  return dir;
}

std::wstring Format(const wchar_t* format, const std::wstring& a) {
  wchar_t text[1024];
  _snwprintf(text, 1024, format, a.c_str());
  text[1023] = 0;
  return text;
}

// The product folders of "updated": every sub-folder not beginning with ".".
// A name without "." cannot be split into key and version by any client, and
// two names with the same safe form would share one site folder: both are
// warned about and skipped.
std::vector<std::wstring> ListProducts(const std::wstring& updated) {
  std::vector<std::wstring> products, baseFolders;
  std::vector<FolderItem> items;
  // In the order NTFS lists them, on every file system (as the release scan does).
  ListFolder(updated, &items, ListOrder::kByName);
  for (const FolderItem& item : items) {
    const std::wstring& name = item.name;
    if (!(item.attributes & FILE_ATTRIBUTE_DIRECTORY) || name[0] == L'.') continue;
    if (item.IsLink()) {
      LogLineW(L"! \"updated/%s\" is a link; not followed, skipped\n", name.c_str());
      continue;
    }
    if (name.find(L'.') == std::wstring::npos) {
      LogLineW(L"! \"updated/%s\" has no \".\" between product key and version, so no client can match it; "
               L"skipped\n",
               name.c_str());
      continue;
    }
    // The name goes into the main manifest and its safe form names the site folder.
    if (const wchar_t* problem = ManifestValueProblem(name)) {
      LogLineW(L"!!! \"updated/%s\" left out of the update: its name %s\n", name.c_str(), problem);
      continue;
    }
    std::wstring base = BaseFolderName(name);
    bool taken = false;
    for (const std::wstring& b : baseFolders)
      if (_wcsicmp(b.c_str(), base.c_str()) == 0) taken = true;
    if (taken) {
      LogLineW(L"! \"updated/%s\" would share the site folder \"%s\" with another product; skipped\n", name.c_str(),
               base.c_str());
      continue;
    }
    baseFolders.push_back(base);
    products.push_back(name);
  }
  return products;
}

// Leaves out every entry with a value the manifest cannot carry, logging it.
void RefuseUnwritable(EntryList* entries) {
  for (auto& entry : *entries) {
    const wchar_t* what = nullptr;
    const wchar_t* problem = nullptr;
    if ((problem = ManifestValueProblem(entry->name.str()))) what = L"name";
    else if ((problem = ManifestValueProblem(entry->version.str()))) what = L"version";
    else if ((problem = ManifestValueProblem(entry->requires.str()))) what = L"condition list";
    if (problem) {
      entry->refused = true;
      LogLineW(L"!!! \"%s\" left out of the update: its %s %s\n", entry->path.c_str(), what, problem);
      continue;
    }
    if (entry->IsFolder()) RefuseUnwritable(&entry->children);
  }
}

void RefuseUnwritable(const std::wstring& product, std::vector<ReleaseMessage>* messages) {
  std::vector<ReleaseMessage> kept;
  for (ReleaseMessage& m : *messages) {
    if (const wchar_t* problem = ManifestValueProblem(m.text)) {
      LogLineW(L"!!! Message %d of \"%s\" left out of the update: its text %s\n", (int)m.id, product.c_str(),
               problem);
      continue;
    }
    kept.push_back(std::move(m));
  }
  messages->swap(kept);
}

// One compressed copy that a product's listing needs.
struct Copy {
  ReleaseEntry* entry;
  std::wstring source, destination;
};

// Creates the product's site folders and adds the copies its listing needs
// and, when `digests` is given, the files whose SHA-256 it lists.
void PlanCopies(const std::wstring& productFolder, const std::wstring& target, const ListingPlan& plan,
                std::vector<Copy>* copies, std::vector<Copy>* digests) {
  for (const std::wstring& folder : plan.folders) {
    std::wstring path = target + folder;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    CreateFolder(path.c_str());
  }
  for (ReleaseEntry* entry : plan.copies) {
    std::wstring relative = entry->path.str();
    std::replace(relative.begin(), relative.end(), L'/', L'\\');
    copies->push_back({entry, productFolder + L"\\" + relative, target + relative});
  }
  if (!digests) return;
  for (ReleaseEntry* entry : plan.listed) {
    std::wstring relative = entry->path.str();
    std::replace(relative.begin(), relative.end(), L'/', L'\\');
    digests->push_back({entry, productFolder + L"\\" + relative, std::wstring()});
  }
}

// The SHA-256 of every listed file of a signed site, on all cores. Returns
// the index of a file that could not be read, or -1; a file whose size is no
// longer the scanned one changed under the build and fails too.
ptrdiff_t HashListedFiles(std::vector<Copy>& files) {
  std::vector<char> failed(files.size(), 0);
  std::atomic<bool> anyFailed{false};
  RunFileJobs(
      files.size(),
      [&](size_t i) {
        Sha256Digest digest;
        uint64_t size = 0;
        if (Sha256OfFile(files[i].source.c_str(), &digest, &size) && (uint32_t)size == files[i].entry->size) {
          files[i].entry->sha256 = HexText(digest.bytes, kSha256Bytes);
        } else {
          failed[i] = 1;
          anyFailed = true;
        }
      },
      [&](const FileJobsState&) { return !anyFailed.load(); });
  for (size_t i = 0; i < files.size(); ++i)
    if (failed[i]) return (ptrdiff_t)i;
  return -1;
}

// Writes the compressed copies of every product in one run on all cores, so
// no core waits at the end of each product. Each entry's csize has its own
// slot, so the manifests written afterwards are the same as after a
// one-thread run. Returns the index of a copy that failed, or -1 when all
// were written: a site that lists a file it does not hold is no site.
ptrdiff_t WriteCopies(std::vector<Copy>& copies) {
  // Largest first, so both cores stay busy to the end.
  std::vector<size_t> order(copies.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return copies[a].entry->size > copies[b].entry->size; });
  std::vector<char> failed(copies.size(), 0);
  std::atomic<bool> anyFailed{false};
  size_t shown = (size_t)-1;
  RunFileJobs(
      order.size(),
      [&](size_t i) {
        Copy& c = copies[order[i]];
        // CompressFile logs its own failures (whole lines, safe here).
        uint64_t written = 0;
        bool ok = CompressFile(c.source.c_str(), c.destination.c_str(), CompressMode::kStoreIfNotShorter, &written);
        // The manifest holds 32-bit sizes.
        if (ok && written > 0xFFFFFFFFu) ok = false;
        c.entry->csize = ok ? (uint32_t)written : 0;
        if (!ok) {
          failed[order[i]] = 1;
          anyFailed = true;
        }
      },
      [&](const FileJobsState& state) {
        if (state.started > 0 && state.lastStarted != shown) {
          shown = state.lastStarted;
          SetProgressDetail(copies[order[shown]].entry->path.c_str());
          SetProgressPosition((int)(50 + state.finished * 50 / (state.count ? state.count : 1)));
        }
        // Once one copy failed the site is given up: start no more.
        return !anyFailed.load();
      });
  for (size_t i = 0; i < copies.size(); ++i)
    if (failed[i]) return (ptrdiff_t)i;
  return -1;
}

// The main manifest being written; a failed write is remembered.
struct MainManifest {
  FILE* file = nullptr;
  bool failed = false;
  void Write(const std::string& text) {
    if (file && fwrite(text.data(), 1, text.size(), file) != text.size()) failed = true;
  }
  bool Close() {
    if (file && fclose(file) != 0) failed = true;
    file = nullptr;
    return !failed;
  }
  ~MainManifest() { Close(); }
};

bool WriteTextAll(const std::wstring& path, const std::string& text) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0) ok = false;
  if (!ok) DeleteFileW(path.c_str());
  return ok;
}

// What one product contributes to the site, kept from the scan until its
// manifest is written.
struct ProductBuild {
  std::wstring name, baseFolder, manifestPath;
  EntryList top;
  std::vector<ReleaseMessage> messages;
  bool productManifest = false;
};

// Scans and describes one product and plans its copies (no compression yet).
// False, with `problem` saying why, when the release cannot be published.
bool ScanProduct(const CrcTable& table, const std::wstring& root, const std::wstring& staging, ProductBuild* p,
                 std::vector<Copy>* copies, std::vector<Copy>* digests, std::wstring* problem) {
  std::wstring productFolder = root + L"\\updated\\" + p->name;
  std::wstring baseline = root + L"\\released\\" + p->name;
  SetCurrentDirectoryW(productFolder.c_str());

  if (!ScanRelease(table, productFolder, baseline, &p->top, &p->messages, problem)) return false;
  DescribeReleasePlugins(productFolder, &p->top, DescribePluginFile);
  RefuseUnwritable(&p->top);
  RefuseUnwritable(p->name, &p->messages);
  MarkHiddenDependencies(&p->top);

  p->baseFolder = BaseFolderName(p->name);
  std::wstring target = staging + L"\\" + p->baseFolder + L"\\";
  p->manifestPath = target + L"updates.xml";
  // The product manifest is written last, once every csize is known; its
  // file is created first so that a product whose manifest cannot be had is
  // written into the main manifest instead.
  p->productManifest = CreateFolder(target.c_str()) && WriteTextAll(p->manifestPath, std::string());

  ListingPlan plan;
  PlanListing(p->top, &plan);
  PlanCopies(productFolder, target, plan, copies, digests);
  return true;
}

// False only when a signed site's manifest digest cannot be had.
bool WriteProductManifest(ProductBuild* p, MainManifest* main, bool sealed) {
  std::string text = p->productManifest ? ProductManifestText(p->name, p->top, p->messages) : std::string();
  ManifestDigest digest;
  if (sealed && p->productManifest) {
    Sha256Digest d;
    if (!Sha256OfBytes(text.data(), text.size(), &d)) return false;
    digest.sha256 = HexText(d.bytes, kSha256Bytes);
    digest.size = text.size();
  }
  if (p->productManifest && WriteTextAll(p->manifestPath, text)) {
    main->Write(MainProductLine(p->name, p->baseFolder, sealed ? &digest : nullptr));
    CompressFile(p->manifestPath.c_str(), p->manifestPath.c_str(), CompressMode::kStoreIfNotShorter, nullptr);
  } else {
    if (p->productManifest)
      LogLineW(L"!!! \"%s\" could not be written; listed in the main manifest\n", p->manifestPath.c_str());
    main->Write(MainProductInline(p->name, p->baseFolder, p->top, p->messages));
  }
  LogLineW(L";Scanned \"%s\": %d file/folder records, %d messages\n", p->name.c_str(), (int)p->top.size(),
           (int)p->messages.size());
  return true;
}
// Seconds since 1970 as "YYYY-MM-DD hh:mm:ss".
std::string UtcText(uint64_t seconds) {
  ULARGE_INTEGER ticks;
  ticks.QuadPart = (seconds + 11644473600ull) * 10000000ull;
  FILETIME file = {ticks.LowPart, ticks.HighPart};
  SYSTEMTIME t = {};
  char text[32] = "?";
  if (FileTimeToSystemTime(&file, &t))
    _snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
              t.wSecond);
  text[sizeof text - 1] = 0;
  return text;
}

// A failure of the build, in a box (and the log) and in the run's exit code.
void ShowBuildFailure(const wchar_t* text) {
  NoteRunFailure(kRunBuildFailed);
  ShowMessage(kCaption, text, MB_OK | MB_ICONERROR);
}

// Gives the site up: the log and a box say why, and the partly built folder
// goes, so no half site is ever left behind.
void GiveUpSite(const std::wstring& staging, const std::wstring& reason) {
  LogLineW(L"!!! %s; no update site was built\n", reason.c_str());
  std::wstring text = reason + L".\n\nNo update site was built.";
  ShowBuildFailure(text.c_str());
  RemoveFolderTree(staging);
}

void AbandonSite(const std::wstring& staging, const std::wstring& mainPath, const wchar_t* failed) {
  GiveUpSite(staging, L"The main manifest \"" + mainPath + L"\" could not be " + failed);
}

// The running program's own file, whatever it is named.
std::wstring OwnExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, &path[0], (DWORD)path.size());
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// Reads the release engineer's private key; false (said in the log and a
// box) when it cannot be used.
bool LoadSigningKey(const wchar_t* keyFile, SiteKey* key) {
  std::string text;
  std::wstring problem = L"it cannot be read";
  if (ReadWholeFile(keyFile, text) && key->LoadPrivate(text, &problem)) {
    SecureZeroMemory(&text[0], text.size());
    return true;
  }
  if (!text.empty()) SecureZeroMemory(&text[0], text.size());
  LogLineW(L"!!! The signing key \"%s\" cannot be used: %s; no update site was built\n", keyFile, problem.c_str());
  std::wstring box = L"The signing key \"" + std::wstring(keyFile) + L"\" cannot be used: " + problem +
                     L".\n\nNo update site was built.";
  ShowBuildFailure(box.c_str());
  return false;
}

// Signs the main manifest's bytes into "tessary.xml.sig" beside it; the
// signature is checked with the key's public half before it is published, so
// a key whose halves do not match never signs a site.
bool SignMainManifest(const SiteKey& key, const std::wstring& mainPath, const std::wstring& signaturePath) {
  std::string text, signature;
  return ReadWholeFile(mainPath.c_str(), text) && key.Sign(text, &signature) && key.Verify(text, signature) &&
         WriteTextAll(signaturePath, signature);
}
}  // namespace

void BuildUpdateSite(const wchar_t* keyFile) {
  if (FolderExists(L"changes")) {
    ShowBuildFailure(L"Please remove the \"changes\" folder and re-run Tessary.");
    return;
  }
  std::wstring root = CurrentDirectory();
  std::wstring updated = root + L"\\updated";
  if (!FolderExists(updated.c_str())) {
    LogLineW(L"!!! \"%s\" is missing; no update site was built\n", updated.c_str());
    std::wstring text = L"The folder \"" + updated +
                        L"\" is missing. Put the new release there, one folder per product, and run Tessary again.";
    ShowBuildFailure(text.c_str());
    return;
  }
  SiteKey key;
  bool sealed = keyFile != nullptr;
  if (sealed && !LoadSigningKey(keyFile, &key)) return;
  std::wstring staging = root + L"\\" + kStagingName;
  std::wstring mainPath = staging + L"\\tessary.xml";
  if (FolderExists(staging.c_str())) {
    LogLineW(L";Removing \"%s\" left by an earlier run that did not finish\n", staging.c_str());
    if (!RemoveFolderTree(staging)) {
      LogLineW(L"!!! \"%s\" could not be removed; no update site was built\n", staging.c_str());
      std::wstring text = L"The folder \"" + staging +
                          L"\" left by an earlier run could not be removed. Please remove it and re-run Tessary.";
      ShowBuildFailure(text.c_str());
      return;
    }
  }
  if (!CreateFolder(staging.c_str())) {
    AbandonSite(staging, mainPath, L"created");
    return;
  }
  LogLine("Building FTP Update...\n");

  std::vector<std::wstring> products = ListProducts(updated);
  for (const std::wstring& name : products)
    if (!FolderExists((root + L"\\released\\" + name).c_str()))
      LogLineW(L";\"updated/%s\" found, but \"released/%s\" is missing, listing all files in update...\n",
               name.c_str(), name.c_str());

  std::unique_ptr<CrcTable> table(new CrcTable);
  Crc32Table(table.get());
  MainManifest main;
  main.file = _wfopen(mainPath.c_str(), L"wb");
  if (!main.file) {
    AbandonSite(staging, mainPath, L"created");
    return;
  }
  // Gives the site up once the main manifest is open.
  auto giveUp = [&](const std::wstring& reason) {
    main.Close();
    GiveUpSite(staging, reason);
  };
  // The program published is this program's own file (see below); a signed
  // manifest names its digest.
  std::wstring exe = OwnExecutable();
  SiteSeal seal;
  if (sealed) {
    Sha256Digest digest;
    if (exe.empty() || !Sha256OfFile(exe.c_str(), &digest, &seal.programSize)) {
      giveUp(L"The program \"" + exe + L"\" could not be read");
      return;
    }
    seal.programSha256 = HexText(digest.bytes, kSha256Bytes);
    seal.serial = SecondsSince1970();
    seal.expires = seal.serial + kSignedSiteLifetimeSeconds;
  }
  main.Write(ManifestRootLine(sealed ? &seal : nullptr));

  // Scan every product first, then compress all their changed files in one
  // run on all cores, then write the manifests in product order.
  std::vector<ProductBuild> builds(products.size());
  std::vector<Copy> copies, digests;
  for (size_t i = 0; i < products.size(); ++i) {
    SetProgressPosition((int)(i * 50 / products.size()));
    SetProgressStatus(products[i].c_str());
    builds[i].name = products[i];
    std::wstring problem;
    if (!ScanProduct(*table, root, staging, &builds[i], &copies, sealed ? &digests : nullptr, &problem)) {
      giveUp(problem);
      return;
    }
  }
  SetProgressStatus(L"Compressing changed files");
  ptrdiff_t failed = WriteCopies(copies);
  if (failed >= 0) {
    giveUp(L"\"" + copies[failed].source + L"\" could not be compressed into the update site");
    return;
  }
  if (sealed) {
    SetProgressStatus(L"Computing file digests");
    ptrdiff_t unread = HashListedFiles(digests);
    if (unread >= 0) {
      giveUp(L"\"" + digests[unread].source + L"\" could not be read for its digest (or it changed)");
      return;
    }
  }
  for (ProductBuild& b : builds) {
    if (!WriteProductManifest(&b, &main, sealed)) {
      giveUp(L"The digest of the manifest of \"" + b.name + L"\" could not be computed");
      return;
    }
  }
  SetProgressPosition(100);
  main.Write("</Tessary>\n");
  if (!main.Close()) {
    AbandonSite(staging, mainPath, L"written");
    return;
  }
  // Signed as written, before compression: the client checks the bytes it parses.
  if (sealed) {
    Sha256Digest fingerprint;
    if (!SignMainManifest(key, mainPath, staging + L"\\" + kSignatureName) || !key.PublicFingerprint(&fingerprint)) {
      GiveUpSite(staging, L"The main manifest \"" + mainPath + L"\" could not be signed");
      return;
    }
    // What an administrator compares with the key that clients are given.
    LogLine(";The update site is signed with the key of SHA-256 fingerprint %s (its public half), serial %llu, "
            "expiring %s UTC (%llu)\n",
            HexText(fingerprint.bytes, kSha256Bytes).c_str(), (unsigned long long)seal.serial,
            UtcText(seal.expires).c_str(), (unsigned long long)seal.expires);
  }
  if (!CompressFile(mainPath.c_str(), mainPath.c_str(), CompressMode::kStoreIfNotShorter, nullptr)) {
    GiveUpSite(staging, L"The main manifest \"" + mainPath + L"\" could not be compressed");
    return;
  }
  // The program copies itself from its own file, whatever it is named, so a
  // renamed copy still publishes what is running.
  if (exe.empty() ||
      !CompressFile(exe.c_str(), (staging + L"\\tessary.exe").c_str(), CompressMode::kStoreIfNotShorter, nullptr)) {
    GiveUpSite(staging, L"The program \"" + exe + L"\" could not be compressed into the update site");
    return;
  }

  std::wstring changes = root + L"\\changes";
  if (!MoveFileW(staging.c_str(), changes.c_str())) {
    DWORD error = GetLastError();
    LogLineW(L"!!! \"%s\" could not be renamed to \"%s\": %s\n", staging.c_str(), changes.c_str(),
             SystemErrorString(error).c_str());
    ShowBuildFailure(Format(L"The update site was built in \"%s\" but could not be renamed to \"changes\".",
                                 staging).c_str());
  }
}
