set(  test_app_TESTS)
