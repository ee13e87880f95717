// Cancellation, deadlines, request-scoped values and the signal watch.

#include "lib/base/context.h"
#include "lib/base/wake.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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

// The signal watch's, below.
void DeliverPending();
void StartWatcher();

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

// A waiter to call when its context is cancelled (OnCancel). Its own lock
// lets the stop wait out a call under way, so none comes after it.
struct Waker {
  Context ctx;
  std::mutex mu;
  std::function<void()> wake;  // empty once called or stopped
};

// Guarded by Mu().
std::vector<std::shared_ptr<Waker>>& Wakers() {
  static auto* wakers = new std::vector<std::shared_ptr<Waker>>();  // lives to exit
  return *wakers;
}

void Call(Waker& w) {
  std::lock_guard<std::mutex> lock(w.mu);
  if (w.wake) std::exchange(w.wake, nullptr)();
}

CancelFunc MakeCancel(const std::shared_ptr<Context::Node>& node) {
  std::weak_ptr<Context::Node> weak = node;
  return [weak] {
    auto n = weak.lock();
    if (!n) return;
    std::vector<std::shared_ptr<Waker>> waiting;
    {
      std::lock_guard<std::mutex> lock(Mu());
      if (n->canceled) return;
      n->canceled = true;
      n->canceledAt = std::chrono::steady_clock::now();
      waiting = Wakers();
    }
    Cv().notify_all();
    // Few wait at once (one per transfer under way); those whose context
    // this ended are called and forgotten.
    for (const auto& w : waiting) {
      if (!w->ctx.Err()) continue;
      {
        std::lock_guard<std::mutex> lock(Mu());
        auto& all = Wakers();
        all.erase(std::remove(all.begin(), all.end(), w), all.end());
      }
      Call(*w);
    }
  };
}

}  // namespace

Context::Context() = default;

Error Context::Err() const {
  if (!node_) return Error();
  DeliverPending();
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
  return SleepUntil(SteadyAfter(d));
}

Status Context::SleepUntil(SteadyTime until) const {
  StartWatcher();
  DeliverPending();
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

CancelFunc OnCancel(const Context& ctx, std::function<void()> wake) {
  auto w = std::make_shared<Waker>();
  w->ctx = ctx;
  w->wake = std::move(wake);
  // Registered before the look, so that a cancel between the two is not
  // missed; a context that has ended is called at once.
  {
    std::lock_guard<std::mutex> lock(Mu());
    Wakers().push_back(w);
  }
  if (ctx.Err()) Call(*w);
  return [w] {
    {
      std::lock_guard<std::mutex> lock(Mu());
      auto& all = Wakers();
      all.erase(std::remove(all.begin(), all.end(), w), all.end());
    }
    std::lock_guard<std::mutex> lock(w->mu);
    w->wake = nullptr;
  };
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
  return WithDeadline(parent, SteadyAfter(timeout));
}

SteadyTime SteadyAfter(Duration d) {
  const SteadyTime now = std::chrono::steady_clock::now();
  const auto step = std::chrono::duration_cast<SteadyTime::duration>(d);
  if (step > SteadyTime::max() - now) return SteadyTime::max();
  return now + step;
}

Context WithValue(const Context& parent, const void* key, std::any value) {
  auto n = std::make_shared<Context::Node>();
  n->parent = parent.node_;
  n->key = key;
  n->value = std::move(value);
  return Context(std::move(n));
}

namespace {

// The signal watch. The handlers go in at once, so that no signal kills the
// program, but the thread that wakes sleepers starts only when something
// sleeps: a command that never waits (--version, --help) runs on one thread.
// A signal is counted in `g_pending` and written to the pipe; whoever looks
// next (Err, a sleep, or the thread reading the pipe) delivers it.
int g_signalPipe[2] = {-1, -1};
std::atomic<unsigned> g_pending{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

void OnSignal(int) {
  // Only async-signal-safe work here.
  int saved = errno;
  g_pending.fetch_add(1);
  char b = 1;
  ssize_t ignored = write(g_signalPipe[1], &b, 1);
  (void)ignored;
  errno = saved;
}

struct Watch {
  std::mutex mu;
  CancelFunc cancel;  // cleared once used or stopped
};

std::mutex g_currentMu;
std::shared_ptr<Watch>& Current() {
  static auto* current = new std::shared_ptr<Watch>();  // lives to exit
  return *current;
}

// Hands pending signals to the current watch: the first cancels its
// context, later ones are absorbed.
void DeliverPending() {
  if (g_pending.load(std::memory_order_relaxed) == 0 || g_pending.exchange(0) == 0) return;
  std::shared_ptr<Watch> w;
  {
    std::lock_guard<std::mutex> lock(g_currentMu);
    w = Current();
  }
  if (!w) return;
  CancelFunc c;
  {
    std::lock_guard<std::mutex> lock(w->mu);
    c = std::move(w->cancel);
    w->cancel = nullptr;
  }
  if (c) c();
}

std::atomic<bool> g_armed{false};

// Empties the pipe, then delivers what it announced.
void DrainAndDeliver() {
  char buf[64];
  while (read(g_signalPipe[0], buf, sizeof buf) > 0) {
  }
  DeliverPending();
}

// Starts the thread that delivers a signal to sleepers, once a watch is armed.
void StartWatcher() {
  if (!g_armed.load(std::memory_order_acquire)) return;
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread([] {
      for (;;) {
        pollfd p{g_signalPipe[0], POLLIN, 0};
        if (poll(&p, 1, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (p.revents & (POLLNVAL | POLLERR | POLLHUP)) return;
        DrainAndDeliver();
      }
    }).detach();
  });
}

}  // namespace

SignalWatch NotifyContext(const Context& parent) {
  auto [ctx, cancel] = WithCancel(parent);
  auto watch = std::make_shared<Watch>();
  watch->cancel = cancel;
  {
    std::lock_guard<std::mutex> lock(g_currentMu);
    Current() = watch;
  }
  static std::once_flag once;
  std::call_once(once, [] {
    // Non-blocking, so that a handler never waits on a full pipe.
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    g_armed.store(true, std::memory_order_release);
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

int SignalDescriptor() {
  return g_armed.load(std::memory_order_acquire) ? g_signalPipe[0] : -1;
}

void DeliverSignals() {
  if (g_armed.load(std::memory_order_acquire)) DrainAndDeliver();
}

}  // namespace lib::base
