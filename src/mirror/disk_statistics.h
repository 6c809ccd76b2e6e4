#pragma once

#include "mirror/transfer_records.h"

void ShowDiskStatistics(DirTransfer& transfer);
