// SPDX-License-Identifier: Apache-2.0
#include "server/websocket/FrameSequencer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace printagent {
namespace {

// Feeds WebSocket frames, reduced to opcode and final flag, to a FrameSequencer and checks which
// ones it accepts. The first test replays short sequences and notes where the first refusal falls;
// the second follows one sequencer and reads its state after each accepted frame. Order matters in
// both, since a frame is judged against the message that earlier frames left open.
struct Frame {
  FrameKind opcode;
  bool final;
};

constexpr Frame text{FrameKind::text, true};
constexpr Frame textFirst{FrameKind::text, false};
constexpr Frame binary{FrameKind::binary, true};
constexpr Frame binaryFirst{FrameKind::binary, false};
constexpr Frame more{FrameKind::continuation, false};
constexpr Frame last{FrameKind::continuation, true};
constexpr Frame ping{FrameKind::ping, true};
constexpr Frame pong{FrameKind::pong, true};
constexpr Frame close{FrameKind::close, true};

// Frames in order, and the first one refused (nothing: all are taken).
TEST(FrameSequencerTest, TakesMessagesWithControlFramesBetweenTheirFragments) {
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    // Zero-based index into frames. In {text, ping, last} the whole text leaves nothing open and
    // the ping opens nothing, so the continuation at 2 is refused.
    std::optional<std::size_t> refused;
  };
  const Case cases[] = {
      {"whole messages", {text, binary, text}, {}},
      {"fragmented text then binary", {textFirst, more, last, binaryFirst, last}, {}},
      {"control frames between fragments", {pong, textFirst, ping, more, pong, ping, last}, {}},
      {"close inside a message", {binaryFirst, more, close}, {}},
      {"continuation first", {last}, 0},
      {"unfinished continuation first", {more, last}, 0},
      {"continuation after a whole message", {text, ping, last}, 2},
      {"continuation after a fragmented message ended", {textFirst, last, more}, 2},
      {"text inside a text", {textFirst, more, text}, 2},
      {"binary inside a text", {textFirst, binary}, 1},
      {"text inside a binary", {binaryFirst, ping, textFirst}, 2},
      {"fragmented ping", {textFirst, Frame{FrameKind::ping, false}}, 1},
      {"fragmented close", {Frame{FrameKind::close, false}}, 0},
      {"reserved opcode", {Frame{static_cast<FrameKind>(0x3), true}}, 0},
      {"reserved control opcode", {textFirst, Frame{static_cast<FrameKind>(0xB), true}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sequencer for each case, as a message left open by one would spoil the next.
    FrameSequencer sequencer;
    std::optional<std::size_t> refused;
    // Stops at the first refusal, so {more, last} gives 0 and last is not offered.
    for (std::size_t i = 0; i < c.frames.size() && !refused; ++i) {
      if (!sequencer.accept(c.frames[i].opcode, c.frames[i].final)) refused = i;
    }
    EXPECT_EQ(refused, c.refused);
  }
}

TEST(FrameSequencerTest, TellsWhetherAMessageIsOpenAndWhetherItIsText) {
  struct Step {
    Frame frame;
    bool open;
    // Kind of the latest message, kept after it ends: last closes the text yet true is still
    // expected, until binary makes it false.
    bool text;
  };
  const Step steps[] = {
      {textFirst, true, true}, {ping, true, true},     {more, true, true},
      {last, false, true},     {binary, false, false}, {binaryFirst, true, false},
      {close, true, false},    {last, false, false},   {text, false, true},
  };
  FrameSequencer sequencer;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_TRUE(sequencer.accept(steps[i].frame.opcode, steps[i].frame.final));
    EXPECT_EQ(sequencer.messageOpen(), steps[i].open);
    EXPECT_EQ(sequencer.textMessage(), steps[i].text);
  }
  // A refused frame changes nothing.
  ASSERT_TRUE(sequencer.accept(FrameKind::binary, false));
  // A whole text frame may not start inside the open binary message. Had it been recorded, both
  // answers below would flip: open to false and text to true.
  EXPECT_FALSE(sequencer.accept(FrameKind::text, true));
  EXPECT_TRUE(sequencer.messageOpen());
  EXPECT_FALSE(sequencer.textMessage());
}

}  // namespace
}  // namespace printagent
