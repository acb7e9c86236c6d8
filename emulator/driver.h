// The krve program's entry: reads the command line, loads the image, runs it once.
#ifndef KRV_EMULATOR_DRIVER_H
#define KRV_EMULATOR_DRIVER_H

// The whole of krve's main; returns the exit status.
int KrveMain(int argc, char **argv);

#endif
