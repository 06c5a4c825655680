#pragma once
// The attachments of the outbox's tests: a PDF of a given name and content.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "outbox/outbox.hpp"

namespace zarvelon::testing {

inline outbox::Attachment pdf_file(std::string name, std::string data) {
  return outbox::Attachment{std::move(name), "application/pdf", std::move(data), std::nullopt};
}

using Files = std::vector<outbox::Attachment>;

}  // namespace zarvelon::testing
