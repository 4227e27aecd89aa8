// What an update check finds: per matched product the files to fetch and the
// announcements to show. Built by the manifest reader, used by the update run.
// Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/site_crypto.h"

struct ProductRecord;
class SettingsStore;
class CheckRecord;

struct UpdateFile {
  std::wstring path;       // on the site, below BaseUrl: basefolder, folders and name joined by "/"
  std::wstring location;   // the entry's `location` attribute, when it has one
  bool hasLocation = false;
  std::wstring localCopy;  // full path of an identical file on this machine; empty when none
  uint32_t compressedSize = 0xFFFFFFFFu;  // `csize`; 0xFFFFFFFF when the site holds no copy
  uint32_t size = 0;
  uint32_t crc = 0;
  bool isFolder = false;
  Sha256Digest sha256;  // the `sha256` attribute, when hasSha256
  bool hasSha256 = false;
  // The part after the last "/" or "\".
  std::wstring FileName() const { return path.substr(path.find_last_of(L"/\\") + 1); }
  // Where the file is fetched from, below BaseUrl.
  const std::wstring& Source() const { return hasLocation ? location : path; }
};

struct UpdateMessage {
  int32_t id = 0;
  std::wstring text;
  std::wstring url;
  bool hasUrl = false;
};

struct ProductUpdate {
  ProductRecord* product = nullptr;
  bool selected = true;
  std::vector<UpdateFile> files;  // in manifest order, folders included
  std::vector<UpdateMessage> messages;
  uint32_t downloadBytes = 0;  // compressed sizes of the files still to download
  uint32_t localBytes = 0;     // compressed sizes of the files found on this machine
  std::wstring shownMessages;  // "%d," per announcement already shown
  std::wstring shownMessagesName;
  bool shownMessagesChanged = false;
  // Names the site gave that may not be used here (they would reach outside
  // their folder): such a product is incomplete and is never staged.
  std::vector<std::wstring> refused;
  // What the check found of the installed files, for the local-copy search
  // and the next check; none when the program's folder holds no record.
  std::shared_ptr<CheckRecord> checked;
};

using UpdateList = std::vector<ProductUpdate>;
