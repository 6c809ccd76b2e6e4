// SPDX-License-Identifier: MIT
// Tagging and untagging the whole source list.
#pragma once

void TagAll();
void UntagAll();
