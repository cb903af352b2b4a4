#include "token_session.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "token_store.h"

namespace simtoken {

// Trees of the tokens this process used last, each valid while the file's image generation
// stays the same. The token library serialises its callers, so no lock of its own.
struct CachedTree {
  uint64_t token_id;
  uint64_t blob_gen;
  Tree tree;
};

constexpr size_t kCacheSize = 8;
static std::vector<CachedTree> g_cache;

// A new entry starts at generation 0, which matches no stored image because files start at 1. With
// eight tokens held, a ninth pushes out the entry added first, however lately it was used. Adding
// or erasing moves entries, so a returned pointer holds just until the next such call.
static CachedTree *cache_entry(uint64_t token_id) {
  for (CachedTree &c : g_cache)
    if (c.token_id == token_id) return &c;
  if (g_cache.size() >= kCacheSize) g_cache.erase(g_cache.begin());
  g_cache.push_back(CachedTree{token_id, 0, Tree{}});
  return &g_cache.back();
}

static void cache_drop(uint64_t token_id) {
  for (size_t i = 0; i < g_cache.size(); ++i)
    if (g_cache[i].token_id == token_id) g_cache.erase(g_cache.begin() + static_cast<long>(i));
}

// This process's id, asked of the kernel once and again in a child after fork (the fork
// handler), instead of once a command.
static pid_t g_pid = 0;

static void refresh_pid() {
  g_pid = getpid();
}

static pid_t own_pid() {
  static const bool hooked = pthread_atfork(nullptr, nullptr, refresh_pid) == 0;
  if (!hooked) return getpid();
  if (g_pid == 0) refresh_pid();
  return g_pid;
}

struct Locked {
  Header hdr;
  int page;
};

// Returns 0 with the exclusive lock held, or a failure status with nothing held, so callers unlock
// on success alone.
static uint16_t lock_session(Session &s, Locked *l) {
  if (s.pid != own_pid()) {  // a lock through the parent's descriptor would not exclude it
    close(s.fd);
    s.fd = token_open(s.name);
    s.pid = own_pid();
    if (s.fd < 0) return kSwRemoved;
  }
  if (!token_lock(s.fd, true)) return kSwIoError;
  struct stat st;
  uint16_t sw = 0;
  // A removed or replaced file stays readable through the open descriptor; its link count of zero
  // is what gives it away.
  if (fstat(s.fd, &st) != 0 || st.st_nlink == 0)
    sw = kSwRemoved;
  else if (!header_load(s.fd, &l->hdr, &l->page))
    sw = kSwBroken;
  else if (l->hdr.token_id != s.token_id || l->hdr.insertion != s.insertion || l->hdr.pulled)
    sw = kSwRemoved;
  if (sw != 0) token_unlock(s.fd);
  return sw;
}

static Tree *load_tree(Session &s, const Header &hdr) {
  CachedTree *c = cache_entry(hdr.token_id);
  if (c->blob_gen == hdr.blob_gen) return &c->tree;
  // Marked invalid before loading, so a load that fails halfway is not taken for a good tree
  // later.
  c->blob_gen = 0;
  if (!tree_load(s.fd, hdr, &c->tree)) return nullptr;
  c->blob_gen = hdr.blob_gen;
  return &c->tree;
}

// Commits under the lock; a failed commit leaves the cache behind the file, so it is dropped.
// lock_session and the token's tree: 0 with both held, or the status of the failure with nothing
// held.
static uint16_t lock_with_tree(Session &s, Locked *l, Tree **tree) {
  uint16_t sw = lock_session(s, l);
  if (sw != 0) return sw;
  *tree = load_tree(s, l->hdr);
  if (*tree != nullptr) return 0;
  token_unlock(s.fd);
  return kSwBroken;
}

static bool commit(Session &s, Locked &l, Tree *tree, bool tree_changed, uint32_t pause,
                   const VolatileState &before) {
  if (!token_commit(s.fd, &l.hdr, &l.page, tree_changed ? tree : nullptr, pause, before)) {
    cache_drop(l.hdr.token_id);
    return false;
  }
  cache_entry(l.hdr.token_id)->blob_gen = l.hdr.blob_gen;
  return true;
}

uint16_t session_open(const std::string &name, Session *s) {
  s->name = name;
  s->pid = own_pid();
  s->fd = token_open(name);
  if (s->fd < 0) return kSwNoReader;
  Locked l;
  s->token_id = 0;
  if (!token_lock(s->fd, false) || !header_load(s->fd, &l.hdr, &l.page)) {
    token_unlock(s->fd);
    session_close(s);
    return kSwBroken;
  }
  token_unlock(s->fd);
  s->token_id = l.hdr.token_id;
  s->insertion = l.hdr.insertion;
  if (l.hdr.pulled) {
    session_close(s);
    return kSwRemoved;
  }
  return kSwOk;
}

void session_close(Session *s) {
  if (s->fd >= 0 && s->pid == own_pid()) close(s->fd);
  s->fd = -1;
}

// The faults that fire on this command; each one's countdown counts this command.
struct FaultHits {
  bool any;  // some fault was pending, so the header changes
  bool fail;
  uint16_t fail_status;
  bool cut;
  uint32_t keep;
  bool pull;
  uint32_t stall_ms;
};

// Counts down every waiting fault, so several can fire on one command. A countdown of 3 goes to 2,
// then 1, and reaches 0 on the third command, when the slot is cleared for reuse.
static FaultHits count_faults(Header &hdr) {
  FaultHits hits{};
  for (Fault &f : hdr.faults) {
    if (f.kind == kFaultNone) continue;
    hits.any = true;
    if (--f.countdown > 0) continue;
    if (f.kind == kFaultFail) {
      hits.fail = true;
      hits.fail_status = f.status;
    } else if (f.kind == kFaultShort) {
      hits.cut = true;
      hits.keep = f.arg;
    } else if (f.kind == kFaultPull) {
      hits.pull = true;
    } else if (f.kind == kFaultStall) {
      hits.stall_ms = f.arg;
    }
    f = Fault{};
  }
  return hits;
}

static void hex_append(std::string *out, const uint8_t *p, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < n; ++i) {
    out->push_back(kDigits[p[i] >> 4]);
    out->push_back(kDigits[p[i] & 15]);
  }
}

std::string trace_line(const uint8_t *cmd, size_t len, const Bytes &resp, uint16_t sw) {
  std::string line;
  hex_append(&line, cmd, len);
  line += " -> ";
  uint8_t sw_bytes[2] = {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)};
  hex_append(&line, sw_bytes, 2);
  if (!resp.empty()) {
    line += ' ';
    hex_append(&line, resp.data(), resp.size());
  }
  line += '\n';
  return line;
}

// Best effort: a trace that cannot be opened or written does not change the command's result.
static void trace_append(const std::string &name, const std::string &line) {
  int fd =
      open(trace_path(name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

uint16_t session_apdu(Session &s, const uint8_t *cmd, size_t len, Bytes *resp) {
  resp->clear();
  Locked l;
  Tree *tree = nullptr;
  uint16_t sw = lock_with_tree(s, &l, &tree);
  if (sw != 0) return sw;
  FaultHits hits = count_faults(l.hdr);
  VolatileState before = l.hdr.vol;
  Chip chip{tree, &l.hdr.vol, &l.hdr.config, false};
  if (hits.fail) {
    sw = hits.fail_status;
  } else {
    sw = chip_execute(chip, cmd, len, resp);
    if (hits.cut) {
      if (resp->size() > hits.keep) resp->resize(hits.keep);
      sw = kSwOk;
    }
  }
  if (hits.pull) l.hdr.pulled = 1;
  bool header_changed = hits.any || memcmp(&before, &l.hdr.vol, sizeof before) != 0;
  if (chip.tree_changed || header_changed) {
    if (!commit(s, l, tree, chip.tree_changed, hits.stall_ms, before)) {
      resp->clear();
      sw = kSwIoError;
    }
  }
  if (l.hdr.trace) trace_append(s.name, trace_line(cmd, len, *resp, sw));
  token_unlock(s.fd);
  return sw;
}

uint16_t session_reset(Session &s) {
  Locked l;
  Tree *tree = nullptr;
  uint16_t sw = lock_with_tree(s, &l, &tree);
  if (sw != 0) return sw;
  VolatileState before = l.hdr.vol;
  Chip chip{tree, &l.hdr.vol, &l.hdr.config, false};
  chip_reset(chip);
  sw = kSwOk;
  bool header_changed = memcmp(&before, &l.hdr.vol, sizeof before) != 0;
  if ((chip.tree_changed || header_changed) && !commit(s, l, tree, chip.tree_changed, 0, before))
    sw = kSwIoError;
  token_unlock(s.fd);
  return sw;
}

uint16_t session_config(Session &s, TokenConfig *cfg) {
  Locked l;
  uint16_t sw = lock_session(s, &l);
  if (sw != 0) return sw;
  *cfg = l.hdr.config;
  token_unlock(s.fd);
  return kSwOk;
}

}  // namespace simtoken
