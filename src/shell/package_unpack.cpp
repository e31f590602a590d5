/*
 * Reads a gzip-compressed tar entry by entry and recreates it beneath one folder. Each name is
 * split and checked first, then its parent is opened one component at a time from the root
 * descriptor without following links. The last component is created relative to that parent as a
 * folder, file or symbolic link. The first problem ends the work with an error text; after the
 * last entry the folders are flushed to disk.
 */
#include "shell/package_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "storage/data_dir.hpp"

namespace tesmera::shell {
namespace {

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Owns one descriptor and closes it when destroyed; -1 means none. Move assignment swaps, so the
// descriptor held before is closed when the moved-from object goes.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

private:
  int fd_;
};

// The components of an entry's name: relative, without "." parts, never "..".
std::optional<std::vector<std::string>> name_parts(std::string_view name) {
  if (name.empty() || name.front() == '/')
    return std::nullopt;
  // "./a//b/" gives "a" and "b". A name such as "./" gives an empty list, which the caller takes
  // as the folder itself.
  std::vector<std::string> parts;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part == "..")
      return std::nullopt;
    if (!part.empty() && part != ".")
      parts.emplace_back(part);
    if (slash == std::string_view::npos)
      break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

// A link target stays inside when it is relative, climbs with ".." only at its start, no higher
// than the link's own folder is deep, and then only descends. Whatever links it meets on the way
// down lie inside the folder and obey the same rule, so it cannot be steered out.
bool link_stays_inside(std::string_view target, std::size_t depth) {
  if (target.empty() || target.front() == '/')
    return false;
  std::size_t ups = 0;
  bool descending = false;
  while (!target.empty()) {
    const auto slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    if (part == "..") {
      // In "x/../y" the part x may itself be a link, and ".." would then climb from wherever it
      // leads. Climbing after a descent is therefore refused, even where the plain text would stay
      // inside.
      if (descending)
        return false;
      ++ups;
    } else if (!part.empty() && part != ".") {
      descending = true;
    }
    if (slash == std::string_view::npos)
      break;
    target.remove_prefix(slash + 1);
  }
  // For a link at "a/b/l" the depth is 2, so "../../c" reaches the root and is accepted, while
  // "../../../c" has three climbs and is refused.
  return ups <= depth;
}

// Reads errno, so it must be called before another system call can change it.
std::string errno_text(const char* what, const std::string& name) {
  return std::string(what) + " " + name + ": " + std::strerror(errno);
}

// Opens (creating as needed) the real folders leading to an entry, never following a link.
std::expected<Fd, std::string> open_parent(int root, const std::vector<std::string>& parts,
                                           const std::string& name) {
  // Works on a duplicate, so closing it leaves the root open for the next entry. For "a/b/c" the
  // loop opens a, then b, and returns b; for a single component it returns the duplicate itself.
  Fd current(::dup(root));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // An existing name is accepted for now; the open below decides whether it is a real folder,
    // failing for a link or a file.
    if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
      return std::unexpected(errno_text("cannot create the folder of", name));
    Fd next(
        ::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next)
      return std::unexpected("the package writes through a link or a file: " + name);
    current = std::move(next);
  }
  return current;
}

// Creates the file exclusively, so a name already present, from an earlier entry for example, is
// an error and is not overwritten. The mode is set again at the end because the umask may have
// removed bits at creation.
std::expected<void, std::string> write_file(archive* a, int parent, const std::string& leaf,
                                            mode_t mode, const std::string& name) {
  Fd out(
      ::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out)
    return std::unexpected(errno_text("cannot create", name));
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t written = 0;
  for (;;) {
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF)
      break;
    // A warning from the library counts as damage too, since it is not ARCHIVE_OK.
    if (r != ARCHIVE_OK)
      return std::unexpected("the package is damaged: " + std::string(archive_error_string(a)));
    // A block may start beyond the last written byte. After 4096 bytes at offset 0, a block at
    // 1048576 makes the seek leave a hole that reads as zeros.
    if (offset != written && ::lseek(out.get(), offset, SEEK_SET) < 0)
      return std::unexpected(errno_text("cannot write", name));
    if (!storage::write_all(out.get(), std::string_view(static_cast<const char*>(block), size)))
      return std::unexpected(errno_text("cannot write", name));
    written = offset + static_cast<la_int64_t>(size);
  }
  // Sparse files end in a hole: give the file its full length.
  if (::ftruncate(out.get(), written) != 0 || ::fchmod(out.get(), mode) != 0 ||
      ::fsync(out.get()) != 0)
    return std::unexpected(errno_text("cannot write", name));
  return {};
}

// write_file has flushed the contents, but a new name is stored in its folder, so the folders need
// their own fsync. is_directory follows links, hence the separate test that leaves linked folders
// out.
void sync_tree(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> folders{folder};
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      folders.push_back(it->path());
  for (const auto& f : folders) {
    Fd fd(::open(f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd)
      ::fsync(fd.get());
  }
}

} // namespace

std::expected<void, std::string> unpack_package(int package, const std::filesystem::path& folder) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a)
    return std::unexpected("the package reader could not be set up");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  // The descriptor may have been read before; libarchive reads from its current position.
  if (::lseek(package, 0, SEEK_SET) != 0)
    return std::unexpected(errno_text("cannot read", "the package"));
  if (archive_read_open_fd(a.get(), package, 1 << 16) != ARCHIVE_OK)
    return std::unexpected("the package cannot be read: " +
                           std::string(archive_error_string(a.get())));
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root)
    return std::unexpected(errno_text("cannot open", folder.string()));

  // Stays false for an archive that holds nothing but its own top folder, which is then reported
  // as empty.
  bool any = false;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF)
      break;
    if (r != ARCHIVE_OK)
      return std::unexpected("the package is damaged: " +
                             std::string(archive_error_string(a.get())));
    const char* raw_name = archive_entry_pathname(entry);
    // A missing name becomes an empty one, which name_parts refuses.
    const std::string name = raw_name != nullptr ? raw_name : "";
    const auto parts = name_parts(name);
    if (!parts)
      return std::unexpected("the package holds a name outside its folder: " + name);
    // libarchive reports a hard link apart from the file type, so this test must come before the
    // type is looked at.
    if (archive_entry_hardlink(entry) != nullptr)
      return std::unexpected("the package holds a hard link: " + name);
    const mode_t type = archive_entry_filetype(entry);
    // Permissions only: no set-id bits, nothing writable by others.
    const mode_t mode = archive_entry_perm(entry) & 0755;
    if (parts->empty()) {
      if (type == AE_IFDIR)
        continue; // the folder itself
      return std::unexpected("the package holds a name outside its folder: " + name);
    }
    auto parent = open_parent(root.get(), *parts, name);
    if (!parent)
      return std::unexpected(parent.error());
    const std::string& leaf = parts->back();
    if (type == AE_IFDIR) {
      // The owner's bits are added so that later entries can be created inside: 0555 becomes 0755.
      if (::mkdirat(parent->get(), leaf.c_str(), mode | 0700) != 0) {
        // The folder may exist already, made by open_parent for an earlier entry. The check looks
        // at the name itself, so a link to a folder does not pass.
        struct stat st {};
        if (errno != EEXIST || ::fstatat(parent->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) ||
            !S_ISDIR(st.st_mode))
          return std::unexpected(errno_text("cannot create", name));
      }
    } else if (type == AE_IFREG) {
      if (auto written = write_file(a.get(), parent->get(), leaf, mode, name); !written)
        return written;
    } else if (type == AE_IFLNK) {
      // The depth is the number of folders above the link, so the link's own name is not counted.
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(target, parts->size() - 1))
        return std::unexpected("the package holds a link that leaves its folder: " + name);
      if (::symlinkat(target, parent->get(), leaf.c_str()) != 0)
        return std::unexpected(errno_text("cannot create", name));
    } else {
      return std::unexpected("the package holds something other than files, folders and "
                             "links: " +
                             name);
    }
    any = true;
  }
  if (!any)
    return std::unexpected("the package is empty");
  sync_tree(folder);
  return {};
}

} // namespace tesmera::shell
