// Error values: texts, chains of causes, sentinel identity and payloads.

#include "lib/base/error.h"

namespace lib::base {

namespace {
// Errors are handles to shared, immutable nodes, and a handle without a node means no error. New
// and Wrap allocate a fresh node, whose address is the error's identity; Is and Join walk or build
// trees of them through Text and Causes.
const std::vector<Error>& NoCauses() {
  static const std::vector<Error> none;
  return none;
}
const std::string& NoText() {
  static const std::string none;
  return none;
}
}  // namespace

Error Error::New(std::string text) {
  auto d = std::make_shared<Data>();
  d->text = std::move(text);
  return Error(std::move(d));
}

Error Error::Wrap(std::string text, std::vector<Error> causes) {
  auto d = std::make_shared<Data>();
  d->text = std::move(text);
  for (auto& c : causes) {
    // Empty errors are dropped, so a walk over the causes meets real errors.
    if (c) d->causes.push_back(std::move(c));
  }
  return Error(std::move(d));
}

const std::string& Error::Text() const {
  return data_ ? data_->text : NoText();
}

const std::vector<Error>& Error::Causes() const {
  return data_ ? data_->causes : NoCauses();
}

bool Is(const Error& err, const Error& target) {
  // No error matches nothing but no error.
  if (!err || !target) return !err && !target;
  if (err == target) return true;
  for (const Error& c : err.Causes()) {
    if (Is(c, target)) return true;
  }
  return false;
}

Error Join(const std::vector<Error>& errs) {
  std::vector<Error> kept;
  std::string text;
  for (const Error& e : errs) {
    if (!e) continue;
    // Tests the list, not the text, so a first error with an empty text still gets its separator.
    if (!kept.empty()) text += '\n';
    text += e.Text();
    kept.push_back(e);
  }
  if (kept.empty()) return Error();
  return Error::Wrap(std::move(text), std::move(kept));
}

}  // namespace lib::base
