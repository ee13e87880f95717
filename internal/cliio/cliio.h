#pragma once

// Terminal output of the program: output modes, JSON documents, progress
// lines, styles and printers, confirmation and piped input.

#include "internal/cliio/confirm.h"   // IWYU pragma: export
#include "internal/cliio/json.h"      // IWYU pragma: export
#include "internal/cliio/output.h"    // IWYU pragma: export
#include "internal/cliio/safetext.h"  // IWYU pragma: export
#include "internal/cliio/style.h"     // IWYU pragma: export
