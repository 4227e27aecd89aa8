/*
 * Loads the viewer's numbered texts once into a map keyed by number, from the "LNG" resource "ENG"
 * of ApiManager's module or, when that module is null, of the program. Message looks a number up
 * in that map, and MessageWith joins the result with a detail.
 */
#include "viewer/viscard/messages.h"

#include <windows.h>

#include <map>
#include <mutex>

#include "plugins/api/language.h"
#include "viewer/viscard/lumiscope.h"

namespace Lumiscope {
namespace {

const wchar_t kAppName[] = L"Lumiscope";

std::map<uint32_t, std::wstring> LoadTexts() {
  std::map<uint32_t, std::wstring> texts;
  HMODULE module = ApiManager::GetModuleInstance();
  if (!module) module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, L"ENG", L"LNG");
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  LanguageParse parse;
  if (data) ParseLanguageResource(data, SizeofResource(module, found), parse);
  for (const auto& entry : parse.entries) {
    std::wstring text(entry.second.begin(), entry.second.end());
    // Each pass replaces the first "$APP_NAME$" that remains (10 characters) and searches again
    // from the start, so every occurrence is replaced.
    for (size_t at; (at = text.find(L"$APP_NAME$")) != std::wstring::npos;) text.replace(at, 10, kAppName);
    texts[entry.first] = text;
  }
  return texts;
}

}  // namespace

std::wstring Message(int id) {
  static std::once_flag once;
  static std::map<uint32_t, std::wstring> texts;
  // call_once runs the load only on the first call, even when threads race. A missing resource
  // leaves the map empty for good, so every later lookup returns an empty string.
  std::call_once(once, [] { texts = LoadTexts(); });
  auto found = texts.find(uint32_t(id));
  return found == texts.end() ? std::wstring() : found->second;
}

std::wstring MessageWith(int id, const std::wstring& detail) {
  std::wstring text = Message(id);
  // The two are joined with a single space. An empty text gives the detail alone, and an empty
  // detail gives the text alone.
  return text.empty() ? detail : detail.empty() ? text : text + L" " + detail;
}

}  // namespace Lumiscope
