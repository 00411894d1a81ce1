// The command handler: finds a command by its exact name, decodes its arguments and runs it
// inline or as a task on the runtime, answering the request exactly once.
#pragma once

#include <string>
#include <string_view>

#include "library/commands/request.hpp"

namespace zelvo::library {

// True when `request.name` is a command; the request is then answered (or will be, by its
// task). False leaves the request untouched and unanswered for the caller.
bool invoke_dispatch(CommandRequest& request);
// The handler the shell registers; hands the request to invoke_dispatch.
bool invoke_handler_shim(CommandRequest& request);

// True when the command's whole answer is a list of track records, written in the form the
// request's track_list_form names; every other answer ignores that form.
bool answers_track_list(std::string_view name);

// Moves the request into a detached task on the runtime, where `handler` decodes and answers it.
void run_as_task(CommandRequest request, void (*handler)(CommandRequest&));

// "Command {name} not found", the caller's answer when invoke_dispatch returns false.
std::string command_not_found_text(std::string_view name);

}  // namespace zelvo::library
