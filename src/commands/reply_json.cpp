/*
 * Writes values as compact JSON text and hands each job's result to its reply.
 */
#include "commands/reply_json.hpp"

#include <utility>

namespace zarvelon::commands {

JobResult write_json(const nlohmann::json& value) {
  try {
    // With the default error handler, dump throws on a string that is not valid UTF-8; that fault
    // becomes the failure text.
    return value.dump();
  } catch (const nlohmann::json::exception& fault) {
    return std::unexpected(std::string(fault.what()));
  }
}

void answer(Reply& reply, JobResult result) {
  if (result)
    reply.resolve(std::move(*result));
  else
    reply.reject(std::move(result.error()));
}

}  // namespace zarvelon::commands
