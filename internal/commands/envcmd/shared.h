#pragma once

// What the `env` sub-commands share: the rows of `env list`, the base URL of
// a settings file, the selected environment and the JSON of `current` and
// `use`.

#include <string>
#include <vector>

#include "lib/base/result.h"

namespace commands::envcmd {

// One row of `env list`.
struct envEntry {
  std::string Name;
  std::string BaseURL;
  bool Active = false;
  bool Exists = false;

  template <class F>
  void JSONFields(F& field) const;
};

// The CORVANE_BASE_URL line of a settings file, spaces and quotes removed;
// empty when there is none.
std::string baseURLOf(const std::string& path);
// "default" first, then every environment in name order.
lib::base::Result<std::vector<envEntry>> entries();
// The CA bundle a new environment inherits: CORVANE_SSL_CERT_FILE of the
// process environment, else of the default file.
std::string inheritedCertFile();

// The selected environment's name, "default" when none is selected.
std::string activeOrDefault();
// The JSON document of `current` and `use`: the name and its base URL.
lib::base::Status emitNameAndURL(const std::string& name);

}  // namespace commands::envcmd

#include "internal/cliio/record.h"

template <class F>
void commands::envcmd::envEntry::JSONFields(F& field) const {
  field("name", Name);
  field("baseUrl", BaseURL, cliio::OmitEmpty);
  field("active", Active);
  field("exists", Exists);
}
