// The start values of the whole DOS file services: each piece's own reset,
// the uncommitted temporaries removed first.
#include "platform/dos/dos_attributes.h"
#include "platform/dos/dos_entries.h"
#include "platform/dos/dos_paths.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/dos_times.h"
#include "platform/dos/dos_transfer.h"
#include "platform/dos/drive_map.h"
#include "platform/dos/file_metadata.h"
#include "platform/dos/files_ahead.h"
#include "platform/dos/hard_links.h"
#include "platform/dos/held_files.h"
#include "platform/dos/listing_order.h"
#include "platform/dos/safe_replace.h"
#include "platform/dos/standing_replacements.h"
#include "platform/dos/trash_bin.h"
#include "platform/dos/unchanged_targets.h"
#include "platform/dos/worker_threads.h"

void ResetDosServices() {
  ResetSafeReplace();
  ResetTrashBin();
  ResetFilesAhead();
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
}
