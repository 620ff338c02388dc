#pragma once
// Readable MIDIMessage values in GoogleTest failure messages.

#include "core/MIDIMessage.h"

#include <ostream>

namespace dialgrove {

inline void PrintTo(const MIDIMessage &m, std::ostream *os) {
  *os << "{status 0x" << std::hex << int{m.status} << std::dec << ", " << int{m.data1} << ", "
      << int{m.data2} << ", byteCount " << m.byteCount << "}";
}

} // namespace dialgrove
