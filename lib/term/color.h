#pragma once

// The colour decision, taken once per process from standard output.
//
// When standard output is not a colour terminal no style writes escape
// sequences, on whichever stream its text ends up (standard error included).
// NO_COLOR (any non-empty value) turns colour off; CLICOLOR_FORCE (non-empty,
// not "0") turns it on even when standard output is not a terminal;
// otherwise colour needs a terminal whose TERM is not "dumb" and CLICOLOR
// not "0". NO_COLOR wins over CLICOLOR_FORCE.

#include <functional>
#include <string>

namespace lib::term {

enum class ColorProfile {
  None,        // plain text, no escape sequences
  ANSI256,     // the 256-colour palette (0 to 15 are the terminal's own colours)
  Attributes,  // no colours, but bold and reverse video (never detected: see below)
};

// Reads an environment variable; empty when it is not set.
using EnvLookup = std::function<std::string(const char* name)>;
// The process environment's lookup.
std::string ProcessEnv(const char* name);

// The rules above, for a given terminal test and environment.
ColorProfile DetectColorProfile(bool stdoutIsTerminal, const EnvLookup& env);

// The profile of a full-screen program drawing on a terminal, from the
// process's: NO_COLOR forbids colours only, so a terminal under it (TERM
// not "dumb") still gets bold and reverse video, which mark what colour
// would. Any other profile stays.
ColorProfile FullScreenColorProfile(ColorProfile current, const EnvLookup& env);

// The process's profile: decided on first use from standard output and the
// process environment, then fixed.
ColorProfile CurrentColorProfile();
// Colours are drawn (ANSI256).
bool ColorEnabled();
// Bold and reverse video are drawn (ANSI256 or Attributes).
bool AttributesEnabled();

// Replaces the decision (tests, or a caller that knows better); later calls
// of CurrentColorProfile return `p`.
void SetColorProfile(ColorProfile p);

}  // namespace lib::term
