/*
 * Parses minisign public-key files and checks prehashed minisign signatures with libsodium. Each
 * input is the base64 of a whole minisign file, so it is decoded once into text lines and then
 * again, line by line, into binary fields. parse_minisign_public_key returns a key id and an
 * Ed25519 key. verify_minisign matches against them in order: the key id first, then the archive
 * signature, then the global signature over the trusted comment.
 */
#include "plugins/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace velmora {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Spaces, tabs and line ends are skipped. The buffer of size/4*3+3 bytes is larger than any
// decoded result: 44 characters give 36 bytes of room for at most 33. The end pointer must reach
// the end of the text, so trailing junk fails.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text, std::string_view what) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail(std::string(what) + " is not valid base64");
  out.resize(length);
  return out;
}

// The lines of a minisign file, without their line ends.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  // A final line end adds no empty line, because the loop stops once nothing is left: "a\r\n\nb"
  // gives "a", "" and "b".
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Result<void> ensure_sodium() {
  // The static makes sodium_init run once, on first use. Its result is kept, so a failed
  // initialisation fails every later verification.
  static const int status = sodium_init();
  if (status < 0) return fail("the cryptography library could not be initialised");
  return {};
}

}  // namespace

Result<MinisignKey> parse_minisign_public_key(std::string_view encoded) {
  auto file = base64_decode(encoded, "the update public key");
  if (!file) return std::unexpected(file.error());
  auto lines = split_lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix))
    return fail("the update public key is not a minisign public-key file");
  auto raw = base64_decode(lines[1], "the update public key");
  if (!raw) return std::unexpected(raw.error());
  // Expects 42 bytes: the tag "Ed", an 8-byte key id and a 32-byte Ed25519 key, which the copies
  // below split at offsets 2 and 10.
  if (raw->size() != 2 + 8 + 32 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return fail("the update public key is not an Ed25519 minisign key");
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
  return key;
}

Result<std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view encoded_signature,
                                    const MinisignKey& key) {
  if (auto ready = ensure_sodium(); !ready) return std::unexpected(ready.error());
  auto file = base64_decode(encoded_signature, "the update signature");
  if (!file) return std::unexpected(file.error());
  auto lines = split_lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
    return fail("the update signature is not a minisign signature file");

  auto sig = base64_decode(lines[1], "the update signature");
  if (!sig) return std::unexpected(sig.error());
  // The line holds a tag, the 8-byte key id and a 64-byte signature. The length is checked before
  // anything is read, so the reads below stay in bounds.
  if (sig->size() != 2 + 8 + crypto_sign_BYTES) return fail("the update signature has the wrong length");
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
    return fail("the update signature uses the legacy minisign format, which is not accepted");
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return fail("the update signature uses an unknown algorithm");
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
    return fail("the update signature was made with another key (key id mismatch)");
  const std::uint8_t* signature = sig->data() + 10;

  // The signature must verify over the unkeyed 64-byte BLAKE2b digest of the archive, not over the
  // archive itself.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.public_key.data()) != 0)
    return fail("the update signature does not match the archive");

  std::string trusted = lines[2].substr(trusted_prefix.size());
  auto global = base64_decode(lines[3], "the update signature");
  if (!global) return std::unexpected(global.error());
  if (global->size() != crypto_sign_BYTES) return fail("the update signature has the wrong length");
  // The global signature covers the 64 signature bytes followed by the trusted comment, so
  // altering either one fails here.
  std::vector<std::uint8_t> covered(signature, signature + crypto_sign_BYTES);
  covered.insert(covered.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), covered.data(), covered.size(), key.public_key.data()) != 0)
    return fail("the trusted comment of the update signature has been altered");
  return trusted;
}

}  // namespace velmora
