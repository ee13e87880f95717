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
  void* h = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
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
