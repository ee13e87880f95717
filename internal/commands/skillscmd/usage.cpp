// `skills usage`: the up-front context of every agent against its budget.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/skillscmd/commands.h"
#include "internal/corvane/services.h"

namespace commands::skillscmd {

namespace {

using lib::base::Sprintf;

// Fetches the size of the upfront context from the service and prints it against the token limit.
// The figures come ready from the service; the one sum done here turns the used share into a
// percentage. kit::Emit receives the figures as they came, with a lambda for the text form.
lib::base::Status runUsage(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching context usage...");
  corvane::ContextUsage u = TRY(svc->Strell->ContextUsage(ctx));
  return kit::Emit(u, [&] {
    cliio::PrintTitle("Upfront context");
    // ProportionUsed is a fraction, hence the factor 100: 500 tokens of 4000 with 0.125 prints
    // `~500 / 4000 (12.5%)`.
    cliio::PrintLabelValue("Estimated tokens", Sprintf("~%d / %d (%.1f%%)", u.EstimatedTokens,
                                                       u.TokenLimit, u.ProportionUsed * 100));
    cliio::PrintLabelValue("Skills offered", std::to_string(u.SkillCount));
    cliio::PrintLabelValue("Characters", std::to_string(u.CharCount));
  });
}

}  // namespace

lib::cli::Command* newUsageCmd() {
  auto* c =
      new lib::cli::Command("usage", "Show the upfront context size against the token budget");
  c->long_ = R"(Show what your context costs in every agent's system prompt: AGENTS.md in
full, plus one descriptor per enabled skill. Skill bodies are not counted.)";
  c->example = "  corvane skills usage";
  c->run = runUsage;
  return c;
}

}  // namespace commands::skillscmd
