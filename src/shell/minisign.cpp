/*
 * Parses minisign public keys and checks a signature text against an open file with libsodium.
 * Both texts are split into lines and their Base64 is decoded into fixed layouts, so sizes are
 * checked before bytes are picked out by offset. Verification compares the key id, checks the
 * file's signature over either a digest or the mapped bytes, and then checks the global signature
 * that ties the trusted comment to the first one. The comment is returned when both signatures
 * match.
 */
#include "shell/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace tesmera::shell {
namespace {

// Two algorithm letters, eight bytes of key id, then the key or signature. The id therefore starts
// at offset 2 and the rest at offset 10.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// The static runs sodium_init() once, with later calls reusing the result. It returns 1 when the
// library was already initialised, so 0 and 1 both count as ready.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Four characters give three bytes, and the extra 3 covers a remainder. A key line of 56
  // characters gets 56 / 4 * 3 + 3 = 45 bytes of room for its 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium may stop at a foreign character and still succeed. Comparing
  // it with the end of the text refuses such trailing characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines of a text, without their line ends (LF or CRLF); a final line end adds no line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos)
      break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// A memory map of a whole file, for the signatures made over the file itself.
class MappedFile {
public:
  explicit MappedFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      size_ = static_cast<std::size_t>(st.st_size);
      // mmap refuses a length of zero, so an empty file counts as readable without a map, and
      // data() then points at a spare byte instead of null.
      if (size_ == 0) {
        ok_ = true;
      } else {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
          data_ = static_cast<const std::uint8_t*>(p);
          ok_ = true;
        }
      }
    }
  }
  ~MappedFile() {
    if (data_ != nullptr)
      ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool ok() const { return ok_; }
  const std::uint8_t* data() const { return data_ != nullptr ? data_ : &empty_; }
  std::size_t size() const { return size_; }

private:
  const std::uint8_t* data_ = nullptr;
  std::uint8_t empty_ = 0;
  std::size_t size_ = 0;
  bool ok_ = false;
};

// Hashes the file in pieces of 64 KiB, so its size does not decide the memory used. pread with its
// own offset leaves the descriptor's position alone.
std::optional<std::array<std::uint8_t, crypto_generichash_BYTES_MAX>> blake2b_512_of(int fd) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<std::uint8_t> buffer(1 << 16);
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::nullopt;
    }
    if (n == 0)
      break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

} // namespace

std::expected<MinisignKey, std::string> parse_minisign_public_key(std::string_view text) {
  if (!sodium_ready())
    return std::unexpected("the signature library could not be started");
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
    return std::unexpected("not a minisign public key: two lines expected");
  const auto bytes = base64_decode(lines[1]);
  if (!bytes || bytes->size() != kKeyBytes)
    return std::unexpected("not a minisign public key: the key line is not valid");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected("not a minisign public key: unknown algorithm");
  // Skips the two algorithm letters: bytes 2 to 9 are the key id, bytes 10 to 41 the Ed25519 key.
  MinisignKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.public_key.begin());
  return key;
}

std::expected<MinisignKey, std::string> parse_minisign_key_setting(std::string_view base64) {
  if (!sodium_ready())
    return std::unexpected("the signature library could not be started");
  const auto text = base64_decode(base64);
  if (!text)
    return std::unexpected("not a minisign public key: the setting is not Base64");
  // The view into the decoded buffer is enough, as the parsed key holds copies of its bytes.
  return parse_minisign_public_key(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

std::expected<std::string, std::string>
verify_minisign_file(int file, std::string_view signature_text, const MinisignKey& key) {
  if (!sodium_ready())
    return std::unexpected("the signature library could not be started");
  const auto lines = lines_of(signature_text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrusted))
    return std::unexpected("the signature is not a minisign signature");
  const auto sig = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != kSignatureBytes || !global || global->size() != 64)
    return std::unexpected("the signature is not a minisign signature");
  // Comparing ids before reading the file gives a wrong key its own message, rather than a general
  // mismatch after hashing.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
    return std::unexpected("the signature was made with another key");
  const std::uint8_t* signature = sig->data() + 10;

  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (prehashed) {
    const auto digest = blake2b_512_of(file);
    if (!digest)
      return std::unexpected("the downloaded file cannot be read");
    if (crypto_sign_verify_detached(signature, digest->data(), digest->size(),
                                    key.public_key.data()) != 0)
      return std::unexpected("the signature does not match the file");
  } else if (legacy) {
    // Ed25519 here needs the whole message as one block of memory, which the map provides without
    // a buffer of the file's size.
    MappedFile mapped(file);
    if (!mapped.ok())
      return std::unexpected("the downloaded file cannot be read");
    if (crypto_sign_verify_detached(signature, mapped.data(), mapped.size(),
                                    key.public_key.data()) != 0)
      return std::unexpected("the signature does not match the file");
  } else {
    return std::unexpected("the signature uses an unknown algorithm");
  }

  const std::string_view trusted = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 raw signature bytes followed by the comment text without
  // its "trusted comment: " prefix. A comment taken from another signature therefore fails here.
  std::vector<std::uint8_t> signed_comment(signature, signature + 64);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.public_key.data()) != 0)
    return std::unexpected("the trusted comment does not match its signature");
  // Copied, because the view points into the caller's signature text.
  return std::string(trusted);
}

} // namespace tesmera::shell
