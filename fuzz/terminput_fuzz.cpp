// Terminal input: the key decoder gives the same keys whether the bytes come
// in one read or cut anywhere across reads, never an empty key, and holds
// back no more than one unfinished key; the prompt's and the piped answer's
// line readers end at the end of input, give the first line without its line
// break, and leave what follows it unread.

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/chunked.h"
#include "fuzz/pipe.h"
#include "internal/cliio/confirm.h"
#include "internal/cliio/output.h"
#include "lib/base/context.h"
#include "lib/tea/keys.h"
#include "lib/term/form.h"

namespace {

std::vector<std::string> Keys(std::string_view text, uint32_t seed, bool cut) {
  lib::tea::KeyDecoder d;
  std::vector<std::string> keys;
  fuzz::ChunkedBody pieces(text, seed);
  for (;;) {
    std::string piece;
    if (cut) {
      piece = *pieces.Read(text.size());
    } else if (keys.empty()) {
      piece = std::string(text);
    }
    if (piece.empty()) break;
    for (std::string& k : d.Feed(piece)) keys.push_back(std::move(k));
    fuzz::Check(d.PendingBytes() <= lib::tea::kMaxSequenceBytes, "an unfinished key grows");
    if (!cut) break;
  }
  for (std::string& k : d.Flush()) keys.push_back(std::move(k));
  fuzz::Check(!d.Pending(), "keys held back after the end");
  for (const std::string& k : keys) fuzz::Check(!k.empty(), "an empty key");
  return keys;
}

std::string Rest(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// What a line reader must give for the bytes, and what it must leave.
struct Line {
  bool any;
  std::string line, rest;
};
Line Expected(std::string_view bytes) {
  size_t nl = bytes.find('\n');
  if (nl == std::string_view::npos) return {!bytes.empty(), std::string(bytes), ""};
  std::string line(bytes.substr(0, nl));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return {true, line, std::string(bytes.substr(nl + 1))};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  const uint32_t seed = fuzz::TakeSeed(text);
  const std::vector<std::string> whole = Keys(text, seed, false);
  const std::vector<std::string> cut = Keys(text, seed, true);
  fuzz::Check(whole == cut, "a key cut across reads decodes otherwise");
  fuzz::Check(whole.size() <= text.size() + 1, "more keys than bytes");

  // The line readers take a byte per read: a few KiB say as much as more.
  text = text.substr(0, 4096);
  const Line want = Expected(text);
  {
    int fd = fuzz::PipeOf(text);
    std::ostringstream out;
    auto line = lib::term::PromptLine(lib::base::Context::Background(), "> ", out, fd);
    fuzz::Check(line.ok() == want.any, "the prompt reads a line otherwise");
    if (line.ok()) fuzz::Check(*line == want.line, "the prompt reads another line", *line);
    fuzz::Check(Rest(fd) == want.rest, "the prompt read beyond its line");
    fuzz::Check(out.str() == "> ", "the prompt wrote more than the prompt");
    close(fd);
  }
  {
    int fd = fuzz::PipeOf(text);
    static std::ostringstream* sink = new std::ostringstream;
    cliio::Streams before = cliio::SetStreams({sink, sink, fd});
    cliio::PipedLine piped = cliio::ReadPipedLineWithin(std::chrono::seconds(5));
    cliio::SetStreams(before);
    fuzz::Check(piped.ok == want.any, "the piped answer reads a line otherwise");
    if (piped.ok) fuzz::Check(piped.line == want.line, "the piped answer is another line");
    fuzz::Check(Rest(fd) == want.rest, "the piped answer read beyond its line");
    close(fd);
  }
  return 0;
}
