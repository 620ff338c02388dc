/*
 * Captures audio from the PipeWire source node of an ALSA card, named by a device id such as
 * hw:CARD=ID. open() connects to the server on a private thread loop, lists the source nodes,
 * picks one and hands the same connection to a stream, which start() then connects. Fields set by
 * server events are guarded by the loop's lock, and callers wait on the loop until an event
 * changes them or a deadline passes. Samples take another path: process() runs on PipeWire's data
 * thread without that lock and passes buffers to the callback, with the channel count crossing
 * over in an atomic.
 */
#include "platform/linux/PipeWireAudioInput.h"

#include <alsa/asoundlib.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace dialgrove::platform::linux {
namespace {

constexpr std::string_view cardPrefix = "hw:CARD=";

// PipeWire's method calls are C macros that cast the object to its interface; the casts are
// theirs, so the calls are made here, in one place, with that warning off.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
int coreSync(pw_core *core) {
  // The result is the sequence number that the server's done event will carry, or a negative
  // error; roundTrip() compares the two.
  return pw_core_sync(core, PW_ID_CORE, 0);
}
void coreAddListener(pw_core *core, spa_hook *hook, const pw_core_events *events, void *data) {
  pw_core_add_listener(core, hook, events, data);
}
pw_registry *coreGetRegistry(pw_core *core) {
  return pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
}
void registryAddListener(pw_registry *registry, spa_hook *hook, const pw_registry_events *events,
                         void *data) {
  pw_registry_add_listener(registry, hook, events, data);
}
pw_proxy *registryBindNode(pw_registry *registry, std::uint32_t id) {
  return static_cast<pw_proxy *>(
      pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
}
#pragma GCC diagnostic pop

void initPipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// A missing dictionary, a missing key and an empty value all give an empty view. The view points
// into the dictionary, so describeNode() copies what it keeps into strings.
std::string_view text(const spa_dict *props, const char *key) {
  const char *value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
  return value != nullptr ? std::string_view(value) : std::string_view();
}

// Accepts a whole decimal number and nothing else: "2" gives 2, while "", "2ch" and "2 " give
// absent, because the parse must end at the last character.
std::optional<int> number(std::string_view s) {
  int value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return value;
}

// "[ FL FR ]", "FL,FR": the number of channel names.
unsigned positionCount(std::string_view positions) {
  unsigned count = 0;
  bool inName = false;
  for (const char c : positions) {
    const bool separator = c == ' ' || c == ',' || c == '[' || c == ']' || c == '\t';
    // A name counts at its first character. In "[ FL FR ]" the F of FL makes the count 1, the L is
    // still inside the name, the space ends it, and the F of FR makes 2.
    if (!separator && !inName) {
      ++count;
    }
    inName = !separator;
  }
  return count;
}

PipeWireAudioInput::SourceNode describeNode(std::uint32_t id, const spa_dict *props) {
  PipeWireAudioInput::SourceNode node;
  node.id = id;
  node.serial = std::string(text(props, PW_KEY_OBJECT_SERIAL));
  node.mediaClass = std::string(text(props, PW_KEY_MEDIA_CLASS));
  node.cardID = std::string(text(props, "api.alsa.card.id"));
  node.prioritySession = number(text(props, PW_KEY_PRIORITY_SESSION)).value_or(0);
  std::optional<int> card = number(text(props, "api.alsa.pcm.card"));
  if (!card) {
    card = number(text(props, "alsa.card"));
  }
  node.cardIndex = card && *card >= 0 ? *card : -1;
  // A count outside 1 to SPA_AUDIO_MAX_CHANNELS is not used; the names in audio.position are
  // counted instead, capped at the same limit. With neither, channels is 0, which start() passes
  // on as unknown.
  const std::optional<int> channels = number(text(props, PW_KEY_AUDIO_CHANNELS));
  if (channels && *channels > 0 && *channels <= static_cast<int>(SPA_AUDIO_MAX_CHANNELS)) {
    node.channels = static_cast<unsigned>(*channels);
  } else {
    node.channels =
        std::min<unsigned>(positionCount(text(props, "audio.position")), SPA_AUDIO_MAX_CHANNELS);
  }
  return node;
}

// The number of the ALSA card with this id on this machine, absent when there is none.
std::optional<int> cardIndex(const std::string &cardID) {
  if (cardID.empty()) {
    return std::nullopt;
  }
  const int index = snd_card_get_index(cardID.c_str());
  return index >= 0 ? std::optional<int>(index) : std::nullopt;
}

bool isSourceClass(std::string_view mediaClass) {
  return mediaClass == "Audio/Source" || mediaClass == "Audio/Source/Virtual";
}

// A connection to the server on a thread loop of its own. Everything but the constructor and
// destructor runs with the loop locked (Lock); the events only set fields and wake the waiter.
class Connection {
public:
  // Absent when no server answers.
  static std::unique_ptr<Connection> open() {
    initPipeWire();
    auto connection = std::unique_ptr<Connection>(new Connection());
    if (connection->core_ == nullptr) {
      return nullptr;
    }
    return connection;
  }

  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  ~Connection() {
    if (loop_ == nullptr) {
      return;
    }
    pw_thread_loop_lock(loop_);
    if (core_ != nullptr) {
      spa_hook_remove(&coreListener_);
      pw_core_disconnect(core_);
    }
    // The lock must be released before the stop, which joins the loop's thread: that thread may
    // need the lock to finish, and the two would wait for each other.
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    // Destroying the context ends its data thread: no process callback runs after this.
    if (context_ != nullptr) {
      pw_context_destroy(context_);
    }
    pw_thread_loop_destroy(loop_);
  }

  // Holds the loop's lock for a scope. Declare it after the owner of the Connection, so that it
  // unlocks before the Connection, and the loop with it, is destroyed.
  class Lock {
  public:
    explicit Lock(Connection &c) : loop_(c.loop_) { pw_thread_loop_lock(loop_); }
    ~Lock() { pw_thread_loop_unlock(loop_); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

  private:
    pw_thread_loop *loop_;
  };

  pw_core *core() const { return core_; }
  pw_thread_loop *loop() const { return loop_; }
  bool failed() const { return failed_; }
  int lastError() const { return lastError_; }

  // Called from the loop's events: wakes whoever waits.
  void wake() { pw_thread_loop_signal(loop_, false); }

  // Waits (locked) until `done` holds, the connection fails or the deadline passes.
  template <typename Done>
  bool waitFor(const timespec &deadline, Done done) {
    // The wait gives up the lock while it sleeps, which lets the loop's thread run the events that
    // change the fields. A wake-up says only that something happened, so the condition is tested
    // again; the deadline is absolute, so repeated wake-ups do not prolong the wait.
    timespec until = deadline;
    while (!done() && !failed_) {
      if (pw_thread_loop_timed_wait_full(loop_, &until) != 0) {
        break;
      }
    }
    return done();
  }

  // Turns a duration into an absolute time on the loop's clock, so several waits can share it:
  // with 2000 ms, a first round trip of 500 ms leaves 1500 ms for the second.
  timespec deadlineIn(std::chrono::milliseconds timeout) {
    timespec deadline{};
    pw_thread_loop_get_time(loop_, &deadline,
                            std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
    return deadline;
  }

  // Every request sent so far has been answered (locked).
  bool roundTrip(const timespec &deadline) {
    const int seq = coreSync(core_);
    if (seq < 0) {
      return false;
    }
    // Requests are answered in order, so the done event of a later one covers this one too: when
    // waiting for 7, a doneSeq_ of 8 is enough.
    return waitFor(deadline, [this, seq] { return doneSeq_ >= seq; });
  }

private:
  // Any failure returns early with core_ still null, which open() turns into an absent connection;
  // the destructor then frees whatever had been made.
  Connection() {
    loop_ = pw_thread_loop_new("dialgrove-audio", nullptr);
    if (loop_ == nullptr) {
      return;
    }
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (context_ == nullptr || pw_thread_loop_start(loop_) < 0) {
      return;
    }
    Lock lock(*this);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) {
      return;
    }
    // The listener keeps pointers to this table and to the Connection rather than copies, so the
    // table is static and the object must stay at its address.
    static const pw_core_events events = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.done = [](void *data, std::uint32_t id, int seq) {
        auto &self = *static_cast<Connection *>(data);
        if (id == PW_ID_CORE) {
          self.doneSeq_ = std::max(self.doneSeq_, seq);
          self.wake();
        }
      };
      e.error = [](void *data, std::uint32_t id, int /*seq*/, int res, const char * /*message*/) {
        auto &self = *static_cast<Connection *>(data);
        self.lastError_ = res;
        // Only an error of the connection itself ends it; others belong to one object.
        if (id == PW_ID_CORE) {
          self.failed_ = true;
        }
        self.wake();
      };
      return e;
    }();
    spa_zero(coreListener_);
    coreAddListener(core_, &coreListener_, &events, this);
  }

  pw_thread_loop *loop_ = nullptr;
  pw_context *context_ = nullptr;
  pw_core *core_ = nullptr;
  spa_hook coreListener_{};
  int doneSeq_ = -1;
  bool failed_ = false;
  int lastError_ = 0;
};

// The source nodes the server has now, with their full properties (locked).
std::optional<std::vector<PipeWireAudioInput::SourceNode>>
listSourceNodes(Connection &connection, const timespec &deadline) {
  // One source node while its details are fetched. It is held by unique_ptr because the hook is
  // linked into the proxy's listener list and the events receive this address: growth of the
  // vector must not move it.
  struct Bound {
    pw_proxy *proxy = nullptr;
    spa_hook listener{};
    std::uint32_t id = 0;
    std::optional<PipeWireAudioInput::SourceNode> node;
  };
  struct Listing {
    pw_registry *registry = nullptr;
    std::vector<std::unique_ptr<Bound>> bound;
  } listing;

  static const pw_node_events nodeEvents = [] {
    pw_node_events e{};
    e.version = PW_VERSION_NODE_EVENTS;
    e.info = [](void *data, const pw_node_info *info) {
      auto &bound = *static_cast<Bound *>(data);
      // Properties count only when the change mask announces them; a later event without them
      // leaves the node already described as it is.
      if (info != nullptr && (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0) {
        bound.node = describeNode(bound.id, info->props);
      }
    };
    return e;
  }();
  static const pw_registry_events registryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = [](void *data, std::uint32_t id, std::uint32_t /*permissions*/, const char *type,
                  std::uint32_t /*version*/, const spa_dict *props) {
      auto &self = *static_cast<Listing *>(data);
      if (type == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 ||
          !isSourceClass(text(props, PW_KEY_MEDIA_CLASS))) {
        return;
      }
      // The registry announces only some of a node's properties; binding the node makes the server
      // send an info event with all of them.
      pw_proxy *proxy = registryBindNode(self.registry, id);
      if (proxy == nullptr) {
        return;
      }
      auto bound = std::make_unique<Bound>();
      bound->proxy = proxy;
      bound->id = id;
      pw_proxy_add_object_listener(proxy, &bound->listener, &nodeEvents, bound.get());
      self.bound.push_back(std::move(bound));
    };
    return e;
  }();

  listing.registry = coreGetRegistry(connection.core());
  if (listing.registry == nullptr) {
    return std::nullopt;
  }
  spa_hook registryListener{};
  registryAddListener(listing.registry, &registryListener, &registryEvents, &listing);
  // The first round trip brings every global (and sends the binds), the second their details.
  const bool complete = connection.roundTrip(deadline) && connection.roundTrip(deadline);
  // The hooks are removed also after a failed round trip, since they point to locals of this
  // function.
  spa_hook_remove(&registryListener);
  std::vector<PipeWireAudioInput::SourceNode> nodes;
  for (const auto &bound : listing.bound) {
    spa_hook_remove(&bound->listener);
    if (bound->node) {
      nodes.push_back(*bound->node);
    }
    pw_proxy_destroy(bound->proxy);
  }
  pw_proxy_destroy(reinterpret_cast<pw_proxy *>(listing.registry));
  if (!complete) {
    return std::nullopt;
  }
  return nodes;
}

// A capture stream together with the connection it lives on. create() must have succeeded before
// start(), which uses stream_ unchecked. state_ is read and written under the loop's lock;
// channels_ is atomic because the loop's thread writes it and the data thread reads it.
class PipeWireInputStream final : public AudioInputStream {
public:
  PipeWireInputStream(std::unique_ptr<Connection> connection, PipeWireAudioInput::SourceNode node,
                      AudioInputCallback callback, std::chrono::milliseconds timeout)
      : connection_(std::move(connection)), node_(std::move(node)), callback_(std::move(callback)),
        timeout_(timeout) {}
  PipeWireInputStream(const PipeWireInputStream &) = delete;
  PipeWireInputStream &operator=(const PipeWireInputStream &) = delete;

  ~PipeWireInputStream() override {
    {
      Connection::Lock lock(*connection_);
      if (stream_ != nullptr) {
        // The listener goes first, so state changes caused by destroying the stream do not reach
        // an object already in its destructor.
        spa_hook_remove(&streamListener_);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
      }
    }
    // Reset by hand because members are destroyed in reverse order: callback_ would otherwise go
    // while the connection's threads still exist. The lock's scope has to end before this, as it
    // uses the loop.
    connection_.reset(); // joins the loop and the data thread
  }

  // Creates the stream, not yet connected; false when that failed.
  bool create() {
    Connection::Lock lock(*connection_);
    // The target is named by its serial, which is why chooseNode() skips nodes without one.
    // DONT_RECONNECT keeps the stream from being moved to another source when this one goes away,
    // and DONT_REMIX keeps its channels from being mixed into another layout.
    pw_properties *props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_APP_NAME,
        "Dialgrove Companion", PW_KEY_NODE_NAME, "dialgrove-input-meter", PW_KEY_NODE_DESCRIPTION,
        "Dialgrove input meter", PW_KEY_TARGET_OBJECT, node_.serial.c_str(),
        PW_KEY_NODE_DONT_RECONNECT, "true", PW_KEY_STREAM_DONT_REMIX, "true", nullptr);
    if (props == nullptr) {
      return false;
    }
    // pw_stream_new takes the properties, also when it fails.
    stream_ = pw_stream_new(connection_->core(), "Dialgrove input meter", props);
    if (stream_ == nullptr) {
      return false;
    }
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = [](void *data, pw_stream_state /*old*/, pw_stream_state state,
                           const char * /*error*/) {
        auto &self = *static_cast<PipeWireInputStream *>(data);
        self.state_ = state;
        self.connection_->wake();
      };
      e.param_changed = [](void *data, std::uint32_t id, const spa_pod *param) {
        auto &self = *static_cast<PipeWireInputStream *>(data);
        spa_audio_info_raw info{};
        // A null param clears the format, and the last count is then kept. Until a first format
        // arrives the count is 0 and process() passes nothing on.
        if (id == SPA_PARAM_Format && param != nullptr &&
            spa_format_audio_raw_parse(param, &info) >= 0) {
          self.channels_.store(info.channels, std::memory_order_release);
        }
      };
      e.process = [](void *data) { static_cast<PipeWireInputStream *>(data)->process(); };
      return e;
    }();
    spa_zero(streamListener_);
    pw_stream_add_listener(stream_, &streamListener_, &events, this);
    return true;
  }

  Expected<void, AudioInputFailure> start() override {
    Connection::Lock lock(*connection_);
    if (started_) {
      return {};
    }
    std::uint8_t buffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof(buffer));
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    // The node's own channels, by number rather than by name, so channel i is the device's
    // input i; unknown, the server offers the node's.
    info.channels = node_.channels;
    info.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
    const spa_pod *params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // AUTOCONNECT has the stream linked to its target, MAP_BUFFERS makes the data pointers
    // readable in process(), and RT_PROCESS runs process(), and the callback with it, on the data
    // thread, where blocking would hold up the audio.
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (const int res = pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1);
        res < 0) {
      return Unexpected(AudioInputFailure{AudioInputError::startFailed, res});
    }
    started_ = true;
    const timespec deadline = connection_->deadlineIn(timeout_);
    // The error state ends the wait as well, so a refusal is reported at once with the last error
    // received; a stream still negotiating at the deadline gives -ETIMEDOUT.
    const bool streaming = connection_->waitFor(deadline, [this] {
      return state_ == PW_STREAM_STATE_STREAMING || state_ == PW_STREAM_STATE_ERROR;
    });
    if (!streaming || state_ != PW_STREAM_STATE_STREAMING) {
      const int status = state_ == PW_STREAM_STATE_ERROR ? connection_->lastError() : -ETIMEDOUT;
      return Unexpected(AudioInputFailure{AudioInputError::startFailed, status});
    }
    return {};
  }

private:
  // The data thread, once per cycle.
  void process() {
    pw_buffer *b = pw_stream_dequeue_buffer(stream_);
    if (b == nullptr) {
      return;
    }
    const spa_buffer *buffer = b->buffer;
    const unsigned channels = channels_.load(std::memory_order_acquire);
    if (channels > 0 && buffer != nullptr && buffer->n_datas > 0 &&
        buffer->datas[0].data != nullptr && buffer->datas[0].chunk != nullptr && callback_) {
      const spa_data &d = buffer->datas[0];
      // Offset and size are clamped to the mapped memory. With maxsize 4096, offset 1024 and size
      // 4096, the size becomes 3072 bytes: 768 floats, or 384 frames of two interleaved channels.
      const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
      const std::uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
      const AudioInputBuffer input{
          reinterpret_cast<const float *>(static_cast<const std::uint8_t *>(d.data) + offset),
          size / sizeof(float), channels};
      callback_(std::span<const AudioInputBuffer>(&input, 1));
    }
    // Given back also when it was skipped, or the stream would run out of buffers. Its memory may
    // be refilled from here on, so the callback must not keep the pointer.
    pw_stream_queue_buffer(stream_, b);
  }

  std::unique_ptr<Connection> connection_;
  PipeWireAudioInput::SourceNode node_;
  AudioInputCallback callback_;
  std::chrono::milliseconds timeout_;
  pw_stream *stream_ = nullptr;
  spa_hook streamListener_{};
  pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
  std::atomic<unsigned> channels_{0};
  bool started_ = false;
};

} // namespace

// Needs a request and its answer, not merely a connection. The time-out covers that round trip,
// not the connecting before it.
bool PipeWireAudioInput::serverAnswers(std::chrono::milliseconds timeout) {
  std::unique_ptr<Connection> connection = Connection::open();
  if (!connection) {
    return false;
  }
  Connection::Lock lock(*connection);
  return connection->roundTrip(connection->deadlineIn(timeout));
}

std::optional<PipeWireAudioInput::SourceNode>
PipeWireAudioInput::chooseNode(std::string_view deviceID, std::optional<int> cardIndex,
                               std::span<const SourceNode> nodes) {
  if (!deviceID.starts_with(cardPrefix) || deviceID.size() == cardPrefix.size()) {
    return std::nullopt;
  }
  const std::string_view cardID = deviceID.substr(cardPrefix.size());
  // A node that states a card id is judged by that alone; the index serves only for nodes without
  // one.
  const auto ofTheCard = [&](const SourceNode &node) {
    if (!node.cardID.empty()) {
      return node.cardID == cardID;
    }
    return cardIndex && *cardIndex >= 0 && node.cardIndex == *cardIndex;
  };
  // The result does not depend on the order of the list. For nodes with priority/id 1000/40,
  // 2000/70 and 2000/55, best moves from 40 to 70 and then, on the tie, to 55.
  const SourceNode *best = nullptr;
  for (const SourceNode &node : nodes) {
    if (!ofTheCard(node) || !isSourceClass(node.mediaClass) || node.serial.empty()) {
      continue;
    }
    // The session manager's favourite; on a tie the older node.
    if (best == nullptr || node.prioritySession > best->prioritySession ||
        (node.prioritySession == best->prioritySession && node.id < best->id)) {
      best = &node;
    }
  }
  if (best == nullptr) {
    return std::nullopt;
  }
  return *best;
}

Expected<std::unique_ptr<AudioInputStream>, AudioInputFailure>
PipeWireAudioInput::open(const std::string &deviceID, AudioInputCallback callback) {
  if (!deviceID.starts_with(cardPrefix)) {
    return Unexpected(AudioInputFailure{AudioInputError::noInput, 0});
  }
  std::unique_ptr<Connection> connection = Connection::open();
  if (!connection) {
    return Unexpected(AudioInputFailure{AudioInputError::openFailed, -errno});
  }
  std::optional<SourceNode> node;
  {
    Connection::Lock lock(*connection);
    // An empty list is no failure at this point and leads to noInput below; an absent one, after a
    // time-out for instance, gives openFailed.
    const auto nodes = listSourceNodes(*connection, connection->deadlineIn(timeout_));
    if (!nodes) {
      return Unexpected(AudioInputFailure{AudioInputError::openFailed, connection->lastError()});
    }
    node = chooseNode(deviceID, cardIndex(deviceID.substr(cardPrefix.size())), *nodes);
  }
  if (!node) {
    return Unexpected(AudioInputFailure{AudioInputError::noInput, 0});
  }
  // The lock's scope has ended by now: the connection changes owner here, and create() takes the
  // lock itself. The stream is returned unconnected, and no samples flow until start().
  auto stream = std::make_unique<PipeWireInputStream>(std::move(connection), std::move(*node),
                                                      std::move(callback), timeout_);
  if (!stream->create()) {
    return Unexpected(AudioInputFailure{AudioInputError::openFailed, -errno});
  }
  return std::unique_ptr<AudioInputStream>(std::move(stream));
}

} // namespace dialgrove::platform::linux
