// SPDX-License-Identifier: MIT
// The start values of the whole DOS file services: each piece's own reset,
// the uncommitted temporaries removed first.
#include "platform/dos/dos_disk.h"
#include "platform/dos/files/dos_attributes.h"
#include "platform/dos/drives/dos_entries.h"
#include "platform/dos/drives/dos_paths.h"
#include "platform/dos/basics/dos_services.h"
#include "platform/dos/basics/dos_times.h"
#include "platform/dos/commit/dos_transfer.h"
#include "platform/dos/drives/drive_map.h"
#include "platform/dos/commit/file_metadata.h"
#include "platform/dos/ahead/copy_matching.h"
#include "platform/dos/ahead/files_ahead.h"
#include "platform/dos/ahead/hard_links.h"
#include "platform/dos/ahead/held_files.h"
#include "platform/dos/basics/listing_order.h"
#include "platform/dos/commit/safe_replace.h"
#include "platform/dos/commit/standing_replacements.h"
#include "platform/dos/trash_bin.h"
#include "platform/dos/files/unchanged_targets.h"
#include "platform/dos/workers/worker_threads.h"

// Puts the file services back to their start state by calling each piece's reset in a fixed order.
// The resets placed before ResetDriveMap still find the drives mapped. ResetDriveMap then closes
// the kept root descriptors and clears each mapping, so a drive has to be mapped again before a
// path on it can be opened.
void ResetDosServices() {
  ResetSafeReplace();
  ResetTrashBin();
  ResetFilesAhead();
  ResetCopyMatching();
  ResetHeldFiles();
  ResetWorkerThreads();
  ResetDriveMap();
  PendingError = 0;
  FindStatus = 0;
  ResetTransferState();
  ResetProcDescriptors();
  ResetDosPaths();
  UseXattrAt = true;
  ResetAttributeViews();
  ResetFileMetadata();
  ResetDosTimes();
  ResetListingOrder();
  ResetUnchangedTargets();
  ResetHardLinks();
  ResetStandingReplacements();
  // A reading kept for a letter could otherwise answer for a different directory mapped to that
  // letter within the same clock tick.
  ResetDiskReadings();
}
