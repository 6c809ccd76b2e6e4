// SPDX-License-Identifier: MIT
// Resolving any DOS path against any current directory never yields a
// component that is empty, "." or "..", or holds "/" or NUL, so the result
// never leaves the drive.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/drives/dos_paths.h"

namespace {

bool IsSafeComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the role and the current directory's depth.
  auto role = static_cast<FinalName>(data[0] % 3);
  std::vector<std::string> current;
  for (int level = 0; level < (data[0] >> 2) % 4; ++level) current.push_back("cur" + std::to_string(level));
  std::string_view path(reinterpret_cast<const char*>(data + 1), size - 1);

  char drive = 0;
  std::string_view rest;
  SplitDrive(path, 'C', drive, rest);
  if (drive < 'A' || drive > 'Z') abort();

  std::vector<std::string> parts;
  std::string pattern;
  uint16_t error = ResolveBelowRoot(rest, current, role, parts, pattern);
  if (error == 0) {
    for (const std::string& name : parts) {
      if (!IsSafeComponent(name)) abort();
    }
    if (role == FinalName::File && parts.empty()) abort();
    if (role != FinalName::Pattern && !pattern.empty()) abort();
  } else if (error != 2 && error != 3 && error != 5) {
    abort();
  }
  return 0;
}
