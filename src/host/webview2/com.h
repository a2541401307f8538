// Small COM helpers for the WebView2 host: an owning interface pointer and event/completion handler
// objects made from lambdas. MinGW has no WRL, and the SDK's interfaces are plain COM.
#pragma once

#include <windows.h>
// The SDK header: a system header, so that its own warnings are not ours.
#include <WebView2.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "base/callback_guard.h"

namespace plivek::host::webview2 {

// Owns one reference.
template <class T>
class Com {
 public:
  Com() = default;
  explicit Com(T* adopted) : _p(adopted) {}  // takes over a reference the caller holds
  Com(const Com& other) : _p(other._p) {
    if (_p != nullptr) {
      _p->AddRef();
    }
  }
  Com(Com&& other) noexcept : _p(std::exchange(other._p, nullptr)) {}
  Com& operator=(Com other) noexcept {
    std::swap(_p, other._p);
    return *this;
  }
  ~Com() { reset(); }

  // A new reference to `p`.
  static Com share(T* p) {
    if (p != nullptr) {
      p->AddRef();
    }
    return Com(p);
  }
  void reset() {
    if (_p != nullptr) {
      std::exchange(_p, nullptr)->Release();
    }
  }
  T* get() const { return _p; }
  T* operator->() const { return _p; }
  explicit operator bool() const { return _p != nullptr; }
  // For out parameters: releases what is held first.
  T** put() {
    reset();
    return &_p;
  }
  // The interface `iid` of the same object, or empty.
  template <class U>
  Com<U> as(const IID& iid) const {
    Com<U> other;
    if (_p != nullptr) {
      _p->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
    }
    return other;
  }

 private:
  T* _p = nullptr;
};

// Frees a string the SDK allocated with CoTaskMemAlloc, after copying it.
std::wstring take_co_string(LPWSTR text);

#pragma GCC diagnostic push
// COM interfaces have no virtual destructor by design: objects free themselves in Release.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

template <class I, class Method = decltype(&I::Invoke)>
class Handler;

// A handler interface (one Invoke method) answered by a function.
template <class I, class... Args>
class Handler<I, HRESULT (STDMETHODCALLTYPE I::*)(Args...)> final : public I {
 public:
  using Function = std::function<HRESULT(Args...)>;

  // A new handler with one reference, which the caller owns.
  static Com<I> make(const IID& iid, Function function) { return Com<I>(new Handler(iid, std::move(function))); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, _iid)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++_references; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --_references;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // An exception must not cross into the engine's stack.
    return guard_callback("a web-view handler", HRESULT{E_FAIL}, [&] { return _function(args...); });
  }

 private:
  Handler(const IID& iid, Function function) : _iid(iid), _function(std::move(function)) {}
  ~Handler() = default;

  const IID _iid;
  const Function _function;
  std::atomic<ULONG> _references{1};
};

#pragma GCC diagnostic pop

template <class I>
Com<I> handler(const IID& iid, typename Handler<I>::Function function) {
  return Handler<I>::make(iid, std::move(function));
}

}  // namespace plivek::host::webview2
