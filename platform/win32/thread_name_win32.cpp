// Win32 implementation of platform/thread_name.hpp.
#include <windows.h>

#include "platform/thread_name.hpp"
#include "platform/win32/wide.hpp"

namespace olvara::platform {

void set_current_thread_name(const std::string& name) noexcept {
  // SetThreadDescription exists from Windows 10 1607 on; looked up at run
  // time so that the program still starts where it is missing.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  FARPROC address = ::GetProcAddress(kernel, "SetThreadDescription");
  if (!address) return;
  auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(address));
  try {
    std::wstring wide = win32::to_wide(name);
    set_description(::GetCurrentThread(), wide.c_str());
  } catch (...) {
    // A name that cannot be converted leaves the thread unnamed.
  }
}

}  // namespace olvara::platform
