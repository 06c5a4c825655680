#include "host/page_server.hpp"

namespace zarvelon::host {

std::string page_policy(std::string_view configured, std::span<const std::string_view> hash_sources) {
  std::string policy(configured);
  policy += "; script-src 'self'";
  for (std::string_view source : hash_sources) {
    policy += ' ';
    policy += source;
  }
  return policy;
}

PageResponse respond_to(const config::AppContext& context, std::string_view path) {
  PageResponse response;
  const config::Asset* asset = context.assets.find(path);
  if (!asset) return response;
  auto bytes = config::load_asset(context.assets, path);
  if (!bytes) return response;
  response.status = 200;
  response.reason = "OK";
  response.mime_type = asset->mime_type;
  response.body = std::move(*bytes);
  const auto hashes = context.assets.csp_hashes(path);
  if (!hashes.empty()) response.content_security_policy = page_policy(context.config.content_security_policy, hashes);
  return response;
}

bool is_app_uri(std::string_view uri) {
  return uri.starts_with(app_origin) && uri.size() > app_origin.size() && uri[app_origin.size()] == '/';
}

bool is_same_document(std::string_view current, std::string_view target) {
  const std::size_t hash = target.find('#');
  if (hash == std::string_view::npos) return false;
  // When current has no '#', find gives npos and substr keeps the whole address.
  return current.substr(0, current.find('#')) == target.substr(0, hash);
}

}  // namespace zarvelon::host
