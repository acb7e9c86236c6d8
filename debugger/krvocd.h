// The debugger's main program: start-up, the key loop with its commands, the run wait,
// the upload and the connection check.
#ifndef KRV_DEBUGGER_KRVOCD_H
#define KRV_DEBUGGER_KRVOCD_H

#include <stdio.h>

// Runs the debugger against the bridge at host and port; returns the exit status.
// -h and --help print the usage text and return 0 before anything is connected. Start-up
// failures (bridge unreachable, terminal too small) return 1; a bad -e value, port or map
// line ends the process with status 1 after restoring the terminal.
int krvocd_main(int argc, char **argv, const char *host, int port);

// The terminal the screen runs on; null for either keeps standard output or input.
void krvocd_setterminal(FILE *out, FILE *in);

// How long one answer of the bridge may take (tests shorten it); 0 restores the default.
void krvocd_settimeout(int ms);

#endif
