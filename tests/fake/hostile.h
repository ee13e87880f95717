#pragma once

// Hostile answers, for tests and benchmarks of a client that must not trust
// its service: each knob replaces a few routes of the default data set with
// answers that try to keep the client busy or make it hold too much.
//
//   fake::InstallDefaultData(*srv);
//   TRY(fake::InstallHostile(*srv, "endless-pages"));
//
// corvane-fake takes them as --hostile <knob>[=<n>] (its usage lists them).

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "tests/fake/fake.h"

namespace fake {

struct HostileKnob {
  std::string name;
  std::string what;  // one line for the usage text
};
// Every knob, in the order of the usage text.
const std::vector<HostileKnob>& HostileKnobs();

// Installs `knob` ("name" or "name=n", n its size where it has one) over the
// default data; an unknown knob is an error naming the known ones.
lib::base::Status InstallHostile(Server& server, std::string_view knob);

}  // namespace fake
