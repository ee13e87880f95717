// Nullable members: set, null or absent, and their JSON forms.

#include "clients/runtime/nullable.h"

#include "clients/runtime/codec.h"

namespace runtime {

// Gives a scalar wrapper its two JSON hooks by passing the whole wrapper to the codec's shared
// functions, so that they can work with its set flag as well as its value. Each class declared
// with RUNTIME_NULLABLE needs one line below.
#define RUNTIME_NULLABLE_IMPL(Name)                              \
  lib::base::Result<std::string> Name::MarshalJSON() const {     \
    return MarshalNullable(*this);                               \
  }                                                              \
  lib::base::Status Name::UnmarshalJSON(std::string_view data) { \
    return UnmarshalNullable(data, *this);                       \
  }

RUNTIME_NULLABLE_IMPL(NullableBool)
RUNTIME_NULLABLE_IMPL(NullableInt32)
RUNTIME_NULLABLE_IMPL(NullableInt64)
RUNTIME_NULLABLE_IMPL(NullableFloat64)
RUNTIME_NULLABLE_IMPL(NullableString)
RUNTIME_NULLABLE_IMPL(NullableTime)

#undef RUNTIME_NULLABLE_IMPL

}  // namespace runtime
