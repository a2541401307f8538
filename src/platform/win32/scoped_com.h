// COM for the length of one shell call, when the thread has none yet: shell extensions that the
// shell may load for a verb are COM objects.
#pragma once

#include <windows.h>
// objbase.h needs the types of windows.h first.
#include <objbase.h>

namespace plivek::platform::win32 {

class ScopedCom {
 public:
  ScopedCom() : _owned(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ScopedCom(const ScopedCom&) = delete;
  ScopedCom& operator=(const ScopedCom&) = delete;
  ~ScopedCom() {
    if (_owned) {
      ::CoUninitialize();
    }
  }

 private:
  bool _owned;
};

}  // namespace plivek::platform::win32
