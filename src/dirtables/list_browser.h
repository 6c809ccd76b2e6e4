// SPDX-License-Identifier: MIT
// The source list browser.
#pragma once

enum class BrowseMode { Mirror, Remove };

// The source browser; returns on Esc with TagsPresent recomputed.
void BrowseSource(BrowseMode mode);
// Remove mode: after the entry at index was untagged or tagged.
void UntagAncestors(int index);
void TagDescendants(int index);
