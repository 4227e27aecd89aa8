// The update manifest format as the builder writes it ("tessary.xml" and each
// product's "updates.xml"), and the listing rules that decide which release
// entries a product manifest holds. The client reads the same texts, so every
// byte here is part of that contract: tabs, attribute order, "%08x".
//
// Values are written as they are, with no escaping: the caller must have left
// out (ReleaseEntry::refused) anything holding a double quote. Pure text
// building; the builder creates folders and compressed copies from the plan.
#pragma once
#include <string>
#include <vector>

#include "builder/release_entry.h"

// Where the program's executable lies on the maker's update site (`link`).
extern const char kTessaryExeLink[];

// "<Tessary version=\"...\" link=\"...\">\n"
std::string ManifestRootLine();

// What writing a product's entries needs done first: the folders (relative
// paths with "/", parents first) to create under the product's target folder,
// and the entries whose compressed copy is listed, in manifest order, each once
// even when several plug-ins list it as a dependency.
struct ListingPlan {
  std::vector<std::wstring> folders;
  std::vector<ReleaseEntry*> copies;
};
void PlanListing(const EntryList& top, ListingPlan* plan);

// The product's entries at level 1 (one tab), with each copy's csize as set.
void AppendListing(const EntryList& top, std::string* out);
// "\t<Message id=\"%d\" text=\"%s\"/>\n" per message, in order.
void AppendMessages(const std::vector<ReleaseMessage>& messages, std::string* out);

// A whole product manifest: root line, Product element, entries, messages.
std::string ProductManifestText(const std::wstring& productName, const EntryList& top,
                                const std::vector<ReleaseMessage>& messages);
// The main manifest's Product element when the product manifest was written
// (one line pointing at `basefolder`) ...
std::string MainProductLine(const std::wstring& productName, const std::wstring& baseFolder);
// ... and when it could not be: the entries and messages inside the element.
std::string MainProductInline(const std::wstring& productName, const std::wstring& baseFolder, const EntryList& top,
                              const std::vector<ReleaseMessage>& messages);

// Why a value cannot be written into a manifest as it is (null when it can):
// a double quote would end the attribute early, a character outside the ANSI
// code page would come out as "?" or a look-alike, a control character (but
// line feed and tab) would cut or garble the text, and values are limited to
// 259 bytes.
const wchar_t* ManifestValueProblem(const std::wstring& value);
