#pragma once

// The page records of the facade's lists: one page of records with the
// service's paging members, in the member order each kind of list prints.

#include <cstdint>
#include <optional>
#include <vector>

#include "internal/cliio/record.h"

namespace corvane {

// The page description shared by the discovery lists.
struct PaginationInfo {
  int64_t TotalDocs = 0;
  int64_t Limit = 0;
  int64_t TotalPages = 0;
  int64_t Page = 0;
  bool HasPrevPage = false;
  bool HasNextPage = false;

  template <class F>
  void JSONFields(F& field) const {
    field("totalDocs", TotalDocs);
    field("limit", Limit);
    field("totalPages", TotalPages);
    field("page", Page);
    field("hasPrevPage", HasPrevPage);
    field("hasNextPage", HasNextPage);
  }
};

// A page of a discovery list: "docs" (always a list), then the members of
// PaginationInfo at the same level.
template <class T>
struct DiscoveryPage : PaginationInfo {
  std::vector<T> Docs;

  template <class F>
  void JSONFields(F& field) const {
    field("docs", Docs);
    PaginationInfo::JSONFields(field);
  }
};

// Projects and changesets: the docs in the service's order and the page
// members. PrevPage and NextPage are never filled.
template <class T>
struct PaginatedList {
  // An `--all` listing that finds nothing reports no pages.
  static constexpr bool kNoPagesWhenEmpty = true;

  std::vector<T> Docs;
  int64_t TotalDocs = 0;
  int64_t Limit = 0;  // 0 when the answer has none
  int64_t TotalPages = 0;
  bool HasPrevPage = false;
  bool HasNextPage = false;
  int64_t Page = 0;
  int64_t PagingCounter = 0;
  std::optional<int64_t> PrevPage;
  std::optional<int64_t> NextPage;

  template <class F>
  void JSONFields(F& field) const {
    field("docs", Docs);
    field("totalDocs", TotalDocs);
    field("limit", Limit);
    field("totalPages", TotalPages);
    field("hasPrevPage", HasPrevPage);
    field("hasNextPage", HasNextPage);
    field("page", Page);
    field("pagingCounter", PagingCounter);
    field("prevPage", PrevPage, cliio::OmitEmpty);
    field("nextPage", NextPage, cliio::OmitEmpty);
  }
};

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
