// Token files: one file per token in the token directory, holding the chip's whole state.
//
// Layout: two header pages (A and B) and a tree image. A header carries a sequence number and
// a checksum; the valid one with the higher number is current. A change writes the new tree
// image where it overlaps neither the current image nor the header pages, then the new header
// over the older header page, so a process killed at any point leaves the token as it was
// before or after the command. Then it overwrites what the new header superseded, so that the
// file keeps no copy of a key that the chip replaced. Every access runs under flock on the file.
// Headers and image carry a word-wise checksum.
#ifndef SIMTOKEN_TOKEN_STORE_H
#define SIMTOKEN_TOKEN_STORE_H

#include <cstdint>
#include <string>
#include <vector>

#include "chip.h"

namespace simtoken {

enum FaultKind : uint8_t {
  kFaultNone = 0,
  kFaultFail = 1,   // the command is not run and answers the status
  kFaultShort = 2,  // the command runs; its response is cut to arg bytes and answers 9000
  kFaultPull = 3,   // the command runs, then the token is pulled
  kFaultStall = 4,  // the command runs and its result waits arg ms before it is committed
};

struct Fault {
  uint8_t kind;
  uint8_t reserved;
  uint16_t status;
  uint32_t countdown;  // fires on the countdown-th command from now
  uint32_t arg;
};

constexpr int kMaxFaults = 8;

struct Header {
  char magic[8];
  uint64_t seq;
  uint64_t token_id;  // random, made at creation
  uint64_t blob_gen;  // counts the tree images written
  uint64_t blob_off;
  uint64_t blob_len;
  uint64_t blob_sum;
  // The file ends here or before after the last commit that wrote an image (a process killed
  // while writing one may leave that image past it, to be written over by the next one).
  uint64_t file_end;
  uint32_t insertion;  // counts insertions; handles of an earlier insertion are dead
  uint8_t pulled;
  uint8_t trace;
  uint8_t reserved[2];
  TokenConfig config;
  VolatileState vol;
  Fault faults[kMaxFaults];
  uint64_t checksum;
};

// The token directory ($ZERB_TOKEN_DIR, else /tmp/zerb-tokens-<uid>), made 0700 when missing;
// empty when it cannot be used.
std::string token_dir();
bool token_name_ok(const std::string &name);
std::string token_path(const std::string &name);
std::string trace_path(const std::string &name);

// Token names in the directory, sorted; with inserted_only, pulled tokens are left out.
std::vector<std::string> token_names(bool inserted_only);

int token_open(const std::string &name);  // a descriptor, or -1
bool token_lock(int fd, bool exclusive);
void token_unlock(int fd);

// Under the lock: the current header (and which page holds it), the tree image, a commit.
bool header_load(int fd, Header *hdr, int *page);
bool tree_load(int fd, const Header &hdr, Tree *tree);
// Writes the tree (when given) and the header; waits pause_ms before the header is written. Once
// the header is written, what it superseded is overwritten: the tree image before (zeros), and
// the header page before when it held other temporary keys than before_vol, the volatile state
// the command started from (a second copy of the new header).
bool token_commit(int fd, Header *hdr, int *page, const Tree *tree, uint32_t pause_ms,
                  const VolatileState &before_vol);

// Makes a new token file; false with a message when it cannot.
bool token_create(const std::string &name, const TokenConfig &config, const uint8_t device_key[16],
                  bool replace, std::string *error);
bool token_remove(const std::string &name);

}  // namespace simtoken

#endif
