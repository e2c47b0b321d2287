#include "engine/llm/client/http_transport.h"

#include <algorithm>
#include <optional>

#include "core/text/uri_user_info.h"
#include "engine/llm/secret_redaction.h"

namespace qel {
namespace {

bool is_control_byte(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

std::string_view kind_text(TransportFailure kind) {
  switch (kind) {
    case TransportFailure::Builder:
      return "builder error";
    case TransportFailure::Sending:
      return "error sending request";
    case TransportFailure::Body:
      return "request or response body error";
    case TransportFailure::None:
      break;
  }
  return "";
}

}  // namespace

bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return is_control_byte(static_cast<unsigned char>(c)); });
}

std::string transport_failure_text(TransportFailure kind, std::string_view address,
                                   std::string_view detail) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text(kind_text(kind));
  text += " for url (";
  // The address's user-info (which may hold a password) is masked whole.
  std::optional<UserInfoSpan> user_info;
  if (const std::size_t separator = address.find("://"); separator != std::string_view::npos)
    user_info = find_uri_user_info(address, separator);
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (user_info && i == user_info->begin && user_info->end > user_info->begin) {
      text += kRedacted;
      i = user_info->end - 1;
      continue;
    }
    const char c = address[i];
    const auto byte = static_cast<unsigned char>(c);
    if (is_control_byte(byte)) {
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    } else {
      text += c;
    }
  }
  text += "): ";
  text += detail;
  return text;
}

}  // namespace qel
