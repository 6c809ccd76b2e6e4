// SPDX-License-Identifier: MIT
// The disk space services (DiskFree, DiskSize in dos_services.h) keep their
// last reading of a drive's free space for a moment (dos_disk.cpp).
#pragma once

// Forgets the reading kept (the reset).
void ResetDiskReadings();
