// Turns the viewer's events into calls of the page's functions on the
// embedding element.
#pragma once
#include <string>

#include "viewer/fundra/scene.h"
#include "viewer/toolkit/object.h"
#include "viewer/viscard/lumiscope.h"

class CLumiscopeControl;

namespace Lumiscope {

class CoreEventListener : public toolkit::Object {
 public:
  CoreEventListener(CLumiscopeControl* owner, Control* viewer);
  ~CoreEventListener() override = default;

  void sceneLoaded(bool ok);
  void selectionChanged(w5_NODE* node, bool selected);
  void sessionUpdated(bool ok);
  void errorOccured(const std::wstring& message, bool& handled);
  void progressChanged(unsigned long done, unsigned long total, const std::wstring& text);

  // The call of the page function `call` (already with its arguments) on
  // the element, as the "JavaScript:" URL the browser is asked to load.
  static std::wstring CallUrl(const std::wstring& elementId, const std::wstring& call);

 private:
  void Send(const std::wstring& call);

  CLumiscopeControl* owner_;
  toolkit::GuardedPointer<Control> viewer_;
};

}  // namespace Lumiscope
