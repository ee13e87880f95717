#pragma once

// Chats and agent runs of the main backend, their turns, approval cards and
// event feed: the records the AgentManagement interface returns, and the
// small status helpers the command groups judge them with.
//
//   corvane::Chat chat = TRY(svc->Agents->GetChat(ctx, idOrRunID));
//   corvane::ChatTurn turn = TRY(svc->Agents->ChatTurn(ctx, chat.ID));
//   if (turn.AwaitingUser() && turn.PendingInterrupt) ...
//
// Times are UTC RFC 3339 text with whole seconds ("2026-03-01T10:00:00Z").

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/cliio/record.h"
#include "internal/corvane/jsonmap.h"
#include "internal/corvane/pages.h"

namespace corvane {

// An agent run's input or output data.
class AgentRunData : public JSONMap {
 public:
  using JSONMap::JSONMap;
  AgentRunData() = default;
  explicit AgentRunData(JSONMap m) : JSONMap(std::move(m)) {}

  // "user_prompt" when it is a non-empty string, else "initial_message".
  std::string InitialMessage() const;
  std::string DiscoveryRunID() const { return String("discovery_run_id"); }
  std::string ProjectID() const { return String("project_id"); }
  std::string ModelID() const { return String("model_id"); }
  std::string ModelType() const { return String("model_type"); }
};

// The payload object of one event.
class AgentEventPayload : public JSONMap {
 public:
  using JSONMap::JSONMap;
  AgentEventPayload() = default;
  explicit AgentEventPayload(JSONMap m) : JSONMap(std::move(m)) {}

  std::string Delta() const { return String("delta"); }  // "assistant.delta"
  // "tool.start": "internalToolName", else "name".
  std::string ToolName() const {
    std::string n = String("internalToolName");
    return n.empty() ? String("name") : n;
  }
  std::string Status() const { return String("status"); }  // "session.end"
  // The object member "input"; an empty object when missing or not an object.
  nlohmann::json ToolInput() const;
  // The text member "value" of the object member "output".
  std::string OutputValue() const;
};

// The run status of a chat's agent run, passed through as the server sent it.
using ChatStatus = std::string;

// A chat as the program prints it.
struct Chat {
  std::string ID;
  std::string RunID;
  std::string ProjectID;
  std::string AgentType;
  ChatStatus Status;
  std::string State;
  std::string Title;
  std::string ModelType;
  std::string FinishReason;
  std::string LastEventID;
  std::string ParentID;
  AgentRunData InputData;   // always written (null when absent)
  AgentRunData OutputData;  // left out when empty
  std::string ThreadID;
  std::string UserID;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::string CompletedAt;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("runId", RunID, cliio::OmitEmpty);
    field("projectId", ProjectID, cliio::OmitEmpty);
    field("agentType", AgentType);
    field("status", Status);
    field("state", State, cliio::OmitEmpty);
    field("title", Title, cliio::OmitEmpty);
    field("modelType", ModelType, cliio::OmitEmpty);
    field("finishReason", FinishReason, cliio::OmitEmpty);
    field("lastEventId", LastEventID, cliio::OmitEmpty);
    field("parentId", ParentID, cliio::OmitEmpty);
    field("inputData", InputData);
    if (!OutputData.empty()) field("outputData", OutputData);
    field("threadId", ThreadID, cliio::OmitEmpty);
    field("userId", UserID, cliio::OmitEmpty);
    field("createdAt", CreatedAt);
    field("updatedAt", UpdatedAt);
    field("completedAt", CompletedAt, cliio::OmitEmpty);
  }
};

// An agent run as the facade reports it.
struct AgentRun {
  std::string ID;
  std::string ChatID;
  std::string Status;
  std::string TaskID;  // no conversion fills it
  std::string CreatedAt;
  std::string UpdatedAt;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("chatId", ChatID, cliio::OmitEmpty);
    field("status", Status);
    field("taskId", TaskID, cliio::OmitEmpty);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
  }
};

using PaginatedChats = PaginatedDocs<Chat>;

// A new chat. An optional text that is present but empty counts as absent.
struct CreateChatRequest {
  std::string ProjectID;
  std::string Message;  // the first user message
  std::optional<std::string> ModelID;
  std::optional<std::string> ModelType;
  std::optional<std::string> ModelProviderID;
  bool AutoStart = false;  // start the agent at once

  template <class F>
  void JSONFields(F& field) const {
    field("projectId", ProjectID);
    field("message", Message);
    field("modelId", ModelID, cliio::OmitEmpty);
    field("modelType", ModelType, cliio::OmitEmpty);
    field("modelProviderId", ModelProviderID, cliio::OmitEmpty);
    field("autoStart", AutoStart);
  }
};

// Filters of a chat listing; an empty or zero member sets none.
struct ListChatsParams {
  std::string ProjectID;
  std::string Status;     // one run status
  std::string AgentType;  // one agent type
  std::string State;      // one chat state
  std::string Search;
  int64_t Page = 0;
  int64_t PerPage = 0;
};

// ---- turns and approval cards

struct InterruptQuestion {
  std::string Question;
  std::vector<std::string> Choices;

  template <class F>
  void JSONFields(F& field) const {
    field("question", Question);
    field("choices", Choices, cliio::OmitEmpty);
  }
};

// The approval card an agent waits on.
struct PendingInterrupt {
  std::string ID;
  std::string Type;  // "editRule", "startFix", "startScan", "deleteRule", "optionsBundle", ...
  std::string OriginalMarkdown;
  std::string ModifiedMarkdown;
  std::vector<InterruptQuestion> Questions;
  std::vector<std::string> Subjects;  // one display line per rule or issue

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("type", Type);
    field("originalMarkdown", OriginalMarkdown, cliio::OmitEmpty);
    field("modifiedMarkdown", ModifiedMarkdown, cliio::OmitEmpty);
    field("questions", Questions, cliio::OmitEmpty);
    field("subjects", Subjects, cliio::OmitEmpty);
  }
};

// A chat's turn state, with the card it waits on.
struct ChatTurn {
  std::string State;
  std::string FinishReason;
  std::optional<corvane::PendingInterrupt> PendingInterrupt;
  bool EventsSettled = false;     // the newest event read ends the session
  bool InterruptMissing = false;  // a card was expected but none is open

  bool AwaitingUser() const { return State == "awaiting_input"; }

  template <class F>
  void JSONFields(F& field) const {
    field("state", State);
    field("finishReason", FinishReason, cliio::OmitEmpty);
    field("pendingInterrupt", PendingInterrupt, cliio::OmitEmpty);
    field("eventsSettled", EventsSettled, cliio::OmitEmpty);
    field("interruptMissing", InterruptMissing, cliio::OmitEmpty);
  }
};

struct InterruptQuestionAnswer {
  int64_t Index = 0;  // the question's position in the card's questions
  std::string Selected;

  template <class F>
  void JSONFields(F& field) const {
    field("index", Index);
    field("selected", Selected);
  }
};

// The caller's answer to a card.
struct InterruptAnswer {
  bool Approved = false;                         // approval cards
  std::vector<InterruptQuestionAnswer> Answers;  // question bundles

  template <class F>
  void JSONFields(F& field) const {
    field("approved", Approved, cliio::OmitEmpty);
    field("answers", Answers, cliio::OmitEmpty);
  }
};

// A user message with turn options.
struct RespondToChatParams {
  std::string Message;
  bool SkipInteraction = false;  // ask the agent not to stop for questions this turn
  std::string ModelID;           // empty: the chat's model

  template <class F>
  void JSONFields(F& field) const {
    field("message", Message);
    field("skipInteraction", SkipInteraction);
    field("modelId", ModelID, cliio::OmitEmpty);
  }
};

// One event of a chat's feed.
struct AgentRunEvent {
  std::string EventID;
  std::string Type;  // "assistant.delta", "tool.start", "interrupt.start", "session.end", ...
  std::string AgentRunID;
  AgentEventPayload Payload;
  std::string Timestamp;  // as the server wrote it

  template <class F>
  void JSONFields(F& field) const {
    field("eventId", EventID);
    field("type", Type);
    field("agentRunId", AgentRunID);
    field("payload", Payload);
    field("timestamp", Timestamp, cliio::OmitEmpty);
  }
};

// ---- status helpers

// Whether a turn's finish reason is a failure, and the message for it.
struct TurnVerdict {
  bool Failed = false;
  std::string Message;  // empty when the turn did not fail
};
TurnVerdict TurnFailed(std::string_view finishReason);
// "pending", "running", "awaiting_input", "success", "failed", "cancelled".
std::vector<std::string> ChatStates();
bool IsTerminalChatState(std::string_view state);
// The finish reason says the agent waits for an answer.
bool TurnAwaitingAnswer(std::string_view finishReason);
// The main API's task types, in its order.
std::vector<std::string> ChatAgentTypes();

}  // namespace corvane
