#pragma once

// A JSON object held exactly as the server sent it, for the members of
// facade records that pass service data through (a run's input data, an
// event's payload).

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace lib::json {
class Writer;
}

namespace corvane {

// A JSON object exactly as the server sent it (or nothing), read through
// accessors that give empty results for missing or mistyped members.
class JSONMap {
 public:
  JSONMap() = default;
  // An object is kept as it is; null (or any other JSON kind) is nothing.
  explicit JSONMap(const nlohmann::json& v);
  static JSONMap FromText(std::string_view json);  // nothing when it does not parse

  bool Absent() const { return v_ == nullptr; }
  // Nothing, or an object without members.
  bool empty() const;
  // The object; a null value when absent. Include <nlohmann/json.hpp> to use it.
  const nlohmann::json& JSON() const;
  // The member when it is a JSON string; empty text otherwise.
  std::string String(std::string_view key) const;

  // null when absent, else the object with its keys in byte order.
  void WriteJSON(lib::json::Writer& w) const;

 private:
  std::shared_ptr<const nlohmann::json> v_;
};

}  // namespace corvane
