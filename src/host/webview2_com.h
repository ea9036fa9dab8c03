// The part of WebView2's COM interface that the Win32 shell uses, declared
// here because no package of ours ships the SDK header. Every interface lists
// its vtable slots in order up to the last one the shell calls; slots it never
// calls are placeholders (VEDO_WV2_UNUSED) that keep the later ones in place.
// webview2_abi_test.cpp checks names, order and IIDs against the released
// SDK's table (tests/windows/webview2_abi.txt), so keep to the two macros below.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstdint>

namespace vedo::wv2 {

// Inside a constant expression the throw can't be evaluated, so a bad digit in an IID stops the
// build instead of giving a wrong GUID. Both cases are accepted: 'a' and 'A' give 10.
constexpr unsigned hex_digit(char c) {
  return c >= '0' && c <= '9'   ? unsigned(c - '0')
         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                : throw "not a hex digit";
}
// Reads the most significant digit first: "1f" gives 1, then 1 * 16 + 15 = 31. A dash inside the
// range reaches hex_digit and fails there, which catches a field that starts in the wrong place.
constexpr unsigned long long hex_field(const char* text, int from, int count) {
  unsigned long long value = 0;
  for (int i = 0; i < count; ++i) value = value * 16 + hex_digit(text[from + i]);
  return value;
}
/// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" as a GUID, at compile time.
constexpr GUID guid(const char (&text)[37]) {
  // The parameter type admits just 36 characters plus the terminator, so a literal that is one
  // digit short doesn't compile.
  GUID g{};
  // The groups start at 0, 9, 14, 19 and 24. The characters between them, at 8, 13, 18 and 23, are
  // skipped without being compared with a dash.
  g.Data1 = static_cast<unsigned long>(hex_field(text, 0, 8));
  g.Data2 = static_cast<unsigned short>(hex_field(text, 9, 4));
  g.Data3 = static_cast<unsigned short>(hex_field(text, 14, 4));
  // The last two groups are stored byte by byte in text order, unlike the three integers before
  // them, so "8b5f" becomes 0x8b, then 0x5f.
  g.Data4[0] = static_cast<unsigned char>(hex_field(text, 19, 2));
  g.Data4[1] = static_cast<unsigned char>(hex_field(text, 21, 2));
  // Two characters make one byte: i = 0 reads positions 24 and 25, and i = 5 reads 34 and 35, the
  // end of the text.
  for (int i = 0; i < 6; ++i)
    g.Data4[2 + i] = static_cast<unsigned char>(hex_field(text, 24 + 2 * i, 2));
  return g;
}

}  // namespace vedo::wv2

// An interface with its IID; the body lists its own slots after the base's.
#define VEDO_WV2_INTERFACE(name, base, iid) \
  struct name : base {                      \
    static constexpr GUID kIid = ::vedo::wv2::guid(iid);
// Closes the struct that VEDO_WV2_INTERFACE leaves open, so the two must come in pairs. Between
// them put nothing but slots: a virtual destructor or another virtual function would take a vtable
// place and shift every slot after it.
#define VEDO_WV2_END \
  }                  \
  ;
// A slot the shell calls.
#define VEDO_WV2_METHOD(name) virtual HRESULT STDMETHODCALLTYPE name
// A slot the shell never calls: it only holds the place of the later ones.
#define VEDO_WV2_UNUSED(name) \
  virtual HRESULT STDMETHODCALLTYPE unused_##name() { return E_NOTIMPL; }

namespace vedo::wv2 {

// Filled in by the add_ methods to identify one registration. The matching remove_ slots are
// placeholders here, so a handler can't be taken off again through these declarations.
struct EventRegistrationToken {
  std::int64_t value;
};

// Passed by value to put_DefaultBackgroundColor, so the size and order of these bytes are part of
// the call. Alpha comes first: {255, 0, 0, 0} is opaque black.
struct COREWEBVIEW2_COLOR {
  BYTE A;
  BYTE R;
  BYTE G;
  BYTE B;
};

// With ALL as its one named value, a resource filter selects by its URI pattern and not by the
// kind of resource.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT { COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0 };
// The runtime writes these numbers through get_Kind, so they are fixed by its interface and can't
// be reordered.
enum COREWEBVIEW2_SCRIPT_DIALOG_KIND {
  COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT = 0,
  COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM = 1,
  COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT = 2,
  COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD = 3,
};
// As with the dialog kinds, the numbers come from the runtime. Values 0, 1 and 3 to 6 report a
// process that has gone, 2 one that has stopped answering.
enum COREWEBVIEW2_PROCESS_FAILED_KIND {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  /// The main frame's renderer.
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  // The renderer still exists in this case, so treating it like an exit would be a decision of the
  // handler, not a fact the event reports.
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  /// A subframe's renderer; the GPU, utility and other helpers follow.
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
  COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
  COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
};
// NEXT and PREVIOUS carry the direction of a Tab or Shift+Tab into the page, so that focus lands
// on its first or last element. PROGRAMMATIC has no direction.
enum COREWEBVIEW2_MOVE_FOCUS_REASON {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};
// The runtime also reports numbers that have no name here, so code that reads a status must cope
// with values other than UNKNOWN.
enum COREWEBVIEW2_WEB_ERROR_STATUS { COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN = 0 };

// Handlers and event arguments point to these interfaces before their bodies appear, and
// ICoreWebView2 in turn takes the handlers. A pointer needs no more than the declared name, which
// breaks the circle.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceResponse;

// --- Results and event arguments -----------------------------------------

VEDO_WV2_INTERFACE(ICoreWebView2WebResourceResponse, IUnknown,
                   "aafcc94f-fa27-48fd-97df-830ef75aaec9")
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2WebResourceRequest, IUnknown,
                   "97055cd4-512c-4264-8b5f-e3f446cea6a5")
VEDO_WV2_METHOD(get_Uri)(LPWSTR* uri) = 0;
// Ending the list early is harmless for an object the runtime implements, because a call picks its
// slot by position. The string from get_Uri belongs to the caller, who frees it with
// CoTaskMemFree.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs, IUnknown,
                   "453e667f-12c7-49d4-be6d-ddbe7956f57a")
VEDO_WV2_METHOD(get_Request)(ICoreWebView2WebResourceRequest** request) = 0;
// IUnknown fills slots 0 to 2, so get_Request is 3, this is 4 and put_Response is 5. Without this
// line put_Response would call the runtime's get_Response with the wrong kind of argument.
VEDO_WV2_UNUSED(get_Response)
VEDO_WV2_METHOD(put_Response)(ICoreWebView2WebResourceResponse* response) = 0;
// No deferral is declared, so the response has to be put before the handler's Invoke returns.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2NavigationStartingEventArgs, IUnknown,
                   "5b495469-e119-438a-9b18-7604f25f2e49")
VEDO_WV2_METHOD(get_Uri)(LPWSTR* uri) = 0;
// These four hold slots 4 to 7, which puts put_Cancel at 8.
VEDO_WV2_UNUSED(get_IsUserInitiated)
VEDO_WV2_UNUSED(get_IsRedirected)
VEDO_WV2_UNUSED(get_RequestHeaders)
VEDO_WV2_UNUSED(get_Cancel)
VEDO_WV2_METHOD(put_Cancel)(BOOL cancel) = 0;
// Cancelling takes effect for the navigation being announced, so put_Cancel belongs inside the
// handler's Invoke.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2NavigationCompletedEventArgs, IUnknown,
                   "30d68b7d-20d9-4752-a9ca-ec8448fbb5c1")
VEDO_WV2_METHOD(get_IsSuccess)(BOOL* success) = 0;
// Read this after get_IsSuccess has given FALSE; for a successful navigation it explains nothing.
VEDO_WV2_METHOD(get_WebErrorStatus)(COREWEBVIEW2_WEB_ERROR_STATUS* status) = 0;
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2ScriptDialogOpeningEventArgs, IUnknown,
                   "7390bb70-abe0-4843-9529-f143b31b03d6")
VEDO_WV2_UNUSED(get_Uri)
VEDO_WV2_METHOD(get_Kind)(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) = 0;
// The message is another CoTaskMemFree string that the caller owns.
VEDO_WV2_METHOD(get_Message)(LPWSTR* message) = 0;
// Answers yes to a confirm, prompt or beforeunload dialog. Returning from the handler without
// calling it counts as cancel.
VEDO_WV2_METHOD(Accept)() = 0;
// The slots for a prompt's default and typed text come after this point, so a prompt can be
// accepted here but not given an answer text.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2ProcessFailedEventArgs, IUnknown,
                   "8155a9a4-1474-4a86-8cae-151b0fa6b8ca")
VEDO_WV2_METHOD(get_ProcessFailedKind)(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) = 0;
// The kind is enough to tell a lost page from a lost helper process.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs, IUnknown,
                   "0f99a40c-e962-4207-9e92-e3d542eff849")
VEDO_WV2_METHOD(get_Source)(LPWSTR* source) = 0;
// The JSON form would work for every message. The string form declared after it fails when the
// page posted something other than a string, so check its HRESULT before using the text.
VEDO_WV2_UNUSED(get_WebMessageAsJson)
VEDO_WV2_METHOD(TryGetWebMessageAsString)(LPWSTR* message) = 0;
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs, IUnknown,
                   "34acb11c-fc37-4418-9132-f9c21d1eafb9")
VEDO_WV2_METHOD(get_Uri)(LPWSTR* uri) = 0;
// Holds the place of the pair that would hand over a window for the popup. Setting Handled to TRUE
// without supplying one keeps the runtime from opening its own.
VEDO_WV2_UNUSED(put_NewWindow)
VEDO_WV2_UNUSED(get_NewWindow)
VEDO_WV2_METHOD(put_Handled)(BOOL handled) = 0;
VEDO_WV2_END

// --- Handlers the shell implements -----------------------------------------

VEDO_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, IUnknown,
                   "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d")
VEDO_WV2_METHOD(Invoke)(HRESULT result, ICoreWebView2Environment* environment) = 0;
// Here the runtime calls and the shell implements, so a handler's slot list must be complete,
// unlike those of the event arguments. Check the result before using the environment, and AddRef
// it if it is kept after Invoke returns.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, IUnknown,
                   "6c4819f3-c9b7-4260-8127-c9f5bde7f68c")
VEDO_WV2_METHOD(Invoke)(HRESULT result, ICoreWebView2Controller* controller) = 0;
// The same rule holds for the controller: it is borrowed for the call, and keeping it takes a
// reference.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2NavigationStartingEventHandler, IUnknown,
                   "9adbe429-f36d-432b-9ddc-f8881fbd76e3")
VEDO_WV2_METHOD(Invoke)(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
// Serves both add_NavigationStarting and add_FrameNavigationStarting, so one handler class can
// judge the main page and its frames.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2NavigationCompletedEventHandler, IUnknown,
                   "d33a35bf-1c49-4f98-93ab-006e0533fe1c")
VEDO_WV2_METHOD(Invoke)(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
// Arrives for failed navigations too; the arguments tell which it was.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2ScriptDialogOpeningEventHandler, IUnknown,
                   "ef381bf9-afa8-4e37-91c4-8ac48524bdfb")
VEDO_WV2_METHOD(Invoke)(ICoreWebView2* sender, ICoreWebView2ScriptDialogOpeningEventArgs* args) = 0;
// Raised when the default script dialogs are switched off through the settings; otherwise the
// runtime shows its own.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2ProcessFailedEventHandler, IUnknown,
                   "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1")
VEDO_WV2_METHOD(Invoke)(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
// The arguments carry the kind, which decides how much of the view is left to work with.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler, IUnknown,
                   "57213f19-00e6-49fa-8e07-898ea01ecbd2")
VEDO_WV2_METHOD(Invoke)(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
// The arguments also name the posting page through get_Source, so a handler can check the sender
// before acting on the text.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler, IUnknown,
                   "d4c185fe-c81c-4989-97af-2d3fa7ab5651")
VEDO_WV2_METHOD(Invoke)(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
// The sender is the view whose page asked for the window, not a new one.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventHandler, IUnknown,
                   "ab00b74c-15f1-4646-80e8-e76341d25d71")
VEDO_WV2_METHOD(Invoke)
(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
// Called for requests that match a filter set with AddWebResourceRequestedFilter; registering the
// handler alone brings no calls.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, IUnknown,
                   "b99369f3-9b11-47b5-bc6f-8e7895fcea17")
VEDO_WV2_METHOD(Invoke)(HRESULT result, LPCWSTR id) = 0;
// The id would be the key for removing the script, but that slot is a placeholder in
// ICoreWebView2.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2ExecuteScriptCompletedHandler, IUnknown,
                   "49511172-cc67-4bca-9923-137112f4c4cc")
VEDO_WV2_METHOD(Invoke)(HRESULT result, LPCWSTR result_json) = 0;
// The value is JSON, not plain text: a script that yields the string abc arrives as "abc" with its
// quotes.
VEDO_WV2_END

// --- The runtime's objects -------------------------------------------------

VEDO_WV2_INTERFACE(ICoreWebView2Settings, IUnknown, "e562e4f0-d7fa-43ac-8d71-c05150499f00")
VEDO_WV2_UNUSED(get_IsScriptEnabled)
VEDO_WV2_UNUSED(put_IsScriptEnabled)
VEDO_WV2_UNUSED(get_IsWebMessageEnabled)
VEDO_WV2_METHOD(put_IsWebMessageEnabled)(BOOL enabled) = 0;
// Each setting takes a getter slot and then a setter slot. This pair is 7 and 8, and turning it
// off routes dialogs to the ScriptDialogOpening handler.
VEDO_WV2_UNUSED(get_AreDefaultScriptDialogsEnabled)
VEDO_WV2_METHOD(put_AreDefaultScriptDialogsEnabled)(BOOL enabled) = 0;
VEDO_WV2_UNUSED(get_IsStatusBarEnabled)
VEDO_WV2_METHOD(put_IsStatusBarEnabled)(BOOL enabled) = 0;
VEDO_WV2_UNUSED(get_AreDevToolsEnabled)
VEDO_WV2_METHOD(put_AreDevToolsEnabled)(BOOL enabled) = 0;
VEDO_WV2_UNUSED(get_AreDefaultContextMenusEnabled)
VEDO_WV2_METHOD(put_AreDefaultContextMenusEnabled)(BOOL enabled) = 0;
VEDO_WV2_UNUSED(get_AreHostObjectsAllowed)
VEDO_WV2_METHOD(put_AreHostObjectsAllowed)(BOOL allowed) = 0;
VEDO_WV2_UNUSED(get_IsZoomControlEnabled)
VEDO_WV2_METHOD(put_IsZoomControlEnabled)(BOOL enabled) = 0;
// Later versions inherit from this one, so its remaining slots can't simply be dropped. This list
// ends at slot 18, and Settings2 therefore begins with the error page pair at 19 and 20 before its
// own user agent pair.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2Settings2, ICoreWebView2Settings,
                   "ee9a0f68-f46c-4e32-ac23-ef8cac224d2a")
VEDO_WV2_UNUSED(get_IsBuiltInErrorPageEnabled)
VEDO_WV2_UNUSED(put_IsBuiltInErrorPageEnabled)
VEDO_WV2_UNUSED(get_UserAgent)
VEDO_WV2_UNUSED(put_UserAgent)
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2Settings3, ICoreWebView2Settings2,
                   "fdb5ab74-af33-4854-84f0-0a631deb5eba")
VEDO_WV2_UNUSED(get_AreBrowserAcceleratorKeysEnabled)
VEDO_WV2_METHOD(put_AreBrowserAcceleratorKeysEnabled)(BOOL enabled) = 0;
// Its setter is slot 24, counted through both bases. A slot added to or taken from either base
// would move it.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2Settings4, ICoreWebView2Settings3,
                   "cb56846c-4168-4d53-b04f-03b6d6796ff2")
VEDO_WV2_UNUSED(get_IsPasswordAutosaveEnabled)
VEDO_WV2_METHOD(put_IsPasswordAutosaveEnabled)(BOOL enabled) = 0;
// Password saving and general form filling are separate settings, so switching off one leaves the
// other as it was.
VEDO_WV2_UNUSED(get_IsGeneralAutofillEnabled)
VEDO_WV2_METHOD(put_IsGeneralAutofillEnabled)(BOOL enabled) = 0;
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2Settings5, ICoreWebView2Settings4,
                   "183e7052-1d03-43a0-ab99-98e043b66b39")
VEDO_WV2_UNUSED(get_IsPinchZoomEnabled)
VEDO_WV2_METHOD(put_IsPinchZoomEnabled)(BOOL enabled) = 0;
// Each version has its own IID. Code holding a plain ICoreWebView2Settings must ask for this one
// with QueryInterface and kIid, not cast to it.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2, IUnknown, "76eceacb-0462-4d94-ac83-423a6793775e")
VEDO_WV2_METHOD(get_Settings)(ICoreWebView2Settings** settings) = 0;
// Holds slot 4, between get_Settings at 3 and Navigate at 5.
VEDO_WV2_UNUSED(get_Source)
VEDO_WV2_METHOD(Navigate)(LPCWSTR uri) = 0;
VEDO_WV2_UNUSED(NavigateToString)
VEDO_WV2_METHOD(add_NavigationStarting)
(ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
// Seven placeholders, slots 8 to 14, lie between the two navigation events the shell listens to.
VEDO_WV2_UNUSED(remove_NavigationStarting)
VEDO_WV2_UNUSED(add_ContentLoading)
VEDO_WV2_UNUSED(remove_ContentLoading)
VEDO_WV2_UNUSED(add_SourceChanged)
VEDO_WV2_UNUSED(remove_SourceChanged)
VEDO_WV2_UNUSED(add_HistoryChanged)
VEDO_WV2_UNUSED(remove_HistoryChanged)
VEDO_WV2_METHOD(add_NavigationCompleted)
(ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
VEDO_WV2_UNUSED(remove_NavigationCompleted)
VEDO_WV2_METHOD(add_FrameNavigationStarting)
(ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
// The frame event reuses the NavigationStarting handler type but is registered separately;
// listening to the main page doesn't cover frames.
VEDO_WV2_UNUSED(remove_FrameNavigationStarting)
VEDO_WV2_UNUSED(add_FrameNavigationCompleted)
VEDO_WV2_UNUSED(remove_FrameNavigationCompleted)
VEDO_WV2_METHOD(add_ScriptDialogOpening)
(ICoreWebView2ScriptDialogOpeningEventHandler* handler, EventRegistrationToken* token) = 0;
VEDO_WV2_UNUSED(remove_ScriptDialogOpening)
VEDO_WV2_UNUSED(add_PermissionRequested)
VEDO_WV2_UNUSED(remove_PermissionRequested)
VEDO_WV2_METHOD(add_ProcessFailed)
(ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) = 0;
VEDO_WV2_UNUSED(remove_ProcessFailed)
VEDO_WV2_METHOD(AddScriptToExecuteOnDocumentCreated)
(LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
// Added scripts run in documents created afterwards, so they must be added before Navigate to
// reach the first page.
VEDO_WV2_UNUSED(RemoveScriptToExecuteOnDocumentCreated)
VEDO_WV2_METHOD(ExecuteScript)
(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
VEDO_WV2_UNUSED(CapturePreview)
VEDO_WV2_METHOD(Reload)() = 0;
// With both posting methods as placeholders, scripts are the declared way to send data into a
// page, while WebMessageReceived brings data out.
VEDO_WV2_UNUSED(PostWebMessageAsJson)
VEDO_WV2_UNUSED(PostWebMessageAsString)
VEDO_WV2_METHOD(add_WebMessageReceived)
(ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
VEDO_WV2_UNUSED(remove_WebMessageReceived)
VEDO_WV2_UNUSED(CallDevToolsProtocolMethod)
VEDO_WV2_UNUSED(get_BrowserProcessId)
VEDO_WV2_UNUSED(get_CanGoBack)
VEDO_WV2_UNUSED(get_CanGoForward)
VEDO_WV2_UNUSED(GoBack)
VEDO_WV2_UNUSED(GoForward)
VEDO_WV2_UNUSED(GetDevToolsProtocolEventReceiver)
VEDO_WV2_UNUSED(Stop)
VEDO_WV2_METHOD(add_NewWindowRequested)
(ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
VEDO_WV2_UNUSED(remove_NewWindowRequested)
VEDO_WV2_UNUSED(add_DocumentTitleChanged)
VEDO_WV2_UNUSED(remove_DocumentTitleChanged)
VEDO_WV2_UNUSED(get_DocumentTitle)
VEDO_WV2_UNUSED(AddHostObjectToScript)
VEDO_WV2_UNUSED(RemoveHostObjectFromScript)
VEDO_WV2_UNUSED(OpenDevToolsWindow)
VEDO_WV2_UNUSED(add_ContainsFullScreenElementChanged)
VEDO_WV2_UNUSED(remove_ContainsFullScreenElementChanged)
VEDO_WV2_UNUSED(get_ContainsFullScreenElement)
VEDO_WV2_METHOD(add_WebResourceRequested)
(ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
// The filter declared after this placeholder is the other half of add_WebResourceRequested:
// without a matching filter the event isn't raised.
VEDO_WV2_UNUSED(remove_WebResourceRequested)
VEDO_WV2_METHOD(AddWebResourceRequestedFilter)
(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;
// No interface here derives from this one, so the list can end at the last slot needed.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2Controller, IUnknown, "4d00c0d1-9434-4eb6-8078-8697a560334f")
VEDO_WV2_UNUSED(get_IsVisible)
VEDO_WV2_METHOD(put_IsVisible)(BOOL visible) = 0;
// Bounds are relative to the client area of the parent window, not to the screen.
VEDO_WV2_METHOD(get_Bounds)(RECT* bounds) = 0;
VEDO_WV2_METHOD(put_Bounds)(RECT bounds) = 0;
VEDO_WV2_UNUSED(get_ZoomFactor)
VEDO_WV2_UNUSED(put_ZoomFactor)
VEDO_WV2_UNUSED(add_ZoomFactorChanged)
VEDO_WV2_UNUSED(remove_ZoomFactorChanged)
VEDO_WV2_UNUSED(SetBoundsAndZoomFactor)
VEDO_WV2_METHOD(MoveFocus)(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
// These ten placeholders keep the parent window and closing calls at slots 23 and 24.
VEDO_WV2_UNUSED(add_MoveFocusRequested)
VEDO_WV2_UNUSED(remove_MoveFocusRequested)
VEDO_WV2_UNUSED(add_GotFocus)
VEDO_WV2_UNUSED(remove_GotFocus)
VEDO_WV2_UNUSED(add_LostFocus)
VEDO_WV2_UNUSED(remove_LostFocus)
VEDO_WV2_UNUSED(add_AcceleratorKeyPressed)
VEDO_WV2_UNUSED(remove_AcceleratorKeyPressed)
VEDO_WV2_UNUSED(get_ParentWindow)
VEDO_WV2_UNUSED(put_ParentWindow)
VEDO_WV2_METHOD(NotifyParentWindowPositionChanged)() = 0;
// Shuts the view down. Releasing the pointer is not the same: call this first, then drop the
// references.
VEDO_WV2_METHOD(Close)() = 0;
// Returns a reference that the caller must release, as COM out-parameters do.
VEDO_WV2_METHOD(get_CoreWebView2)(ICoreWebView2** webview) = 0;
// Must stay complete to its last slot, 25, because ICoreWebView2Controller2 continues at 26.
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2Controller2, ICoreWebView2Controller,
                   "c979903e-d4ca-4228-92eb-47ee3fa96eab")
VEDO_WV2_UNUSED(get_DefaultBackgroundColor)
VEDO_WV2_METHOD(put_DefaultBackgroundColor)(COREWEBVIEW2_COLOR color) = 0;
VEDO_WV2_END

VEDO_WV2_INTERFACE(ICoreWebView2Environment, IUnknown, "b96d755e-0319-4e92-a296-23436f46a1fc")
VEDO_WV2_METHOD(CreateCoreWebView2Controller)
(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
// Wraps a stream, a status and header lines in the object that put_Response expects; the caller
// owns the returned reference.
VEDO_WV2_METHOD(CreateWebResourceResponse)
(IStream* content, int status_code, LPCWSTR reason_phrase, LPCWSTR headers,
 ICoreWebView2WebResourceResponse** response) = 0;
// The text may carry a channel name after the number, as in "120.0.2210.91 beta", so compare it by
// its numbers.
VEDO_WV2_METHOD(get_BrowserVersionString)(LPWSTR* version) = 0;
VEDO_WV2_END

/// The runtime's entry point, exported by EmbeddedBrowserWebView.dll:
/// (check for a running instance, runtime kind 0 Evergreen / 1 fixed version,
/// user data folder, environment options or null, completed handler).
using CreateWebViewEnvironmentWithOptionsInternalFn = HRESULT(STDAPICALLTYPE*)(
    bool, int, PCWSTR, IUnknown*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
// Narrow text because GetProcAddress takes export names that way, and matches them with their
// exact case.
inline constexpr char kCreateEnvironmentExport[] = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace vedo::wv2
