// The text of a plug-in list file ("MyPluginsList.txt"): the lines that the
// export writes and the reader that turns such a text back into plug-in
// descriptions. Narrow text in the ANSI code page; no Windows calls, so the
// reader can be fuzzed on its own.
//
// Plug-in line: [*]name TAB size TAB timeHigh TAB timeLow TAB status TAB
// exceptionFlags TAB apiVersion [TAB version]. Dependency line: ";;" name
// [TAB size [TAB version]]. Other lines starting with ";" are headers.
//
// Other tools split these lines at any blank, so names with blanks cannot be
// told apart there; we write the same layout and, reading, take the TAB
// fields whole when a line has them, and fall back to blank-separated words
// for lines laid out with blanks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct ListedPlugin {
  std::string name;  // without the "*"
  bool enabled = true;
  uint32_t size = 0;
  uint32_t timeHigh = 0, timeLow = 0;
  uint32_t loadStatus = 0;
  uint32_t exceptionFlags = 0;  // kept only when loadStatus is 0
  uint32_t apiVersion = 0;
  bool hasVersion = false;
  std::string version;
  // The imported dependency text: one <ufsh t="..."/> element per dependency
  // line, its text ready to be shown.
  std::string dependencies;
};

// Lines are cut at this many bytes; the rest of a longer line is dropped
// (a name is at most 260 bytes, so no line we write comes near it).
constexpr size_t kListLineBytes = 4095;
// A hostile file must not make us keep more than this.
constexpr size_t kListMaxPlugins = 65536;
constexpr size_t kListMaxKeptBytes = 16u << 20;  // names, versions and dependency texts together

class PluginListParser {
 public:
  // Gets every plug-in once its dependency lines are complete, in file order.
  using Sink = std::function<void(ListedPlugin&&)>;
  explicit PluginListParser(Sink sink) : sink_(std::move(sink)) {}

  // Bytes of the file, in pieces of any size.
  void Feed(const char* data, size_t size);
  // The end of the file: hands over the last plug-in.
  void Finish();
  // True once a limit stopped the reading; everything after is ignored.
  bool Full() const { return full_; }

 private:
  void Line(std::string_view line);
  void Flush();

  Sink sink_;
  std::string line_;
  bool overlong_ = false;
  bool havePlugin_ = false;
  bool full_ = false;
  ListedPlugin current_;
  size_t plugins_ = 0;
  size_t kept_ = 0;
};

// Scans one line as a plug-in line; false when it does not count as one.
bool ParsePluginLine(std::string_view line, ListedPlugin* plugin);
// Scans the text after ";;" of a dependency line into the element that
// stands for it; false when no name could be read.
bool ParseDependencyLine(std::string_view rest, std::string* element);

// The plug-in line as written (without line end). The version goes out only
// when the load status is 0 and exception flag bit 0 is clear.
std::string FormatPluginLine(const ListedPlugin& plugin);
// The dependency line (without line end): the size only when the file was
// found, the version only with a size and when not empty.
std::string FormatDependencyLine(const std::string& name, bool found, int32_t size, const std::string& version);
