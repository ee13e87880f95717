// Reads a JSON file the way the program reads an answer (lib/json, elements
// of lists deferred, then every one parsed), for bench/hostile.sh to weigh
// its peak memory beside `jq .` of the same file:
//
//   json_read FILE    prints "ok" or the error; exit code 0 or 1
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lib/json/reader.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  lib::json::ParseOptions o;
  o.deferInArrays = true;
  auto doc = lib::json::ParseWith(text, o);
  if (!doc.ok()) {
    std::cout << doc.error().Text() << "\n";
    return 1;
  }
  auto whole = lib::json::Resolve(*doc);
  if (!whole.ok()) {
    std::cout << whole.error().Text() << "\n";
    return 1;
  }
  std::cout << "ok\n";
  return 0;
}
