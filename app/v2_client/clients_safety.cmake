# Safety on the server connection: the safety requests with the terms
# fetcher, the abuse-report outbox with its sealing, and the block list.
qv_add_library(qv_v2_safety
  SOURCES
    block_service.cpp
    report_draft.cpp
    report_sealer.cpp
    report_service.cpp
    safety_api.cpp
    safety_api_exception.cpp
  LIBS qv_v2_client qv_app_persistence qv_app_core qv_base_qt nlohmann_json::nlohmann_json
  PRIVATE_LIBS OpenSSL::Crypto)

# A fake community's answers to the safety requests, for tests and the fake
# server.
qv_add_library(qv_v2_safety_fake_community
  SOURCES testing/safety_fake_community.cpp
  LIBS qv_v2_client qv_proto_v2)

qv_add_test(qv_v2_safety_tests QT
  SOURCES
    tests/safety_api_test.cpp
    tests/report_sealer_test.cpp
    tests/report_service_test.cpp
    tests/block_service_test.cpp
  LIBS qv_v2_safety qv_v2_safety_fake_community qv_v2_testing qv_fake_origin)

# The report submitter of the conversations layer (in its own folder): sends
# reports about a conversation over HTTP and the rest through the safety
# requests.
qv_add_library(qv_conversation_reporting
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/../main/features/conversations/conversation_reporting_safety_api.cpp
  LIBS qv_v2_safety qv_app_http
  PRIVATE_LIBS nlohmann_json::nlohmann_json)

qv_add_test(qv_conversation_reporting_tests QT
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/../main/features/conversations/tests/conversation_reporting_safety_api_test.cpp
  LIBS qv_conversation_reporting qv_v2_safety_fake_community qv_v2_testing qv_fake_origin)
