#pragma once

// Asking the user at a terminal: a one-field form and plain line prompts.
//
//   InputField f;
//   f.title = "API key";
//   f.description = "Created in the platform UI";
//   f.echo = EchoMode::Password;
//   Result<std::string> key = RunInput(ctx, f, theme);   // ErrUserAborted on Ctrl-C / Esc
//
// The form puts the terminal in raw mode for its run and restores the
// previous mode on every way out. In raw mode Ctrl-C is a key, not a signal:
// it and Esc abort the form. The form also ends when `ctx` ends (a SIGTERM
// that cancels the root context), with the context's error.
//
// Line prompts run in the terminal's normal mode, where Ctrl-C raises
// SIGINT; the program's signal watch cancels the root context, and the
// prompt ends at once with the context's error.

#include <ostream>
#include <string>
#include <string_view>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/term/style.h"

namespace lib::term {

// "user aborted": the form was left with Ctrl-C or Esc.
extern const lib::base::Error ErrUserAborted;

// The styles of a form field, one set while it has the focus and one without.
struct FieldStyles {
  Style title, description;
  Style errorIndicator, errorMessage;
  Style selectSelector, option, nextIndicator, prevIndicator;
  Style multiSelectSelector, selectedOption, selectedPrefix, unselectedOption, unselectedPrefix;
  Style textInputCursor, textInputPlaceholder, textInputPrompt, textInputText;
  Style focusedButton, blurredButton;
};

struct FormTheme {
  FieldStyles focused;
  FieldStyles blurred;
};

// Bold titles, a grey placeholder, everything else plain.
FormTheme BaseFormTheme();

enum class EchoMode {
  Normal,
  Password,  // every typed character is shown as the mask character
};

struct InputField {
  std::string title;
  std::string description;
  std::string placeholder;
  std::string prompt = "> ";
  EchoMode echo = EchoMode::Normal;
  std::string mask = "*";
};

// Runs the field on the terminal `inFd`, drawing on `outFd`, until Enter
// (the typed text), Ctrl-C or Esc (ErrUserAborted), the end of the context
// (its error) or a failure of the terminal. Editing keys: left, right, home,
// end, backspace, delete, Ctrl-A, Ctrl-E, Ctrl-U, Ctrl-K, Ctrl-W.
lib::base::Result<std::string> RunInput(const lib::base::Context& ctx, const InputField& field,
                                        const FormTheme& theme, int inFd = 0, int outFd = 2);

// Writes `prompt` to `out` and reads one line from `inFd` (without its line
// break). Returns lib::sys::ErrEOF at the end of input with nothing typed and
// the context's error when it ends first (then a line break is written, so
// the next output starts on a line of its own).
lib::base::Result<std::string> PromptLine(const lib::base::Context& ctx, std::string_view prompt,
                                          std::ostream& out, int inFd = 0);

}  // namespace lib::term
