// Asking the user at a terminal: a one-field form and plain line prompts.

#include "lib/term/form.h"
#include "lib/term/formkeys.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/sys/tty.h"
#include "lib/term/text.h"

namespace lib::term {

using lib::base::Context;
using lib::base::Error;
using lib::base::Ok;
using lib::base::Result;
using lib::base::Status;

// Edits one line of text on a raw terminal, and reads plain prompt lines in normal mode. RunInput
// switches the mode, draws the field, then loops: FormKeyReader turns incoming bytes into one
// editing key, the key changes the text and cursor held in InputView, and the field is drawn again
// over the previous frame. The reader keeps unconsumed bytes between calls, so a burst of keys is
// handled one by one. Raw mode must be on before the first frame; each exit from the loop draws an
// unfocused frame and starts a new line before the saved mode returns.
const Error ErrUserAborted = Error::New("user aborted");

FormTheme BaseFormTheme() {
  FieldStyles f;
  f.title = Style().Bold();
  f.textInputPlaceholder = Style().Foreground(8);
  f.errorIndicator = Style().Foreground(9);
  f.errorMessage = Style().Foreground(9);
  f.focusedButton = Style().Padding(0, 2).Bold();
  f.blurredButton = Style().Padding(0, 2);
  FormTheme t{f, f};
  t.blurred.title = Style();
  return t;
}

namespace {

// Raw mode for the form's run; the saved mode comes back in the destructor,
// so every return path restores it.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) {
      err_ = errno;
      return;
    }
    termios raw = saved_;
    // Bytes must arrive unchanged: with ICRNL off Enter comes as \r, and with ISTRIP off the high
    // bit that UTF-8 needs survives.
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    // Without ICANON bytes come before Enter is pressed, without ECHO the terminal does not print
    // a typed secret itself, and without ISIG Ctrl-C arrives as byte 0x03 for the key reader.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
      err_ = errno;
      return;
    }
    // Set only after both calls succeed, so the destructor does not write back a mode that was not
    // read or not changed.
    active_ = true;
  }
  ~RawMode() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  int error() const { return err_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
  int err_ = 0;
};

Error Failure(const char* what, int code) {
  return lib::base::Errorf("%s: %s", what, std::string(std::strerror(code)));
}

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that went away: nothing more to draw
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Asked anew for each frame, so a resized window takes effect at the next redraw. The fallback
// covers a descriptor that is no terminal or reports zero columns.
int TerminalColumns(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

constexpr int kSliceMs = 50;     // how often a wait looks at the context
constexpr int kSequenceMs = 30;  // how long the rest of an escape sequence may lag

}  // namespace

// Takes one key off the front of the buffer and leaves the rest for the next call. `text` is set
// only when a character was decoded; control bytes without a meaning are skipped inside the loop
// rather than returned.
Result<FormKey> FormKeyReader::Next(std::string& text) {
  while (true) {
    if (buf_.empty()) {
      TRY(WaitForInput());
    }
    unsigned char b = static_cast<unsigned char>(buf_[0]);
    if (b == 0x1b) return Escape();
    if (b >= 0x80) {
      // The lead byte tells the length: 0xe6, the first byte of 日, gives 3. A stray continuation
      // byte (0x80 to 0xbf) gives 1 and fails to decode.
      int need = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
      if (static_cast<int>(buf_.size()) < need) {
        TRY(More(need));
      }
      lib::base::RuneAt r = lib::base::DecodeRune(buf_);
      int size = r.size > 0 ? r.size : 1;
      // A typed U+FFFD is the same rune but three bytes long, so the size tells it from a decoding
      // error. Bad input is dropped one byte at a time, which lets the next valid character be
      // found.
      bool valid = !(r.rune == lib::base::RuneError && size == 1);
      text = buf_.substr(0, static_cast<size_t>(size));
      buf_.erase(0, static_cast<size_t>(size));
      if (valid) return FormKey::Text;
      continue;
    }
    buf_.erase(0, 1);
    switch (b) {
      case 0x03:  // Ctrl-C
        return FormKey::Abort;
      case '\r':
      case '\n':
        return FormKey::Enter;
      case 0x7f:
      case 0x08:
        return FormKey::Backspace;
      case 0x04:
        return FormKey::Delete;
      case 0x01:
        return FormKey::Home;
      case 0x05:
        return FormKey::End;
      case 0x02:
        return FormKey::Left;
      case 0x06:
        return FormKey::Right;
      case 0x15:
        return FormKey::KillBefore;
      case 0x0b:
        return FormKey::KillAfter;
      case 0x17:
        return FormKey::KillWord;
      default:
        if (b >= 0x20) {
          text = std::string(1, static_cast<char>(b));
          return FormKey::Text;
        }
        continue;  // other control keys do nothing
    }
  }
}

// Expects 0x1b at the front of the buffer. The Esc key and a sequence begin with the same byte, so
// it waits briefly for a second one. Unknown sequences are consumed and give FormKey::None, so
// their bytes do not turn into typed text.
Result<FormKey> FormKeyReader::Escape() {
  if (buf_.size() == 1) {
    TRY(More(2));
    if (buf_.size() == 1) {  // Esc alone
      buf_.clear();
      return FormKey::Abort;
    }
  }
  char kind = buf_[1];
  if (kind == '[' || kind == 'O') {
    size_t end = 2;
    while (true) {
      // Looks for the final byte; digits and semicolons lie below its range. In ESC [ 3 ~ the scan
      // passes 3 at index 2 and stops at ~, index 3.
      while (end < buf_.size() && end < kMaxFormSequenceBytes &&
             !(buf_[end] >= 0x40 && buf_[end] <= 0x7e && (kind == '[' || end >= 2))) {
        ++end;
      }
      if (end < buf_.size() || end == kMaxFormSequenceBytes) break;
      size_t had = buf_.size();
      // Asking for one byte more than is there gives each further piece its own short wait.
      TRY(More(static_cast<int>(had) + 1));
      if (buf_.size() == had) break;  // an unfinished sequence: drop what came
    }
    // Too long a sequence is dropped where the bound cuts it.
    const size_t take = end == kMaxFormSequenceBytes ? end : std::min(end + 1, buf_.size());
    std::string seq = buf_.substr(0, take);
    buf_.erase(0, seq.size());
    // Without ESC and the kind byte, ESC [ D and ESC O D, two forms of the left arrow, compare
    // alike.
    std::string_view body = std::string_view(seq).substr(2);
    if (body == "D") return FormKey::Left;
    if (body == "C") return FormKey::Right;
    if (body == "H" || body == "1~" || body == "7~") return FormKey::Home;
    if (body == "F" || body == "4~" || body == "8~") return FormKey::End;
    if (body == "3~") return FormKey::Delete;
    return FormKey::None;
  }
  buf_.erase(0, 2);  // Alt and a key: nothing to do
  return FormKey::None;
}

// Waits, in slices that look at the context, until bytes come.
Status FormKeyReader::WaitForInput() {
  while (buf_.empty()) {
    // Checked before each slice, so a context that has already ended wins over input not yet read.
    if (Error e = ctx_.Err(); e) return e;
    Result<bool> got = ReadSome(kSliceMs);
    if (!got) return got.error();
  }
  return Ok();
}

// Gives the rest of a sequence a moment to arrive, until `want` bytes.
Status FormKeyReader::More(int want) {
  // A fixed deadline, so bytes trickling in do not extend the wait. Running out of time is not an
  // error: the caller looks at the buffer to learn what came.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSequenceMs);
  while (static_cast<int>(buf_.size()) < want) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return Ok();
    Result<bool> got = ReadSome(static_cast<int>(left));
    if (!got) return got.error();
  }
  return Ok();
}

// Reads what is there within `ms`; false when nothing came.
Result<bool> FormKeyReader::ReadSome(int ms) {
  pollfd p{fd_, POLLIN, 0};
  int r = poll(&p, 1, ms);
  if (r < 0) {
    if (errno == EINTR) return false;
    return Failure("poll terminal", errno);
  }
  if (r == 0) return false;
  char chunk[256];
  ssize_t n = read(fd_, chunk, sizeof chunk);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return false;
    return Failure("read terminal", errno);
  }
  // Readable with zero bytes means end of input; reported as "nothing came", it would make
  // WaitForInput spin.
  if (n == 0) return lib::sys::ErrEOF;
  buf_.append(chunk, static_cast<size_t>(n));
  return true;
}

namespace {

// The field's state and its drawing.
class InputView {
 public:
  InputView(const InputField& field, const FormTheme& theme, int outFd)
      : field_(field), theme_(theme), outFd_(outFd) {}

  std::vector<std::string> runes;  // the text, one UTF-8 character each
  size_t cursor = 0;

  std::string Value() const {
    std::string s;
    for (const std::string& r : runes) s += r;
    return s;
  }

  // Builds the whole frame as one string and writes it over the last one. Between calls the cursor
  // rests on the input line, the last line of the frame, and the next call counts upwards from
  // there.
  void Draw(bool focused) {
    const FieldStyles& st = focused ? theme_.focused : theme_.blurred;
    int cols = TerminalColumns(outFd_);
    std::vector<std::string> lines;
    if (!field_.title.empty()) lines.push_back(st.title.Render(field_.title));
    if (!field_.description.empty()) lines.push_back(st.description.Render(field_.description));

    std::string prompt = st.textInputPrompt.Render(field_.prompt);
    int promptW = Width(prompt);
    // One column stays free for the cursor after the text: 80 columns and the prompt "> " leave 77
    // cells.
    int room = std::max(cols - 1 - promptW, 1);
    std::string shown;
    int col = promptW;
    if (runes.empty() && !field_.placeholder.empty()) {
      shown = st.textInputPlaceholder.Render(Truncate(field_.placeholder, room));
    } else {
      // Scroll so that the cursor stays in view.
      if (cursor < offset_) offset_ = cursor;
      while (offset_ < cursor && CellsBetween(offset_, cursor) > room) ++offset_;
      std::string visible;
      int used = 0;
      for (size_t i = offset_; i < runes.size(); ++i) {
        int w = CellsOf(i);
        if (used + w > room) break;
        visible += Shown(i);
        used += w;
      }
      col += CellsBetween(offset_, cursor);
      shown = st.textInputText.Render(visible);
    }
    lines.push_back(prompt + shown);

    std::string out;
    out += '\r';
    if (drawnAbove_ > 0) out += "\x1b[" + std::to_string(drawnAbove_) + "A";
    for (size_t i = 0; i < lines.size(); ++i) {
      out += "\x1b[2K";
      // A line that wrapped would take two rows and make the count in drawnAbove_ wrong.
      out += Truncate(lines[i], cols - 1);
      if (i + 1 < lines.size()) out += "\r\n";
    }
    out += '\r';
    // Counts from the left margin: the prompt "> " and two narrow characters before the cursor
    // give 4. A count of 0 is skipped because terminals take it as 1.
    if (col > 0) out += "\x1b[" + std::to_string(col) + "C";
    drawnAbove_ = static_cast<int>(lines.size()) - 1;
    WriteAll(outFd_, out);
  }

  void Finish() { WriteAll(outFd_, "\r\n"); }

 private:
  std::string Shown(size_t i) const {
    return field_.echo == EchoMode::Password ? field_.mask : runes[i];
  }
  int CellsOf(size_t i) const {
    // The mask's width, not the typed character's, so the cursor matches what Shown puts on the
    // screen.
    if (field_.echo == EchoMode::Password) return Width(field_.mask);
    return lib::base::RuneWidth(lib::base::DecodeRune(runes[i]).rune);
  }
  int CellsBetween(size_t from, size_t to) const {
    int w = 0;
    for (size_t i = from; i < to && i < runes.size(); ++i) w += CellsOf(i);
    return w;
  }

  const InputField& field_;
  const FormTheme& theme_;
  int outFd_;
  size_t offset_ = 0;
  int drawnAbove_ = 0;
};

}  // namespace

Result<std::string> RunInput(const Context& ctx, const InputField& field, const FormTheme& theme,
                             int inFd, int outFd) {
  if (!lib::sys::IsTerminal(inFd)) return Error::New("the form needs a terminal on its input");
  RawMode raw(inFd);
  if (raw.error() != 0) return Failure("failed to set up the terminal", raw.error());

  InputView view(field, theme, outFd);
  FormKeyReader keys(ctx, inFd);
  view.Draw(true);
  while (true) {
    std::string text;
    Result<FormKey> key = keys.Next(text);
    if (!key) {
      view.Draw(false);
      view.Finish();
      return key.error();
    }
    std::vector<std::string>& r = view.runes;
    size_t& c = view.cursor;
    switch (*key) {
      case FormKey::Enter:
        view.Draw(false);
        view.Finish();
        return view.Value();
      case FormKey::Abort:
        view.Draw(false);
        view.Finish();
        return ErrUserAborted;
      case FormKey::Text:
        r.insert(r.begin() + static_cast<std::ptrdiff_t>(c), text);
        ++c;
        break;
      case FormKey::Backspace:
        if (c > 0) {
          r.erase(r.begin() + static_cast<std::ptrdiff_t>(c - 1));
          --c;
        }
        break;
      case FormKey::Delete:
        if (c < r.size()) r.erase(r.begin() + static_cast<std::ptrdiff_t>(c));
        break;
      case FormKey::Left:
        if (c > 0) --c;
        break;
      case FormKey::Right:
        if (c < r.size()) ++c;
        break;
      case FormKey::Home:
        c = 0;
        break;
      case FormKey::End:
        c = r.size();
        break;
      case FormKey::KillBefore:
        r.erase(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(c));
        c = 0;
        break;
      case FormKey::KillAfter:
        r.erase(r.begin() + static_cast<std::ptrdiff_t>(c), r.end());
        break;
      case FormKey::KillWord: {
        // Skips the spaces before the cursor, then the word before them. For "hello world  " with
        // the cursor at 13, start moves to 11, then to 6, and "hello " remains.
        size_t start = c;
        while (start > 0 && r[start - 1] == " ") --start;
        while (start > 0 && r[start - 1] != " ") --start;
        r.erase(r.begin() + static_cast<std::ptrdiff_t>(start),
                r.begin() + static_cast<std::ptrdiff_t>(c));
        c = start;
        break;
      }
      case FormKey::None:
        continue;
    }
    view.Draw(true);
  }
}

Result<std::string> PromptLine(const Context& ctx, std::string_view prompt, std::ostream& out,
                               int inFd) {
  out << prompt;
  out.flush();
  Result<std::string> line = lib::sys::ReadLine(ctx, inFd);
  // Once the context has ended, a failed read is reported as the context's error, whatever the
  // read itself returned. A line that was read is still returned.
  if (!line && ctx.Err()) {
    out << '\n';
    out.flush();
    return ctx.Err();
  }
  return line;
}

}  // namespace lib::term
