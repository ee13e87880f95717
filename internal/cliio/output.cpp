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
// terminal, a line break. On a terminal, outside JSON mode, bidirectional
// controls are shown rather than obeyed.
class fdBuf final : public std::streambuf {
 public:
  explicit fdBuf(int fd) : fd_(fd) {}

  int Failure() {
    std::lock_guard<std::mutex> lock(mu_);
    return err_;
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
    if (terminal()) {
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
  std::mutex mu_;
  std::string buf_;
  int err_ = 0;
  int terminal_ = -1;
};

// Never destroyed: std::cout and std::cerr may write through them until
// the very end.
fdBuf& outFd() {
  static fdBuf* b = new fdBuf(STDOUT_FILENO);
  return *b;
}
fdBuf& errFd() {
  static fdBuf* b = new fdBuf(STDERR_FILENO);
  return *b;
}

Streams g_streams{&std::cout, &std::cerr, STDIN_FILENO};

// Passes what is written on to the stream of the moment, with the
// process-wide secret masked (lib/base/redact.h). The last bytes, which may
// begin a key, wait for what follows until the stream is flushed; every
// printer flushes its line.
class redactingBuf final : public std::streambuf {
 public:
  explicit redactingBuf(std::ostream* Streams::*which) : which_(which) {}

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = static_cast<char>(c);
    xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string secret = lib::base::Redacted();
    if (secret.empty() && pending_.empty()) {
      Target().write(s, n);
      return Target() ? n : 0;
    }
    const std::string_view in(s, static_cast<size_t>(n));
    size_t from = 0;  // where the new bytes are looked at in place
    if (!pending_.empty()) {
      // The bytes held, with enough of the new ones to decide every one of
      // them (a key that began among them ends within secret.size() more).
      const size_t held = pending_.size();
      const size_t take = std::min(in.size(), secret.size() + 1);
      pending_.append(in.data(), take);
      const size_t used = Emit(pending_, secret, false);
      if (take == in.size()) {
        pending_.erase(0, used);
        return Target() ? n : 0;
      }
      // Past secret.size() + 1 new bytes, every held byte is decided and at
      // least one new one: the rest goes on in place.
      pending_.clear();
      from = used - held;
    }
    // The rest is looked at where it is, and only what may begin a key kept.
    const size_t used = Emit(in, secret, false, from);
    pending_.assign(in.data() + used, in.size() - used);
    return Target() ? n : 0;
  }
  int sync() override {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.erase(0, Emit(pending_, lib::base::Redacted(), true));
    Target().flush();
    return Target() ? 0 : -1;
  }

 private:
  std::ostream& Target() { return *(g_streams.*which_); }

  // Writes out what of `text` from `from` on is known safe, the key masked,
  // and returns where that ends; the rest may still turn out to begin (or
  // border) the key, unless `all` says no more follows. The bytes before
  // `from` were written already (the last of them borders a key after it).
  size_t Emit(std::string_view text, const std::string& secret, bool all, size_t from = 0) {
    auto write = [this, text](size_t a, size_t b) {
      Target().write(text.data() + a, static_cast<std::streamsize>(b - a));
    };
    if (secret.empty()) {
      write(from, text.size());
      return text.size();
    }
    size_t i = from;
    const size_t hold = all ? 0 : std::min(text.size(), secret.size());
    size_t limit = text.size() - hold;
    for (size_t at; (at = lib::base::FindSecret(text, secret, i, all)) != std::string::npos;) {
      if (!all && at + secret.size() >= text.size()) {
        limit = std::min(limit, at);
        break;
      }
      write(i, at);
      Target() << lib::base::kSecretMask;
      i = at + secret.size();
    }
    if (limit > i) {
      write(i, limit);
      i = limit;
    }
    return i;
  }

  std::ostream* Streams::*which_;
  std::mutex mu_;  // the dashboard's workers may write too
  std::string pending_;
};

redactingBuf g_outBuf(&Streams::out);
redactingBuf g_errBuf(&Streams::err);
std::ostream g_out(&g_outBuf);
std::ostream g_err(&g_errBuf);
// What is held back is written out when the program ends.
struct flushAtExit {
  ~flushAtExit() {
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
  std::cout.rdbuf(&outFd());
  std::cerr.rdbuf(&errFd());
}

lib::base::Status FlushStdout() {
  g_out.flush();
  std::cout.flush();
  if (int code = outFd().Failure(); code != 0) {
    return lib::base::Errorf("write error: %s", lib::sys::ErrnoText(code));
  }
  return lib::base::Ok();
}

Streams SetStreams(const Streams& s) {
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
