#pragma once

// The facts a generated client gives its tests (generated facts.cpp).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace runtime {

struct RecordFact {
  const char* name;
  // What a new record writes per the record rules; nullptr when a new record
  // cannot be written (it holds an empty union). It always reads back.
  const char* zero;
  std::function<lib::base::Result<std::string>()> marshalNew;
  std::function<lib::base::Result<std::string>(std::string_view)> roundTrip;
};

struct ServiceFact {
  const char* name;
  std::vector<const char*> operations;
};

}  // namespace runtime
