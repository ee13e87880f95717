// Reading zip archives held in memory or in a file, over libzip opened at
// the first archive.

#include "lib/base/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "lib/base/dynlib.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace lib::base {

namespace {

// libzip and the compression libraries under it are opened at the first
// archive rather than linked, so that runs without one start without them.
#define LIB_BASE_ZIP_FUNCTIONS(X)     \
  X(zip_discard)                      \
  X(zip_error_code_zip)               \
  X(zip_error_init_with_code)         \
  X(zip_fdopen)                       \
  X(zip_error_fini)                   \
  X(zip_error_init)                   \
  X(zip_error_strerror)               \
  X(zip_fclose)                       \
  X(zip_file_get_error)               \
  X(zip_file_get_external_attributes) \
  X(zip_fopen_index)                  \
  X(zip_fread)                        \
  X(zip_get_error)                    \
  X(zip_get_name)                     \
  X(zip_get_num_entries)              \
  X(zip_open_from_source)             \
  X(zip_source_buffer_create)         \
  X(zip_source_free)                  \
  X(zip_stat_index)                   \
  X(zip_stat_init)

// One pointer for each function in the list above, typed from libzip's own header, so a call
// through it is checked like a direct one. The :: is needed because the member has the same name
// as the function. A newly used libzip function must be added to the list first.
struct ZipApi {
#define LIB_BASE_ZIP_MEMBER(name) decltype(&::name) name = nullptr;
  LIB_BASE_ZIP_FUNCTIONS(LIB_BASE_ZIP_MEMBER)
#undef LIB_BASE_ZIP_MEMBER
};

Result<const ZipApi*> LoadZip() {
  // The static is set up once, even with several threads arriving together, and its outcome is
  // kept: after a failed load every later call returns the same error without trying again. The
  // returned pointer stays good because it points into this static.
  static const Result<ZipApi> api = []() -> Result<ZipApi> {
    Result<SharedLibrary> lib = SharedLibrary::Open("libzip.so.4");
    if (!lib.ok()) return Error::New("zip: libzip could not be loaded: " + lib.error().Text());
    ZipApi out;
// Stops at the first symbol that does not resolve, so a ZipApi that is handed out has no null
// members.
#define LIB_BASE_ZIP_RESOLVE(name)                                             \
  if (Status s = lib->Resolve(#name, out.name); !s.ok()) {                     \
    return Error::New("zip: libzip could not be loaded: " + s.error().Text()); \
  }
    LIB_BASE_ZIP_FUNCTIONS(LIB_BASE_ZIP_RESOLVE)
#undef LIB_BASE_ZIP_RESOLVE
    return out;
  }();
  if (!api.ok()) return api.error();
  return &*api;
}

// Go's wording where there is one, libzip's reason otherwise.
Error ZipError(const ZipApi& z, zip_error_t* err) {
  switch (z.zip_error_code_zip(err)) {
    case ZIP_ER_NOZIP:
      return Error::New("zip: not a valid zip file");
    case ZIP_ER_CRC:
      return Error::New("zip: checksum error");
    case ZIP_ER_COMPNOTSUPP:
      return Error::New("zip: unsupported compression algorithm");
    default:
      break;
  }
  std::string text = z.zip_error_strerror(err);
  // Lowers a leading capital so that the reason reads on after the prefix: "Read error" becomes
  // "zip: read error".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return Error::New("zip: " + text);
}

constexpr uint32_t kDosDirectory = 0x10;

// Reads a little-endian number of up to four bytes, starting from the last one: 50 4b 01 02 gives
// 0x02014b50. It does not check bounds; callers make sure that at + bytes lies within b.
uint32_t Le(std::string_view b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Reads `n` bytes at `offset` of the archive; false when it cannot.
using ReadAt = std::function<bool(uint64_t offset, size_t n, std::string& out)>;

// The central directory's bytes, found from the end record (the zip64 one
// where the plain one cannot say); nothing where it cannot be read.
std::optional<std::string> CentralDirectory(uint64_t archiveSize, const ReadAt& read) {
  constexpr size_t kEnd = 22;  // the end-of-directory record without its comment
  if (archiveSize < kEnd) return std::nullopt;
  // The end record may be followed by a comment of up to 0xffff bytes, so it starts somewhere in
  // the last 22 + 65535 bytes. For an archive of 100000 bytes the tail starts at 34443; a shorter
  // archive may be read whole.
  const uint64_t tailStart = archiveSize > kEnd + 0xffff ? archiveSize - kEnd - 0xffff : 0;
  std::string tail;
  if (!read(tailStart, static_cast<size_t>(archiveSize - tailStart), tail)) return std::nullopt;
  // Searches backwards from the last place where a full 22-byte record still fits. The size check
  // above keeps this subtraction from wrapping.
  size_t end = tail.rfind("PK\x05\x06", tail.size() - kEnd, 4);
  if (end == std::string::npos || end + kEnd > tail.size()) return std::nullopt;
  uint64_t size = Le(tail, end + 12, 4), offset = Le(tail, end + 16, 4);
  // All ones in either field means that the value is kept in the zip64 record. The 20-byte locator
  // gives that record's offset at its byte 8, and the record holds the 64-bit size and offset at
  // bytes 40 and 48.
  if (size == 0xffffffff || offset == 0xffffffff) {
    // The zip64 locator stands just before the end record.
    if (end < 20 || Le(tail, end - 20, 4) != 0x07064b50) return std::nullopt;
    auto le64 = [](std::string_view b, size_t at) {
      return uint64_t{Le(b, at, 4)} | uint64_t{Le(b, at + 4, 4)} << 32;
    };
    std::string record;
    if (!read(le64(tail, end - 20 + 8), 56, record) || Le(record, 0, 4) != 0x06064b50) {
      return std::nullopt;
    }
    size = le64(record, 40);
    offset = le64(record, 48);
  }
  std::string dir;
  // Both numbers come from the archive. Testing the offset first keeps the subtraction from
  // wrapping, and comparing this way avoids a sum that could overflow.
  if (offset > archiveSize || size > archiveSize - offset) return std::nullopt;
  if (!read(offset, static_cast<size_t>(size), dir)) return std::nullopt;
  return dir;
}

// Walks a central directory's entries, giving each one's general-purpose
// flags and its name as stored, until `fn` returns false. False where an
// entry's name runs past the directory's end.
template <class Fn>
bool EachCentralEntry(const std::string& dir, Fn&& fn) {
  // An entry has 46 fixed bytes, then name, extra field and comment. The walk ends without an
  // error at the first place that does not hold a whole header with the entry signature.
  for (size_t at = 0; at + 46 <= dir.size() && Le(dir, at, 4) == 0x02014b50;) {
    const size_t nameLen = Le(dir, at + 28, 2), extra = Le(dir, at + 30, 2),
                 comment = Le(dir, at + 32, 2);
    if (at + 46 + nameLen > dir.size()) return false;
    // True here means only that `fn` stopped the walk, so a caller that stops early has to record
    // why itself.
    if (!fn(Le(dir, at + 8, 2), std::string_view(dir.data() + at + 46, nameLen))) return true;
    at += 46 + nameLen + extra + comment;
  }
  return true;
}

// Each entry's name as the central directory stores it, in its order.
std::optional<std::vector<std::string>> CentralNames(uint64_t archiveSize, const ReadAt& read) {
  std::optional<std::string> dir = CentralDirectory(archiveSize, read);
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  // All or nothing: a directory that breaks off inside a name gives no list, since ReadDirectory
  // matches these names to libzip's entries by position.
  const bool whole = EachCentralEntry(*dir, [&](uint32_t, std::string_view name) {
    names.emplace_back(name);
    return true;
  });
  if (!whole) return std::nullopt;
  return names;
}

// What libzip refuses as "file already exists" or "zip archive
// inconsistent" without naming the entry: a name the central directory
// holds twice, or a name flagged UTF-8 that holds a control character or
// is not UTF-8. Looked for only after a refusal; nothing when neither is
// found (or the directory cannot be walked), so libzip's reason stands.
std::optional<Error> NamedRefusal(uint64_t archiveSize, const ReadAt& read) {
  std::optional<std::string> found = CentralDirectory(archiveSize, read);
  if (!found) return std::nullopt;
  // The views point into `found`, which has to outlive the set.
  std::set<std::string_view> names;
  std::optional<Error> refusal;
  EachCentralEntry(*found, [&](uint32_t flags, std::string_view name) {
    // Bit 11 of the flags marks the name as UTF-8. Names without it are checked only for
    // duplicates, byte for byte.
    const bool utf8 = (flags & (1u << 11)) != 0;
    if (!names.insert(name).second) {
      refusal = Error::New("zip: the archive holds the entry " + Quote(name) + " twice");
      return false;
    }
    for (std::string_view rest = name; utf8 && !rest.empty();) {
      RuneAt r = DecodeRune(rest);
      // Both tests are needed: an error rune that was decoded from more than one byte is not taken
      // for broken UTF-8.
      if (r.rune == RuneError && r.size == 1) {
        refusal = Error::New("zip: the entry " + Quote(name) +
                             " is flagged UTF-8, but its name is not UTF-8");
        return false;
      }
      // Tab, line feed and carriage return are let through; a byte 0x01, for instance, is reported
      // as U+0001.
      if (r.rune < 0x20 && r.rune != '\t' && r.rune != '\n' && r.rune != '\r') {
        refusal =
            Error::New(Sprintf("zip: the entry %q has a control character, U+%04X, in its name",
                               name, static_cast<int64_t>(r.rune)));
        return false;
      }
      rest.remove_prefix(static_cast<size_t>(r.size));
    }
    return true;
  });
  return refusal;
}

// A refusal of the whole archive: named where it can be (above).
Error OpenError(const ZipApi& z, zip_error_t* err, uint64_t archiveSize, const ReadAt& read) {
  const int code = z.zip_error_code_zip(err);
  if (code == ZIP_ER_EXISTS || code == ZIP_ER_INCONS) {
    if (std::optional<Error> named = NamedRefusal(archiveSize, read)) return *named;
  }
  return ZipError(z, err);
}

}  // namespace

// Lives on the heap behind a unique_ptr, so moving a ZipArchive moves only the pointer and `data`
// keeps its address, even for a string short enough to be stored inside the object. The destructor
// body runs before the members go, so libzip lets go of the buffer while it still exists.
struct ZipArchive::Impl {
  const ZipApi* api = nullptr;
  std::string data;  // the buffer libzip reads from (none for a file); must not move
  zip_t* za = nullptr;
  std::vector<ZipEntry> entries;
  ~Impl() {
    if (za != nullptr) api->zip_discard(za);
  }
};

// These are defined here because destroying the unique_ptr needs the complete Impl. A moved-from
// archive holds no Impl and may only be assigned to or destroyed.
ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

const std::vector<ZipEntry>& ZipArchive::Entries() const {
  return impl_->entries;
}

Result<ZipArchive> ZipArchive::Open(std::string data) {
  const ZipApi& z = *TRY(LoadZip());
  auto impl = std::make_unique<Impl>();
  impl->api = &z;
  impl->data = std::move(data);
  const std::string& bytes = impl->data;
  // Holds a reference into the Impl, which stays valid when the unique_ptr is handed to
  // ReadDirectory below.
  const ReadAt readBytes = [&bytes](uint64_t at, size_t n, std::string& out) {
    if (at > bytes.size() || n > bytes.size() - at) return false;
    out.assign(bytes, static_cast<size_t>(at), n);
    return true;
  };
  zip_error_t err;
  z.zip_error_init(&err);
  // The 0 tells libzip not to free the buffer, which belongs to impl->data. The string must
  // therefore already be in its final place.
  zip_source_t* src = z.zip_source_buffer_create(impl->data.data(), impl->data.size(), 0, &err);
  if (src == nullptr) {
    Error e = ZipError(z, &err);
    z.zip_error_fini(&err);
    return e;
  }
  impl->za = z.zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (impl->za == nullptr) {
    // An opened archive takes over the source, but after a failed open it is still ours to free.
    z.zip_source_free(src);
    Error e = OpenError(z, &err, impl->data.size(), readBytes);
    z.zip_error_fini(&err);
    return e;
  }
  z.zip_error_fini(&err);
  // Taken before the call because arguments may be evaluated in any order, and `impl` could
  // already be moved from.
  const uint64_t size = impl->data.size();
  return ReadDirectory(std::move(impl), size, readBytes);
}

Result<ZipArchive> ZipArchive::OpenFile(int fd) {
  const ZipApi& z = *TRY(LoadZip());
  auto impl = std::make_unique<Impl>();
  impl->api = &z;
  // libzip gets a duplicate to own and close, so the caller keeps `fd` and still has to close it.
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return Error::New(std::string("zip: ") + std::strerror(errno));
  // The duplicate shares its file offset with `fd`, so this rewinds the caller's descriptor too.
  // One that cannot seek, such as a pipe, fails here.
  if (::lseek(own, 0, SEEK_SET) != 0) {
    Error e = Error::New(std::string("zip: ") + std::strerror(errno));
    ::close(own);
    return e;
  }
  // Uses the caller's `fd`, as `own` belongs to libzip after a successful open. pread leaves the
  // shared offset alone, so libzip's reading is not disturbed. Reaching the end before n bytes
  // counts as failure.
  const ReadAt readFile = [fd](uint64_t at, size_t n, std::string& out) {
    out.resize(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  };
  struct stat st {};
  // With a size of 0 CentralDirectory finds nothing, so a failed fstat costs the named refusals
  // and makes any archive with a blank in a name fail.
  const uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  int code = 0;
  impl->za = z.zip_fdopen(own, ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (impl->za == nullptr) {
    ::close(own);
    zip_error_t err;
    // zip_fdopen reports a bare code, which is wrapped here so that OpenError can serve both ways
    // of opening.
    z.zip_error_init_with_code(&err, code);
    Error e = OpenError(z, &err, size, readFile);
    z.zip_error_fini(&err);
    return e;
  }
  return ReadDirectory(std::move(impl), size, readFile);
}

// Fills impl->entries in libzip's order, so a position in Entries() is also the index that ReadTo
// passes to libzip.
Result<ZipArchive> ZipArchive::ReadDirectory(std::unique_ptr<Impl> impl, uint64_t archiveSize,
                                             const ReadAt& read) {
  const ZipApi& z = *impl->api;
  zip_int64_t n = z.zip_get_num_entries(impl->za, 0);
  bool blank = false;
  for (zip_int64_t i = 0; i < n; ++i) {
    auto idx = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    z.zip_stat_init(&st);
    if (z.zip_stat_index(impl->za, idx, ZIP_FL_ENC_RAW, &st) != 0) {
      return ZipError(z, z.zip_get_error(impl->za));
    }
    ZipEntry e;
    if (const char* name = z.zip_get_name(impl->za, idx, ZIP_FL_ENC_RAW)) e.name = name;
    // libzip marks which fields it could fill; the others keep the defaults of ZipEntry.
    if (st.valid & ZIP_STAT_SIZE) e.size = st.size;
    if (st.valid & ZIP_STAT_COMP_SIZE) e.compressedSize = st.comp_size;
    if (st.valid & ZIP_STAT_COMP_METHOD) e.method = static_cast<uint16_t>(st.comp_method);
    if (st.valid & ZIP_STAT_ENCRYPTION_METHOD) e.encrypted = st.encryption_method != ZIP_EM_NONE;
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (z.zip_file_get_external_attributes(impl->za, idx, 0, &opsys, &attr) == 0) {
      if (opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_OS_X) {
        // Unix systems keep the file mode in the upper 16 bits: 0xA1FF0000 gives 0xA1FF, octal
        // 120777, a symlink.
        e.mode = attr >> 16;
        e.isSymlink = (e.mode & S_IFMT) == S_IFLNK;
        e.isDir = (e.mode & S_IFMT) == S_IFDIR;
      } else if (attr & kDosDirectory) {
        e.isDir = true;
      }
    }
    // A trailing slash marks a directory whatever the attributes say, or when they cannot be read.
    if (!e.name.empty() && e.name.back() == '/') e.isDir = true;
    blank = blank || e.name.find(' ') != std::string::npos;
    impl->entries.push_back(std::move(e));
  }
  // libzip hands out a NUL of a name as a blank: where a name holds one,
  // the names are taken from the directory as it stores them.
  if (blank) {
    std::optional<std::vector<std::string>> stored = CentralNames(archiveSize, read);
    // The two lists are joined by index, so a different count would put names on the wrong
    // entries.
    if (!stored || stored->size() != impl->entries.size()) {
      return Error::New("zip: the archive's names could not be read as it stores them");
    }
    for (size_t i = 0; i < stored->size(); ++i) {
      std::string& name = impl->entries[i].name;
      std::string& raw = (*stored)[i];
      // Checks each pair before trusting the stored name. A stored a, NUL, b turns into "a b" and
      // must equal what libzip gave; then the raw bytes, NUL included, replace it.
      std::string seen = raw;
      std::replace(seen.begin(), seen.end(), '\0', ' ');
      if (seen != name) {
        return Error::New("zip: the archive's names could not be read as it stores them");
      }
      name = std::move(raw);
    }
  }
  return ZipArchive(std::move(impl));
}

// Gathers the pieces of ReadTo; when that fails, the part already read is dropped with `out`.
Result<std::string> ZipArchive::Read(size_t index, uint64_t limit) const {
  std::string out;
  TRY(ReadTo(index, limit, [&](std::string_view piece) {
    out.append(piece);
    return Ok();
  }));
  return out;
}

// Hands the unpacked entry to `sink` in pieces of at most 64 KiB. A failure can come after pieces
// were delivered, so what the sink got counts as complete only once this returns Ok.
Status ZipArchive::ReadTo(size_t index, uint64_t limit,
                          const std::function<Status(std::string_view)>& sink) const {
  if (index >= impl_->entries.size()) {
    return Error::New("zip: no entry " + std::to_string(index));
  }
  const ZipApi& z = *impl_->api;
  zip_file_t* f = z.zip_fopen_index(impl_->za, index, 0);
  if (f == nullptr) return ZipError(z, z.zip_get_error(impl_->za));
  uint64_t total = 0;
  char buf[64 * 1024];
  Error failure;
  for (;;) {
    zip_int64_t got = z.zip_fread(f, buf, sizeof buf);
    if (got < 0) {
      failure = ZipError(z, z.zip_file_get_error(f));
      break;
    }
    if (got == 0) break;
    // Counts the bytes really unpacked, not the size the archive states, and checks before the
    // sink sees them. With a limit of 100000, a piece of 65536 passes and a next one of 40000 is
    // refused, while exactly 100000 bytes are allowed.
    if (total + static_cast<uint64_t>(got) > limit) {
      failure = Error::New("zip: entry " + Quote(impl_->entries[index].name) + " is larger than " +
                           std::to_string(limit) + " bytes");
      break;
    }
    total += static_cast<uint64_t>(got);
    if (Status s = sink(std::string_view(buf, static_cast<size_t>(got))); !s.ok()) {
      failure = s.error();
      break;
    }
  }
  // Every way out of the loop is a break, so the entry is closed exactly once, also when the sink
  // fails.
  z.zip_fclose(f);
  if (failure) return failure;
  return Ok();
}

}  // namespace lib::base
