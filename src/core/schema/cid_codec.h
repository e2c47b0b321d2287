#pragma once
// Cid values in records.
//   JSON: written as the array of the bytes of its binary form ([1,0,0,0]
//         for the default CID); read from such an array (integers 0..255)
//         or from a JSON string whose own bytes, after unescaping, are the
//         binary form. The bytes must make a CID, else "Failed to
//         deserialize CID: {reason}"; any other JSON value fails with
//         "invalid type: {found}, expected a valid CID in bytes".
//   CBOR: an untagged byte string of the binary form.
#include "core/cbor/cbor_writer.h"
#include "core/cid/cid.h"
#include "core/schema/cbor_codec.h"
#include "core/schema/json_codec.h"

namespace qel {

template <>
struct JsonCodec<Cid> {
  static void write(JsonWriter& w, const Cid& v);
  static bool read(JsonReader& r, Cid& v);
};

template <>
struct CborCodec<Cid> {
  static void write(CborWriter& w, const Cid& v);
};

}  // namespace qel
