#pragma once

// Inside the BackendClient sources only: the generated client it calls, the
// conversions' small helpers, the facade's own event-feed records, and the
// decision functions of cards and model choice (declared here so that
// their tests reach them).

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/corvane/client.h"
#include "clients/corvane/model_credentials.h"
#include "clients/runtime/nullable.h"
#include "internal/corvane/backend/client.h"
#include "internal/corvane/backend_chat.h"
#include "internal/corvane/backend_models.h"
#include "internal/corvane/convert.h"
#include "lib/base/result.h"
#include "lib/base/time.h"

namespace corvane {

struct BackendClient::generatedAPI {
  std::once_flag once;
  std::shared_ptr<corvaneapi::APIClient> client;
};

// Sets a nullable text member of a request when the value is not empty.
void setIfNotEmpty(runtime::NullableString& member, const std::string& v);
// Whether the text is a UUID in one of its written forms.
bool isUUID(std::string_view s);

// ---- the chat event feed, read as plain JSON

struct chatEventDoc {
  std::string eventId;
  std::string type;
  std::string agentRunId;
  AgentEventPayload payload;
  std::string timestamp;  // null reads as empty
};

struct chatEventPage {
  std::vector<chatEventDoc> docs;
  std::string nextCursor;  // the next, older page
  bool hasMore = false;
};
lib::base::Result<chatEventPage> decodeChatEventPage(std::string_view body);

struct interruptSubject {
  std::string id;
  std::string displayId;
  std::string name;
};

// One event of the card read: only what the card needs.
struct cardEvent {
  std::string type;
  std::string id;  // payload.id
  std::string finishReason;
  std::string interruptType;  // payload.data...
  std::string originalMarkdown;
  std::string modifiedMarkdown;
  std::vector<InterruptQuestion> questions;
  std::vector<interruptSubject> subjects;  // the list the card's kind declares
};
lib::base::Result<std::vector<cardEvent>> decodeCardPage(std::string_view body);

// What the newest events say about the card a chat waits on.
struct cardOutcome {
  std::optional<PendingInterrupt> card;
  bool settled = false;  // the last event is "session.end"
};
// The newest "interrupt.start" without an "interrupt.end" of its ID. When the
// last event is "session.end" expecting a card ("interrupt_pending") and none
// is open, fails with errInterruptMissing.
lib::base::Result<cardOutcome> findPendingInterrupt(const std::vector<cardEvent>& events);
// One line per subject: "<displayId> <name>", else the one that is there,
// else the ID.
std::vector<std::string> subjectNames(const std::vector<interruptSubject>& subjects);

// ---- model presets

// Every local model, then the high, medium and low tiers, then the rest;
// each ID once, labelled with the tiers it fills.
std::vector<ModelPreset> availableModels(const ModelPresets& p);
// The preset ID for a preset ID (any letter case) or an exact model name.
lib::base::Result<std::string> pickPresetModel(const std::vector<ModelPreset>& presets,
                                               const std::string& idOrType);
// At most 8 model names, the tiers' first, and "(+%d more)".
std::string summarisePresets(const std::vector<ModelPreset>& presets);
std::map<std::string, ModelPreset> modelsByID(const std::vector<ModelPreset>& presets);
std::vector<ModelGroup> presetsToGroups(const ModelPresets& p);
ModelPreferences presetsToPreferences(const ModelPresets& p);
GlobalDefaultModels presetsToGlobalDefaults(const ModelPresets& p);
std::vector<AIModel> presetsToAIModels(const ModelPresets& p);

// ---- profile credentials

// The user's credentials text as the typed record of its "type"; error
// texts name members and positions only, never the credentials' text.
lib::base::Result<corvaneapi::Credentials> parseCredentials(std::string_view credentialsJSON);

}  // namespace corvane
