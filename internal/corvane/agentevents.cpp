// The kinds of agent events and the reading of a stream line.

#include "internal/corvane/agentevents.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/json/reader.h"

namespace corvane {

namespace {

constexpr std::array<std::pair<std::string_view, AgentEventKind>, 15> kTypes = {{
    {"assistant.delta", AgentEventKind::AssistantDelta},
    {"assistant.end", AgentEventKind::AssistantEnd},
    {"assistant.start", AgentEventKind::AssistantStart},
    {"interrupt.end", AgentEventKind::InterruptEnd},
    {"interrupt.start", AgentEventKind::InterruptStart},
    {"model.changed", AgentEventKind::ModelChanged},
    {"session.end", AgentEventKind::SessionEnd},
    {"session.start", AgentEventKind::SessionStart},
    {"task.completed", AgentEventKind::TaskCompleted},
    {"task.started", AgentEventKind::TaskStarted},
    {"tool.end", AgentEventKind::ToolEnd},
    {"tool.start", AgentEventKind::ToolStart},
    {"tool.update", AgentEventKind::ToolUpdate},
    {"user", AgentEventKind::User},
    {"run.end", AgentEventKind::RunEnd},
}};

}  // namespace

AgentEventKind EventKindOf(std::string_view type) {
  for (const auto& [name, kind] : kTypes) {
    if (name == type) return kind;
  }
  return AgentEventKind::Unknown;
}

std::string_view EventTypeOf(AgentEventKind kind) {
  for (const auto& [name, k] : kTypes) {
    if (k == kind) return name;
  }
  return {};
}

StreamEvent ReadStreamEvent(std::string_view text) {
  StreamEvent out;
  auto doc = lib::json::Parse(text);
  if (!doc.ok()) return out;
  std::optional<std::string> type = lib::json::StringMember(*doc, "type");
  if (!type) return out;
  out.Kind = EventKindOf(*type);
  out.Event.Type = std::move(*type);
  if (const nlohmann::json* payload = lib::json::ObjectMember(*doc, "payload")) {
    out.Event.Payload = AgentEventPayload(JSONMap(*payload));
  }
  return out;
}

}  // namespace corvane
