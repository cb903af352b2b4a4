/* A host program that defines one of the library's export names itself, as an application or
 * another SKF library loaded in the same process may: the library's own calls must still reach
 * the library's code, not this definition. */
#include <stdio.h>

#include "skf.h"

#define HOST_MARKER 0x5A17C0DEu

ULONG SKF_GetContianerType(HCONTAINER hContainer, ULONG *pulContainerType) {
  (void)hContainer;
  (void)pulContainerType;
  return HOST_MARKER;
}

int main(void) {
  ULONG type = 0;
  ULONG rc = SKF_GetContainerType(NULL, &type);
  if (rc == HOST_MARKER) {
    printf("SKF_GetContainerType reached the host's SKF_GetContianerType\n");
    return 1;
  }
  if (rc != SAR_INVALIDHANDLEERR) {
    printf("SKF_GetContainerType(NULL) answered 0x%08lX\n", (unsigned long)rc);
    return 1;
  }
  printf("the library's calls stay inside the library\n");
  return 0;
}
