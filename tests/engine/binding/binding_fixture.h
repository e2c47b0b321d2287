#pragma once
// The facade fixture with the cognition helpers: the text, entities and tags
// of a packet by its identifier text, and the packets of a namespace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernel/kernel_clock.h"
#include "core/sync/shared_handle_test_access.h"
#include "engine/facade/facade_fixture.h"
#include "engine/facade/packet_summary.h"

namespace qel {

class BindingFixture : public FacadeFixture {
 protected:
  // Audit entries stamped now, so that judgments made at the real time see
  // fresh writes.
  BindingFixture() { clock->wall = now_millis(); }

  MemPacket packet(const std::string& cid_text) {
    auto cid = Cid::parse(cid_text);
    EXPECT_TRUE(cid.ok()) << cid_text;
    if (!cid.ok()) return MemPacket{};
    std::optional<MemPacket> found = unlocked(handle).get_packet(cid.value());
    EXPECT_TRUE(found.has_value()) << cid_text;
    return found ? std::move(*found) : MemPacket{};
  }
  std::string text_of(const std::string& cid_text) {
    return std::string(packet_text(packet(cid_text)));
  }
  std::vector<std::string> texts_in(const std::string& ns) {
    std::vector<std::string> out;
    for (const MemPacket& p : unlocked(handle).packets_in_namespace(ns))
      out.emplace_back(packet_text(p));
    return out;
  }
};

}  // namespace qel
