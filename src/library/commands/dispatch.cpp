#include "library/commands/dispatch.hpp"

#include <asio/post.hpp>
#include <exception>

#include "library/commands/args.hpp"
#include "library/commands/commands.hpp"
#include "library/runtime.hpp"

namespace zelvo::library {
namespace {

enum class Runs { Inline, Task };

// Decodes the request's arguments, runs the command and answers it.
using Handler = void (*)(CommandRequest&);

struct Command {
  std::string_view name;
  Runs runs;
  Handler handler;
};

// Runs `body` and answers its result; an exception (say, memory running out while the answer
// is written) answers its own text instead, so the request is never left unanswered.
template <class F>
void answer_with(CommandRequest& r, F&& body) {
  CommandResult result;
  try {
    result = body();
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  }
  r.responder.answer(std::move(result));
}

// A command joins this table when it is built; until then its name is not claimed.
constexpr Command kCommands[] = {
    {"load_library", Runs::Inline,
     [](CommandRequest& r) { answer_with(r, [&] { return load_library(r.app); }); }},
};

const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

bool invoke_dispatch(CommandRequest& request) {
  const Command* command = find_command(request.name);
  if (command == nullptr) return false;
  if (command->runs == Runs::Task) {
    run_as_task(std::move(request), command->handler);
    return true;
  }
  command->handler(request);
  return true;
}

void run_as_task(CommandRequest request, void (*handler)(CommandRequest&)) {
  // The task owns the whole request and decodes its own arguments there.
  asio::post(task_runtime(), [handler, owned = std::move(request)]() mutable { handler(owned); });
}

bool invoke_handler_shim(CommandRequest& request) { return invoke_dispatch(request); }

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace zelvo::library
