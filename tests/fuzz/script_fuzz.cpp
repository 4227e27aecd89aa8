// fuzz-sources: common/xml_reader.cpp script/script_runner.cpp
// Install scripts on arbitrary bytes: the reader and the control structure
// (sections, conditions, Else, nested blocks, a failing copy) never crash,
// whatever the depth, and a failed copy stops the run at once. Conditions
// decide by an attribute and commands record their order, so the run can be
// checked against a small recursive model of the language.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "script/script.h"
#include "script/script_elements.h"

namespace {
// Letters appended by the table's handlers as the real runner calls them, 'L' for Log and 'C' for
// CopyFile, then compared with the model's trace after each run.
std::string g_trace;

ConditionResult Condition(ScriptContext&, const XmlNode* element, bool negated) {
  const XmlAttribute* a = FindAttribute(element, "name");
  // Without a name attribute the condition is not evaluated, and the model then keeps the previous
  // outcome for a following Else.
  if (!a) return ConditionResult::kNotEvaluated;
  // The low bit of the name's first byte decides: name="a" (0x61, odd) makes FileExists hold and
  // NotFileExists fail, and an empty name makes the test false.
  bool test = !a->value.empty() && (a->value[0] & 1);
  return test != negated ? ConditionResult::kHolds : ConditionResult::kFails;
}
bool Log(ScriptContext&, const XmlNode* element) {
  g_trace += 'L';
  return false;
}
bool Copy(ScriptContext& context, const XmlNode* element) {
  g_trace += 'C';
  // Any text in Error counts as a failed copy; the model appends the same line so the two Error
  // texts can be compared.
  if (FindAttribute(element, "fail")) context.Error += L"x - failed\r\n";
  return true;
}
const ScriptElement kTable[] = {
    {"CopyFile", true, nullptr, Copy},
    {"FileExists", false, Condition, nullptr},
    {"Log", false, nullptr, Log},
};

// The model: plain recursion, bounded by the caller.
bool ModelBlock(ScriptContext& context, const XmlNode* element, std::string& trace, int depth) {
  // The caller uses the model only on trees shallower than 150 levels, so this cutoff never
  // decides a compared run.
  if (depth > 200) return false;
  // Else runs only when the latest evaluated condition failed; before any condition held is true,
  // so a leading Else is skipped.
  bool held = true;
  for (const auto& c : element->children) {
    const std::string n = c->name ? *c->name : std::string();
    if (!c->name) {
    } else if (n == "Else") {
      if (!held && !ModelBlock(context, c.get(), trace, depth + 1)) return false;
    } else if (n == "FileExists" || n == "NotFileExists") {
      ConditionResult r = Condition(context, c.get(), n[0] == 'N');
      if (r != ConditionResult::kNotEvaluated) {
        held = r == ConditionResult::kHolds;
        if (held && !ModelBlock(context, c.get(), trace, depth + 1)) return false;
      }
    } else if (n == "Log") {
      trace += 'L';
    } else if (n == "CopyFile" && context.InstallMode) {
      trace += 'C';
      if (FindAttribute(c.get(), "fail")) context.Error += L"x - failed\r\n";
      if (!ModelBlock(context, c.get(), trace, depth + 1)) return false;
    }
    // An error stops the block at once, so later siblings leave nothing in the trace.
    if (!context.Error.empty()) return false;
  }
  return context.Error.empty();
}

// Walks with an explicit stack, so a deeply nested input cannot overflow the call stack here.
size_t Depth(const XmlNode* root) {
  size_t deepest = 0;
  std::vector<std::pair<const XmlNode*, size_t>> pending{{root, 0}};
  while (!pending.empty()) {
    auto [n, d] = pending.back();
    pending.pop_back();
    if (d > deepest) deepest = d;
    for (const auto& c : n->children) pending.push_back({c.get(), d + 1});
  }
  return deepest;
}
}  // namespace

// Resolves element names against kTable for the runner.
const ScriptElement* FindScriptElement(const char* name, bool* negated) {
  *negated = false;
  for (const ScriptElement& e : kTable)
    if (strcmp(e.name, name) == 0) return &e;
  // A "Not" prefix matches only entries with a condition handler: "NotFileExists" yields
  // FileExists with *negated set, "NotLog" yields nullptr.
  if (strncmp(name, "Not", 3) == 0)
    for (const ScriptElement& e : kTable)
      if (e.condition && strcmp(e.name, name + 3) == 0) {
        *negated = true;
        return &e;
      }
  return nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte's low bit picks install mode; the remaining bytes are the script text.
  bool installMode = data[0] & 1;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  XmlTree root = ParseXmlDocument(text.c_str(), "TessaryScript");
  if (!root) return 0;
  ScriptContext context;
  context.InstallMode = installMode;
  g_trace.clear();
  bool ok = RunSections(context, root.get());
  // The run's result must agree with whether an error was recorded.
  if (ok != context.Error.empty()) __builtin_trap();
  if (Depth(root.get()) < 150) {
    ScriptContext model;
    model.InstallMode = installMode;
    std::string trace;
    for (const auto& c : root->children) {
      if (!c->name) continue;
      const std::string& n = *c->name;
      // Sections run in document order: ALWAYS always, INSTALL only in install mode, USERCHANGE
      // only otherwise; an error ends the run.
      if (n == "ALWAYS" || (installMode && n == "INSTALL") || (!installMode && n == "USERCHANGE"))
        ModelBlock(model, c.get(), trace, 0);
      if (!model.Error.empty()) break;
    }
    if (trace != g_trace || model.Error != context.Error) __builtin_trap();
  }
  return 0;
}
