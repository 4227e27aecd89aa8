/*
 * Registers its five handlers as slots under their signature texts and connects them to the
 * viewer's signals. Each event becomes a "JavaScript:" URL that calls a page function on the
 * embedding element through the owning control. Text arguments are quoted and escaped, and numbers
 * are sent as 32-bit signed values.
 */
#include "npplugin/core_event_listener.h"

#include <cstring>

#include "npplugin/lumiscope_control.h"
#include "npplugin/page_text.h"

namespace Lumiscope {
namespace {

const wchar_t* Flag(bool value) { return value ? L"true" : L"false"; }

// A text argument: inside double quotes, escaped so the page receives the
// text itself and never runs any of it.
std::wstring Quoted(const std::wstring& text) { return L"\"" + EscapeScriptString(text) + L"\""; }

std::wstring Number(int32_t value) { return std::to_wstring(value); }

}  // namespace

CoreEventListener::CoreEventListener(CLumiscopeControl* owner, Control* viewer) : owner_(owner), viewer_(viewer) {
  // Each slot is registered under a signature text that must match the one in the Connect calls
  // below exactly, spaces included.
  AddSlot("sceneLoaded(bool)", &CoreEventListener::sceneLoaded);
  AddSlot("selectionChanged(w5_NODE *, bool)", &CoreEventListener::selectionChanged);
  AddSlot("sessionUpdated(bool)", &CoreEventListener::sessionUpdated);
  AddSlot("errorOccured(const QString &, bool &)", &CoreEventListener::errorOccured);
  AddSlot("progressChanged(ulong, ulong, const QString&)", &CoreEventListener::progressChanged);
  if (!viewer) return;
  Object::Connect(viewer, "fileOpened(bool)", this, "sceneLoaded(bool)");
  // Selection and collaboration signals are connected only when the viewer offers their sources.
  if (SelectionSource* source = viewer->GetSelectionSource())
    Object::Connect(source, "selectionChanged(w5_NODE *, bool)", this, "selectionChanged(w5_NODE *, bool)");
  if (Collaboration* collaboration = viewer->GetCollaboration()) {
    Object::Connect(collaboration, "sessionUpdated(bool)", this, "sessionUpdated(bool)");
    Object::Connect(collaboration, "errorOccured(const QString &, bool &)", this,
                    "errorOccured(const QString &, bool &)");
  }
  Object::Connect(viewer, "progressChanged(ulong, ulong, const QString&)", this,
                  "progressChanged(ulong, ulong, const QString&)");
}

std::wstring CoreEventListener::CallUrl(const std::wstring& elementId, const std::wstring& call) {
  // For the ID "viewer" and the call "SceneLoaded(true)", the result is
  // JavaScript:document.getElementById("viewer").SceneLoaded(true).
  return L"JavaScript:document.getElementById(" + Quoted(elementId) + L")." + call;
}

void CoreEventListener::Send(const std::wstring& call) {
  // Nothing is sent without an owner. An element whose ID could not be read is looked up by the
  // empty text.
  if (owner_) owner_->SendToPage(CallUrl(owner_->elementId(), call));
}

void CoreEventListener::sceneLoaded(bool ok) { Send(std::wstring(L"SceneLoaded(") + Flag(ok) + L")"); }

void CoreEventListener::sessionUpdated(bool ok) {
  Send(std::wstring(L"FinishedSavingToServer(") + Flag(ok) + L")");
}

void CoreEventListener::selectionChanged(w5_NODE* node, bool selected) {
  if (!node || !node->attached) return;
  const std::wstring& name = node->name;
  const w5_ATTRIBUTE* block = node->Attribute(7);
  // A node counts as a markup when its attribute 7 block begins with the collaboration's markup
  // tag. Such a node reports the collaboration's id instead of its handle.
  bool markup = block && block->text.compare(0, 15, Collaboration::kMarkupTag) == 0;
  Control* viewer = viewer_.get();
  if (markup && viewer && viewer->GetCollaboration()) {
    int64_t id = viewer->GetCollaboration()->GetId(node);
    // Only the low 32 bits of the id are sent, read as signed: 0x100000005 gives 5, and 0xFFFFFFFF
    // gives -1.
    Send(L"MarkupSelectionChanged(" + Number(int32_t(uint32_t(uint64_t(id)))) + L", " + Quoted(name) + L", " +
         Flag(selected) + L")");
    return;
  }
  // The node's handle: its number, which tells nothing of its address.
  int32_t handle = int32_t(node->handle);
  Send(L"SelectionChanged(" + Number(handle) + L", " + Quoted(name) + L", " + Flag(selected) + L")");
}

void CoreEventListener::errorOccured(const std::wstring& message, bool& handled) {
  // The code goes out as the signed number -2147467259, and the error is marked handled so the
  // emitter takes it as dealt with.
  Send(L"UnhandledError(" + Number(int32_t(0x80004005u)) + L", " + Quoted(message) + L")");
  handled = true;
}

void CoreEventListener::progressChanged(unsigned long done, unsigned long total, const std::wstring& text) {
  // Both counts are cut to 32 bits and read as signed, so 3,000,000,000 arrives as -1294967296.
  Send(L"Progress(" + Number(int32_t(uint32_t(done))) + L", " + Number(int32_t(uint32_t(total))) + L", " +
       Quoted(text) + L")");
}

}  // namespace Lumiscope
