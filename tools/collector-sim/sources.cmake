# The simulated collector's portable core (the state machine in its rooms:
# the line and its faults, the dock, the sessions, the counts; its records
# and its options): the library of this folder, and the fuzz targets' build,
# which compiles it with its own instrumentation.
set(COLLECTOR_SIM_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/collector_sim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_dock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_stats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_options.cpp)
