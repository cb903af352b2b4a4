/* A stand-in token library with the ten entry points (or without ZQ_GetDeviceName), for the
   binding tests: two readers R1 and R2, and a token that answers every command with 9000 and
   the command's first two bytes. */
#include <stdint.h>
#include <string.h>

static char reader_block[2 * 260] = "R1";
static char *reader_list[2];
static int token;

char **ZQ_GetReaderList(uint32_t *count, uint32_t reserved) {
  (void)reserved;
  memcpy(reader_block + 260, "R2", 3);
  reader_list[0] = reader_block;
  reader_list[1] = reader_block + 260;
  *count = 2;
  return reader_list;
}

uint16_t ZQ_DestroyReaderList(char **list) {
  (void)list;
  return 0x9000;
}

uint16_t ZQ_OpenPath(const char *reader_name, void **handle) {
  if (strcmp(reader_name, "R1") != 0) return 0x6A82;
  *handle = &token;
  return 0x9000;
}

uint16_t ZQ_ClosePort(void *handle) {
  (void)handle;
  return 0x9000;
}

uint16_t ZQ_ApduT0(void *handle, const uint8_t *command, uint16_t command_len, uint8_t *response,
                   uint16_t *response_len, uint16_t mode) {
  (void)handle;
  (void)mode;
  if (command_len < 2) return 0x6700;
  memcpy(response, command, 2);
  *response_len = 2;
  return 0x9000;
}

uint16_t ZQ_GetDescriptor(void *handle, char *text) {
  (void)handle;
  memcpy(text, "41420015CD5B07", 15);
  return 0x9000;
}

uint16_t ZQ_ResetCard(void *handle, uint8_t *atr, int16_t *atr_len, uint32_t reserved) {
  (void)handle;
  (void)reserved;
  atr[0] = 0x3B;
  *atr_len = 1;
  return 0x9000;
}

uint16_t ZQ_GetReaderInfo(void *handle, uint8_t *reader_info) {
  (void)handle;
  (void)reader_info;
  return 0x9000;
}

uint16_t ZQ_OpenPort(uint32_t port, void **handle) {
  (void)port;
  (void)handle;
  return 0x6A82;
}

#ifndef STAND_IN_WITHOUT_GET_DEVICE_NAME
uint16_t ZQ_GetDeviceName(void *handle, char *name, uint32_t *name_len) {
  (void)handle;
  (void)name;
  (void)name_len;
  return 0x6A82;
}
#endif
