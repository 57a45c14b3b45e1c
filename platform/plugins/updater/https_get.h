#pragma once
// A size-capped HTTPS GET with libcurl. Certificates are checked against the
// system trust store, plus one extra authority when a test build names one.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace velmora {

struct HttpsOptions {
  std::string extra_ca_file;  // empty: the system trust store alone
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  std::uint64_t max_bytes = 1 << 20;
  // Called once the response headers are in: the content length, if known.
  std::function<void(std::optional<std::uint64_t>)> on_start;
  // Called with each piece of the body as it arrives.
  std::function<void(std::span<const std::uint8_t>)> on_chunk;
};

// Only https URLs, also across redirects; a status other than 2xx fails.
Result<std::vector<std::uint8_t>> https_get(const std::string& url, const HttpsOptions& options);

}  // namespace velmora
