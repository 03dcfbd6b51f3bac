/* The C interface of libcorvel_ffi.so: realtime peer connections, a QUIC
 * client for the server connection, the kill switch and the deny list.
 *
 * Every fallible call returns a signed 32-bit status (CORVEL_OK and above is
 * success). Records begin with a 32-bit size field that the caller sets; a
 * record of another size is refused with CORVEL_INVALID_ARGUMENT. Objects
 * are 64-bit handles, never reused within a process. No call blocks on the
 * network: work is queued for the library's I/O thread, which calls the
 * notification callbacks. corvel/README.md documents the wire formats. */
#ifndef CORVEL_FFI_H
#define CORVEL_FFI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(CORVEL_BUILDING)
/* The attribute exports each declaration marked with it even when the library is compiled with
   hidden visibility as the default. CORVEL_BUILDING belongs only to the library's own build; users
   of the header get an empty macro. */
#define CORVEL_API __attribute__((visibility("default")))
#else
#define CORVEL_API
#endif

/* ---- Statuses ---- */
enum {
  CORVEL_OK = 0,
  /* A success that is not zero: callers have to test for a negative status, because comparing with
     CORVEL_OK would take this value for a failure. */
  CORVEL_EMPTY = 1,
  CORVEL_NULL_ARGUMENT = -1,
  CORVEL_INVALID_ARGUMENT = -2,
  CORVEL_BUFFER_TOO_SMALL = -3,
  CORVEL_TOO_LARGE = -4,
  CORVEL_INVALID_HANDLE = -5,
  CORVEL_PANIC = -6,
  CORVEL_BUSY = -7,
  CORVEL_ABI_MISMATCH = -8,
  /* The numbering goes from -8 to -10. The values are part of the binary interface, so a new
     status needs a number of its own and existing ones must not be shifted to close the gap. */
  CORVEL_NOT_ESTABLISHED = -10,
  CORVEL_CLOSED = -11,
  CORVEL_BLOCKED = -12,
  CORVEL_MUTED = -13,
  CORVEL_COUNTER_NOT_INCREASING = -14,
  CORVEL_TICK_GAP = -15,
  CORVEL_COUNTER_EXHAUSTED = -16,
  CORVEL_QUEUE_FULL = -17,
  CORVEL_CONTROL_CHANNEL_DOWN = -18,
  CORVEL_REKEY_IN_PROGRESS = -19,
  CORVEL_NOT_INITIATOR = -20,
  CORVEL_HANDSHAKE = -21,
  CORVEL_IDENTITY = -22,
  CORVEL_WIRE = -23,
  CORVEL_NO_SIGNATURE = -24,
  CORVEL_IO = -25,
  CORVEL_NO_PATH = -26,
  CORVEL_OVER_BUDGET = -27,
  CORVEL_SESSION_ID_MISSING = -28,
  CORVEL_SESSION_ID_MISMATCH = -29
};

/* ---- Limits ---- */
#define CORVEL_QUIC_MAX_FRAME 70000u   /* one frame on the main or safety stream */
/* This is only the upper bound. What fits at a given moment is in LeanQuicStatsNative.max_datagram
   and can be lower. */
#define CORVEL_QUIC_MAX_DATAGRAM 1500u /* the most a datagram send accepts */
/* ALPN names are compared byte for byte during the TLS handshake, so client and server have to
   change this text together. */
#define CORVEL_QUIC_ALPN "qv-v2q/1"

/* ---- Records ---- */

/* Selector 1. */
typedef struct LeanSessionConfigNative {
  /* The fields are ordered so that no hidden padding arises: 4 + 4 + 16 + 32 + 32 bytes put
     label_a at 88, a multiple of 8 as a pointer needs. An insertion anywhere moves everything
     after it and trips the layout checks below. */
  uint32_t size; /* 240 */
  uint32_t role; /* 0 initiator, 1 responder */
  uint8_t session_id[16];
  uint8_t psk[32];
  uint8_t device_key[32];
  const char* label_a;          /* empty text */
  const char* label_b;          /* empty text */
  /* An array of protocol_count pointers. The strings carry no lengths, so each must end with a
     null byte. */
  const char* const* protocols; /* "lean1" */
  uint64_t protocol_count;
  /* One contiguous block, not an array of pointers: expected_key_count counts keys, so two keys
     take 64 bytes. */
  const uint8_t* expected_keys; /* 32 bytes each */
  uint64_t expected_key_count;
  const uint8_t* extra;
  uint64_t extra_len;
  const void* reserved_ptr_a;
  const void* reserved_ptr_b;
  /* This and deny_list hold 64-bit handles by value, the type that lean_kill_switch_new and
     lean_deny_list_new write through their out pointers. */
  uint64_t kill_switch;
  uint64_t deny_list;
  uint32_t reserved_u32_a;
  uint32_t reserved_u32_b;
  uint64_t reserved_u64;
  uint32_t reserved_u32_c;
  uint32_t reserved_u32_d;
  uint32_t reserved_u32_e;
  uint32_t link_class; /* 0 wired, 1 wifi, 2 cellular, 3 unknown */
  uint32_t reserved_u32_f;
  uint32_t reserved_u32_g;
  uint8_t reserved_tail[16];
} LeanSessionConfigNative;

/* Selector 2. */
typedef struct LeanEventNative {
  /* The caller sets this to 88 before polling. The other fields form one shared layout for all
     event kinds, so kind has to be read first to know which of them matter. */
  uint32_t size; /* 88 */
  uint32_t kind;
  uint32_t number;
  uint32_t flag;
  uint64_t value;
  uint32_t number2;
  /* The payload itself is not in the record; it goes to the separate buffer given to the poll
     call. */
  uint32_t payload_len; /* after CORVEL_BUFFER_TOO_SMALL: the length needed */
  uint8_t key[32];
  /* A byte array rather than a nested record. Copying the 12 bytes into a LeanDecisionNative with
     memcpy avoids reading them through a pointer of another type. */
  uint8_t decision[12]; /* laid out as LeanDecisionNative */
  uint8_t reserved[12];
} LeanEventNative;

/* Selector 3. */
typedef struct LeanIncomingNative {
  /* One flat record serves audio, tactile and report items alike; kind selects the meaningful
     group, and tactile_kind then narrows it for tactile items. Audio bytes are delivered in the
     caller's media buffer, with payload_len giving their length. */
  uint32_t size; /* 88 */
  int32_t kind;  /* 1 audio, 2 tactile, 3 report, 4 dropped, other handled */
  uint32_t drop_reason;
  uint32_t payload_len;
  int64_t seq; /* audio tick, tactile sequence */
  uint8_t reserved_a[16];
  float ball_pos;
  float ball_amp;
  float ball_speed;
  /* Meaningful only when ball_freq_present is set, so a frequency of 0 can be told from an absent
     one. */
  float ball_freq;
  /* The odd length is deliberate layout: the floats end at 56, and 56 + 17 puts audio_marked at
     73. */
  uint8_t reserved_b[17];
  uint8_t audio_marked;
  uint8_t audio_frame_ms;
  uint8_t audio_class;
  uint8_t reserved_c[2];
  uint8_t tactile_kind; /* 0 stop, 1 ball, 2 levels, 4 stop acknowledged, other control */
  uint8_t reserved_d[2];
  uint8_t ball_active;
  uint8_t ball_freq_present;
  uint8_t levels_channel;
  uint8_t ctrl_mode;
  uint8_t reserved_e[3];
} LeanIncomingNative;

/* Selector 4: statistics of a caller-driven session (lean_session_stats). */
typedef struct LeanStatsNative {
  /* The sum is 8 bytes of header, 14 counters of 8 and 16 reserved words of 8: 8 + 112 + 128 =
     248. Only this total is checked below, so swapping two counters would still compile; their
     order has to be kept by hand. */
  uint32_t size; /* 248 */
  uint32_t flags;
  uint64_t rtt_us;
  uint64_t bytes_sent;
  uint64_t bytes_received;
  uint64_t datagrams_sent;
  uint64_t datagrams_received;
  uint64_t frames_sent;
  uint64_t frames_received;
  uint64_t frames_lost;
  uint64_t reliable_sent;
  uint64_t reliable_received;
  uint64_t retransmissions;
  uint64_t replays_dropped;
  uint64_t auth_failures;
  uint64_t rekeys;
  uint64_t reserved[16];
} LeanStatsNative;

/* Selector 5. */
typedef struct LeanInfoNative {
  uint32_t size;  /* 104 */
  /* A set of bits, to be tested one by one: 96 means that both keys are present, 104 that the
     tactile channel is muted as well. Test the matching bit before reading local_key or peer_key. */
  uint32_t flags; /* 8 tactile muted; 32 local_key present; 64 peer_key present */
  uint8_t reserved_a[16];
  uint8_t session_id[16];
  uint8_t local_key[32];
  uint8_t peer_key[32];
} LeanInfoNative;

/* Selector 6. */
typedef struct LeanTactileMsgNative {
  uint32_t size; /* 64 */
  /* This numbering goes with LeanIncomingNative.tactile_kind only in part: 1 is a ball in both,
     while 3 here announces the commands array. */
  uint32_t kind; /* 1 ball, 3 control commands */
  float pos;
  float amp;
  float speed;
  float freq;
  uint8_t ball_active;
  /* Tells whether freq was given, the counterpart of ball_freq_present on the receiving side. */
  uint8_t freq_present;
  uint8_t reserved_a;
  uint8_t ctrl_mode;
  uint8_t reserved_b[4];
  const void* reserved_ptr;
  uint64_t reserved_u64;
  /* The struct keyword is needed here because the command type is defined only after this record.
     The pointer must lead to command_count consecutive commands of 8 bytes, so the limit of 32
     commands amounts to 256 bytes. */
  const struct LeanCtrlCmdNative* commands;
  uint64_t command_count;
} LeanTactileMsgNative;

/* One control command inside a tactile message (at most 32). */
typedef struct LeanCtrlCmdNative {
  /* There is no size field, since commands travel as array elements inside a message that has one.
     Four single bytes followed by two 16-bit values fill 8 bytes without padding. */
  uint8_t device;
  uint8_t feature;
  uint8_t kind;  /* 0 scalar, 1 rotate, 2 linear */
  /* The bits combine: 3 means clockwise with a duration. Without bit 2, duration_ms carries no
     information. */
  uint8_t flags; /* 1 clockwise, 2 duration present */
  uint16_t value;
  uint16_t duration_ms;
} LeanCtrlCmdNative;

/* Selector 7. */
typedef struct LeanDecisionNative {
  /* Another record without a size field: the caller has nothing to fill in before asking for a
     decision. It stays at 12 bytes because LeanEventNative embeds the same layout in its decision
     array. */
  uint32_t frame_ms;
  uint32_t kbps;
  uint8_t fec;
  uint8_t loss;
  uint8_t dtx;
  uint8_t red;
} LeanDecisionNative;

/* Selector 8: one recording of the peer (lean_conn_peer_recordings). */
typedef struct LeanCaptureNative {
  /* No size field here either; the records are returned as an array, 8 bytes apart. */
  uint32_t recording;
  uint8_t kind_mask;
  uint8_t active;
  uint8_t reserved[2];
} LeanCaptureNative;

/* Selector 9: stream settings of a caller-driven session. */
typedef struct LeanStreamCfgNative {
  uint32_t size; /* 8 */
  uint16_t frame_ms;
  uint16_t kbps;
} LeanStreamCfgNative;

/* Selector 10. */
typedef struct LeanConnConfigNative {
  /* Covers only this record. The session configuration it points to has a size field of its own,
     so a caller sets 96 here and 240 there. */
  uint32_t size;  /* 96 */
  uint32_t flags; /* 4: no local addresses */
  const LeanSessionConfigNative* session;
  /* Like stun_servers, an array of pointers to null-terminated strings whose element count stands
     in the next field. */
  const char* const* local_addresses;
  uint64_t local_address_count;
  const char* const* stun_servers;
  uint64_t stun_server_count;
  uint8_t reserved_a[24];
  uint32_t reserved_u32;
  uint8_t reserved_b[20];
} LeanConnConfigNative;

/* Selector 11. */
typedef struct LeanConnStatsNative {
  uint32_t size;  /* 184 */
  uint32_t flags; /* bit 0: relayed */
  uint64_t rtt_us;
  uint64_t rtt_preferred_us;
  /* The order differs from LeanStatsNative: here the datagram counts come before the byte counts,
     there after them. The two records cannot be read through one another's layout, although many
     field names agree. */
  uint64_t datagrams_sent;
  uint64_t datagrams_received;
  uint64_t bytes_sent;
  uint64_t bytes_received;
  uint64_t reliable_sent;
  uint64_t reliable_received;
  uint64_t retransmissions;
  uint64_t frames_sent;
  uint64_t frames_received;
  uint64_t frames_lost;
  /* Loss in parts per million: 25000 stands for 2.5 percent. */
  uint32_t loss_ppm;
  uint32_t reserved_u32;
  uint64_t lossy_sent;
  uint64_t lossy_dropped;
  double jitter_ms;
  /* Indexed in the order given, so counters[2] holds the rekeys and counters[3] the path changes.
     The first three have named fields in LeanStatsNative. */
  uint64_t counters[4]; /* replays dropped, authentication failures, rekeys, path changes */
  uint8_t reserved[16];
} LeanConnStatsNative;

/* Selector 12. */
typedef struct LeanChannelNative {
  /* Four single bytes and no size field, so an array of these records has a stride of 4 and no
     alignment needs. */
  uint8_t kind; /* 0 ball, 1 levels, 2 control */
  uint8_t channel;
  uint8_t feature;
  uint8_t reserved;
} LeanChannelNative;

/* Selector 13: impairment of a connection's datagrams, for tests. */
typedef struct LeanImpairNative {
  /* Three percentages and a reserved byte, then two 16-bit times in milliseconds, 8 bytes in all
     without padding. That matters because lean_conn_set_impair takes a plain byte pointer, which
     gives the compiler no record type to check. */
  uint8_t loss_pct;
  uint8_t duplicate_pct;
  uint8_t reorder_pct;
  uint8_t reserved;
  uint16_t delay_ms;
  uint16_t jitter_ms;
} LeanImpairNative;

/* Selector 14. */
typedef struct LeanQuicConfigNative {
  uint32_t size; /* 168 */
  uint32_t reserved_a;
  const char* host;
  uint8_t reserved_b[8];
  /* Bytes with an explicit length, like session_token, so no terminator is needed. host, pin,
     app_version and client_id have no length field and must be null-terminated. */
  const uint8_t* credential;
  uint64_t credential_len;
  const char* pin; /* "sha256:" + base64url of the SPKI digest, or null */
  uint8_t reserved_c[24];
  const char* app_version;
  const char* client_id; /* or null */
  uint16_t port;
  uint8_t reserved_d;
  uint8_t auth_kind; /* 0 member, 6 account */
  uint32_t reserved_e[5];
  uint8_t reserved_f[40];
  const uint8_t* session_token; /* visible ASCII, or null */
  uint64_t session_token_len;
} LeanQuicConfigNative;

/* Selector 15. */
typedef struct LeanQuicEventNative {
  uint32_t size; /* 24 */
  uint32_t kind; /* CORVEL_QUIC_EVENT_* */
  uint32_t reserved;
  /* Cannot be interpreted without kind: a 3 in a failed event is CORVEL_QUIC_FAIL_PIN, while in a
     closed event it is simply close code 3. */
  uint32_t code;  /* closed: close code; failed: CORVEL_QUIC_FAIL_* */
  uint32_t value; /* welcome: the protocol version; failed: detail code */
  uint32_t payload_len;
} LeanQuicEventNative;

/* Selector 16. */
typedef struct LeanQuicStatsNative {
  uint32_t size;  /* 88 */
  uint32_t state; /* CORVEL_QUIC_STATE_* */
  uint32_t reserved_a;
  /* Ask again when sizing datagrams instead of keeping an old value, as the figure describes the
     present moment only. */
  uint32_t max_datagram; /* the largest datagram payload that fits now */
  uint64_t srtt_us;      /* 0 until measured */
  uint64_t bytes_sent;
  uint64_t bytes_received;
  uint64_t datagrams_sent;
  uint64_t datagrams_received;
  uint64_t datagrams_dropped;
  uint64_t frames_sent;
  uint64_t frames_received;
  uint8_t reserved_b[8];
} LeanQuicStatsNative;

/* Selector 17: what the impairment did (lean_conn_impair_stats). */
typedef struct LeanImpairStatsNative {
  /* The sum is 8 bytes of header, six counters and two reserved words: 8 + 48 + 16 = 72. */
  uint32_t size; /* 72 */
  uint32_t reserved;
  uint64_t seen;
  uint64_t dropped;
  uint64_t duplicated;
  uint64_t reordered;
  uint64_t delayed;
  uint64_t delivered;
  uint64_t reserved_u64[2];
} LeanImpairStatsNative;

/* Selector 18: the library's limits. */
typedef struct LeanLimitsNative {
  /* Six 32-bit fields end at 24, so the 64-bit reserved field is aligned without padding and the
     record closes at 32. */
  uint32_t size; /* 32 */
  uint32_t max_plaintext;
  uint32_t max_frame;
  uint32_t max_datagram;
  uint32_t max_event_payload;
  uint32_t max_signal;
  uint64_t reserved;
} LeanLimitsNative;

#ifdef __cplusplus
/* Checks at compile time that a field sits at its agreed offset. The stringized arguments form the
   message, for example "LeanInfoNative.flags". C++ spells the assertion static_assert, C11
   _Static_assert, hence the two sets of macros with the same behaviour. */
#define CORVEL_LAYOUT(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "." #field)
#define CORVEL_SIZE(type, bytes) static_assert(sizeof(type) == (bytes), #type)
#else
#define CORVEL_LAYOUT(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field)
#define CORVEL_SIZE(type, bytes) _Static_assert(sizeof(type) == (bytes), #type)
#endif

/* These totals assume pointers of 8 bytes. On a 32-bit target the pointer fields would shrink and
   the assertions would stop the build, rather than let both sides disagree about the layout at run
   time. */
CORVEL_SIZE(LeanSessionConfigNative, 240);
CORVEL_LAYOUT(LeanSessionConfigNative, role, 4);
CORVEL_LAYOUT(LeanSessionConfigNative, session_id, 8);
CORVEL_LAYOUT(LeanSessionConfigNative, psk, 24);
CORVEL_LAYOUT(LeanSessionConfigNative, device_key, 56);
CORVEL_LAYOUT(LeanSessionConfigNative, label_a, 88);
CORVEL_LAYOUT(LeanSessionConfigNative, label_b, 96);
CORVEL_LAYOUT(LeanSessionConfigNative, protocols, 104);
CORVEL_LAYOUT(LeanSessionConfigNative, protocol_count, 112);
CORVEL_LAYOUT(LeanSessionConfigNative, expected_keys, 120);
CORVEL_LAYOUT(LeanSessionConfigNative, expected_key_count, 128);
CORVEL_LAYOUT(LeanSessionConfigNative, extra, 136);
CORVEL_LAYOUT(LeanSessionConfigNative, extra_len, 144);
CORVEL_LAYOUT(LeanSessionConfigNative, reserved_ptr_a, 152);
CORVEL_LAYOUT(LeanSessionConfigNative, reserved_ptr_b, 160);
CORVEL_LAYOUT(LeanSessionConfigNative, kill_switch, 168);
CORVEL_LAYOUT(LeanSessionConfigNative, deny_list, 176);
CORVEL_LAYOUT(LeanSessionConfigNative, reserved_u32_a, 184);
CORVEL_LAYOUT(LeanSessionConfigNative, reserved_u32_b, 188);
CORVEL_LAYOUT(LeanSessionConfigNative, reserved_u64, 192);
CORVEL_LAYOUT(LeanSessionConfigNative, reserved_u32_c, 200);
/* Follows from the three reserved words that start at 200: 200 + 3 × 4 = 212. Two more words then
   lead to reserved_tail at 224, and its 16 bytes end the record at 240. */
CORVEL_LAYOUT(LeanSessionConfigNative, link_class, 212);
CORVEL_LAYOUT(LeanSessionConfigNative, reserved_tail, 224);

CORVEL_SIZE(LeanEventNative, 88);
CORVEL_LAYOUT(LeanEventNative, kind, 4);
CORVEL_LAYOUT(LeanEventNative, number, 8);
CORVEL_LAYOUT(LeanEventNative, flag, 12);
CORVEL_LAYOUT(LeanEventNative, value, 16);
CORVEL_LAYOUT(LeanEventNative, number2, 24);
CORVEL_LAYOUT(LeanEventNative, payload_len, 28);
CORVEL_LAYOUT(LeanEventNative, key, 32);
CORVEL_LAYOUT(LeanEventNative, decision, 64);
/* The 12 bytes of decision run from 64 to 76, and 12 reserved bytes fill the record up to 88, a
   multiple of 8 as the 64-bit value field requires. */
CORVEL_LAYOUT(LeanEventNative, reserved, 76);

CORVEL_SIZE(LeanIncomingNative, 88);
CORVEL_LAYOUT(LeanIncomingNative, kind, 4);
CORVEL_LAYOUT(LeanIncomingNative, drop_reason, 8);
CORVEL_LAYOUT(LeanIncomingNative, payload_len, 12);
CORVEL_LAYOUT(LeanIncomingNative, seq, 16);
CORVEL_LAYOUT(LeanIncomingNative, ball_pos, 40);
CORVEL_LAYOUT(LeanIncomingNative, ball_amp, 44);
CORVEL_LAYOUT(LeanIncomingNative, ball_speed, 48);
CORVEL_LAYOUT(LeanIncomingNative, ball_freq, 52);
/* From here on the fields are single bytes at odd and even offsets, where the compiler inserts no
   padding. The reserved arrays alone fix these positions, so changing the length of one shifts
   each later field. */
CORVEL_LAYOUT(LeanIncomingNative, audio_marked, 73);
CORVEL_LAYOUT(LeanIncomingNative, audio_frame_ms, 74);
CORVEL_LAYOUT(LeanIncomingNative, audio_class, 75);
CORVEL_LAYOUT(LeanIncomingNative, tactile_kind, 78);
CORVEL_LAYOUT(LeanIncomingNative, ball_active, 81);
CORVEL_LAYOUT(LeanIncomingNative, ball_freq_present, 82);
CORVEL_LAYOUT(LeanIncomingNative, levels_channel, 83);
CORVEL_LAYOUT(LeanIncomingNative, ctrl_mode, 84);

CORVEL_SIZE(LeanStatsNative, 248);
CORVEL_SIZE(LeanInfoNative, 104);
CORVEL_LAYOUT(LeanInfoNative, flags, 4);
/* Comes after the 8 bytes of size and flags and the 16 reserved ones. The two keys of 32 bytes
   follow at 40 and 72, ending at 104. */
CORVEL_LAYOUT(LeanInfoNative, session_id, 24);
CORVEL_LAYOUT(LeanInfoNative, local_key, 40);
CORVEL_LAYOUT(LeanInfoNative, peer_key, 72);

CORVEL_SIZE(LeanTactileMsgNative, 64);
CORVEL_LAYOUT(LeanTactileMsgNative, kind, 4);
CORVEL_LAYOUT(LeanTactileMsgNative, pos, 8);
CORVEL_LAYOUT(LeanTactileMsgNative, amp, 12);
CORVEL_LAYOUT(LeanTactileMsgNative, speed, 16);
CORVEL_LAYOUT(LeanTactileMsgNative, freq, 20);
CORVEL_LAYOUT(LeanTactileMsgNative, ball_active, 24);
CORVEL_LAYOUT(LeanTactileMsgNative, freq_present, 25);
CORVEL_LAYOUT(LeanTactileMsgNative, ctrl_mode, 27);
/* Four single bytes at 24 to 27 and four reserved ones reach 32, the next multiple of 8, so the
   pointer needs no hidden gap. */
CORVEL_LAYOUT(LeanTactileMsgNative, reserved_ptr, 32);
CORVEL_LAYOUT(LeanTactileMsgNative, reserved_u64, 40);
CORVEL_LAYOUT(LeanTactileMsgNative, commands, 48);
CORVEL_LAYOUT(LeanTactileMsgNative, command_count, 56);

CORVEL_SIZE(LeanCtrlCmdNative, 8);
CORVEL_LAYOUT(LeanCtrlCmdNative, kind, 2);
CORVEL_LAYOUT(LeanCtrlCmdNative, flags, 3);
CORVEL_LAYOUT(LeanCtrlCmdNative, value, 4);
CORVEL_LAYOUT(LeanCtrlCmdNative, duration_ms, 6);

CORVEL_SIZE(LeanDecisionNative, 12);
CORVEL_LAYOUT(LeanDecisionNative, kbps, 4);
CORVEL_LAYOUT(LeanDecisionNative, fec, 8);
CORVEL_LAYOUT(LeanDecisionNative, loss, 9);
CORVEL_LAYOUT(LeanDecisionNative, dtx, 10);
CORVEL_LAYOUT(LeanDecisionNative, red, 11);

CORVEL_SIZE(LeanCaptureNative, 8);
CORVEL_SIZE(LeanStreamCfgNative, 8);

CORVEL_SIZE(LeanConnConfigNative, 96);
CORVEL_LAYOUT(LeanConnConfigNative, flags, 4);
CORVEL_LAYOUT(LeanConnConfigNative, session, 8);
CORVEL_LAYOUT(LeanConnConfigNative, local_addresses, 16);
CORVEL_LAYOUT(LeanConnConfigNative, local_address_count, 24);
CORVEL_LAYOUT(LeanConnConfigNative, stun_servers, 32);
CORVEL_LAYOUT(LeanConnConfigNative, stun_server_count, 40);
/* The reserved bytes from 48 to 72 come first; this word and 20 further bytes then close the
   record at 96. */
CORVEL_LAYOUT(LeanConnConfigNative, reserved_u32, 72);

CORVEL_SIZE(LeanConnStatsNative, 184);
CORVEL_LAYOUT(LeanConnStatsNative, flags, 4);
CORVEL_LAYOUT(LeanConnStatsNative, rtt_us, 8);
CORVEL_LAYOUT(LeanConnStatsNative, rtt_preferred_us, 16);
CORVEL_LAYOUT(LeanConnStatsNative, bytes_sent, 40);
CORVEL_LAYOUT(LeanConnStatsNative, bytes_received, 48);
CORVEL_LAYOUT(LeanConnStatsNative, frames_received, 88);
CORVEL_LAYOUT(LeanConnStatsNative, frames_lost, 96);
CORVEL_LAYOUT(LeanConnStatsNative, loss_ppm, 104);
/* The reserved word after loss_ppm brings the offset from 108 to 112, so lossy_sent, lossy_dropped
   and this double are 8-byte aligned without compiler padding. */
CORVEL_LAYOUT(LeanConnStatsNative, jitter_ms, 128);
CORVEL_LAYOUT(LeanConnStatsNative, counters, 136);

CORVEL_SIZE(LeanChannelNative, 4);
CORVEL_SIZE(LeanImpairNative, 8);

CORVEL_SIZE(LeanQuicConfigNative, 168);
CORVEL_LAYOUT(LeanQuicConfigNative, host, 8);
CORVEL_LAYOUT(LeanQuicConfigNative, credential, 24);
CORVEL_LAYOUT(LeanQuicConfigNative, credential_len, 32);
CORVEL_LAYOUT(LeanQuicConfigNative, pin, 40);
CORVEL_LAYOUT(LeanQuicConfigNative, app_version, 72);
CORVEL_LAYOUT(LeanQuicConfigNative, client_id, 80);
CORVEL_LAYOUT(LeanQuicConfigNative, port, 88);
CORVEL_LAYOUT(LeanQuicConfigNative, auth_kind, 91);
/* port takes 88 and 89, a reserved byte 90 and auth_kind 91, so this array of 32-bit words starts
   on a multiple of 4. Its 20 bytes end at 112. */
CORVEL_LAYOUT(LeanQuicConfigNative, reserved_e, 92);
CORVEL_LAYOUT(LeanQuicConfigNative, reserved_f, 112);
CORVEL_LAYOUT(LeanQuicConfigNative, session_token, 152);
CORVEL_LAYOUT(LeanQuicConfigNative, session_token_len, 160);

CORVEL_SIZE(LeanQuicEventNative, 24);
CORVEL_LAYOUT(LeanQuicEventNative, kind, 4);
CORVEL_LAYOUT(LeanQuicEventNative, code, 12);
CORVEL_LAYOUT(LeanQuicEventNative, value, 16);
CORVEL_LAYOUT(LeanQuicEventNative, payload_len, 20);

CORVEL_SIZE(LeanQuicStatsNative, 88);
CORVEL_LAYOUT(LeanQuicStatsNative, state, 4);
CORVEL_LAYOUT(LeanQuicStatsNative, max_datagram, 12);
CORVEL_LAYOUT(LeanQuicStatsNative, srtt_us, 16);

CORVEL_SIZE(LeanImpairStatsNative, 72);
CORVEL_SIZE(LeanLimitsNative, 32);

/* ---- QUIC client values ---- */
enum {
  /* Numbering starts at 1, so a zeroed event record matches none of these kinds. */
  CORVEL_QUIC_EVENT_CONNECTED = 1,
  CORVEL_QUIC_EVENT_WELCOME = 2,
  CORVEL_QUIC_EVENT_FRAME = 3,
  CORVEL_QUIC_EVENT_SAFETY_OPEN = 4,
  CORVEL_QUIC_EVENT_SAFETY_LOST = 5,
  CORVEL_QUIC_EVENT_CLOSED = 6,
  CORVEL_QUIC_EVENT_FAILED = 7
};
/* Values of LeanQuicEventNative.code in a failed event. Zero is a defined value here, unlike in
   the event kinds, so kind and not code shows whether there was a failure. */
enum {
  CORVEL_QUIC_FAIL_UNKNOWN = 0,
  CORVEL_QUIC_FAIL_RESOLVE = 1,
  CORVEL_QUIC_FAIL_HANDSHAKE = 2,
  CORVEL_QUIC_FAIL_PIN = 3,
  CORVEL_QUIC_FAIL_TIMEOUT = 4,
  CORVEL_QUIC_FAIL_REFUSED = 5,
  CORVEL_QUIC_FAIL_ALPN = 6,
  CORVEL_QUIC_FAIL_CONFIG = 7
};
/* Values of LeanQuicStatsNative.state, which lets a caller ask for the state at any time instead
   of deriving it from the events. */
enum {
  CORVEL_QUIC_STATE_CONNECTING = 0,
  CORVEL_QUIC_STATE_HANDSHAKE_DONE = 1,
  CORVEL_QUIC_STATE_WELCOMED = 2,
  CORVEL_QUIC_STATE_CLOSED = 3
};

/* Carries no data besides the caller's own pointer, so what happened has to be fetched with the
   poll calls. It runs on the library's I/O thread: whatever user points to must be fit for use
   from that thread and stay alive while calls can still arrive. */
typedef void (*lean_notify_fn)(void* user);

/* ---- Version, sizes, handles ---- */
CORVEL_API uint32_t lean_abi_version(void);
/* Takes the selector number written above a record and lets a binding in another language compare
   its own layout before use: selector 2 belongs to LeanEventNative and 88 bytes, selector 11 to
   LeanConnStatsNative and 184. */
CORVEL_API size_t lean_sizeof(uint32_t selector);
CORVEL_API const uint8_t* lean_version_string(void);
/* Turns a 64-bit handle into a pointer token. The two functions below accept that token and not
   the handle, so a handle cast to a pointer must not be passed to them. */
CORVEL_API void* lean_handle_token_new(uint64_t handle);
CORVEL_API void lean_handle_token_free(void* token);
CORVEL_API void lean_handle_finalize(void* token);

/* ---- Single functions ---- */
CORVEL_API uint32_t lean_demux_classify(uint8_t first_byte);
CORVEL_API int32_t lean_derive_psk(const uint8_t* secret, size_t secret_len, uint8_t* out32);
/* The memory cost is in KiB, so 65536 asks for 64 MiB. Argon2id gives the same key only for the
   same secret, salt, passes, memory and parallelism, so both ends have to agree on all of them.
   out32 needs room for 32 bytes, the length of the psk field. */
CORVEL_API int32_t lean_derive_psk_argon2id(const uint8_t* secret, size_t secret_len,
                                            const uint8_t* salt, size_t salt_len, uint32_t t_cost,
                                            uint32_t m_cost_kib, uint32_t parallelism,
                                            uint8_t* out32);
/* Returns a plain unsigned value and not a status, so the test for negative results does not
   apply. */
CORVEL_API uint32_t lean_psk_negotiate(uint32_t ours, uint32_t theirs);
CORVEL_API size_t lean_max_plaintext(void);

/* ---- Kill switch and deny list ---- */
CORVEL_API int32_t lean_kill_switch_new(uint64_t* out);
CORVEL_API int32_t lean_kill_switch_engage(uint64_t handle);
CORVEL_API int32_t lean_kill_switch_release(uint64_t handle);
/* The answer is written to out; the return value only says whether the question could be answered.
   CORVEL_OK does not mean engaged. */
CORVEL_API int32_t lean_kill_switch_is_engaged(uint64_t handle, uint8_t* out);
CORVEL_API int32_t lean_kill_switch_destroy(uint64_t handle);
/* Two results to check: the status tells whether the call worked, out_allowed whether the capture
   may go ahead. The id is the one to pass to lean_kill_switch_capture_stopped later. */
CORVEL_API int32_t lean_kill_switch_capture_started(uint64_t handle, uint32_t id, uint8_t kind,
                                                    uint8_t* out_allowed);
CORVEL_API int32_t lean_kill_switch_capture_stopped(uint64_t handle, uint32_t id);
CORVEL_API int32_t lean_kill_switch_capture_count(uint64_t handle, size_t* out);
CORVEL_API int32_t lean_deny_list_new(uint64_t* out);
/* The identity comes without a length, so the pointer must lead to 32 readable bytes. */
CORVEL_API int32_t lean_deny_list_add(uint64_t handle, const uint8_t* identity32);
CORVEL_API int32_t lean_deny_list_remove(uint64_t handle, const uint8_t* identity32);
CORVEL_API int32_t lean_deny_list_contains(uint64_t handle, const uint8_t* identity32,
                                           uint8_t* out);
CORVEL_API int32_t lean_deny_list_destroy(uint64_t handle);

/* ---- Peer connections on the library's thread ---- */
CORVEL_API int32_t lean_conn_new(const LeanConnConfigNative* config, uint64_t* out);
CORVEL_API int32_t lean_conn_destroy(uint64_t handle);
/* Registers the callback together with the pointer it will be given. Events and media are still
   collected by polling. */
CORVEL_API int32_t lean_conn_set_notify(uint64_t handle, lean_notify_fn fn, void* user);
/* Set event->size to 88 first. When the payload exceeds capacity the call returns
   CORVEL_BUFFER_TOO_SMALL and event->payload_len gives the length to provide. */
CORVEL_API int32_t lean_conn_poll_event(uint64_t handle, LeanEventNative* event, uint8_t* payload,
                                        size_t capacity);
/* Needs item->size set to 88. The description lands in item and the media bytes in the separate
   buffer, so both must be read together before the next poll reuses them. */
CORVEL_API int32_t lean_conn_poll_incoming(uint64_t handle, LeanIncomingNative* item,
                                           uint8_t* media, size_t capacity);
/* Has no output parameter: the whole result is the returned status. */
CORVEL_API int32_t lean_conn_poll_safety(uint64_t handle);
CORVEL_API int32_t lean_conn_local_signal(uint64_t handle, uint8_t* buffer, size_t capacity,
                                          size_t* out_len);
CORVEL_API int32_t lean_conn_remote_signal(uint64_t handle, const uint8_t* text, size_t len);
CORVEL_API int32_t lean_conn_restart(uint64_t handle);
CORVEL_API int32_t lean_conn_on_resume(uint64_t handle, uint64_t micros);
/* The two texts have no length parameters and must be null-terminated, unlike the text of
   lean_conn_remote_signal, which comes with one. */
CORVEL_API int32_t lean_conn_set_relay_grant(uint64_t handle, const uint8_t* text,
                                             const uint8_t* relay_address, uint32_t allocation,
                                             const uint8_t* leg_tokens32);
CORVEL_API int32_t lean_conn_set_relay_expiry(uint64_t handle, uint64_t expiry);
CORVEL_API int32_t lean_conn_move_relay(uint64_t handle, const uint8_t* relay_address);
/* Optional: new local address (or null: the configured ones) / stop using one. */
CORVEL_API int32_t lean_conn_network_changed(uint64_t handle, const uint8_t* new_local_address);
CORVEL_API int32_t lean_conn_drop_interface(uint64_t handle, const uint8_t* local_address);
CORVEL_API int32_t lean_conn_send_audio(uint64_t handle, uint64_t tick, uint8_t flags,
                                        const uint8_t* ext, size_t ext_len, const uint8_t* frame,
                                        size_t frame_len, size_t* out);
/* Needs msg->size set to 64. The commands array is reached through a pointer in the message, so it
   has to stay valid during the call as well. */
CORVEL_API int32_t lean_conn_send_tactile(uint64_t handle, const LeanTactileMsgNative* msg,
                                          size_t* out);
CORVEL_API int32_t lean_conn_send_control_json(uint64_t handle, const uint8_t* bytes, size_t len);
/* The status and out_sent answer different questions: a successful call can still report through
   out_sent that the message was not sent. */
CORVEL_API int32_t lean_conn_send_lossy_json(uint64_t handle, const uint8_t* bytes, size_t len,
                                             uint8_t* out_sent);
CORVEL_API int32_t lean_conn_provide_signature(uint64_t handle, const uint8_t* sig, size_t len);
CORVEL_API int32_t lean_conn_signature_failed(uint64_t handle);
CORVEL_API int32_t lean_conn_emergency_stop(uint64_t handle);
CORVEL_API int32_t lean_conn_block(uint64_t handle);
CORVEL_API int32_t lean_conn_begin_recording(uint64_t handle, uint32_t id, uint8_t flag);
CORVEL_API int32_t lean_conn_end_recording(uint64_t handle, uint32_t id);
CORVEL_API int32_t lean_conn_set_link(uint64_t handle, uint32_t link_class, uint8_t expensive,
                                      uint8_t constrained);
CORVEL_API int32_t lean_conn_set_enc_fec(uint64_t handle, uint32_t value);
CORVEL_API int32_t lean_conn_decision(uint64_t handle, LeanDecisionNative* out);
CORVEL_API int32_t lean_conn_info(uint64_t handle, LeanInfoNative* out);
/* Fills the 184-byte connection record. The caller-driven sessions use the 248-byte
   LeanStatsNative instead, and the two are not interchangeable. */
CORVEL_API int32_t lean_conn_get_stats(uint64_t handle, LeanConnStatsNative* out);
CORVEL_API int32_t lean_conn_capture_started(uint64_t handle, uint32_t id, uint8_t kind,
                                             uint8_t* out_allowed);
CORVEL_API int32_t lean_conn_capture_stopped(uint64_t handle, uint32_t id);
CORVEL_API int32_t lean_conn_peer_recordings(uint64_t handle, LeanCaptureNative* out,
                                             size_t capacity, size_t* out_count);
CORVEL_API size_t lean_conn_count(void);
CORVEL_API size_t lean_conn_thread_count(void);
CORVEL_API int32_t lean_conn_session_id(uint64_t handle, uint8_t* out16);
CORVEL_API int32_t lean_conn_tactile_mute(uint64_t handle, uint8_t muted);
CORVEL_API int32_t lean_conn_take_stale(uint64_t handle, LeanChannelNative* out, size_t capacity,
                                        size_t* out_count, uint8_t* out_all);
CORVEL_API int32_t lean_conn_recording_permitted(uint64_t handle, uint32_t id, uint8_t* out);
CORVEL_API int32_t lean_conn_request_rekey(uint64_t handle);
CORVEL_API int32_t lean_conn_set_red_mode(uint64_t handle, uint32_t mode);
CORVEL_API int32_t lean_conn_peer_caps(uint64_t handle, uint8_t* buffer, size_t capacity,
                                       size_t* out_len);
CORVEL_API int32_t lean_conn_tos_report(uint64_t handle, uint8_t kind, uint8_t* buffer,
                                        size_t capacity, size_t* out_len);
/* Test hooks. */
CORVEL_API int32_t lean_conn_set_impair(uint64_t handle, const uint8_t* impair);
/* Declared with a pointer to 64-bit words although it delivers a LeanImpairStatsNative, so the
   caller casts. The record's 72 bytes equal nine such words, and its size field is the first 32
   bits. */
CORVEL_API int32_t lean_conn_impair_stats(uint64_t handle, uint64_t* out);

/* ---- QUIC client ---- */
CORVEL_API int32_t lean_quic_new(const LeanQuicConfigNative* config, uint64_t* out);
CORVEL_API int32_t lean_quic_destroy(uint64_t handle);
/* Has one parameter more than lean_conn_set_notify, so a binding cannot use one function signature
   for both. */
CORVEL_API int32_t lean_quic_set_notify(uint64_t handle, lean_notify_fn fn, void* user,
                                        void* reserved);
/* Needs event->size set to 24. A payload buffer of CORVEL_QUIC_MAX_FRAME bytes has room for a
   frame of the largest permitted length. */
CORVEL_API int32_t lean_quic_poll_event(uint64_t handle, LeanQuicEventNative* event,
                                        uint8_t* payload, size_t capacity);
/* The length is written as 32 bits, unlike the size_t lengths of the connection calls. Passing the
   address of a size_t variable would leave its upper half unwritten. */
CORVEL_API int32_t lean_quic_poll_datagram(uint64_t handle, uint8_t* buffer, size_t capacity,
                                           uint32_t* out_len);
CORVEL_API int32_t lean_quic_send_main(uint64_t handle, const uint8_t* bytes, size_t len);
CORVEL_API int32_t lean_quic_send_safety(uint64_t handle, const uint8_t* bytes, size_t len);
/* Bounded by CORVEL_QUIC_MAX_DATAGRAM, not by the far larger frame limit of the two stream sends
   above. */
CORVEL_API int32_t lean_quic_send_datagram(uint64_t handle, const uint8_t* bytes, size_t len);
CORVEL_API int32_t lean_quic_close(uint64_t handle, uint32_t code, const uint8_t* reason,
                                   uint32_t linger_ms);
CORVEL_API int32_t lean_quic_get_stats(uint64_t handle, LeanQuicStatsNative* out);
CORVEL_API int32_t lean_quic_set_session_token(uint64_t handle, const uint8_t* token, size_t len);
CORVEL_API size_t lean_quic_count(void);

/* ---- Sessions driven by the caller's own socket ---- */
CORVEL_API int32_t lean_session_id_generate(uint8_t* out16);
/* The caller supplies the time in microseconds here and in the later calls with now_us. Take the
   values from one monotonic clock, so that the times of different calls can be compared. */
CORVEL_API int32_t lean_session_new(const LeanSessionConfigNative* config, uint64_t now_us,
                                    uint64_t* out);
CORVEL_API int32_t lean_session_destroy(uint64_t handle);
CORVEL_API int32_t lean_session_close(uint64_t handle, uint8_t code);
/* Hands in one datagram received on the caller's socket and returns what it contained: item, with
   its size set to 88 beforehand, describes it and media receives the bytes. An item of kind 4 was
   dropped, with the cause in drop_reason. */
CORVEL_API int32_t lean_session_handle_datagram(uint64_t handle, uint64_t now_us,
                                                const uint8_t* datagram, size_t len, uint8_t* media,
                                                size_t media_capacity, LeanIncomingNative* item);
/* Writes outgoing bytes to buffer and their number to out_len; putting them on the network is the
   caller's task, since these sessions own no socket. */
CORVEL_API int32_t lean_session_poll_transmit(uint64_t handle, uint64_t now_us, uint8_t* buffer,
                                              size_t capacity, size_t* out_len);
/* Gives the time for the caller's own timer. When it is reached, the caller reports it with
   lean_session_handle_timeout, as no library thread does so for these sessions. */
CORVEL_API int32_t lean_session_poll_timeout(uint64_t handle, uint64_t* out_us);
CORVEL_API int32_t lean_session_handle_timeout(uint64_t handle, uint64_t now_us);
CORVEL_API int32_t lean_session_watchdog_tick(uint64_t handle, uint64_t now_us);
/* Unlike lean_conn_send_audio, this takes an output buffer with a capacity and a length, because
   the caller transmits the result itself. */
CORVEL_API int32_t lean_session_send_audio(uint64_t handle, uint64_t tick, uint8_t flags,
                                           const uint8_t* ext, size_t ext_len, const uint8_t* frame,
                                           size_t frame_len, uint8_t* out, size_t capacity,
                                           size_t* out_len);
CORVEL_API int32_t lean_session_send_tactile(uint64_t handle, uint64_t now_us,
                                             const LeanTactileMsgNative* msg, uint8_t* out,
                                             size_t capacity, size_t* out_len);
/* The due flag is written to out and is separate from the status, so a return of CORVEL_OK alone
   does not mean that a refresh is due. */
CORVEL_API int32_t lean_session_tactile_refresh_due(uint64_t handle, uint64_t now_us, uint8_t* out);
CORVEL_API int32_t lean_session_send_control_json(uint64_t handle, const uint8_t* bytes,
                                                  size_t len);
CORVEL_API int32_t lean_session_send_lossy_json(uint64_t handle, const uint8_t* bytes, size_t len,
                                                uint8_t* out_sent);
CORVEL_API int32_t lean_session_send_stream_cfg(uint64_t handle, const LeanStreamCfgNative* cfg);
CORVEL_API int32_t lean_session_send_ping(uint64_t handle, uint64_t now_us);
CORVEL_API int32_t lean_session_emergency_stop(uint64_t handle, uint64_t now_us);
CORVEL_API int32_t lean_session_tactile_mute(uint64_t handle, uint8_t muted);
CORVEL_API int32_t lean_session_block(uint64_t handle);
CORVEL_API int32_t lean_session_begin_recording(uint64_t handle, uint64_t now_us, uint32_t id,
                                                uint8_t flag);
CORVEL_API int32_t lean_session_recording_permitted(uint64_t handle, uint32_t id, uint8_t* out);
CORVEL_API int32_t lean_session_end_recording(uint64_t handle, uint32_t id);
CORVEL_API int32_t lean_session_request_rekey(uint64_t handle);
CORVEL_API int32_t lean_session_set_link(uint64_t handle, uint64_t now_us, uint32_t link_class,
                                         uint8_t expensive, uint8_t constrained);
CORVEL_API int32_t lean_session_set_relay_cap(uint64_t handle, uint64_t now_us, uint8_t relayed,
                                              uint32_t kbps);
CORVEL_API int32_t lean_session_decision(uint64_t handle, LeanDecisionNative* out);
CORVEL_API int32_t lean_session_poll_event(uint64_t handle, LeanEventNative* event,
                                           uint8_t* payload, size_t capacity);
/* Takes the record of selector 4, with size set to 248. */
CORVEL_API int32_t lean_session_stats(uint64_t handle, LeanStatsNative* out);
CORVEL_API int32_t lean_session_info(uint64_t handle, LeanInfoNative* out);
CORVEL_API int32_t lean_session_peer_caps(uint64_t handle, uint8_t* buffer, size_t capacity,
                                          size_t* out_len);
CORVEL_API int32_t lean_session_provide_signature(uint64_t handle, uint64_t now_us,
                                                  const uint8_t* sig, size_t len);
CORVEL_API int32_t lean_session_signature_failed(uint64_t handle);
/* Takes two times with different roles: now_us is the current time on the caller's clock, while
   micros is the same argument that lean_conn_on_resume takes alone. */
CORVEL_API int32_t lean_session_on_resume(uint64_t handle, uint64_t now_us, uint64_t micros);
CORVEL_API int32_t lean_session_poll_safety(uint64_t handle, uint64_t now_us);
CORVEL_API int32_t lean_session_peer_recordings(uint64_t handle, LeanCaptureNative* out,
                                                size_t capacity, size_t* out_count);

#ifdef __cplusplus
}
#endif

#endif /* CORVEL_FFI_H */
