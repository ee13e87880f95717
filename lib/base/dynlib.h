#pragma once

// Shared libraries opened at run time (dlopen) instead of linked, so that a
// run that never needs one does not pay for loading it at start-up.
//
//   SharedLibrary lib = TRY(SharedLibrary::Open("libzip.so.4"));
//   decltype(&::zip_open) open = nullptr;
//   TRY(lib.Resolve("zip_open", open));

#include <string>

#include "lib/base/result.h"

namespace lib::base {

class SharedLibrary {
 public:
  // Opens `soname` with every symbol bound at once. The error is the
  // loader's text, e.g. "libzip.so.4: cannot open shared object file: No
  // such file or directory". A library once opened stays loaded.
  static Result<SharedLibrary> Open(const std::string& soname);

  // The address of the function `name`; the error names the library and the
  // symbol.
  Result<void*> Symbol(const char* name) const;

  // Symbol() into a typed function pointer.
  template <class F>
  Status Resolve(const char* name, F& out) const {
    Result<void*> sym = Symbol(name);
    if (!sym.ok()) return sym.error();
    out = reinterpret_cast<F>(*sym);
    return Ok();
  }

  const std::string& Name() const { return name_; }

 private:
  SharedLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void* handle_;
  std::string name_;
};

}  // namespace lib::base
