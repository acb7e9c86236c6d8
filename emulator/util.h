// File, path, string and UTF-8 helpers linked into the emulator. FOpenUTF8 is the one way
// the emulator opens files; the rest complete the module for other users.
#ifndef KRV_EMULATOR_UTIL_H
#define KRV_EMULATOR_UTIL_H

#include <stdio.h>

#include <string>

// Every function returning `char *` returns a malloc'd text for the caller to free,
// except get_homedir, which returns the environment's own string.
FILE *FOpenUTF8(const char *name, const char *mode);
const char *get_homedir();
char *substitute_homedir(const char *path);
char *substitute_xdgconfighome(const char *path);
int MatchBaseName(const char *prefix, const char *path);
bool CreateDirIfNeeded(const char *path);
bool CheckFileExists(const char *path);
char *BuildAbsoluteFilename(const char *name);
char *BuildFilename(const char *base, const char *suffix, const char *extension);
char *SerialiseFilename(const char *name, int number, int largest);
int TestNumeric(const char *text);
int TestHostName(const char *text, char **host, int *port);
char *SafeStrdup(const char *text);
char *SafeStrcat(const char *first, const char *second);
int StrcasecmpIgnoreSpaces(const char *a, const char *b);
std::string ShellQuote(std::string text);
std::string ShellQuote(const char *text);
int RandomSeeded(int n);
void utf8ncpy(char *destination, const char *source, int count);
std::string TruncateUTF8(std::string text, int n);
bool CompareFiles(const char *a, const char *b);
int CheckSettingsDir(const char *name);

#endif
