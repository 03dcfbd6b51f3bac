# The clients over a real connection to the fake community server, with the
# fake communities answering through its handler table.
qv_add_test(qv_v2_clients_e2e_tests QT
  SOURCES
    tests/e2e_conv_test.cpp
    tests/e2e_safety_test.cpp
  LIBS qv_v2_conv_clients qv_v2_safety qv_fake_server_community qv_fake_server qv_v2_client)
