// Output modes, the program's streams, progress lines and the checks of the
// global and paging flags.

#include "internal/cliio/output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include "internal/cliio/safetext.h"
#include "internal/cliio/style.h"
#include "lib/base/redact.h"
#include "lib/base/strconv.h"
#include "lib/sys/fs.h"
#include "lib/sys/tty.h"

namespace cliio {

bool jsonOutput = false;
bool csvOutput = false;

namespace {

// Writes to a descriptor and keeps its first failure, so that a full disk,
// a file-size limit or a closed pipe on standard output fails the command
// rather than losing its output without a word; what comes after a failure
// is dropped. Bytes wait in a buffer until a flush, a full buffer or, on a
// terminal or with `lines`, a line break; `before`, when set, is written
// out ahead of every write here. On a terminal, outside JSON mode,
// bidirectional controls are shown rather than obeyed.
class fdBuf final : public std::streambuf {
 public:
  fdBuf(int fd, fdBuf* before, bool lines) : fd_(fd), before_(before), lines_(lines) {}

  int Failure() {
    std::lock_guard<std::mutex> lock(mu_);
    return err_;
  }
  // The descriptor may stand for another file now: ask again.
  void Reopened() {
    std::lock_guard<std::mutex> lock(mu_);
    terminal_ = -1;
  }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = static_cast<char>(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (err_ != 0) return 0;
    buf_.append(s, static_cast<size_t>(n));
    if (lines_ || terminal()) {
      if (size_t nl = buf_.rfind('\n'); nl != std::string::npos) Drain(nl + 1);
    } else if (buf_.size() >= kBufferBytes) {
      Drain(buf_.size());
    }
    return err_ == 0 ? n : 0;
  }
  int sync() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (err_ == 0) Drain(buf_.size());
    return err_ == 0 ? 0 : -1;
  }

 private:
  static constexpr size_t kBufferBytes = 64 * 1024;

  bool terminal() {
    if (terminal_ < 0) terminal_ = lib::sys::IsTerminal(fd_) ? 1 : 0;
    return terminal_ == 1;
  }

  // Writes the first n bytes of the buffer.
  void Drain(size_t n) {
    if (n == 0) return;
    if (before_ != nullptr) before_->pubsync();
    std::string shown;
    std::string_view out(buf_.data(), n);
    if (terminal() && !jsonOutput) {
      shown = ShowBidi(out);
      out = shown;
    }
    while (!out.empty()) {
      ssize_t w = ::write(fd_, out.data(), out.size());
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        err_ = w < 0 ? errno : EIO;
        buf_.clear();
        return;
      }
      out.remove_prefix(static_cast<size_t>(w));
    }
    buf_.erase(0, n);
  }

  const int fd_;
  fdBuf* const before_;
  const bool lines_;
  std::mutex mu_;
  std::string buf_;
  int err_ = 0;
  int terminal_ = -1;
};

// Never destroyed: std::cout and std::cerr may write through them until
// the very end.
fdBuf& outFd() {
  static fdBuf* b = new fdBuf(STDOUT_FILENO, nullptr, false);
  return *b;
}
fdBuf& errFd() {
  // Error and progress lines go out as they come, standard output's bytes
  // ahead of them.
  static fdBuf* b = new fdBuf(STDERR_FILENO, &outFd(), true);
  return *b;
}

Streams g_streams{&std::cout, &std::cerr, STDIN_FILENO};

// Passes what is written on to the stream of the moment, with the
// process-wide secret masked (lib/base/redact.h) exactly as in the whole
// text, however it was cut into writes and flushes. Only bytes that may
// still begin (or border) the key wait, for the bytes that decide them, or
// for the end of the output (Finish). A flush passes on what is decided and
// flushes the stream below; `before`, when set, is flushed first, so that
// lines on the two streams come in the order they were written.
class redactingBuf final : public std::streambuf {
 public:
  redactingBuf(std::ostream* Streams::*which, std::ostream* before)
      : which_(which), before_(before) {}

  // The output ends here: what was held is decided and passed on.
  void Finish() {
    std::lock_guard<std::mutex> lock(mu_);
    stream_.Finish(lib::base::Redacted(), sink_);
  }

  // Text its writer has masked already (a JSON document, CSV rows): the
  // text before it ends there, and this goes on as it is, so that the
  // masking of text cannot turn a number or a field into a broken one.
  bool WriteMasked(std::string_view text) {
    if (before_ != nullptr) before_->flush();
    std::lock_guard<std::mutex> lock(mu_);
    stream_.Finish(lib::base::Redacted(), sink_);
    sink_(text);
    return static_cast<bool>(Target());
  }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = static_cast<char>(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (before_ != nullptr) before_->flush();
    std::lock_guard<std::mutex> lock(mu_);
    stream_.Write(std::string_view(s, static_cast<size_t>(n)), lib::base::Redacted(), sink_);
    return Target() ? n : 0;
  }
  int sync() override {
    if (before_ != nullptr) before_->flush();
    std::lock_guard<std::mutex> lock(mu_);
    Target().flush();
    return Target() ? 0 : -1;
  }

 private:
  std::ostream& Target() { return *(g_streams.*which_); }

  std::ostream* Streams::*which_;
  std::ostream* before_;
  std::mutex mu_;  // the dashboard's workers may write too
  lib::base::RedactingStream stream_;
  const lib::base::RedactingStream::Sink sink_ = [this](std::string_view v) {
    Target().write(v.data(), static_cast<std::streamsize>(v.size()));
  };
};

redactingBuf g_outBuf(&Streams::out, nullptr);
std::ostream g_out(&g_outBuf);
// Standard output's lines come out ahead of the error line written after them.
redactingBuf g_errBuf(&Streams::err, &g_out);
std::ostream g_err(&g_errBuf);
// What is held back is written out when the program ends.
struct flushAtExit {
  ~flushAtExit() {
    g_outBuf.Finish();
    g_errBuf.Finish();
    g_out.flush();
    g_err.flush();
    outFd().pubsync();
    errFd().pubsync();
  }
} g_flushAtExit;

}  // namespace

void UseCheckedStandardStreams() {
  std::cout.flush();
  std::cerr.flush();
  outFd().Reopened();
  errFd().Reopened();
  std::cout.rdbuf(&outFd());
  std::cerr.rdbuf(&errFd());
}

lib::base::Status FlushStdout() {
  g_outBuf.Finish();
  g_out.flush();
  std::cout.flush();
  if (int code = outFd().Failure(); code != 0) {
    return lib::base::Errorf("write error: %s", lib::sys::ErrnoText(code));
  }
  return lib::base::Ok();
}

Streams SetStreams(const Streams& s) {
  g_outBuf.Finish();
  g_errBuf.Finish();
  g_out.flush();
  g_err.flush();
  g_out.clear();
  g_err.clear();
  Streams previous = g_streams;
  // The masked streams stand for the streams they write to.
  if (s.out != &g_out) g_streams.out = s.out;
  if (s.err != &g_err) g_streams.err = s.err;
  g_streams.in = s.in;
  return previous;
}

std::ostream& Stdout() {
  return g_out;
}

void WriteMasked(std::ostream& out, std::string_view text) {
  if (&out == &g_out) {
    if (!g_outBuf.WriteMasked(text)) g_out.setstate(std::ios::badbit);
  } else if (&out == &g_err) {
    if (!g_errBuf.WriteMasked(text)) g_err.setstate(std::ios::badbit);
  } else {
    out << text;
  }
}
std::ostream& Stderr() {
  return g_err;
}
int StdinFd() {
  return g_streams.in;
}

bool StdinIsTerminal() {
  return lib::sys::IsTerminal(StdinFd());
}
bool StdoutIsTerminal() {
  return lib::sys::IsTerminal(STDOUT_FILENO);
}

namespace detail {

void WriteProgress(std::string_view text) {
  std::ostream& err = Stderr();
  err << MutedStyle.Render(SafeText(text)) << '\n';
  err.flush();
}

lib::base::Status ValidatePaging(lib::cli::Command& cmd,
                                 std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    const lib::cli::Flag* f = cmd.LookupFlag(name);
    if (f == nullptr || !f->value || !f->changed) continue;
    std::string type = f->value->Type();
    if (type != "int" && type != "int64") {
      return lib::base::Errorf("trying to get int value of flag of type %s", type);
    }
    lib::base::Result<int64_t> v = lib::base::Atoi(f->value->String());
    if (!v) return v.error();
    if (*v <= 0) return lib::base::Errorf("--%s must be 1 or more, got %d", name, *v);
  }
  return lib::base::Ok();
}

}  // namespace detail

bool DebugFlag(lib::cli::Command& cmd) {
  const lib::cli::Flag* f = cmd.LookupFlag("debug");
  if (f == nullptr || !f->value || !f->value->IsBool()) return false;
  return f->value->String() == "true";
}

}  // namespace cliio
