// STUN messages against the RFC 5769 test vectors.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include "stun.h"

namespace corvel::stun {
namespace {

// Drops everything that is not a hex digit and then takes the digits in pairs, so spacing and the
// joins between string literals do not matter. A lone last digit would be ignored.
Bytes hex(const std::string& s) {
  Bytes out;
  std::string clean;
  for (char c : s)
    if (isxdigit(static_cast<unsigned char>(c))) clean += c;
  for (size_t i = 0; i + 1 < clean.size(); i += 2)
    out.push_back(uint8_t(std::stoi(clean.substr(i, 2), nullptr, 16)));
  return out;
}

const std::string kPassword = "VOgYmcXo6WrTqBz/QlBxDz";
// A view of kPassword, which lives as long as the program, so the span may be kept.
std::span<const uint8_t> key() {
  return {reinterpret_cast<const uint8_t*>(kPassword.data()), kPassword.size()};
}

const Bytes kRequest =
    hex("00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
        "80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c 69 65 6e 74"
        "00 24 00 04 6e 00 01 ff 80 29 00 08 93 2f f9 b1 51 26 3b 36"
        "00 06 00 09 65 76 74 6a 3a 68 36 76 59 20 20 20"
        "00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2"
        "80 28 00 04 e5 7a 3b cf");
const Bytes kResponse =
    hex("01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
        "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
        "00 20 00 08 00 01 a1 47 e1 12 a6 43"
        "00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9 2a f9 ba 53 f0 6b e7 d7"
        "80 28 00 04 c0 7d 4c 96");

TEST(Stun, ReadsAndChecksTheSampleRequestAndResponse) {
  const auto req = parse(kRequest);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->type, kBindingRequest);
  EXPECT_TRUE(checkIntegrity(kRequest, key()));
  EXPECT_TRUE(checkFingerprint(kRequest));
  const std::string wrong = "wrong";
  EXPECT_FALSE(checkIntegrity(
      kRequest, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(wrong.data()), 5)));
  EXPECT_EQ(req->u32(kPriority), 0x6e0001ffu);
  EXPECT_EQ(req->u64(kIceControlled), 0x932ff9b151263b36u);
  EXPECT_EQ(std::string(req->find(kUsername)->value.begin(), req->find(kUsername)->value.end()),
            "evtj:h6vY");

  const auto resp = parse(kResponse);
  ASSERT_TRUE(resp);
  EXPECT_TRUE(checkIntegrity(kResponse, key()));
  EXPECT_TRUE(checkFingerprint(kResponse));
  // Port and address are stored XORed with the magic cookie 2112a442. Here a147 ^ 2112 = 8055,
  // which is 32853, and e112a643 ^ 2112a442 = c0000201, which is 192.0.2.1.
  const auto mapped = readXorAddress(resp->find(kXorMappedAddress)->value, resp->transaction);
  ASSERT_TRUE(mapped);
  const auto* in = reinterpret_cast<const sockaddr_in*>(&*mapped);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  EXPECT_EQ(std::string(text), "192.0.2.1");
  EXPECT_EQ(ntohs(in->sin_port), 32853);
  // Encoding the address again must give the same eight bytes, which checks the opposite direction
  // against the vector too.
  EXPECT_EQ(xorAddress(*mapped, resp->transaction), resp->find(kXorMappedAddress)->value);

  Bytes flipped = kRequest;
  // The header takes 20 bytes and the attribute header 4, so byte 30 is the seventh of the text
  // and its 'e' becomes 'd'. Both checks cover this byte, so both must fail.
  flipped[30] ^= 1;  // a byte of SOFTWARE
  EXPECT_FALSE(checkIntegrity(flipped, key()));
  EXPECT_FALSE(checkFingerprint(flipped));
}

TEST(Stun, WritesWhatItsPeerChecks) {
  Message m = *parse(kRequest);
  // The sample holds six attributes, the last two being integrity and fingerprint. They are cut
  // off because encode() appends its own, which brings the count back to six below.
  m.attributes.resize(4);  // without its integrity and fingerprint
  const Bytes out = encode(m, key(), true);
  // The vector pads with spaces, we pad with zeros: equal up to the padding.
  EXPECT_EQ(out.size(), kRequest.size());
  EXPECT_TRUE(checkIntegrity(out, key()));
  EXPECT_TRUE(checkFingerprint(out));
  const auto back = parse(out);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->attributes.size(), 6u);
  // Values are compared without padding: the username has 9 bytes and takes up 12, and the 3 extra
  // bytes are not part of its value.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(back->attributes[i].value, m.attributes[i].value);
  EXPECT_FALSE(checkIntegrity(encode(m, {}, true), key()));  // none written
}

TEST(Stun, RefusesWhatIsNoStunMessage) {
  // The first two inputs, of 0 and 19 bytes, are shorter than the 20-byte STUN header. The others
  // each change a single byte of the good request, so a refusal can be traced to that byte.
  const Bytes cases[] = {
      {},
      Bytes(19, 0),
      [] {  // wrong cookie
        Bytes b = kRequest;
        b[4] = 0;
        return b;
      }(),
      [] {  // length past the end
        Bytes b = kRequest;
        // The length goes from 0x58 to 0x5c, that is from 88 to 92, while 88 bytes follow the
        // header.
        b[3] += 4;
        return b;
      }(),
      [] {  // an attribute running past the end
        Bytes b = kRequest;
        // The fingerprint attribute fills the last 8 bytes, so this is the low byte of its length.
        // It now claims 64 bytes where 4 remain.
        b[b.size() - 5] = 0x40;
        return b;
      }(),
      [] {  // first two bits set: not STUN (RFC 7983)
        Bytes b = kRequest;
        b[0] = 0x80;
        return b;
      }(),
  };
  for (const Bytes& b : cases) EXPECT_FALSE(parse(b));
}

}  // namespace
}  // namespace corvel::stun
