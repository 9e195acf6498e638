// Win32 implementation of platform/shortcuts.hpp: late-bound calls into the
// COM automation object WScript.Shell (CreateShortcut, the shortcut's
// properties, Save).
#include <windows.h>
// After windows.h:
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>

#include "platform/shortcuts.hpp"
#include "platform/win32/wide.hpp"

namespace olvara::platform {
namespace {

using win32::to_wide;

// The code takes ten characters plus the terminating zero, for example 0x8000FFFF for
// E_UNEXPECTED, so 16 bytes are enough.
[[noreturn]] void fail(const ShellShortcut& shortcut, const std::string& step, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  throw OsError("Verknuepfung " + win32::from_wide(shortcut.file.native()) +
                " nicht anlegbar: " + step + " (HRESULT " + code + ")");
}

// Releases a COM interface pointer.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (ptr_) ptr_->Release();
  }
  // For creation calls that store an interface pointer. Call it only while ptr_ is null: the old
  // pointer would be overwritten without a Release.
  T** out() noexcept { return &ptr_; }
  T* operator->() const noexcept { return ptr_; }
  T* get() const noexcept { return ptr_; }

 private:
  T* ptr_ = nullptr;
};

// A VARIANT that clears itself (freeing a BSTR or releasing an object).
class Variant {
 public:
  Variant() { ::VariantInit(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { ::VariantClear(&value_); }
  // Expects a freshly constructed Variant, since the old content is overwritten without being
  // cleared. The allocated BSTR then belongs to the Variant and is freed by its destructor.
  static void set_text(Variant& v, const std::string& text) {
    v.value_.vt = VT_BSTR;
    v.value_.bstrVal = ::SysAllocString(to_wide(text).c_str());
  }
  VARIANT* get() noexcept { return &value_; }

 private:
  VARIANT value_;
};

// Initialises COM on this thread for the lifetime of the object; a thread
// that already has an apartment keeps it.
class ComScope {
 public:
  ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    // S_FALSE (COM was already initialised here) also counts as success and needs its own
    // CoUninitialize. After a failure such as RPC_E_CHANGED_MODE nothing was added, so nothing may
    // be undone.
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }

 private:
  HRESULT hr_;
};

// Late binding: the object itself translates the member name into the number that Invoke expects.
HRESULT dispatch_id(IDispatch* object, const wchar_t* name, DISPID* id) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

// Passes positional arguments only. IDispatch expects them in reverse order, which matters as soon
// as count exceeds 1. A null result discards the return value.
HRESULT call_method(IDispatch* object, const wchar_t* name, VARIANT* args, UINT count,
                    VARIANT* result) {
  DISPID id;
  HRESULT hr = dispatch_id(object, name, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS params{args, nullptr, count, 0};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                        nullptr, nullptr);
}

HRESULT put_property(IDispatch* object, const wchar_t* name, VARIANT* value) {
  DISPID id;
  HRESULT hr = dispatch_id(object, name, &id);
  if (FAILED(hr)) return hr;
  // A property put must pass the new value as a named argument with this special DISPID; a purely
  // positional value is not a valid put.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{value, &named, 1, 1};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr,
                        nullptr, nullptr);
}

}  // namespace

void create_shell_shortcut(const ShellShortcut& shortcut) {
  // Declared first so that it is destroyed last: the interface pointers and Variants below must be
  // released before COM is shut down on this thread.
  ComScope com;
  CLSID clsid;
  HRESULT hr = ::CLSIDFromProgID(L"WScript.Shell", &clsid);
  if (FAILED(hr)) fail(shortcut, "WScript.Shell ist nicht registriert", hr);
  ComPtr<IDispatch> shell;
  hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(shell.out()));
  if (FAILED(hr)) fail(shortcut, "WScript.Shell nicht verfuegbar", hr);

  Variant path;
  Variant::set_text(path, win32::from_wide(shortcut.file.native()));
  Variant created;
  hr = call_method(shell.get(), L"CreateShortcut", path.get(), 1, created.get());
  if (FAILED(hr)) fail(shortcut, "CreateShortcut", hr);
  // A successful HRESULT alone does not prove that an object came back, so the type and pointer
  // are checked before the union member is used.
  if (created.get()->vt != VT_DISPATCH || !created.get()->pdispVal) {
    fail(shortcut, "CreateShortcut", E_UNEXPECTED);
  }
  IDispatch* link = created.get()->pdispVal;  // owned by `created`

  auto put_text = [&](const wchar_t* property, const std::string& text) {
    // An empty text leaves the property as the object has it instead of writing an empty string.
    if (text.empty()) return;
    Variant value;
    Variant::set_text(value, text);
    HRESULT result = put_property(link, property, value.get());
    if (FAILED(result)) fail(shortcut, win32::from_wide(property), result);
  };
  put_text(L"TargetPath", shortcut.target);
  put_text(L"Arguments", shortcut.arguments);
  put_text(L"WorkingDirectory", shortcut.working_dir);
  // "file,index": the form every implementation of the object takes (the
  // path alone means the same first icon where it is accepted).
  put_text(L"IconLocation", shortcut.icon.empty() ? std::string() : shortcut.icon + ",0");
  put_text(L"Description", shortcut.description);

  Variant style;
  style.get()->vt = VT_I4;
  style.get()->lVal = 1;  // normal window
  hr = put_property(link, L"WindowStyle", style.get());
  if (FAILED(hr)) fail(shortcut, "WindowStyle", hr);

  // The properties set so far exist only in the object; Save writes them to the file, so it has to
  // come last. A failure in any earlier step throws before this point.
  hr = call_method(link, L"Save", nullptr, 0, nullptr);
  if (FAILED(hr)) fail(shortcut, "Save", hr);
}

}  // namespace olvara::platform
