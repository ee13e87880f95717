// Reads a JSON file the way the program reads an answer (lib/json, the
// elements of lists deferred, then each parsed in turn and let go, as the
// records are read), for bench/hostile.sh to weigh its peak memory beside
// `jq .` of the same file:
//
//   json_read FILE    prints "ok" or the error; exit code 0 or 1
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "lib/json/reader.h"

namespace {

// Parses every deferred element below `v`, one at a time.
lib::base::Status Walk(const nlohmann::json& v) {
  std::vector<const nlohmann::json*> todo{&v};
  while (!todo.empty()) {
    const nlohmann::json* x = todo.back();
    todo.pop_back();
    if (lib::json::IsDeferred(*x)) {
      auto parsed = lib::json::ParseDeferred(*x);
      if (!parsed.ok()) return parsed.error();
      TRY(Walk(*parsed));
    } else if (x->is_structured()) {
      for (const auto& child : *x) todo.push_back(&child);
    }
  }
  return lib::base::Ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return 2;
  std::string text(static_cast<size_t>(st.st_size), '\0');
  for (size_t at = 0; at < text.size();) {
    ssize_t n = read(fd, text.data() + at, text.size() - at);
    if (n <= 0) return 2;
    at += static_cast<size_t>(n);
  }
  close(fd);
  lib::json::ParseOptions o;
  o.deferInArrays = true;
  auto doc = lib::json::ParseWith(text, o);
  lib::base::Status walked = doc.ok() ? Walk(*doc) : doc.error();
  if (!walked.ok()) {
    std::cout << walked.error().Text() << "\n";
    return 1;
  }
  std::cout << "ok\n";
  return 0;
}
