// The debugger's command line and the reading of a linker map file into the symbol
// table that labels the disassembly.
#ifndef KRV_DEBUGGER_KRVOCD_MAPFILE_H
#define KRV_DEBUGGER_KRVOCD_MAPFILE_H

struct ocd_rbuf;

// Reads -m (map file), -u (default upload file), -e (byte order), -p/--port (the bridge's
// port) and -h/--help into rbuf, then the map unless help was asked for. A bad -e value,
// port or map line ends the program through linkerror.
void parse_args(int argc, char **argv, ocd_rbuf *rbuf);

// Reads the map file named by rbuf->mapfile into a new "symboltable" section stored in
// rbuf->symbols (null when there is no name or the file is not read). Returns why a named
// file was not read (also left in rbuf->mapfailure), or null. Does not delete a previous
// section; null is ignored.
const char *parse_mapfile(ocd_rbuf *rbuf);

#endif
