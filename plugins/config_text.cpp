#include "plugins/config_text.h"

namespace {

constexpr char kLineEnd[] = "\r\n";

void AppendLine(std::string& out, std::string_view line) {
  out.append(line.data(), line.size());
  out += kLineEnd;
}

// A type name comes from a plug-in: a line break inside it would split the
// three-line entry and could make a GUID line of its own, so control
// characters become blanks. The name is a comment, read by no one.
std::string CommentText(std::string_view name) {
  std::string text(name.substr(0, kConfigNameBytes - 1));
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return text;
}

}  // namespace

std::string FormatConfigText(const DisabledEntries& entries) {
  if (entries.plugins.empty() && entries.fileTypes.empty()) return std::string();
  std::string out;
  AppendLine(out, "[plugins]");
  for (const std::string& name : entries.plugins) {
    AppendLine(out, "{" + name.substr(0, kConfigNameBytes - 1) + "}");
    AppendLine(out, "enable=0");
  }
  AppendLine(out, "[formats]");
  for (const DisabledEntries::FileType& type : entries.fileTypes) {
    AppendLine(out, ";" + CommentText(type.name));
    AppendLine(out, type.guid);
    AppendLine(out, "enable=0");
  }
  return out;
}

bool ConfigNamesPlugin(std::string_view text, std::string_view ansiFileName) {
  if (ansiFileName.empty()) return false;
  return text.find(ansiFileName) != std::string_view::npos;
}

bool ConfigDisablesFileType(std::string_view text, std::string_view guidText) {
  if (guidText.empty()) return false;
  // Every occurrence counts, not only the first: a plug-in's file name may
  // hold a GUID text too, and must not hide the entry that follows it. The
  // next "{" and "enable=0" are found once and reused while they lie ahead,
  // so a text full of occurrences is still searched in one pass.
  size_t nextBrace = 0, nextDisable = 0;
  bool known = false;
  for (size_t at = text.find(guidText); at != std::string_view::npos; at = text.find(guidText, at + 1)) {
    const size_t after = at + guidText.size();
    if (!known || nextBrace < after) nextBrace = text.find('{', after);
    if (!known || nextDisable < after) nextDisable = text.find("enable=0", after);
    known = true;
    if (nextDisable == std::string_view::npos) return false;
    if (nextBrace == std::string_view::npos || nextDisable < nextBrace) return true;
  }
  return false;
}
