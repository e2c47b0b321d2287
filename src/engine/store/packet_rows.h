#pragma once
// The rows of the packets table, each stored with the SHA-256 digest of its
// value, so that a value altered in the file (a flipped bit, a torn write
// the file system did not report) is caught when it is read instead of being
// handed out as a different packet. Rows written before the digest column
// existed carry none and are read as they are.
//
// Inside the caller's transaction, like store_table.h. A value whose digest
// does not match, or whose packet names another identifier than the key it
// is stored under, fails with "Corrupt: packet {cid} does not match its
// stored bytes".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/memory/mem_packet.h"
#include "core/store/store_result.h"
#include "engine/store/sqlite_database.h"

namespace qel {

// Stores the packet's value and its digest under `key`, replacing the row.
StoreResult<void> write_packet_row(SqliteDatabase& db, std::string_view key,
                                   std::string_view value);

// The packet stored under `key`, or nullopt.
StoreResult<std::optional<MemPacket>> read_packet_row(SqliteDatabase& db, std::string_view key);

// Every packet of the table in byte order of the key; the first row that
// fails to verify or decode ends the read with its error.
StoreResult<std::vector<MemPacket>> read_packet_rows(SqliteDatabase& db);

}  // namespace qel
