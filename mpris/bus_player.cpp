/*
 * Serves one MPRIS player over sd-bus. Property getters read the BusPlayer's current PlayerView
 * through the userdata pointer that open registers with both tables, while Play, Pause and the
 * Volume setter forward to the Requests callbacks and turn a returned reason into a Failed error.
 * open registers both interfaces before taking the name; show replaces the view and emits
 * PropertiesChanged for whatever differs. The caller drives all I/O from its own poll loop through
 * waitHandle, events, timeout and process. Capabilities the player lacks are constant false, and
 * their methods reply with nothing.
 */
#include "mpris/bus_player.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "mpris/bus_text.h"

namespace ovra::mpris {
namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// An error goes back to the client as a string of the bus, which must be UTF-8.
constexpr std::size_t kMaxErrorCharacters = 1024;

// sd-bus reports failures as negative errno values, so the sign is flipped before strerror.
std::string systemMessage(int negativeErrno) { return std::strerror(-negativeErrno); }

// userdata is the BusPlayer that open passed to sd_bus_add_object_vtable, so it stays valid as
// long as the connection it owns.
BusPlayer& playerOf(void* userdata) { return *static_cast<BusPlayer*>(userdata); }

// sd_bus_error_set returns a negative value, which the handler passes back so that sd-bus replies
// with this error instead of a method return.
int failWith(sd_bus_error* error, const std::string& why) {
  return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, busText(why, kMaxErrorCharacters).c_str());
}

// --- properties ----------------------------------------------------------------------------

int getFalse(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  // The "b" type reads an int from the variadic arguments, hence 0 and 1 rather than bool.
  return sd_bus_message_append(reply, "b", 0);
}

int getTrue(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 1);
}

int getNoStrings(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  // Appending "as" with a count of 0 gives an empty array.
  return sd_bus_message_append(reply, "as", 0);
}

int getUnitRate(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  // The same getter serves Rate, MinimumRate and MaximumRate, which pins the rate at 1.0.
  return sd_bus_message_append(reply, "d", 1.0);
}

int getPosition(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  // The cast matters because "x" reads a 64-bit integer from the variadic arguments, and a plain 0
  // would be passed as an int.
  return sd_bus_message_append(reply, "x", static_cast<std::int64_t>(0));
}

int getIdentity(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
  return sd_bus_message_append(reply, "s", playerOf(userdata).view().identity.c_str());
}

int getDesktopEntry(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "s", BusPlayer::kDesktopEntry);
}

int getPlaybackStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                      sd_bus_error*) {
  // Anything not playing is reported as Paused; Stopped is never reported.
  return sd_bus_message_append(reply, "s", playerOf(userdata).view().playing ? "Playing" : "Paused");
}

int getVolume(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
  return sd_bus_message_append(reply, "d", playerOf(userdata).view().volume);
}

int getMetadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
  const PlayerView& view = playerOf(userdata).view();
  // Each step runs only while r is non-negative, so the first failure is returned. The url entry
  // appears only when the view has one, and "o" requires trackPath to be a valid object path, or
  // the append fails.
  int r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_append(reply, "{sv}", "mpris:trackid", "o", view.trackPath.c_str());
  if (r >= 0) r = sd_bus_message_append(reply, "{sv}", "xesam:title", "s", view.title.c_str());
  if (r >= 0 && view.url) r = sd_bus_message_append(reply, "{sv}", "xesam:url", "s", view.url->c_str());
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

int setVolume(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* userdata,
              sd_bus_error* error) {
  double volume = 0;
  // A value that is not a double fails the read, and its negative code goes back to the client.
  const int r = sd_bus_message_read(value, "d", &volume);
  if (r < 0) return r;
  BusPlayer& player = playerOf(userdata);
  // The Volume property keeps its old value until the owner calls show with the new volume.
  if (const auto failure = player.requests().volume(player.view().busName, volume)) return failWith(error, *failure);
  return 1;
}

// --- methods -------------------------------------------------------------------------------

int replyAfterPlayback(sd_bus_message* message, void* userdata, sd_bus_error* error, std::optional<bool> play) {
  BusPlayer& player = playerOf(userdata);
  // The empty method return is sent only after the request succeeds.
  if (const auto failure = player.requests().playback(player.view().busName, play)) return failWith(error, *failure);
  return sd_bus_reply_method_return(message, "");
}

int play(sd_bus_message* message, void* userdata, sd_bus_error* error) {
  return replyAfterPlayback(message, userdata, error, true);
}

int pause(sd_bus_message* message, void* userdata, sd_bus_error* error) {
  return replyAfterPlayback(message, userdata, error, false);
}

int playPause(sd_bus_message* message, void* userdata, sd_bus_error* error) {
  // nullopt leaves the choice of playing or pausing to the playback callback.
  return replyAfterPlayback(message, userdata, error, std::nullopt);
}

// What a player that cannot raise, quit, skip, seek or open addresses does when asked anyway:
// nothing, as MPRIS says.
int doNothing(sd_bus_message* message, void*, sd_bus_error*) { return sd_bus_reply_method_return(message, ""); }

const sd_bus_vtable kRootTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", doNothing, 0),
    SD_BUS_METHOD("Quit", "", "", doNothing, 0),
    SD_BUS_PROPERTY("CanQuit", "b", getFalse, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanRaise", "b", getFalse, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("HasTrackList", "b", getFalse, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Identity", "s", getIdentity, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("DesktopEntry", "s", getDesktopEntry, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", getNoStrings, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", getNoStrings, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// Stop maps to pause because the status only ever reports Playing or Paused. Seek, SetPosition and
// OpenUri declare their arguments but doNothing never reads them.
const sd_bus_vtable kPlayerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", doNothing, 0),
    SD_BUS_METHOD("Previous", "", "", doNothing, 0),
    SD_BUS_METHOD("Pause", "", "", pause, 0),
    SD_BUS_METHOD("PlayPause", "", "", playPause, 0),
    SD_BUS_METHOD("Stop", "", "", pause, 0),
    SD_BUS_METHOD("Play", "", "", play, 0),
    SD_BUS_METHOD("Seek", "x", "", doNothing, 0),
    SD_BUS_METHOD("SetPosition", "ox", "", doNothing, 0),
    SD_BUS_METHOD("OpenUri", "s", "", doNothing, 0),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", getPlaybackStatus, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Rate", "d", getUnitRate, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Metadata", "a{sv}", getMetadata, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", getVolume, setVolume, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    // Time does not pass for a player that knows no position; MPRIS asks for no signal here.
    SD_BUS_PROPERTY("Position", "x", getPosition, 0, 0),
    SD_BUS_PROPERTY("MinimumRate", "d", getUnitRate, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MaximumRate", "d", getUnitRate, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanGoNext", "b", getFalse, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanGoPrevious", "b", getFalse, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanPlay", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanPause", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanSeek", "b", getFalse, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanControl", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// Names are taken by value because the list needs a terminating nullptr for the strv call. An
// empty list means nothing changed, so no signal is sent.
void emitChanged(sd_bus* bus, const char* interface, std::vector<const char*> names) {
  if (names.empty()) return;
  names.push_back(nullptr);
  // A signal that cannot be queued is lost; clients read the property again when they need it.
  (void)sd_bus_emit_properties_changed_strv(bus, kObjectPath, interface, const_cast<char**>(names.data()));
}

}  // namespace

std::optional<std::string> BusPlayer::checkSessionBus() {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  // Opening only starts connecting; one call shows that the bus is there and lets us in.
  sd_bus_message* reply = nullptr;
  if (r >= 0) {
    r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                           nullptr, &reply, "");
  }
  // Both unrefs accept null, so the reply and the bus are released on every path, including a
  // failed open.
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  if (r < 0) {
    return "cannot connect to the session bus (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus): " +
           systemMessage(r);
  }
  return std::nullopt;
}

std::unique_ptr<BusPlayer> BusPlayer::open(const PlayerView& view, const Requests& requests, std::string& error) {
  // The constructor is private, so plain new is used rather than make_unique.
  std::unique_ptr<BusPlayer> player(new BusPlayer(view, requests));
  int r = sd_bus_open_user_with_description(&player->bus_, "ovra-mpris");
  // Returning nullptr destroys the player, and its destructor closes whatever connection was made.
  if (r < 0) {
    error = "cannot connect to the session bus: " + systemMessage(r);
    return nullptr;
  }
  // The interfaces first, so that a client that sees the name appear finds them.
  r = sd_bus_add_object_vtable(player->bus_, nullptr, kObjectPath, kRootInterface, kRootTable, player.get());
  if (r >= 0)
    r = sd_bus_add_object_vtable(player->bus_, nullptr, kObjectPath, kPlayerInterface, kPlayerTable, player.get());
  if (r < 0) {
    error = "cannot serve the player " + view.busName + ": " + systemMessage(r);
    return nullptr;
  }
  // With flags 0 the request neither queues nor replaces an owner, so a name that is already owned
  // fails at once with -EEXIST.
  r = sd_bus_request_name(player->bus_, view.busName.c_str(), 0);
  if (r < 0) {
    error = "cannot take the name " + view.busName +
            " on the session bus: " + (r == -EEXIST ? std::string("another program has it") : systemMessage(r));
    return nullptr;
  }
  return player;
}

BusPlayer::~BusPlayer() { sd_bus_flush_close_unref(bus_); }

// Comparing against the old view must happen before view_ is replaced. The signals are emitted
// afterwards because sd-bus fills the changed values by calling the getters, which read view_.
void BusPlayer::show(const PlayerView& view) {
  std::vector<const char*> root;
  std::vector<const char*> player;
  if (view.identity != view_.identity) root.push_back("Identity");
  if (view.playing != view_.playing) player.push_back("PlaybackStatus");
  // Any change to title, url or track path resends the whole Metadata dictionary.
  if (view.title != view_.title || view.url != view_.url || view.trackPath != view_.trackPath) {
    player.push_back("Metadata");
  }
  if (view.volume != view_.volume) player.push_back("Volume");
  view_ = view;
  emitChanged(bus_, kRootInterface, std::move(root));
  emitChanged(bus_, kPlayerInterface, std::move(player));
}

int BusPlayer::waitHandle() const { return sd_bus_get_fd(bus_); }

short BusPlayer::events() const {
  const int events = sd_bus_get_events(bus_);
  // On an error no events are asked for; poll still reports errors and hangups.
  return static_cast<short>(events < 0 ? 0 : events);
}

std::optional<std::uint64_t> BusPlayer::timeout() const {
  std::uint64_t at = 0;
  // UINT64_MAX means the connection has no timeout pending.
  if (sd_bus_get_timeout(bus_, &at) < 0 || at == UINT64_MAX) return std::nullopt;
  return at;
}

bool BusPlayer::process() {
  while (true) {
    // Each call handles at most one message, and a positive result means more work may remain, so
    // the loop runs until it returns 0 (idle).
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return false;
    if (r == 0) return true;
  }
}

}  // namespace ovra::mpris
