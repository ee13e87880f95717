#pragma once

// `--all` over any paged list: every page fetched and combined into one.
//
//   auto all = TRY(corvane::FetchAllPages<corvane::PaginatedProjects>(
//       [&](int64_t page) { params.Page = page; return svc->Strell->ListProjects(ctx, params); }));
//
// The first request asks for page 1; each further one for the last answer's
// page plus one (same page size and filters: the caller's closure keeps
// them), while the answer reports a next page and brought entries (a service
// that always reports a next page cannot make a command run for ever). The
// entries are appended in order; the combined record reports page 1 of 1
// (0 pages when there is nothing), no previous or next page, its size as the
// page size and the first answer's total count.

#include <cstdint>
#include <utility>

#include "lib/base/result.h"

namespace corvane {

// Rewrites the paging members of a combined record as one page.
template <class R>
void MarkSinglePage(R& r) {
  r.Page = 1;
  r.TotalPages = r.Docs.empty() ? 0 : 1;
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
  lib::base::Result<R> first = fetch(int64_t{1});
  if (!first.ok()) return first.error();
  R all = std::move(*first);
  bool more = all.HasNextPage && !all.Docs.empty();
  int64_t page = all.Page > 0 ? all.Page : 1;
  while (more) {
    int64_t asked = page + 1;
    lib::base::Result<R> next = fetch(asked);
    if (!next.ok()) return next.error();
    // Never step back: an answer that repeats an old page number still moves on.
    page = next->Page > asked ? next->Page : asked;
    more = next->HasNextPage && !next->Docs.empty();
    for (auto& d : next->Docs) all.Docs.push_back(std::move(d));
  }
  MarkSinglePage(all);
  return all;
}

}  // namespace corvane
