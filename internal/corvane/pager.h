#pragma once

// `--all` over any paged list: every page fetched and combined into one.
//
//   auto all = TRY(corvane::FetchAllPages<corvane::PaginatedProjects>(
//       [&](int64_t page) { params.Page = page; return svc->Strell->ListProjects(ctx, params); }));
//
// The first request asks for page 1; each further one for the last answer's
// page plus one (same page size and filters: the caller's closure keeps
// them), while the answer reports a next page and brought entries. The
// entries are appended in order; the combined record reports page 1 of 1
// (0 pages when a project or changeset list holds nothing), no previous or
// next page, its size as the page size and the first answer's total count.
//
// A service's paging is not trusted to end: every walk of the program (page
// numbers or cursors) goes through a PageWalk, which stops with an error on
// what proves a loop: a page number that comes again on a page adding
// nothing new, a cursor that comes again, several
// pages in a row that bring only entries already read, or more than
// kMaxWalkEntries entries or kMaxWalkPages pages. One page of repeats alone
// proves nothing (a list that grows while it is read shifts its entries
// onto later pages) and is kept as it came.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/base/result.h"

namespace corvane {

inline constexpr size_t kMaxWalkEntries = 100000;
inline constexpr int64_t kMaxWalkPages = 10000;

// The text of an ID member: a text, or an optional or nullable one.
template <class M>
std::string IDText(const M& m) {
  if constexpr (requires { std::string(m); })
    return std::string(m);
  else if constexpr (requires {
                       m.has_value();
                       std::string(*m);
                     })
    return m.has_value() ? std::string(*m) : std::string();
  else if constexpr (requires {
                       m.Get();
                       std::string(*m.Get());
                     })
    return m.Get() ? std::string(*m.Get()) : std::string();
  else
    return {};
}

// What identifies an entry of a page, for telling a repeated page: its ID,
// whatever the record calls it (facade records `ID`, generated ones `Id`).
// Empty: the entry cannot be told apart.
template <class D>
std::string EntryKey(const D& d) {
  if constexpr (requires { d.ID; })
    return IDText(d.ID);
  else if constexpr (requires { d.Id; })
    return IDText(d.Id);
  else if constexpr (requires { d.id; })
    return IDText(d.id);
  else
    return {};
}

// A set of 64-bit hashes in one flat table (open addressing, linear
// probing): eight bytes a slot, at most three quarters full, where a node
// set spends some forty bytes an entry.
class HashSet64 {
 public:
  // Whether `h` was new.
  bool Insert(uint64_t h) {
    if (h == 0) h = 1;  // 0 marks a free slot
    if (4 * (size_ + 1) > 3 * slots_.size()) Grow();
    if (!Place(slots_, h)) return false;
    ++size_;
    return true;
  }
  size_t size() const { return size_; }

 private:
  static bool Place(std::vector<uint64_t>& slots, uint64_t h) {
    const size_t mask = slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      if (slots[i] == h) return false;
      if (slots[i] == 0) {
        slots[i] = h;
        return true;
      }
    }
  }
  void Grow() {
    std::vector<uint64_t> bigger(slots_.empty() ? 64 : 2 * slots_.size(), 0);
    for (uint64_t h : slots_) {
      if (h != 0) Place(bigger, h);
    }
    slots_ = std::move(bigger);
  }

  std::vector<uint64_t> slots_;
  size_t size_ = 0;
};

// Pages in a row that bring nothing new before a walk counts as a loop.
inline constexpr int64_t kMaxStalePages = 3;

// The guard of one walk over pages.
class PageWalk {
 public:
  // `what` names the listing in the errors ("log lines", "chat events").
  // A walk that hands each page on instead of holding them (an export)
  // may lift the cap on entries; the cap on pages stays.
  explicit PageWalk(std::string what = "entries", size_t maxEntries = kMaxWalkEntries)
      : what_(std::move(what)), maxEntries_(maxEntries) {}

  // One page more: its number (0 when the walk is not numbered), its cursor
  // (empty when it has none), the keys of its entries (EntryKey).
  lib::base::Status Page(int64_t number, std::string_view cursor,
                         const std::vector<std::string>& keys) {
    ++pages_;
    entries_ += keys.size();
    bool known = false, fresh = false;
    for (const std::string& k : keys) {
      if (k.empty()) continue;
      known = true;
      if (seen_.Insert(std::hash<std::string_view>{}(k))) fresh = true;
    }
    // A number that comes again on a page of new entries is a service that
    // numbers its pages wrongly, not a loop; one whose page adds nothing (or
    // whose entries cannot be told apart) is.
    if (number > 0 && !numbers_.insert(number).second && !fresh) {
      return Stop(lib::base::Sprintf("the service sent page %d again", number));
    }
    if (!cursor.empty() && !cursors_.emplace(cursor).second) {
      return Stop("the service sent the same cursor again");
    }
    stale_ = known && !fresh && pages_ > 1 ? stale_ + 1 : 0;
    if (stale_ >= kMaxStalePages) {
      return Stop(lib::base::Sprintf("pages %d to %d repeat %s already read", pages_ - stale_ + 1,
                                     pages_, what_));
    }
    if (entries_ > maxEntries_) {
      return Stop(
          lib::base::Sprintf("more than %d %s, the most one listing reads", maxEntries_, what_));
    }
    if (pages_ > kMaxWalkPages) {
      return Stop(
          lib::base::Sprintf("more than %d pages, the most one listing reads", kMaxWalkPages));
    }
    return lib::base::Ok();
  }

  // The same, with the keys taken from the page's records.
  template <class D>
  lib::base::Status Page(int64_t number, std::string_view cursor, const std::vector<D>& docs) {
    std::vector<std::string> keys;
    keys.reserve(docs.size());
    for (const D& d : docs) keys.push_back(EntryKey(d));
    return Page(number, cursor, keys);
  }

  int64_t Pages() const { return pages_; }

 private:
  static lib::base::Error Stop(const std::string& why) {
    return lib::base::Errorf("stopped reading pages: %s", why);
  }

  std::string what_;
  size_t maxEntries_;
  int64_t pages_ = 0;
  int64_t stale_ = 0;  // the pages in a row just read that brought nothing new
  size_t entries_ = 0;
  std::unordered_set<int64_t> numbers_;
  std::unordered_set<std::string> cursors_;
  // The entries read, by a 64-bit hash of their keys: a walk of 100,000
  // entries holds 100,000 numbers (1 MiB), not their texts. A page counts
  // as a repeat only when every key of it matches, so only collisions on
  // every key of a page could end a walk that moves on.
  HashSet64 seen_;
};

// Whether an empty combined list counts no pages (the project and
// changeset lists say so) rather than one.
template <class R>
constexpr bool NoPagesWhenEmpty() {
  if constexpr (requires { R::kNoPagesWhenEmpty; })
    return R::kNoPagesWhenEmpty;
  else
    return false;
}

// Rewrites the paging members of a combined record as one page.
template <class R>
void MarkSinglePage(R& r) {
  r.Page = 1;
  r.TotalPages = r.Docs.empty() && NoPagesWhenEmpty<R>() ? 0 : 1;
  r.HasNextPage = false;
  if constexpr (requires { r.HasPrevPage; }) r.HasPrevPage = false;
  if constexpr (requires { r.Limit; }) r.Limit = static_cast<int64_t>(r.Docs.size());
  if constexpr (requires { r.PagingCounter; }) r.PagingCounter = 1;
  if constexpr (requires { r.PrevPage.reset(); }) r.PrevPage.reset();
  if constexpr (requires { r.NextPage.reset(); }) r.NextPage.reset();
}

// fetch(page) -> Result<R>. A failed page ends the walk with its error.
template <class R, class Fetch>
lib::base::Result<R> FetchAllPages(Fetch&& fetch) {
  PageWalk walk;
  lib::base::Result<R> first = fetch(int64_t{1});
  if (!first.ok()) return first.error();
  R all = std::move(*first);
  if constexpr (requires { all.TotalDocs; }) {
    // The count the service gives sizes the list once, instead of moving
    // every entry each time it grows; it is a hint only, bounded by the
    // most a walk reads.
    const auto hint = static_cast<size_t>(
        std::clamp<int64_t>(all.TotalDocs, 0, static_cast<int64_t>(kMaxWalkEntries)));
    if (hint > all.Docs.size()) all.Docs.reserve(hint);
  }
  int64_t page = all.Page > 0 ? all.Page : 1;
  TRY(walk.Page(page, "", all.Docs));
  bool more = all.HasNextPage && !all.Docs.empty();
  while (more) {
    int64_t asked = page + 1;
    lib::base::Result<R> next = fetch(asked);
    if (!next.ok()) return next.error();
    // Never back: a page that says an earlier number is still the one asked.
    const int64_t reported = next->Page > 0 ? next->Page : asked;
    TRY(walk.Page(reported, "", next->Docs));
    page = std::max(reported, asked);
    more = next->HasNextPage && !next->Docs.empty();
    for (auto& d : next->Docs) all.Docs.push_back(std::move(d));
  }
  MarkSinglePage(all);
  return all;
}

}  // namespace corvane
