/*
 * Stores packets with a SHA-256 digest of their encoded value and checks them again on the way
 * out. Writing hashes the value and binds key, value and digest into one row. Both readers pass
 * each row through the same verification, which hashes the raw bytes, decodes them and compares
 * the packet's own identifier with the key, so a packet is returned only after these checks.
 */
#include "engine/store/packet_rows.h"

#include <cstdint>
#include <span>
#include <vector>

#include "core/cid/sha256.h"
#include "engine/store/store_value_codec.h"

namespace qel {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string_view as_text(const Sha256Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// The identifier the key names, as text; the key's bytes in hex when they
// are no identifier.
std::string identifier_text(std::string_view key) {
  const CidResult cid = Cid::from_bytes(bytes_of(key));
  if (cid) return cid.value().to_string();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : key) {
    // The cast comes first because a negative char would shift to a negative index. Byte 0xAB
    // gives 10 and 11, hence "ab".
    hex += kHex[static_cast<uint8_t>(c) >> 4];
    hex += kHex[static_cast<uint8_t>(c) & 0xF];
  }
  return hex;
}

StoreError corrupt(std::string_view key) {
  return StoreError("Corrupt: packet " + identifier_text(key) +
                    " does not match its stored bytes");
}

// The packet of one row, checked against the digest (empty when the row has
// none) and the key.
StoreResult<MemPacket> verified_packet(std::string_view key, std::string_view value,
                                       std::string_view digest) {
  // The digest is compared before decoding, so altered bytes are reported as corrupt and not as a
  // decoding error. A NULL digest column arrives here as an empty view and skips the comparison.
  if (!digest.empty() && digest != as_text(sha256(bytes_of(value)))) return corrupt(key);
  auto packet = decode_stored<MemPacket>(value);
  if (!packet) return std::move(packet).error();
  // The digest covers the value alone, so an intact value filed under another packet's key is
  // caught only by this comparison.
  const std::vector<uint8_t> named = packet.value().index.packet_cid.to_bytes();
  if (std::string_view(reinterpret_cast<const char*>(named.data()), named.size()) != key)
    return corrupt(key);
  return packet;
}

}  // namespace

StoreResult<void> write_packet_row(SqliteDatabase& db, std::string_view key,
                                   std::string_view value) {
  // Declared before the query because the blob is bound without a copy: the digest must outlive
  // the statement's bindings.
  const Sha256Digest digest = sha256(bytes_of(value));
  auto q = db.query("REPLACE INTO packets (k, v, d) VALUES (?, ?, ?)");
  if (!q) return std::move(q).error();
  q.value().bind_blob(1, key);
  q.value().bind_blob(2, value);
  q.value().bind_blob(3, as_text(digest));
  return q.value().run();
}

StoreResult<std::optional<MemPacket>> read_packet_row(SqliteDatabase& db, std::string_view key) {
  auto q = db.query("SELECT v, d FROM packets WHERE k = ?");
  if (!q) return std::move(q).error();
  q.value().bind_blob(1, key);
  auto row = q.value().next();
  if (!row) return std::move(row).error();
  if (!row.value()) return std::optional<MemPacket>();
  // The column views last only until the next step, so the packet is decoded while the query still
  // stands on this row.
  auto packet = verified_packet(key, q.value().column_blob(0), q.value().column_blob(1));
  if (!packet) return std::move(packet).error();
  return std::optional<MemPacket>(std::move(packet).value());
}

StoreResult<std::vector<MemPacket>> read_packet_rows(SqliteDatabase& db) {
  auto q = db.query("SELECT k, v, d FROM packets ORDER BY k");
  if (!q) return std::move(q).error();
  SqliteQuery& query = q.value();
  std::vector<MemPacket> packets;
  for (;;) {
    auto row = query.next();
    if (!row) return std::move(row).error();
    if (!row.value()) return packets;
    auto packet = verified_packet(query.column_blob(0), query.column_blob(1), query.column_blob(2));
    if (!packet) return std::move(packet).error();
    packets.push_back(std::move(packet).value());
  }
}

}  // namespace qel
