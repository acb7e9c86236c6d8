// The debugger's command line and the reading of a linker map file into the symbol
// table that labels the disassembly.
#ifndef KRV_DEBUGGER_KRVOCD_MAPFILE_H
#define KRV_DEBUGGER_KRVOCD_MAPFILE_H

struct ocd_rbuf;

// Reads -m (map file, read at once), -u (default upload file) and -e (byte order) into
// rbuf. A bad -e value or map line ends the program through linkerror.
void parse_args(int argc, char **argv, ocd_rbuf *rbuf);

// Reads the map file named by rbuf->mapfile into a new "symboltable" section stored in
// rbuf->symbols (null when there is no name or the file cannot be opened). Does not
// delete a previous section; null is ignored.
void parse_mapfile(ocd_rbuf *rbuf);

#endif
