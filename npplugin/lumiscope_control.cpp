/*
 * Implements the scriptable object the browser gets for the plug-in. Create builds it and reads
 * from the page the embedding element's ID and the page's URL and origin. The getters, setters and
 * methods then forward to the viewer, its scene, camera and collaboration. Locations given by the
 * page are resolved against the page's URL, and a refused one is reported through the
 * collaboration's error report. Lifetime follows the reference count, and after Detach most
 * methods return NS_ERROR_FAILURE and nothing is sent to the page.
 */
#include "npplugin/lumiscope_control.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "npplugin/page_text.h"
#include "npplugin/plugin_window.h"
#include "viewer/scene_io/utf8.h"

namespace {

const uint32_t kLanguageCompiled = 1;
const uint32_t kClassFlags = 24;  // plug-in object, DOM object
const char kAllAccess[] = "AllAccess";
// Room for "AllAccess" and its terminator plus one spare zero byte; the buffer is zero-filled
// before the copy.
const size_t kAllAccessBytes = 11;
// The view state text is cut at this many characters when written.
const size_t kViewStateMax = 540;
// Holds 29 fields: 16 matrix values, then the distance, the position, direction and up vectors,
// the ortho height and field of view, then the perspective flag. One format serves snprintf and
// sscanf because printf's %lg and %g both take a double, while scanf's %lg fills a double and %g a
// float.
const char kViewStateFormat[] =
    "%lg %lg %lg %lg %lg %lg %lg %lg %lg %lg %lg %lg %lg %lg %lg %lg %g %g %g %g %g %g %g %g %g %g %g %g %d";

// Only 1 counts as true, as the interface's scripts pass it.
bool IsTrue(PRBool value) { return value == 1; }


// A DOM object the browser handed us, released when it goes.
class DomObject {
 public:
  DomObject() = default;
  ~DomObject() {
    if (object_) object_->Release();
  }
  DomObject(const DomObject&) = delete;
  DomObject& operator=(const DomObject&) = delete;
  nsISupports* get() const { return object_; }
  void** out() { return reinterpret_cast<void**>(&object_); }

 private:
  nsISupports* object_ = nullptr;
};

typedef nsresult(STDMETHODCALLTYPE* GetObjectSlot)(nsISupports* self, void** out);
typedef nsresult(STDMETHODCALLTYPE* GetTextSlot)(nsISupports* self, nsAString* out);
typedef nsresult(STDMETHODCALLTYPE* GetAttributeSlot)(nsISupports* self, const nsAString* name, nsAString* out);

nsresult AllAccess(char** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  // The text is allocated with the browser's allocator, as the caller receives it through *result.
  char* text = static_cast<char*>(BrowserMemAlloc(kAllAccessBytes));
  if (!text) return NS_ERROR_OUT_OF_MEMORY;
  std::memset(text, 0, kAllAccessBytes);
  std::memcpy(text, kAllAccess, sizeof(kAllAccess));
  *result = text;
  return NS_OK;
}

// The view state text as ASCII for scanning; anything else stops the scan
// where it stands.
std::string ScanText(const std::wstring& text) {
  std::string out;
  // A non-ASCII character becomes '?', which sscanf cannot read as a number, so scanning ends
  // there. For example, "1 2 é" reads two values.
  for (wchar_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

}  // namespace

// The nothrow new gives null on failure rather than throwing into the browser. The page is read
// only once the object exists.
CLumiscopeControl* CLumiscopeControl::Create(Lumiscope::Control* viewer, NPP instance) {
  auto* object = new (std::nothrow) CLumiscopeControl(viewer, instance);
  if (object) object->ReadPage();
  return object;
}

// listener_ receives this before the body runs, and its constructor connects the viewer's signals
// to it.
CLumiscopeControl::CLumiscopeControl(Lumiscope::Control* viewer, NPP instance)
    : viewer_(viewer), listener_(this, viewer), instance_(instance) {}

// The element that embeds us, its owner document's address and its "ID".
void CLumiscopeControl::ReadPage() {
  DomObject element;
  // Each step needs the one before it. A failure leaves the URL and origin as they were, and each
  // DomObject releases its interface when the method ends.
  if (BrowserGetValue(instance_, NPNVDOMElement, element.out()) != NPERR_NO_ERROR || !element.get()) return;
  DomObject document;
  if (SlotOf<GetObjectSlot>(element.get(), kNodeGetOwnerDocumentSlot)(element.get(), document.out()) == NS_OK &&
      document.get()) {
    DomObject html;
    if (document.get()->QueryInterface(kIDOMHTMLDocumentIid, html.out()) == NS_OK && html.get()) {
      BrowserString url;
      std::wstring text;
      if (url.valid() && SlotOf<GetTextSlot>(html.get(), kHTMLDocumentGetURLSlot)(html.get(), url.get()) == NS_OK &&
          url.Read(&text)) {
        pageUrl_ = text;
        pageOrigin_ = PageOrigin(text);
      }
    }
  }
  // The "ID" attribute is read even when the document steps failed. It names the element that the
  // listener's page calls go to.
  BrowserString name, value;
  std::wstring id;
  if (name.Write(L"ID") && value.valid() &&
      SlotOf<GetAttributeSlot>(element.get(), kElementGetAttributeSlot)(element.get(), name.get(), value.get()) ==
          NS_OK &&
      value.Read(&id))
    elementId_ = id;
}

void CLumiscopeControl::SendToPage(const std::wstring& url) {
  if (!instance_) return;
  std::string text = Utf8FromWide(url);
  // "_self" loads the JavaScript: URL in the plug-in's own frame, which runs the call on the page;
  // the URL goes out as UTF-8.
  BrowserGetUrl(instance_, text.c_str(), "_self");
}

void CLumiscopeControl::Detach() {
  // With both pointers cleared, the scriptable methods return without touching the viewer and
  // SendToPage sends nothing.
  viewer_ = nullptr;
  instance_ = nullptr;
}

bool CLumiscopeControl::PageLocation(const std::wstring& location, std::wstring* resolved) {
  std::wstring why;
  // Refused runs only when resolving fails; it reports why and returns false, so the caller sees a
  // single result.
  return ResolvePageLocation(pageUrl_, location, resolved, &why) || Refused(location, why);
}

bool CLumiscopeControl::PageFile(const std::wstring& location, std::wstring* resolved) {
  std::wstring why;
  return ResolvePageFile(pageUrl_, location, resolved, &why) || Refused(location, why);
}

bool CLumiscopeControl::Refused(const std::wstring& location, const std::wstring& why) {
  // Said to the page through its error callback, never dropped silently.
  if (viewer_ && viewer_->GetCollaboration())
    viewer_->GetCollaboration()->ReportError(L"Refused to open " + location + L": " + why);
  return false;
}

// ---- nsISupports ----

nsresult CLumiscopeControl::QueryInterface(const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  nsISupports* found = nullptr;
  if (iid == kScriptableInterfaceId) {
    interfaceQueried_ = true;
    found = static_cast<LumiscopeControl*>(this);
  } else if (iid == kISupportsIid) {
    // nsISupports is answered with the same pointer as the scriptable interface, so both queries
    // give one identity.
    found = static_cast<LumiscopeControl*>(this);
  } else if (iid == kIClassInfoIid) {
    found = static_cast<nsIClassInfo*>(this);
  } else if (iid == kISecurityCheckedComponentIid) {
    found = static_cast<nsISecurityCheckedComponent*>(this);
  }
  *result = found;
  // An unknown interface leaves *result null and returns an error, while a found one gains a
  // reference before it is returned.
  if (!found) return NS_ERROR_NO_INTERFACE;
  found->AddRef();
  return NS_OK;
}

uint32_t CLumiscopeControl::AddRef() { return ++refCount_; }

uint32_t CLumiscopeControl::Release() {
  if (refCount_ == 1) {
    // Held at 1 while the members go, so a reference taken and dropped on
    // the way cannot delete the object a second time.
    refCount_ = 1;
    delete this;
    return 0;
  }
  return --refCount_;
}

// ---- the scriptable interface ----

nsresult CLumiscopeControl::GetSource(nsAString* result) {
  if (!viewer_) return NS_ERROR_FAILURE;
  // Gives the location as SetSource resolved it, not as the page wrote it.
  return WriteBrowserString(result, source_) ? NS_OK : NS_ERROR_FAILURE;
}

nsresult CLumiscopeControl::SetSource(const nsAString* location) {
  if (!viewer_) return NS_ERROR_FAILURE;
  std::wstring text, resolved;
  if (!ReadBrowserString(location, &text)) return NS_ERROR_FAILURE;
  if (!PageLocation(text, &resolved)) return NS_ERROR_FAILURE;
  // source_ takes the resolved location before opening, so GetSource reports it even when the open
  // fails. The page's origin goes along with the location.
  source_ = resolved;
  return viewer_->OpenLocation(resolved, pageOrigin_, L"", L"", 0, 0) ? NS_OK : NS_ERROR_FAILURE;
}

nsresult CLumiscopeControl::GetTeamworkArgument(nsAString* result) {
  if (!viewer_) return NS_ERROR_FAILURE;
  return teamwork_.CopyTo(result) ? NS_OK : NS_ERROR_FAILURE;
}

nsresult CLumiscopeControl::SetTeamworkArgument(const nsAString* text) {
  if (!viewer_) return NS_ERROR_FAILURE;
  // Kept even when the invocation below fails.
  if (!teamwork_.CopyFrom(text)) return NS_ERROR_FAILURE;
  std::wstring stored;
  if (!teamwork_.Read(&stored)) return NS_ERROR_FAILURE;
  // The stored text goes to the teamwork extension as a wide-text parameter in slot 1. The
  // parameter block is released whether or not the invocation succeeds.
  Lumiscope::Plugin* plugin = viewer_->GetPlugin(Lumiscope::kTeamworkPluginId);
  Lumiscope::Extension* extension =
      plugin ? plugin->GetExtension(Lumiscope::kTeamworkExtensionKind, Lumiscope::kTeamworkExtensionName, 0, 1)
             : nullptr;
  if (!extension) return NS_ERROR_FAILURE;
  w5_PARAM* params = w5_PARAM::Create();
  if (!params) return NS_ERROR_FAILURE;
  params->Set(1, W5_WIDE_TEXT, stored.c_str());
  int ok = extension->Invoke(1, params, nullptr);
  params->Release();
  return ok ? NS_OK : NS_ERROR_FAILURE;
}

nsresult CLumiscopeControl::GetModifiedState(PRBool* result) {
  if (!viewer_) return NS_ERROR_FAILURE;
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = viewer_->GetCollaboration()->IsModified() ? 1 : 0;
  return NS_OK;
}

nsresult CLumiscopeControl::SetModifiedState(PRBool modified) {
  if (!viewer_) return NS_ERROR_FAILURE;
  viewer_->GetCollaboration()->SetModified(IsTrue(modified));
  return NS_OK;
}

nsresult CLumiscopeControl::ReservedMethod() { return NS_ERROR_NOT_IMPLEMENTED; }

nsresult CLumiscopeControl::ShowWidgetGroup(const nsAString* name, PRBool visible) {
  if (!viewer_) return NS_ERROR_FAILURE;
  std::wstring group;
  if (!ReadBrowserString(name, &group)) return NS_ERROR_FAILURE;
  Lumiscope::TransparentMainWindow* window = viewer_->GetTransparentMainWindow();
  // Without the transparent main window there is nothing to show or hide, and the call still
  // succeeds.
  if (!window) return NS_OK;
  // Names not listed here are accepted and ignored, while three spellings all name the measurement
  // group.
  if (group == L"MarkupMenu") {
    if (auto* teamwork = window->GetTeamworkWidgetGroup()) teamwork->setVisible(IsTrue(visible));
  } else if (group == L"DimensionMenu" || group == L"DimensionsMenu" || group == L"DimensioningMenu") {
    if (auto* measurement = window->GetMeasurementWidgetGroup()) measurement->SetVisible(IsTrue(visible));
  }
  return NS_OK;
}

nsresult CLumiscopeControl::SelectMarkup(int32_t id, PRBool select) {
  if (!viewer_) return NS_ERROR_FAILURE;
  w5_NODE* markup = viewer_->GetCollaboration()->GetMarkup(int64_t(id));
  Lumiscope::SceneDocument* scene = viewer_->GetScene();
  if (!markup || !scene) return NS_ERROR_FAILURE;
  scene->SelectMarkup(markup, IsTrue(select));
  return NS_OK;
}

nsresult CLumiscopeControl::GetSceneValue(double* result) {
  if (!viewer_) return NS_ERROR_FAILURE;
  if (!result) return NS_ERROR_NULL_POINTER;
  // The scene's value is multiplied by its unit factor for the page: a value of 2 with factor 1000
  // reads as 2000. SetSceneValue divides by the same factor, so writing 2000 back stores 2.
  Lumiscope::SceneDocument* scene = viewer_->GetScene();
  *result = scene ? double(scene->GetValue()) * double(scene->GetUnitFactor(0)) : 0.0;
  return NS_OK;
}

nsresult CLumiscopeControl::SetSceneValue(double value) {
  if (!viewer_) return NS_ERROR_FAILURE;
  Lumiscope::SceneDocument* scene = viewer_->GetScene();
  if (!scene) return NS_OK;
  float factor = scene->GetUnitFactor(0);
  // A scene without a unit factor takes no value rather than an infinite one.
  if (factor != 0) scene->SetValue(float(value / factor), 1);
  viewer_->Repaint(0);
  return NS_OK;
}

nsresult CLumiscopeControl::GetSceneText(nsAString* result) {
  if (!viewer_) return NS_ERROR_FAILURE;
  Lumiscope::SceneDocument* scene = viewer_->GetScene();
  w5_STRING text;
  // Without a scene or attached record text, the result is left untouched and the call succeeds.
  if (!scene || !scene->GetAttachedRecordText(&text)) return NS_OK;
  return WriteBrowserString(result, std::wstring(text.GetBuffer(), text.Length())) ? NS_OK : NS_ERROR_FAILURE;
}

nsresult CLumiscopeControl::FlagObjectByName(const nsAString* name) {
  if (!viewer_) return NS_ERROR_FAILURE;
  std::wstring text;
  if (!ReadBrowserString(name, &text)) return NS_ERROR_FAILURE;
  if (Lumiscope::SceneDocument* scene = viewer_->GetScene())
    if (w5_NODE* node = scene->FindObject(text)) scene->ObjectOperation(node, W5_NODE_HIGHLIGHTED, true);
  // Repaints whether or not an object of that name was found.
  viewer_->Repaint(0);
  return NS_OK;
}

nsresult CLumiscopeControl::GetTransparent(PRBool* result) {
  if (!viewer_) return NS_ERROR_FAILURE;
  if (!result) return NS_ERROR_NULL_POINTER;
  // Without the transparent window, *result is left untouched.
  if (Lumiscope::TransparentMainWindow* window = viewer_->GetTransparentMainWindow())
    *result = window->IsTransparent() ? 1 : 0;
  return NS_OK;
}

nsresult CLumiscopeControl::SetTransparent(PRBool transparent) {
  if (!viewer_) return NS_ERROR_FAILURE;
  if (Lumiscope::TransparentMainWindow* window = viewer_->GetTransparentMainWindow())
    window->setTransparent(IsTrue(transparent));
  return NS_OK;
}

nsresult CLumiscopeControl::GetAllowModifications(PRBool* result) {
  if (!viewer_) return NS_ERROR_FAILURE;
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = viewer_->GetSceneProperties()->GetAllowSceneModifications() ? 1 : 0;
  return NS_OK;
}

nsresult CLumiscopeControl::SetAllowModifications(PRBool allow) {
  if (!viewer_) return NS_ERROR_FAILURE;
  viewer_->GetSceneProperties()->SetAllowSceneModifications(IsTrue(allow));
  return NS_OK;
}

nsresult CLumiscopeControl::GetPageFlag(PRBool* result) {
  if (!viewer_) return NS_ERROR_FAILURE;
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = pageFlag_ ? 1 : 0;
  return NS_OK;
}

nsresult CLumiscopeControl::SetPageFlag(PRBool flag) {
  if (!viewer_) return NS_ERROR_FAILURE;
  // Stored as given, and read back by GetPageFlag as 1 or 0.
  pageFlag_ = IsTrue(flag);
  return NS_OK;
}

nsresult CLumiscopeControl::LoadCollaboration(const nsAString* text, const nsAString* path, int32_t number) {
  if (!viewer_) return NS_ERROR_FAILURE;
  std::wstring json, file, resolved;
  if (!ReadBrowserString(text, &json) || !ReadBrowserString(path, &file)) return NS_ERROR_FAILURE;
  // An empty path means no file and is not resolved. Any other path is resolved as a page file and
  // refused when it cannot be.
  if (!file.empty()) {
    if (!PageFile(file, &resolved)) return NS_ERROR_FAILURE;
    file = resolved;
  }
  Lumiscope::MainWindow* main = viewer_->GetMainWindow();
  Lumiscope::T2DView* picture = main ? main->GetPictureWindow() : nullptr;
  // Only a loaded, visible picture takes the conversion path; otherwise the markups load straight
  // into the current scene.
  if (picture && picture->HasPicture() && IsWindowVisible(picture->GetNativeWindow())) {
    // The markups belong to a 3D scene: the picture becomes one first, on a
    // worker (a large picture takes seconds to encode), and they are loaded
    // once it has opened. Each conversion has a file of its own: one that
    // was superseded may still be writing its own.
    static unsigned conversions = 0;
    // The first conversion writes convertedFromBitmap-1.glb in the session's temporary folder and
    // the next writes -2. The counter is shared by every control in the process.
    std::wstring scenePath = Lumiscope::Dirs::GetSessionTempDir() + L"\\convertedFromBitmap-" +
                             std::to_wstring(++conversions) + L".glb";
    // Named by the picture's own location in progress and error texts:
    // where it was converted is the user's business, not the page's.
    if (viewer_->OpenPictureAsScene(scenePath, source_.empty() ? std::wstring(L"picture") : source_))
      viewer_->SetDelayedLoad({scenePath, Utf8FromWide(json), file, int64_t(number)});
    else
      viewer_->GetCollaboration()->ReportError(L"The picture could not be made a scene.");
    // Succeeds even when the conversion could not start, since that failure is reported through
    // the collaboration.
    return NS_OK;
  }
  viewer_->GetCollaboration()->Load(Utf8FromWide(json), file, int64_t(number));
  return NS_OK;
}

nsresult CLumiscopeControl::SaveCollaboration(const nsAString* text, const nsAString* path, int32_t number) {
  if (!viewer_) return NS_ERROR_FAILURE;
  std::wstring note, file, resolved;
  if (!ReadBrowserString(text, &note) || !ReadBrowserString(path, &file)) return NS_ERROR_FAILURE;
  // Unlike loading, saving always resolves the path, including an empty one.
  if (!PageFile(file, &resolved)) return NS_ERROR_FAILURE;
  viewer_->GetCollaboration()->Save(Utf8FromWide(note), resolved, int64_t(number));
  return NS_OK;
}

nsresult CLumiscopeControl::GetViewState(nsAString* result) {
  // Without a viewer or a camera, the call succeeds and leaves the result untouched.
  if (!viewer_) return NS_OK;
  Lumiscope::SceneDocument* scene = viewer_->GetScene();
  Lumiscope::ViewNode* node = scene ? scene->GetCurrentViewNode() : nullptr;
  Lumiscope::CameraObject* camera = node ? node->GetCamera() : nullptr;
  if (!camera) return NS_OK;
  double m[16];
  node->GetMatrix(m);
  float p1 = 0, p2 = 0, p3 = 0, v1[3] = {}, v2[3] = {}, v3[3] = {};
  camera->GetParameter(Lumiscope::CameraObject::kParamDistance, &p1);
  camera->GetVector(Lumiscope::CameraObject::kVectorPosition, v1);
  camera->GetVector(Lumiscope::CameraObject::kVectorDirection, v2);
  camera->GetVector(Lumiscope::CameraObject::kVectorUp, v3);
  camera->GetParameter(Lumiscope::CameraObject::kParamOrthoHeight, &p2);
  camera->GetProperty(Lumiscope::CameraObject::kPropertyFieldOfView, &p3);
  // The flag is written inverted: a camera whose view flag is set is written as 0, and
  // SetViewState turns 0 back into a set flag.
  int perspective = camera->GetViewFlag() ? 0 : 1;
  char text[kViewStateMax + 1];
  // snprintf cuts the text at kViewStateMax characters, and the floats are promoted to double for
  // %g.
  std::snprintf(text, sizeof text, kViewStateFormat, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9],
                m[10], m[11], m[12], m[13], m[14], m[15], double(p1), double(v1[0]), double(v1[1]), double(v1[2]),
                double(v2[0]), double(v2[1]), double(v2[2]), double(v3[0]), double(v3[1]), double(v3[2]),
                double(p2), double(p3), perspective);
  WriteBrowserString(result, std::wstring(text, text + std::strlen(text)));
  return NS_OK;
}

nsresult CLumiscopeControl::SetViewState(const nsAString* state) {
  if (!viewer_) return NS_OK;
  Lumiscope::SceneDocument* scene = viewer_->GetScene();
  Lumiscope::ViewNode* node = scene ? scene->GetCurrentViewNode() : nullptr;
  if (!node) return NS_OK;
  if (Lumiscope::CameraObject* camera = node->GetCamera()) {
    std::wstring text;
    ReadBrowserString(state, &text);
    double m[16] = {};
    float p1 = 0, p2 = 0, p3 = 0, v1[3] = {}, v2[3] = {}, v3[3] = {};
    int perspective = 0;
    // read counts the fields filled, in order. Each group below is applied only when all of its
    // fields were read. On empty text sscanf returns EOF, so nothing is applied.
    int read = std::sscanf(ScanText(text).c_str(), kViewStateFormat, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5],
                           &m[6], &m[7], &m[8], &m[9], &m[10], &m[11], &m[12], &m[13], &m[14], &m[15], &p1, &v1[0],
                           &v1[1], &v1[2], &v2[0], &v2[1], &v2[2], &v3[0], &v3[1], &v3[2], &p2, &p3, &perspective);
    // All or nothing: a value refused (degenerate, not finite) leaves the
    // camera as it was, not half set.
    Lumiscope::MainWindow* main = viewer_->GetMainWindow();
    Lumiscope::T3DView* view = main ? main->GetSceneWindow() : nullptr;
    // The view's camera is copied first so that a refused value can restore it.
    const Lumiscope::Camera before = view ? view->camera() : Lumiscope::Camera();
    bool ok = true;
    // Each setter runs before "&& ok", so every group is tried even after an earlier one was
    // refused, and ok remembers any refusal.
    if (read >= 17) ok = camera->SetParameter(Lumiscope::CameraObject::kParamDistance, p1) && ok;
    if (read >= 20) ok = camera->SetVector(Lumiscope::CameraObject::kVectorPosition, v1) && ok;
    if (read >= 23) ok = camera->SetVector(Lumiscope::CameraObject::kVectorDirection, v2) && ok;
    if (read >= 26) ok = camera->SetVector(Lumiscope::CameraObject::kVectorUp, v3) && ok;
    if (read >= 27) ok = camera->SetParameter(Lumiscope::CameraObject::kParamOrthoHeight, p2) && ok;
    if (read >= 28) ok = camera->SetProperty(Lumiscope::CameraObject::kPropertyFieldOfView, p3) && ok;
    if (read >= 29) camera->SetViewFlag(perspective == 0);
    // The matrix needs all 16 values and is applied last. For example, "1 0 0 0 0 1 0 0 0 0 1 0 0
    // 0 0 1 5" reads 17 fields, setting the distance to 5 and then this matrix.
    if (read >= 16) ok = node->SetMatrix(m) && ok;
    if (!ok && view) view->camera() = before;
  }
  viewer_->Repaint(1);
  return NS_OK;
}

// ---- class information: nothing beyond the language and the flags ----

nsresult CLumiscopeControl::GetInterfaces(uint32_t*, nsIID***) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult CLumiscopeControl::GetHelperForLanguage(uint32_t, nsISupports**) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult CLumiscopeControl::GetContractID(char**) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult CLumiscopeControl::GetClassDescription(char**) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult CLumiscopeControl::GetClassID(nsIID**) { return NS_ERROR_NOT_IMPLEMENTED; }
nsresult CLumiscopeControl::GetClassIDNoAlloc(nsIID*) { return NS_ERROR_NOT_IMPLEMENTED; }

nsresult CLumiscopeControl::GetImplementationLanguage(uint32_t* language) {
  if (!language) return NS_ERROR_NULL_POINTER;
  *language = kLanguageCompiled;
  return NS_OK;
}

nsresult CLumiscopeControl::GetFlags(uint32_t* flags) {
  if (!flags) return NS_ERROR_NULL_POINTER;
  *flags = kClassFlags;
  return NS_OK;
}

// ---- security: every access; what a page may open is checked by the
// methods themselves against the page's origin ----

nsresult CLumiscopeControl::CanCreateWrapper(const nsIID*, char** result) { return AllAccess(result); }
// Each answer is a fresh "AllAccess" text, or an error when result is null or the allocation
// fails.
nsresult CLumiscopeControl::CanCallMethod(const nsIID*, const PRUnichar*, char** result) { return AllAccess(result); }
nsresult CLumiscopeControl::CanGetProperty(const nsIID*, const PRUnichar*, char** result) { return AllAccess(result); }
nsresult CLumiscopeControl::CanSetProperty(const nsIID*, const PRUnichar*, char** result) { return AllAccess(result); }
