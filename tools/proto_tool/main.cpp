// proto_tool: protocol v2 frames to JSON lines and back.
//
//   proto_tool decode [FILE]       frames from FILE (binary), or hex on stdin
//   proto_tool encode [--hex] [FILE]
//                                  JSON lines on stdin; frames to FILE or
//                                  stdout (binary, or one hex line per frame)
//
// A decoded frame prints as
//   {"family": 0, "type": 5, "name": "sys.ack", "seq": 7, "flags": 0, "fields": {...}}
// and encode reads the same shape ("name", or "family" and "type").
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "proto_tool/json_fields.h"
#include "proto_v2/frame.h"
#include "proto_v2/registry.h"

namespace {

using namespace qv::proto;
using tool::Json;
using tool::JsonError;
using tool::metaOfLine;

constexpr int kMaxJsonDepth = 64;

int usage() {
  std::fputs(
      "usage: proto_tool decode [FILE]\n"
      "       proto_tool encode [--hex] [FILE]\n",
      stderr);
  return 2;
}

// Hands the code back so that a caller can write return fail(...). The codes in use are 1 for a
// ProtoException and 2 for bad arguments, files or JSON.
int fail(const std::string& what, int code) {
  std::fprintf(stderr, "proto_tool: %s\n", what.c_str());
  return code;
}

// Reads the whole input before splitting it into frames. Without a FILE the input is hex text, so
// the output of encode --hex can be piped straight in.
int decode(int argc, char** argv) {
  std::vector<uint8_t> bytes;
  if (argc >= 3) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) return fail(std::string("cannot read ") + argv[2], 2);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    std::stringstream text;
    text << std::cin.rdbuf();
    try {
      bytes = tool::fromHex(text.str());
    } catch (const JsonError& e) {
      return fail(e.what(), 2);
    }
  }
  const Bytes received = Bytes::copyOf(bytes);
  try {
    // A line is printed as soon as its frame is parsed, so a ProtoException from parsing the third
    // frame leaves two good lines on stdout and ends with code 1.
    for (const Frame& f : frames(received)) {
      AnyMessage m = parseFrame(f);
      Json line = Json::object();
      line["family"] = f.header.family;
      line["type"] = f.header.type;
      line["name"] = std::string(m.info().name);
      line["seq"] = f.header.seq;
      line["flags"] = f.header.flags;
      line["fields"] = tool::fieldsToJson(*m.get());
      // The indent of -1 keeps a frame on one line. With the default handler dump throws on
      // invalid UTF-8, which the catch below does not take; replace writes U+FFFD instead.
      std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
      std::cout.flush();
    }
  } catch (const ProtoException& e) {
    return fail(e.toString(), 1);
  }
  return 0;
}

// An absent key counts as 0. A negative number, fraction, string or null throws, and so does a
// value above max: flags of 65536 is refused here, where the caller's cast to 16 bits would turn
// it into 0.
uint64_t numberOr(const Json& line, const char* key, uint64_t max) {
  if (!line.contains(key)) return 0;
  const Json& j = line[key];
  if (!j.is_number_unsigned() || j.get<uint64_t>() > max) {
    throw JsonError(std::string("\"") + key + "\" must be an unsigned integer up to " +
                    std::to_string(max));
  }
  return j.get<uint64_t>();
}

// Writes each frame as its line is done and stops at the first bad line, so the frames of earlier
// lines stay in the output.
int encode(int argc, char** argv) {
  bool hex = false;
  const char* outPath = nullptr;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hex") {
      hex = true;
    } else if (!outPath) {
      outPath = argv[i];
    } else {
      return usage();
    }
  }
  std::ofstream file;
  // Opening empties an existing file before the first line is read.
  if (outPath) {
    file.open(outPath, std::ios::binary);
    if (!file) return fail(std::string("cannot write ") + outPath, 2);
  }
  std::ostream& out = outPath ? static_cast<std::ostream&>(file) : std::cout;

  std::string text;
  size_t lineNo = 0;
  while (std::getline(std::cin, text)) {
    ++lineNo;
    // Blank lines are skipped but counted, so the number in an error matches the input.
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    const std::string at = "line " + std::to_string(lineNo) + ": ";
    try {
      // The check runs during parsing, so a deep line is refused before its whole value is built.
      const Json line = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxJsonDepth) throw JsonError("JSON nested too deeply");
        return true;
      });
      if (!line.is_object()) throw JsonError("a line must be a JSON object");
      const MsgMeta& meta = metaOfLine(line);
      AnyMessage m = makeMessage(meta);
      tool::fieldsFromJson(line.value("fields", Json::object()), *m.get());
      const auto seq = static_cast<uint32_t>(numberOr(line, "seq", 0xFFFFFFFF));
      const auto flags = static_cast<uint16_t>(numberOr(line, "flags", 0xFFFF));
      const auto frame = encodeFrame(*m, seq, flags);
      if (hex) {
        out << tool::toHex(frame) << '\n';
      } else {
        out.write(reinterpret_cast<const char*>(frame.data()),
                  static_cast<std::streamsize>(frame.size()));
      }
    } catch (const ProtoException& e) {
      return fail(at + e.toString(), 1);
    } catch (const JsonError& e) {
      return fail(at + e.what(), 2);
    } catch (const Json::exception& e) {
      return fail(at + e.what(), 2);
    }
  }
  // Buffered bytes are pushed out now, so that a failed write shows in the stream state before the
  // exit code is chosen.
  out.flush();
  return out ? 0 : fail("write failed", 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "decode" && argc <= 3) return decode(argc, argv);
  if (command == "encode") return encode(argc, argv);
  return usage();
}
