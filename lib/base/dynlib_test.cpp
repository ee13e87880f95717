// Tests of shared libraries opened at run time: resolving and failures.

#include "lib/base/dynlib.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lib::base {
namespace {

// Opens the C library by its soname, resolves a function and calls it, then checks the error texts
// for an absent library and an absent symbol.
TEST(SharedLibraryTest, ResolvesFunctions) {
  Result<SharedLibrary> libc = SharedLibrary::Open("libc.so.6");
  ASSERT_TRUE(libc.ok()) << libc.error().Text();
  decltype(&::strlen) len = nullptr;
  ASSERT_TRUE(libc->Resolve("strlen", len).ok());
  EXPECT_EQ(len("corvane"), 7u);
}

TEST(SharedLibraryTest, FailuresNameWhatIsMissing) {
  Result<SharedLibrary> absent = SharedLibrary::Open("libcorvane-absent.so.1");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().Text(),
            "libcorvane-absent.so.1: cannot open shared object file: No such file or directory");

  Result<SharedLibrary> libc = SharedLibrary::Open("libc.so.6");
  ASSERT_TRUE(libc.ok());
  int (*f)() = nullptr;
  Error e = libc->Resolve("corvane_absent_function", f).error();
  ASSERT_TRUE(e);
  // Searched for rather than compared whole, since the loader puts the library's path in front.
  EXPECT_NE(e.Text().find("undefined symbol: corvane_absent_function"), std::string::npos)
      << e.Text();
  // Resolve assigns its output after a successful lookup, so a failure leaves the pointer as it
  // was.
  EXPECT_EQ(f, nullptr);
}

}  // namespace
}  // namespace lib::base
