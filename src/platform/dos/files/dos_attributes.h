// SPDX-License-Identifier: MIT
// DOS attributes on host files. Read-only is the owner's write permission
// missing, or bit 01h stored (setting it clears every write bit of a file
// the owner could write, and stores the bit; clearing it gives the owner
// write permission back and clears the bit); a name that begins with "."
// is hidden; read-only, hidden, system and archive live in the extended
// attribute user.DOSATTRIB in the forms of dos_attribute_value.h, which the
// SMB servers of Linux read and write. Without it a file reads as archive
// (32) and a directory as 16. Where the file system refuses extended
// attributes, the bits that need one are dropped without an error.
//
// Attributes set that only take read-only, hidden or system away (the
// conversion of a file for its copy or its deletion) are a view kept in
// memory for that host file (device and inode, so through every name and
// drive): every operation of the layer reads them, and the host file is
// not changed; setting the host's own attributes again ends the view, and
// a write through the layer makes the view real first.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/drives/dos_entries.h"

inline constexpr char DosAttributeName[] = "user.DOSATTRIB";

// For tests: false reads the extended attribute through the opened entry
// even where the kernel reads it by name (getxattrat).
extern bool UseXattrAt;

bool IsReadOnlyMode(mode_t mode);
// The read-only, hidden, system and archive bits of a user.DOSATTRIB value;
// false when it holds no attribute word.
bool ParseDosAttributeValue(std::string_view value, uint8_t& bits);

// The views: none at the start.
void ResetAttributeViews();
// The attributes viewed for a host file; false when it has no view.
bool ViewedAttributes(const struct stat& status, uint8_t& attributes);
void ForgetAttributeView(const struct stat& status);
// Whether the open file (fd, with its status) reads as read-only: its view,
// else its permissions or the stored bit.
bool DescriptorReadOnly(int fd, const struct stat& status);
// Whether DescriptorReadOnly answers for the file without reading its
// descriptor (a view, its permissions or a reading kept of it).
bool ReadOnlyKnown(const struct stat& status);
// Whether the regular file (its status now) was found without any extended
// attribute by the last read of its stored attributes by name, and has not
// changed since (see the reading kept in dos_attributes.cpp).
bool KnownWithoutExtendedAttributes(const struct stat& status);
// Makes the view of the open file (a regular file) real on the host and
// ends it; `name` is its host name. 0 or the DOS code.
uint16_t RealizeAttributeView(int fd, const std::string& name);

// The attributes of an examined entry (File, Directory or FileLink) called
// `name` in dirFd.
uint8_t EntryAttributes(int dirFd, const std::string& name, const DosEntry& entry);
// Whether what now stands at `name` in dirFd may be replaced (by a rename
// or a link over it): nothing, a link, or a regular file that does not read
// as read-only. 0, 5 or the code of the look; `present` says whether
// anything stood there, and `status` gets what did.
uint16_t CheckReplaceable(int dirFd, const std::string& name, struct stat& status, bool& present);
// Gives an examined entry the attributes (volume label and directory bits
// are ignored; a FileLink is left alone). 0 or the DOS code.
uint16_t SetEntryAttributes(int dirFd, const std::string& name, const DosEntry& entry,
                            uint8_t attributes);
