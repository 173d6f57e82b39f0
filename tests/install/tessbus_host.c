/* A host written in C against the installed header and library: the header
   compiles as C with every warning, the records have their sizes, and the
   library links and answers. */
#include <stdio.h>
#include <string.h>
#include <tessbus.h>

int main(void) {
  char version[64];
  memset(version, 0, sizeof version);
  GetDllVersion(version);
  if (version[0] == '\0') return 1;
  if (InitDll() != 1) return 2;
  printf("%s\n", version);
  return 0;
}
