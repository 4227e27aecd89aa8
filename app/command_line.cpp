/*
 * Splits the narrow command line into switch values and the words text, then turns words into
 * command bits. ParseCommandLine walks the bytes once: a dash starts a switch, and every other
 * byte is widened into CommandLine::words. Switch and HasWord search that result, and
 * CollectCommandFlags reads only the words.
 */
#include "app/command_line.h"

#include <windows.h>

#include "app/globals.h"

namespace {
// Control characters, the space and every byte from 0x80 up count as blanks.
bool IsBlank(char c) { return static_cast<signed char>(c) <= 32; }

wchar_t Widen(char c) {
  wchar_t w = 0;
  // When the code page cannot convert the byte, its unsigned value becomes the character, so no
  // byte is dropped.
  if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, &c, 1, &w, 1) != 1) w = static_cast<unsigned char>(c);
  return w;
}
}  // namespace

const wchar_t* CommandLine::Switch(wchar_t letter) const {
  // The returned pointer points into the stored entry just past its letter and stays valid only
  // while this CommandLine is unchanged.
  for (const std::wstring& s : switches)
    if (!s.empty() && s[0] == letter) return s.c_str() + 1;
  return nullptr;
}

CommandLine ParseCommandLine(const char* text) {
  CommandLine line;
  if (!text) return line;
  const char* p = text;
  while (*p) {
    if (*p != '-') {
      line.words += Widen(*p++);
      continue;
    }
    ++p;  // the switch letter
    if (!*p) break;
    char letter = *p++;
    // A dash at the end, or a letter with nothing after it, adds no switch and ends the parse.
    if (!*p) break;
    while (*p && IsBlank(*p)) ++p;
    if (!*p) break;
    if (*p == '"') {
      ++p;
      if (!*p) break;
      std::wstring value(1, Widen(letter));
      while (*p && *p != '"') value += Widen(*p++);
      line.switches.push_back(value);
    } else {
      std::wstring value(1, Widen(letter));
      // Only -o takes the rest of the line, blanks included: "-o C:\a b" gives "oC:\a b", while
      // "-f C:\a b" gives "fC:\a" and leaves " b" to the words.
      if (letter == 'o')
        while (*p) value += Widen(*p++);
      else
        while (*p && !IsBlank(*p)) value += Widen(*p++);
      line.switches.push_back(value);
    }
    // The closing quote or blank lands in the words text on the next round.
  }
  return line;
}

uint32_t CollectCommandFlags(const CommandLine& line, bool* verbose) {
  uint32_t flags = 0;
  *verbose = false;
  // "resetbaseurl" holds "setbaseurl": look for the longer word first.
  if (line.HasWord(L"resetbaseurl"))
    flags |= kCmdResetBaseUrl;
  else if (line.HasWord(L"setbaseurl"))
    flags |= kCmdSetBaseUrl;
  if (line.HasWord(L"getbaseurl")) flags |= kCmdGetBaseUrl;
  // A base-URL word returns at once: "getbaseurl install verbose" yields only kCmdGetBaseUrl, and
  // verbose stays false.
  if (flags) return flags;

  static const struct {
    const wchar_t* word;
    uint32_t bit;
  } kWords[] = {
      {L"noappselect", kCmdNoAppSelect}, {L"internet", kCmdInternet}, {L"install", kCmdInstall},
      {L"update", kCmdUpdate},           {L"compress", kCmdCompress}, {L"extract", kCmdExtract},
      {L"postpone", kCmdPostpone},       {L"finalize", kCmdFinalize}, {L"prepareftp", kCmdPrepareFtp},
      {L"script", kCmdScript},
  };
  for (const auto& w : kWords)
    if (line.HasWord(w.word)) flags |= w.bit;
  *verbose = line.HasWord(L"verbose");
  return flags;
}
