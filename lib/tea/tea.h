#pragma once

// A small full-screen terminal runtime: one model with Init, Update and
// View, driven on one update thread.
//
//   class Counter : public lib::tea::Model {
//     lib::tea::Cmd Init() override { return {}; }
//     lib::tea::Cmd Update(const lib::tea::Msg& m) override {
//       if (auto* k = lib::tea::AsKey(m); k && *k == "q") return lib::tea::Cmd::Quit();
//       return {};
//     }
//     std::string View() override { return "press q"; }
//   };
//   Counter c;
//   TRY(lib::tea::Run(ctx, c));
//
// Every input (keys, the window size) and every command's result reaches
// Update as a message; after each round of updates the screen is drawn
// again from View. Commands are plain values so that tests can look into
// them and run them inline (Drain).

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace lib::tea {

// A message: any value; the model tells them apart by type.
using Msg = std::any;

// A key press, by name: "up", "down", "left", "right", "enter", "esc",
// "backspace", "delete", "home", "end", "pgup", "pgdown", "tab",
// "shift+tab", "ctrl+c" (and "ctrl+a" ...), "alt+x", or the character
// itself ("j", "G", "?", "é").
struct KeyMsg {
  std::string Key;
};

// The terminal's size in cells: at the start and after every change.
struct WindowSizeMsg {
  int Width = 0;
  int Height = 0;
};

// Ends the run; what Cmd::Quit delivers.
struct QuitMsg {};

// The key of a key message, or nullptr for any other message.
const std::string* AsKey(const Msg& m);

// A command: nothing, a message the model sends itself, a function run on a
// worker thread whose result (when it has a value) comes back as a message,
// a batch of commands, a one-shot timer whose function makes its message
// when the time is up, or quit.
//
// A sent message needs no worker: it goes through the runtime's one queue
// and is delivered right after the Update that sent it, before any other
// message waiting there, in the order sent. So an announcement always
// follows the key that made it, however many keys arrive at once; a
// worker's result comes whenever the worker ends.
//
// A worker's function may take the run's context: it ends when the run
// ends, and Run returns only after every worker has returned, so no worker
// outlives the program's use of what it calls.
class Cmd {
 public:
  enum class Kind { None, Send, Func, Batch, Tick, Quit };

  Cmd() = default;  // none
  // Delivers `m` through the queue (none when `m` has no value).
  static Cmd Send(Msg m);
  static Cmd Func(std::function<Msg()> f);
  static Cmd Func(std::function<Msg(const lib::base::Context&)> f);
  // The batch without its empty entries: none when nothing is left, the
  // command itself when one is.
  static Cmd Batch(std::vector<Cmd> cmds);
  static Cmd Tick(std::chrono::nanoseconds after, std::function<Msg()> f);
  static Cmd Quit();

  Kind kind() const { return kind_; }
  bool empty() const { return kind_ == Kind::None; }
  explicit operator bool() const { return !empty(); }
  // The entries of a batch.
  const std::vector<Cmd>& Entries() const { return entries_; }
  // The delay of a timer.
  std::chrono::nanoseconds Delay() const { return delay_; }
  // The message of a Send, or the function of a Func or Tick run here and
  // now; no message otherwise.
  Msg Call(const lib::base::Context& ctx = lib::base::Context::Background()) const {
    if (kind_ == Kind::Send) return msg_;
    return fn_ ? fn_(ctx) : Msg();
  }

 private:
  Kind kind_ = Kind::None;
  std::function<Msg(const lib::base::Context&)> fn_;
  Msg msg_;
  std::vector<Cmd> entries_;
  std::chrono::nanoseconds delay_{0};
};

// Runs a command inline, as the runtime would but at once and in order:
// sent messages are taken, functions and timers are called (timers without
// waiting), batches entry by entry, quit gives QuitMsg. The messages made,
// in order.
std::vector<Msg> Drain(const Cmd& cmd);

class Model {
 public:
  virtual ~Model() = default;
  // The first command, before any message.
  virtual Cmd Init() = 0;
  virtual Cmd Update(const Msg& msg) = 0;
  // The whole screen; lines are cut to the width and the frame to the height.
  virtual std::string View() = 0;
};

struct Options {
  int input = 0;   // a terminal: keys are read here, raw mode is set here
  int output = 1;  // where the screen is drawn
  bool altScreen = true;
  // How long a lone ESC waits for the rest of a sequence before it counts
  // as the escape key.
  std::chrono::milliseconds escTimeout{40};
};

// Runs the model until a quit command, the end of `ctx` (its error is
// returned) or a failure of the terminal. The terminal is restored on
// every way out; on SIGHUP or SIGQUIT it is restored first, and then the
// signal ends the program as it would have. While the run lasts the colour
// profile is the full-screen one (color.h). Workers still running see the
// run's context end, Run returns once they have, and their results are
// dropped.
lib::base::Status Run(const lib::base::Context& ctx, Model& model, const Options& o = {});

}  // namespace lib::tea
