// SPDX-License-Identifier: MIT
#include "faults/fault_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>

#include "platform/dos/basics/dos_names.h"
#include "platform/dos/basics/listing_order.h"

namespace faults_test {

namespace {

// Walk keeps a file's bytes up to the first limit (8 MiB) and beyond it digests only EdgeBytes
// from each end. The whole limit must stay at least as large as EdgeBytes, or the subtraction that
// finds the tail's offset could wrap.
constexpr size_t WholeContentLimit = 8u << 20;
constexpr size_t EdgeBytes = 1u << 20;
constexpr size_t ScanLimit = 253;

uint64_t Fnv(std::string_view bytes, uint64_t hash = 1469598103934665603ull) {
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// Loops because pread may return less than asked. At the end of the file or on an error the result
// is cut to the bytes read, so callers must not count on the full length.
std::string ReadRange(int fd, off_t offset, size_t length) {
  std::string data(length, '\0');
  size_t done = 0;
  while (done < length) {
    ssize_t count = pread(fd, data.data() + done, length - done, offset + static_cast<off_t>(done));
    if (count <= 0) break;
    done += static_cast<size_t>(count);
  }
  data.resize(done);
  return data;
}

// A missing attribute, a failed read and an empty value all give an empty string, so a Tree
// comparison does not tell them apart.
std::string DosAttrOf(int fd) {
  char value[64] = {};
  ssize_t length = fgetxattr(fd, "user.DOSATTRIB", value, sizeof value - 1);
  return length > 0 ? std::string(value, static_cast<size_t>(length)) : std::string();
}

std::string Join(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

// The names of an open directory, in host directory order.
std::vector<std::string> NamesOf(int dirFd) {
  std::vector<std::string> names;
  // closedir closes the descriptor it was given, so it gets a duplicate and the caller's dirFd
  // stays usable for the *at calls that follow.
  int copy = dup(dirFd);
  if (copy < 0) return names;
  DIR* directory = fdopendir(copy);
  if (directory == nullptr) {
    close(copy);
    return names;
  }
  // A duplicate shares its read position with the original. Without the rewind, a second listing
  // of the same descriptor would start where the first one ended.
  rewinddir(directory);
  while (dirent* item = readdir(directory)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  closedir(directory);
  // The names are complete before any caller acts on them, so RemoveBeneath can delete entries
  // without disturbing a listing in progress.
  return names;
}

// Records each entry under its path from the root and descends through directory descriptors, so
// no system call sees more than one name and depth does not run into the path limit. One
// descriptor stays open per level.
void Walk(int dirFd, const std::string& prefix, Tree& tree) {
  for (const std::string& name : NamesOf(dirFd)) {
    struct stat status {};
    // The link itself is examined, not what it points to; a link to a directory therefore becomes
    // an 'l' node and is not entered.
    if (fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string relative = Join(prefix, name);
    Node node;
    node.Mode = status.st_mode & 07777;
    if (S_ISDIR(status.st_mode)) {
      node.Kind = 'd';
      int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        node.DosAttr = DosAttrOf(fd);
        tree[relative] = node;
        Walk(fd, relative, tree);
        close(fd);
      } else {
        // A directory that cannot be opened still appears in the tree, but without its attribute
        // and its entries.
        tree[relative] = node;
      }
      continue;
    }
    if (S_ISLNK(status.st_mode)) {
      node.Kind = 'l';
      node.Mode = 0;
      char target[8192];
      ssize_t length = readlinkat(dirFd, name.c_str(), target, sizeof target);
      // readlinkat adds no terminating zero, so the returned length sets the end of the text.
      if (length > 0) node.Data.assign(target, static_cast<size_t>(length));
    } else if (S_ISFIFO(status.st_mode)) {
      node.Kind = 'p';
    } else if (S_ISSOCK(status.st_mode)) {
      node.Kind = 's';
    } else if (S_ISREG(status.st_mode)) {
      node.Kind = 'f';
      node.Size = status.st_size;
      node.Seconds = status.st_mtim.tv_sec;
      node.Nanoseconds = status.st_mtim.tv_nsec;
      // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place since the
      // fstatat.
      int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        node.DosAttr = DosAttrOf(fd);
        auto size = static_cast<size_t>(status.st_size);
        if (size <= WholeContentLimit) {
          node.Data = ReadRange(fd, 0, size);
        } else {
          uint64_t hash = Fnv(ReadRange(fd, 0, EdgeBytes));
          // The head's hash seeds the tail's, giving one digest for both edges. The middle is not
          // read, so a change there shows only through the size or the time.
          hash = Fnv(ReadRange(fd, static_cast<off_t>(size - EdgeBytes), EdgeBytes), hash);
          node.Data = "digest " + std::to_string(hash);
        }
        close(fd);
      }
    } else {
      node.Kind = 'o';
    }
    tree[relative] = node;
  }
}

// Empties a directory bottom-up, since AT_REMOVEDIR succeeds only on an empty one. Links are
// unlinked, not entered. Failures are passed over, so whatever cannot be removed simply stays.
void RemoveBeneath(int dirFd) {
  for (const std::string& name : NamesOf(dirFd)) {
    struct stat status {};
    if (fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      // Listing a directory and unlinking in it need the owner's read, write and search bits, so
      // they are set before the open. Files need no such step: unlinking depends on their
      // directory's permissions.
      fchmodat(dirFd, name.c_str(), 0700, 0);
      int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        RemoveBeneath(fd);
        close(fd);
      }
      unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(dirFd, name.c_str(), 0);
    }
  }
}

// The names in the order the program's searches hand them out: by their
// DOS names, letters without case, names equal but for case by their bytes.
std::vector<std::string> NamesInNameOrder(int dirFd) {
  std::vector<std::string> names = NamesOf(dirFd);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int byKey = NameOrderKey(HostNameToDos(a)).compare(NameOrderKey(HostNameToDos(b)));
    // The byte comparison settles equal keys; std::sort would otherwise leave such names in an
    // unspecified order.
    return byKey != 0 ? byKey < 0 : a < b;
  });
  return names;
}

void Order(int dirFd, const std::string& prefix, std::vector<std::string>& order) {
  for (const std::string& name : NamesInNameOrder(dirFd)) {
    // Tested before each entry, so once a nested call fills the list, the loops of the outer
    // levels stop as well.
    if (order.size() >= ScanLimit) return;
    struct stat status {};
    if (fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(status.st_mode)) continue;
    std::string relative = Join(prefix, name);
    // Added before the descent, which makes the order pre-order. A directory that cannot be opened
    // keeps its place, only without children.
    order.push_back(relative);
    int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    Order(fd, relative, order);
    close(fd);
  }
}

// Empty parts are dropped: "A//B/" gives "A" and "B", and an empty path gives no parts at all.
std::vector<std::string> Components(const std::string& relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) parts.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

// GoogleTest finds this by its name and argument type when a comparison of nodes fails. Content is
// cut to 40 bytes to keep the message readable.
void PrintTo(const Node& node, std::ostream* out) {
  *out << "{" << node.Kind << " mode " << std::oct << node.Mode << std::dec << " size " << node.Size
       << " time " << node.Seconds << "." << node.Nanoseconds << " attr '" << node.DosAttr << "' ";
  if (node.Data.size() <= 40) {
    *out << ::testing::PrintToString(node.Data);
  } else {
    *out << ::testing::PrintToString(node.Data.substr(0, 40)) << "...";
  }
  *out << "}";
}

// The root may itself be a link, which is followed, unlike links below it. A root that cannot be
// opened gives the same empty tree as an empty directory.
Tree TreeOf(const std::string& root) {
  Tree tree;
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tree;
  Walk(fd, "", tree);
  close(fd);
  return tree;
}

// Files keep all their fields, times and attribute included. A directory is replaced by a fresh
// node with only its kind set, so just its presence is compared.
Tree FilesAndDirectories(const Tree& tree) {
  Tree kept;
  for (const auto& [path, node] : tree) {
    if (node.Kind == 'f') kept[path] = node;
    if (node.Kind == 'd') {
      Node directory;
      directory.Kind = 'd';
      kept[path] = directory;
    }
  }
  return kept;
}

bool HasTemporary(const Tree& tree) {
  for (const auto& [path, node] : tree) {
    // For a path without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is
    // taken as the name. The second rfind, limited to position 0, is a prefix test.
    if (path.substr(path.rfind('/') + 1).rfind(".kavrol-", 0) == 0) return true;
  }
  return false;
}

bool HoldsTemporary(pid_t pid) {
  std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(directory, error)) {
    std::string text = std::filesystem::read_symlink(item.path(), error).string();
    // A descriptor may be closed between the listing and the reading of its link; it is skipped.
    if (error) continue;
    // Linux shows a file opened without a name as "/dir/#123 (deleted)"; the ending is 10
    // characters long.
    bool unnamed = text.find("/#") != std::string::npos && text.size() > 10 &&
                   text.compare(text.size() - 10, 10, " (deleted)") == 0;
    if (unnamed || text.find("/.kavrol-") != std::string::npos) return true;
  }
  return false;
}

void RemoveTree(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // O_NOFOLLOW makes the open fail on a link, so the link is removed here and its target left
    // alone. A plain file takes the same way.
    unlink(path.c_str());
    return;
  }
  RemoveBeneath(fd);
  close(fd);
  rmdir(path.c_str());
}

std::string MakeDeepTree(const std::string& directory, int levels, size_t nameLength,
                         const std::string& file, std::string_view content) {
  std::string relative;
  for (int level = 0; level < levels; ++level) {
    std::string name = std::to_string(level / 10) + std::to_string(level % 10);
    // Cuts or pads the two-digit level to the exact length: level 7 with length 5 gives "07yyy",
    // with length 1 just "0".
    name.resize(nameLength, 'y');
    relative = Join(relative, name);
  }
  WriteFileBeneath(directory, Join(relative, file), content);
  return relative;
}

void WriteFileBeneath(const std::string& directory, const std::string& relative,
                      std::string_view content) {
  std::vector<std::string> parts = Components(relative);
  ASSERT_FALSE(parts.empty());
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << directory;
  for (size_t index = 0; index + 1 < parts.size(); ++index) {
    // The result is ignored because the directory may already exist; the openat below decides
    // whether the step worked.
    mkdirat(fd, parts[index].c_str(), 0755);
    int next = openat(fd, parts[index].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Closed before the assertion, which returns from the function on failure and would otherwise
    // leak the descriptor.
    close(fd);
    ASSERT_GE(next, 0) << parts[index];
    fd = next;
  }
  int file = openat(fd, parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                    0644);
  close(fd);
  ASSERT_GE(file, 0) << parts.back();
  size_t done = 0;
  while (done < content.size()) {
    ssize_t count = write(file, content.data() + done, content.size() - done);
    if (count <= 0) break;
    done += static_cast<size_t>(count);
  }
  close(file);
  ASSERT_EQ(done, content.size());
}

std::vector<std::string> ScanOrder(const std::string& root) {
  std::vector<std::string> order;
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return order;
  Order(fd, "", order);
  close(fd);
  return order;
}

std::vector<std::string> ListingOrder(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<std::string> names = NamesInNameOrder(fd);
  close(fd);
  return names;
}

std::string KeysToTag(const std::vector<size_t>& wanted) {
  std::string keys;
  size_t at = 0;
  for (size_t index : wanted) {
    // The position carries over from one index to the next: {0, 2} gives "t<Down><Down>t". An
    // index lower than the one before adds no movement, so its t would fall on the wrong entry.
    for (; at < index; ++at) keys += "<Down>";
    keys += "t";
  }
  return keys;
}

std::vector<size_t> TopLevel(const std::vector<std::string>& order) {
  std::vector<size_t> indexes;
  for (size_t index = 0; index < order.size(); ++index) {
    if (order[index].find('/') == std::string::npos) indexes.push_back(index);
  }
  return indexes;
}

std::string RawControlBytes(std::string_view text) {
  std::string found;
  for (size_t index = 0; index < text.size(); ++index) {
    // Made unsigned because bytes from 80h up would be negative in a signed char and pass for
    // control bytes.
    auto byte = static_cast<unsigned char>(text[index]);
    if (byte >= 0x20 || byte == '\n') continue;
    char note[40];
    std::snprintf(note, sizeof note, "\\x%02X at %zu; ", byte, index);
    found += note;
    if (found.size() > 400) break;
  }
  return found;
}

std::string DrawnText(std::string_view output) {
  std::string text;
  for (size_t index = 0; index < output.size(); ++index) {
    auto byte = static_cast<unsigned char>(output[index]);
    // An ESC that is the very last byte starts no sequence and is dropped below as a control byte.
    if (byte == 0x1B && index + 1 < output.size()) {
      char next = output[index + 1];
      if (next == '[') {
        // CSI: parameters and intermediates up to a final byte 40h-7Eh.
        index += 2;
        // Stops on the final byte, which the loop's own increment then passes: ESC "[1;5H"
        // followed by "AB" leaves "AB". A sequence cut off by the end of the output is dropped
        // whole.
        while (index < output.size() && (static_cast<unsigned char>(output[index]) < 0x40 ||
                                          static_cast<unsigned char>(output[index]) > 0x7E)) {
          ++index;
        }
      } else if (next == ']') {
        // OSC: up to BEL or ST.
        index += 2;
        while (index < output.size() && output[index] != '\a' &&
               !(output[index] == 0x1B && index + 1 < output.size() && output[index + 1] == '\\')) {
          ++index;
        }
        // ST is ESC and a backslash: this moves to the backslash, and the loop's increment passes
        // it.
        if (index < output.size() && output[index] == 0x1B) ++index;
      } else if (next == '(' || next == ')') {
        index += 2;  // a character set designation
      } else {
        ++index;
      }
      continue;
    }
    if (byte < 0x20 || byte == ' ') continue;
    text += static_cast<char>(byte);
  }
  return text;
}

// Blanks leave the wanted text as they leave the output, so "Y/N ?" is sought as "Y/N?". The whole
// output is searched, so text drawn earlier and since overwritten still counts.
bool WasDrawn(std::string_view terminalOutput, std::string_view text) {
  std::string wanted;
  for (char c : text) {
    if (c != ' ') wanted += c;
  }
  return DrawnText(terminalOutput).find(wanted) != std::string::npos;
}

bool WaitForDrawnKeyWait(KavrolProcess& kavrol, std::string_view text) {
  return WaitUntil([&] { return WasDrawn(TerminalOutputSoFar(kavrol), text); }, 20000) &&
         WaitForKeyWait(kavrol);
}

std::vector<std::string> MakeInScanOrder(const std::string& root, const std::vector<std::string>& names) {
  for (const std::string& name : names) MakeDirs(root + "/" + name);
  std::vector<std::string> order;
  // Directories already below the root are filtered out, and names in the order {"TWO", "ONE"}
  // come back as {"ONE", "TWO"}.
  for (const std::string& path : ScanOrder(root)) {
    for (const std::string& name : names) {
      if (path == name) order.push_back(name);
    }
  }
  return order;
}

FaultDrives::FaultDrives() {
  MakeDirs(Source);
  MakeDirs(Target);
  MakeDirs(Outside);
}

// The body runs before the members are destroyed, so the tree is already gone when Root's own
// destructor starts.
FaultDrives::~FaultDrives() { RemoveTree(Root.Path); }

void SetDosAttributes(const std::string& path, uint8_t attributes) {
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
  mode_t mode = status.st_mode & 07777;
  ASSERT_EQ(chmod(path.c_str(), mode | S_IWUSR), 0) << path;
  char value[8];
  // Only bits 02h, 04h and 20h go into the value; the read-only bit 01h is left to the mode.
  // Attributes 05h store "0x4" and turn mode 0644 into 0444.
  int length = std::snprintf(value, sizeof value, "0x%x", attributes & 0x26u);
  ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", value, static_cast<size_t>(length), 0), 0) << path;
  // Without the read-only bit the owner's write permission is switched on, even if the file lacked
  // it before.
  mode = (attributes & 0x01) != 0 ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

bool IsReadOnly(const std::string& path) {
  struct stat status {};
  // A missing path gives false, so a test that expects true also proves that the file is still
  // there.
  return lstat(path.c_str(), &status) == 0 && (status.st_mode & S_IWUSR) == 0;
}

std::vector<std::string> HeadlessRun(const std::string& keys, const std::vector<std::string>& drives) {
  std::vector<std::string> arguments = {"--headless", "--no-wait", "--keys", keys};
  arguments.insert(arguments.end(), drives.begin(), drives.end());
  return arguments;
}

std::vector<std::string> TerminalRun(const std::string& keys, const std::vector<std::string>& drives,
                                     bool realTime) {
  std::vector<std::string> arguments = {"--quiet", "--keys", keys};
  if (!realTime) arguments.push_back("--no-wait");
  arguments.insert(arguments.end(), drives.begin(), drives.end());
  return arguments;
}

}  // namespace faults_test
