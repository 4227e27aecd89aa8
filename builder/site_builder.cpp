#include "builder/site_builder.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "app/log.h"
#include "app/progress.h"
#include "builder/file_jobs.h"
#include "builder/manifest_writer.h"
#include "builder/plugin_description.h"
#include "builder/release_scan.h"
#include "common/compressed_file.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/handles.h"

namespace {
const wchar_t kCaption[] = L"Building FTP Update";
const wchar_t kStagingName[] = L"changes.$$$";

std::wstring CurrentDirectory() {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
  std::wstring dir(buffer, n < MAX_PATH ? n : 0);
  if (!dir.empty() && dir.back() == L'\\') dir.pop_back();
  return dir;
}

// Removes a folder with everything in it (the unfinished site of a failed run).
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  FindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (find) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find.get(), &data));
  }
  find.reset();
  RemoveDirectoryW(folder.c_str());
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
  std::vector<std::wstring> names, products, baseFolders;
  WIN32_FIND_DATAW data;
  FindHandle find(FindFirstFileW((updated + L"\\*").c_str(), &data));
  if (!find) return products;
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.cFileName[0] != L'.') names.push_back(data.cFileName);
  } while (FindNextFileW(find.get(), &data));
  // In the order NTFS lists them, on every file system (as the release scan does).
  std::stable_sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  for (const std::wstring& name : names) {
    if (name.find(L'.') == std::wstring::npos) {
      LogLineW(L"! \"updated/%s\" has no \".\" between product key and version, so no client can match it; "
               L"skipped\n",
               name.c_str());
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

// Creates the product's site folders and adds the copies its listing needs.
void PlanCopies(const std::wstring& productFolder, const std::wstring& target, const ListingPlan& plan,
                std::vector<Copy>* copies) {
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
}

// Writes the compressed copies of every product in one run on all cores, so
// no core waits at the end of each product. Each entry's csize has its own
// slot, so the manifests written afterwards are the same as after a
// one-thread run.
void WriteCopies(std::vector<Copy>& copies) {
  // Largest first, so both cores stay busy to the end.
  std::vector<size_t> order(copies.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return copies[a].entry->size > copies[b].entry->size; });
  size_t shown = (size_t)-1;
  RunFileJobs(
      order.size(),
      [&](size_t i) {
        Copy& c = copies[order[i]];
        // CompressFile logs its own failures (whole lines, safe here) and gives 0.
        c.entry->csize = CompressFile(c.source.c_str(), c.destination.c_str());
      },
      [&](const FileJobsState& state) {
        if (state.started > 0 && state.lastStarted != shown) {
          shown = state.lastStarted;
          SetProgressDetail(copies[order[shown]].entry->path.c_str());
          SetProgressPosition((int)(50 + state.finished * 50 / (state.count ? state.count : 1)));
        }
        return true;
      });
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
void ScanProduct(const CrcTable& table, const std::wstring& root, const std::wstring& staging, ProductBuild* p,
                 std::vector<Copy>* copies) {
  std::wstring productFolder = root + L"\\updated\\" + p->name;
  std::wstring baseline = root + L"\\released\\" + p->name;
  SetCurrentDirectoryW(productFolder.c_str());

  ScanRelease(table, productFolder, baseline, &p->top, &p->messages);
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
  PlanCopies(productFolder, target, plan, copies);
}

void WriteProductManifest(ProductBuild* p, MainManifest* main) {
  if (p->productManifest && WriteTextAll(p->manifestPath, ProductManifestText(p->name, p->top, p->messages))) {
    main->Write(MainProductLine(p->name, p->baseFolder));
    CompressFile(p->manifestPath.c_str(), p->manifestPath.c_str());
  } else {
    if (p->productManifest)
      LogLineW(L"!!! \"%s\" could not be written; listed in the main manifest\n", p->manifestPath.c_str());
    main->Write(MainProductInline(p->name, p->baseFolder, p->top, p->messages));
  }
  LogLineW(L";Scanned \"%s\": %d file/folder records, %d messages\n", p->name.c_str(), (int)p->top.size(),
           (int)p->messages.size());
}
// Gives the site up when its main manifest failed: the log and a box say so,
// and the partly built folder goes, so no half site is ever left behind.
void AbandonSite(const std::wstring& staging, const std::wstring& mainPath, const wchar_t* failed) {
  LogLineW(L"!!! The main manifest \"%s\" could not be %s\n", mainPath.c_str(), failed);
  std::wstring text = L"The main manifest \"" + mainPath + L"\" could not be " + failed + L"; no update site was built.";
  ShowMessage(kCaption, text.c_str(), MB_OK | MB_ICONERROR);
  RemoveTree(staging);
}
}  // namespace

void BuildUpdateSite(const wchar_t* programFolder) {
  if (FolderExists(L"changes")) {
    ShowMessage(kCaption, L"Please remove the \"changes\" folder and re-run Tessary.", MB_OK | MB_ICONERROR);
    return;
  }
  std::wstring root = CurrentDirectory();
  std::wstring staging = root + L"\\" + kStagingName;
  if (PathExists(staging.c_str())) {
    LogLineW(L";Removing \"%s\" left by an earlier run that did not finish\n", staging.c_str());
    RemoveTree(staging);
  }
  if (!CreateFolder(staging.c_str())) return;
  LogLine("Building FTP Update...\n");

  std::vector<std::wstring> products = ListProducts(root + L"\\updated");
  for (const std::wstring& name : products)
    if (!FolderExists((root + L"\\released\\" + name).c_str()))
      LogLineW(L";\"updated/%s\" found, but \"released/%s\" is missing, listing all files in update...\n",
               name.c_str(), name.c_str());

  std::unique_ptr<CrcTable> table(new CrcTable);
  Crc32Table(table.get());
  std::wstring mainPath = staging + L"\\tessary.xml";
  MainManifest main;
  main.file = _wfopen(mainPath.c_str(), L"wb");
  if (!main.file) {
    AbandonSite(staging, mainPath, L"created");
    return;
  }
  main.Write(ManifestRootLine());

  // Scan every product first, then compress all their changed files in one
  // run on all cores, then write the manifests in product order.
  std::vector<ProductBuild> builds(products.size());
  std::vector<Copy> copies;
  for (size_t i = 0; i < products.size(); ++i) {
    SetProgressPosition((int)(i * 50 / products.size()));
    SetProgressStatus(products[i].c_str());
    builds[i].name = products[i];
    ScanProduct(*table, root, staging, &builds[i], &copies);
  }
  SetProgressStatus(L"Compressing changed files");
  WriteCopies(copies);
  for (ProductBuild& b : builds) WriteProductManifest(&b, &main);
  SetProgressPosition(100);
  main.Write("</Tessary>\n");
  if (!main.Close()) {
    AbandonSite(staging, mainPath, L"written");
    return;
  }
  CompressFile(mainPath.c_str(), mainPath.c_str());
  std::wstring exe = std::wstring(programFolder) + L"tessary.exe";
  CompressFile(exe.c_str(), (staging + L"\\tessary.exe").c_str());

  std::wstring changes = root + L"\\changes";
  if (!MoveFileW(staging.c_str(), changes.c_str())) {
    DWORD error = GetLastError();
    LogLineW(L"!!! \"%s\" could not be renamed to \"%s\": %s\n", staging.c_str(), changes.c_str(),
             SystemErrorString(error).c_str());
    ShowMessage(kCaption, Format(L"The update site was built in \"%s\" but could not be renamed to \"changes\".",
                                 staging).c_str(),
                MB_OK | MB_ICONERROR);
  }
}
