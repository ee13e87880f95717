#include "internal/commands/chat/chat.h"

namespace commands::chat {

namespace {

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command("chat", "Have AI-powered conversations about your codebase");
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::chat
