// SPDX-License-Identifier: MIT
// The extended attributes of a file, and the one reader of its stored DOS
// attributes (user.DOSATTRIB) that every piece of the layer uses.
//
// By name in a directory, read without opening the entry and never through
// a link: listxattrat and getxattrat (Linux 6.13 and later). Each gives
// what listxattr and getxattr give, or -1 with errno ENOSYS where the
// kernel or this architecture has neither, or where the host refuses them
// (a seccomp filter answering EPERM, as container runtimes do: for reading
// a user attribute the kernel itself never answers EPERM). Once refused,
// they are not asked again until ResetAttributeCalls.
#pragma once

#include <cstddef>
#include <cstdint>

long ListAttributeNamesAt(int dirFd, const char* name, char* list, size_t size);
long GetAttributeAt(int dirFd, const char* name, const char* attribute, char* value, size_t size);
// Whether the kernel reads attributes by name (as far as known).
bool AttributeCallsAtWork();
void ResetAttributeCalls();

// Where the stored attributes are read: by name in a directory (the calls
// above), through an open descriptor (O_PATH ones excepted), or by a path
// whose last link is followed (a descriptor's name in /proc).
enum class AttributesOf { NameAt, Descriptor, Path };
struct AttributePlace {
  AttributesOf Kind;
  int Fd;            // the directory (NameAt) or the descriptor
  const char* Name;  // the entry's name (NameAt) or the path
};

// What a read of the stored attributes found.
enum class StoredReading {
  Value,    // a value with an attribute word: `bits`
  NoValue,  // none, or one that holds no attribute word (`bare`: no
            // extended attributes at all, or none on this file system)
  Unsure,   // the host did not tell (the name gone, a call refused):
            // the caller reads them another way, or not at all
};
// The names of the file's extended attributes come first: most files have
// none, and then the value need not be asked for. A list longer than 1 KiB
// leaves it to the value's own read. `bits`: the read-only, hidden, system
// and archive bits of the value.
StoredReading ReadStoredAttributes(const AttributePlace& place, uint8_t& bits, bool& bare);
