// SPDX-License-Identifier: MIT
// The mirror menu.
#pragma once

void MirrorMenu();
// SourceList becomes an untagged copy of TargetList.
void AdoptTargetList();
void ShowDirsMarkedLine();
