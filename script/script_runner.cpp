// The control structure of a script: sections, blocks, conditions and
// Else. Free of system calls (the elements do those), so it is fuzzed natively.
#include <vector>

#include "script/script.h"
#include "script/script_elements.h"

namespace {
struct Frame {
  const XmlNode* element;
  size_t next;
  bool lastConditionHeld;
};
// Runs one child of a block; true when it pushed a block of its own to run next.
bool RunChild(ScriptContext& context, std::vector<Frame>& stack, const XmlNode* child) {
  Frame& frame = stack.back();
  if (!child->name) return false;
  if (*child->name == "Else") {
    if (frame.lastConditionHeld) return false;
    stack.push_back({child, 0, true});
    return true;
  }
  bool negated = false;
  const ScriptElement* known = FindScriptElement(child->name->c_str(), &negated);
  if (!known || (known->installOnly && !context.InstallMode)) return false;
  if (known->condition) {
    ConditionResult result = known->condition(context, child, negated);
    if (result == ConditionResult::kNotEvaluated) return false;
    frame.lastConditionHeld = result == ConditionResult::kHolds;
    if (result != ConditionResult::kHolds) return false;
    stack.push_back({child, 0, true});
    return true;
  }
  if (!known->command(context, child)) return false;
  stack.push_back({child, 0, true});
  return true;
}
}  // namespace

bool RunBlock(ScriptContext& context, const XmlNode* element) {
  // An explicit stack instead of recursion: a script may nest blocks as deep
  // as it likes without ending the program.
  std::vector<Frame> stack;
  stack.push_back({element, 0, true});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next >= frame.element->children.size()) {
      stack.pop_back();
      if (!context.Error.empty()) return false;
      continue;
    }
    const XmlNode* child = frame.element->children[frame.next++].get();
    if (RunChild(context, stack, child)) continue;  // its own block runs next
    // A failed file installation stops the run after the element in which it
    // happened, whatever that element was.
    if (!context.Error.empty()) return false;
  }
  return context.Error.empty();
}

bool RunSections(ScriptContext& context, const XmlNode* root) {
  for (const auto& child : root->children) {
    if (NodeNameIs(child.get(), "ALWAYS")) RunBlock(context, child.get());
    else if (context.InstallMode && NodeNameIs(child.get(), "INSTALL")) RunBlock(context, child.get());
    else if (!context.InstallMode && NodeNameIs(child.get(), "USERCHANGE")) RunBlock(context, child.get());
    if (!context.Error.empty()) return false;
  }
  return context.Error.empty();
}

