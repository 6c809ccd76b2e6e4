// SPDX-License-Identifier: MIT
// Host name -> DOS name -> host name gives the same bytes back for any
// input, and decoding any DOS name never yields "/" or NUL.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dos/basics/dos_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  // As a host name (host names never hold "/" or NUL; other bytes as given).
  std::string host(input);
  for (char& c : host) {
    if (c == '/' || c == '\0') c = 'x';
  }
  if (!host.empty()) {
    std::string dos = HostNameToDos(host);
    std::string back;
    if (!DosNameToHost(dos, back) || back != host) abort();
    for (char c : dos) {
      auto byte = static_cast<uint8_t>(c);
      if (byte < 0x20 || byte == 0x7F || c == '\\' || c == ':' || c == '*' || c == '?' || c == '/') {
        abort();
      }
    }
  }

  // As a DOS name: refused, or a host name without "/" or NUL whose DOS
  // name is the input again.
  std::string decoded;
  if (DosNameToHost(input, decoded)) {
    if (decoded.empty() || decoded.find('/') != std::string::npos ||
        decoded.find('\0') != std::string::npos) {
      abort();
    }
    if (HostNameToDos(decoded) != input) abort();
  }
  return 0;
}
