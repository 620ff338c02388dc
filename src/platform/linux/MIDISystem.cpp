/*
 * Acts as one ALSA sequencer client with two ports: one hears announcements of clients and ports
 * coming and going, the other sends MIDI events to its subscribers. createClient comes first; it
 * opens the handle and has the loop watch its descriptors, whose wake-ups run drain and may signal
 * a changed set-up. createSource then adds the sending port, which send needs. The handle, the
 * port numbers and the watches are one state, which close resets together and a failed
 * createClient rolls back.
 */
#include "platform/linux/MIDISystem.h"

#include <poll.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <utility>

namespace dialgrove::platform::linux {

namespace {

// The status stays the negative code the library returned, a form snd_strerror accepts.
MIDISystemError alsaError(const char *call, int status) {
  return MIDISystemError{call, status, snd_strerror(status)};
}

std::optional<std::string> nonEmpty(const char *text) {
  if (text == nullptr || *text == '\0') {
    return std::nullopt;
  }
  return std::string(text);
}

// The announcement port also reports other things, such as subscriptions being made; those leave
// the list of sources as it was and are not news.
bool isSetUpNews(snd_seq_event_type_t type) {
  switch (type) {
  case SND_SEQ_EVENT_CLIENT_START:
  case SND_SEQ_EVENT_CLIENT_EXIT:
  case SND_SEQ_EVENT_CLIENT_CHANGE:
  case SND_SEQ_EVENT_PORT_START:
  case SND_SEQ_EVENT_PORT_EXIT:
  case SND_SEQ_EVENT_PORT_CHANGE:
    return true;
  default:
    return false;
  }
}

struct ClientInfoFree {
  void operator()(snd_seq_client_info_t *info) const { snd_seq_client_info_free(info); }
};
struct PortInfoFree {
  void operator()(snd_seq_port_info_t *info) const { snd_seq_port_info_free(info); }
};

// Both bits are needed: the port can be read, and others may subscribe to it. The same mask
// creates the own source and filters in sources(), so the own source passes the filter.
constexpr unsigned sourceCapability = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;

// A port with the given number; the port's number, or the negative error.
int createPort(snd_seq_t *seq, const char *name, int number, unsigned capability, unsigned type) {
  snd_seq_port_info_t *info = nullptr;
  if (const int allocated = snd_seq_port_info_malloc(&info); allocated < 0) {
    return allocated;
  }
  // Owned from here on, so both the error return and the normal one free it.
  const std::unique_ptr<snd_seq_port_info_t, PortInfoFree> owned(info);
  snd_seq_port_info_set_name(info, name);
  snd_seq_port_info_set_capability(info, capability);
  snd_seq_port_info_set_type(info, type);
  snd_seq_port_info_set_midi_channels(info, 16);
  snd_seq_port_info_set_port(info, number);
  // Without this flag the sequencer would choose a free number itself and ignore the one set
  // above.
  snd_seq_port_info_set_port_specified(info, 1);
  if (const int created = snd_seq_create_port(seq, info); created < 0) {
    return created;
  }
  return snd_seq_port_info_get_port(info);
}

} // namespace

MIDISystem::MIDISystem(runtime::Loop &loop, std::string sequencerName)
    : loop_(loop), sequencerName_(std::move(sequencerName)) {}

MIDISystem::~MIDISystem() {
  close();
}

// Also undoes a createClient that failed half-way, so each port is tested on its own; -1 means it
// was not made. A second call finds no handle and returns.
void MIDISystem::close() noexcept {
  watches_.clear(); // before the descriptors go
  if (seq_ == nullptr) {
    return;
  }
  if (sourcePort_ >= 0) {
    snd_seq_delete_simple_port(seq_, sourcePort_);
  }
  if (announcePort_ >= 0) {
    snd_seq_delete_simple_port(seq_, announcePort_);
  }
  snd_seq_close(seq_);
  seq_ = nullptr;
  clientID_ = announcePort_ = sourcePort_ = -1;
}

Expected<void, MIDISystemError> MIDISystem::createClient(std::string_view clientName) {
  // Calling twice is a mistake in the caller and throws, while failures of the library are
  // returned. After close() or a failed attempt the call is allowed again.
  if (seq_ != nullptr) {
    throw std::logic_error("ALSA MIDISystem: the client exists already");
  }
  snd_seq_t *seq = nullptr;
  // Non-blocking mode makes an empty input return -EAGAIN; otherwise drain would stall the loop's
  // thread.
  int result = snd_seq_open(&seq, sequencerName_.c_str(), SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
  if (result < 0) {
    return Unexpected(alsaError("snd_seq_open", result));
  }
  // Stored before the further steps, so that fail can release it through close().
  seq_ = seq;
  const auto fail = [this](const char *call, int status) {
    close();
    return Unexpected(alsaError(call, status));
  };

  if ((result = snd_seq_set_client_name(seq_, std::string(clientName).c_str())) < 0) {
    return fail("snd_seq_set_client_name", result);
  }
  if ((result = snd_seq_client_id(seq_)) < 0) {
    return fail("snd_seq_client_id", result);
  }
  clientID_ = result;

  // The announcements need a port to arrive at; writable by the system only in practice
  // (NO_EXPORT: nobody else can subscribe it to anything). It keeps out of port 0, which is the
  // source's.
  result = createPort(seq_, "set-up changes", announcePortNumber,
                      SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                      SND_SEQ_PORT_TYPE_APPLICATION);
  if (result < 0) {
    return fail("snd_seq_create_port", result);
  }
  announcePort_ = result;
  if ((result = snd_seq_connect_from(seq_, announcePort_, SND_SEQ_CLIENT_SYSTEM,
                                     SND_SEQ_PORT_SYSTEM_ANNOUNCE)) < 0) {
    return fail("snd_seq_connect_from", result);
  }

  const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
  std::vector<pollfd> descriptors(count > 0 ? static_cast<std::size_t>(count) : 0u);
  const int filled =
      descriptors.empty()
          ? 0
          : snd_seq_poll_descriptors(seq_, descriptors.data(),
                                     static_cast<unsigned>(descriptors.size()), POLLIN);
  // With no descriptor the loop would never hear of an announcement, so zero is a failure too. It
  // carries no error code of its own, hence -ENODEV.
  if (filled <= 0) {
    return fail("snd_seq_poll_descriptors", filled < 0 ? filled : -ENODEV);
  }
  for (int i = 0; i < filled; ++i) {
    // The callbacks hold a bare this; they are kept in watches_, which close() clears before the
    // handle goes.
    watches_.push_back(
        loop_.watchReadable(descriptors[static_cast<std::size_t>(i)].fd, [this] { drain(); }));
  }
  return {};
}

Expected<void, MIDISystemError> MIDISystem::createSource(std::string_view sourceName) {
  if (seq_ == nullptr) {
    return Unexpected(alsaError("snd_seq_create_port", -EBADFD));
  }
  const std::string name(sourceName);
  const int port = createPort(seq_, name.c_str(), sourcePortNumber, sourceCapability,
                              SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) {
    return Unexpected(alsaError("snd_seq_create_port", port));
  }
  sourcePort_ = port;
  // ALSA's tools and most applications name a source by its client ("aseqdump -p 'Zerin TX'"
  // reads port 0 of the client so named), so the client takes the source's name.
  if (const int renamed = snd_seq_set_client_name(seq_, name.c_str()); renamed < 0) {
    // Takes the port back, so that after a failed rename send and sourceLocation see no source.
    snd_seq_delete_simple_port(seq_, sourcePort_);
    sourcePort_ = -1;
    return Unexpected(alsaError("snd_seq_set_client_name", renamed));
  }
  return {};
}

// The number is only remembered here, not passed to ALSA; sources() reports it for the own source
// alone.
MIDIUniqueIDResult MIDISystem::setSourceUniqueID(std::int32_t id) {
  uniqueID_ = id;
  return MIDIUniqueIDResult::set;
}

void MIDISystem::setSourceMaker(std::string_view, std::string_view) {
  // ALSA ports carry a name and a type only.
}

std::optional<std::int32_t> MIDISystem::sourceUniqueID() const {
  return uniqueID_;
}

std::optional<std::string> MIDISystem::sourceLocation() const {
  if (clientID_ < 0 || sourcePort_ < 0)
    return std::nullopt;
  // Client 128 with port 0 gives "ALSA sequencer port 128:0".
  return "ALSA sequencer port " + std::to_string(clientID_) + ":" + std::to_string(sourcePort_);
}

// Takes one 32-bit word apart: type in the top four bits, then a group that is not looked at, the
// status byte and two data bytes cut to seven bits. 0x20903C64 is type 2, status 0x90, data 60 and
// 100: a note-on on channel 0, note 60, velocity 100.
std::optional<snd_seq_event_t> MIDISystem::eventFromUMPWord(std::uint32_t word) {
  const std::uint32_t messageType = word >> 28;
  const auto status = static_cast<unsigned char>((word >> 16) & 0xFFu);
  const auto data1 = static_cast<unsigned char>((word >> 8) & 0x7Fu);
  const auto data2 = static_cast<unsigned char>(word & 0x7Fu);

  snd_seq_event_t event{};
  event.flags = SND_SEQ_EVENT_LENGTH_FIXED | SND_SEQ_TIME_STAMP_TICK | SND_SEQ_TIME_MODE_ABS;
  // Direct delivery bypasses the sequencer's queues, so the zero time stamp delays nothing. The
  // event goes to whoever subscribes to the port; send fills in the source port.
  event.queue = SND_SEQ_QUEUE_DIRECT;
  event.dest.client = SND_SEQ_ADDRESS_SUBSCRIBERS;
  event.dest.port = SND_SEQ_ADDRESS_UNKNOWN;
  // Returns a copy of the event, so note and control fill in the data before calling it.
  const auto typed = [&event](int type) {
    event.type = static_cast<snd_seq_event_type_t>(type);
    return std::optional<snd_seq_event_t>(event);
  };
  const auto note = [&](int type) {
    event.data.note.channel = static_cast<unsigned char>(status & 0x0F);
    event.data.note.note = data1;
    event.data.note.velocity = data2;
    return typed(type);
  };
  const auto control = [&](int type, unsigned param, int value) {
    event.data.control.channel = static_cast<unsigned char>(status & 0x0F);
    event.data.control.param = param;
    event.data.control.value = value;
    return typed(type);
  };

  if (messageType == 2 && status >= 0x80 && status <= 0xEF) {
    switch (status & 0xF0) {
    case 0x80:
      return note(SND_SEQ_EVENT_NOTEOFF);
    case 0x90:
      return note(SND_SEQ_EVENT_NOTEON);
    case 0xA0:
      return note(SND_SEQ_EVENT_KEYPRESS);
    case 0xB0:
      return control(SND_SEQ_EVENT_CONTROLLER, data1, data2);
    case 0xC0:
      // Program change and channel pressure have a single data byte, which goes into value; param
      // stays 0.
      return control(SND_SEQ_EVENT_PGMCHANGE, 0, data1);
    case 0xD0:
      return control(SND_SEQ_EVENT_CHANPRESS, 0, data1);
    case 0xE0:
      // ALSA's bend is centred on 0.
      return control(SND_SEQ_EVENT_PITCHBEND, 0, ((data2 << 7) | data1) - 8192);
    default:
      // Not reached: the range test above admits only the high nibbles 8 to E, and each has its
      // case.
      return std::nullopt;
    }
  }
  if (messageType == 1) {
    switch (status) {
    case 0xF8:
      return typed(SND_SEQ_EVENT_CLOCK);
    case 0xF9:
      return typed(SND_SEQ_EVENT_TICK);
    case 0xFA:
      return typed(SND_SEQ_EVENT_START);
    case 0xFB:
      return typed(SND_SEQ_EVENT_CONTINUE);
    case 0xFC:
      return typed(SND_SEQ_EVENT_STOP);
    case 0xFE:
      return typed(SND_SEQ_EVENT_SENSING);
    case 0xFF:
      return typed(SND_SEQ_EVENT_RESET);
    default:
      return std::nullopt; // 0xFD has no sequencer event; system common is not sent this way
    }
  }
  return std::nullopt;
}

// Sends word by word, bypassing the library's output buffer, so no flush is needed afterwards.
// Words without a sequencer event are skipped and do not count as failures; an empty batch
// succeeds.
Expected<void, MIDISystemError> MIDISystem::send(std::span<const std::uint32_t> umpWords) {
  if (seq_ == nullptr || sourcePort_ < 0) {
    return Unexpected(alsaError("snd_seq_event_output_direct", -EBADFD));
  }
  std::optional<MIDISystemError> failure;
  for (const std::uint32_t word : umpWords) {
    std::optional<snd_seq_event_t> event = eventFromUMPWord(word);
    if (!event) {
      continue;
    }
    event->source.port = static_cast<unsigned char>(sourcePort_);
    const int result = snd_seq_event_output_direct(seq_, &*event);
    // The rest of the batch is still tried: a full pool may drain between two events.
    if (result < 0 && !failure) {
      failure = alsaError("snd_seq_event_output_direct", result);
    }
  }
  // Only the first error is reported, though later words may have been sent.
  if (failure) {
    return Unexpected(std::move(*failure));
  }
  return {};
}

// Asks the sequencer afresh at each call. Without a client, or when memory runs out, the list is
// empty.
std::vector<MIDISource> MIDISystem::sources() const {
  std::vector<MIDISource> found;
  if (seq_ == nullptr) {
    return found;
  }
  snd_seq_client_info_t *clientInfo = nullptr;
  snd_seq_port_info_t *portInfo = nullptr;
  if (snd_seq_client_info_malloc(&clientInfo) < 0) {
    return found;
  }
  const std::unique_ptr<snd_seq_client_info_t, ClientInfoFree> client(clientInfo);
  if (snd_seq_port_info_malloc(&portInfo) < 0) {
    return found;
  }
  const std::unique_ptr<snd_seq_port_info_t, PortInfoFree> port(portInfo);

  // The query moves on from the number held in the info, so -1 makes it start at client 0.
  snd_seq_client_info_set_client(client.get(), -1);
  while (snd_seq_query_next_client(seq_, client.get()) >= 0) {
    const int clientNumber = snd_seq_client_info_get_client(client.get());
    if (clientNumber == SND_SEQ_CLIENT_SYSTEM) {
      continue; // the timer and the announcements
    }
    snd_seq_port_info_set_client(port.get(), clientNumber);
    // Reset for each client; otherwise the search would go on from the previous client's last
    // port.
    snd_seq_port_info_set_port(port.get(), -1);
    while (snd_seq_query_next_port(seq_, port.get()) >= 0) {
      const unsigned capability = snd_seq_port_info_get_capability(port.get());
      // Ports marked NO_EXPORT are left out even when they are readable.
      if ((capability & sourceCapability) != sourceCapability ||
          (capability & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) {
        continue;
      }
      MIDISource source;
      // Before createSource sourcePort_ is -1, which matches no port.
      source.isOwnSource =
          clientNumber == clientID_ && snd_seq_port_info_get_port(port.get()) == sourcePort_;
      if (source.isOwnSource) {
        source.uniqueID = uniqueID_;
      }
      // The port's name is what is displayed and the client's name is the plain one; for the own
      // source createSource makes them equal.
      source.displayName = nonEmpty(snd_seq_port_info_get_name(port.get()));
      source.name = nonEmpty(snd_seq_client_info_get_name(client.get()));
      found.push_back(std::move(source));
    }
  }
  return found;
}

runtime::Subscription MIDISystem::onSetupChanged(std::function<void()> fn) {
  return setupChanged_.connect(std::move(fn));
}

void MIDISystem::drain() {
  // A drain posted earlier can still run after close().
  if (seq_ == nullptr) {
    return;
  }
  bool changed = false;
  bool more = true;
  // The limit keeps a flood of events from holding up the loop; overruns count towards it too.
  for (int read = 0; read < maxEventsPerDrain; ++read) {
    snd_seq_event_t *event = nullptr;
    const int result = snd_seq_event_input(seq_, &event);
    if (result == -ENOSPC) {
      changed = true; // the input overran: news were lost, so rescan
      continue;
    }
    if (result < 0) {
      more = false; // -EAGAIN: drained; anything else: the next wake-up tries again
      break;
    }
    if (event != nullptr && isSetUpNews(event->type)) {
      changed = true;
    }
  }
  // Still true only when the whole allowance was used up without reaching an empty input or an
  // error.
  if (more) {
    // Events may wait in the library's buffer without the descriptor being readable.
    loop_.post(lifetime_.guard([this] { drain(); }));
  }
  // One signal per drain, however many events came in. It stands last, so drain uses no member
  // after the handlers have run, even if one of them calls close().
  if (changed) {
    setupChanged_.emit();
  }
}

} // namespace dialgrove::platform::linux
