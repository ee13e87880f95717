// `chat send`: a follow-up message; --wait rebuilds the agent's answer from
// the chat's feed.

#include <algorithm>
#include <optional>

#include "internal/cliio/cliio.h"
#include "internal/commands/chat/chat.h"
#include "internal/commands/chat/commands.h"
#include "internal/commands/interrupts/interrupts.h"
#include "internal/commands/kit/kit.h"
#include "internal/corvane/agentevents.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/poll.h"
#include "internal/corvane/transport.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/base/time.h"

namespace commands::chat {

using lib::base::Error;
using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Sends a message to an existing chat and, with --wait, follows the event feed until the turn it
// set off has ended. runSend reads the chat and the message, fixes one deadline, takes the turn's
// starting point, sends, and gives that start and the remaining time to waitForAnswer. The start
// has to be read before the send, or it could already lie past events of the reply. turnCursor
// returns the newest event's ID, and its flag separates an empty feed (empty ID, true) from one
// that could not be read (empty ID, false).
turnCursorResult turnCursor(const lib::base::Context& ctx, corvane::AgentManagement& agents,
                            const std::string& chatID) {
  // The newest page holds the newest event: the whole feed is not needed.
  auto events = agents.ChatEventsBack(ctx, chatID, "");
  if (!events.ok()) return {"", false};
  if (events->empty()) return {"", true};
  return {events->back().EventID, true};
}

namespace {

// Holds the raw flag value, not the message text: "-" stays here even after messageToSend has read
// stdin, and startOfTurn looks at it again to learn that this happened.
std::string sendMessage;
kit::WaitFlags sendWait;

// Both fields can be set at once: a turn that times out, fails or stops on a card still carries
// the text gathered so far. Success is an empty err, not a non-empty text.
struct answerResult {
  std::string text;
  Error err;
};

// timeout is only shown to the user; left is what bounds the wait. With a 10 minute timeout and 40
// seconds already spent on reading and sending, the line says 10 minutes and the wait lasts 9
// minutes 20 seconds.
answerResult waitForAnswer(const lib::base::Context& ctx, corvane::Services& svc,
                           const std::string& chatID, corvane::TurnStart start,
                           const std::string& message, lib::base::Duration timeout,
                           lib::base::Duration left) {
  cliio::Progressf("Waiting for the agent to answer (timeout %s)...",
                   lib::base::FormatDuration(timeout));
  corvane::TurnWatch watch(std::move(start), message, sendWaitInterval);
  corvane::ChatTurn turn;
  Error err = corvane::WaitFor(
                  ctx, left, sendWaitInterval,
                  [&](const lib::base::Context& c) -> lib::base::Result<bool> {
                    // The chat's own record is read only after the watch has seen the turn end in
                    // the feed, which saves a request on each poll before that.
                    if (!TRY(watch.Poll(c, *svc.Agents, chatID))) return false;
                    turn = TRY(svc.Agents->ChatTurn(c, chatID));
                    return true;
                  },
                  corvane::WaitTarget{"chat", chatID})
                  .error();
  // These references point into watch, which therefore has to live until the function returns. The
  // text is built before the error is looked at, so a failed wait can still hand back a partial
  // answer.
  const std::vector<corvane::AgentRunEvent>& events = watch.Events();
  const corvane::MessageTurn& got = watch.Turn();
  std::string text = lib::base::TrimSpace(corvane::AnswerText(events, got));
  // The feed cannot tell one turn for both messages from one each.
  if (got.OtherMessages) {
    cliio::Progressf("%s", corvane::OtherMessagesNote(chatID, got));
  }
  // This return has to stay ahead of the events[got.End] lookup below: that index is only
  // meaningful once a poll has found the end of the turn.
  if (err) return {text, watch.Explain(chatID, err)};
  // The turn's own end says how it ended; a record that lags it may still
  // carry the turn before, and may not show the card the turn stopped on.
  std::string finishReason = corvane::FinishReasonOf(events[got.End]);
  if (finishReason.empty()) finishReason = turn.FinishReason;
  // Either source is enough: the feed may show the turn stopping on a card before the record does,
  // or the record may hold a card the feed did not reveal.
  if (got.OnCard || turn.PendingInterrupt) {
    std::optional<corvane::PendingInterrupt> card = turn.PendingInterrupt;
    if (!card) {
      // The record has no card yet although the feed says the turn stopped on one, so it is looked
      // up separately, with the settle grace and poll interval as limits.
      card = corvane::CardOfTurn(ctx, *svc.Agents, chatID, events, got, turnSettleGrace,
                                 turnSettlePoll);
    }
    if (card && !corvane::CardShowsNothing(*card)) {
      interrupts::Print(*card);
    } else {
      cliio::Progressf("%s", corvane::CardShowsNothingLine(chatID));
    }
    // Wraps ErrWaitingForUser with %w so that callers can still recognise the condition behind the
    // message. The card travels with the error when one was found.
    Error stop = Errorf("%w: corvane chat answer %s", corvane::ErrWaitingForUser, chatID);
    return {text, card ? interrupts::WithCard(std::move(stop), *card, chatID) : std::move(stop)};
  }
  // A finish reason that means the turn awaits an answer is not judged as a failure, even though
  // no card turned up; it falls through to the check for an empty text.
  if (!corvane::TurnAwaitingAnswer(finishReason)) {
    corvane::TurnVerdict v = corvane::TurnFailed(finishReason);
    if (v.Failed) {
      return {text, Errorf("%s; read the log with: corvane chat messages %s", v.Message, chatID)};
    }
  }
  // A turn that ended normally but said nothing is reported as an error, so a script never takes a
  // blank line for an answer.
  if (text.empty()) {
    return {"", Errorf("the turn ended without an answer; read the log with: corvane chat "
                       "messages %s",
                       chatID)};
  }
  return {text, Error()};
}

// The starting point of the turn, read right before sending, under the
// wait's deadline. A message read from stdin may have taken long enough for
// the chat read before it to be out of date: the chat is read again.
corvane::TurnStart startOfTurn(const lib::base::Context& ctx, corvane::AgentManagement& agents,
                               corvane::Chat chat) {
  // The comparison is on the trimmed value, so " - " counts as stdin too. The fresh copy is used
  // only if it is the same chat; otherwise the last event ID is cleared, because the one read
  // before stdin may be out of date.
  if (lib::base::TrimSpace(sendMessage) == "-") {
    auto fresh = agents.GetChat(corvane::SendOnce(ctx), chat.ID);
    if (fresh.ok() && fresh->ID == chat.ID) {
      chat = std::move(*fresh);
    } else {
      chat.LastEventID.clear();
    }
  }
  return corvane::StartOfTurn(ctx, agents, chat);
}

Status runSend(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  // The argument may name a chat or an agent run. Everything after this uses chat.ID, which is why
  // a run without a chat is turned away next.
  auto chat =
      TRY(Wrapf(svc->Agents->GetChat(ctx, args[0]), "no chat or agent run %s: %w", args[0]));
  if (chat.ID.empty()) return Errorf("run %s has no chat to send to", args[0]);
  std::string message = TRY(messageToSend(ctx, sendMessage));

  // --timeout bounds the reads before sending as well as the wait; a
  // time-out too short for them still reads once, sends and polls once.
  lib::base::Clock& clock = lib::base::GetClock();
  // The clock starts after the message has been read, so time spent on stdin is not charged to
  // --timeout. A negative timeout is raised to zero: -5s puts the deadline at now, not five
  // seconds ago.
  const lib::base::Time deadline =
      clock.Now().Add(std::max(sendWait.timeout, lib::base::Duration::zero()));
  corvane::TurnStart start;
  if (sendWait.wait) {
    // The reads before sending get a budget of their own, and the context is released as soon as
    // they are done. The send below uses ctx, so this shorter limit cannot cut it off.
    auto [startCtx, release] =
        lib::base::WithTimeout(ctx, corvane::StartReadBudget(sendWait.timeout));
    start = startOfTurn(startCtx, *svc->Agents, chat);
    release();
    // A message sent, after a failed read, once the wait has run out would
    // be followed by no answer, and invite a second copy of it.
    if (!start.FeedKnown && !clock.Now().Before(deadline)) {
      return corvane::NothingSent(chat.ID);
    }
  }

  cliio::Progressf("Sending message...");
  auto sent =
      TRY(Wrapf(svc->Agents->SendChatMessage(ctx, chat.ID, message), "failed to send message: %w"));

  if (!sendWait.wait) {
    return kit::Emit(sent, [&] {
      cliio::PrintSuccess("Message sent");
      cliio::Stdout() << "\n";
      cliio::PrintLabelValue("Chat ID", sent.ID);
      cliio::PrintLabelValue("Status", sent.Status);
      cliio::Stdout() << "\n";
      cliio::PrintMuted(Sprintf(
          "Wait for the answer next time: corvane chat send %s -m \"...\" --wait", chat.ID));
      cliio::PrintMuted(Sprintf("Or read it later: corvane chat messages %s", chat.ID));
    });
  }
  // The message has already gone out, so the output confirms that first; the error that follows
  // still makes the command fail, because the answer the user asked to wait for cannot be given.
  if (!start.Usable()) {
    TRY(kit::Emit(cliio::Object()
                      .Set("answer", std::optional<std::string>())
                      .Set("chatId", chat.ID)
                      .Set("sent", true),
                  [&] {
                    cliio::PrintSuccess("Message sent.");
                    cliio::PrintMuted(
                        Sprintf("Read the reply with: corvane chat messages %s", chat.ID));
                  }));
    return Error::New(
        "the message was sent, but --wait cannot tell this turn's answer from the chat's history "
        "(its event feed could not be read)");
  }
  answerResult got = waitForAnswer(ctx, *svc, chat.ID, start, message, sendWait.timeout,
                                   deadline.Sub(clock.Now()));
  // JSON output is written before the error is returned, so a partial answer reaches the reader
  // along with the failure. In text mode an error suppresses the answer, and standard output holds
  // only complete ones.
  if (cliio::jsonOutput) {
    TRY(cliio::EmitJSON(cliio::Object().Set("answer", got.text).Set("chatId", chat.ID)));
    return got.err;
  }
  if (got.err) return got.err;
  cliio::Stdout() << cliio::SafeText(got.text) << "\n";
  cliio::Stdout().flush();
  return lib::base::Ok();
}

}  // namespace

lib::cli::Command* newSendCmd() {
  auto* c = new lib::cli::Command("send <chat-id>", "Send a message to an existing chat");
  c->long_ = R"(Send a message to an existing chat.

The message is appended to the conversation and the agent resumes work.
Follow the response with 'corvane chat get <id>' or 'corvane chat messages
<id>', or pass --wait to block until the agent answers.

--wait prints the turn that the chat's event feed shows for this message,
which it recognises as the platform may have recorded it: in another
Unicode form or line-end style, with runs of blanks collapsed, cut short,
or as text parts. Where that turn may answer another message too, or the
feed cannot tell which turn another message it records went to, a note
on standard error says so. A turn that stops on a card shows the card and
exits with code 8. Two messages sent at once cannot be told apart where
the feed records no message events or no text in them, or where both have
the same text: the first turn after them is printed for either.)";
  c->example =
      "  # Ask a follow-up question\n  corvane chat send <chat-id> --message \"And where is it "
      "configured?\"";
  // runSend reads args[0] without a length check and relies on this.
  c->args = lib::cli::ExactArgs(1);
  c->Flags().StringVarP(&sendMessage, "message", "m", "",
                        "Message to send, or \"-\" to read it from stdin (required)");
  kit::RegisterWaitFlags(*c, &sendWait, std::chrono::minutes(10),
                         "Block until the agent answers, then print only its answer");
  (void)c->MarkFlagRequired("message");
  c->run = runSend;
  return c;
}

}  // namespace commands::chat
