// What `model add` and `model update` share: the entry's field flags and
// the text block of an entry.

#include <cstdint>

#include "internal/cliio/cliio.h"
#include "internal/commands/model/commands.h"

namespace commands::model {

namespace {

// Turns one set of flag values into request parameters, and prints an entry as a block of labelled
// rows. addModelFieldFlags binds these variables to a command, parsing fills them, and modelParams
// copies them out. The variables are shared by the commands that register them, so they mean
// something only once the flags of the running command are parsed.
int maxInputTokens = 0, maxOutputTokens = 0;
std::string inputCost, outputCost, cacheReadCost, cacheCreationCost, reasoningEffort;

std::string orDash(const std::string& s) {
  return s.empty() ? "-" : s;
}
// Absent becomes a dash, while a present 0 prints as 0.
std::string orDash(const std::optional<int64_t>& n) {
  return n ? std::to_string(*n) : "-";
}

}  // namespace

void addModelFieldFlags(lib::cli::Command& cmd) {
  auto& f = cmd.Flags();
  f.IntVar(&maxInputTokens, "max-input-tokens", 0, "Maximum input tokens");
  f.IntVar(&maxOutputTokens, "max-output-tokens", 0, "Maximum output tokens");
  f.StringVar(&inputCost, "input-cost", "", "Input cost per token (decimal, e.g. 0.000003)");
  f.StringVar(&outputCost, "output-cost", "", "Output cost per token (decimal)");
  f.StringVar(&cacheReadCost, "cache-read-cost", "", "Cost per cached-read input token (decimal)");
  f.StringVar(&cacheCreationCost, "cache-creation-cost", "",
              "Cost per cache-creation (write) input token (decimal)");
  f.StringVar(&reasoningEffort, "reasoning-effort", "",
              "Default reasoning effort (e.g. low, medium, high)");
}

corvane::LLMModelParams modelParams(lib::cli::Command& cmd, const std::string& modelID,
                                    const std::string& baseModel, const std::string& name) {
  corvane::LLMModelParams p;
  p.ModelID = modelID;
  p.BaseModelID = baseModel;
  p.DisplayName = name;
  // Zero is both the flag's default and a value a user may want, so the number alone cannot tell
  // the two apart. With --max-output-tokens 0 the member is set to 0; without the flag it stays
  // unset.
  if (cmd.Changed("max-input-tokens")) p.MaxInputTokens = maxInputTokens;
  if (cmd.Changed("max-output-tokens")) p.MaxOutputTokens = maxOutputTokens;
  // For the strings, empty itself means not given, so no Changed test is needed: an update without
  // flags sends an empty JSON object.
  p.InputCostPerToken = inputCost;
  p.OutputCostPerToken = outputCost;
  p.CacheReadCost = cacheReadCost;
  p.CacheCreationCost = cacheCreationCost;
  p.DefaultReasoningEffort = reasoningEffort;
  return p;
}

void printModelEntry(const corvane::LLMModel& m) {
  using lib::base::Sprintf;
  cliio::PrintLabelValue("Entry ID", m.ID);
  cliio::PrintLabelValue("Model ID", m.ModelID);
  // The row appears when it adds something to the Model ID row; a base equal to the model ID is
  // left out.
  if (!m.BaseModelID.empty() && m.BaseModelID != m.ModelID) {
    cliio::PrintLabelValue("Base model", m.BaseModelID);
  }
  cliio::PrintLabelValue("Name", m.DisplayName);
  if (!m.ProfileName.empty()) {
    cliio::PrintLabelValue("Profile", Sprintf("%s (%s)", m.ProfileName, m.Provider));
  }
  // One limit is enough for the row. With a maximum input of 200000 and no output limit it reads:
  // 200000 in / - out.
  if (m.MaxInputTokens || m.MaxOutputTokens) {
    cliio::PrintLabelValue(
        "Tokens", Sprintf("%s in / %s out", orDash(m.MaxInputTokens), orDash(m.MaxOutputTokens)));
  }
  if (!m.InputCostPerToken.empty() || !m.OutputCostPerToken.empty()) {
    cliio::PrintLabelValue("Cost/token", Sprintf("%s in / %s out", orDash(m.InputCostPerToken),
                                                 orDash(m.OutputCostPerToken)));
  }
  if (!m.CacheReadCost.empty() || !m.CacheCreationCost.empty()) {
    cliio::PrintLabelValue("Cache cost", Sprintf("%s read / %s write", orDash(m.CacheReadCost),
                                                 orDash(m.CacheCreationCost)));
  }
  if (!m.DefaultReasoningEffort.empty()) {
    cliio::PrintLabelValue("Reasoning", m.DefaultReasoningEffort);
  }
}

}  // namespace commands::model
