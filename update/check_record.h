// A product's check record, kept beside its staging folder: an update check
// takes a file's CRC-32 from the check before instead of reading the file
// when the file system says the file is still the one read then (size,
// last-write and creation time, volume and file index all equal) and its
// last write lies far enough before that check began for the file system's
// time resolution. Anything else is read, as without the record. The record
// is only a cache: one that is missing, damaged, or written for another
// product, folder or format is passed over and written anew. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "update/check_record_format.h"

struct ProductRecord;

// The record's place: the product's staging folder name + ".check", in the
// program's folder.
std::wstring CheckRecordPath(const ProductRecord& product, const std::wstring& programFolder);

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

  // Takes the check's own time (before any file is read), then reads the
  // kept record. One that is missing, larger than its bound, damaged,
  // written for another product, folder or format, or dated after now, is
  // passed over.
  void Load();
  // As VerifyFile: true only when the file is `size` bytes long and its
  // CRC-32 is `crc`.
  bool Verify(const std::wstring& path, uint64_t size, uint32_t crc);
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
  size_t loaded() const { return loaded_; }  // files in the kept record

private:
  // What a folder's listing says of its files, by upper-case name.
  struct Listing {
    bool usable = false;
    uint32_t volume = 0;
    std::unordered_map<std::wstring, CheckedFile> files;
    std::unordered_set<std::wstring> plainFolders;  // folders that are neither links nor listed twice
  };
  bool Relative(const std::wstring& path, std::wstring* full, std::wstring* relative) const;
  const CheckedFile* Listed(const std::wstring& full, const std::wstring& relative);
  // Lists `folder`; `volume`: its volume where its parent's listing vouches
  // for it, else asked of the folder.
  static Listing List(std::wstring folder, const uint32_t* volume);
  // The CRC from the record, or read; `size` (when given) must match first.
  // 1: `crc` set; 0: another size; -1: the file cannot be read.
  int Check(const std::wstring& path, const uint64_t* size, uint32_t* crc);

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
  std::unordered_map<std::wstring, Entry> files_;  // by upper-case path below the folder
  std::unordered_map<std::wstring, Listing> listings_;  // by upper-case folder below the product's
  const std::pair<const std::wstring, Listing>* last_ = nullptr;  // the listing asked last
  size_t known_ = 0, read_ = 0;
  bool dirty_ = false;
};
