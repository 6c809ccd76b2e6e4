// Interim definition until the start-up lands. Delete this file when
// start_up.cpp defines RunKavrolin.
#include "platform/program_exit.h"
#include "shell/start_up.h"

void RunKavrolin() { ExitProgram(0); }
