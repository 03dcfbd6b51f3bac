# The conversations, games, documents and mute clients on the connection,
# and the fake community that answers their requests in tests.

qv_add_library(qv_v2_conv_clients
  SOURCES
    conv_client.cpp
    conv_records.cpp
    docs_client.cpp
    games_client.cpp
    mute_client.cpp
  LIBS qv_v2_core qv_conversations_port qv_feature_api qv_account_docs_port qv_proto_v2
       QCoro6::Core
  PRIVATE_LIBS qv_app_core)

# Qt-free: plugs into the fake server's handler table as well as into tests.
qv_add_library(qv_conv_fake_community
  SOURCES testing/conv_fake_community.cpp
  LIBS qv_v2_core qv_proto_v2 nlohmann_json::nlohmann_json)

qv_add_test(qv_v2_conv_clients_tests
  SOURCES
    tests/conv_client_test.cpp
    tests/conv_records_test.cpp
    tests/games_client_test.cpp
    tests/docs_mute_client_test.cpp
  LIBS qv_v2_conv_clients qv_conv_fake_community qv_v2_testing)
