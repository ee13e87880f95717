#pragma once

// Reading zip archives held in memory or in a file (libzip, opened at the
// first archive).
//
//   ZipArchive zip = TRY(ZipArchive::Open(std::move(bytes)));
//   for (size_t i = 0; i < zip.Entries().size(); ++i) {
//     const ZipEntry& e = zip.Entries()[i];
//     if (e.isDir || e.isSymlink) continue;
//     std::string content = TRY(zip.Read(i, kLimit));
//   }
//
// Names are the raw bytes stored in the archive; callers check them before
// using them as paths. An archive is used from one thread at a time.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace lib::base {

struct ZipEntry {
  std::string name;   // as stored, unconverted
  uint64_t size = 0;  // uncompressed size as the directory records it
  uint64_t compressedSize = 0;
  uint16_t method = 0;     // 0 store, 8 deflate, ...
  uint32_t mode = 0;       // Unix mode from the external attributes; 0 when not made on Unix
  bool isDir = false;      // a name ending in '/', or a directory mode
  bool isSymlink = false;  // the Unix mode says S_IFLNK; the content is the link's target
  bool encrypted = false;  // its content needs a password
};

class ZipArchive {
 public:
  // Reads the archive's directory, each entry's local header checked
  // against it (its sizes, checksum, method and name), so an entry that
  // tells two stories is refused before any is read. Errors: "zip: not a
  // valid zip file" and "zip: " with libzip's reason ("zip: zip archive
  // inconsistent"; "zip: libzip could not be loaded: ..." when the library
  // is missing).
  static Result<ZipArchive> Open(std::string data);
  // The same for the archive in an open file, read from its start through a
  // descriptor of its own (the caller keeps and closes `fd`), so that a
  // large archive is never held in memory.
  static Result<ZipArchive> OpenFile(int fd);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // The entries in archive order.
  const std::vector<ZipEntry>& Entries() const;

  // The content of entry `index` (stored or deflated), checked against its
  // CRC ("zip: checksum error"); refused once it grows past `limit` bytes.
  Result<std::string> Read(size_t index,
                           uint64_t limit = std::numeric_limits<uint64_t>::max()) const;
  // The same content handed to `sink` a piece at a time (at most 64 KiB), so
  // a large entry is never held whole; a failure of `sink` ends the read and
  // is returned.
  Status ReadTo(size_t index, uint64_t limit,
                const std::function<Status(std::string_view)>& sink) const;

 private:
  struct Impl;
  explicit ZipArchive(std::unique_ptr<Impl> impl);
  using ReadAt = std::function<bool(uint64_t offset, size_t n, std::string& out)>;
  static Result<ZipArchive> ReadDirectory(std::unique_ptr<Impl> impl, uint64_t archiveSize,
                                          const ReadAt& read);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lib::base
