// Developer tool: sends one command request through the command handler and prints the answer.
//   zelvo_invoke [--data-dir DIR] COMMAND [JSON]
// Prints the answer JSON on one line and exits 0, or the error text as a JSON string and exits 1.
#include <cstdio>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json_writer.hpp"
#include "library/commands/dispatch.hpp"
#include "library/process_memory.hpp"

using namespace zelvo::library;

namespace {

int usage() {
  std::fputs("usage: zelvo_invoke [--data-dir DIR] COMMAND [JSON]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  retain_freed_memory();
  int i = 1;
  AppHandle app = AppHandle::platform();
  if (i + 1 < argc && std::string(argv[i]) == "--data-dir") {
    app = AppHandle::with_data_dir(argv[i + 1]);
    i += 2;
  }
  if (i >= argc || argc - i > 2) return usage();
  const std::string name = argv[i];
  const std::string args_text = i + 1 < argc ? argv[i + 1] : "{}";

  nlohmann::json args;
  try {
    args = nlohmann::json::parse(args_text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelvo_invoke: the arguments are not JSON: %s\n", e.what());
    return 2;
  }

  std::promise<CommandResult> answer;
  auto answered = answer.get_future();
  CommandRequest request{name, std::move(args), app,
                         Responder([&answer](CommandResult r) { answer.set_value(std::move(r)); })};
  if (!invoke_handler_shim(request)) {
    request.responder.fail(command_not_found_text(name));
  }
  const CommandResult result = answered.get();
  // The commands' own diagnostic lines go to stdout too; they must all come before the answer.
  std::cout.flush();
  std::fflush(stdout);
  if (result) {
    std::fwrite(result->data(), 1, result->size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  const std::string text = zelvo::base::json_string(result.error());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 1;
}
