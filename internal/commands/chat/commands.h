#pragma once

// The constructors of the `chat` sub-commands, one source file each, and the
// routines they share; the group (chat.cpp) adds them in its fixed order.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/config/config.h"
#include "internal/corvane/services.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/cli/command.h"

namespace commands::chat {

lib::cli::Command* newCreateCmd();
lib::cli::Command* newListCmd();
lib::cli::Command* newGetCmd();
lib::cli::Command* newSendCmd();
lib::cli::Command* newMessagesCmd();
lib::cli::Command* newAnswerCmd();
lib::cli::Command* newCancelCmd();
lib::cli::Command* newSuggestionsCmd();

// "waiting for an answer: the agent is waiting for an answer" (exit code 8).
const lib::base::Error& errAwaitingAnswer();

// The project of the running `chat create`, once resolved; the suggestion
// offers fall back to it.
extern std::string createProjectID;

// The first of the keys whose value is a non-empty text; empty otherwise.
std::string payloadString(const nlohmann::json& obj, std::initializer_list<const char*> keys);
// The chat's page in the web interface, or empty.
std::string chatWebURL(const config::Config* cfg, const corvane::Chat& chat);
// The --message value, or all of standard input for "-" (an interrupt ends
// the read at once); refuses an empty one.
lib::base::Result<std::string> messageToSend(const lib::base::Context& ctx,
                                             const std::string& value);

// ---- suggestions

struct Suggestion {
  std::string Type;  // "coding", "planning", "buildPlan", "discovery", "navigate"
  std::string Title;
  std::string Description;
  std::string Prompt;
  std::string ProjectID;

  template <class F>
  void JSONFields(F& field) const {
    field("type", Type);
    field("title", Title);
    field("description", Description);
    field("prompt", Prompt);
    field("projectId", ProjectID);
  }
};

struct suggestionCard {
  const char* kind;
  const char* promptKey;
};
// The card for a "SuggestAction" tool type, or null.
const suggestionCard* findSuggestionCard(const std::string& toolType);

std::optional<Suggestion> parseSuggestionFromInput(const nlohmann::json& input,
                                                   const std::string& kind);
std::vector<Suggestion> suggestionsFromEvents(const std::vector<corvane::AgentRunEvent>& events);
void printSuggestion(const Suggestion& s, const std::string& chatID);
std::string startSuggestionCommand(const Suggestion& s);
// The chat's suggestions; none when its feed cannot be read.
std::vector<Suggestion> chatSuggestions(const lib::base::Context& ctx, corvane::Services& svc,
                                        const std::string& chatID);
// Offers each suggestion of a stream at the terminal; a cancelled context
// (Ctrl-C at the offer) ends the offers with its error.
lib::base::Status handleSuggestions(const lib::base::Context& ctx, const config::Config* cfg,
                                    const std::vector<Suggestion>& suggestions,
                                    corvane::Revuz& revuz, corvane::LLMService* llm);

// ---- the live stream of `chat create --sync`

lib::base::Result<std::vector<Suggestion>> streamChatSession(const lib::base::Context& ctx,
                                                             const config::Config& cfg,
                                                             const std::string& chatID,
                                                             corvane::AgentManagement& agents);

// ---- turns

// The newest event before a message is sent; usable is false when the feed
// could not be read.
struct turnCursorResult {
  std::string cursor;
  bool usable = false;
};
turnCursorResult turnCursor(const lib::base::Context& ctx, corvane::AgentManagement& agents,
                            const std::string& chatID);

// The assistant's text of each turn, oldest first.
struct turnText {
  std::string text;
  bool ended = false;
};
std::vector<turnText> chatTurns(const std::vector<corvane::AgentRunEvent>& events);

// The first line of s, cut to `width` characters and "..." when longer.
std::string firstLine(std::string_view s, size_t width);

}  // namespace commands::chat
