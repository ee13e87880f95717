// Shared libraries opened at run time with dlopen.

#include "lib/base/dynlib.h"

#include <dlfcn.h>

namespace lib::base {

namespace {

// dlerror's text is kept per thread, until it is read.
std::string LastError(const std::string& fallback) {
  const char* e = dlerror();
  return e ? e : fallback;
}

}  // namespace

Result<SharedLibrary> SharedLibrary::Open(const std::string& soname) {
  dlerror();
  // Lazy binding: the functions of the library and of everything it pulls in
  // are bound when first called, not all at once (binding libcurl's whole
  // tree took most of a short command's CPU). The symbols the program uses
  // are looked up one by one with Symbol, which reports a missing one.
  void* h = dlopen(soname.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!h) return Error::New(LastError(soname + ": cannot open shared object file"));
  return SharedLibrary(h, soname);
}

Result<void*> SharedLibrary::Symbol(const char* name) const {
  dlerror();
  void* sym = dlsym(handle_, name);
  if (!sym) return Error::New(LastError(name_ + ": undefined symbol: " + name));
  return sym;
}

}  // namespace lib::base
