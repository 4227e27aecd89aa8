/*
 * Parses and formats the lines of a plug-in list file. PluginListParser accepts the file in chunks
 * of any size and rebuilds lines of up to kListLineBytes. Line either starts a new plug-in,
 * flushing the previous one to the sink, or turns a ";;" line after a plug-in into a "<ufsh .../>"
 * dependency element attached to it. Once the plug-in count or the kept bytes reach their limits,
 * full_ is set and later input is ignored. FormatPluginLine and FormatDependencyLine write the TAB
 * layout that the parsers try first.
 */
#include "plugins/plugin_list_text.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Whole-field numbers: a field with anything else in it does not count, so
// that "12abc" is not read as 12 followed by a word "abc".
bool ParseDecimal(std::string_view text, uint32_t* value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // The uint64 accumulator cannot overflow before this check: "4294967296" fails on its last
    // digit.
    if (v > 0xFFFFFFFFu) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

bool ParseSigned(std::string_view text, int32_t* value) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  uint32_t magnitude;
  // "-2147483648" is accepted with magnitude 0x80000000, while "2147483648" is rejected.
  if (!ParseDecimal(text, &magnitude) || magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu)) return false;
  *value = negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
  return true;
}

bool ParseHex(std::string_view text, uint32_t* value) {
  // The prefix is stripped only when a digit follows it, so a bare "0x" fails on the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    v = v * 16 + digit;
    if (v > 0xFFFFFFFFu) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

// Up to `most` pieces between TABs; the last piece keeps the rest of the line.
std::vector<std::string_view> SplitTabs(std::string_view line, size_t most) {
  std::vector<std::string_view> parts;
  // With most = 3, "a\tb\tc\td" gives "a", "b" and "c\td".
  while (parts.size() + 1 < most) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    parts.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  parts.push_back(line);
  return parts;
}

// Up to `most` blank-separated words.
std::vector<std::string_view> SplitWords(std::string_view line, size_t most) {
  std::vector<std::string_view> words;
  size_t at = 0;
  // Unlike SplitTabs, words past `most` are dropped, so in the blank layout a version with blanks
  // keeps only its first word.
  while (words.size() < most) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at == line.size()) break;
    size_t end = at;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

bool FillPlugin(const std::vector<std::string_view>& f, ListedPlugin* p) {
  // Name, size, time high, time low, status, flags and API version are required; the eighth field,
  // the version, is optional.
  if (f.size() < 7) return false;
  std::string_view name = f[0];
  bool disabled = !name.empty() && name[0] == '*';
  if (disabled) name.remove_prefix(1);
  // A lone "*" leaves an empty name and rejects the line.
  if (name.empty()) return false;
  uint32_t size, high, low, status, flags, api;
  if (!ParseDecimal(f[1], &size) || !ParseHex(f[2], &high) || !ParseHex(f[3], &low) || !ParseHex(f[4], &status) ||
      !ParseHex(f[5], &flags) || !ParseHex(f[6], &api))
    return false;
  p->name.assign(name.data(), name.size());
  p->enabled = !disabled;
  p->size = size;
  p->timeHigh = high;
  p->timeLow = low;
  p->loadStatus = status;
  p->apiVersion = api;
  // Flags and version are kept under the same condition that FormatPluginLine uses to write the
  // version.
  p->exceptionFlags = status == 0 ? flags : 0;
  p->hasVersion = status == 0 && !(p->exceptionFlags & 1) && f.size() > 7;
  if (p->hasVersion) p->version.assign(f[7].data(), f[7].size());
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool ParsePluginLine(std::string_view line, ListedPlugin* plugin) {
  ListedPlugin p;
  // Our own layout first: TAB fields keep blanks inside a name or a version.
  if (!FillPlugin(SplitTabs(line, 8), &p) && !FillPlugin(SplitWords(line, 8), &p)) return false;
  *plugin = std::move(p);
  return true;
}

bool ParseDependencyLine(std::string_view rest, std::string* element) {
  std::string_view name, size, version;
  bool haveSize = false;
  int32_t bytes = 0;
  // Any TAB selects the TAB layout. There the size field is trimmed, and a version counts only
  // when a size was parsed.
  if (rest.find('\t') != std::string_view::npos) {
    std::vector<std::string_view> f = SplitTabs(rest, 3);
    name = f[0];
    haveSize = f.size() > 1 && ParseSigned(Trim(f[1]), &bytes);
    if (haveSize && f.size() > 2) version = f[2];
  } else {
    // Blank-separated "name size version", as other tools lay it out; a line
    // whose second word is no number is one name with blanks in it.
    std::vector<std::string_view> w = SplitWords(rest, 3);
    if (w.size() >= 2 && ParseSigned(w[1], &bytes)) {
      name = w[0];
      haveSize = true;
      if (w.size() > 2) version = w[2];
    } else {
      // For example, ";;my lib.dll" becomes "<ufsh t=\"my lib.dll - not found\"/>".
      name = Trim(rest);
    }
  }
  if (name.empty()) return false;
  element->assign("<ufsh t=\"");
  element->append(name.data(), name.size());
  if (haveSize) {
    char text[32];
    // ";;a.dll 1024 1.2" yields " - 1024 bytes" here and then " [1.2]".
    snprintf(text, sizeof text, " - %d bytes", static_cast<int>(bytes));
    element->append(text);
    if (!version.empty()) {
      element->append(" [");
      element->append(version.data(), version.size());
      element->append("]");
    }
  } else {
    element->append(" - not found");
  }
  element->append("\"/>");
  return true;
}

void PluginListParser::Feed(const char* data, size_t size) {
  while (size > 0 && !full_) {
    const char* lf = static_cast<const char*>(memchr(data, '\n', size));
    size_t piece = lf ? static_cast<size_t>(lf - data) : size;
    if (!overlong_) {
      size_t room = kListLineBytes - line_.size();
      // An overlong line keeps its first kListLineBytes bytes and drops the rest up to the next
      // LF; the truncated line is still parsed.
      if (piece > room) overlong_ = true;
      line_.append(data, piece > room ? room : piece);
    }
    // A piece with no LF waits in line_ for the next Feed call or for Finish.
    if (!lf) return;
    Line(line_);
    line_.clear();
    overlong_ = false;
    data = lf + 1;
    size -= piece + 1;
  }
}

void PluginListParser::Finish() {
  // A last line with no LF is parsed here, and Flush then delivers the pending plug-in.
  if (!line_.empty() && !full_) Line(line_);
  line_.clear();
  overlong_ = false;
  Flush();
}

void PluginListParser::Flush() {
  if (!havePlugin_) return;
  havePlugin_ = false;
  sink_(std::move(current_));
  current_ = ListedPlugin();
}

void PluginListParser::Line(std::string_view line) {
  if (full_) return;
  // A NUL ends the text of a line, as it ends a C string.
  size_t nul = line.find('\0');
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // ";" lines count as dependencies only after a plug-in; a single ";" marks a header and is
  // skipped.
  if (havePlugin_ && !line.empty() && line[0] == ';') {
    if (line.size() < 2 || line[1] != ';') return;  // a header line
    std::string element;
    if (!ParseDependencyLine(line.substr(2), &element)) return;
    // Past the limit the pending plug-in is still delivered by Finish, without this element.
    if (kept_ + element.size() > kListMaxKeptBytes) {
      full_ = true;
      return;
    }
    kept_ += element.size();
    current_.dependencies += element;
    return;
  }
  ListedPlugin plugin;
  if (!ParsePluginLine(line, &plugin)) return;
  // kept_ counts only name and version bytes, not the dependency elements of this plug-in.
  size_t bytes = plugin.name.size() + plugin.version.size();
  // The check runs before Flush, so when the limit is hit the previous plug-in is still pending
  // and reaches the sink at Finish.
  if (plugins_ == kListMaxPlugins || kept_ + bytes > kListMaxKeptBytes) {
    full_ = true;
    return;
  }
  Flush();
  kept_ += bytes;
  ++plugins_;
  current_ = std::move(plugin);
  havePlugin_ = true;
}

std::string FormatPluginLine(const ListedPlugin& p) {
  char numbers[96];
  snprintf(numbers, sizeof numbers, "\t%u\t%x\t%x\t%x\t%x\t%x", static_cast<unsigned>(p.size),
           static_cast<unsigned>(p.timeHigh), static_cast<unsigned>(p.timeLow), static_cast<unsigned>(p.loadStatus),
           static_cast<unsigned>(p.exceptionFlags), static_cast<unsigned>(p.apiVersion));
  std::string line = p.enabled ? "" : "*";
  line += p.name;
  line += numbers;
  // With no version, the line ends after its seventh field.
  if (p.loadStatus == 0 && !(p.exceptionFlags & 1)) {
    line += '\t';
    line += p.version;
  }
  return line;
}

std::string FormatDependencyLine(const std::string& name, bool found, int32_t size, const std::string& version) {
  std::string line = ";;" + name;
  // A dependency that was not found is written as just ";;name", which ParseDependencyLine reads
  // back as "not found".
  if (!found) return line;
  char text[16];
  snprintf(text, sizeof text, "\t%d", static_cast<int>(size));
  line += text;
  if (!version.empty()) line += "\t" + version;
  return line;
}
