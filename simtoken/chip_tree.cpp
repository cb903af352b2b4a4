// The chip's file tree: lookup, insertion and removal, space accounting and the byte image
// kept in the token file.
#include <cstring>

#include "chip.h"

namespace simtoken {

// The pointer goes into tree.nodes, so it holds only until nodes are added or removed; keep the
// id, not the pointer, across such a call.
Node *tree_node(Tree &tree, uint32_t id) {
  for (Node &n : tree.nodes)
    if (n.id == id) return &n;
  return nullptr;
}

// The MF is skipped by its id, so it is never returned as a child, whatever parent value it
// carries. If two siblings share a fid, the first in the vector wins.
Node *tree_child(Tree &tree, uint32_t parent, uint16_t fid) {
  for (Node &n : tree.nodes)
    if (n.parent == parent && n.fid == fid && n.id != kMfId) return &n;
  return nullptr;
}

uint32_t tree_add(Tree &tree, Node node) {
  // Any id set by the caller is overwritten. next_id only counts up, so a removal does not free an
  // id for reuse.
  node.id = tree.next_id++;
  tree.nodes.push_back(std::move(node));
  return tree.nodes.back().id;
}

static void mark_subtree(Tree &tree, uint32_t id, std::vector<uint32_t> *ids) {
  ids->push_back(id);
  // The list is also the work queue: ids found here are appended and visited later in the same
  // loop. It must run by index, since push_back can move the storage. If 5 holds 6 and 6 holds 7,
  // the list grows from 5 to 5, 6, 7.
  for (size_t i = 0; i < ids->size(); ++i)
    for (const Node &n : tree.nodes)
      if (n.parent == (*ids)[i] && n.id != kMfId) ids->push_back(n.id);
}

static void erase_ids(Tree &tree, const std::vector<uint32_t> &ids) {
  // Survivors keep their order, which matters because tree_parse accepts an image only when the MF
  // is the first node.
  std::vector<Node> kept;
  kept.reserve(tree.nodes.size());
  for (Node &n : tree.nodes) {
    bool gone = false;
    for (uint32_t id : ids) gone = gone || n.id == id;
    if (!gone) kept.push_back(std::move(n));
  }
  tree.nodes.swap(kept);
}

void tree_remove(Tree &tree, uint32_t id) {
  std::vector<uint32_t> ids;
  mark_subtree(tree, id, &ids);
  erase_ids(tree, ids);
}

void tree_remove_children(Tree &tree, uint32_t id) {
  std::vector<uint32_t> ids;
  mark_subtree(tree, id, &ids);
  // mark_subtree puts the starting node first, so dropping that entry spares the node and removes
  // just its descendants.
  ids.erase(ids.begin());
  erase_ids(tree, ids);
}

// Climbs the parent links, and a node counts as within itself. The depth bound ends the climb even
// if the links form a loop.
bool tree_is_within(Tree &tree, uint32_t id, uint32_t ancestor) {
  for (int depth = 0; id != 0 && depth <= static_cast<int>(kMaxNodes); ++depth) {
    if (id == ancestor) return true;
    Node *n = tree_node(tree, id);
    if (n == nullptr) return false;
    id = n->parent;
  }
  return false;
}

// Finds the ancestor directly below the MF, or the node itself if it sits there: with MF > A > B >
// file, the file, B and A all give A. A climb that leaves the tree gives 0.
uint32_t tree_app_of(Tree &tree, uint32_t id) {
  for (int depth = 0; id != 0 && depth <= static_cast<int>(kMaxNodes); ++depth) {
    Node *n = tree_node(tree, id);
    if (n == nullptr) return 0;
    if (n->parent == kMfId) return n->id;
    id = n->parent;
  }
  return 0;
}

uint32_t tree_used_space(const Tree &tree) {
  uint32_t used = 0;
  for (const Node &n : tree.nodes) {
    // A file is charged for the larger of its declared size and its contents: size 100 with 20
    // bytes of data costs kFileOverhead + 100.
    uint32_t contents = n.size > n.data.size() ? n.size : static_cast<uint32_t>(n.data.size());
    used += kFileOverhead + contents;
  }
  return used;
}

uint32_t tree_free_space(const Tree &tree, const TokenConfig &cfg) {
  uint32_t used = tree_used_space(tree);
  // The numbers are unsigned, so without the test an overfull tree would wrap round to a huge free
  // space.
  return cfg.total_space > used ? cfg.total_space - used : 0;
}

// The byte image: little-endian numbers, each vector preceded by its length. It is measured
// first and then filled by blocks, so that one allocation (none once the buffer has grown) and a
// few copies a node make it.
static const char kTreeMagic[8] = {'Z', 'E', 'R', 'B', 'T', 'R', 'E', '1'};

// What put_node writes for a node besides the contents of its vectors, in the same order: 38
// bytes, length fields included. Change both together.
constexpr size_t kNodeFixed = 4 + 4 + 4 + 1 + 4 + 4 + 4 + 1 + 6 + 1 + 1 + 4;
constexpr size_t kAdminKeyBytes = 3 + 16;

// Must equal what tree_serialize writes to the byte, because the Writer has no end to check
// against. A sum too large leaves trailing bytes, which tree_parse refuses.
static size_t image_size(const Tree &tree) {
  size_t n = sizeof kTreeMagic + 4 + 16 + 4 + tree.pending.size() + 4;
  for (const Node &node : tree.nodes)
    n += kNodeFixed + node.control.size() + node.data.size() +
         node.admin_keys.size() * kAdminKeyBytes;
  return n;
}

struct Writer {
  uint8_t *p;
};

static void put_bytes(Writer *w, const void *src, size_t n) {
  // An empty vector may give a null data pointer, which memcpy must not get even for zero bytes.
  if (n == 0) return;
  memcpy(w->p, src, n);
  w->p += n;
}

static void put_u8(Writer *w, uint8_t v) {
  *w->p++ = v;
}

static void put_u32(Writer *w, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  put_bytes(w, b, 4);
}

static void put_vector(Writer *w, const Bytes &v) {
  put_u32(w, static_cast<uint32_t>(v.size()));
  put_bytes(w, v.data(), v.size());
}

static void put_node(Writer *w, const Node &n) {
  put_u32(w, n.id);
  put_u32(w, n.parent);
  put_u32(w, n.fid);
  put_u8(w, n.type);
  put_vector(w, n.control);
  put_u32(w, n.size);
  put_vector(w, n.data);
  put_u8(w, n.user_pin.present);
  put_bytes(w, n.user_pin.card_pin, 6);
  put_u8(w, n.user_pin.max_tries);
  put_u8(w, n.user_pin.tries_left);
  put_u32(w, static_cast<uint32_t>(n.admin_keys.size()));
  for (const AdminKey &k : n.admin_keys) {
    const uint8_t head[3] = {k.id, k.max_tries, k.tries_left};
    put_bytes(w, head, 3);
    put_bytes(w, k.key, 16);
  }
}

void tree_serialize(const Tree &tree, Bytes *out) {
  out->resize(image_size(tree));
  Writer w{out->data()};
  put_bytes(&w, kTreeMagic, sizeof kTreeMagic);
  put_u32(&w, tree.next_id);
  put_bytes(&w, tree.device_key, 16);
  put_vector(&w, tree.pending);
  put_u32(&w, static_cast<uint32_t>(tree.nodes.size()));
  for (const Node &n : tree.nodes) put_node(&w, n);
}

// ok is sticky: after one failed take all later ones fail too, so tree_parse can read a run of
// fields and test it once.
struct Reader {
  const uint8_t *p;
  size_t left;
  bool ok;
};

static bool take(Reader *r, void *dst, size_t n) {
  if (!r->ok || r->left < n) return r->ok = false;
  memcpy(dst, r->p, n);
  r->p += n;
  r->left -= n;
  return true;
}

static uint32_t take_u32(Reader *r) {
  // A failed take leaves the buffer alone, so the zeros make the result 0 instead of stray stack
  // bytes.
  uint8_t b[4] = {0, 0, 0, 0};
  take(r, b, 4);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

static uint8_t take_u8(Reader *r) {
  uint8_t b = 0;
  take(r, &b, 1);
  return b;
}

static void take_vector(Reader *r, Bytes *v, size_t max) {
  uint32_t n = take_u32(r);
  // The length is checked before anything is allocated or read, so a damaged one cannot reach past
  // the input.
  if (!r->ok || n > r->left || n > max) {
    r->ok = false;
    return;
  }
  v->assign(r->p, r->p + n);
  r->p += n;
  r->left -= n;
}

// Fills the tree as it reads, so after false it may be half filled and must not be used.
bool tree_parse(const uint8_t *data, size_t len, Tree *tree) {
  Reader r{data, len, true};
  char magic[8];
  if (!take(&r, magic, 8) || memcmp(magic, kTreeMagic, 8) != 0) return false;
  tree->next_id = take_u32(&r);
  take(&r, tree->device_key, 16);
  take_vector(&r, &tree->pending, 65536);
  uint32_t count = take_u32(&r);
  if (!r.ok || count == 0 || count > kMaxNodes) return false;
  tree->nodes.assign(count, Node{});
  for (Node &n : tree->nodes) {
    n.id = take_u32(&r);
    n.parent = take_u32(&r);
    n.fid = static_cast<uint16_t>(take_u32(&r));
    n.type = take_u8(&r);
    take_vector(&r, &n.control, 255);
    n.size = take_u32(&r);
    take_vector(&r, &n.data, 65536);
    n.user_pin.present = take_u8(&r);
    take(&r, n.user_pin.card_pin, 6);
    n.user_pin.max_tries = take_u8(&r);
    n.user_pin.tries_left = take_u8(&r);
    uint32_t keys = take_u32(&r);
    if (!r.ok || keys > 256) return false;
    n.admin_keys.assign(keys, AdminKey{});
    for (AdminKey &k : n.admin_keys) {
      k.id = take_u8(&r);
      k.max_tries = take_u8(&r);
      k.tries_left = take_u8(&r);
      take(&r, k.key, 16);
    }
  }
  // Every byte must be used up, and the root must come first.
  return r.ok && r.left == 0 && tree->nodes[0].id == kMfId && tree->nodes[0].type == kTypeMf;
}

}  // namespace simtoken
