// Which back end a connection's first request head goes to.
#include <gtest/gtest.h>

#include "dev_server/front_door.h"

namespace qv::tools {
namespace {

TEST(FrontDoorTest, OnlyAWebSocketUpgradeGoesToTheWebSocketServer) {
  struct Case {
    const char* head;
    bool webSocket;
  };
  for (const Case& c : {
           Case{"GET /v2 HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
                true},
           Case{"GET /v2 HTTP/1.1\r\nupgrade:  WebSocket \r\n\r\n", true},
           Case{"GET /v2 HTTP/1.1\r\nUpgrade: h2c, websocket\r\n\r\n", true},
           Case{"GET /api/terms HTTP/1.1\r\nHost: x\r\n\r\n", false},
           Case{"GET /v2 HTTP/1.1\r\nUpgrade: h2c\r\n\r\n", false},
           // Only header lines count, not the request line or a body.
           Case{"GET /upgrade:websocket HTTP/1.1\r\nHost: x\r\n\r\n", false},
           Case{"POST /a HTTP/1.1\r\nContent-Length: 18\r\n\r\nUpgrade: websocket", false},
           Case{"GET /v2 HTTP/1.1\r\nX-Upgrade: websocket\r\n\r\n", false},
       }) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(asksForWebSocket(c.head), c.webSocket);
  }
}

}  // namespace
}  // namespace qv::tools
