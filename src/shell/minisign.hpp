// Checking minisign signatures (libsodium): the updater installs nothing whose signature does not
// verify against the public key it was configured with.
//
// A public key is the two-line text minisign writes ("untrusted comment: ..." and the Base64 of
// "Ed" + 8-byte key id + 32-byte Ed25519 key). A signature is the four-line `.minisig` text: an
// untrusted comment, the Base64 of algorithm + key id + 64-byte signature, "trusted comment: "
// with its text, and the Base64 of the global signature over signature + trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tesmera::shell {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// The key from its two-line text.
std::expected<MinisignKey, std::string> parse_minisign_public_key(std::string_view text);

// The key from the updater's setting: one line of Base64 holding the two-line text.
std::expected<MinisignKey, std::string> parse_minisign_key_setting(std::string_view base64);

// Checks the open `file` (read from its start, whatever its offset) against the `.minisig`
// text: key id equal to the key's, algorithm "ED" (Ed25519 over the file's BLAKE2b-512 digest,
// read piece by piece) or "Ed" (Ed25519 over the file itself), and the global signature over
// signature + trusted comment. Answers the trusted comment, now known to be the signer's; the
// error names what did not match.
std::expected<std::string, std::string>
verify_minisign_file(int file, std::string_view signature_text, const MinisignKey& key);

} // namespace tesmera::shell
