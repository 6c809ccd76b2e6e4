// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// Relative paths below the target directory ("\DOS\UTIL"), in creation order.
extern std::vector<std::string> CreateList;
extern bool DirsCreated;

void ResetGrafting();
void CreateDirectories(const std::vector<std::string>& list);
