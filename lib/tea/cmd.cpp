// The full-screen runtime's commands: sent messages, functions, batches,
// ticks and quitting.

#include "lib/tea/tea.h"

namespace lib::tea {

// Builds the commands a model returns and, in Drain, runs them on the spot. A factory given
// nothing to do, such as an empty message, a null function or a batch of empty commands, returns a
// default Cmd. AsKey gives null for a message that is not a key; otherwise its pointer leads into
// m and is valid only as long as m is.
const std::string* AsKey(const Msg& m) {
  const KeyMsg* k = std::any_cast<KeyMsg>(&m);
  return k ? &k->Key : nullptr;
}

Cmd Cmd::Send(Msg m) {
  Cmd c;
  if (!m.has_value()) return c;
  c.kind_ = Kind::Send;
  c.msg_ = std::move(m);
  return c;
}

Cmd Cmd::Func(std::function<Msg()> f) {
  if (!f) return Cmd();
  // The lambda takes a context, so this calls the overload below and not itself.
  return Func([f = std::move(f)](const lib::base::Context&) { return f(); });
}

Cmd Cmd::Func(std::function<Msg(const lib::base::Context&)> f) {
  Cmd c;
  if (!f) return c;
  c.kind_ = Kind::Func;
  c.fn_ = std::move(f);
  return c;
}

Cmd Cmd::Batch(std::vector<Cmd> cmds) {
  std::vector<Cmd> kept;
  kept.reserve(cmds.size());
  for (Cmd& c : cmds) {
    if (!c.empty()) kept.push_back(std::move(c));
  }
  if (kept.empty()) return Cmd();
  // A single survivor is returned unwrapped: a batch of an empty command and Quit has kind Quit.
  if (kept.size() == 1) return std::move(kept[0]);
  Cmd c;
  c.kind_ = Kind::Batch;
  c.entries_ = std::move(kept);
  return c;
}

Cmd Cmd::Tick(std::chrono::nanoseconds after, std::function<Msg()> f) {
  Cmd c;
  if (!f) return c;
  c.kind_ = Kind::Tick;
  c.fn_ = [f = std::move(f)](const lib::base::Context&) { return f(); };
  // Only the length is stored; the event loop adds it to the clock when it executes the command.
  c.delay_ = after;
  return c;
}

Cmd Cmd::Quit() {
  Cmd c;
  c.kind_ = Kind::Quit;
  return c;
}

namespace {

void DrainInto(const Cmd& cmd, std::vector<Msg>& out) {
  switch (cmd.kind()) {
    case Cmd::Kind::None:
      return;
    case Cmd::Kind::Quit:
      out.emplace_back(QuitMsg{});
      return;
    case Cmd::Kind::Batch:
      // Depth first, in entry order. A Quit adds its message but does not stop the entries after
      // it.
      for (const Cmd& c : cmd.Entries()) DrainInto(c, out);
      return;
    case Cmd::Kind::Send:
    case Cmd::Kind::Func:
    case Cmd::Kind::Tick: {
      // Everything runs on the calling thread, and a Tick is called at once without its delay.
      Msg m = cmd.Call();
      if (m.has_value()) out.push_back(std::move(m));
      return;
    }
  }
}

}  // namespace

std::vector<Msg> Drain(const Cmd& cmd) {
  std::vector<Msg> out;
  DrainInto(cmd, out);
  return out;
}

}  // namespace lib::tea
