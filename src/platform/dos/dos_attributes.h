// DOS attributes on host files. Read-only is the owner's write permission
// (setting it clears every write bit, clearing it gives the owner write
// permission back); a name that begins with "." is hidden; hidden, system
// and archive live in the extended attribute user.DOSATTRIB as "0x" and hex
// digits, the form Linux SMB servers and Windows compatibility layers use.
// Without it a file reads as archive (32) and a directory as 16. Where the
// file system refuses extended attributes, the bits that need one are
// dropped without an error.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos_entries.h"

inline constexpr char DosAttributeName[] = "user.DOSATTRIB";

// For tests: false reads the extended attribute through the opened entry
// even where the kernel reads it by name (getxattrat).
extern bool UseXattrAt;

bool IsReadOnlyMode(mode_t mode);
// The hidden, system and archive bits of a user.DOSATTRIB value; false when
// it is not "0x" and at least one hex digit (anything after them is
// ignored).
bool ParseDosAttributeValue(std::string_view value, uint8_t& bits);

// The attributes of an examined entry (File, Directory or FileLink) called
// `name` in dirFd.
uint8_t EntryAttributes(int dirFd, const std::string& name, const DosEntry& entry);
// Gives an examined entry the attributes (volume label and directory bits
// are ignored; a FileLink is left alone). 0 or the DOS code.
uint16_t SetEntryAttributes(int dirFd, const std::string& name, const DosEntry& entry,
                            uint8_t attributes);
