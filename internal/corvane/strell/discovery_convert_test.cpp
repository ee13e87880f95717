// Tests of the discovery conversions.

#include "internal/corvane/strell/discovery_convert.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/cliio/json.h"

namespace corvane {
namespace {

// The service's record read from its JSON, as the generated client reads it.
template <class T>
std::optional<T> wire(std::string_view json) {
  // A parse failure is recorded but the record is still returned, because ASSERT macros need a
  // function returning void. The result therefore always holds a value, so a later ASSERT_TRUE on
  // a converted record checks the converter and not the parsing.
  T v;
  lib::base::Status s = v.UnmarshalJSON(json);
  EXPECT_TRUE(s.ok()) << s.error().Text();
  return v;
}

// Results are compared as whole JSON documents, so one EXPECT_EQ pins member order, which members
// are left out, which are written as null, and the encoder's closing newline. Adding a member to a
// facade record can change every expected text that contains it.
template <class T>
std::string doc(const T& v) {
  auto text = cliio::EncodeJSON(v);
  EXPECT_TRUE(text.ok()) << text.error().Text();
  // After an encoding failure the empty string makes the caller's comparison fail as well, without
  // dereferencing a failed result.
  return text.ok() ? *text : std::string();
}

TEST(ConvertDiscoveryRun, FullRecord) {
  // The input mixes filled, null and absent members with some the facade record has no place for,
  // such as processId and failureReason. Those carry the value "dropped", so a leak is easy to
  // spot in the printed document.
  auto run = convertDiscoveryRun(wire<strell::DiscoveryRunResponse>(R"({
    "id": "run-1", "projectId": "p-1", "userId": "u-1", "status": "running",
    "displayStatus": "Running", "setupStep": "runner", "taskDescription": "make it fast",
    "targetFiles": ["src/a.c"], "numVersions": 5, "compileCommand": "make",
    "unitTestCommand": null, "executionMode": "benchmark", "useLlmMetrics": false,
    "evaluationMode": "until_stable", "evaluationRepetitions": 3, "stabilityTargetPct": 2.5,
    "maxRepetitions": null, "runnerName": "gpu-box", "reviewModels": ["m1", "m2"],
    "processId": "dropped", "bestVersionId": "dropped", "mode": "automatic",
    "versionCount": 2, "experimentCount": null,
    "createdAt": "2026-11-02T14:03:09.75+01:00", "updatedAt": null,
    "baselineGroupId": "g0",
    "baselineCoverage": {"readings": 4, "pendingReadings": 1, "missingReadings": 0, "covered": true},
    "baselineReusedFrom": {"validationId": "val-1", "changesetId": "c-1", "changesetName": null,
                           "versionSha": "abc", "status": "success"},
    "metricsSchema": [{"metricId": "m-time", "source": "runner", "importance": "high",
                       "description": null, "higherIsBetter": false}],
    "nextSteps": {"options": [
        {"action": "continue_run", "prompt": "go on", "additionalVersions": 3},
        {"action": "teleport", "where": "moon"}], "selected": 0},
    "resumeRequested": true, "failureReason": "dropped"
  })"));
  // Stops the test here, since dereferencing an empty optional on the next step would be
  // undefined.
  ASSERT_TRUE(run);
  // Null unitTestCommand, maxRepetitions, experimentCount and updatedAt vanish, while
  // useLlmMetrics stays because false is a value and not an absence. The coverage's targetReadings
  // was not sent at all and is still written, as null. The unknown action "teleport" becomes a
  // null entry instead of being removed, so the positions in options that selected counts by do
  // not shift. The time loses its fraction by cutting, not rounding: 09.75 becomes 09, and the
  // +01:00 offset is kept.
  EXPECT_EQ(doc(*run), R"({
  "id": "run-1",
  "projectId": "p-1",
  "userId": "u-1",
  "status": "running",
  "displayStatus": "Running",
  "taskDescription": "make it fast",
  "targetFiles": [
    "src/a.c"
  ],
  "numVersions": 5,
  "compileCommand": "make",
  "executionMode": "benchmark",
  "evaluationMode": "until_stable",
  "evaluationRepetitions": 3,
  "stabilityTargetPct": 2.5,
  "setupStep": "runner",
  "runnerName": "gpu-box",
  "reviewModels": [
    "m1",
    "m2"
  ],
  "useLlmMetrics": false,
  "baselineGroupId": "g0",
  "baselineCoverage": {
    "readings": 4,
    "pendingReadings": 1,
    "targetReadings": null,
    "missingReadings": 0,
    "covered": true
  },
  "baselineReusedFrom": {
    "validationId": "val-1",
    "changesetId": "c-1",
    "versionSha": "abc",
    "status": "success"
  },
  "mode": "automatic",
  "versionCount": 2,
  "metricsSchema": [
    {
      "metricId": "m-time",
      "source": "runner",
      "higherIsBetter": false,
      "importance": "high"
    }
  ],
  "nextSteps": {
    "options": [
      {
        "action": "continue_run",
        "additionalVersions": 3,
        "prompt": "go on"
      },
      null
    ],
    "selected": 0
  },
  "createdAt": "2026-11-02T14:03:09+01:00"
}
)");
}

TEST(ConvertDiscoveryRun, SparseRecordAndAbsentAnswers) {
  auto run = convertDiscoveryRun(wire<strell::DiscoveryRunResponse>(
      R"({"id": "r", "projectId": "p", "userId": "u", "status": "created",
          "taskDescription": "", "numVersions": 10, "createdAt": null})"));
  ASSERT_TRUE(run);
  // Required text is written even when empty, as with taskDescription, and nextSteps is written as
  // null when the service sent none. The other optional members, including the null createdAt,
  // leave no trace.
  EXPECT_EQ(doc(*run), R"({
  "id": "r",
  "projectId": "p",
  "userId": "u",
  "status": "created",
  "taskDescription": "",
  "numVersions": 10,
  "nextSteps": null
}
)");
  // The typed empty optional selects the overload that passes absence on, so no run comes back
  // instead of a blank one.
  EXPECT_FALSE(convertDiscoveryRun(std::optional<strell::DiscoveryRunResponse>()));
  // An absent page still gives a complete page object: docs is an empty array, not null, and the
  // counters are zero, so readers of a list need no special case.
  EXPECT_EQ(doc(convertDiscoveryRunList(std::nullopt)), R"({
  "docs": [],
  "totalDocs": 0,
  "limit": 0,
  "totalPages": 0,
  "page": 0,
  "hasPrevPage": false,
  "hasNextPage": false
}
)");
}

TEST(ConvertDispatch, BaselineAndVersionExecutions) {
  auto baseline = discoveryBaselineDispatchFrom(wire<strell::DiscoveryBaselineExecution>(
      R"({"runId": "r", "dispatched": false, "processId": "proc-1", "validationId": null})"));
  EXPECT_EQ(doc(baseline), R"({
  "processId": "proc-1",
  "runId": "r",
  "dispatched": true
}
)");
  // Without an answer no member is written, not even dispatched, so the output is a bare object
  // followed by the encoder's newline.
  EXPECT_EQ(doc(discoveryBaselineDispatchFrom(std::nullopt)), "{}\n");

  // The version execution answers with a free-form object, so the input includes a member of the
  // wrong type, the numeric versionId, and one of an unknown name, extra.
  auto answer = runtime::JSONValue::Parse(
      R"({"processId": "proc-2", "runId": "r", "versionId": 7, "taskName": "execute", "extra": "x"})");
  ASSERT_TRUE(answer.ok());
  std::map<std::string, runtime::JSONValue> members;
  // Rebuilds the top-level members as the map the converter takes, each value wrapped on its own.
  for (auto& [k, v] : answer->Json().items()) members[k] = runtime::JSONValue(v);
  // Only text under a known name survives: versionId is dropped because 7 is a number and is not
  // turned into "7", and extra because the dispatch has no such member.
  EXPECT_EQ(doc(discoveryDispatchFrom(members)), R"({
  "processId": "proc-2",
  "runId": "r",
  "taskName": "execute"
}
)");
}

TEST(ConvertDiscoveryVersion, MetricValuesAndCounts) {
  // metricValues holds one value of each kind that matters here: a fraction, an integer, text,
  // null and an object.
  auto v = convertDiscoveryVersion(wire<strell::DiscoveryVersionResponse>(R"({
    "id": "v-1", "discoveryRunId": "r", "versionNumber": 3, "lifecycle": "completed",
    "executionStatus": "success", "fitnessScore": 0.25, "scoreState": null,
    "experimentId": "e-1", "createdBy": "agent", "sourceVersionId": "dropped",
    "metricValues": {"m-time": 1.5, "m-note": "fast", "m-none": null, "m-obj": {"a": 1}, "m-int": 4},
    "totalAdditions": 10, "filesDeleted": null,
    "createdAt": "2026-11-02T13:03:09Z"
  })"));
  ASSERT_TRUE(v);
  // Only the numeric metric values remain, 1.5 and 4, and they come out ordered by key, m-int
  // before m-time, whatever order the service used. The change counts behave differently from
  // other optional members: those absent or null are written as null, while the null scoreState is
  // left out.
  EXPECT_EQ(doc(*v), R"({
  "id": "v-1",
  "discoveryRunId": "r",
  "versionNumber": 3,
  "lifecycle": "completed",
  "executionStatus": "success",
  "fitnessScore": 0.25,
  "experimentId": "e-1",
  "createdBy": "agent",
  "metricValues": {
    "m-int": 4,
    "m-time": 1.5
  },
  "totalAdditions": 10,
  "totalDeletions": null,
  "filesAdded": null,
  "filesModified": null,
  "filesDeleted": null,
  "createdAt": "2026-11-02T13:03:09Z"
}
)");
  // With no metricValues from the service the member is missing altogether, not an empty object.
  // The search is for the bare word, so it would also catch a null.
  auto bare = convertDiscoveryVersion(wire<strell::DiscoveryVersionResponse>(
      R"({"id": "v", "discoveryRunId": "r", "versionNumber": 1, "lifecycle": "generating",
          "executionStatus": "pending", "experimentId": ""})"));
  EXPECT_EQ(doc(*bare).find("metricValues"), std::string::npos);
}

TEST(ConvertDiscoveryExperiment, NumberZeroAndReviewNotes) {
  // Zero appears twice on purpose, as number and as versionCount, because the two are treated
  // differently in the output.
  auto e = convertDiscoveryExperiment(wire<strell::DiscoveryExperimentResponse>(R"({
    "id": "e-1", "discoveryRunId": "r", "number": 0, "displayId": "", "title": "Cache",
    "hypothesis": "less work", "status": "waiting_for_approval", "conclusion": null,
    "metricFocus": ["m-time"], "confidence": 0.5,
    "reviewNotes": [{"model": "m1", "confidence": 0.9, "critique": "ok"},
                    {"model": "m2", "confidence": null, "critique": null}],
    "reviewSummary": {"dropped": true}, "versionCount": 0
  })"));
  ASSERT_TRUE(e);
  // A number of 0 and an empty displayId are left out, but a versionCount of 0 is kept as a real
  // count. A review note without confidence or critique keeps its place in the list with just its
  // model.
  EXPECT_EQ(doc(*e), R"({
  "id": "e-1",
  "discoveryRunId": "r",
  "title": "Cache",
  "hypothesis": "less work",
  "status": "waiting_for_approval",
  "metricFocus": [
    "m-time"
  ],
  "confidence": 0.5,
  "reviewNotes": [
    {
      "model": "m1",
      "confidence": 0.9,
      "critique": "ok"
    },
    {
      "model": "m2"
    }
  ],
  "versionCount": 0
}
)");
}

TEST(ConvertMetricComparison, PivotColumnsRowsAndCells) {
  // Two columns share the ID m-time with different names and aggregators, and the second row has a
  // cell for m-gone, which no column describes. That row also lacks a sha and the isBaseline flag.
  auto pivot = wire<strell::MetricPivotResponse>(R"({
    "rowsBy": "changeset",
    "baseline": {"changesetId": "c-0", "versionSha": "base-sha"},
    "metrics": [
      {"metricId": "m-time", "name": "old name", "aggregator": "mean", "higherIsBetter": false},
      {"metricId": "m-mem", "name": "memory", "unit": "MiB", "aggregator": "max", "higherIsBetter": false},
      {"metricId": "m-time", "name": "wall time", "unit": null, "aggregator": "median", "higherIsBetter": false}
    ],
    "rows": [
      {"versionSha": "base-sha", "isBaseline": true, "runnerNames": ["gpu-box"], "groupIds": ["g0"],
       "changesetName": "dropped", "createdAt": "2026-11-02T13:03:09Z",
       "cells": [{"metricId": "m-time", "aggregator": "median", "value": 2, "mean": 2.1, "std": 0.1,
                  "min": 1.9, "max": 2.3, "count": 5, "observationCount": 5, "groupIds": ["g0"]}]},
      {"versionSha": null, "versionNumber": 1, "fitnessScore": 0.4,
       "overallVerdict": {"verdict": "better", "ciLo": 1.5, "ciHi": null, "provisional": true},
       "cells": [{"metricId": "m-gone", "aggregator": "mean", "value": 1, "mean": 1, "min": 1,
                  "max": 1, "count": 1, "observationCount": 1, "improvementPct": 12.5,
                  "improvementCiLo": 2, "improvementCiHi": 20, "verdict": "better",
                  "recommendedReadings": 8, "recommendedReadingsReason": "too_small",
                  "spreadPct": 3, "referenceReadings": 5, "improvementSe": 9}]}
    ]
  })");
  // The baseline sha is read from the pivot first and handed in separately; the converter takes it
  // as an argument.
  MetricComparison c = convertMetricComparison(pivot, pivotBaselineSha(pivot));
  // Both m-time columns are kept in order, and the cell gets its name from the later one, "wall
  // time". The m-gone cell is not lost but has an empty name. In a cell, count becomes readings,
  // and improvementCiLo and improvementCiHi become the low and high percentages, here 2 and 20.
  // Missing statistics and comparison members are written as null, whereas a missing unit or
  // groupIds is left out. The null sha becomes empty text, the missing flag false, and
  // improvementSe has no counterpart.
  EXPECT_EQ(doc(c), R"({
  "baselineSha": "base-sha",
  "metrics": [
    {
      "id": "m-time",
      "name": "old name",
      "aggregator": "mean",
      "higherIsBetter": false
    },
    {
      "id": "m-mem",
      "name": "memory",
      "unit": "MiB",
      "aggregator": "max",
      "higherIsBetter": false
    },
    {
      "id": "m-time",
      "name": "wall time",
      "aggregator": "median",
      "higherIsBetter": false
    }
  ],
  "versions": [
    {
      "sha": "base-sha",
      "isBaseline": true,
      "runnerNames": [
        "gpu-box"
      ],
      "groupIds": [
        "g0"
      ],
      "metrics": [
        {
          "metricId": "m-time",
          "name": "wall time",
          "value": 2,
          "readings": 5,
          "aggregator": "median",
          "mean": 2.1,
          "min": 1.9,
          "max": 2.3,
          "observationCount": 5,
          "std": 0.1,
          "ste": null,
          "groupIds": [
            "g0"
          ],
          "improvementPct": null,
          "improvementLowPct": null,
          "improvementHighPct": null,
          "verdict": null,
          "recommendedReadings": null,
          "recommendedReadingsReason": null,
          "spreadPct": null,
          "referenceReadings": null
        }
      ]
    },
    {
      "sha": "",
      "isBaseline": false,
      "metrics": [
        {
          "metricId": "m-gone",
          "name": "",
          "value": 1,
          "readings": 1,
          "aggregator": "mean",
          "mean": 1,
          "min": 1,
          "max": 1,
          "observationCount": 1,
          "std": null,
          "ste": null,
          "improvementPct": 12.5,
          "improvementLowPct": 2,
          "improvementHighPct": 20,
          "verdict": "better",
          "recommendedReadings": 8,
          "recommendedReadingsReason": "too_small",
          "spreadPct": 3,
          "referenceReadings": 5
        }
      ],
      "versionNumber": 1,
      "fitnessScore": 0.4,
      "overallVerdict": {
        "verdict": "better",
        "improvementLowPct": 1.5,
        "improvementHighPct": null,
        "provisional": true
      }
    }
  ]
}
)");
  // Both lists are present and empty without a pivot, and an empty baseline sha is not written.
  EXPECT_EQ(doc(convertMetricComparison(std::nullopt, "")), R"({
  "metrics": [],
  "versions": []
}
)");
  // The given sha is kept even when there is no pivot to compare.
  EXPECT_EQ(convertMetricComparison(std::nullopt, "abc").BaselineSha, "abc");
}

TEST(ConvertContext, SkillWithoutOptionalMembers) {
  AgentSkill s = convertSkill(wire<strell::SkillResponse>(
      R"({"id": "s-1", "name": "go-style", "file": "skills/go-style.md", "description": null,
          "body": "# Go", "enabled": false, "source": "user", "descriptorTokens": 0,
          "bodyTokens": 0})"));
  // Only the null description disappears. The false enabled and the zero token counts are written,
  // so a disabled or empty skill still shows its full state.
  EXPECT_EQ(doc(s), R"({
  "id": "s-1",
  "name": "go-style",
  "file": "skills/go-style.md",
  "body": "# Go",
  "enabled": false,
  "source": "user",
  "descriptorTokens": 0,
  "bodyTokens": 0
}
)");
  ContextUsage u = convertContextUsage(wire<strell::ContextSystemSizeResponse>(
      R"({"estimatedTokens": 1000, "charCount": 4000, "skillCount": 2, "tokenLimit": 4000,
          "proportionUsed": 0.25})"));
  // Exact comparison works here because 0.25 has an exact binary form; a value such as 0.1 read
  // through a narrower type would not compare equal.
  EXPECT_EQ(u.ProportionUsed, 0.25);
  // Absent instructions read as disabled and empty, with every member still present.
  EXPECT_EQ(doc(convertAgentInstructions(std::nullopt)), R"({
  "body": "",
  "enabled": false,
  "charCount": 0,
  "estimatedTokens": 0
}
)");
}

TEST(ConvertPlatform, TimesOfLogsAndProcesses) {
  // Platform log times follow a different rule from the rest of the conversions, so the input has
  // an offset, a fraction with a trailing zero, and a second entry with no fraction.
  PlatformLogsPage page = convertPlatformLogs(wire<strell::PlatformLogsResponse>(R"({
    "entries": [{"timestamp": "2026-11-02T14:03:09.120+01:00", "line": "a", "level": "info",
                 "labels": {"pod": "x"}},
                {"timestamp": "2026-11-02T14:03:10+01:00", "line": "b"}],
    "count": 2, "nextCursor": null})"));
  // These times are moved to UTC and keep their fraction without trailing zeros:
  // 14:03:09.120+01:00 becomes 13:03:09.12Z. Labels, the missing level and the null cursor are
  // left out.
  EXPECT_EQ(doc(page), R"({
  "entries": [
    {
      "timestamp": "2026-11-02T13:03:09.12Z",
      "level": "info",
      "line": "a"
    },
    {
      "timestamp": "2026-11-02T13:03:10Z",
      "line": "b"
    }
  ],
  "count": 2
}
)");
  auto logs = logEntriesFromGroup(wire<strell::LogGroupResponse>(
      R"({"logs": [{"id": "l", "logGroupId": "g", "message": "built", "level": "info",
                    "timestamp": "2026-11-02T14:03:09.5+01:00"}]})"));
  // Guards the index below, which would read past the end of an empty vector.
  ASSERT_EQ(logs.size(), 1u);
  // Entries of a log group use whole seconds in the service's own offset, so .5 is cut off and
  // +01:00 stays, unlike the platform log times above.
  EXPECT_EQ(logs[0].Timestamp, "2026-11-02T14:03:09+01:00");

  // Has no progress members, as the counterpart to the record below that reports a progress of 0.
  // The service's type is carried as taskType in both.
  ProcessStatus without = convertProcessStatus(wire<strell::ProcessStatusResponse>(
      R"({"id": "p", "type": "validation", "status": "running"})"));
  EXPECT_EQ(doc(without), R"({
  "id": "p",
  "status": "running",
  "taskType": "validation"
}
)");
  ProcessStatus with = convertProcessStatus(wire<strell::ProcessStatusResponse>(
      R"({"id": "p", "type": "validation", "progress": 0, "executor": "temporal",
          "progressDetails": {"z": null, "a": {"done": 1}}, "logId": null})"));
  // A progress of 0 is written because it was sent, where the record above shows nothing. The
  // missing status becomes empty text and the null logId is dropped. Inside progressDetails the
  // values pass through unchanged, nested objects and nulls included, with keys in sorted order.
  EXPECT_EQ(doc(with), R"({
  "id": "p",
  "status": "",
  "taskType": "validation",
  "executor": "temporal",
  "progress": 0,
  "progressDetails": {
    "a": {
      "done": 1
    },
    "z": null
  }
}
)");
}

}  // namespace
}  // namespace corvane
