#pragma once

// The pieces of `config set` and `config edit` that do not print: the keys
// the CLI reads, the checks of a value, the writer and the file template.

#include <map>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace commands {

// The keys `config set` accepts, each with the rule its value errors quote.
const std::map<std::string, std::string>& configKeys();

lib::base::Status validateConfigKey(std::string_view key);
lib::base::Status validateConfigValue(std::string_view key, std::string_view value);

// The file `config` reads and writes: --config when given, else the selected
// environment's file.
std::string getEnvPath();
// getEnvPath for a writer: ConfigDirError without a configuration folder,
// and the name rule's error for an environment name env add would refuse.
lib::base::Result<std::string> writablePath();

// Sets key=value in the settings file (creating it from the template first),
// replacing every line of the key in place or appending one.
lib::base::Status setConfigValue(std::string_view key, std::string_view value);

// The commented template of a new settings file.
std::string envTemplate();
// Writes the template to getEnvPath(), making its folder.
lib::base::Status createEnvFromExample();

// The first four bytes, "****" and the last four for texts longer than 8
// bytes; "****" otherwise.
std::string maskToken(std::string_view s);
// What `config set` shows of a value: the API key masked, others as given.
std::string displayConfigValue(std::string_view key, std::string_view value);

}  // namespace commands
