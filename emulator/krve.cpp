// krve: the Korvane instruction-set emulator.
#include "emulator/driver.h"

int main(int argc, char **argv) {
    return KrveMain(argc, argv);
}
