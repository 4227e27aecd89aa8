// A product's check record, kept beside its staging folder: an update check
// takes a file's CRC-32 from the check before instead of reading the file
// when the file system says the file is still the one read then (size,
// last-write and creation time, volume and file index all equal) and its
// last write lies far enough before that check began for the file system's
// time resolution. Anything else is read, as without the record. A record is
// read only where it is as well protected as the product's files (the
// program's folder may be one that users can write, and the record decides
// what an elevated check repairs), and for a signed site a file is taken
// from it only when it holds the SHA-256 the site lists. The record is
// only a cache: one that is missing, damaged, or written for another
// product, folder or format is passed over and written anew. Called from one
// thread; the folders are listed on a thread of its own, so that a check can
// go on reading its manifest while they are listed.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/site_crypto.h"
#include "update/check_record_format.h"

struct ProductRecord;

// The record's place: the product's staging folder name + ".check", in the
// program's folder.
std::wstring CheckRecordPath(const ProductRecord& product, const std::wstring& programFolder);

// Whether whoever may change `place` (a file or folder) may change the
// product's `folder` too: no broad group of users (Everyone, Users,
// Authenticated Users, Interactive), nor the user this process runs for,
// is granted any kind of write to the place, or to the folder that holds
// it, that the product's folder does not grant them. False when a security
// descriptor cannot be read.
bool ProtectedAsFolder(const std::wstring& place, const std::wstring& folder);

// How long before the check that wrote the record a file's last write must
// lie for the record to be trusted: FAT keeps times to 2 seconds, so a file
// changed again within that span after it was read can keep its time.
constexpr uint64_t kCheckRecordMargin = 2 * 10000000ull;

class CheckRecord {
public:
  // `folder`: the product's folder; `owner`: its name "." version.
  CheckRecord(std::wstring recordPath, const std::wstring& folder, std::wstring owner);
  CheckRecord(const CheckRecord&) = delete;
  CheckRecord& operator=(const CheckRecord&) = delete;
  ~CheckRecord();

  // Takes the check's own time (before any file is read); the kept record
  // is read when first needed, so that folders can be listed meanwhile. One
  // that is missing, larger than its bound, damaged, written for another
  // product, folder or format, or dated after the check's time, is passed
  // over.
  void Load();
  // As VerifyFile: true only when the file is `size` bytes long and its
  // CRC-32 is `crc`; with `sha256` (a signed site's) its SHA-256 must be
  // that too, and the record stands for the file only when it holds that
  // SHA-256 (otherwise the file is read, and its SHA-256 recorded).
  bool Verify(const std::wstring& path, uint64_t size, uint32_t crc, const Sha256Digest* sha256 = nullptr);
  // Has the folder of a file that Verify or Crc will be asked about listed
  // meanwhile, on the listing thread. Nothing for a file outside the folder.
  void Prefetch(const std::wstring& path);
  // As FileCrc32: false when the file cannot be read.
  bool Crc(const std::wstring& path, uint32_t* crc);
  // Whether the path lies inside the product's folder (other files are read
  // as without the record, and not recorded).
  bool Covers(const std::wstring& path) const;
  // Writes what this check found (files it did not look at are left out)
  // under a temporary name and renames it over the record; nothing when the
  // kept record says the same already. False when it cannot be written.
  bool Save();

  size_t known() const { return known_; }  // files whose CRC the record gave
  size_t read() const { return read_; }    // files read
  size_t loaded() {  // files in the kept record
    ReadKept();
    return loaded_;
  }

private:
  // What a folder's listing says of its files, by upper-case name.
  struct Listing {
    bool usable = false;
    uint32_t volume = 0;
    std::unordered_map<std::wstring, CheckedFile> files;
    std::unordered_set<std::wstring> plainFolders;  // folders that are neither links nor listed twice
  };
  // A folder to be listed, with every folder between it and the product's:
  // `path` is its full path, which ends in `below`, the same path below the
  // product's folder in upper case.
  struct Wanted {
    std::wstring path, below;
  };
  void ReadKept();
  bool Relative(const std::wstring& path, std::wstring* full, std::wstring* relative) const;
  static Wanted FolderOf(const std::wstring& full, const std::wstring& relative);
  const CheckedFile* Listed(const std::wstring& full, const std::wstring& relative);
  // Lists a wanted folder and those above it not listed yet, from the
  // product's folder down: a folder's listing tells whether each folder
  // below it is a plain one, on its volume. On the listing thread, or on the
  // calling one where that thread could not be started.
  void ListDown(const Wanted& wanted);
  // Asks the listing thread for a folder (started on the first call); false
  // when it cannot run.
  bool Request(const Wanted& wanted);
  void ListingThread();
  void StopListing();
  // Lists `folder`; `volume`: its volume where its parent's listing vouches
  // for it, else asked of the folder.
  static Listing List(std::wstring folder, const uint32_t* volume);
  // The CRC from the record, or read; `size` (when given) must match first.
  // With `signedSha`, the record is used only where it holds that SHA-256, and
  // `sha256` gets the file's. 1: `crc` set; 0: another size; -1: the file
  // cannot be read.
  int Check(const std::wstring& path, const uint64_t* size, uint32_t* crc, const Sha256Digest* signedSha = nullptr,
            Sha256Digest* sha256 = nullptr);

  // A file of the record, or one read by this check (`fresh`).
  struct Entry {
    CheckedFile file;
    bool seen = false;   // looked at by this check: kept in the record it writes
    bool fresh = false;  // read by this check, after it began
  };

  std::wstring path_, folder_, owner_;
  bool usable_ = false;  // a local folder: network volumes keep their server's clock
  uint64_t now_ = 0;     // when this check began
  uint64_t recordTime_ = 0;  // when the check that wrote the kept record began
  size_t loaded_ = 0;
  bool recordRead_ = false;
  std::unordered_map<std::wstring, Entry> files_;  // by upper-case path below the folder
  // By upper-case folder below the product's. Filled by the listing thread
  // under `mutex_`; a listing is complete once it is in the map, and is not
  // changed after (the map's elements stay where they are as it grows).
  std::unordered_map<std::wstring, Listing> listings_;
  const std::pair<const std::wstring, Listing>* last_ = nullptr;  // the listing asked last
  std::unordered_set<std::wstring> prefetched_;  // folders as Prefetch was given them
  std::mutex mutex_;
  std::condition_variable listed_;
  std::deque<Wanted> requests_;               // folders for the listing thread, in order
  std::unordered_set<std::wstring> requested_;  // folders asked for, listed or not
  bool stopping_ = false;
  bool threadFailed_ = false;  // list on the calling thread instead
  std::thread lister_;
  size_t known_ = 0, read_ = 0;
  bool dirty_ = false;
};
