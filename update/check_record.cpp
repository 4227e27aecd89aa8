#include "update/check_record.h"

#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "common/crc32.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/text_case.h"
#include "plugins/products.h"
#include "update/update_run.h"

namespace {
// Entries of one folder's listing beyond which the folder is not listed (its
// files are read instead), so that a folder of millions costs no memory.
constexpr size_t kMaxListed = kCheckRecordMaxFiles;

uint64_t Ticks(const FILETIME& t) { return ((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime; }
uint64_t Unsigned(const LARGE_INTEGER& v) { return (uint64_t)v.QuadPart; }

uint64_t Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return Ticks(now);
}

HANDLE OpenForReading(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// CRC-32 and SHA-256 of the rest of an open file, in one pass.
bool ReadSums(HANDLE file, uint32_t* crc, Sha256Digest* sha256) {
  Sha256 hash;
  return OpenFileCrc32(file, crc, [&](const uint8_t* data, size_t size) { return hash.Add(data, size); }) &&
         hash.Finish(sha256);
}

bool SameDigest(const CheckedFile& file, const Sha256Digest& digest) {
  return file.hasSha256 && memcmp(file.sha256.data(), digest.bytes, kSha256Bytes) == 0;
}

// Rights that let their holder change what a file or folder holds: write or
// add to it, delete it or what it holds, or give themselves those rights.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                      WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The users a place's protection is judged for: the broad groups, and the
// user of this process (whose programs without elevation are that user too).
std::vector<std::vector<BYTE>> JudgedUsers() {
  std::vector<std::vector<BYTE>> users;
  for (const wchar_t* text : {L"S-1-1-0", L"S-1-5-11", L"S-1-5-32-545", L"S-1-5-4"}) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid)) continue;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    users.emplace_back(bytes, bytes + GetLengthSid(sid));
    LocalFree(sid);
  }
  HANDLE raw = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    KernelHandle token(raw);
    BYTE buffer[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    DWORD got = 0;
    if (GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &got)) {
      PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
      const BYTE* bytes = static_cast<const BYTE*>(sid);
      users.emplace_back(bytes, bytes + GetLengthSid(sid));
    }
  }
  return users;
}

// For each judged user, whether the object's owner or DACL lets them change
// it; false when its security cannot be read. Deny entries are not counted:
// a place is taken as open to anyone an allowing entry names.
bool MayChange(const std::wstring& path, const std::vector<std::vector<BYTE>>& users, std::vector<bool>* may) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  may->assign(users.size(), false);
  for (size_t u = 0; u < users.size(); ++u) {
    PSID sid = const_cast<BYTE*>(users[u].data());
    // An owner may always change the DACL; no DACL lets everyone in.
    if (!dacl || (owner && EqualSid(owner, sid))) (*may)[u] = true;
  }
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) continue;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || !(ace->Mask & kChangeRights)) continue;
    PSID granted = const_cast<DWORD*>(&ace->SidStart);
    for (size_t u = 0; u < users.size(); ++u)
      if (EqualSid(granted, const_cast<BYTE*>(users[u].data()))) (*may)[u] = true;
  }
  LocalFree(sd);
  return true;
}

// Reads at most `limit` bytes of a file; false when it is larger or unreadable.
bool ReadBounded(const std::wstring& path, size_t limit, std::string* content) {
  FileHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER size;
  if (!f || !GetFileSizeEx(f.get(), &size) || size.QuadPart < 0 || (uint64_t)size.QuadPart > limit) return false;
  content->resize((size_t)size.QuadPart);
  size_t done = 0;
  while (done < content->size()) {
    DWORD got = 0;
    if (!ReadFile(f.get(), &(*content)[done], (DWORD)(content->size() - done), &got, nullptr) || got == 0) return false;
    done += got;
  }
  return true;
}
}  // namespace

std::wstring CheckRecordPath(const ProductRecord& product, const std::wstring& programFolder) {
  return StagingFolder(product, programFolder) + L".check";
}

bool ProtectedAsFolder(const std::wstring& place, const std::wstring& folder) {
  std::vector<std::vector<BYTE>> users = JudgedUsers();
  std::vector<bool> product, here, holder;
  size_t slash = place.find_last_of(L'\\');
  if (users.empty() || slash == std::wstring::npos || !MayChange(folder, users, &product) ||
      !MayChange(place, users, &here) || !MayChange(place.substr(0, slash + (slash == 2 ? 1 : 0)), users, &holder))
    return false;
  for (size_t u = 0; u < users.size(); ++u)
    if ((here[u] || holder[u]) && !product[u]) return false;
  return true;
}

CheckRecord::CheckRecord(std::wstring recordPath, const std::wstring& folder, std::wstring owner)
    : path_(std::move(recordPath)), folder_(FullPath(folder)), owner_(std::move(owner)) {
  wchar_t root[MAX_PATH + 1];
  usable_ = !folder_.empty() && folder_.compare(0, 2, L"\\\\") != 0 &&
            GetVolumePathNameW(folder_.c_str(), root, MAX_PATH + 1) && GetDriveTypeW(root) != DRIVE_REMOTE;
}

CheckRecord::~CheckRecord() { StopListing(); }

void CheckRecord::Load() {
  StopListing();
  now_ = Now();
  files_.clear();
  listings_.clear();
  prefetched_.clear();
  last_ = nullptr;
  loaded_ = 0;
  recordTime_ = 0;
  recordRead_ = false;
}

void CheckRecord::ReadKept() {
  if (recordRead_) return;
  recordRead_ = true;
  if (!usable_) return;
  std::string bytes;
  CheckRecordData data;
  // A record that users may change where they may not change the product's
  // files would let them hide a change to those files from an elevated check.
  if (!ReadBounded(path_, kCheckRecordMaxBytes, &bytes) || !ParseCheckRecord(bytes.data(), bytes.size(), &data) ||
      !ProtectedAsFolder(path_, folder_))
    return;
  // Written for another product or folder, or by a clock that has since gone back.
  if (data.owner != owner_ || data.folder != FileNameUpper(folder_) || data.checkTime > now_) return;
  recordTime_ = data.checkTime;
  loaded_ = data.files.size();
  files_.reserve(loaded_);
  while (!data.files.empty()) {
    auto node = data.files.extract(data.files.begin());
    files_[std::move(node.key())].file = node.mapped();
  }
}

bool CheckRecord::Relative(const std::wstring& path, std::wstring* full, std::wstring* relative) const {
  if (!usable_) return false;
  *full = path;
  for (wchar_t& c : *full)
    if (c == L'/') c = L'\\';
  // Names as manifests give them need no resolving: no "." or ".." parts,
  // no empty ones. Anything else goes through the system's rules.
  if (full->find(L"\\.") != std::wstring::npos || full->find(L"\\\\", 2) != std::wstring::npos) *full = FullPath(*full);
  size_t start = folder_.size() + (folder_.back() == L'\\' ? 0 : 1);
  if (full->size() <= start ||
      CompareFileNames(full->c_str(), folder_.size(), folder_.c_str(), folder_.size()) != 0 ||
      (folder_.back() != L'\\' && (*full)[folder_.size()] != L'\\'))
    return false;
  *relative = FileNameUpper(full->substr(start));
  return true;
}

bool CheckRecord::Covers(const std::wstring& path) const {
  std::wstring full, relative;
  return Relative(path, &full, &relative);
}

CheckRecord::Wanted CheckRecord::FolderOf(const std::wstring& full, const std::wstring& relative) {
  size_t slash = relative.rfind(L'\\');
  size_t belowSize = slash == std::wstring::npos ? 0 : slash;
  Wanted wanted;
  wanted.path = full.substr(0, full.size() - relative.size() + belowSize);
  wanted.below = relative.substr(0, belowSize);
  return wanted;
}

void CheckRecord::Prefetch(const std::wstring& path) {
  // The files of one folder name it alike: each folder's text is resolved
  // once.
  size_t slash = path.find_last_of(L"\\/");
  if (!prefetched_.insert(path.substr(0, slash == std::wstring::npos ? 0 : slash)).second) return;
  std::wstring full, relative;
  if (Relative(path, &full, &relative)) Request(FolderOf(full, relative));
}

// One listing per folder serves all its files: opening each file to ask
// costs more under Wine than reading a small one.
const CheckedFile* CheckRecord::Listed(const std::wstring& full, const std::wstring& relative) {
  size_t slash = relative.rfind(L'\\');
  size_t belowSize = slash == std::wstring::npos ? 0 : slash;
  // Files of one folder mostly come one after another.
  if (!last_ || belowSize != last_->first.size() || relative.compare(0, belowSize, last_->first) != 0) {
    Wanted wanted = FolderOf(full, relative);
    if (!Request(wanted)) ListDown(wanted);
    std::unique_lock<std::mutex> lock(mutex_);
    listed_.wait(lock, [&] { return listings_.count(wanted.below) != 0; });
    last_ = &*listings_.find(wanted.below);
  }
  auto file = last_->second.files.find(relative.substr(slash == std::wstring::npos ? 0 : slash + 1));
  return file == last_->second.files.end() ? nullptr : &file->second;
}

void CheckRecord::ListDown(const Wanted& wanted) {
  size_t start = wanted.path.size() - wanted.below.size();  // where the product's folder ends in `path`
  const Listing* parent = nullptr;
  size_t childStart = 0, end = 0;  // the last part of `below`'s first `end` characters
  for (;;) {
    std::wstring below = wanted.below.substr(0, end);
    const Listing* listing = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = listings_.find(below);
      if (found != listings_.end()) listing = &found->second;
    }
    if (!listing) {
      std::wstring folder = end == 0 ? folder_ : wanted.path.substr(0, start + end);
      const uint32_t* volume = parent && parent->plainFolders.count(below.substr(childStart)) ? &parent->volume
                                                                                              : nullptr;
      Listing made = List(std::move(folder), volume);
      std::lock_guard<std::mutex> lock(mutex_);
      listing = &listings_.emplace(std::move(below), std::move(made)).first->second;
      listed_.notify_all();
    }
    parent = listing;
    if (end == wanted.below.size()) return;
    childStart = end == 0 ? 0 : end + 1;
    end = std::min(wanted.below.find(L'\\', childStart), wanted.below.size());
  }
}

bool CheckRecord::Request(const Wanted& wanted) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (threadFailed_) return false;
  if (!requested_.insert(wanted.below).second) return true;
  if (!lister_.joinable()) {
    try {
      lister_ = std::thread(&CheckRecord::ListingThread, this);
    } catch (...) {
      threadFailed_ = true;
      requested_.clear();
      return false;
    }
  }
  requests_.push_back(wanted);
  listed_.notify_all();
  return true;
}

void CheckRecord::ListingThread() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    listed_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
    if (stopping_) return;
    Wanted wanted = std::move(requests_.front());
    requests_.pop_front();
    lock.unlock();
    ListDown(wanted);
    lock.lock();
  }
}

void CheckRecord::StopListing() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    requests_.clear();
    listed_.notify_all();
  }
  if (lister_.joinable()) lister_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = false;
  requested_.clear();
}

CheckRecord::Listing CheckRecord::List(std::wstring folder, const uint32_t* volume) {
  Listing listing;
  if (folder.size() == 2) folder += L'\\';  // "C:" alone names the current folder there
  FileHandle dir(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir) return listing;
  // A folder whose parent listed it as a plain folder is on its parent's
  // volume; only the product's folder, or one below a link, is asked (a
  // volume query costs more than the whole listing under Wine).
  if (volume) {
    listing.volume = *volume;
  } else {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(dir.get(), &info)) return listing;
    listing.volume = info.dwVolumeSerialNumber;
  }
  // 64 KB aligned for the entries' 8-byte fields.
  std::unique_ptr<uint64_t[]> buffer(new (std::nothrow) uint64_t[8192]);
  // Names listed twice (by case), and links: a name met before is trusted
  // for neither of its entries.
  std::unordered_set<std::wstring> passedOver;
  size_t entries = 0;
  listing.usable = buffer != nullptr;
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (listing.usable && GetFileInformationByHandleEx(dir.get(), kind, buffer.get(), 8192 * sizeof(uint64_t))) {
    kind = FileIdBothDirectoryInfo;
    const BYTE* at = reinterpret_cast<const BYTE*>(buffer.get());
    for (;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      if (entries++ >= kMaxListed) {
        listing.usable = false;
        break;
      }
      std::wstring key = FileNameUpper(std::wstring(e->FileName, e->FileNameLength / sizeof(WCHAR)));
      bool folder = (e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (listing.files.count(key) || listing.plainFolders.count(key) || passedOver.count(key)) {
        if (folder) listing.plainFolders.erase(key);
        else listing.files.erase(key);
        passedOver.insert(std::move(key));
      } else if (e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Links are never taken from a listing, nor is anything below them.
        passedOver.insert(std::move(key));
      } else if (folder) {
        listing.plainFolders.insert(std::move(key));
      } else {
        CheckedFile f;
        f.size = Unsigned(e->EndOfFile);
        f.lastWrite = Unsigned(e->LastWriteTime);
        f.creation = Unsigned(e->CreationTime);
        f.fileIndex = Unsigned(e->FileId);
        f.volume = listing.volume;
        listing.files.emplace(std::move(key), f);
      }
      if (!e->NextEntryOffset) break;
      at += e->NextEntryOffset;
    }
  }
  if (GetLastError() != ERROR_NO_MORE_FILES) listing.usable = false;
  if (!listing.usable) {
    listing.files.clear();
    listing.plainFolders.clear();
  }
  return listing;
}

int CheckRecord::Check(const std::wstring& path, const uint64_t* size, uint32_t* crc, const Sha256Digest* signedSha,
                       Sha256Digest* sha256) {
  ReadKept();
  std::wstring full, relative;
  bool covered = Relative(path, &full, &relative);
  if (covered) {
    auto kept = files_.find(relative);
    if (kept != files_.end()) {
      const CheckedFile& k = kept->second.file;
      // Only a file last written well before the record's check began: one
      // written again within the file system's time resolution after it was
      // read may show the same time.
      uint64_t began = kept->second.fresh ? now_ : recordTime_;
      const CheckedFile* now = nullptr;
      // For a signed site only what a signed check read: a CRC-32 alone is
      // easily matched by other bytes.
      if (k.lastWrite < began && began - k.lastWrite > kCheckRecordMargin && k.fileIndex != 0 &&
          (!signedSha || SameDigest(k, *signedSha)) && (now = Listed(full, relative)) != nullptr && SameStat(*now, k)) {
        kept->second.seen = true;
        ++known_;
        if (size && k.size != *size) return 0;
        *crc = k.crc;
        if (sha256) memcpy(sha256->bytes, k.sha256.data(), kSha256Bytes);
        return 1;
      }
    }
  }
  ++read_;
  FileHandle f(OpenForReading(covered ? full : path));
  if (!f) return -1;
  // The figures from before the read: a change during it, or since the
  // folder was listed, shows as a later time. They come from the folder's
  // listing where it has the file: asking the file itself for its volume
  // costs several times more under Wine than reading a small file.
  const CheckedFile* listed = covered ? Listed(full, relative) : nullptr;
  CheckedFile now;
  if (listed) {
    now = *listed;
  } else {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(f.get(), &info)) return -1;
    now.size = ((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
    now.lastWrite = Ticks(info.ftLastWriteTime);
    now.creation = Ticks(info.ftCreationTime);
    now.fileIndex = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    now.volume = info.dwVolumeSerialNumber;
  }
  LARGE_INTEGER length;
  if (!GetFileSizeEx(f.get(), &length)) return -1;
  if (size && Unsigned(length) != *size) return 0;
  if (signedSha) {
    if (!sha256 || !ReadSums(f.get(), crc, sha256)) return -1;
    now.hasSha256 = true;
    memcpy(now.sha256.data(), sha256->bytes, kSha256Bytes);
  } else if (!OpenFileCrc32(f.get(), crc)) {
    return -1;
  }
  now.crc = *crc;
  // A file that is no longer as listed is not kept: the next check reads it.
  if (covered && now.size == Unsigned(length)) {
    Entry& e = files_[relative];
    e.file = now;
    e.seen = e.fresh = true;
    dirty_ = true;
  }
  return 1;
}

bool CheckRecord::Verify(const std::wstring& path, uint64_t size, uint32_t crc, const Sha256Digest* sha256) {
  uint32_t actual = 0;
  Sha256Digest digest;
  return Check(path, &size, &actual, sha256, sha256 ? &digest : nullptr) == 1 && actual == crc &&
         (!sha256 || digest == *sha256);
}

bool CheckRecord::Crc(const std::wstring& path, uint32_t* crc) { return Check(path, nullptr, crc) == 1; }

bool CheckRecord::Save() {
  if (!usable_) return false;
  ReadKept();
  CheckRecordData data;
  data.owner = owner_;
  data.folder = FileNameUpper(folder_);
  data.checkTime = now_;
  for (const auto& f : files_)
    if (f.second.seen) data.files.emplace(f.first, f.second.file);
  // The kept record, still right about every file this check looked at.
  if (!dirty_ && data.files.size() == loaded_) return true;
  std::string bytes = FormatCheckRecord(data);
  if (bytes.empty() || !ReplaceFileContent(path_.c_str(), bytes.data(), bytes.size())) return false;
  dirty_ = false;
  loaded_ = data.files.size();
  return true;
}
