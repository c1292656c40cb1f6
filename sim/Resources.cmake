# The simulated PC's resources: the host executable's string table, generated from the host's own .rc source.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RcStrings.cmake)
norvane_rc_strings(TARGET norvane_sim RC ${CMAKE_CURRENT_LIST_DIR}/../host/app/Strings.rc NAME nv::sim::kHostStringTable)
