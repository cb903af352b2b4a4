// zerb-token-bench: commands per second through the token library, SELECT and READ BINARY
// in turn on one token, from one process and from four processes at once, the time of a 32 KiB
// write of new data in the 128-byte UPDATE BINARY pieces that the library sends, the chip's SM2
// signature, verification and key agreement, and its RSA private-key operation for 1024 and 2048
// bits.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim_crypto.h"
#include "token_store.h"
#include "zerb_settings.h"

namespace {

using OpenPath = uint16_t (*)(const char *, void **);
using ClosePort = uint16_t (*)(void *);
using ApduT0 = uint16_t (*)(void *, const uint8_t *, uint16_t, uint8_t *, uint16_t *, uint16_t);

OpenPath g_open;
ClosePort g_close;
ApduT0 g_apdu;

uint16_t send(void *h, const uint8_t *cmd, size_t len, uint8_t *resp) {
  uint16_t n = 0;
  return g_apdu(h, cmd, static_cast<uint16_t>(len), resp, &n, 1);
}

constexpr size_t kWriteSize = 32768;
constexpr size_t kPiece = 128;

// Gives the token an EF 0101 of 256 bytes in the MF to read from and an EF 0102 of 32 KiB to
// write into.
bool prepare(void *h) {
  uint8_t resp[300];
  const uint8_t challenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
  uint16_t n = 0;
  if (g_apdu(h, challenge, sizeof challenge, resp, &n, 1) != 0x9000 || n != 8) return false;
  const uint8_t key[8] = ZERB_EXT_AUTH_KEY_INIT;
  uint8_t auth[13] = {0x00, 0x82, 0x00, 0x00, 0x08};
  simtoken::des_encrypt(key, resp, auth + 5);
  const uint8_t create[18] = {0x80, 0xE0, 0x00, 0x03, 0x0D, 0x01, 0x01, 0x01, 0x00};
  const uint8_t select_mf[] = {0x00, 0xA4, 0x00, 0x00, 0x00};
  const uint8_t create_big[18] = {0x80, 0xE0, 0x00, 0x03, 0x0D, 0x01, 0x02, 0x80, 0x00};
  return send(h, auth, sizeof auth, resp) == 0x9000 &&
         send(h, create, sizeof create, resp) == 0x9000 &&
         send(h, select_mf, sizeof select_mf, resp) == 0x9000 &&
         send(h, create_big, sizeof create_big, resp) == 0x9000;
}

// Writes EF 0102 whole with new bytes each round; returns the mean time of one 32 KiB write in
// milliseconds, or a negative value when a command fails.
double write_time(void *h, int rounds) {
  const uint8_t select_mf[] = {0x00, 0xA4, 0x00, 0x00, 0x00};
  const uint8_t select_ef[] = {0x00, 0xA4, 0x02, 0x00, 0x02, 0x01, 0x02};
  uint8_t resp[300];
  if (send(h, select_mf, sizeof select_mf, resp) != 0x9000 ||
      send(h, select_ef, sizeof select_ef, resp) != 0x9000)
    return -1;
  uint8_t cmd[5 + kPiece] = {0x00, 0xD6, 0x00, 0x00, static_cast<uint8_t>(kPiece)};
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (size_t off = 0; off < kWriteSize; off += kPiece) {
      cmd[2] = static_cast<uint8_t>(off >> 8);
      cmd[3] = static_cast<uint8_t>(off);
      memset(cmd + 5, static_cast<int>(r * 31 + off / kPiece + 1), kPiece);
      if (send(h, cmd, sizeof cmd, resp) != 0x9000) return -1;
    }
  }
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return t * 1000 / rounds;
}

// Gives the MF the SM2 key files 0005 and 0006 and a pair generated into them; the
// external authentication of prepare() is still in force.
bool prepare_sm2(void *h) {
  uint8_t resp[300];
  const uint8_t select_mf[] = {0x00, 0xA4, 0x00, 0x00, 0x00};
  const uint8_t create_public[19] = {0x80, 0xE0, 0x00, 0x18, 0x0E, 0x00, 0x05, 0x01};
  const uint8_t create_private[15] = {0x80, 0xE0, 0x00, 0x19, 0x0A, 0x00, 0x06, 0x01};
  const uint8_t generate[] = {0x80, 0x32, 0x45, 0x06, 0x00};
  return send(h, select_mf, sizeof select_mf, resp) == 0x9000 &&
         send(h, create_public, sizeof create_public, resp) == 0x9000 &&
         send(h, create_private, sizeof create_private, resp) == 0x9000 &&
         send(h, generate, sizeof generate, resp) == 0x9000;
}

// Signs a 32-byte digest with 0006, or verifies that signature with 0005, over and over.
double sm2_rate(void *h, bool verify, double seconds) {
  const uint8_t select_private[] = {0x00, 0xA4, 0x02, 0x00, 0x02, 0x00, 0x06};
  const uint8_t select_public[] = {0x00, 0xA4, 0x02, 0x00, 0x02, 0x00, 0x05};
  uint8_t sign[38] = {0x80, 0x3C, 0x40, 0x00, 0x20};
  memset(sign + 5, 0x5A, 32);
  sign[37] = 0x40;
  uint8_t check[101] = {0x80, 0x3E, 0x40, 0x00, 0x60};
  memcpy(check + 5, sign + 5, 32);
  uint8_t resp[300];
  uint16_t n = 0;
  if (send(h, select_private, sizeof select_private, resp) != 0x9000 ||
      g_apdu(h, sign, sizeof sign, resp, &n, 1) != 0x9000 || n != 64)
    return 0;
  memcpy(check + 37, resp, 64);
  if (verify && send(h, select_public, sizeof select_public, resp) != 0x9000) return 0;
  long commands = 0;
  auto start = std::chrono::steady_clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 10; ++i) {
      uint16_t sw = verify ? send(h, check, sizeof check, resp) : send(h, sign, sizeof sign, resp);
      if (sw != 0x9000) return 0;
      ++commands;
    }
  }
  return commands / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The temporary pair that the chip generates and hands out: X || Y, then d.
bool temporary_pair(void *h, uint8_t pair[96]) {
  const uint8_t generate[] = {0x80, 0x32, 0xC0, 0x80, 0x00};
  const uint8_t read_public[] = {0x80, 0x34, 0x00, 0x00, 0x40};
  const uint8_t read_private[] = {0x80, 0x34, 0x00, 0x01, 0x20};
  uint8_t resp[300];
  uint16_t n = 0;
  if (send(h, generate, sizeof generate, resp) != 0x9000 ||
      g_apdu(h, read_public, sizeof read_public, pair, &n, 1) != 0x9000 || n != 64)
    return false;
  return g_apdu(h, read_private, sizeof read_private, pair + 64, &n, 1) == 0x9000 && n == 32;
}

// The key agreement 80 42 05 06 with the MF pair of prepare_sm2() as the own static pair and as
// the peer's, IDs of 16 and 18 bytes as a responder, each answer fetched with GET RESPONSE.
double agreement_rate(void *h, double seconds) {
  const uint8_t select_public[] = {0x00, 0xA4, 0x02, 0x00, 0x02, 0x00, 0x05};
  const uint8_t read_public[] = {0x80, 0x34, 0x20, 0x00, 0x40};
  const uint8_t get_response[] = {0x00, 0xC0, 0x00, 0x00, 0x10};
  constexpr size_t kData = 7 + 16 + 18 + 192;
  uint8_t cmd[7 + kData] = {0x80, 0x42, 0x05, 0x06, 0x00, 0x00, static_cast<uint8_t>(kData),
                            0x01, 0x00, 0x10, 0x00, 0x12, 0x01, 0x10};
  memset(cmd + 14, 'i', 16 + 18);
  uint8_t *keys = cmd + 14 + 16 + 18;
  uint8_t peer_temp[96];
  uint8_t own_temp[96];
  uint8_t resp[300];
  uint16_t n = 0;
  if (send(h, select_public, sizeof select_public, resp) != 0x9000 ||
      g_apdu(h, read_public, sizeof read_public, keys + 64, &n, 1) != 0x9000 || n != 64 ||
      !temporary_pair(h, peer_temp) || !temporary_pair(h, own_temp))
    return 0;
  memcpy(keys, peer_temp, 64);
  memcpy(keys + 128, own_temp, 32);
  memcpy(keys + 160, own_temp + 64, 32);
  long commands = 0;
  auto start = std::chrono::steady_clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (send(h, cmd, sizeof cmd, resp) != 0x6110 ||
        g_apdu(h, get_response, sizeof get_response, resp, &n, 1) != 0x9000 || n != 16)
      return 0;
    ++commands;
  }
  return commands / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Gives the MF the RSA key files of one size (0001 and 0002 for 1024 bits, 0003 and 0004 for
// 2048) and a pair generated into them; the external authentication of prepare() is in force.
bool prepare_rsa(void *h, bool long_key) {
  uint8_t resp[300];
  uint8_t fid = long_key ? 0x03 : 0x01;
  uint8_t size = long_key ? 0x01 : 0x00;
  const uint8_t select_mf[] = {0x00, 0xA4, 0x00, 0x00, 0x00};
  const uint8_t create_public[19] = {0x80, 0xE0, 0x00, 0x10, 0x0E, 0x00, fid, size};
  const uint8_t create_private[15] = {
      0x80, 0xE0, 0x00, 0x11, 0x0A, 0x00, static_cast<uint8_t>(fid + 1), size};
  const uint8_t generate[] = {0x80, 0xD0, static_cast<uint8_t>(fid | (long_key ? 0x40 : 0)),
                              static_cast<uint8_t>(fid + 1), 0x00};
  return send(h, select_mf, sizeof select_mf, resp) == 0x9000 &&
         send(h, create_public, sizeof create_public, resp) == 0x9000 &&
         send(h, create_private, sizeof create_private, resp) == 0x9000 &&
         send(h, generate, sizeof generate, resp) == 0x9000;
}

// The raw private operation 80 F8 with 0002 or 0004 over and over, in the form the library
// sends: short for 1024 bits, extended for 2048; the input is below any modulus of its size.
double rsa_rate(void *h, bool long_key, double seconds) {
  const uint8_t select_private[] = {
      0x00, 0xA4, 0x02, 0x00, 0x02, 0x00, static_cast<uint8_t>(long_key ? 0x04 : 0x02)};
  size_t k = long_key ? 256 : 128;
  uint8_t cmd[7 + 256 + 2] = {0x80, 0xF8, 0x40, 0x00};
  size_t head = long_key ? 7 : 5;
  if (long_key) {
    cmd[5] = 0x01;
    cmd[6] = 0x00;
    cmd[head + k] = 0x01;
    cmd[head + k + 1] = 0x00;
  } else {
    cmd[4] = 0x80;
    cmd[head + k] = 0x80;
  }
  memset(cmd + head, 0x5A, k - 1);  // least significant byte first: the top byte stays zero
  size_t len = head + k + (long_key ? 2 : 1);
  uint8_t resp[300];
  if (send(h, select_private, sizeof select_private, resp) != 0x9000) return 0;
  long commands = 0;
  auto start = std::chrono::steady_clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    uint16_t n = 0;
    if (g_apdu(h, cmd, static_cast<uint16_t>(len), resp, &n, 1) != 0x9000 || n != k) return 0;
    ++commands;
  }
  return commands / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// SELECT MF, SELECT EF 0101, READ BINARY of 128 bytes, over and over; returns the commands.
long run_loop(void *h, double seconds) {
  const uint8_t select_mf[] = {0x00, 0xA4, 0x00, 0x00, 0x00};
  const uint8_t select_ef[] = {0x00, 0xA4, 0x02, 0x00, 0x02, 0x01, 0x01};
  const uint8_t read[] = {0x00, 0xB0, 0x00, 0x00, 0x80};
  uint8_t resp[300];
  long commands = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 100; ++i) {
      send(h, select_mf, sizeof select_mf, resp);
      send(h, select_ef, sizeof select_ef, resp);
      send(h, read, sizeof read, resp);
      commands += 3;
    }
  }
  return commands;
}

double rate_of_processes(const char *reader, int processes, double seconds) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < processes; ++p) {
    if (fork() != 0) continue;
    void *h = nullptr;
    long n = g_open(reader, &h) == 0x9000 ? run_loop(h, seconds) : 0;
    (void)!write(fds[1], &n, sizeof n);
    _exit(0);
  }
  long total = 0;
  for (int p = 0; p < processes; ++p) {
    long n = 0;
    if (read(fds[0], &n, sizeof n) == sizeof n) total += n;
    wait(nullptr);
  }
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fds[0]);
  close(fds[1]);
  return total / elapsed;
}

std::string own_dir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string s = path;
  return s.substr(0, s.rfind('/'));
}

}  // namespace

int main(int argc, char **argv) {
  double seconds = 2.0;
  if (argc == 3 && strcmp(argv[1], "--seconds") == 0) seconds = atof(argv[2]);
  char dir[] = "/tmp/zerb-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  setenv("ZERB_TOKEN_DIR", dir, 1);
  void *lib = dlopen((own_dir() + "/SKF_Token_ZERB_x64.so").c_str(), RTLD_NOW);
  if (lib == nullptr) {
    fprintf(stderr, "zerb-token-bench: %s\n", dlerror());
    return 1;
  }
  g_open = reinterpret_cast<OpenPath>(dlsym(lib, "ZQ_OpenPath"));
  g_close = reinterpret_cast<ClosePort>(dlsym(lib, "ZQ_ClosePort"));
  g_apdu = reinterpret_cast<ApduT0>(dlsym(lib, "ZQ_ApduT0"));
  simtoken::TokenConfig cfg{};
  cfg.accepts_ext_auth_key = 1;
  cfg.pin_mode = 1;
  cfg.extended = 1;
  cfg.delete_supported = 1;
  cfg.max_apdu_len = 2048;
  cfg.total_space = 131072;
  cfg.descriptor_len = 13;
  const uint8_t descriptor[13] = {'Z', 'E', 'R', 'B', 1, 2, 0, 1, 2, 3, 4, 1, 0xE0};
  memcpy(cfg.descriptor, descriptor, sizeof descriptor);
  uint8_t device_key[16] = {0};
  std::string err;
  void *h = nullptr;
  int rc = 1;
  if (g_open && g_close && g_apdu &&
      simtoken::token_create("bench", cfg, device_key, false, &err) &&
      g_open("bench", &h) == 0x9000 && prepare(h)) {
    auto start = std::chrono::steady_clock::now();
    long n = run_loop(h, seconds);
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("SELECT and READ BINARY, one process:    %10.0f commands/s\n", n / t);
    printf("SELECT and READ BINARY, four processes: %10.0f commands/s (all four together)\n",
           rate_of_processes("bench", 4, seconds));
    double ms = write_time(h, 40);
    double sign = prepare_sm2(h) ? sm2_rate(h, false, seconds) : 0;
    double verify = sign > 0 ? sm2_rate(h, true, seconds) : 0;
    double agree = sign > 0 ? agreement_rate(h, seconds) : 0;
    double rsa1024 = prepare_rsa(h, false) ? rsa_rate(h, false, seconds) : 0;
    double rsa2048 = prepare_rsa(h, true) ? rsa_rate(h, true, seconds) : 0;
    g_close(h);
    printf(
        "32 KiB write of new data in %zu-byte UPDATE BINARY pieces: %.2f ms (%.1f us a command)\n",
        kPiece, ms, ms * 1000 / (kWriteSize / kPiece));
    printf("SM2 signature (80 3C), one process:    %10.0f commands/s\n", sign);
    printf("SM2 verification (80 3E), one process: %10.0f commands/s\n", verify);
    printf("SM2 key agreement (80 42 and its GET RESPONSE), one process: %8.0f agreements/s\n",
           agree);
    printf("RSA-1024 private operation (80 F8), one process: %8.0f commands/s\n", rsa1024);
    printf("RSA-2048 private operation (80 F8), one process: %8.0f commands/s\n", rsa2048);
    rc = ms >= 0 && sign > 0 && verify > 0 && agree > 0 && rsa1024 > 0 && rsa2048 > 0 ? 0 : 1;
  } else {
    fprintf(stderr, "zerb-token-bench: cannot prepare the token %s\n", err.c_str());
  }
  simtoken::token_remove("bench");
  rmdir(dir);
  return rc;
}
