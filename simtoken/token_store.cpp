#include "token_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sim_crypto.h"

namespace simtoken {

constexpr size_t kPage = 4096;
constexpr uint64_t kBlobBase = 2 * kPage;
static const char kMagic[8] = {'Z', 'E', 'R', 'B', 'T', 'O', 'K', '2'};
static_assert(sizeof(Header) < kPage, "a header fits one page");

static uint64_t load_word(const uint8_t *p) {
  uint64_t w;
  memcpy(&w, p, sizeof w);
  return w;
}

static uint64_t mix_word(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 32);
}

// The checksum of the headers and the tree image: four lanes of 64-bit words, each step a
// bijection of the lane (so a change within one word always shows), the high bits folded back
// so that changes in them do not cancel, and the lanes, the tail and the length mixed at the
// end. Several bytes a cycle, where a byte-wise hash takes several cycles a byte.
static uint64_t checksum(const void *data, size_t len) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint64_t lane[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                      0x082EFA98EC4E6C89ull};
  size_t i = 0;
  for (; i + 32 <= len; i += 32)
    for (int k = 0; k < 4; ++k) lane[k] = mix_word(lane[k], load_word(p + i + 8 * k));
  for (int k = 0; i + 8 <= len; i += 8, ++k) lane[k] = mix_word(lane[k], load_word(p + i));
  uint64_t tail = 0;
  memcpy(&tail, p + i, len - i);
  uint64_t h = mix_word(static_cast<uint64_t>(len), tail);
  for (uint64_t l : lane) h = mix_word(h, l);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}

static uint64_t header_sum(const Header &hdr) {
  return checksum(&hdr, offsetof(Header, checksum));
}

static bool read_all(int fd, void *buf, size_t len, uint64_t off) {
  uint8_t *p = static_cast<uint8_t *>(buf);
  while (len > 0) {
    ssize_t n = pread(fd, p, len, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    off += static_cast<uint64_t>(n);
    len -= static_cast<size_t>(n);
  }
  return true;
}

static bool write_all(int fd, const void *buf, size_t len, uint64_t off) {
  const uint8_t *p = static_cast<const uint8_t *>(buf);
  while (len > 0) {
    ssize_t n = pwrite(fd, p, len, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    off += static_cast<uint64_t>(n);
    len -= static_cast<size_t>(n);
  }
  return true;
}

// The default directory lies in /tmp, which everyone may write: it must be a real directory
// of this user that nobody else may enter.
static bool private_dir(const std::string &dir) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 && (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST))
    return false;
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

std::string token_dir() {
  const char *env = getenv("ZERB_TOKEN_DIR");
  if (env != nullptr && env[0] != '\0') {
    std::string dir = env;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return std::string();
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : std::string();
  }
  std::string dir = "/tmp/zerb-tokens-" + std::to_string(getuid());
  return private_dir(dir) ? dir : std::string();
}

bool token_name_ok(const std::string &name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  return name.find('/') == std::string::npos;
}

std::string token_path(const std::string &name) {
  std::string dir = token_dir();
  return dir.empty() || !token_name_ok(name) ? std::string() : dir + "/" + name;
}

std::string trace_path(const std::string &name) {
  std::string dir = token_dir();
  return dir.empty() || !token_name_ok(name) ? std::string() : dir + "/." + name + ".trace";
}

int token_open(const std::string &name) {
  std::string path = token_path(name);
  if (path.empty()) return -1;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool token_lock(int fd, bool exclusive) {
  while (flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0)
    if (errno != EINTR) return false;
  return true;
}

void token_unlock(int fd) {
  flock(fd, LOCK_UN);
}

static bool header_valid(const Header &hdr) {
  return memcmp(hdr.magic, kMagic, sizeof kMagic) == 0 && hdr.checksum == header_sum(hdr) &&
         hdr.blob_off >= kBlobBase && hdr.blob_len > 0 && hdr.blob_len < (64u << 20);
}

// The current header is the valid copy with the higher sequence number: the copy that claims
// the higher number is checked first, and the other only when that one is damaged.
bool header_load(int fd, Header *hdr, int *page) {
  static thread_local uint8_t buf[kPage + sizeof(Header)];
  ssize_t n = pread(fd, buf, sizeof buf, 0);
  if (n < static_cast<ssize_t>(sizeof(Header))) return false;
  Header copies[2];
  memcpy(&copies[0], buf, sizeof(Header));
  bool both = n == static_cast<ssize_t>(sizeof buf);
  if (both) memcpy(&copies[1], buf + kPage, sizeof(Header));
  int first = both && copies[1].seq > copies[0].seq ? 1 : 0;
  for (int page_tried : {first, 1 - first}) {
    if (page_tried == 1 && !both) continue;
    if (!header_valid(copies[page_tried])) continue;
    *page = page_tried;
    *hdr = copies[page_tried];
    return true;
  }
  return false;
}

// The buffer of the tree images read and written; it keeps its capacity from command to command.
static Bytes &image_buffer() {
  static thread_local Bytes image;
  return image;
}

bool tree_load(int fd, const Header &hdr, Tree *tree) {
  Bytes &image = image_buffer();
  image.resize(hdr.blob_len);
  if (!read_all(fd, image.data(), image.size(), hdr.blob_off)) return false;
  if (checksum(image.data(), image.size()) != hdr.blob_sum) return false;
  return tree_parse(image.data(), image.size(), tree);
}

static uint64_t page_align(uint64_t v) {
  return (v + kPage - 1) / kPage * kPage;
}

// Where the next tree image goes: at the start of the image area when it fits below the
// current image, else right after it.
static uint64_t next_blob_offset(const Header &hdr, uint64_t len) {
  if (hdr.blob_off >= kBlobBase + len) return kBlobBase;
  return page_align(hdr.blob_off + hdr.blob_len);
}

static void pause_ms(uint32_t ms) {
  struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Zeros over len bytes at off.
static bool write_zeros(int fd, uint64_t off, uint64_t len) {
  static const uint8_t kZeros[kPage] = {};
  for (; len > 0;) {
    const size_t n = len < kPage ? static_cast<size_t>(len) : kPage;
    if (!write_all(fd, kZeros, n, off)) return false;
    off += n;
    len -= n;
  }
  return true;
}

// Whether the temporary pairs of two volatile states differ.
static bool temp_keys_differ(const VolatileState &a, const VolatileState &b) {
  return memcmp(a.temp_private, b.temp_private, sizeof a.temp_private) != 0 ||
         memcmp(a.temp_rsa_pair, b.temp_rsa_pair, sizeof a.temp_rsa_pair) != 0;
}

bool token_commit(int fd, Header *hdr, int *page, const Tree *tree, uint32_t pause,
                  const VolatileState &before_vol) {
  const uint64_t old_off = hdr->blob_off;
  const uint64_t old_len = hdr->blob_len;
  uint64_t old_end = hdr->blob_off + hdr->blob_len;
  uint64_t old_file_end = hdr->file_end;
  if (tree != nullptr) {
    Bytes &image = image_buffer();
    tree_serialize(*tree, &image);
    uint64_t off = next_blob_offset(*hdr, image.size());
    if (!write_all(fd, image.data(), image.size(), off)) return false;
    hdr->blob_off = off;
    hdr->blob_len = image.size();
    hdr->blob_sum = checksum(image.data(), image.size());
    ++hdr->blob_gen;
  }
  // The file's end covers the image before too, which is overwritten with zeros below.
  uint64_t keep = page_align(std::max(old_end, hdr->blob_off + hdr->blob_len));
  if (tree != nullptr) hdr->file_end = keep;
  if (pause > 0) pause_ms(pause);
  ++hdr->seq;
  hdr->checksum = header_sum(*hdr);
  int target = 1 - *page;
  if (!write_all(fd, hdr, sizeof *hdr, static_cast<uint64_t>(target) * kPage)) return false;
  // The superseded copies only had to last until the new header was whole; the command has been
  // committed whether or not they can be overwritten.
  if (tree != nullptr) (void)write_zeros(fd, old_off, old_len);
  if (temp_keys_differ(before_vol, hdr->vol))
    (void)write_all(fd, hdr, sizeof *hdr, static_cast<uint64_t>(*page) * kPage);
  *page = target;
  // The recorded end stands in for asking the file its size.
  if (tree != nullptr && old_file_end > keep) (void)!ftruncate(fd, static_cast<off_t>(keep));
  return true;
}

static bool write_new_file(const std::string &path, const TokenConfig &config,
                           const uint8_t device_key[16]) {
  Tree tree;
  chip_factory_tree(&tree, device_key);
  Bytes image;
  tree_serialize(tree, &image);
  Header hdr;
  memset(&hdr, 0, sizeof hdr);
  memcpy(hdr.magic, kMagic, sizeof kMagic);
  hdr.seq = 1;
  if (!random_bytes(reinterpret_cast<uint8_t *>(&hdr.token_id), sizeof hdr.token_id)) return false;
  hdr.blob_gen = 1;
  hdr.blob_off = kBlobBase;
  hdr.blob_len = image.size();
  hdr.blob_sum = checksum(image.data(), image.size());
  hdr.file_end = kBlobBase + image.size();
  hdr.insertion = 1;
  hdr.config = config;
  Chip chip{&tree, &hdr.vol, &hdr.config, false};
  chip_reset(chip);
  hdr.checksum = header_sum(hdr);
  Bytes file(kBlobBase, 0);
  memcpy(file.data(), &hdr, sizeof hdr);
  file.insert(file.end(), image.begin(), image.end());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write_all(fd, file.data(), file.size(), 0);
  return close(fd) == 0 && ok;
}

bool token_create(const std::string &name, const TokenConfig &config, const uint8_t device_key[16],
                  bool replace, std::string *error) {
  std::string path = token_path(name);
  if (path.empty()) {
    *error = token_dir().empty() ? "no usable token directory" : "invalid token name";
    return false;
  }
  // The token appears whole: it is written under a hidden name and then linked into place.
  std::string temp = token_dir() + "/." + name + ".new." + std::to_string(getpid());
  unlink(temp.c_str());
  if (!write_new_file(temp, config, device_key)) {
    unlink(temp.c_str());
    *error = std::string("cannot write the token file: ") + strerror(errno);
    return false;
  }
  int rc = replace ? rename(temp.c_str(), path.c_str()) : link(temp.c_str(), path.c_str());
  int err = errno;
  unlink(temp.c_str());
  if (rc != 0) {
    *error = err == EEXIST ? "a token of that name exists" : strerror(err);
    return false;
  }
  unlink(trace_path(name).c_str());
  return true;
}

bool token_remove(const std::string &name) {
  std::string path = token_path(name);
  if (path.empty() || unlink(path.c_str()) != 0) return false;
  unlink(trace_path(name).c_str());
  return true;
}

static bool listed(const std::string &dir, const std::string &name, bool inserted_only) {
  int fd = open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && token_lock(fd, false);
  if (ok) {
    Header hdr;
    int page = 0;
    ok = header_load(fd, &hdr, &page) && !(inserted_only && hdr.pulled);
    token_unlock(fd);
  }
  close(fd);
  return ok;
}

std::vector<std::string> token_names(bool inserted_only) {
  std::vector<std::string> names;
  std::string dir = token_dir();
  DIR *d = dir.empty() ? nullptr : opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (token_name_ok(name) && listed(dir, name, inserted_only)) names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace simtoken
