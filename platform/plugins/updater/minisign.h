#pragma once
// Verification of minisign signatures. Only the prehashed kind is accepted:
// the signature covers the BLAKE2b-512 digest of the file, and a global
// signature covers that signature together with the trusted comment, so the
// comment cannot be edited without detection.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace velmora {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// `encoded` is the base64 of a whole minisign public-key file (comment line
// and key line), as the updater settings carry it.
Result<MinisignKey> parse_minisign_public_key(std::string_view encoded);

// `encoded_signature` is the base64 of a whole minisign signature file.
// Answers the trusted comment when `data` verifies.
Result<std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view encoded_signature,
                                    const MinisignKey& key);

}  // namespace velmora
