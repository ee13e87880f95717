#pragma once

// Pooled statistics of one metric over a validation's readings, as
// SearchValidationMetricStats gives them. Name, DisplayName and Unit stay
// empty there; the changeset commands fill them from the project's labels.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/cliio/record.h"

namespace corvane {

struct MetricStats {
  std::string MetricID;
  std::string Name;
  std::string DisplayName;
  std::string Unit;
  std::string Aggregator;
  double Value = 0;
  double Mean = 0;
  std::optional<double> Std;
  double Min = 0;
  double Max = 0;
  int64_t Count = 0;

  template <class F>
  void JSONFields(F& field) const {
    field("metricId", MetricID);
    field("name", Name);
    field("displayName", DisplayName, cliio::OmitEmpty);
    field("unit", Unit, cliio::OmitEmpty);
    field("aggregator", Aggregator);
    field("value", Value);
    field("mean", Mean);
    field("std", Std);
    field("min", Min);
    field("max", Max);
    field("count", Count);
  }
};

}  // namespace corvane
