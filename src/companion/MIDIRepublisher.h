#pragma once
// Where the puck central hands every decoded knob packet for other applications to hear: the
// virtual MIDI source. Called on the loop's thread once per packet that decoded to at least one
// message; the receiver chooses what to send and never throws.

#include "core/MIDIMessageList.h"

namespace dialgrove {

class MIDIRepublisher {
public:
  virtual ~MIDIRepublisher() = default;

  virtual void send(const MIDIMessageList &messages) = 0;

protected:
  MIDIRepublisher() = default;
  MIDIRepublisher(const MIDIRepublisher &) = delete;
  MIDIRepublisher &operator=(const MIDIRepublisher &) = delete;
};

} // namespace dialgrove
