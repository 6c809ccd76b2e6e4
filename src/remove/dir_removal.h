#pragma once

// Deletes the tagged source directories, deepest first, with all their
// files, after two confirmations; rescans the source drive afterwards.
void RemoveTaggedDirs();
