/*
 * Turns the argument list into checked CliOptions, a help request or one error text.
 * parseCliOptions walks the arguments once, handing each value to a small helper that either
 * stores it or returns the message to show. Whatever depends on more than one option, such as a
 * pin with the URL's scheme, is settled after the walk, so options and URL may come in any order.
 * The first problem found ends the parse, and options are filled in only when every check has
 * passed.
 */
#include "v2cli/cli_options.h"

#include <QFile>

#include "net/origin_policy.h"
#include "net/v2_pin.h"

namespace qv::v2cli {

namespace {

// The largest credential file accepted, in bytes; a file of exactly this size still passes.
constexpr qint64 kMaxCredentialFileBytes = 4096;

// Leaves options empty and help false, which is how a caller tells an error from the other two
// outcomes.
CliParse failed(std::string error) {
  CliParse out;
  out.error = std::move(error);
  return out;
}

// The server URL: ws or wss, with the path of a plain server ("/v2") or of
// one on a shared host ("/s/SLUG/v2"); the connection builds the path itself.
std::optional<std::string> takeServerUrl(const QString& text, CliOptions& o) {
  // Strict mode makes a malformed URL invalid instead of having QUrl repair it. The host is
  // checked separately because a URL without one can still be valid.
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != "ws" && scheme != "wss") || url.host().isEmpty()) {
    return "the server URL must be ws://HOST[:PORT] or wss://HOST[:PORT]";
  }
  if (!url.userInfo().isEmpty()) return "the server URL must not carry a user or password";
  if (url.hasQuery() || url.hasFragment()) return "the server URL must not have a query";
  if (scheme == "ws" && !app::allowsCleartextHost(url.host().toStdString())) {
    return "plain ws is allowed to loopback hosts only; use wss";
  }
  // The path is split while still percent-encoded, so an encoded slash inside the slug does not
  // count as a separator; only the slug is decoded afterwards. "/s/my%20room/v2" gives the parts
  // s, my%20room and v2, and the slug "my room". Empty parts are skipped, so "/v2/" is taken like
  // "/v2".
  const QStringList parts = url.path(QUrl::FullyEncoded).split('/', Qt::SkipEmptyParts);
  if (parts.size() == 3 && parts[0] == "s" && parts[2] == "v2") {
    o.slug = QUrl::fromPercentEncoding(parts[1].toUtf8());
  } else if (!(parts.isEmpty() || (parts.size() == 1 && parts[0] == "v2"))) {
    return "the server URL's path must be empty, /v2 or /s/SLUG/v2";
  }
  // Rebuilt from scheme, host and port alone, so the path just checked does not end up in o.url. A
  // port of -1 means the URL named none, and then none is set.
  QUrl base;
  base.setScheme(scheme);
  base.setHost(url.host());
  if (url.port() != -1) base.setPort(url.port());
  o.url = base;
  return std::nullopt;
}

// Accepts a bare http or https origin, with at most "/" as its path, and stores it rebuilt from
// scheme, host and port. Returns the message on refusal and nothing on success, like
// takeServerUrl.
std::optional<std::string> takeOrigin(const QString& text, CliOptions& o) {
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty() ||
      !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
      !(url.path().isEmpty() || url.path() == "/")) {
    return "--session-origin must be http(s)://HOST[:PORT]";
  }
  if (scheme == "http" && !app::allowsCleartextHost(url.host().toStdString())) {
    return "--session-origin may be plain http for loopback hosts only";
  }
  QUrl origin;
  origin.setScheme(scheme);
  origin.setHost(url.host());
  if (url.port() != -1) origin.setPort(url.port());
  o.sessionOrigin = origin;
  return std::nullopt;
}

// Returns the first line of the file, or nothing with error set. An empty file, or one that starts
// with a line break, gives an empty string here; the caller refuses that.
std::optional<QString> readCredentialFile(const QString& path, std::string& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = "cannot read the credential file " + path.toStdString();
    return std::nullopt;
  }
  // Asking for one byte more than the limit shows that a file is too large without reading all of
  // it: 4096 bytes pass, 4097 do not.
  const QByteArray bytes = file.read(kMaxCredentialFileBytes + 1);
  if (bytes.size() > kMaxCredentialFileBytes) {
    error = "the credential file is too large";
    return std::nullopt;
  }
  // The first line; a trailing line break is not part of the credential.
  QString first = QString::fromUtf8(bytes).section('\n', 0, 0);
  // A file with CRLF line ends leaves the carriage return behind after the split at the newline.
  // Other white space stays part of the credential.
  if (first.endsWith('\r')) first.chop(1);
  return first;
}

// Writes out only on success, so the default survives a refused value. min separates the two uses:
// "0" is fine for --linger (min 0) but not for --timeout (min 1). Text that is not a whole number,
// or does not fit an int, is refused too.
bool takeMillis(const QString& text, int min, int& out) {
  bool ok = false;
  const int v = text.toInt(&ok);
  if (!ok || v < min) return false;
  out = v;
  return true;
}

}  // namespace

// Help and errors take effect where the walk meets them: "--raw --help" gives help, while a bad
// value before --help gives the error.
CliParse parseCliOptions(const QStringList& args, const std::optional<QString>& envCredential) {
  CliOptions o;
  std::optional<QString> url;
  std::optional<QString> credentialFile;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "-h" || arg == "--help") {
      CliParse out;
      out.help = true;
      return out;
    }
    if (arg == "--raw") {
      o.raw = true;
      continue;
    }
    if (arg == "--websocket-only") {
      o.websocketOnly = true;
      continue;
    }
    // Because of this check the branches below may take args[++i] without testing the bounds
    // again. Options without a value must therefore be handled above it.
    if (arg.startsWith("--") && !hasValue) return failed(arg.toStdString() + " needs a value");
    if (arg == "--pin") {
      o.pin = args[++i];
      if (!app::V2Pin::isValid(o.pin->toStdString())) return failed("--pin is not a valid pin");
    } else if (arg == "--session-origin") {
      if (auto error = takeOrigin(args[++i], o)) return failed(*error);
    } else if (arg == "--credential-file") {
      credentialFile = args[++i];
    } else if (arg == "--client-id") {
      o.clientId = args[++i];
      if (o.clientId.isEmpty()) return failed("--client-id must not be empty");
    } else if (arg == "--linger") {
      if (!takeMillis(args[++i], 0, o.lingerMs)) return failed("--linger takes milliseconds");
    } else if (arg == "--timeout") {
      if (!takeMillis(args[++i], 1, o.timeoutMs)) return failed("--timeout takes milliseconds");
    } else if (arg.startsWith("-")) {
      return failed("unknown option " + arg.toStdString());
    } else if (url) {
      return failed("one server URL only");
    } else {
      url = arg;
    }
  }
  // From here on all arguments are known. The pin check needs o.url, which takeServerUrl has only
  // just filled.
  if (!url) return failed("no server URL");
  if (auto error = takeServerUrl(*url, o)) return failed(*error);
  if (o.pin && o.url.scheme() != "wss") return failed("--pin needs a wss URL");
  // A credential file wins over the variable. If its first line is empty the parse fails below,
  // even when the variable holds a credential.
  if (credentialFile) {
    std::string error;
    auto credential = readCredentialFile(*credentialFile, error);
    if (!credential) return failed(error);
    o.credential = *credential;
  } else if (envCredential) {
    o.credential = *envCredential;
  }
  if (o.credential.isEmpty()) {
    return failed(std::string("no credential: set ") + kCredentialVariable +
                  " or give --credential-file");
  }
  CliParse out;
  out.options = std::move(o);
  return out;
}

// The defaults quoted in this text repeat the initial values in CliOptions, and exit statuses 0, 1
// and 3 are those CliSession::run returns; a change there has to be made here as well.
std::string cliUsage() {
  return R"(usage: v2cli [options] URL

Connects to a v2 server, says hello as a member, prints every message it
receives as a JSON line on stdout and sends the JSON lines it reads on stdin.

  URL                      ws://HOST[:PORT] or wss://HOST[:PORT], optionally
                           with the path /v2 or /s/SLUG/v2 (a server on a
                           shared host); plain ws only to loopback hosts
  --pin PIN                the server's certificate pin ("sha256:...", wss only);
                           with it nothing else is trusted
  --session-origin ORIGIN  get app session tokens (challenge and proof of
                           work) from http(s)://HOST[:PORT] and send them with
                           the upgrade; without it the upgrade carries none
  --credential-file FILE   the member credential: the first line of FILE;
                           otherwise the variable V2CLI_CREDENTIAL. It is
                           never printed.
  --client-id ID           the client id of the hello (default "v2cli")
  --timeout MS             time limit of each request (default 10000)
  --linger MS              after end of input, keep printing for MS before
                           closing (default 0)
  --raw                    also print every frame each WebSocket carrier
                           delivers, before the connection checks it, marked
                           "raw": true
  --websocket-only         never race QUIC. Otherwise, when the transport
                           library is beside the program and the server offers
                           QUIC (alt-svc "qv-v2q/1" and its welcome), QUIC is
                           raced against the WebSocket; offers and winners are
                           kept in $XDG_CACHE_HOME/Quorvanta/v2cli

Input: one message per line, as proto_tool prints and reads them:
  {"name": "ctl.getRoster", "fields": {"roomRef": 3, "rid": 0}}
"family" and "type" may stand for "name"; "seq" is ignored (the connection
numbers frames); "flags" are extra frame flags (the lossy flag 4 only on
messages that are not sequenced). A request whose "rid" is 0 or left out is
numbered by the connection and waited for (its answer arrives as a printed
line like any other; it takes no "flags"); a request with a rid of its own
goes out as given, without waiting. Input is read from the first welcome on;
lines read while the connection is away wait for it, each at most the
request time limit, and fail after that.

Output: every frame the connection accepted, as {"family", "type", "name",
"seq", "flags", "fields"} (secret fields as "<redacted, N bytes>"; a frame
that does not parse has "error" in place of "fields"), and connection events
as {"event": "ready" | "reconnecting" | "attempt_failed" | "refused" |
"closed", ...}; "ready" names the carrier that won ("quic" or "websocket"),
"closed" the failure kind. Diagnostics go to stderr.

End of input, also while the connection is away, waits for the lines and
requests in flight (each ends with an answer or an error), then closes the
connection. The program also ends when the connection stops for good.

Exit status: 0 closed after end of input; 1 the connection failed or the
server closed it; 2 bad usage; 3 closed after end of input, but a line was
refused or a request failed.
)";
}

}  // namespace qv::v2cli
