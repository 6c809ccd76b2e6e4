// SPDX-License-Identifier: MIT
// Choosing the source and target drives.
#pragma once

// The "Select A Drive" submenu; returns on Esc.
void SelectDrives();
void SelectSourceDrive();
void SelectTargetDrive();
void DriveLetterPanels();
