#pragma once

// What the generated records' fuzz targets check (one target per client,
// generated with it): the same bytes decoded from the token tape and through
// the tree give the same record, compared through its JSON form, and the same
// first error. And the services' time rule as
// the reader applies it: a zone-less date-time gets "Z", nothing else changes.

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "clients/runtime/call.h"
#include "fuzz/check.h"

namespace fuzz {

// libFuzzer's entropic schedule counts every feature a run hits and looks
// each up among the rarest ones: over the hundreds of thousands of counters
// of a client's records (built at -O0) that bookkeeping costs several times
// the run itself (a profile shows 60-70% of the time in
// UpdateFeatureFrequency). These targets run without it; a flag given on the
// command line still wins, as it comes later.
inline void WithoutEntropic(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char flag[] = "-entropic=0";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + (args.empty() ? 0 : 1), flag);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
}

template <class T>
std::string JSONForm(const std::optional<T>& v) {
  if (!v) return "<absent>";
  lib::base::Result<std::string> text = runtime::Encode(*v);
  return text.ok() ? *text : "<cannot write: " + text.error().Text() + ">";
}

template <class T>
void Same(const char* what, const char* type, const lib::base::Status& a,
          const std::optional<T>& va, const lib::base::Status& b, const std::optional<T>& vb) {
  const std::string ta = a.ok() ? "" : a.error().Text(), tb = b.ok() ? "" : b.error().Text();
  Check(ta == tb, what, std::string(type) + " (error)\n" + ta + "\n" + tb);
  if (!a.ok()) return;
  const std::string ja = JSONForm(va), jb = JSONForm(vb);
  Check(ja == jb, what, std::string(type) + " (record)\n" + ja + "\n" + jb);
}

// One record type: the answer read from the token tape and through the tree.
// (A list of records inside a record is read through the tree element by
// element, each onto a tape of its own.)
template <class T>
void Record(std::string_view body, const char* type) {
  std::optional<T> tape, tree;
  const lib::base::Status a = runtime::DecodeFromTape(tape, body);
  const lib::base::Status b = runtime::DecodeFromTree(tree, body);
  Same("the tape and the tree read otherwise", type, a, tape, b, tree);
}

// Walks the plain and the mended DOM side by side.
inline void SameButZones(const nlohmann::json& plain, const nlohmann::json& fixed,
                         std::string_view body) {
  Check(plain.type() == fixed.type(), "mending times changed a value's kind");
  if (plain.is_string()) {
    const std::string& p = plain.get_ref<const std::string&>();
    const std::string& f = fixed.get_ref<const std::string&>();
    if (f == p) {
      // A zone-less time written plainly in the text is mended: the services'
      // shape of one, with a capital T (a time RFC 3339 reads with a small t
      // is not theirs and stays).
      static const std::regex kZoneless(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?)");
      const bool zoneless = std::regex_match(p, kZoneless);
      const bool plainInText = body.find(":\"" + p + "\"") != std::string_view::npos ||
                               body.find("[\"" + p + "\"") != std::string_view::npos;
      Check(!zoneless || !plainInText, "a zone-less time was not mended", p);
      return;
    }
    Check(f == p + "Z", "mending a time changed more than its zone", p + "\n" + f);
    Check(!lib::base::ParseRFC3339(p).ok(), "a time with a zone got another", p);
    auto service = runtime::ParseServiceTime(p);
    auto mended = lib::base::ParseRFC3339(f);
    Check(service.ok() == mended.ok() && (!service.ok() || *service == *mended),
          "the service time rule and the mended text disagree", p);
    return;
  }
  if (plain.is_object()) {
    if (plain.size() != fixed.size()) return;  // two keys mended into one
    for (const auto& [k, v] : plain.items()) {
      auto q = fixed.find(k + std::string(runtime::ZoneSuffix(k)));
      if (q == fixed.end()) q = fixed.find(k);  // a key with escapes stays as it is
      Check(q != fixed.end(), "mending times lost a key", k);
      SameButZones(v, *q, body);
    }
    return;
  }
  if (plain.is_array()) {
    Check(plain.size() == fixed.size(), "mending times changed a list's size");
    for (size_t i = 0; i < plain.size(); ++i) SameButZones(plain[i], fixed[i], body);
    return;
  }
  Check(plain == fixed, "mending times changed a scalar");
}

inline void ServiceTimes(std::string_view body) {
  auto plain = runtime::ParseForRead(body, false);
  auto fixed = runtime::ParseForRead(body, true);
  // The mended text is longer, so only it may be refused as too large.
  if (!plain.ok()) {
    Check(!fixed.ok(), "mending times made a broken text read");
    return;
  }
  if (!fixed.ok()) return;
  auto p = lib::json::Resolve(*plain);
  auto f = lib::json::Resolve(*fixed);
  Check(p.ok() == f.ok(), "mending times changed whether the lists resolve");
  if (p.ok()) SameButZones(*p, *f, body);

  // The time rule alone: an error never quotes the text; a time read is
  // read again from its own RFC 3339 form.
  auto t = runtime::ParseServiceTime(std::string(body) + std::string(kSecret));
  if (!t.ok()) CheckNoSecret(t.error().Text());
  if (auto u = runtime::ParseServiceTime(body); u.ok()) {
    if (auto written = u->FormatRFC3339Nano(); written.ok()) {
      auto again = lib::base::ParseRFC3339(*written);
      Check(again.ok() && again->Equal(*u), "a service time does not read back", *written);
    }
  }
}

}  // namespace fuzz
