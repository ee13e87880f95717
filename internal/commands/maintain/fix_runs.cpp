// `issues fix-runs`: every fix attempt of an issue, with the model each one
// asked for and the model its run used, read from the attempt's chat.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/maintain/commands.h"
#include "internal/corvane/errors.h"

namespace commands::maintain {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;

// Lists the fix attempts of one issue and works out, from each attempt's chat, which model it
// asked for and which one ran. The runs are fetched as one vector and filled in place: first the
// chat reads add model IDs and agent status, then the catalogue turns IDs into codes, and only
// then is the vector printed or emitted as JSON. The result of the reads travels beside the runs,
// so a partly read list can still be shown in text mode with the error returned last.
struct chatReads {
  std::vector<std::string> notes;
  std::map<std::string, std::string> unread;  // attempt ID -> why its chat was not read
  lib::base::Error err;                       // the failure that stopped the reads
};

// Fills each attempt's models and agent-run status from its chat. A chat
// that cannot be read costs that attempt its model; a failure that no
// further read can get past (a rejected key, an interrupt) stops the reads.
chatReads readFixChats(const lib::base::Context& ctx, const corvane::Services& svc,
                       std::vector<corvane::MaintainFixRun>& runs) {
  chatReads out;
  bool skippedNoted = false;
  for (auto& run : runs) {
    // An attempt without a chat gets no entry in unread, so a missing chat is not reported as a
    // failed read.
    if (run.ChatID.empty()) continue;
    std::string attempt = displayOrID(run.DisplayID, run.ID);
    // Once err is set no more requests are made, but the loop goes on so that each later attempt
    // with a chat gets its reason. With chats A, B, C and D and a rejected key at B, A keeps its
    // models, B is marked "chat could not be read", C and D "chat not read", and one note covers
    // both.
    if (out.err) {
      if (!skippedNoted) {
        out.notes.push_back(
            "Note: the remaining attempts' chats were not read after the error below; their "
            "models are unknown.");
        skippedNoted = true;
      }
      out.unread[run.ID] = "chat not read";
      continue;
    }
    auto chat = svc.Agents->GetChat(ctx, run.ChatID);
    if (!chat.ok()) {
      out.unread[run.ID] = "chat could not be read";
      // A recoverable failure adds a note and the loop moves on to the next chat; any other sets
      // err, which ends the requests.
      if (corvane::Recoverable(chat.error())) {
        out.notes.push_back(
            Sprintf("Note: chat %s of fix attempt %s could not be read (%v); its model is unknown.",
                    run.ChatID, attempt, chat.error()));
      } else {
        out.err = Errorf("failed to read chat %s of fix attempt %s: %w", run.ChatID, attempt,
                         chat.error());
      }
      continue;
    }
    // The requested model comes from the chat's input, with model_type as the fallback when
    // model_id is empty; the model that ran comes from the output. Both can stay empty.
    run.ModelID = chat->InputData.String("model_id");
    if (run.ModelID.empty()) run.ModelID = chat->InputData.String("model_type");
    run.RanOnModelID = chat->OutputData.String("model_id");
    run.AgentRunStatus = chat->Status;
  }
  return out;
}

// Tells the caller whether there is any ID worth translating, and whether the note about
// untranslated IDs has anything to refer to.
bool anyModel(const std::vector<corvane::MaintainFixRun>& runs) {
  for (const auto& r : runs) {
    if (!r.ModelID.empty() || !r.RanOnModelID.empty()) return true;
  }
  return false;
}

// Catalogue IDs become model codes; the note says when the catalogue could
// not be read.
lib::base::Result<std::string> nameModels(const lib::base::Context& ctx,
                                          const corvane::Services& svc,
                                          std::vector<corvane::MaintainFixRun>& runs) {
  // Without a model ID there is nothing to translate, so the catalogue request is skipped.
  if (!anyModel(runs)) return std::string();
  auto catalogue = TRY(svc.LLM->ModelNames(ctx));
  // Rewrites the ID in place through the reference, so JSON output carries the code too. An ID the
  // catalogue lacks, or one listed with an empty code, stays as it was.
  auto name = [&](std::string& id) {
    auto it = catalogue.Names.find(id);
    if (it != catalogue.Names.end() && !it->second.ModelID.empty()) id = it->second.ModelID;
  };
  for (auto& r : runs) {
    name(r.ModelID);
    name(r.RanOnModelID);
  }
  return catalogue.Note;
}

void printFixRun(const corvane::MaintainFixRun& run, const std::string& unreadReason) {
  std::string marker = run.IsActive ? cliio::SuccessStyle.Render("*") : " ";
  std::string status = run.FixStatus;
  const std::string& agent = run.AgentRunStatus;
  // The fix can still read in_progress after its agent run has ended; both are then shown, as in
  // "in_progress (agent run failed)". The glyph below is still chosen from the plain FixStatus.
  if (status == "in_progress" &&
      (agent == "failed" || agent == "success" || agent == "cancelled")) {
    status = Sprintf("%s (agent run %s)", status, agent);
  }
  cliio::Stdout() << marker << " "
                  << cliio::ValueStyle.Render(cliio::SafeLine(displayOrID(run.DisplayID, run.ID)))
                  << "  " << runStatusGlyph(run.FixStatus) << "  " << cliio::SafeLine(status)
                  << "\n";
  cliio::Stdout().flush();
  if (run.Kind == "local_agent") {
    cliio::PrintLabelValueMuted("  made by", "local agent");
  } else {
    // The unread reason is tested first, because an empty ModelID means "backend default" only if
    // the chat was read or there was none to read.
    std::string model = !unreadReason.empty()  ? "unknown (" + unreadReason + ")"
                        : !run.ModelID.empty() ? run.ModelID
                                               : "backend default";
    cliio::PrintLabelValueMuted("  model", model);
    if (!run.RanOnModelID.empty()) cliio::PrintLabelValueMuted("  run model", run.RanOnModelID);
  }
  if (!run.ChangesetID.empty()) cliio::PrintLabelValueMuted("  changeset", run.ChangesetID);
  if (!run.ChatID.empty()) cliio::PrintLabelValueMuted("  chat", run.ChatID);
  if (!run.CreatedAt.empty()) cliio::PrintLabelValueMuted("  started", run.CreatedAt);
  blankLine();
}

Status runIssuesFixRuns(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  std::string id = TRY(resolveIssue(ctx, *svc, kit::ForRead, issueRefProject, args[0]));
  cliio::Progressf("Fetching fix attempts...");
  auto runs = TRY(svc->Maintain->ListIssueFixRuns(ctx, id));
  chatReads reads = readFixChats(ctx, *svc, runs);
  // After a failure that stopped the reads the catalogue is not asked either, and the IDs stay
  // untranslated.
  if (reads.err) {
    if (anyModel(runs)) {
      reads.notes.push_back(
          "Note: showing model IDs, not names (the catalogue was not read after the error "
          "below)");
    }
  } else {
    std::string note = TRY(nameModels(ctx, *svc, runs));
    if (!note.empty()) reads.notes.push_back(note);
  }
  if (cliio::jsonOutput) {
    // JSON is all or nothing: on an error the function returns before printing notes or runs,
    // whereas text mode prints what it has and returns the error at the end.
    if (reads.err) return reads.err;
    for (const auto& n : reads.notes) cliio::Progressf("%s", n);
    return cliio::EmitJSON(cliio::Object().Set("runs", runs));
  }
  for (const auto& n : reads.notes) cliio::Progressf("%s", n);
  if (runs.empty()) {
    cliio::PrintMuted("No fix attempts yet.");
  } else {
    cliio::PrintTitle(Sprintf("Fix attempts (%d)", runs.size()));
    blankLine();
    for (const auto& r : runs) {
      // Reasons are keyed by the run's ID, not by the display ID that is printed.
      auto it = reads.unread.find(r.ID);
      printFixRun(r, it == reads.unread.end() ? std::string() : it->second);
    }
  }
  return reads.err;
}

}  // namespace

lib::cli::Command* newIssuesFixRunsCmd() {
  auto* c = new lib::cli::Command("fix-runs <issue-id>", "List the fix attempts made on an issue");
  c->long_ = R"(List every attempt the fix agent has made on an issue.

Dispatching a fix again does not replace the previous attempt: the issue
accumulates a run per attempt, each with its own changeset and chat. That is
what makes it worth retrying a fix that came back wrong - against a different
model, say - without losing what the last one produced.

The issue's own fix fields reflect the latest attempt, shown here as active.
Each attempt shows the model it asked for and, when the platform recorded it,
the model its run used (ranOnModelId in JSON). An attempt whose chat could not
be read shows its model as unknown; JSON leaves modelId out, and stderr says why.)";
  c->example = R"(  # Show every attempt
  corvane maintain issues fix-runs <issue-id>

  # Try a second model, then compare the attempts
  corvane maintain issues fix <issue-id> --model atlas-mini-2
  corvane maintain issues fix <issue-id> --model atlas-pro-2
  corvane maintain issues fix-runs <issue-id>)";
  // Exactly one argument is required, which is what lets runIssuesFixRuns read args[0] unchecked.
  c->args = lib::cli::ExactArgs(1);
  kit::ProjectFlag(*c, &issueRefProject, kIssueRefUsage);
  c->run = runIssuesFixRuns;
  return c;
}

}  // namespace commands::maintain
