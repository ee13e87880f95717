// Tests of reading zip archives: entries in order and failures.

#include "lib/base/zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <string>
#include <vector>

namespace lib::base {
namespace {

struct Member {
  std::string name;
  std::string content;
  zip_int32_t method = ZIP_CM_STORE;
  uint32_t unixMode = 0;  // 0: leave libzip's default attributes
  bool dir = false;
};

// Writes an archive into memory with libzip.
std::string MakeZip(const std::vector<Member>& members) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  EXPECT_NE(out, nullptr);
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (const Member& m : members) {
    zip_int64_t idx;
    if (m.dir) {
      idx = zip_dir_add(za, m.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* s = zip_source_buffer(za, m.content.data(), m.content.size(), 0);
      idx = zip_file_add(za, m.name.c_str(), s, ZIP_FL_ENC_RAW);
      zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), m.method, 0);
    }
    EXPECT_GE(idx, 0) << m.name;
    if (m.unixMode != 0) {
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                       m.unixMode << 16);
    }
  }
  EXPECT_EQ(zip_close(za), 0);
  std::string bytes;
  EXPECT_EQ(zip_source_open(out), 0);
  char buf[4096];
  zip_int64_t n;
  while ((n = zip_source_read(out, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&err);
  return bytes;
}

// The archive opened from memory, or from a file holding it (then left
// at its end, and its descriptor closed, so the archive reads through its own).
enum class Source { Memory, File };
Result<ZipArchive> OpenFrom(Source source, const std::string& data) {
  if (source == Source::Memory) return ZipArchive::Open(data);
  FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  EXPECT_EQ(std::fflush(f), 0);
  Result<ZipArchive> zip = ZipArchive::OpenFile(fileno(f));
  std::fclose(f);
  return zip;
}
constexpr Source kSources[] = {Source::Memory, Source::File};
void ReadsEntriesInOrder(Source source);
void Failures(Source source);

TEST(ZipTest, ReadsEntriesInOrder) {
  for (Source source : kSources) {
    SCOPED_TRACE(source == Source::Memory ? "from memory" : "from a file");
    ReadsEntriesInOrder(source);
  }
}

void ReadsEntriesInOrder(Source source) {
  std::string big(10000, 'x');
  std::string data = MakeZip({
      {"dir/", "", ZIP_CM_STORE, 0, true},
      {"dir/a.txt", "hello\n", ZIP_CM_STORE, S_IFREG | 0644},
      {"big.txt", big, ZIP_CM_DEFLATE, S_IFREG | 0600},
      {"link", "dir/a.txt", ZIP_CM_STORE, S_IFLNK | 0777},
      {"caf\x82.txt", "raw", ZIP_CM_STORE, S_IFREG | 0644},
      {"sub", "", ZIP_CM_STORE, S_IFDIR | 0755},
  });
  auto zip = OpenFrom(source, data);
  ASSERT_TRUE(zip.ok()) << zip.error().Text();
  const auto& es = zip->Entries();
  ASSERT_EQ(es.size(), 6u);

  const struct {
    const char* name;
    bool isDir, isSymlink;
    uint16_t method;
    const char* content;
  } want[] = {
      {"dir/", true, false, ZIP_CM_STORE, ""},
      {"dir/a.txt", false, false, ZIP_CM_STORE, "hello\n"},
      {"big.txt", false, false, ZIP_CM_DEFLATE, nullptr},
      {"link", false, true, ZIP_CM_STORE, "dir/a.txt"},
      {"caf\x82.txt", false, false, ZIP_CM_STORE, "raw"},
      {"sub", true, false, ZIP_CM_STORE, ""},
  };
  for (size_t i = 0; i < es.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(es[i].name, want[i].name);
    EXPECT_EQ(es[i].isDir, want[i].isDir);
    EXPECT_EQ(es[i].isSymlink, want[i].isSymlink);
    EXPECT_EQ(es[i].method, want[i].method);
    auto content = zip->Read(i);
    ASSERT_TRUE(content.ok()) << content.error().Text();
    EXPECT_EQ(*content, want[i].content ? std::string(want[i].content) : big);
    EXPECT_EQ(es[i].size, content->size());
  }
  EXPECT_EQ(es[1].mode, S_IFREG | 0644u);
  EXPECT_EQ(es[3].mode & 07777, 0777u);
  EXPECT_LT(es[2].compressedSize, es[2].size);

  auto limited = zip->Read(2, 100);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().Text(), "zip: entry \"big.txt\" is larger than 100 bytes");
  EXPECT_EQ(zip->Read(1, 6).value(), "hello\n");
  EXPECT_FALSE(zip->Read(99).ok());
}

// Names are the bytes the directory stores: a NUL in one is not the blank
// libzip hands out for it, and a name that holds a blank stays as it is.
TEST(ZipTest, NamesAreTheStoredBytesANulToo) {
  // Same-length stand-ins, then the NUL put in place in both headers.
  std::string data = MakeZip({{"a_b.c", "x"}, {"sp ace.c", "y"}, {"a  b.c", "z"}});
  for (std::string sig : {std::string("PK\x03\x04"), std::string("PK\x01\x02")}) {
    size_t at = data.find(sig);
    at = data.find("a_b.c", at);
    ASSERT_NE(at, std::string::npos);
    data[at + 1] = '\0';
  }
  for (Source source : kSources) {
    auto zip = OpenFrom(source, data);
    ASSERT_TRUE(zip.ok()) << zip.error().Text();
    ASSERT_EQ(zip->Entries().size(), 3u);
    EXPECT_EQ(zip->Entries()[0].name, std::string("a\0b.c", 5));
    EXPECT_EQ(zip->Entries()[1].name, "sp ace.c");
    EXPECT_EQ(zip->Entries()[2].name, "a  b.c");
    EXPECT_EQ(zip->Read(0).value(), "x");
  }
}

TEST(ZipTest, Failures) {
  for (Source source : kSources) {
    SCOPED_TRACE(source == Source::Memory ? "from memory" : "from a file");
    Failures(source);
  }
}

void Failures(Source source) {
  EXPECT_EQ(OpenFrom(source, "not a zip at all, just text").error().Text(),
            "zip: not a valid zip file");

  // A flipped byte in stored content fails the CRC check when read.
  std::string data = MakeZip({{"a.txt", "precious content", ZIP_CM_STORE, S_IFREG | 0644}});
  size_t at = data.find("precious");
  ASSERT_NE(at, std::string::npos);
  data[at] = 'Q';
  auto zip = OpenFrom(source, data);
  ASSERT_TRUE(zip.ok()) << zip.error().Text();
  auto r = zip->Read(0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "zip: checksum error");

  // What libzip refuses without naming the entry is named. Each row changes
  // the second entry's name (same length) or sets its UTF-8 flag, in both of
  // its headers.
  struct {
    const char* name;
    std::string rename;
    bool utf8;
    std::string want;
  } refusals[] = {
      {"an entry twice", "a.txt", false, "zip: the archive holds the entry \"a.txt\" twice"},
      {"a control character flagged UTF-8", "b\x1b.tx", true,
       "zip: the entry \"b\\x1b.tx\" has a control character, U+001B, in its name"},
      {"a name flagged UTF-8 that is not", "b\xff.tx", true,
       "zip: the entry \"b\\xff.tx\" is flagged UTF-8, but its name is not UTF-8"},
  };
  for (const auto& row : refusals) {
    SCOPED_TRACE(row.name);
    std::string bytes = MakeZip({{"a.txt", "first"}, {"b.txt", "second"}});
    for (auto [sig, nameAt] : {std::pair{"PK\x03\x04", 30}, std::pair{"PK\x01\x02", 46}}) {
      size_t at = bytes.find(sig, bytes.find(sig, 0, 4) + 4, 4);  // the second entry's header
      ASSERT_NE(at, std::string::npos);
      bytes.replace(at + static_cast<size_t>(nameAt), row.rename.size(), row.rename);
      char& flags = bytes[at + (nameAt == 30 ? 7 : 9)];       // the flags' high byte
      if (row.utf8) flags = static_cast<char>(flags | 0x08);  // bit 11: UTF-8
    }
    auto refused = OpenFrom(source, bytes);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().Text(), row.want);
  }
}

}  // namespace
}  // namespace lib::base
