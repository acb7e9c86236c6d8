// krvocd: a full-screen debugger for a Korvane CPU, driven through the JTAG bridge on
// the local machine.
#include "debugger/krvocd.h"
#include "debugger/krvocd_connection.h"

int main(int argc, char **argv) {
    return krvocd_main(argc, argv, "127.0.0.1", OCD_PORT);
}
