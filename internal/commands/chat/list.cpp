// `chat list`: a project's chats, with filters, a page or all of them.

#include <algorithm>

#include "internal/cliio/cliio.h"
#include "internal/commands/chat/commands.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/corvane/pager.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace commands::chat {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Lists a project's chats page by page and prints them with a paging footer. Flag values land in
// these file-level variables; runList copies them into one request, lets kit::FetchListing drive
// the page fetches, and hands the result to kit::Emit with printChats as the text form. newListCmd
// has to bind the flags before the command runs, because runList, printChats and the agent-type
// hint read the variables directly instead of taking them as arguments.
std::string listProject, listStatus, listState, listAgentType, listSearch;
kit::PageFlags listPage;

// An empty string means there is nothing to say: either no filter was given or its value is in the
// known list. An unknown type is still sent with the request, so this explains an empty result and
// never rejects the value.
std::string agentTypeHint(const std::string& agentType) {
  std::vector<std::string> known = corvane::ChatAgentTypes();
  if (agentType.empty() || std::find(known.begin(), known.end(), agentType) != known.end()) {
    return "";
  }
  return Sprintf("%q is not an agent type the CLI knows. The known types are: %s", agentType,
                 lib::base::Join(known, ", "));
}

void printChats(const corvane::PaginatedChats& page) {
  std::ostream& out = cliio::Stdout();
  if (page.Docs.empty()) {
    cliio::PrintWarning("No chats found for this project");
    // The hint is tied to an empty page: an unlisted agent type that does match chats needs no
    // explanation.
    if (std::string hint = agentTypeHint(listAgentType); !hint.empty()) cliio::PrintMuted(hint);
    return;
  }
  cliio::PrintSuccess(Sprintf("Found %d chat(s)", page.TotalDocs));
  out << "\n";
  for (size_t i = 0; i < page.Docs.size(); ++i) {
    const corvane::Chat& c = page.Docs[i];
    if (i > 0) out << "\n";
    cliio::PrintLabelValue("ID", c.ID);
    if (!c.Title.empty()) cliio::PrintLabelValue("Title", c.Title);
    // State takes precedence when the chat has one; Status is the fallback and is printed even
    // when it is empty.
    if (!c.State.empty()) {
      cliio::PrintLabelValue("State", c.State);
    } else {
      cliio::PrintLabelValue("Status", c.Status);
    }
    if (!c.AgentType.empty()) cliio::PrintLabelValueMuted("Agent", c.AgentType);
    if (std::string run = c.InputData.DiscoveryRunID(); !run.empty()) {
      cliio::PrintLabelValueMuted("Discovery Run", run);
    }
    cliio::PrintLabelValueMuted("Created", c.CreatedAt);
    if (std::string msg = c.InputData.InitialMessage(); !msg.empty()) {
      cliio::PrintMuted(Sprintf("Message: %s", firstLine(msg, 100)));
    }
  }
  // A single page gets no footer. The follow-up command counts from the --page flag, so a run with
  // --page 2 that has a next page suggests --page 3.
  if (page.TotalPages > 1) {
    out << "\n";
    cliio::PrintMuted(
        Sprintf("Page %d of %d (Total: %d chats)", page.Page, page.TotalPages, page.TotalDocs));
    if (page.HasNextPage) {
      cliio::PrintMuted(Sprintf("Next page: corvane chat list --project %s --page %d", listProject,
                                listPage.page + 1));
    }
  }
}

Status runList(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, listProject, kit::ForRead));
  cliio::Progressf("Fetching chats...");
  // Unlike --status and --agent-type, this filter is checked against a fixed list, so a mistyped
  // state stops the command before any chats are requested. An empty value means no filter and
  // skips the check.
  if (!listState.empty()) TRY(kit::ValidateChoice("--state", listState, corvane::ChatStates()));
  corvane::ListChatsParams params;
  params.ProjectID = s.projectID;
  params.Status = listStatus;
  params.AgentType = listAgentType;
  params.State = listState;
  params.Search = listSearch;
  params.PerPage = listPage.perPage;
  // Captures params by reference and changes only Page on each call, so every page is requested
  // with the same project, filters and page size.
  auto fetch = [&](int64_t page) -> lib::base::Result<corvane::PaginatedChats> {
    params.Page = page;
    auto got = TRY(Wrapf(s.svc->Agents->ListChats(ctx, params), "failed to fetch chats: %w"));
    return got;
  };
  corvane::PaginatedChats result = TRY(kit::FetchListing<corvane::PaginatedChats>(listPage, fetch));
  return kit::Emit(result, [&] { printChats(result); });
}

}  // namespace

// Returns a heap-allocated command that the caller takes over. The flags keep pointers to
// file-level variables, which outlive this function.
lib::cli::Command* newListCmd() {
  auto* c = new lib::cli::Command("list", "List chats for a project");
  c->long_ =
      "List all chats for a specific project.\n\nChats are conversations with the agent about "
      "the project's code.";
  c->example =
      "  # A project's chats\n  corvane chat list --project <project-id>\n\n  # Paging\n  "
      "corvane chat list --project <project-id> --page 2 --per-page 20\n\n  # Filters\n  corvane "
      "chat list --project <project-id> --status running\n  corvane chat list --project "
      "<project-id> --state awaiting_input\n  corvane chat list --project <project-id> "
      "--agent-type chat";
  kit::RequiredProjectFlag(*c, &listProject);
  c->Flags().StringVarP(&listStatus, "status", "s", "",
                        "Filter by status (pending, running, success, failed, cancelled)");
  // The help text is built from the same ChatStates() list that runList validates against, so the
  // two cannot drift apart.
  c->Flags().StringVar(
      &listState, "state", "",
      "Filter by the chat's state (" + lib::base::Join(corvane::ChatStates(), ", ") + ")");
  c->Flags().StringVar(
      &listAgentType, "agent-type", "",
      "Filter by agent type (" + lib::base::Join(corvane::ChatAgentTypes(), ", ") + ")");
  c->Flags().StringVar(&listSearch, "search", "", "Filter by title or message text");
  c->Flags().IntVar(&listPage.page, "page", 1, "Page number for pagination");
  c->Flags().IntVar(&listPage.perPage, "per-page", 20, "Number of chats per page");
  c->Flags().BoolVar(&listPage.all, "all", false,
                     "Fetch every page and aggregate the results (ignores --page)");
  c->run = runList;
  return c;
}

}  // namespace commands::chat
