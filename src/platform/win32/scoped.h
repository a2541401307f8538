// Owners of Windows handles and memory for the Windows files: one type per kind, released on every
// path out. Kernel handles, registry keys, icons, menus, GDI objects, directory searches, the screen's
// device context, LocalAlloc and CoTaskMemAlloc memory, COM interface pointers and COM apartments.
#pragma once

#include <windows.h>
// objbase.h needs the types of windows.h first.
#include <objbase.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace plivek::platform::win32 {

// A kernel HANDLE; both null and INVALID_HANDLE_VALUE mean "none".
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : _handle(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : _handle(std::exchange(other._handle, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset(std::exchange(other._handle, nullptr));
    }
    return *this;
  }
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return _handle; }
  explicit operator bool() const { return _handle != nullptr && _handle != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(_handle, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (*this) {
      ::CloseHandle(_handle);
    }
    _handle = handle;
  }

 private:
  HANDLE _handle = nullptr;
};

// An open registry key. The predefined hives (HKEY_CURRENT_USER, ...) are never held by it: they are
// not ours to close.
class RegKey {
 public:
  RegKey() = default;
  explicit RegKey(HKEY key) : _key(key) {}
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  RegKey(RegKey&& other) noexcept : _key(std::exchange(other._key, nullptr)) {}
  RegKey& operator=(RegKey&& other) noexcept {
    if (this != &other) {
      reset(std::exchange(other._key, nullptr));
    }
    return *this;
  }
  ~RegKey() { reset(); }

  HKEY get() const { return _key; }
  // For the functions that open a key into a pointer; whatever was held is closed first.
  HKEY* out() {
    reset();
    return &_key;
  }
  explicit operator bool() const { return _key != nullptr; }
  void reset(HKEY key = nullptr) {
    if (_key != nullptr) {
      ::RegCloseKey(_key);
    }
    _key = key;
  }

 private:
  HKEY _key = nullptr;
};

// Handles that a plain function releases, held as unique_ptr of the pointed-to type.
template <typename Handle, auto Release>
struct ReleaseWith {
  void operator()(Handle handle) const { Release(handle); }
};
template <typename Handle, auto Release>
using ScopedHandle = std::unique_ptr<std::remove_pointer_t<Handle>, ReleaseWith<Handle, Release>>;

using UniqueIcon = ScopedHandle<HICON, ::DestroyIcon>;
using UniqueMenu = ScopedHandle<HMENU, ::DestroyMenu>;
// FindFirstFile's search; store nullptr, not INVALID_HANDLE_VALUE, for "none".
using UniqueFind = ScopedHandle<HANDLE, ::FindClose>;

// A GDI object (bitmap, brush, region, ...) of ours.
struct GdiDelete {
  void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
template <typename Object>
using GdiObject = std::unique_ptr<std::remove_pointer_t<Object>, GdiDelete>;

// Memory that the system allocated with LocalAlloc for us (FormatMessage, CommandLineToArgvW, DPAPI).
struct LocalFreeMemory {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalFreeMemory>;

// Memory that COM allocated for us (known folders, strings from COM interfaces).
struct CoTaskFreeMemory {
  void operator()(void* memory) const { ::CoTaskMemFree(memory); }
};
template <typename T>
using CoTaskMemory = std::unique_ptr<T, CoTaskFreeMemory>;

// The screen's device context.
class ScreenDc {
 public:
  ScreenDc() : _dc(::GetDC(nullptr)) {}
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  ~ScreenDc() {
    if (_dc != nullptr) {
      ::ReleaseDC(nullptr, _dc);
    }
  }
  HDC get() const { return _dc; }

 private:
  HDC _dc;
};

// Holds one reference to a COM interface.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : _ptr(std::exchange(other._ptr, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      _ptr = std::exchange(other._ptr, nullptr);
    }
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return _ptr; }
  T* operator->() const { return _ptr; }
  explicit operator bool() const { return _ptr != nullptr; }
  // For the functions that hand out a new reference; whatever was held is released first.
  T** out() {
    reset();
    return &_ptr;
  }
  void reset() {
    if (_ptr != nullptr) {
      std::exchange(_ptr, nullptr)->Release();
    }
  }

 private:
  T* _ptr = nullptr;
};

// COM for the length of a scope, when the thread has none yet. A thread that has COM in another mode
// keeps it: that mode serves the call as well, and only a scope that initialised COM undoes it.
class ScopedCom {
 public:
  explicit ScopedCom(DWORD mode = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)
      : _result(::CoInitializeEx(nullptr, mode)) {}
  ScopedCom(const ScopedCom&) = delete;
  ScopedCom& operator=(const ScopedCom&) = delete;
  ~ScopedCom() {
    if (SUCCEEDED(_result)) {
      ::CoUninitialize();
    }
  }
  // COM can be used on this thread, set up by this scope or before it.
  bool usable() const { return SUCCEEDED(_result) || _result == RPC_E_CHANGED_MODE; }

 private:
  HRESULT _result;
};

}  // namespace plivek::platform::win32
