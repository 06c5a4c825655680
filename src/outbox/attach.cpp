#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "base/regular_file.hpp"
#include "base/utf8.hpp"
#include "outbox/outbox.hpp"

namespace zarvelon::outbox {
namespace {

constexpr std::string_view fallback_name = "file";

struct KnownType {
  std::string_view extension;
  std::string_view type;
};
constexpr std::array<KnownType, 7> known_types{{
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"pdf", "application/pdf"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"heic", "image/heic"},
}};

// The last component that names something: "x.pdf/" and "x.pdf/." name x.pdf, which then
// fails as unreadable when it is no folder.
std::string file_name(const std::string& path) {
  std::filesystem::path named(path);
  while (named.has_relative_path() && (named.filename().empty() || named.filename() == ".")) {
    named = named.parent_path();
  }
  std::string name = named.filename().string();
  if (name.empty() || name == "." || name == ".." || !base::valid_utf8(name)) return std::string(fallback_name);
  return name;
}

// Only ASCII letters are folded: no other character lower-cases to a letter of the
// known extensions, so the full Unicode mapping would match nothing more.
std::string lower_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  std::string extension(dot == std::string_view::npos ? name : name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

std::string unreadable(std::string_view reason) { return std::string(unreadable_file_prefix) + std::string(reason); }

// Reads the file only when it is no larger than `budget`.
std::expected<Attachment, std::string> read_file(const std::string& path, Attachment file, std::uint64_t budget) {
  auto read = base::read_regular_file(path, budget);
  if (!read) return std::unexpected(unreadable(read.error()));
  if (!read->bytes) {
    file.unread_size = read->size;
    return file;
  }
  file.data = std::move(*read->bytes);
  return file;
}

std::expected<Attachment, std::string> attach_within(const std::string& path, std::uint64_t budget) {
  // Before the name is taken: the extension after a NUL is not the file's.
  if (auto fault = base::path_fault(path)) return std::unexpected(unreadable(*fault));
  Attachment file;
  file.name = file_name(path);
  const std::string extension = lower_extension(file.name);
  const auto known = std::find_if(known_types.begin(), known_types.end(),
                                  [&](const KnownType& t) { return t.extension == extension; });
  if (known == known_types.end()) return std::unexpected(std::string(wrong_type_text));
  file.type = known->type;
  return read_file(path, std::move(file), budget);
}

}  // namespace

std::expected<Attachment, std::string> attach_file(const std::string& path) {
  return attach_within(path, max_sending_bytes);
}

std::expected<std::vector<Attachment>, std::string> attach_files(std::span<const std::string> paths) {
  std::vector<Attachment> files;
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    const std::uint64_t budget = total > max_sending_bytes ? 0 : max_sending_bytes - total;
    auto file = attach_within(path, budget);
    if (!file) return std::unexpected(file.error());
    total += file->size();
    files.push_back(std::move(*file));
  }
  return files;
}

}  // namespace zarvelon::outbox
