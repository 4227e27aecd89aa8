/*
 * Builds the text of the update manifests, and the plan of work that writing a product listing
 * needs first. One recursive walk, ListingWalk, decides which release entries a listing holds and
 * reports them to a ListingSink. PlanSink turns those reports into folders to create, entries to
 * copy and entries listed; TextSink turns the same reports into the manifest lines, so the plan
 * and the text cannot disagree. TextSink reads csize and sha256 from the entries as they stand, so
 * those must be filled before AppendListing runs. Values are concatenated as they are;
 * ManifestValueProblem is the check a value must pass first.
 */
#include "builder/manifest_writer.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "app/globals.h"

namespace {
std::string Ansi(const WString& text) { return WideToAnsi(text.str()); }

// True when the entry, or anything below it, is a file with a status other
// than unchanged: such a folder is listed and created on the site.
bool HoldsChange(const ReleaseEntry& entry) {
  // A refused entry never counts as a change, so a folder whose only changed files are refused is
  // neither listed nor created.
  if (entry.refused) return false;
  if (!entry.IsFolder()) return entry.status != EntryStatus::kUnchanged;
  for (const auto& child : entry.children)
    if (HoldsChange(*child)) return true;
  return false;
}

// One walk over what a product manifest lists, shared by the plan and the
// text so that both always agree on the rules.
struct ListingSink {
  virtual ~ListingSink() = default;
  virtual void FolderStart(const ReleaseEntry& folder, int level, bool create) = 0;
  virtual void FolderEnd(const ReleaseEntry& folder, int level) = 0;
  virtual void File(const ReleaseEntry& file, int level, bool all) = 0;
  virtual void PluginStart(const ReleaseEntry& plugin, int level, bool hasDependencies) = 0;
  virtual void PluginEnd(const ReleaseEntry& plugin, int level) = 0;
};

// `all` is true only below a plug-in, for its dependency list; open_ holds the chain of plug-ins
// being expanded at the moment.
class ListingWalk {
public:
  explicit ListingWalk(ListingSink* sink) : sink_(sink) {}

  void Entry(const ReleaseEntry& entry, int level, bool all) {
    if (entry.refused) return;
    switch (entry.kind) {
      case EntryKind::kFolder: {
        bool holds = HoldsChange(entry);
        // Outside a dependency list a hidden folder, or one with no change below it, is dropped
        // with everything inside; inside one it is written anyway, and `holds` tells the sink
        // whether it must also be created.
        if (!all && (entry.hidden || !holds)) return;
        sink_->FolderStart(entry, level, holds);
        for (const auto& child : entry.children) Entry(*child, level + 1, all);
        sink_->FolderEnd(entry, level);
        return;
      }
      case EntryKind::kFile:
        if (!all && (entry.hidden || entry.status == EntryStatus::kUnchanged)) return;
        sink_->File(entry, level, all);
        return;
      case EntryKind::kPlugin:
      case EntryKind::kModule: {
        // Unchanged plug-ins are skipped even inside a dependency list, where `all` is true, and
        // their own dependencies are not visited.
        if (entry.status == EntryStatus::kUnchanged) return;
        // Plug-ins that depend on each other (or on themselves) would
        // otherwise be written inside each other without end.
        if (std::find(open_.begin(), open_.end(), &entry) != open_.end()) return;
        // Refused dependencies do not count, so a plug-in whose dependencies are all refused is
        // written as a self-closing element and gets no PluginEnd.
        bool hasDependencies = false;
        for (const ReleaseEntry* d : entry.dependencies)
          if (!d->refused) hasDependencies = true;
        sink_->PluginStart(entry, level, hasDependencies);
        if (hasDependencies) {
          open_.push_back(&entry);
          // Refused dependencies reach Entry too, which returns at once for them.
          for (const ReleaseEntry* d : entry.dependencies) Entry(*d, level + 1, true);
          // Popping after the loop means open_ guards only the current chain: a dependency shared
          // by two plug-ins on different branches is written under each of them.
          open_.pop_back();
          sink_->PluginEnd(entry, level);
        }
        return;
      }
    }
  }

private:
  ListingSink* sink_;
  std::vector<const ReleaseEntry*> open_;
};

void Walk(const EntryList& top, ListingSink* sink) {
  ListingWalk walk(sink);
  // Top-level entries start at level 1, so they are indented by one tab.
  for (const auto& entry : top) walk.Entry(*entry, 1, false);
}

struct PlanSink : ListingSink {
  explicit PlanSink(ListingPlan* p) : plan(p) {}
  // FolderStart fires before a folder's children are visited, so parents land in the list before
  // their subfolders; a folder reached through several dependency lists is added once.
  void FolderStart(const ReleaseEntry& folder, int, bool create) override {
    if (create && std::find(plan->folders.begin(), plan->folders.end(), folder.path.str()) == plan->folders.end())
      plan->folders.push_back(folder.path.str());
  }
  void FolderEnd(const ReleaseEntry&, int) override {}
  // A file reached inside a dependency list may be unchanged: it is listed but gets no compressed
  // copy.
  void File(const ReleaseEntry& file, int, bool) override {
    if (file.status != EntryStatus::kUnchanged) Copy(file);
    Add(file, &plan->listed);
  }
  void PluginStart(const ReleaseEntry& plugin, int, bool) override {
    // Every plug-in that reaches the sink is new or changed, so it is always copied.
    Copy(plugin);
    Add(plugin, &plan->listed);
  }
  void PluginEnd(const ReleaseEntry&, int) override {}
  void Copy(const ReleaseEntry& entry) { Add(entry, &plan->copies); }
  static void Add(const ReleaseEntry& entry, std::vector<ReleaseEntry*>* to) {
    // Add dedupes by pointer, so an entry listed under two plug-ins appears once. The entries are
    // owned through unique_ptr in a tree of non-const objects, so the plan can hold writable
    // pointers to them.
    ReleaseEntry* e = const_cast<ReleaseEntry*>(&entry);
    if (std::find(to->begin(), to->end(), e) == to->end()) to->push_back(e);
  }
  ListingPlan* plan;
};

struct TextSink : ListingSink {
  explicit TextSink(std::string* o) : out(o) {}
  void Indent(int level) { out->append((size_t)level, '\t'); }
  void FolderStart(const ReleaseEntry& folder, int level, bool) override {
    Indent(level);
    *out += "<Folder name=\"" + Ansi(folder.name) + "\">\n";
  }
  void FolderEnd(const ReleaseEntry&, int level) override {
    Indent(level);
    *out += "</Folder>\n";
  }
  void SizeAndCrc(const ReleaseEntry& entry) {
    char text[64];
    // _snprintf leaves the buffer unterminated when the output fills it, hence the explicit zero.
    // crc 0x1a2b comes out as "00001a2b"; the longest line, size="4294967295" crc="ffffffff", fits
    // 64 bytes.
    _snprintf(text, sizeof text, "size=\"%u\" crc=\"%08x\"", entry.size, entry.crc);
    text[sizeof text - 1] = 0;
    *out += text;
    // The sha256 attribute appears only once a worker has filled the hash.
    if (!entry.sha256.empty()) *out += " sha256=\"" + entry.sha256 + "\"";
  }
  void Csize(const ReleaseEntry& entry) {
    char text[32];
    _snprintf(text, sizeof text, " csize=\"%u\"", entry.csize);
    text[sizeof text - 1] = 0;
    *out += text;
  }
  void File(const ReleaseEntry& file, int level, bool all) override {
    Indent(level);
    *out += "<File name=\"" + Ansi(file.name) + "\" ";
    // Inside a dependency list the plug-in's version decides, not the file's.
    if (!all && !file.version.empty()) *out += "version=\"" + Ansi(file.version) + "\" ";
    SizeAndCrc(file);
    if (file.root) *out += " root=\"1\"";
    // Only entries with a compressed copy carry csize; an unchanged file inside a dependency list
    // has none.
    if (file.status != EntryStatus::kUnchanged) Csize(file);
    *out += "/>\n";
  }
  static const char* Element(const ReleaseEntry& e) { return e.kind == EntryKind::kModule ? "Module" : "Plugin"; }
  void PluginStart(const ReleaseEntry& plugin, int level, bool hasDependencies) override {
    Indent(level);
    *out += std::string("<") + Element(plugin) + " name=\"" + Ansi(plugin.name) + "\" ";
    if (!plugin.requires.empty()) *out += "requires=\"" + Ansi(plugin.requires) + "\" ";
    if (!plugin.version.empty()) *out += "version=\"" + Ansi(plugin.version) + "\" ";
    SizeAndCrc(plugin);
    Csize(plugin);
    *out += hasDependencies ? ">\n" : "/>\n";
  }
  void PluginEnd(const ReleaseEntry& plugin, int level) override {
    Indent(level);
    *out += std::string("</") + Element(plugin) + ">\n";
  }
  std::string* out;
};
}  // namespace

std::string ManifestRootLine(const SiteSeal* seal) {
  // kVersionString and kDefaultBaseUrlA come from app/globals.h.
  std::string line = std::string("<Tessary version=\"") + kVersionString + "\" link=\"" + kDefaultBaseUrlA + "tessary.exe\"";
  if (seal) {
    // 128 bytes hold the three attribute names plus three 20-digit numbers, the widest a uint64_t
    // can print.
    char text[128];
    _snprintf(text, sizeof text, " serial=\"%llu\" expires=\"%llu\" exesize=\"%llu\"", (unsigned long long)seal->serial,
              (unsigned long long)seal->expires, (unsigned long long)seal->programSize);
    text[sizeof text - 1] = 0;
    line += text;
    line += " exesha256=\"" + seal->programSha256 + "\"";
  }
  // The root element is left open; the caller appends the closing "</Tessary>".
  return line + ">\n";
}

void PlanListing(const EntryList& top, ListingPlan* plan) {
  PlanSink sink(plan);
  Walk(top, &sink);
}

void AppendListing(const EntryList& top, std::string* out) {
  TextSink sink(out);
  Walk(top, &sink);
}

void AppendMessages(const std::vector<ReleaseMessage>& messages, std::string* out) {
  for (const ReleaseMessage& m : messages) {
    char id[16];
    _snprintf(id, sizeof id, "%d", (int)m.id);
    id[sizeof id - 1] = 0;
    *out += std::string("\t<Message id=\"") + id + "\" text=\"" + WideToAnsi(m.text) + "\"/>\n";
  }
}

std::string ProductManifestText(const std::wstring& productName, const EntryList& top,
                                const std::vector<ReleaseMessage>& messages) {
  // Product manifests never carry a seal: only the main manifest's root line does.
  std::string text = ManifestRootLine();
  text += "<Product name=\"" + WideToAnsi(productName) + "\">\n";
  AppendListing(top, &text);
  AppendMessages(messages, &text);
  text += "</Product>\n</Tessary>\n";
  return text;
}

std::string MainProductLine(const std::wstring& productName, const std::wstring& baseFolder,
                            const ManifestDigest* digest) {
  std::string line = "<Product name=\"" + WideToAnsi(productName) + "\" basefolder=\"" + WideToAnsi(baseFolder) + "\"";
  if (digest) {
    char size[32];
    _snprintf(size, sizeof size, "%llu", (unsigned long long)digest->size);
    size[sizeof size - 1] = 0;
    line += " sha256=\"" + digest->sha256 + "\" size=\"" + size + "\"";
  }
  return line + "/>\n";
}

// No root line here, since this element sits inside the main manifest.
std::string MainProductInline(const std::wstring& productName, const std::wstring& baseFolder, const EntryList& top,
                              const std::vector<ReleaseMessage>& messages) {
  std::string text =
      "<Product name=\"" + WideToAnsi(productName) + "\" basefolder=\"" + WideToAnsi(baseFolder) + "\">\n";
  AppendListing(top, &text);
  AppendMessages(messages, &text);
  text += "</Product>\n";
  return text;
}

const wchar_t* ManifestValueProblem(const std::wstring& value) {
  if (value.find(L'"') != std::wstring::npos) return L"holds a double quote";
  // An empty value passes before the conversion, where a zero byte count would read as a failure.
  if (value.empty()) return nullptr;
  // A NUL would end the text early in every reader; other control characters
  // but line feed and tab have no place in a manifest.
  for (wchar_t c : value)
    if (c < 0x20 && c != L'\n' && c != L'\t') return L"holds a control character";
  // Without "no best fit" the conversion silently writes look-alikes ("Ł" as
  // "L"), and the manifest would name a file that the site does not hold.
  BOOL usedDefault = FALSE;
  // A first call with no output buffer only measures: it returns the byte count and sets
  // usedDefault when any character has no mapping.
  int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, value.data(), (int)value.size(), nullptr, 0,
                                  nullptr, &usedDefault);
  if (usedDefault || bytes <= 0) return L"holds a character that the ANSI code page lacks";
  // The limit is in bytes, not characters: 200 characters of two bytes each in a double-byte code
  // page give 400 and are refused.
  if (bytes > 259) return L"is longer than 259 bytes";
  return nullptr;
}
