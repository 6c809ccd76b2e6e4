// The remove menu.
#pragma once

void RemoveMenu();
