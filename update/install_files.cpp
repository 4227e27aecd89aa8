#include "update/install_files.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "app/log.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/site_crypto.h"
#include "common/handles.h"
#include "common/paths.h"
#include "common/plain_file.h"
#include "common/text_case.h"
#include "common/tree_walk.h"
#include "update/install_journal.h"
#include "update/staged_set.h"

namespace {
// Makes the bytes of a file durable before the rename that publishes them.
bool FlushFile(const std::wstring& path) {
  FileHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  return h && FlushFileBuffers(h.get());
}

void DropFile(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

DWORD Publish(const std::wstring& temp, const std::wstring& target) {
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DWORD error = GetLastError();
    DropFile(temp);
    return error;
  }
  return ERROR_SUCCESS;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A file that has other names too may be written in place through one of
// them: a saved copy that shared its bytes would change with it.
bool HasOneName(const std::wstring& path) {
  FileHandle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  return h && GetFileInformationByHandle(h.get(), &info) && info.nNumberOfLinks == 1;
}
}  // namespace

std::wstring PendingName(const std::wstring& path) { return path + L".$tq$"; }

DWORD CopyFileAtomically(const std::wstring& source, const std::wstring& target) {
  std::wstring temp = PendingName(target);
  DropFile(temp);
  if (!CopyFileW(source.c_str(), temp.c_str(), FALSE)) {
    DWORD error = GetLastError();
    DropFile(temp);
    return error;
  }
  // A read-only source gives a read-only copy, which could be neither
  // flushed nor replaced later; the installed file takes the usual attributes.
  DWORD attributes = GetFileAttributesW(temp.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(temp.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!FlushFile(temp)) {
    DWORD error = GetLastError();
    DropFile(temp);
    return error;
  }
  return Publish(temp, target);
}

DWORD WriteFileAtomically(const std::wstring& target, const void* data, size_t size) {
  std::wstring temp = PendingName(target);
  DropFile(temp);
  FileHandle h(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return GetLastError();
  DWORD put = 0;
  bool ok = (size == 0 || (WriteFile(h.get(), data, (DWORD)size, &put, nullptr) && put == size)) &&
            FlushFileBuffers(h.get());
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  h.reset();
  if (!ok) {
    DropFile(temp);
    return error ? error : ERROR_WRITE_FAULT;
  }
  return Publish(temp, target);
}

DWORD SaveCopy(const std::wstring& file, const std::wstring& savedCopy) {
  DropFile(savedCopy);
  // A second name for the old bytes is whole at once and costs no copying.
  // The installation never writes into a target, it puts a new file in its
  // place, so the saved name keeps the old bytes. Another volume: a copy.
  // Only a file with no other name: nothing else may write its bytes in place.
  if (HasOneName(file) && CreateHardLinkW(savedCopy.c_str(), file.c_str(), nullptr)) return ERROR_SUCCESS;
  return CopyFileAtomically(file, savedCopy);
}

DWORD SaveOldBytes(const InstallJournal* journal, const std::wstring& file, const std::wstring& proposed,
                   std::wstring* saved) {
  bool alreadySaved = false;
  *saved = journal ? journal->SavedCopyPath(file, proposed, &alreadySaved) : proposed;
  return alreadySaved ? ERROR_SUCCESS : SaveCopy(file, *saved);
}

void AddProblem(std::wstring& problems, const std::wstring& path, DWORD error) {
  std::wstring text = SystemErrorString(error);
  for (wchar_t& c : text)
    if (c == L'\r' || c == L'\n') c = L' ';
  problems += path + L" - " + text + L"\r\n";
}

bool InstallFile(std::wstring& problems, const std::wstring& source, const std::wstring& target,
                 InstallJournal* journal, const std::wstring& backupPath, bool isComServer, bool deleteSource) {
  bool existed = Exists(target);
  if (existed) {
    LogLineW(isComServer ? L"overwriteCOM: %s\n" : L"overwrite: %s\n", target.c_str());
    // Without a saved copy the old bytes could never come back: leave the
    // target alone and report it.
    std::wstring savedCopy;
    DWORD saved = SaveOldBytes(journal, target, backupPath, &savedCopy);
    if (saved != ERROR_SUCCESS) {
      LogLineW(L"File copy error: %s -> %s\n", target.c_str(), savedCopy.c_str());
      AddProblem(problems, target, saved);
      return false;
    }
    if (!JournalWrite(journal, L"*" + target + L"*" + savedCopy + (isComServer ? L"*\n" : L"\n"))) {
      AddProblem(problems, target, GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
      return false;
    }
    if (isComServer) RegisterComServer(target.c_str(), false);
  } else {
    LogLineW(isComServer ? L"addCOM: %s\n" : L"add: %s\n", target.c_str());
    if (!JournalWrite(journal, L"+" + target + (isComServer ? L"*\n" : L"\n"))) {
      AddProblem(problems, target, GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
      return false;
    }
  }
  DWORD copied = CopyFileAtomically(source, target);
  if (copied != ERROR_SUCCESS) {
    std::wstring text = SystemErrorString(copied);
    LogLineW(L"File copy error (%s): %s -> %s\n", text.c_str(), source.c_str(), target.c_str());
    AddProblem(problems, target, copied);
  }
  if (isComServer) RegisterComServer(target.c_str(), true);
  // The staged file goes only now: while it is there, a run after a crash
  // installs it again and so also makes the registration that may be lost.
  if (copied == ERROR_SUCCESS && deleteSource) DropFile(source);
  return copied == ERROR_SUCCESS;
}

namespace {
// An installation of many files pays the disk's flush latency once per
// batch, not once per file. Each batch goes in phases, so a crash at any
// instant leaves every target old, or old with a journal line whose undoing
// is harmless, or new with its line:
//   1. saved copies of the targets that exist (hard links, else copies),
//   2. the saved copies that were copied are flushed, then the journal lines
//      of the whole batch written and flushed at once, then new folders made,
//   3. the new content of every file under its temporary name, unflushed
//      (a second name of the staged file where the volume allows),
//   4. every temporary flushed, several at a time (the file system commits
//      flushes that wait together in one go),
//   5. every temporary renamed over its target, the staged file deleted.
// The journal comes before the temporaries so that each temporary has a
// line: a rollback or a retry then always finds and removes it.
// A batch is bounded in files and bytes, so open handles, memory and the
// space taken by temporaries stay small whatever the tree holds.
constexpr size_t kBatchFiles = 256;
constexpr uint64_t kBatchBytes = 64ull << 20;
constexpr DWORD kCopyChunk = 1 << 20;
constexpr LONG kFlushThreads = 8;

struct BatchFile {
  std::wstring source, target, saved;  // saved: empty for a file that is new
  uint64_t size = 0;
  bool existed = false, alreadySaved = false, deleteSource = true;
  FileHandle savedCopy;  // a saved copy written as a copy, until flushed
  FileHandle temp;       // the new content, until renamed into place
  FileHandle sourceKept;  // the staged file, open for its deletion once published
  const StagedFile* expected = nullptr;  // what the staged set says it is
  DWORD error = ERROR_SUCCESS;
  bool Failed() const { return error != ERROR_SUCCESS; }
};

// Flushes the handles on a few threads; errors[i] gets the error of handles[i].
struct FlushWork {
  const std::vector<HANDLE>* handles;
  std::vector<DWORD>* errors;
  volatile LONG next;
};

DWORD WINAPI FlushWorker(void* parameter) {
  FlushWork* work = static_cast<FlushWork*>(parameter);
  for (;;) {
    LONG i = InterlockedIncrement(&work->next) - 1;
    if (i >= (LONG)work->handles->size()) return 0;
    if (!FlushFileBuffers((*work->handles)[i])) (*work->errors)[i] = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
  }
}

// Flushes handles on threads of their own. A batch's temporaries are flushed
// so while the installing thread makes the next batch's saved copies: the
// flushes wait on the disk, the links on Wine's server.
class BackgroundFlush {
public:
  BackgroundFlush() = default;
  BackgroundFlush(const BackgroundFlush&) = delete;
  BackgroundFlush& operator=(const BackgroundFlush&) = delete;
  ~BackgroundFlush() { Wait(); }

  void Start(std::vector<HANDLE> handles) {
    Wait();
    handles_ = std::move(handles);
    errors_.assign(handles_.size(), ERROR_SUCCESS);
    work_.next = 0;
    LONG wanted = std::min<LONG>(kFlushThreads, (LONG)handles_.size());
    for (LONG i = 0; i < wanted; ++i) {
      KernelHandle thread(CreateThread(nullptr, 64 * 1024, FlushWorker, &work_, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
      if (!thread) break;
      threads_.push_back(std::move(thread));
    }
  }

  // Every handle flushed (here, when no thread could be started); errors[i]
  // is the error of the i-th handle given to Start.
  const std::vector<DWORD>& Wait() {
    for (KernelHandle& thread : threads_) WaitForSingleObject(thread.get(), INFINITE);
    if (threads_.empty()) FlushWorker(&work_);
    threads_.clear();
    handles_.clear();
    return errors_;
  }

private:
  std::vector<HANDLE> handles_;
  std::vector<DWORD> errors_;
  FlushWork work_{&handles_, &errors_, 0};
  std::vector<KernelHandle> threads_;
};

std::vector<DWORD> FlushAll(std::vector<HANDLE> handles) {
  BackgroundFlush flush;
  flush.Start(std::move(handles));
  return flush.Wait();
}

// Gives `file` the second name `link` (on the same volume), replacing what is
// there; false for a file that has other names already.
bool LinkFile(const std::wstring& file, const std::wstring& link) {
  if (!HasOneName(file)) return false;
  if (CreateHardLinkW(link.c_str(), file.c_str(), nullptr)) return true;
  if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  DropFile(link);
  return CreateHardLinkW(link.c_str(), file.c_str(), nullptr) != FALSE;
}

// What a copy read, held against the staged file it is to be.
class ContentCheck {
public:
  explicit ContentCheck(const StagedFile& expected) : expected_(expected) {}
  void Add(const void* data, DWORD size) {
    total_ += size;
    if (total_ > expected_.size) return;
    crc_ = Crc32Update(SharedCrcTable(), crc_, data, size);
    if (expected_.hasSha256) hash_.Add(data, size);
  }
  bool Matches() {
    Sha256Digest digest;
    return total_ == expected_.size && crc_ == expected_.crc &&
           (!expected_.hasSha256 || (hash_.Finish(&digest) && digest == expected_.sha256));
  }

private:
  const StagedFile& expected_;
  uint64_t total_ = 0;
  uint32_t crc_ = 0;
  Sha256 hash_;
};

// Copies an open file's content to another, without flushing.
DWORD CopyContent(HANDLE from, HANDLE to, std::vector<char>& buffer, ContentCheck* check = nullptr) {
  for (;;) {
    DWORD got = 0, put = 0;
    if (!ReadFile(from, buffer.data(), (DWORD)buffer.size(), &got, nullptr)) return GetLastError();
    if (got == 0) return ERROR_SUCCESS;
    if (check) check->Add(buffer.data(), got);
    if (!WriteFile(to, buffer.data(), got, &put, nullptr) || put != got) return GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    // A short read of a disk file is its end.
    if (got < buffer.size()) return ERROR_SUCCESS;
  }
}

// Creates `path` for writing, replacing what is there (a read-only left-over
// too); the handle may also rename the file.
FileHandle CreateForWriting(const std::wstring& path) {
  const DWORD access = GENERIC_WRITE | DELETE;
  FileHandle h(CreateFileW(path.c_str(), access, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h && GetLastError() == ERROR_ACCESS_DENIED) {
    DropFile(path);
    h.reset(CreateFileW(path.c_str(), access, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  return h;
}

// Renames an open file (its handle has DELETE access) over `target`: the
// same one step as MoveFileEx, without opening the file by name again.
bool RenameOpenFile(HANDLE file, const std::wstring& target) {
  size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
  std::vector<uint64_t> space((bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(space.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = (DWORD)(target.size() * sizeof(wchar_t));
  memcpy(info->FileName, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
  return SetFileInformationByHandle(file, FileRenameInfo, info, (DWORD)bytes) != FALSE;
}

// Copies `from` to `to` (created anew), leaving `to` open and unflushed in
// *out. With `keepSource`, `from` is left open there too, for its deletion,
// where it can be opened so.
DWORD CopyUnflushed(const std::wstring& from, const std::wstring& to, std::vector<char>& buffer, FileHandle* out,
                    FileHandle* keepSource = nullptr, const StagedFile* expected = nullptr) {
  FileHandle in;
  if (keepSource)
    in.reset(CreateFileW(from.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in)
    in.reset(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) return GetLastError();
  FileHandle h = CreateForWriting(to);
  if (!h) return GetLastError();
  // The staged file is checked in the bytes that are copied, so nothing can
  // change it between a check and the copy.
  std::unique_ptr<ContentCheck> check(expected ? new ContentCheck(*expected) : nullptr);
  DWORD error = CopyContent(in.get(), h.get(), buffer, check.get());
  if (error == ERROR_SUCCESS && check && !check->Matches()) error = ERROR_INVALID_DATA;
  if (error != ERROR_SUCCESS) {
    h.reset();
    DropFile(to);
    return error;
  }
  *out = std::move(h);
  if (keepSource) *keepSource = std::move(in);
  return ERROR_SUCCESS;
}

// Closing the last handle of a staged file marked for deletion frees its
// blocks, which takes the closing thread about as long as the rename before
// it; a thread of its own closes a batch's handles while the next batch is
// written. At most one batch waits, so open handles stay bounded.
class DeletionCloser {
public:
  DeletionCloser() = default;
  DeletionCloser(const DeletionCloser&) = delete;
  DeletionCloser& operator=(const DeletionCloser&) = delete;
  ~DeletionCloser() { Wait(); }

  void Hand(std::vector<FileHandle> handles) {
    Wait();
    if (handles.empty()) return;
    closing_ = std::move(handles);
    thread_.reset(CreateThread(nullptr, 64 * 1024, CloseAll, &closing_, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread_) closing_.clear();
  }

  // Every handed file deleted (a folder that held them can be removed now).
  void Wait() {
    if (!thread_) return;
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
  }

private:
  static DWORD WINAPI CloseAll(void* parameter) {
    static_cast<std::vector<FileHandle>*>(parameter)->clear();
    return 0;
  }

  std::vector<FileHandle> closing_;
  KernelHandle thread_;
};

class BatchInstaller {
public:
  BatchInstaller(std::wstring& problems, InstallJournal* journal) : problems_(problems), journal_(journal) {}

  // Adds a file; the batch is committed first when it is full or when the
  // file would meet one of its names a second time.
  void AddFile(const std::wstring& source, const std::wstring& target, const std::wstring& backup, bool existed,
               const FolderItem& item, bool deleteSource, const StagedFile* expected) {
    if (files_.size() >= kBatchFiles || bytes_ >= kBatchBytes) Commit();
    BatchFile file;
    file.expected = expected;
    file.source = source;
    file.target = target;
    file.size = item.size;
    file.existed = existed;
    file.deleteSource = deleteSource;
    for (int round = 0; round < 2; ++round) {
      if (existed) {
        file.saved = journal_ ? journal_->SavedCopyPath(target, backup, &file.alreadySaved) : backup;
      }
      bool clash = names_.count(FileNameUpper(target)) || (existed && names_.count(FileNameUpper(file.saved)));
      if (!clash) break;
      // Its saved copy's name depends on the lines this batch is to write.
      Commit();
    }
    // A name of the batch still being flushed: that batch is published
    // before this file's old bytes are saved.
    if (pendingNames_.count(FileNameUpper(target)) || (existed && pendingNames_.count(FileNameUpper(file.saved))))
      PublishPending();
    names_.insert(FileNameUpper(target));
    if (existed) names_.insert(FileNameUpper(file.saved));
    bytes_ += file.size;
    files_.push_back(std::move(file));
  }

  // A target folder that does not exist yet: journaled and made with the batch.
  void AddFolder(const std::wstring& target) {
    if (files_.size() >= kBatchFiles || bytes_ >= kBatchBytes) Commit();
    folders_.push_back(target);
  }

  // The last batch committed and every staged file it installed deleted.
  void Finish() {
    Commit();
    PublishPending();
    closer_.Wait();
  }

private:
  // Runs a batch up to its flush, which goes on while the next batch is
  // gathered and its old files are saved; the batch is renamed into place
  // before the next one is journaled and written, or at Finish, which alone
  // ends the installation, as it also waits for the last staged files'
  // deletion. So at most one batch's temporaries and staged files are open
  // (Wine holds a file descriptor for each, and the limit may be 1,024).
  void Commit() {
    if (files_.empty() && folders_.empty()) return;
    SaveOldFiles();
    PublishPending();
    if (WriteJournal()) {
      WriteTemporaries();
      StartFlush();
      pendingFiles_ = std::move(files_);
      pendingNames_ = std::move(names_);
    }
    files_.clear();
    folders_.clear();
    names_.clear();
    bytes_ = 0;
  }

  // The batch being flushed, checked and renamed into place.
  void PublishPending() {
    if (pendingFiles_.empty()) return;
    FinishFlush();
    Publish();
    pendingFiles_.clear();
    pendingNames_.clear();
  }

  void Fail(BatchFile& file, DWORD error) {
    file.error = error ? error : ERROR_WRITE_FAULT;
    AddProblem(problems_, file.target, file.error);
  }

  // 1. The old bytes of each target that exists, under its saved name.
  void SaveOldFiles() {
    for (BatchFile& file : files_) {
      if (!file.existed) continue;
      LogLineW(L"overwrite: %s\n", file.target.c_str());
      if (file.alreadySaved) continue;
      // A second name for the old bytes is whole at once and costs no
      // copying; the target is only ever replaced, never written in place.
      // Whatever is found at the name is not this installation's copy (the
      // journal names none there) and is replaced.
      if (LinkFile(file.target, file.saved)) continue;
      // Another volume, or a file with other names: a copy, flushed before
      // its journal line. What lies at the name goes first: written in
      // place, a second name of the target would take the target's bytes with it.
      DropFile(file.saved);
      DWORD error = CopyUnflushed(file.target, file.saved, buffer_, &file.savedCopy);
      if (error != ERROR_SUCCESS) {
        LogLineW(L"File copy error: %s -> %s\n", file.target.c_str(), file.saved.c_str());
        Fail(file, error);
      }
    }
  }

  // 2. The journal lines of the whole batch, then its new folders.
  bool WriteJournal() {
    std::vector<HANDLE> handles;
    std::vector<BatchFile*> owners;
    for (BatchFile& file : files_)
      if (file.savedCopy) {
        handles.push_back(file.savedCopy.get());
        owners.push_back(&file);
      }
    std::vector<DWORD> errors = FlushAll(std::move(handles));
    for (size_t i = 0; i < owners.size(); ++i) {
      owners[i]->savedCopy.reset();
      if (errors[i] != ERROR_SUCCESS) {
        DropFile(owners[i]->saved);
        Fail(*owners[i], errors[i]);
      }
    }
    std::vector<std::wstring> lines;
    for (const std::wstring& folder : folders_) lines.push_back(L";" + folder + L"\n");
    for (const BatchFile& file : files_) {
      if (file.Failed()) continue;
      lines.push_back(file.existed ? L"*" + file.target + L"*" + file.saved + L"\n" : L"+" + file.target + L"\n");
    }
    if (journal_ && !journal_->WriteEntries(lines)) {
      DWORD error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
      for (const std::wstring& folder : folders_) AddProblem(problems_, folder, error);
      for (BatchFile& file : files_)
        if (!file.Failed()) Fail(file, error);
      return false;
    }
    for (const std::wstring& folder : folders_) {
      LogLineW(L"directory: %s\n", folder.c_str());
      CreateFolder(folder.c_str());
    }
    return true;
  }

  // 3. New content under the temporary names, left open for the flush.
  void WriteTemporaries() {
    for (BatchFile& file : files_) {
      if (file.Failed()) continue;
      if (!file.existed) LogLineW(L"add: %s\n", file.target.c_str());
      std::wstring temp = PendingName(file.target);
      // Copied, never linked: a second name of the staged file would carry the
      // staging folder's security into the product's folder, where a copy
      // takes the product folder's own.
      DWORD error = CopyUnflushed(file.source, temp, buffer_, &file.temp,
                                  file.deleteSource ? &file.sourceKept : nullptr, file.expected);
      if (error == ERROR_INVALID_DATA && file.expected) {
        LogLineW(L"!!! %s is not the file that was staged (changed since); refused\n", file.source.c_str());
        Fail(file, error);
      } else if (error != ERROR_SUCCESS) {
        std::wstring text = SystemErrorString(error);
        LogLineW(L"File copy error (%s): %s -> %s\n", text.c_str(), file.source.c_str(), file.target.c_str());
        Fail(file, error);
      }
    }
  }

  // 4. Every temporary on disk before any rename publishes one; each stays
  // open for its rename.
  void StartFlush() {
    std::vector<HANDLE> handles;
    for (BatchFile& file : files_)
      if (file.temp) handles.push_back(file.temp.get());
    flush_.Start(std::move(handles));
  }

  // The pending batch's flush ended; a temporary that did not reach the disk
  // is dropped and its file fails.
  void FinishFlush() {
    const std::vector<DWORD>& errors = flush_.Wait();
    size_t i = 0;
    for (BatchFile& file : pendingFiles_) {
      if (!file.temp) continue;
      DWORD error = errors[i++];
      if (error != ERROR_SUCCESS) {
        file.temp.reset();
        DropFile(PendingName(file.target));
        Fail(file, error);
      }
    }
  }

  // 5. Each target replaced in one step; the staged file goes after it.
  // Both through the handles still open: under Wine each opening by name
  // costs more server calls than the rename or the deletion itself.
  void Publish() {
    std::vector<FileHandle> deleted;
    for (BatchFile& file : pendingFiles_) {
      if (file.Failed()) continue;
      std::wstring temp = PendingName(file.target);
      bool renamed = file.temp && RenameOpenFile(file.temp.get(), file.target);
      file.temp.reset();
      DWORD error = renamed ? ERROR_SUCCESS : ::Publish(temp, file.target);
      if (error != ERROR_SUCCESS) {
        std::wstring text = SystemErrorString(error);
        LogLineW(L"File copy error (%s): %s -> %s\n", text.c_str(), file.source.c_str(), file.target.c_str());
        Fail(file, error);
        continue;
      }
      if (!file.deleteSource) continue;
      FILE_DISPOSITION_INFO gone = {TRUE};
      bool marked = file.sourceKept &&
                    SetFileInformationByHandle(file.sourceKept.get(), FileDispositionInfo, &gone, sizeof gone);
      if (marked) {
        deleted.push_back(std::move(file.sourceKept));
        continue;
      }
      file.sourceKept.reset();
      if (!DeleteFileW(file.source.c_str())) DropFile(file.source);
    }
    closer_.Hand(std::move(deleted));
  }

  std::wstring& problems_;
  InstallJournal* journal_;
  std::vector<BatchFile> files_;
  std::vector<std::wstring> folders_;
  std::set<std::wstring> names_;  // targets and saved copies of the batch, upper case
  uint64_t bytes_ = 0;
  std::vector<BatchFile> pendingFiles_;   // the batch being flushed
  std::set<std::wstring> pendingNames_;   // and its names
  std::vector<char> buffer_ = std::vector<char>(kCopyChunk);
  DeletionCloser closer_;
  // Declared last, so destroyed first: its threads flush pendingFiles_' handles.
  BackgroundFlush flush_;
};

// Whether each name of a folder is there: upper-case name -> attributes.
std::map<std::wstring, DWORD> ListNames(const std::wstring& folder) {
  std::map<std::wstring, DWORD> names;
  std::vector<FolderItem> items;
  ListFolder(folder, &items);
  for (const FolderItem& item : items) names[FileNameUpper(item.name)] = item.attributes;
  return names;
}

// The path below the staging folder of a staged entry, and whether the staged
// set (when there is one) takes it; what it does not take is logged.
bool TakenFromStaging(const StagedSet* staged, const std::wstring& relative, const std::wstring& path, bool folder,
                      bool log) {
  if (!staged || (folder ? staged->HasFolder(relative) : staged->Has(relative))) return true;
  if (log) LogLineW(L"!!! \"%s\" was not staged by an update check; left alone\n", path.c_str());
  return false;
}

void CheckFolderWritable(std::wstring& problems, const std::wstring& sourceFolder, const std::wstring& targetFolder,
                         const std::wstring& backupFolder, const StagedSet* staged, const std::wstring& relativeFolder) {
  std::vector<FolderItem> items;
  ListFolder(sourceFolder, &items);
  // One listing answers for every file whether its target is there.
  std::map<std::wstring, DWORD> existing = ListNames(targetFolder);
  for (const FolderItem& item : items) {
    std::wstring source = JoinPath(sourceFolder, item.name);
    std::wstring target = JoinPath(targetFolder, item.name);
    if (item.IsLink()) {
      LogLineW(L"!!! \"%s\" is a link; not installed\n", source.c_str());
      continue;
    }
    std::wstring relative = relativeFolder + item.name;
    if (!TakenFromStaging(staged, relative, source, !item.IsFile(), false)) continue;
    std::wstring backup = JoinPath(backupFolder, item.name);
    const bool exists = existing.count(FileNameUpper(item.name)) != 0;
    if (!backupFolder.empty()) {
      // The longest entry its change may need: a change the journal could
      // not name could never be undone, so none begins.
      std::wstring entry = exists && item.IsFile() ? L"*" + target + L"*" + backup + L"*\n" : L"+" + target + L"*\n";
      if (!JournalCanName(entry)) {
        DWORD error = GetLastError();
        LogLineW(L"!!! The install journal cannot name \"%s\"; nothing is installed\n", target.c_str());
        AddProblem(problems, target, error ? error : ERROR_FILENAME_EXCED_RANGE);
        continue;
      }
    }
    if (item.IsFile()) {
      if (!exists) continue;
      FileHandle h(
          CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!h) AddProblem(problems, target, GetLastError());
      continue;
    }
    if (item.name[0] == L'.') continue;
    if (FolderExists(target.c_str()) || !backupFolder.empty())
      CheckFolderWritable(problems, source, target, backupFolder.empty() ? backupFolder : backup, staged,
                          relative + L"\\");
  }
}
}  // namespace

void InstallFolder(std::wstring& problems, const std::wstring& sourceFolder, const std::wstring& targetFolder,
                   InstallJournal* journal, const std::wstring& backupFolder, bool checkOnly,
                   const StagedSet* staged) {
  if (checkOnly) {
    CheckFolderWritable(problems, sourceFolder, targetFolder, backupFolder, staged, std::wstring());
    return;
  }
  struct Level {
    std::wstring source, target, backup, relative;  // relative: below sourceFolder, ending in "\" but at the top
    std::vector<FolderItem> items;
    size_t next = 0;
    std::map<std::wstring, DWORD> existing;  // what the target folder holds
  };
  BatchInstaller installer(problems, journal);
  std::vector<Level> levels;
  std::vector<std::wstring> emptied;  // staged folders, removed once their files are installed
  levels.push_back(Level{sourceFolder, targetFolder, backupFolder, std::wstring(), {}, 0, ListNames(targetFolder)});
  ListFolder(sourceFolder, &levels.back().items);
  // A loop, not recursion: a staged tree of any depth costs no stack.
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.items.size()) {
      if (levels.size() > 1) emptied.push_back(level.source);
      levels.pop_back();
      continue;
    }
    const FolderItem item = level.items[level.next++];
    std::wstring source = JoinPath(level.source, item.name);
    std::wstring target = JoinPath(level.target, item.name);
    std::wstring backup = JoinPath(level.backup, item.name);
    if (item.IsLink()) {
      LogLineW(L"!!! \"%s\" is a link; not installed\n", source.c_str());
      continue;
    }
    std::wstring relative = level.relative + item.name;
    if (item.IsFile() || item.name[0] != L'.') {
      if (!TakenFromStaging(staged, relative, source, !item.IsFile(), true)) continue;
    }
    auto found = level.existing.find(FileNameUpper(item.name));
    bool exists = found != level.existing.end();
    if (item.IsFile()) {
      installer.AddFile(source, target, backup, exists, item, item.name != L"tessary.csc",
                        staged ? staged->Find(relative) : nullptr);
      continue;
    }
    if (item.name[0] == L'.') continue;
    if (exists && (found->second & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // Files put through a link would land outside the product.
      LogLineW(L"!!! \"%s\" is a link; not installed into\n", target.c_str());
      AddProblem(problems, target, ERROR_ACCESS_DENIED);
      continue;
    }
    Level inner{source, target, backup, relative + L"\\", {}, 0, {}};
    if (exists && (found->second & FILE_ATTRIBUTE_DIRECTORY)) {
      CreateFolder(backup.c_str());
      inner.existing = ListNames(target);
    } else {
      installer.AddFolder(target);
    }
    ListFolder(source, &inner.items);
    levels.push_back(std::move(inner));
  }
  installer.Finish();
  for (const std::wstring& folder : emptied) RemoveDirectoryW(folder.c_str());
}

void RunBatch(const std::wstring& commandLine, DWORD timeoutMs) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // In the current folder, which an elevated run gets from the updater (the
  // program's own); a link planted under the name is still never followed.
  FileHandle out(CreatePlainFile(L"batout.$$$", GENERIC_READ | GENERIC_WRITE, 0, &inherit));
  STARTUPINFOW start{};
  start.cb = sizeof start;
  if (out) {
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = out.get();
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr, nullptr, &start,
                      &process)) {
    LogLineW(L"Couldn't execute batch file: %s\n", commandLine.c_str());
    AddLogLine(L"Couldn't execute batch file");
  } else {
    KernelHandle thread(process.hThread), child(process.hProcess);
    if (timeoutMs) WaitForSingleObject(child.get(), timeoutMs);
    LARGE_INTEGER size{};
    if (out && GetFileSizeEx(out.get(), &size) && size.QuadPart > 0) {
      // The Log tab shows a screenful; the rest of a runaway output is not read.
      DWORD want = (DWORD)std::min<LONGLONG>(size.QuadPart, 1 << 20);
      std::string text(want, '\0');
      LARGE_INTEGER zero{};
      DWORD got = 0;
      SetFilePointerEx(out.get(), zero, nullptr, FILE_BEGIN);
      if (ReadFile(out.get(), &text[0], want, &got, nullptr)) {
        text.resize(got);
        std::wstring wide = AnsiToWide(text);
        LogLineW(L"batch output:\n%s\n", wide.c_str());
        AddLogLine(wide.c_str());
      }
    }
  }
  out.reset();
  // The console of a batch file that has ended may hold the file a moment longer.
  for (int i = 0; i < 40 && !DeleteFileW(L"batout.$$$") && GetLastError() != ERROR_FILE_NOT_FOUND; ++i) Sleep(50);
}

void DeleteFolderTree(const std::wstring& folder) { RemoveFolderTree(folder); }

void EnsureParentFolders(const std::wstring& path) {
  size_t last = path.rfind(L'\\');
  if (last == std::wstring::npos || last == 0) return;
  // Walk down from the root, creating what is missing; no recursion, so a
  // hostile path of any depth costs no stack.
  std::vector<size_t> missing;
  size_t end = last;
  while (end != std::wstring::npos && end > 0) {
    std::wstring folder = path.substr(0, end);
    if ((folder.size() == 2 && folder[1] == L':') || FolderExists(folder.c_str())) break;
    missing.push_back(end);
    if (missing.size() > 4096) return;  // deeper than any path the system can open
    end = path.rfind(L'\\', end - 1);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) CreateFolder(path.substr(0, *it).c_str());
}
