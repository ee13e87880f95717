// Cancellation, deadlines, request-scoped values and the signal watch.

#include "lib/base/context.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lib::base {

const Error ErrCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

struct Context::Node {
  std::shared_ptr<Node> parent;
  std::optional<SteadyTime> deadline;
  const void* key = nullptr;
  std::any value;
  // Guarded by the shared mutex below.
  bool canceled = false;
  SteadyTime canceledAt{};
};

namespace {

// One lock and one condition for every context: waits are few and short-lived
// in a command-line program, and a cancelled ancestor must wake every sleeper
// below it without children being registered with their parents.
std::mutex& Mu() {
  static std::mutex m;
  return m;
}
std::condition_variable& Cv() {
  static std::condition_variable cv;
  return cv;
}

// The end of a context: the earliest of its own and its ancestors' cancels
// and passed deadlines. Caller holds Mu().
Error ErrLocked(const Context::Node* n, SteadyTime now) {
  std::optional<SteadyTime> best;
  Error err;
  for (; n != nullptr; n = n->parent.get()) {
    if (n->canceled && (!best || n->canceledAt < *best)) {
      best = n->canceledAt;
      err = ErrCanceled;
    }
    if (n->deadline && *n->deadline <= now && (!best || *n->deadline < *best)) {
      best = *n->deadline;
      err = ErrDeadlineExceeded;
    }
  }
  return err;
}

CancelFunc MakeCancel(const std::shared_ptr<Context::Node>& node) {
  std::weak_ptr<Context::Node> weak = node;
  return [weak] {
    auto n = weak.lock();
    if (!n) return;
    {
      std::lock_guard<std::mutex> lock(Mu());
      if (n->canceled) return;
      n->canceled = true;
      n->canceledAt = std::chrono::steady_clock::now();
    }
    Cv().notify_all();
  };
}

}  // namespace

Context::Context() = default;

Error Context::Err() const {
  if (!node_) return Error();
  std::lock_guard<std::mutex> lock(Mu());
  return ErrLocked(node_.get(), std::chrono::steady_clock::now());
}

std::optional<SteadyTime> Context::Deadline() const {
  std::optional<SteadyTime> best;
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->deadline && (!best || *n->deadline < *best)) best = n->deadline;
  }
  return best;
}

const std::any* Context::Value(const void* key) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key == key && key != nullptr) return &n->value;
  }
  return nullptr;
}

Status Context::Sleep(Duration d) const {
  return SleepUntil(std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
}

Status Context::SleepUntil(SteadyTime until) const {
  std::unique_lock<std::mutex> lock(Mu());
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (Error e = ErrLocked(node_.get(), now)) return e;
    if (now >= until) return Ok();
    auto wake = until;
    if (auto dl = Deadline(); dl && *dl < wake) wake = *dl;
    Cv().wait_until(lock, wake);
  }
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto n = std::make_shared<Context::Node>();
  n->parent = parent.node_;
  auto cancel = MakeCancel(n);
  return {Context(std::move(n)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline) {
  auto n = std::make_shared<Context::Node>();
  n->parent = parent.node_;
  n->deadline = deadline;
  auto cancel = MakeCancel(n);
  return {Context(std::move(n)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, std::chrono::steady_clock::now() +
                                  std::chrono::duration_cast<SteadyTime::duration>(timeout));
}

Context WithValue(const Context& parent, const void* key, std::any value) {
  auto n = std::make_shared<Context::Node>();
  n->parent = parent.node_;
  n->key = key;
  n->value = std::move(value);
  return Context(std::move(n));
}

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  // Only async-signal-safe work here: hand the signal to the watcher thread.
  int saved = errno;
  char b = 1;
  ssize_t ignored = write(g_signalPipe[1], &b, 1);
  (void)ignored;
  errno = saved;
}

struct Watch {
  std::mutex mu;
  CancelFunc cancel;  // cleared once used or stopped
};

}  // namespace

SignalWatch NotifyContext(const Context& parent) {
  auto [ctx, cancel] = WithCancel(parent);
  auto watch = std::make_shared<Watch>();
  watch->cancel = cancel;

  static std::once_flag once;
  static std::shared_ptr<Watch>* current = new std::shared_ptr<Watch>();  // lives to exit
  static std::mutex currentMu;
  {
    std::lock_guard<std::mutex> lock(currentMu);
    *current = watch;
  }
  std::call_once(once, [] {
    if (pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::thread([] {
      char b;
      while (true) {
        ssize_t n = read(g_signalPipe[0], &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::shared_ptr<Watch> w;
        {
          std::lock_guard<std::mutex> lock(currentMu);
          w = *current;
        }
        if (!w) continue;
        CancelFunc c;
        {
          std::lock_guard<std::mutex> lock(w->mu);
          c = std::move(w->cancel);
          w->cancel = nullptr;
        }
        if (c) c();  // the first signal cancels; later ones are absorbed
      }
    }).detach();
  });

  CancelFunc stop = [watch, cancel = cancel] {
    {
      std::lock_guard<std::mutex> lock(watch->mu);
      watch->cancel = nullptr;
    }
    cancel();
  };
  return {ctx, std::move(stop)};
}

}  // namespace lib::base
