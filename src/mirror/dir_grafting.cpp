// Creating the missing directories on the target, grafting where a parent
// is missing under the root.
#include "mirror/dir_grafting.h"

std::vector<std::string> CreateList;
bool DirsCreated = false;

void ResetGrafting() {
  CreateList.clear();
  DirsCreated = false;
}
