# Link lines for tests/layers_test.sh: each but the last breaks the rule.
target_link_libraries(velmar_base PUBLIC velmar_app)
target_link_libraries(velmar_sales PUBLIC
  velmar_db velmar_sqlite)
target_link_libraries(velmar_db PUBLIC velmar_platform velmar_sqlite)
target_link_libraries(velmar_account PUBLIC velmar_sales)
target_link_libraries(velmar_db PUBLIC velmar_platform PRIVATE velmar_sqlite)
