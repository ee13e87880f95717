#pragma once

// The code-project facade's own records for a project's validation scripts
// and their commands.
//
// Records carry their JSON form (cliio/record.h); times are RFC 3339 text in
// the form each record states. Generated wire types never appear here.

#include <optional>
#include <string>
#include <vector>

#include "internal/cliio/record.h"

namespace corvane {

// One command of a script. The same JSON form is read when commands are
// given as JSON.
struct ValidationScriptCommand {
  std::string ID;
  int Order = 0;
  std::string Command;
  std::string Category;  // "setup", "benchmark" or "teardown"
  std::optional<bool> MeasureRuntime;
  std::optional<bool> MeasureCPU;
  std::optional<bool> MeasureMemory;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID, cliio::OmitEmpty);
    field("order", Order);
    field("command", Command);
    field("category", Category, cliio::OmitEmpty);
    field("measureRuntime", MeasureRuntime, cliio::OmitEmpty);
    field("measureCpu", MeasureCPU, cliio::OmitEmpty);
    field("measureMemory", MeasureMemory, cliio::OmitEmpty);
  }
};

// Times keep the service's offset, whole seconds; empty for the zero time.
struct ValidationScript {
  std::string ID;
  std::string ProjectID;
  std::string Kind;  // "template" or "instance"
  std::string Name;
  std::string Description;
  bool IsDefault = false;
  std::string SourceScriptID;
  bool ProducesMetrics = false;
  std::string CreatedBy;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::vector<ValidationScriptCommand> Commands;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("projectId", ProjectID);
    field("kind", Kind);
    field("name", Name);
    field("description", Description, cliio::OmitEmpty);
    field("isDefault", IsDefault);
    field("sourceScriptId", SourceScriptID, cliio::OmitEmpty);
    field("producesMetrics", ProducesMetrics);
    field("createdBy", CreatedBy, cliio::OmitEmpty);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
    field("commands", Commands, cliio::OmitEmpty);
  }
};

struct CreateValidationScriptParams {
  std::string Name;
  std::string Description;
  std::string SourceScriptID;
  std::vector<ValidationScriptCommand> Commands;
};

struct UpdateValidationScriptParams {
  std::string Name;
  std::string Description;                        // empty: unchanged
  bool ClearDescription = false;                  // removes the description
  std::vector<ValidationScriptCommand> Commands;  // empty: unchanged
};

}  // namespace corvane
