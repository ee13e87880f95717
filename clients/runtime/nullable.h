#pragma once

// The scalar nullable wrappers: a value, a null or nothing, with their JSON
// forms. Records use them for their nullable members.

#include <cstdint>
#include <string>
#include <string_view>

#include "clients/runtime/model.h"

namespace runtime {

#define RUNTIME_NULLABLE(Name, T)                           \
  class Name : public Nullable<T> {                         \
   public:                                                  \
    lib::base::Result<std::string> MarshalJSON() const;     \
    lib::base::Status UnmarshalJSON(std::string_view data); \
  }

RUNTIME_NULLABLE(NullableBool, bool);
RUNTIME_NULLABLE(NullableInt32, int32_t);
RUNTIME_NULLABLE(NullableInt64, int64_t);
RUNTIME_NULLABLE(NullableFloat64, double);
RUNTIME_NULLABLE(NullableString, std::string);
RUNTIME_NULLABLE(NullableTime, lib::base::Time);

#undef RUNTIME_NULLABLE

}  // namespace runtime
