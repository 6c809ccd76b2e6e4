// The host calls that give a copy what it keeps of its source's metadata,
// on two open files and nothing else: no state of the layer is read or
// changed, so that they may run on any thread.
#pragma once

#include <sys/stat.h>

// Copies every extended attribute the process can read of the source (not
// the security label, which belongs to where a file stands, nor the other
// system names, which are no data of the file; the POSIX ACLs are copied).
void CopyExtendedAttributes(int source, int target);
// Gives the target the source's owner and group (the group alone where the
// user may give only that). True when owner and group were kept. A change
// of owner drops file capabilities, which the extended attributes bring
// back: owner first, then the attributes, then the mode.
bool CopyOwner(const struct stat& status, int target);
// The source's permission bits; setuid and setgid only where owner and
// group were kept.
void CopyMode(const struct stat& status, bool ownerKept, int target);
// Stores bit 01h in the user.DOSATTRIB value of an open regular file
// (writable by us) that is read-only by its permissions, so that the SMB
// servers read it as read-only too; a file system without extended
// attributes keeps none.
void StoreReadOnlyBit(int fd);
