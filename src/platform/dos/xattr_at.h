// The extended attributes of a name in a directory, read without opening
// the entry and never through a link: listxattrat and getxattrat (Linux
// 6.13 and later). Each gives what listxattr and getxattr give, or -1 with
// errno, ENOSYS where the kernel or this architecture has neither.
#pragma once

#include <cstddef>

long ListAttributeNamesAt(int dirFd, const char* name, char* list, size_t size);
long GetAttributeAt(int dirFd, const char* name, const char* attribute, char* value, size_t size);
