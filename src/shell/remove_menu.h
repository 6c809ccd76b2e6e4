// SPDX-License-Identifier: MIT
// The remove menu.
#pragma once

void RemoveMenu();
// The menu's panel and items, with the target side cleared away.
void DrawRemoveMenu();
