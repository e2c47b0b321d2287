/*
 * Builds the one-line text of a failed request from its kind, address and detail.
 */
#include "engine/llm/client/http_transport.h"

#include "core/text/address_masking.h"

namespace qel {
namespace {

std::string_view kind_text(TransportFailure kind) {
  switch (kind) {
    case TransportFailure::Builder:
      return "builder error";
    case TransportFailure::Sending:
      return "error sending request";
    case TransportFailure::Body:
      return "request or response body error";
    case TransportFailure::None:
      // None has no wording and falls out of the switch to the empty text.
      break;
  }
  return "";
}

}  // namespace

std::string transport_failure_text(TransportFailure kind, std::string_view address,
                                   std::string_view detail) {
  std::string text(kind_text(kind));
  text += " for url (";
  // Masking sees the address as given; encoding then works on the masked text.
  text += percent_encode_control_bytes(mask_address(address));
  text += "): ";
  text += detail;
  return text;
}

}  // namespace qel
