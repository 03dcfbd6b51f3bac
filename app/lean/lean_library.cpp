/*
 * Loads the transport library with dlopen and fills a LeanBindings table of function pointers
 * through Binder. open runs in a fixed order: settle the path, load, bind every symbol, then check
 * the interface version and the record sizes through the pointers just bound. Any mismatch throws
 * LeanLibraryException, so a caller gets either a library that passed all checks or none. The kill
 * switch, deny list and QUIC client made here each receive a shared pointer to the library.
 */
#include "lean/lean_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string_view>

#include "base/native_library_path.h"
#include "lean/lean_exception.h"
#include "lean/lean_kill_switch.h"
#include "lean/quic/lean_quic_client.h"

namespace qv::lean {
namespace {

constexpr std::string_view kLibraryFile = "libcorvel_ffi.so";
constexpr const char* kPathVariable = "QUORVANTA_LEAN_LIB";

// Bound and required, but not called by the application.
constexpr std::string_view kRequiredOnly[] = {
    "lean_version_string",
    "lean_demux_classify",
    "lean_derive_psk",
    "lean_derive_psk_argon2id",
    "lean_psk_negotiate",
    "lean_max_plaintext",
    "lean_kill_switch_release",
    "lean_kill_switch_is_engaged",
    "lean_kill_switch_destroy",
    "lean_kill_switch_capture_started",
    "lean_kill_switch_capture_stopped",
    "lean_kill_switch_capture_count",
    "lean_deny_list_contains",
    "lean_deny_list_destroy",
    "lean_conn_poll_safety",
    "lean_conn_capture_started",
    "lean_conn_capture_stopped",
    "lean_conn_peer_recordings",
    "lean_conn_count",
    "lean_conn_thread_count",
    "lean_conn_session_id",
    "lean_conn_tactile_mute",
    "lean_conn_take_stale",
    "lean_conn_recording_permitted",
    "lean_conn_request_rekey",
    "lean_conn_set_red_mode",
    "lean_conn_peer_caps",
    "lean_conn_tos_report",
    "lean_quic_set_session_token",
    "lean_quic_count",
    "lean_session_id_generate",
    "lean_session_new",
    "lean_session_destroy",
    "lean_session_close",
    "lean_session_handle_datagram",
    "lean_session_poll_transmit",
    "lean_session_poll_timeout",
    "lean_session_handle_timeout",
    "lean_session_watchdog_tick",
    "lean_session_send_audio",
    "lean_session_send_tactile",
    "lean_session_tactile_refresh_due",
    "lean_session_send_control_json",
    "lean_session_send_lossy_json",
    "lean_session_send_stream_cfg",
    "lean_session_send_ping",
    "lean_session_emergency_stop",
    "lean_session_tactile_mute",
    "lean_session_block",
    "lean_session_begin_recording",
    "lean_session_recording_permitted",
    "lean_session_end_recording",
    "lean_session_request_rekey",
    "lean_session_set_link",
    "lean_session_set_relay_cap",
    "lean_session_decision",
    "lean_session_poll_event",
    "lean_session_stats",
    "lean_session_info",
    "lean_session_peer_caps",
    "lean_session_provide_signature",
    "lean_session_signature_failed",
    "lean_session_on_resume",
    "lean_session_poll_safety",
    "lean_session_peer_recordings",
};

// Resolves names in one loaded library. It borrows the dlopen handle and never closes it.
class Binder {
 public:
  explicit Binder(void* dl) : dl_(dl) {}
  void* lookup(const char* name, bool required) {
    // Clears any earlier error, such as one left by a missing optional symbol, so the message read
    // below belongs to this lookup.
    dlerror();
    void* sym = dlsym(dl_, name);
    if (!sym && required) {
      const char* err = dlerror();
      // dlerror may return null, in which case the symbol's name stands in for the message.
      throw LeanLibraryException(std::string("lean library lacks a symbol: ") + (err ? err : name));
    }
    // Null is returned only for an optional symbol that was not found.
    return sym;
  }
  template <class F>
  void bind(F& slot, const char* name, bool required = true) {
    // The cast takes the slot's own type on faith: dlsym knows only names, so a slot whose
    // signature differs from the native function compiles and binds without complaint.
    slot = reinterpret_cast<F>(lookup(name, required));
  }

 private:
  void* dl_;
};

// Stops at the first required symbol that is missing, since lookup throws. A new native function
// needs a slot in LeanBindings and a line here.
void bindAll(Binder& d, LeanBindings& b) {
  d.bind(b.abiVersion, "lean_abi_version");
  d.bind(b.sizeOf, "lean_sizeof");
  d.bind(b.handleTokenNew, "lean_handle_token_new");
  d.bind(b.handleTokenFree, "lean_handle_token_free");
  d.bind(b.handleFinalize, "lean_handle_finalize");
  d.bind(b.killSwitchNew, "lean_kill_switch_new");
  d.bind(b.killSwitchEngage, "lean_kill_switch_engage");
  d.bind(b.denyListNew, "lean_deny_list_new");
  d.bind(b.denyListAdd, "lean_deny_list_add");
  d.bind(b.denyListRemove, "lean_deny_list_remove");
  d.bind(b.connNew, "lean_conn_new");
  d.bind(b.connDestroy, "lean_conn_destroy");
  d.bind(b.connSetNotify, "lean_conn_set_notify");
  d.bind(b.connPollEvent, "lean_conn_poll_event");
  d.bind(b.connPollIncoming, "lean_conn_poll_incoming");
  d.bind(b.connLocalSignal, "lean_conn_local_signal");
  d.bind(b.connRemoteSignal, "lean_conn_remote_signal");
  d.bind(b.connRestart, "lean_conn_restart");
  d.bind(b.connOnResume, "lean_conn_on_resume");
  d.bind(b.connSetRelayGrant, "lean_conn_set_relay_grant");
  d.bind(b.connSetRelayExpiry, "lean_conn_set_relay_expiry");
  d.bind(b.connMoveRelay, "lean_conn_move_relay");
  // A false last argument makes the symbol optional: the slot is null when the library lacks it,
  // so callers must test it before calling. The same holds for the next two and for the two
  // impairment functions below.
  d.bind(b.connNetworkChanged, "lean_conn_network_changed", false);
  d.bind(b.connDropInterface, "lean_conn_drop_interface", false);
  d.bind(b.connAttachStream, "lean_conn_attach_stream", false);
  d.bind(b.connSendAudio, "lean_conn_send_audio");
  d.bind(b.connSendTactile, "lean_conn_send_tactile");
  d.bind(b.connSendControlJson, "lean_conn_send_control_json");
  d.bind(b.connSendLossyJson, "lean_conn_send_lossy_json");
  d.bind(b.connProvideSignature, "lean_conn_provide_signature");
  d.bind(b.connSignatureFailed, "lean_conn_signature_failed");
  d.bind(b.connEmergencyStop, "lean_conn_emergency_stop");
  d.bind(b.connBlock, "lean_conn_block");
  d.bind(b.connBeginRecording, "lean_conn_begin_recording");
  d.bind(b.connEndRecording, "lean_conn_end_recording");
  d.bind(b.connSetLink, "lean_conn_set_link");
  d.bind(b.connSetEncFec, "lean_conn_set_enc_fec");
  d.bind(b.connDecision, "lean_conn_decision");
  d.bind(b.connInfo, "lean_conn_info");
  d.bind(b.connGetStats, "lean_conn_get_stats");
  d.bind(b.connSetImpair, "lean_conn_set_impair", false);
  d.bind(b.connImpairStats, "lean_conn_impair_stats", false);
  d.bind(b.quicNew, "lean_quic_new");
  d.bind(b.quicDestroy, "lean_quic_destroy");
  d.bind(b.quicSetNotify, "lean_quic_set_notify");
  d.bind(b.quicPollEvent, "lean_quic_poll_event");
  d.bind(b.quicPollDatagram, "lean_quic_poll_datagram");
  d.bind(b.quicSendMain, "lean_quic_send_main");
  d.bind(b.quicSendSafety, "lean_quic_send_safety");
  d.bind(b.quicSendDatagram, "lean_quic_send_datagram");
  d.bind(b.quicClose, "lean_quic_close");
  d.bind(b.quicGetStats, "lean_quic_get_stats");
  // Only presence is tested and the addresses are discarded. The string copy supplies the
  // terminated name that dlsym needs and lives until the call returns.
  for (std::string_view name : kRequiredOnly) d.lookup(std::string(name).c_str(), true);
}

}  // namespace

std::optional<std::string> LeanLibrary::pathBeside(std::string_view executable) {
  return base::fileBeside(executable, kLibraryFile);
}

// Looks only beside the program; unlike resolvePath, it does not pass on the override variable.
std::optional<std::string> LeanLibrary::defaultPath() {
  return base::fileBesideProgram(kLibraryFile);
}

std::optional<std::string> LeanLibrary::resolvePath(std::optional<std::string> path) {
  // An explicit path comes back as given; the test for an absolute path is made in open.
  if (path) return path;
  try {
    // Test programs load the library (or a variant of it) from elsewhere.
    return base::nativeLibraryPath(kPathVariable, kLibraryFile);
  } catch (const base::NativeLibraryPathError&) {
    // Here a path that cannot be determined is an ordinary answer, while open reports the same
    // failure as an exception.
    return std::nullopt;
  }
}

std::shared_ptr<LeanLibrary> LeanLibrary::open(std::optional<std::string> path) {
  try {
    if (!path) path = base::nativeLibraryPath(kPathVariable, kLibraryFile);
  } catch (const base::NativeLibraryPathError& e) {
    // Rethrown as this binding's own type, so callers of open need to catch only
    // LeanLibraryException for a path failure.
    throw LeanLibraryException(std::string("cannot load the lean library: ") + e.what());
  }
  // dlopen searches the system's library folders for a name without a slash and resolves other
  // relative paths against the working directory; requiring a leading slash rules out both. The
  // empty test comes first because front() needs at least one character.
  if (path->empty() || path->front() != '/')
    throw LeanLibraryException("cannot load the lean library: not an absolute path: " + *path);
  // The constructor is private, so make_shared cannot reach it. Holding the object in a shared_ptr
  // is also what lets the create methods use shared_from_this.
  std::shared_ptr<LeanLibrary> lib(new LeanLibrary());
  lib->path_ = *path;
  // RTLD_NOW resolves the library's undefined symbols here, so a missing dependency fails at load
  // and not in a later call. RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded
  // afterwards.
  lib->dl_ = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib->dl_) {
    const char* err = dlerror();
    throw LeanLibraryException(std::string("cannot load the lean library: ") +
                               (err ? err : path->c_str()));
  }
  Binder binder(lib->dl_);
  // Must precede the checks below, which call through the bound pointers. A library that lacks a
  // required symbol is therefore reported by that symbol, whatever its version.
  bindAll(binder, lib->b_);
  lib->abi_ = lib->b_.abiVersion();
  // The upper 16 bits are the major number and the lower 16 the minor: 0x00010006 splits into 1
  // and 6.
  const uint32_t major = lib->abi_ >> 16, minor = lib->abi_ & 0xFFFF;
  // The major number must match exactly, while a minor number above the minimum is accepted: 1.7
  // passes, 1.5 and 2.0 do not.
  if (major != 1) {
    throw LeanLibraryException("ABI major " + std::to_string(major) + ", this binding needs " +
                               std::to_string(1));
  }
  if (minor < 6) {
    throw LeanLibraryException("ABI minor " + std::to_string(minor) +
                               ", this binding needs at least " + std::to_string(6) +
                               " (two-phase signing, connections, the session token)");
  }
  // Selector 0 is only a placeholder in the table, so the loop covers 1 to 18. Selector 1, for
  // example, must report 240 bytes. A difference would mean that the two sides disagree on a
  // record's layout, so reads and writes by offset would hit the wrong fields.
  for (uint32_t selector = 1; selector < expectedStructSizes.size(); ++selector) {
    const size_t native = lib->b_.sizeOf(selector);
    if (native != expectedStructSizes[selector]) {
      throw LeanLibraryException("struct selector " + std::to_string(selector) + ": native size " +
                                 std::to_string(native) + ", binding size " +
                                 std::to_string(expectedStructSizes[selector]));
    }
  }
  return lib;
}

// The library stays mapped: its threads may run until the process ends.
LeanLibrary::~LeanLibrary() = default;

// shared_from_this gives the new object a share in this library, so the bindings stay available
// for as long as its handle may need them. The constructor throws LeanException when the library
// refuses to create the handle.
std::unique_ptr<NativeLeanKillSwitch> LeanLibrary::createKillSwitch() {
  return std::make_unique<NativeLeanKillSwitch>(shared_from_this());
}

std::unique_ptr<NativeLeanDenyList> LeanLibrary::createDenyList() {
  return std::make_unique<NativeLeanDenyList>(shared_from_this());
}

// The client gets a share in the library, but poster is passed by reference and stays the caller's
// to keep alive.
std::unique_ptr<LeanQuicClient> LeanLibrary::createQuicClient(const LeanQuicConfig& config,
                                                              base::ThreadSafePoster& poster) {
  return std::make_unique<LeanQuicClient>(shared_from_this(), config, poster);
}

}  // namespace qv::lean
