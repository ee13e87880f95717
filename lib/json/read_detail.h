#pragma once

// Private: what the DOM reader and the token tape share.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/json/reader.h"

namespace lib::json::detail {

// A string token's text without its quotes, escapes resolved (plain: none).
std::string Unquote(std::string_view body, bool plain);
// A number token's value as Parse keeps it: an integer that fits 64 bits as
// one, a float, or the digits of a whole number beyond 64 bits.
nlohmann::json NumberValue(std::string_view text, bool integer);
// How much the parsed form of a text may take, and the error past it.
std::size_t ReadBudget(std::size_t textBytes, const ParseOptions& o);
base::Error TooDenseError(std::size_t textBytes, std::size_t maxParsedBytes);
// Whether `count` records of `recordBytes` made from `textBytes` of text fit.
base::Status ListMemory(std::size_t count, std::size_t textBytes, std::size_t recordBytes,
                        std::string_view type, std::size_t maxBytes);

// The text a deferred element stands for, and the suffix rule it was read with.
struct DeferredText {
  std::string_view text;
  std::string_view (*suffix)(std::string_view);
};
std::optional<DeferredText> DeferredOf(const nlohmann::json& v);

}  // namespace lib::json::detail
