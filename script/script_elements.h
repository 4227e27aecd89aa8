// The conditions and commands of the script language, one handler per
// element. Internal to the interpreter.
#pragma once
#include "common/xml_reader.h"
#include "script/script.h"

enum class ConditionResult { kHolds, kFails, kNotEvaluated };

// Evaluates a condition element (the name without "Not", and whether it is
// negated). Returns kNotEvaluated when a required attribute is missing (the
// message is logged).
using ConditionHandler = ConditionResult (*)(ScriptContext& context, const XmlNode* element, bool negated);
// Carries out a command. For the copy commands, true when the element's own
// block is to run next.
using CommandHandler = bool (*)(ScriptContext& context, const XmlNode* element);

struct ScriptElement {
  const char* name;
  bool installOnly;
  ConditionHandler condition;  // exactly one of the two is set
  CommandHandler command;
};

// The element of this name (conditions also by their "Not" form), or null;
// *negated tells which form matched.
const ScriptElement* FindScriptElement(const char* name, bool* negated);

// The registry value ("key\\name" under HKEY_CURRENT_USER) that a registry
// element names for the current product; false, without a message, when it
// names none.
bool ScriptRegistryValue(const XmlNode* element, std::wstring* value);
