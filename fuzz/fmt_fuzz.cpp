// The Go-style formatter: no crash for any format with any arguments.

#include <chrono>
#include <vector>

#include "fuzz/check.h"
#include "lib/base/error.h"
#include "lib/base/fmt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view format = fuzz::Text(data, size);
  std::vector<std::string> list = {"a", "b c"};
  (void)lib::base::Sprintf(format);
  (void)lib::base::Sprintf(format, 42, "text", 3.25, true);
  (void)lib::base::Sprintf(format, std::string("\xff\xfe"), -7, list, std::chrono::seconds(90));
  lib::base::Error cause = lib::base::Error::New("cause");
  lib::base::Error err = lib::base::Errorf(format, cause, int64_t{1} << 62, 'x');
  (void)err.Text();
  return 0;
}
