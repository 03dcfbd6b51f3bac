/*
 * Maps an HttpError's kind to a fixed short name for diagnostics. The switch has no default, so a
 * value outside the enumerators falls through to "HttpError".
 */
#include "net/http_error.h"

namespace qv::app {

std::string_view HttpError::kindName() const {
  switch (kind_) {
    case Kind::connection:
      return "HttpConnectionError";
    case Kind::tls:
      return "HttpTlsError";
    case Kind::timeout:
      return "HttpTimeout";
    case Kind::closed:
      return "HttpConnectionClosed";
    case Kind::tooLarge:
      return "HttpResponseTooLarge";
    case Kind::cleartextRefused:
      return "HttpCleartextRefused";
    case Kind::invalidUrl:
      return "HttpInvalidUrl";
  }
  return "HttpError";
}

}  // namespace qv::app
