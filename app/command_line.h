// The command line of tessary: switches ("-x value") and the words text
// (everything else). Words are found by case-sensitive substring search.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct CommandLine {
  // Each entry: the switch letter followed by its value.
  std::vector<std::wstring> switches;
  // Every character that is not part of a switch, blanks and stray quotes included.
  std::wstring words;

  // Value of the first switch with this letter, or null.
  const wchar_t* Switch(wchar_t letter) const;
  bool HasWord(const wchar_t* word) const { return words.find(word) != std::wstring::npos; }
};

// Parses the narrow command-line text (without the program name).
CommandLine ParseCommandLine(const char* text);

// Collects the command-word bits; a base-URL word excludes every other word.
uint32_t CollectCommandFlags(const CommandLine& line, bool* verbose);
