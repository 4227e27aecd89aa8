// The object a page's scripts receive for the embedded viewer: the
// scriptable interface on the viewer core, with the browser's class
// information and security check interfaces beside it.
#pragma once
#include <string>

#include "npplugin/browser_strings.h"
#include "npplugin/core_event_listener.h"
#include "npplugin/npapi.h"
#include "npplugin/xpcom.h"
#include "viewer/viscard/lumiscope.h"

// The scriptable interface: slots 3 to 25 in this order, as the interface's
// type information in the installer package gives them to scripts.
class LumiscopeControl : public nsISupports {
 public:
  NS_METHOD_(nsresult) GetSource(nsAString* result) = 0;
  NS_METHOD_(nsresult) SetSource(const nsAString* location) = 0;
  NS_METHOD_(nsresult) GetTeamworkArgument(nsAString* result) = 0;
  NS_METHOD_(nsresult) SetTeamworkArgument(const nsAString* text) = 0;
  NS_METHOD_(nsresult) GetModifiedState(PRBool* result) = 0;
  NS_METHOD_(nsresult) SetModifiedState(PRBool modified) = 0;
  NS_METHOD_(nsresult) ReservedMethod() = 0;
  NS_METHOD_(nsresult) ShowWidgetGroup(const nsAString* name, PRBool visible) = 0;
  NS_METHOD_(nsresult) SelectMarkup(int32_t id, PRBool select) = 0;
  NS_METHOD_(nsresult) GetSceneValue(double* result) = 0;
  NS_METHOD_(nsresult) SetSceneValue(double value) = 0;
  NS_METHOD_(nsresult) GetSceneText(nsAString* result) = 0;
  NS_METHOD_(nsresult) FlagObjectByName(const nsAString* name) = 0;
  NS_METHOD_(nsresult) GetTransparent(PRBool* result) = 0;
  NS_METHOD_(nsresult) SetTransparent(PRBool transparent) = 0;
  NS_METHOD_(nsresult) GetAllowModifications(PRBool* result) = 0;
  NS_METHOD_(nsresult) SetAllowModifications(PRBool allow) = 0;
  NS_METHOD_(nsresult) GetPageFlag(PRBool* result) = 0;
  NS_METHOD_(nsresult) SetPageFlag(PRBool flag) = 0;
  NS_METHOD_(nsresult) LoadCollaboration(const nsAString* text, const nsAString* path, int32_t number) = 0;
  NS_METHOD_(nsresult) SaveCollaboration(const nsAString* text, const nsAString* path, int32_t number) = 0;
  NS_METHOD_(nsresult) GetViewState(nsAString* result) = 0;
  NS_METHOD_(nsresult) SetViewState(const nsAString* state) = 0;

 protected:
  ~LumiscopeControl() = default;
};

class nsIClassInfo : public nsISupports {
 public:
  NS_METHOD_(nsresult) GetInterfaces(uint32_t* count, nsIID*** array) = 0;
  NS_METHOD_(nsresult) GetHelperForLanguage(uint32_t language, nsISupports** helper) = 0;
  NS_METHOD_(nsresult) GetContractID(char** contractId) = 0;
  NS_METHOD_(nsresult) GetClassDescription(char** description) = 0;
  NS_METHOD_(nsresult) GetClassID(nsIID** classId) = 0;
  NS_METHOD_(nsresult) GetImplementationLanguage(uint32_t* language) = 0;
  NS_METHOD_(nsresult) GetFlags(uint32_t* flags) = 0;
  NS_METHOD_(nsresult) GetClassIDNoAlloc(nsIID* classId) = 0;

 protected:
  ~nsIClassInfo() = default;
};

class nsISecurityCheckedComponent : public nsISupports {
 public:
  NS_METHOD_(nsresult) CanCreateWrapper(const nsIID* iid, char** result) = 0;
  NS_METHOD_(nsresult) CanCallMethod(const nsIID* iid, const PRUnichar* name, char** result) = 0;
  NS_METHOD_(nsresult) CanGetProperty(const nsIID* iid, const PRUnichar* name, char** result) = 0;
  NS_METHOD_(nsresult) CanSetProperty(const nsIID* iid, const PRUnichar* name, char** result) = 0;

 protected:
  ~nsISecurityCheckedComponent() = default;
};

class CLumiscopeControl final : public LumiscopeControl, public nsIClassInfo, public nsISecurityCheckedComponent {
 public:
  // A new object with no reference yet, or null when out of memory.
  static CLumiscopeControl* Create(Lumiscope::Control* viewer, NPP instance);

  NS_METHOD_(nsresult) QueryInterface(const nsIID& iid, void** result) override;
  NS_METHOD_(uint32_t) AddRef() override;
  NS_METHOD_(uint32_t) Release() override;

  NS_METHOD_(nsresult) GetSource(nsAString* result) override;
  NS_METHOD_(nsresult) SetSource(const nsAString* location) override;
  NS_METHOD_(nsresult) GetTeamworkArgument(nsAString* result) override;
  NS_METHOD_(nsresult) SetTeamworkArgument(const nsAString* text) override;
  NS_METHOD_(nsresult) GetModifiedState(PRBool* result) override;
  NS_METHOD_(nsresult) SetModifiedState(PRBool modified) override;
  NS_METHOD_(nsresult) ReservedMethod() override;
  NS_METHOD_(nsresult) ShowWidgetGroup(const nsAString* name, PRBool visible) override;
  NS_METHOD_(nsresult) SelectMarkup(int32_t id, PRBool select) override;
  NS_METHOD_(nsresult) GetSceneValue(double* result) override;
  NS_METHOD_(nsresult) SetSceneValue(double value) override;
  NS_METHOD_(nsresult) GetSceneText(nsAString* result) override;
  NS_METHOD_(nsresult) FlagObjectByName(const nsAString* name) override;
  NS_METHOD_(nsresult) GetTransparent(PRBool* result) override;
  NS_METHOD_(nsresult) SetTransparent(PRBool transparent) override;
  NS_METHOD_(nsresult) GetAllowModifications(PRBool* result) override;
  NS_METHOD_(nsresult) SetAllowModifications(PRBool allow) override;
  NS_METHOD_(nsresult) GetPageFlag(PRBool* result) override;
  NS_METHOD_(nsresult) SetPageFlag(PRBool flag) override;
  NS_METHOD_(nsresult) LoadCollaboration(const nsAString* text, const nsAString* path, int32_t number) override;
  NS_METHOD_(nsresult) SaveCollaboration(const nsAString* text, const nsAString* path, int32_t number) override;
  NS_METHOD_(nsresult) GetViewState(nsAString* result) override;
  NS_METHOD_(nsresult) SetViewState(const nsAString* state) override;

  NS_METHOD_(nsresult) GetInterfaces(uint32_t* count, nsIID*** array) override;
  NS_METHOD_(nsresult) GetHelperForLanguage(uint32_t language, nsISupports** helper) override;
  NS_METHOD_(nsresult) GetContractID(char** contractId) override;
  NS_METHOD_(nsresult) GetClassDescription(char** description) override;
  NS_METHOD_(nsresult) GetClassID(nsIID** classId) override;
  NS_METHOD_(nsresult) GetImplementationLanguage(uint32_t* language) override;
  NS_METHOD_(nsresult) GetFlags(uint32_t* flags) override;
  NS_METHOD_(nsresult) GetClassIDNoAlloc(nsIID* classId) override;

  NS_METHOD_(nsresult) CanCreateWrapper(const nsIID* iid, char** result) override;
  NS_METHOD_(nsresult) CanCallMethod(const nsIID* iid, const PRUnichar* name, char** result) override;
  NS_METHOD_(nsresult) CanGetProperty(const nsIID* iid, const PRUnichar* name, char** result) override;
  NS_METHOD_(nsresult) CanSetProperty(const nsIID* iid, const PRUnichar* name, char** result) override;

  // True once the browser asked for the scriptable interface by its
  // identifier (it knows the interface then).
  bool interfaceQueried() const { return interfaceQueried_; }
  const std::wstring& elementId() const { return elementId_; }
  const std::wstring& pageOrigin() const { return pageOrigin_; }
  // Asks the browser to load the URL into the element's frame.
  void SendToPage(const std::wstring& url);
  // The instance is going: the viewer and the browser instance are no
  // longer ours to call, though scripts may still hold this object.
  void Detach();

 private:
  CLumiscopeControl(Lumiscope::Control* viewer, NPP instance);
  ~CLumiscopeControl() = default;
  void ReadPage();
  // The page's location resolved, or a refusal reported to the page.
  bool PageLocation(const std::wstring& location, std::wstring* resolved);
  // The same for a markups file (a local page's own files only).
  bool PageFile(const std::wstring& location, std::wstring* resolved);
  bool Refused(const std::wstring& location, const std::wstring& why);

  uint32_t refCount_ = 0;
  bool pageFlag_ = false;
  std::wstring elementId_;
  std::wstring pageOrigin_;
  std::wstring pageUrl_;
  // What the page last opened, as it may see it: a picture converted for
  // markups stays its own URL, never the file it became.
  std::wstring source_;
  Lumiscope::Control* viewer_;
  Lumiscope::CoreEventListener listener_;
  BrowserString teamwork_;
  NPP instance_;
  bool interfaceQueried_ = false;
};
