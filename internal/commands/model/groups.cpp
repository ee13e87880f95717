// `model groups`: the models by effort tier.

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

// Fetches the model groups and shows them as one text block per group, or as JSON. The --task flag
// fills this variable; runGroups passes it to the service, and printGroups reads it again to word
// the heading. The count in the heading is that of the groups returned, whether or not the task
// narrowed them.
std::string groupsTask;

void printGroups(const std::vector<corvane::ModelGroup>& groups) {
  if (groups.empty()) {
    cliio::PrintMuted("No model groups found.");
    return;
  }
  std::ostream& out = cliio::Stdout();
  if (!groupsTask.empty()) {
    out << Sprintf("Model groups for task '%s' (%d):\n\n", cliio::SafeLine(groupsTask),
                   groups.size());
  } else {
    out << Sprintf("Model groups (%d):\n\n", groups.size());
  }
  for (const auto& g : groups) {
    out << cliio::TitleStyle.Render(cliio::SafeLine(g.Name)) << "\n";
    // The label helpers below are not handed this stream, so the title is flushed first to keep it
    // ahead of its rows.
    out.flush();
    cliio::PrintLabelValueMuted("  Task", g.Task);
    cliio::PrintLabelValueMuted("  Max Entries", std::to_string(g.MaxEntries));
    // A group without models shows (none), so the row is not left blank.
    cliio::PrintLabelValueMuted(
        "  Models", g.ModelRefs.empty() ? "(none)" : lib::base::Join(g.ModelRefs, ", "));
    out << "\n";
  }
  out.flush();
}

Status runGroups(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching model groups...");
  const auto groups =
      TRY(Wrapf(svc->LLM->GetModelGroups(ctx, groupsTask), "failed to fetch model groups: %w"));
  // The callback holds groups by reference and runs for the text form; JSON mode writes the
  // fetched list itself, without the heading.
  return kit::Emit(groups, [&] { printGroups(groups); });
}

}  // namespace

lib::cli::Command* newGroupsCmd() {
  auto* c = new lib::cli::Command("groups", "List model groups");
  c->long_ = R"(List model groups by task type.

Task types: planning, coding, utility. Each group shows its Name, Task,
Max Entries and Models.)";
  c->example =
      "  corvane model groups\n  corvane model groups --task planning\n  corvane model groups "
      "--task coding\n  corvane model groups --task utility";
  c->Flags().StringVarP(&groupsTask, "task", "t", "",
                        "Filter by task type: planning, coding, utility");
  c->run = runGroups;
  return c;
}

}  // namespace commands::model
