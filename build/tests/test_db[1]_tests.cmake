set(  test_db_TESTS)
