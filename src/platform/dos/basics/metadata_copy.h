// SPDX-License-Identifier: MIT
// The host calls that give a copy what it keeps of its source's metadata,
// on two open files and nothing else: no state of the layer is read or
// changed, so that they may run on any thread.
#pragma once

#include <sys/stat.h>

// Makes the target's extended attributes the source's: the data attributes
// (user.*, trusted.* as root, as /etc/xattr.conf has them copied) and the
// POSIX ACLs (access and default), and nothing the target got of its own
// (a default ACL of its directory, a file system's additions), except its
// security label and the names the kernel writes. `sourceBare`: the source
// is known to have none, so only the target is looked at; `targetBare`:
// the target is known to have none either (a file just made in a
// directory that has none, so that it inherits no ACL and no label).
void CopyExtendedAttributes(int source, int target, bool sourceBare = false, bool targetBare = false);
// Every extended attribute of the open file but its security label.
void RemoveExtendedAttributes(int fd);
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
