#pragma once
// The markups file: named 3D notes attached to points of a scene, as UTF-8
// JSON (format in docs/markups.md). Pure C++ and bounded, so that a file from
// anywhere can be parsed and the parser can be fuzzed natively.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The most a markups text or file may be. Markups are short notes: 100 000 of
// them fit in a few megabytes.
constexpr size_t kMaxMarkupsBytes = 16u << 20;

struct MarkupRecord {
  uint64_t id = 0;
  std::wstring name;
  std::wstring text;
  std::array<double, 3> position{};
  bool attached = true;
};

// Strict: any deviation from the format fails with a text saying where.
// Reading stops at the markup after the `most`-th: a text of more fails with
// *tooMany set (when given), whatever follows.
bool ParseMarkups(const std::string& utf8, std::vector<MarkupRecord>& out, std::wstring& error,
                  size_t most = SIZE_MAX, bool* tooMany = nullptr);
std::string WriteMarkups(const std::vector<MarkupRecord>& markups);
