#pragma once

// How a record declares its JSON form, once, beside its members.
//
// A record gives itself a `JSONFields` member template that names each
// member in declared order with its JSON name and flags:
//
//   struct PaginatedProjects {
//     std::vector<Project> Docs;
//     int64_t Page = 0;
//     int64_t TotalDocs = 0;
//     std::string Cursor;
//     std::optional<std::vector<std::string>> Tags;  // absent (null) or a list
//
//     template <class F>
//     void JSONFields(F& field) const {
//       field("docs", Docs, cliio::AbsentWhenEmpty);
//       field("page", Page);
//       field("totalDocs", TotalDocs);
//       field("cursor", Cursor, cliio::OmitEmpty);
//       field("tags", Tags);
//     }
//   };
//
// Members are written in the order `JSONFields` names them. Flags:
//   OmitEmpty        left out when false, 0, "", an empty list or map, an
//                    absent optional or pointer, or a null/empty JSON value
//                    (records themselves are never left out).
//   AbsentWhenEmpty  for a std::vector member: an empty list is the absent
//                    list and prints null. Without it an empty vector prints [].
// A std::optional<std::vector<T>> member carries the difference itself:
// nullopt is the absent list (null), an empty list prints [].
//
// EmitJSON (json.h) turns an absent list into [] at the top level and in the
// first member named "docs" of a top-level record (or of the record a
// top-level pointer or optional refers to); every other absent list stays
// null.
//
// Member types: bool, integers, float and double (NaN and the infinities
// fail), std::string and other text, std::optional<T>, std::shared_ptr<T>,
// std::unique_ptr<T> and pointers (absent: null), std::vector<T> (bytes as
// base64 text), std::map and std::unordered_map with text keys (keys in byte
// order), nlohmann::json (object keys in byte order), cliio::RawJSON,
// cliio::Object, other records with JSONFields, and any type with a member
// `void WriteJSON(lib::json::Writer&) const` for a form of its own.
//
// This header is light on purpose: records only need the flags.

namespace cliio {

enum JSONFlag : unsigned {
  NoFlags = 0,
  OmitEmpty = 1u << 0,
  AbsentWhenEmpty = 1u << 1,
};

}  // namespace cliio
