// SPDX-License-Identifier: MIT
// Ports on 127.0.0.1 for the servers that tests start.
#pragma once

// A port that nothing listens on just now; -1 when none could be had.
int FreeLoopbackPort();
// Whether something accepts connections on the port.
bool AcceptsOnLoopback(int port);
