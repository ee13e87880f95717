#pragma once

// The page records of the main backend's lists: one page of records with
// the service's paging members, in the member order each kind of list
// prints.

#include <cstdint>
#include <vector>

#include "internal/cliio/record.h"

namespace corvane {

// Chats, plans and tasks.
template <class T>
struct PaginatedDocs {
  std::vector<T> Docs;
  int64_t TotalDocs = 0;
  int64_t Page = 0;
  int64_t TotalPages = 0;
  bool HasPrevPage = false;
  bool HasNextPage = false;

  template <class F>
  void JSONFields(F& field) const {
    field("docs", Docs);
    field("totalDocs", TotalDocs);
    field("page", Page);
    field("totalPages", TotalPages);
    field("hasPrevPage", HasPrevPage);
    field("hasNextPage", HasNextPage);
  }
};

// One page of issues, scans, syncs or rules.
template <class T>
struct PaginatedMaintain {
  std::vector<T> Docs;
  int64_t Page = 0;
  int64_t TotalPages = 0;
  int64_t TotalDocs = 0;
  bool HasNextPage = false;
  bool HasPrevPage = false;

  template <class F>
  void JSONFields(F& field) const {
    field("docs", Docs);
    field("page", Page);
    field("totalPages", TotalPages);
    field("totalDocs", TotalDocs);
    field("hasNextPage", HasNextPage);
    field("hasPrevPage", HasPrevPage);
  }
};

// Model profiles and registered models.
template <class T>
struct PaginatedLLM {
  std::vector<T> Docs;
  int64_t Page = 0;
  int64_t TotalPages = 0;
  int64_t TotalDocs = 0;
  bool HasNextPage = false;

  template <class F>
  void JSONFields(F& field) const {
    field("docs", Docs);
    field("page", Page);
    field("totalPages", TotalPages);
    field("totalDocs", TotalDocs);
    field("hasNextPage", HasNextPage);
  }
};

}  // namespace corvane
