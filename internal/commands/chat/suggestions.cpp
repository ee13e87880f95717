// Suggestions: what a chat agent proposed doing next, from the live stream
// and from the chat's feed; the offers after `chat create --sync` and the
// `suggestions` command.

#include <map>
#include <ostream>

#include "internal/cliio/cliio.h"
#include "internal/commands/chat/commands.h"
#include "internal/commands/interrupts/interrupts.h"
#include "internal/commands/kit/kit.h"
#include "internal/corvane/agentevents.h"
#include "internal/corvane/backend_plan.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/json/reader.h"
#include "lib/sys/tty.h"

namespace commands::chat {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;
using nlohmann::json;

namespace {

// Turns what a chat agent proposed into Suggestion records, then prints them or offers to act on
// them. Records arise in two ways: parseSuggestionFromInput reads one tool input, while
// suggestionsFromEvents walks a chat's events and looks each finished tool up in the tables here.
// The `suggestions` command resolves the chat, reads its events, collects the records and prints
// them. handleSuggestions takes a ready list, asks about each entry and may create a plan from it.
// The tables are built on first use and kept until the program ends, so pointers into them stay
// valid.
const std::map<std::string, suggestionCard>& suggestionCards() {
  static const auto* cards = new std::map<std::string, suggestionCard>{
      {"suggestCoding", {"coding", "prompt"}},
      {"suggestPlanning", {"planning", "description"}},
      {"suggestBuildPlan", {"buildPlan", "summary"}},
      {"suggestDiscovery", {"discovery", "goal"}},
      {"suggestNavigation", {"navigate", "handoffPrompt"}},
  };
  return *cards;
}

// Keyed by the kind held in Suggestion::Type, not by the tool's name. A kind added to the card or
// legacy table needs a label here too, or printSuggestion falls back to "Suggested".
const std::map<std::string, std::string>& suggestionLabels() {
  static const auto* labels = new std::map<std::string, std::string>{
      {"coding", "Coding session"},      {"planning", "Planning session"},
      {"buildPlan", "Build the plan"},   {"discovery", "Discovery run"},
      {"navigate", "Somewhere to look"},
  };
  return *labels;
}

// Matching is exact and case-sensitive: "SuggestCodingSession" gives "coding". An empty result
// means the tool is not a suggestion, and suggestionsFromEvents skips the event on it.
std::string legacySuggestionKind(const std::string& tool) {
  static const auto* kinds = new std::map<std::string, std::string>{
      {"suggestAction", "coding"},
      {"suggest_action", "coding"},
      {"suggestCoding", "coding"},
      {"suggest_coding", "coding"},
      {"SuggestCodingSession", "coding"},
      {"suggest_coding_session", "coding"},
      {"suggestPlanning", "planning"},
      {"suggest_planning", "planning"},
      {"SuggestPlanningSession", "planning"},
      {"suggest_planning_session", "planning"},
      {"suggestBuildPlan", "buildPlan"},
      {"suggest_build_plan", "buildPlan"},
      {"suggestDiscovery", "discovery"},
      {"suggest_discovery", "discovery"},
      {"SuggestDiscoverySession", "discovery"},
  };
  auto it = kinds->find(tool);
  return it == kinds->end() ? "" : it->second;
}

// The suggestion's own project wins over createProjectID, which stands in when the agent named
// none.
std::string projectOf(const Suggestion& s) {
  return s.ProjectID.empty() ? createProjectID : s.ProjectID;
}

void printSkipMessage(const Suggestion& s) {
  cliio::PrintMuted("Skipped. You can create a plan later using:");
  cliio::PrintMuted(Sprintf("  corvane plan create --project %s --prompt \"...\"", projectOf(s)));
}

// Failures are printed here and not returned, so handleSuggestions goes on to its next offer after
// one. The model is resolved before CreatePlan, so a model that cannot be resolved leaves no plan
// behind.
void createPlanFromSuggestion(const lib::base::Context& ctx, const config::Config* cfg,
                              const Suggestion& s, corvane::Revuz& revuz,
                              corvane::LLMService* llm) {
  // The first text that is not empty becomes the prompt. With just the title "Split the parser",
  // that title serves as both the plan's name and its planning prompt.
  std::string prompt = !s.Prompt.empty()        ? s.Prompt
                       : !s.Description.empty() ? s.Description
                                                : s.Title;
  cliio::PrintMuted("Creating plan...");
  corvane::CreatePlanRequest req;
  req.ProjectID = projectOf(s);
  req.Name = s.Title;
  req.PlanningPrompt = prompt;
  req.TriggerPlanning = true;
  // Both cfg and llm may be null. In that case, or with no model configured, req.ModelType keeps
  // its default.
  if (cfg != nullptr && !cfg->ModelType.empty() && llm != nullptr) {
    auto model = llm->ResolveModelID(ctx, cfg->ModelType);
    if (!model.ok()) {
      cliio::PrintErrorf("%v", model.error());
      return;
    }
    req.ModelType = *model;
  }
  auto plan = revuz.CreatePlan(ctx, req);
  if (!plan.ok()) {
    cliio::PrintErrorf("Failed to create plan: %v", plan.error());
    return;
  }
  // A suggestion without a title created a plan with an empty name, so the plan is titled as a
  // second step. The plan already exists if that fails, which is why the message gives its ID and
  // does not report a failed creation.
  if (s.Title.empty()) {
    if (lib::base::Error e = corvane::TitlePlan(ctx, revuz, *plan).error()) {
      cliio::PrintErrorf("Plan %s was created, but titling it stopped: %v", plan->ID, e);
      return;
    }
  }
  cliio::PrintSuccess("Plan created!");
  cliio::Stdout() << "\n";
  cliio::PrintLabelValue("Plan ID", plan->ID);
  cliio::PrintLabelValue("Name", plan->Name);
  cliio::PrintLabelValue("Status", corvane::PlanStateOf(*plan).Label());
  cliio::Stdout() << "\n";
  cliio::PrintMuted("The planning agent is now working on breaking down this task.");
  cliio::PrintMuted(Sprintf("View plan: corvane plan get %s", plan->ID));
}

}  // namespace

// The pointer leads into the static table: callers must not free it, and null means the tool has
// no card.
const suggestionCard* findSuggestionCard(const std::string& toolType) {
  auto it = suggestionCards().find(toolType);
  return it == suggestionCards().end() ? nullptr : &it->second;
}

// Gives nullopt when title, description and prompt are all empty; a project alone does not make a
// suggestion. The kind is stored as the caller passed it, without a check against the tables.
std::optional<Suggestion> parseSuggestionFromInput(const json& input, const std::string& kind) {
  Suggestion s;
  s.Type = kind;
  // The first of these keys that is found ends the search, so "title" goes ahead of "plan_title"
  // and "task_title".
  for (const char* k : {"title", "plan_title", "task_title"}) {
    if (auto t = lib::json::StringMember(input, k)) {
      s.Title = *t;
      break;
    }
  }
  s.Description = lib::json::StringMember(input, "description").value_or("");
  // With a description of "Split it" and a rationale of "Too big", the text becomes "Split it", a
  // blank line, then "**Rationale:** Too big". Without a description the rationale stands alone,
  // with no heading.
  if (auto r = lib::json::StringMember(input, "rationale")) {
    s.Description = s.Description.empty() ? *r : s.Description + "\n\n**Rationale:** " + *r;
  }
  s.Prompt = lib::json::StringMember(input, "prompt").value_or("");
  if (auto p = lib::json::StringMember(input, "projectId")) {
    s.ProjectID = *p;
  } else if (auto q = lib::json::StringMember(input, "project_id")) {
    s.ProjectID = *q;
  }
  if (s.Title.empty() && s.Description.empty() && s.Prompt.empty()) return std::nullopt;
  return s;
}

// Keeps the order of the events and does not merge repeats: a tool that proposed the same thing
// twice gives two entries.
std::vector<Suggestion> suggestionsFromEvents(const std::vector<corvane::AgentRunEvent>& events) {
  std::vector<Suggestion> out;
  for (const corvane::AgentRunEvent& ev : events) {
    if (corvane::EventKindOf(ev.Type) != corvane::AgentEventKind::ToolEnd) continue;
    const json& payload = ev.Payload.JSON();
    const json* found = lib::json::ObjectMember(payload, "output");
    if (!found) continue;
    const json& output = *found;
    Suggestion s;
    // The output's own tool type is tried first. Its card also says which field holds the prompt:
    // "suggestBuildPlan" reads it from "summary", "suggestDiscovery" from "goal".
    if (const suggestionCard* card =
            findSuggestionCard(payloadString(output, {"toolType", "tool_type"}))) {
      s.Type = card->kind;
      s.Prompt = payloadString(output, {card->promptKey});
    } else {
      // Without a card the tool's name decides, and it is read from the payload, not from the
      // output. Ordinary tools have no legacy kind, so their events drop out here.
      s.Type = legacySuggestionKind(payloadString(payload, {"internalToolName", "name"}));
      if (s.Type.empty()) continue;
      s.Prompt = payloadString(output, {"handoff_prompt", "handoffPrompt", "prompt", "summary"});
    }
    s.Title = payloadString(output, {"ctaLabel", "cta_label", "title"});
    s.Description = payloadString(output, {"rationale", "reason", "mdFallback"});
    s.ProjectID = payloadString(output, {"projectId", "project_id"});
    // The same rule as in parseSuggestionFromInput: a record with no text to show is dropped, even
    // when it has a kind and a project.
    if (s.Prompt.empty() && s.Description.empty() && s.Title.empty()) continue;
    out.push_back(std::move(s));
  }
  return out;
}

// Gives a command for planning and discovery and an empty string for other kinds, which
// printSuggestion takes as the sign to print advice instead. An unknown project becomes the
// placeholder <project-id>; createProjectID is not consulted here, unlike in projectOf.
std::string startSuggestionCommand(const Suggestion& s) {
  std::string project = s.ProjectID.empty() ? "<project-id>" : s.ProjectID;
  std::string prompt = firstLine(s.Prompt.empty() ? s.Description : s.Prompt, 120);
  if (s.Type == "planning") {
    return Sprintf("corvane plan create --project %s --prompt %q", project, prompt);
  }
  if (s.Type == "discovery") {
    return Sprintf(
        "corvane discovery create --project %s --task %q --model <model-id> --script <script-id> "
        "--runner <runner>",
        project, prompt);
  }
  return "";
}

void printSuggestion(const Suggestion& s, const std::string&) {
  std::ostream& out = cliio::Stdout();
  auto label = suggestionLabels().find(s.Type);
  std::string text = label == suggestionLabels().end() ? "Suggested" : label->second;
  // A planning suggestion titled "Split the parser" reads "Planning session: Split the parser".
  if (!s.Title.empty()) text = Sprintf("%s: %s", text, s.Title);
  cliio::PrintLabelValue("Suggested", text);
  if (!s.Description.empty()) cliio::PrintMuted("    " + firstLine(s.Description, 200));
  // The prompt is printed whole, since the advice below tells the user to take it elsewhere; the
  // description above goes through firstLine with a limit of 200.
  if (!s.Prompt.empty()) {
    out << "\n" << cliio::SafeText(s.Prompt) << "\n";
  }
  out << "\n";
  out.flush();
  // Kinds without a command fall through to their own advice. The last branch serves "navigate"
  // and any kind this function does not know.
  if (std::string start = startSuggestionCommand(s); !start.empty()) {
    cliio::PrintMuted("Start it with:");
    cliio::PrintMuted("  " + start);
  } else if (s.Type == "coding") {
    cliio::PrintMuted("Take the prompt above into a coding session (the CLI does not start one).");
  } else if (s.Type == "buildPlan") {
    cliio::PrintMuted(
        "The plan is drafted; build it from the plan itself - 'corvane plan list --project "
        "<project-id>' finds it.");
  } else {
    cliio::PrintMuted("Take the prompt above into the work it describes.");
  }
}

// A failed read gives an empty list, so callers cannot tell it from a chat without suggestions.
// runSuggestions reads the events itself because it has to report that error.
std::vector<Suggestion> chatSuggestions(const lib::base::Context& ctx, corvane::Services& svc,
                                        const std::string& chatID) {
  auto events = svc.Agents->ChatEvents(ctx, chatID, "");
  if (!events.ok()) return {};
  return suggestionsFromEvents(*events);
}

// An error comes back only when the context has ended. Skipped offers and failed plan creations
// still lead to Ok, and an empty list prints nothing.
Status handleSuggestions(const lib::base::Context& ctx, const config::Config* cfg,
                         const std::vector<Suggestion>& suggestions, corvane::Revuz& revuz,
                         corvane::LLMService* llm) {
  std::ostream& out = cliio::Stdout();
  const size_t n = suggestions.size();
  for (size_t i = 0; i < n; ++i) {
    const Suggestion& s = suggestions[i];
    out << "\n";
    std::string heading = s.Type == "planning" ? "Planning" : "Coding";
    // The position counts from one and is shown just for longer lists: the second of three reads
    // "(2/3)".
    cliio::PrintTitle(n == 1 ? Sprintf("%s Session Suggested", heading)
                             : Sprintf("%s Session Suggested (%d/%d)", heading, i + 1, n));
    out << "\n";
    if (!s.Title.empty()) cliio::PrintLabelValue("Title", s.Title);
    if (!s.Description.empty()) out << "\n" << cliio::SafeText(s.Description) << "\n";
    out << "\n";
    cliio::PrintMuted("What would you like to do?");
    out << "\n"
        << "  1. Start Planning - Create a plan to break this down into steps\n"
        << "  2. Skip - Do nothing for now\n"
        << "\n";
    out.flush();
    // Only a person at a terminal is asked: a script's silent pipe must
    // not hold the command.
    if (!interrupts::Interactive()) {
      // Without a terminal the loop still shows each suggestion, followed by the hint for creating
      // the plan later.
      printSkipMessage(s);
      continue;
    }
    out << "> ";
    // The prompt has no line feed, so it is flushed to be visible before ReadLine waits.
    out.flush();
    auto line = lib::sys::ReadLine(ctx, cliio::StdinFd());
    // Ctrl-C at the offer ends the command as it ends every other prompt.
    if (lib::base::Error e = ctx.Err()) return e;
    // A failed read counts as an empty answer and so as a skip. The context was checked first, so
    // an interrupt does not end up here.
    std::string answer = line.ok() ? lib::base::TrimSpace(*line) : std::string();
    // The trimmed answer must match exactly, case included: " 1 " creates a plan, "Planning"
    // skips.
    if (answer == "1" || answer == "planning" || answer == "start planning") {
      createPlanFromSuggestion(ctx, cfg, s, revuz, llm);
    } else {
      printSkipMessage(s);
    }
  }
  return lib::base::Ok();
}

namespace {

Status runSuggestions(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  std::string chatID = TRY(svc->Agents->ResolveChatID(ctx, args[0]));
  cliio::Progressf("Reading the chat...");
  auto events =
      TRY(Wrapf(svc->Agents->ChatEvents(ctx, chatID, ""), "failed to read chat %s: %w", chatID));
  std::vector<Suggestion> found = suggestionsFromEvents(events);
  // The text printer captures found and chatID by reference, so it has to run before this function
  // returns.
  return kit::Emit(cliio::Object().Set("chatId", chatID).Set("suggestions", found), [&] {
    if (found.empty()) {
      cliio::PrintMuted("This chat made no suggestions.");
      return;
    }
    cliio::PrintTitle(Sprintf("Suggestions (%d)", found.size()));
    for (size_t i = 0; i < found.size(); ++i) {
      if (i > 0) cliio::Stdout() << "\n";
      printSuggestion(found[i], chatID);
    }
  });
}

}  // namespace

lib::cli::Command* newSuggestionsCmd() {
  auto* c = new lib::cli::Command("suggestions <chat-id>", "Show what a chat suggested doing next");
  c->aliases = {"suggestion"};
  c->long_ = R"(List the suggestions a chat made - a coding step, a plan to build - with the
prompt each carries and the command that starts it.

A suggestion is not a question: 'corvane chat answer' cannot resolve one. Start
the work with the ordinary command for it, with the suggestion's prompt.)";
  c->example =
      "  # Show a chat's suggestions\n  corvane chat suggestions <chat-id>\n\n  # As JSON\n  "
      "corvane chat suggestions <chat-id> --output-format json";
  // runSuggestions reads args[0] without a check and relies on this count.
  c->args = lib::cli::ExactArgs(1);
  c->run = runSuggestions;
  return c;
}

}  // namespace commands::chat
