/*
 * Supplies a weak, empty RemoveTaggedDirs that an ordinary definition overrides at link time.
 */
#include "remove/dir_removal.h"

[[gnu::weak]] void RemoveTaggedDirs() {}
