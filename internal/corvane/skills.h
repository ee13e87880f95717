#pragma once

// The facade records of agent skills, the agent instructions document and
// the context usage, with their JSON forms. Times are RFC 3339 text with
// whole seconds and the offset the service sent, empty when it sent none.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/cliio/record.h"
#include "internal/corvane/pages.h"

namespace corvane {

struct AgentSkill {
  std::string ID;
  std::string Name;
  std::string File;  // the path under which agents open the skill
  std::string Description;
  std::string Body;
  bool Enabled = false;
  std::string Source;  // "user" or "agent"
  std::string AgentRunID;
  int64_t DescriptorTokens = 0;
  int64_t BodyTokens = 0;
  std::string CreatedAt;
  std::string UpdatedAt;

  template <class F>
  void JSONFields(F& field) const {
    using cliio::OmitEmpty;
    field("id", ID);
    field("name", Name);
    field("file", File);
    field("description", Description, OmitEmpty);
    field("body", Body);
    field("enabled", Enabled);
    field("source", Source);
    field("agentRunId", AgentRunID, OmitEmpty);
    field("descriptorTokens", DescriptorTokens);
    field("bodyTokens", BodyTokens);
    field("createdAt", CreatedAt, OmitEmpty);
    field("updatedAt", UpdatedAt, OmitEmpty);
  }
};

// The same page members as the maintenance lists.
using PaginatedSkills = PaginatedMaintain<AgentSkill>;

// The agent-instructions document (AGENTS.md).
struct AgentInstructions {
  std::string Body;
  bool Enabled = false;
  int64_t CharCount = 0;
  int64_t EstimatedTokens = 0;
  std::string CreatedAt;
  std::string UpdatedAt;

  template <class F>
  void JSONFields(F& field) const {
    field("body", Body);
    field("enabled", Enabled);
    field("charCount", CharCount);
    field("estimatedTokens", EstimatedTokens);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
  }
};

// How large the agents' up-front context is against their token limit.
struct ContextUsage {
  int64_t EstimatedTokens = 0;
  int64_t CharCount = 0;
  int64_t SkillCount = 0;
  int64_t TokenLimit = 0;
  double ProportionUsed = 0;  // 1 is the whole limit

  template <class F>
  void JSONFields(F& field) const {
    field("estimatedTokens", EstimatedTokens);
    field("charCount", CharCount);
    field("skillCount", SkillCount);
    field("tokenLimit", TokenLimit);
    field("proportionUsed", ProportionUsed);
  }
};

struct ListSkillsParams {
  std::optional<bool> Enabled;  // nothing: every skill
  int64_t Page = 0;
  int64_t PerPage = 0;
};

struct CreateSkillParams {
  std::string Name;
  std::string Body;
  std::string Description;
  bool Disabled = false;
  std::string Source;  // empty: "user"
  std::string AgentRunID;
};

// Empty texts and an absent Enabled leave the skill's values as they are.
struct UpdateSkillParams {
  std::string Name;
  std::string Description;
  std::string Body;
  std::optional<bool> Enabled;
};

}  // namespace corvane
