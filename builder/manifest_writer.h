// The update manifest format as the builder writes it ("tessary.xml" and each
// product's "updates.xml"), and the listing rules that decide which release
// entries a product manifest holds. The client reads the same texts, so every
// byte here is part of that contract: tabs, attribute order, "%08x".
//
// Values are written as they are, with no escaping: the caller must have left
// out (ReleaseEntry::refused) anything holding a double quote. Pure text
// building; the builder creates folders and compressed copies from the plan.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "builder/release_entry.h"

// Where the program's executable lies on the maker's update site (`link`).
extern const char kTessaryExeLink[];

// What the main manifest of a signed site carries besides the listings: a
// serial that only grows (clients refuse a lower one than they have seen), the
// time after which clients refuse it (seconds since 1970, UTC), and the
// program's SHA-256 (hex) and size.
struct SiteSeal {
  uint64_t serial = 0;
  uint64_t expires = 0;
  std::string programSha256;
  uint64_t programSize = 0;
};

// "<Tessary version=\"...\" link=\"...\">\n"; with a seal the attributes
// serial, expires, exesize and exesha256 follow `link`.
std::string ManifestRootLine(const SiteSeal* seal = nullptr);

// What writing a product's entries needs done first: the folders (relative
// paths with "/", parents first) to create under the product's target folder,
// and the entries whose compressed copy is listed, in manifest order, each once
// even when several plug-ins list it as a dependency.
struct ListingPlan {
  std::vector<std::wstring> folders;
  std::vector<ReleaseEntry*> copies;
  // Every file and plug-in entry the listing writes, each once: a signed
  // site gives each its SHA-256.
  std::vector<ReleaseEntry*> listed;
};
void PlanListing(const EntryList& top, ListingPlan* plan);

// The product's entries at level 1 (one tab), with each copy's csize as set
// and each entry's sha256 when it has one.
void AppendListing(const EntryList& top, std::string* out);
// "\t<Message id=\"%d\" text=\"%s\"/>\n" per message, in order.
void AppendMessages(const std::vector<ReleaseMessage>& messages, std::string* out);

// A whole product manifest: root line, Product element, entries, messages.
std::string ProductManifestText(const std::wstring& productName, const EntryList& top,
                                const std::vector<ReleaseMessage>& messages);
// The main manifest's Product element when the product manifest was written
// (one line pointing at `basefolder`; on a signed site with the manifest's
// SHA-256 (hex) and size, so that the main manifest's signature covers it) ...
struct ManifestDigest {
  std::string sha256;
  uint64_t size = 0;
};
std::string MainProductLine(const std::wstring& productName, const std::wstring& baseFolder,
                            const ManifestDigest* digest = nullptr);
// ... and when it could not be: the entries and messages inside the element.
std::string MainProductInline(const std::wstring& productName, const std::wstring& baseFolder, const EntryList& top,
                              const std::vector<ReleaseMessage>& messages);

// Why a value cannot be written into a manifest as it is (null when it can):
// a double quote would end the attribute early, a character outside the ANSI
// code page would come out as "?" or a look-alike, a control character (but
// line feed and tab) would cut or garble the text, and values are limited to
// 259 bytes.
const wchar_t* ManifestValueProblem(const std::wstring& value);
