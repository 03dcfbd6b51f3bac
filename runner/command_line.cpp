/*
 * Turns the process arguments into UTF-8 strings, whatever character set the locale uses.
 * commandLineArguments asks the locale for its codeset and argumentsFromArgv converts the
 * arguments one by one through toUtf8. UTF-8 and ASCII codesets need validation only; others go
 * through iconv. An argument that cannot be converted becomes an empty string, so the positions of
 * the rest do not shift.
 */
#include "runner/command_line.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <string>

namespace qv::runner {
namespace {

// Changes a-z alone, so codeset names compare the same way under any locale.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool isUtf8Codeset(std::string_view codeset) {
  const std::string name = upper(codeset);
  return name == "UTF-8" || name == "UTF8";
}

// The C and POSIX locales report ASCII; what such a process is handed is in
// practice UTF-8 (file names, desktop launchers), and ASCII is a subset of it.
bool isAsciiCodeset(std::string_view codeset) {
  const std::string name = upper(codeset);
  // An empty name counts as ASCII; commandLineArguments passes one when the codeset is unknown.
  return name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII";
}

std::optional<std::string> convertWithIconv(std::string_view bytes, std::string_view codeset) {
  iconv_t cd = iconv_open("UTF-8", std::string(codeset).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // An unknown character set: the bytes are taken as UTF-8 if they are.
    if (isValidUtf8(bytes)) return std::string(bytes);
    return std::nullopt;
  }
  std::string out;
  // iconv takes a pointer to non-const input, hence the copy.
  std::string input(bytes);
  char* in = input.data();
  size_t inLeft = input.size();
  char buffer[256];
  bool ok = true;
  // iconv advances in and inLeft itself. E2BIG just means the 256-byte buffer filled up, so its
  // content is appended and the next pass goes on from there.
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, sizeof(buffer) - outLeft);
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;  // EILSEQ or EINVAL: invalid or truncated sequence
      break;
    }
  }
  if (ok) {
    // Flush any shift state of stateful encodings.
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) ok = false;
    out.append(buffer, sizeof(buffer) - outLeft);
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<uint8_t>(bytes[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
      length = 2;
      min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      length = 3;
      min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      length = 4;
      min = 0x10000;
    } else {
      return false;
    }
    // Masks off the length bits: 0x7F shifted by 2, 3 or 4 leaves 0x1F, 0x0F or 0x07. For E2 82 AC
    // the steps give 0x2, 0x82 and 0x20AC.
    uint32_t cp = b0 & (0x7Fu >> length);
    // i < n holds here, so the subtraction cannot wrap.
    if (n - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto b = static_cast<uint8_t>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not text.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::optional<std::string> toUtf8(std::string_view bytes, std::string_view codeset) {
  if (isUtf8Codeset(codeset) || isAsciiCodeset(codeset)) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    return std::nullopt;
  }
  return convertWithIconv(bytes, codeset);
}

std::vector<std::string> argumentsFromArgv(int argc, const char* const* argv,
                                           std::string_view codeset) {
  std::vector<std::string> arguments;
  // argv[0] is the program name and is never returned, so argc of 0 or 1 gives an empty list.
  if (argv == nullptr || argc <= 1) return arguments;
  arguments.reserve(static_cast<size_t>(argc - 1));
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) {
      arguments.emplace_back();
      continue;
    }
    arguments.push_back(toUtf8(argv[i], codeset).value_or(std::string()));
  }
  return arguments;
}

std::vector<std::string> commandLineArguments(int argc, const char* const* argv) {
  // Must come before nl_langinfo: a program starts in the C locale, which would hide the user's
  // codeset. It sets LC_CTYPE for the whole process.
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return argumentsFromArgv(argc, argv, codeset ? codeset : "");
}

}  // namespace qv::runner
