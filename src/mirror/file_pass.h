#pragma once

#include "mirror/transfer_records.h"

void TransferFiles(DirTransfer& transfer);
void ShowCurrentFile(DirTransfer& transfer);
