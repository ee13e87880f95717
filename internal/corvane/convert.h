#pragma once

// The small helpers every conversion between generated wire records and the
// facade's own records shares: nullable and optional members to plain
// values, the page members, counts for 32-bit request members and the time
// forms of the records. Inside the facade only.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "clients/runtime/nullable.h"
#include "lib/base/time.h"

namespace corvane {

// The text of a nullable text or enumeration member; empty when absent or null.
template <class N>
requires requires(const N& n) {
  n.Get();
}
std::string textOf(const N& n) {
  const auto* v = n.Get();
  if (!v) return {};
  if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) {
    return *v;
  } else {
    return v->String();
  }
}

// The same, taken out of a member given up: a text is moved, not copied.
template <class N>
requires requires(N& n) {
  n.Get();
}
std::string textOf(N&& n) requires(!std::is_lvalue_reference_v<N>) {
  auto* v = n.Get();
  if (!v) return {};
  if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) {
    return std::move(*v);
  } else {
    return v->String();
  }
}

// The text of an optional text or enumeration member; empty when absent.
template <class E>
std::string textOf(const std::optional<E>& e) {
  if (!e) return {};
  if constexpr (std::is_same_v<E, std::string>) {
    return *e;
  } else {
    return e->String();
  }
}

// A nullable text that stays absent when the server sent none (or null).
inline std::optional<std::string> optTextOf(const runtime::NullableString& v) {
  const std::string* s = v.Get();
  if (!s) return std::nullopt;
  return *s;
}

// The value of a nullable scalar member, widened; absent when absent or null.
template <class R, class N>
requires requires(const N& n) {
  n.Get();
}
std::optional<R> valueOf(const N& n) {
  const auto* v = n.Get();
  if (!v) return std::nullopt;
  return static_cast<R>(*v);
}

template <class R, class T>
std::optional<R> valueOf(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  return static_cast<R>(*v);
}

// An optional list; empty when absent.
template <class T>
std::vector<T> listOf(const std::optional<std::vector<T>>& v) {
  return v ? *v : std::vector<T>{};
}

// The converted answer of an operation; the empty record when it brought none.
template <class T, class In, class Convert>
T convertOrEmpty(const std::optional<In>& answer, Convert&& convert) {
  return answer ? convert(*answer) : T{};
}
// The same for an answer given up, which a conversion may take apart.
template <class T, class In, class Convert>
T convertOrEmpty(std::optional<In>&& answer, Convert&& convert) {
  return answer ? convert(std::move(*answer)) : T{};
}

// What a conversion gives, made where a list keeps it: emplace_back of one
// constructs the entry from the conversion's result in place, not a record
// moved in afterwards.
template <class F>
struct madeInPlace {
  F make;
  operator decltype(std::declval<F&>()())() { return make(); }  // NOLINT: implicit
};
template <class F>
madeInPlace(F) -> madeInPlace<F>;

// Each entry of an optional list converted, in order; empty when absent.
template <class T, class In, class Convert>
std::vector<T> convertEach(const std::optional<std::vector<In>>& list, Convert&& convert) {
  std::vector<T> out;
  if (!list) return out;
  out.reserve(list->size());
  for (const In& v : *list) {
    out.emplace_back(madeInPlace{[&] { return static_cast<T>(convert(v)); }});
  }
  return out;
}
// The same for a list given up: each entry is handed over to its conversion.
template <class T, class In, class Convert>
std::vector<T> convertEach(std::optional<std::vector<In>>&& list, Convert&& convert) {
  std::vector<T> out;
  if (!list) return out;
  out.reserve(list->size());
  for (In& v : *list) {
    out.emplace_back(madeInPlace{[&] { return static_cast<T>(convert(std::move(v))); }});
  }
  return out;
}

// The paging members of a generated page record copied into a facade page:
// each member the facade page has (an absent limit is 0).
template <class Out, class In>
void copyPageMembers(Out& out, const In& in) {
  out.TotalDocs = in.TotalDocs;
  out.Page = in.Page;
  out.TotalPages = in.TotalPages;
  if constexpr (requires { out.HasPrevPage; }) out.HasPrevPage = in.HasPrevPage;
  out.HasNextPage = in.HasNextPage;
  if constexpr (requires { out.Limit; }) out.Limit = in.Limit.value_or(0);
  if constexpr (requires { out.PagingCounter; }) out.PagingCounter = in.PagingCounter;
}

// A facade page from a generated page: its paging members and each doc
// converted.
template <class Page, class In, class Convert>
Page convertPage(const In& in, Convert&& convert) {
  Page out;
  copyPageMembers(out, in);
  out.Docs = convertEach<typename decltype(out.Docs)::value_type>(in.Docs, convert);
  return out;
}

// The same for a page given up, its docs handed over to their conversion.
template <class Page, class In, class Convert>
Page convertPage(In&& in, Convert&& convert) requires(!std::is_lvalue_reference_v<In>) {
  Page out;
  copyPageMembers(out, in);
  out.Docs = convertEach<typename decltype(out.Docs)::value_type>(std::move(in.Docs), convert);
  return out;
}

// As above; an absent page is an empty one.
template <class Page, class In, class Convert>
Page convertPage(const std::optional<In>& in, Convert&& convert) {
  return in ? convertPage<Page>(*in, convert) : Page{};
}

// A count of the facade as a 32-bit member of a request, held to that range.
int32_t toInt32(int64_t v);

// ---- time forms

// UTC, whole seconds, "Z" (the zero time gives 0001-01-01T00:00:00Z); empty
// outside RFC 3339's years.
std::string utcText(const lib::base::Time& t);
std::string utcText(const runtime::NullableTime& t);
// As utcText, but empty for the zero time.
std::string utcTextOrEmpty(const lib::base::Time& t);
// The time's own offset, whole seconds; empty for the zero time.
std::string serviceSeconds(const lib::base::Time& t);
std::string serviceSeconds(const runtime::NullableTime& t);
// UTC with the fraction of a second; empty when absent or null.
std::string utcNanoText(const runtime::NullableTime& t);

}  // namespace corvane
