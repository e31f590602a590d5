/*
 * Splits paths into components and confines file access to a set of root folders. Access takes two
 * steps: resolve_inside_roots turns a path into an absolute one with its links followed, or
 * refuses it, and open_inside_roots opens that result beneath the same roots, where the kernel
 * checks containment again. Both compare component lists rather than text, so "/data/output2" does
 * not count as inside "/data/output".
 */
#include "storage/meeting_paths.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "storage/data_dir.hpp"

namespace tesmera::storage {

// Repeated and trailing slashes and inner "." parts vanish, while ".." and a leading "." stay:
// "/a//./b/" gives "/", "a", "b", and "./a" gives ".", "a".
std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  if (!path.empty() && path.front() == '/') {
    parts.emplace_back("/");
    i = 1;
  }
  bool first = true;
  // After a trailing slash i equals path.size(): the part is then empty and skipped, and i = end +
  // 1 ends the loop.
  while (i <= path.size()) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    if (!part.empty() && (part != "." || (first && parts.empty())))
      parts.emplace_back(part);
    first = false;
    i = end + 1;
  }
  return parts;
}

std::optional<std::string> path_file_name(std::string_view path) {
  const auto parts = path_components(path);
  if (parts.empty())
    return std::nullopt;
  const std::string& last = parts.back();
  if (last == "/" || last == "." || last == "..")
    return std::nullopt;
  return last;
}

fs::path path_folder(std::string_view path) {
  auto parts = path_components(path);
  if (!parts.empty())
    parts.pop_back();
  fs::path folder;
  for (const auto& part : parts)
    folder /= part;
  return folder;
}

// Only the last extension goes, and a leading dot starts no extension: "a.tar.gz" gives "a.tar",
// ".env" stays whole.
std::optional<std::string> file_stem_of(std::string_view name) {
  if (name == "..")
    return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return std::string(name);
  return std::string(name.substr(0, dot));
}

bool same_path(const fs::path& a, const fs::path& b) {
  return path_components(a.native()) == path_components(b.native());
}

// Compares the paths as written, without following links. A bare file name names no folder and
// never matches.
bool lies_directly_in(std::string_view path, const fs::path& folder) {
  if (!path_file_name(path))
    return false;
  auto parts = path_components(path);
  parts.pop_back();
  if (parts.empty())
    return false;
  return parts == path_components(folder.native());
}

std::expected<fs::path, std::string> resolve_inside_roots(std::string_view path,
                                                          const std::vector<fs::path>& roots) {
  const auto refuse = [] { return std::unexpected(std::string(kOutsideDataDirText)); };
  // System calls stop at a NUL byte, so the path checked and the path opened could differ.
  if (path.empty() || path.find('\0') != std::string_view::npos)
    return refuse();
  // Below a folder that does not exist yet, ".." cannot be resolved against the disk, and
  // creating the missing folders could then step out through a link; no page path needs it.
  const auto parts = path_components(path);
  if (std::find(parts.begin(), parts.end(), "..") != parts.end())
    return refuse();

  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec)
    return refuse();
  // The last parts need not exist yet, so a file about to be created resolves too.
  const fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec)
    return refuse();
  const auto resolved_parts = path_components(resolved.native());

  const bool inside = std::any_of(roots.begin(), roots.end(), [&](const fs::path& r) {
    std::error_code rec;
    const fs::path root = fs::canonical(r.empty() ? fs::path(".") : r, rec);
    if (rec)
      return false;
    const auto root_parts = path_components(root.native());
    // Strictly longer: the root itself is refused, only what lies below it passes.
    return resolved_parts.size() > root_parts.size() &&
           std::equal(root_parts.begin(), root_parts.end(), resolved_parts.begin());
  });
  if (!inside)
    return refuse();
  return resolved;
}

// The first root that contains the path decides; a failed open is not tried again under the next.
// The caller owns the returned descriptor.
std::expected<int, std::error_code>
open_inside_roots(const fs::path& resolved, const std::vector<fs::path>& roots, int flags) {
  const auto parts = path_components(resolved.native());
  for (const auto& r : roots) {
    std::error_code ec;
    const fs::path root = fs::canonical(r.empty() ? fs::path(".") : r, ec);
    if (ec)
      continue;
    const auto root_parts = path_components(root.native());
    if (parts.size() < root_parts.size() ||
        !std::equal(root_parts.begin(), root_parts.end(), parts.begin())) {
      continue;
    }
    fs::path relative;
    for (auto it = parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size());
         it != parts.end(); ++it)
      relative /= *it;
    // Unlike in resolve_inside_roots, the root itself is accepted here and opened as ".".
    if (relative.empty())
      relative = ".";

    const int root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0)
      return std::unexpected(std::error_code(errno, std::generic_category()));
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // The lookup fails if it would leave root_fd, so a link swapped in after the path was resolved
    // cannot lead outside.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how));
    // Kernels without openat2 answer ENOSYS; the plain open then refuses a link as the last
    // component.
    if (fd < 0 && errno == ENOSYS)
      fd = ::open(resolved.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
    // Saved first, as close may overwrite errno.
    const int error = errno;
    ::close(root_fd);
    if (fd < 0)
      return std::unexpected(std::error_code(error, std::generic_category()));
    return fd;
  }
  return std::unexpected(std::make_error_code(std::errc::permission_denied));
}

std::vector<fs::path> data_roots() {
  // An empty TESMERA_DATA_DIR puts the data in the working folder.
  std::vector<fs::path> roots{data_dir()};
  if (is_installed_build())
    roots.push_back(documents_data_dir());
  return roots;
}

std::vector<fs::path> output_roots() {
  std::vector<fs::path> roots{output_dir()};
  // An installed build accepts a second folder, tried after output_dir().
  if (is_installed_build())
    roots.push_back(documents_data_dir() / "output");
  return roots;
}

std::expected<fs::path, std::string> resolve_inside_data_dir(std::string_view path) {
  return resolve_inside_roots(path, data_roots());
}

std::expected<fs::path, std::string> resolve_inside_output_dir(std::string_view path) {
  return resolve_inside_roots(path, output_roots());
}

} // namespace tesmera::storage
