# The test support's sources, shared by the suite's library and the fuzz build's copy of it.
# The suite adds test_main.cpp, its gtest main; the fuzz targets bring their own mains.
set(zel_test_support_sources
    ${CMAKE_CURRENT_LIST_DIR}/fake_public_file_platform.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fault_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fault_key_store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/home_driver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/identity_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mutation_sweep.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reseal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/review_panel_driver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transfer_fixture.cpp)
