// `model list`: the models agents can run, local ones first.

#include <algorithm>

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/model/commands.h"
#include "internal/corvane/services.h"
#include "lib/base/text.h"

namespace commands::model {

namespace {

using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Lists the models agents can run, as aligned text or as JSON. runList fetches and sorts them
// before kit::Emit picks the form, so both forms share one order. printModels measures the columns
// in a first pass and writes the rows in a second. Both passes ask this function for the remark at
// the end of a row: local wins over an effort, and an empty result means no remark.
std::string noteOf(const corvane::ModelPreset& m) {
  if (m.Local) return "(local model)";
  if (!m.Effort.empty()) return Sprintf("(%s effort default)", m.Effort);
  return "";
}

void printModels(const std::vector<corvane::ModelPreset>& models) {
  if (models.empty()) {
    cliio::PrintMuted("No models found.");
    return;
  }
  int codeWidth = 0, nameWidth = 0;
  for (const auto& m : models) {
    // Widths are taken after SafeLine because that is the text printed: a name that holds an
    // escape character is one rune shorter once cleaned.
    codeWidth =
        std::max(codeWidth, static_cast<int>(lib::base::RuneCount(cliio::SafeLine(m.ModelID))));
    // Only a name followed by a note needs padding. With "Atlas Mini 2" (12 runes, noted) and
    // "Quill Coder 1" (13 runes, no note) the width is 12, and the longer name runs on to the end
    // of its row.
    if (!noteOf(m).empty()) {
      nameWidth = std::max(nameWidth,
                           static_cast<int>(lib::base::RuneCount(cliio::SafeLine(m.DisplayName))));
    }
  }
  std::ostream& out = cliio::Stdout();
  out << Sprintf("Available models (%d):\n\n", models.size());
  for (const auto& m : models) {
    std::string code = cliio::SafeLine(m.ModelID), id = cliio::SafeLine(m.ID),
                name = cliio::SafeLine(m.DisplayName);
    std::string note = noteOf(m);
    if (!note.empty()) {
      // The ID column has a fixed width of 36, the length of a UUID in text form; a shorter ID is
      // padded to it.
      out << Sprintf("  %-*s  %-36s  %-*s  %s\n", codeWidth, code, id, nameWidth, name,
                     cliio::MutedStyle.Render(cliio::SafeLine(note)));
    } else {
      out << Sprintf("  %-*s  %-36s  %s\n", codeWidth, code, id, name);
    }
  }
  out << "\n";
  out.flush();
  cliio::PrintMuted("--model takes either column: corvane plan create --model <model> ...");
}

Status runList(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching available models...");
  std::vector<corvane::ModelPreset> models =
      TRY(Wrapf(svc->LLM->GetAvailableModels(ctx), "failed to fetch models: %w"));
  // Local models come before the others, and model IDs decide within each part. The stable sort
  // keeps entries with equal IDs in the order the service gave them.
  std::stable_sort(models.begin(), models.end(), [](const auto& a, const auto& b) {
    if (a.Local != b.Local) return a.Local;
    return a.ModelID < b.ModelID;
  });
  return kit::Emit(models, [&] { printModels(models); });
}

}  // namespace

lib::cli::Command* newListCmd() {
  auto* c = new lib::cli::Command(
      "list", "List the models agents can be run with (presets and your local models)");
  c->long_ = R"(List the models agents can be run with: first the models your Corvane Desktop
instances are serving, then every preset tier. Only these can be used by
agents, and only these are accepted by any --model flag. 'corvane model
registry' is the administrators' listing instead.

Each model has a model-type code (a local model's code is its name) and a
catalogue ID (a UUID); every --model flag accepts either. Local models are
listed only while the Corvane Desktop serving them is connected.
'corvane model groups' shows the models by preset tier.)";
  c->example = "  corvane model list\n  corvane model list --output-format json";
  c->run = runList;
  return c;
}

}  // namespace commands::model
