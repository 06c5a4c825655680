#pragma once
// How a command's value becomes the reply's compact JSON text.

#include <nlohmann/json.hpp>

#include "commands/host.hpp"
#include "commands/runtime.hpp"

namespace zarvelon::commands {

inline constexpr std::string_view null_json = "null";

// The compact text of `value`; the JSON writer's message when it cannot be written.
// A value the site sent is written anew from its parsed form: members of every object in
// ascending byte order of their keys (a repeated key kept with its last value, as the
// reader stores it), numbers from their parsed kind (an integer within 64 bits as an
// integer, every other number as a double).
JobResult write_json(const nlohmann::json& value);

// Resolves with the value or rejects with the failure text.
void answer(Reply& reply, JobResult result);

}  // namespace zarvelon::commands
