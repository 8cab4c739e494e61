# The station target: <build>/station/ laid out as an operator's tool folder
# running on simulated drives, laid out at every build of the target (an
# upgrade over a station that ran, keeping its state). The
# program sits in the root (its folder is the tool root) with the libraries
# that the program and the libraries link (the framework libDrenvik.so, the
# mirror-data library libOsmerel.so and the FAT formatter libFanwold.so);
# each library loaded at run time lies where it is loaded from. Every file
# finds what it links through a run path relative to itself
# (station_runpath.cmake), so the tree runs wherever it is copied, without a
# search path and with the build folder gone. station_tree adds the
# configuration and the drive set (tests/support/station/station_tree.cpp).
add_executable(station_tree ${CMAKE_SOURCE_DIR}/tests/support/station/station_tree.cpp)
target_link_libraries(station_tree PRIVATE uiconfig drivewatch common platform)
target_compile_definitions(station_tree PRIVATE STATION_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data")

# "RDT test" ticked or cleared on the active parameter set as the Parameter
# page's Save writes it, for tests without a display.
add_executable(station_rdt_tick ${CMAKE_SOURCE_DIR}/tests/support/station/station_rdt_tick.cpp)
target_link_libraries(station_rdt_tick PRIVATE uiconfig common platform)

# The field-engineer password set or checked as the station writes it, for
# tests without a display.
add_executable(station_password ${CMAKE_SOURCE_DIR}/tests/support/station/station_password.cpp)
target_link_libraries(station_password PRIVATE uiconfig common platform)

# What a kept drive answers at its next power-on (IDENTIFY: model, serial,
# firmware, capacity), asked through the station's command set, for the
# tests that judge a flow by the drive it left.
add_executable(kept_drive_identify ${CMAKE_SOURCE_DIR}/tests/support/station/kept_drive_identify.cpp)
target_link_libraries(kept_drive_identify PRIVATE production drivewatch deviceio deviceio_sim common platform)
# A kept drive's NAND bad-block marks against its seeded factory-bad blocks,
# and blocks failed on it as in use, for the flow tests.
add_executable(kept_drive_marks ${CMAKE_SOURCE_DIR}/tests/support/station/kept_drive_marks.cpp)
target_link_libraries(kept_drive_marks PRIVATE drivewatch pindrel_model common platform)

set(STATION_DIR ${CMAKE_BINARY_DIR}/station CACHE INTERNAL "")
set(STATION_PORTS 8 CACHE STRING "Simulated drives of the station target")
set(STATION_DRIVE B17A-1x1x1x2 CACHE STRING "Example drive of the station target's simulated drives")

# target, folder below the station
set(_station_files
    Pelmora .
    PelmoraWx .
    Drenvik .
    Osmerel .
    Fanwold .
    Log vezi/Dll
    Bravik vezi/Dll
    JMFWUpdateDll vezi/Dll
    Quenrid vezi/Dll
    Sorveth public/DLL/Release/ThreadManage
    Tessoly public/DLL/Release/Tessoly
    Communicate public/DLL/Release/Communicate
    Abrunel public/DLL/Release
    VaqGUID public/DLL/Release/VaqGUID
    RamPindrel public/Pindrel
    Pindrel_d public/Pindrel
    Lurbant public/dll/release/scan
    Grimpell public/dll/release/scan
    Fennaly public/dll/release/scan
    Harnoce public/dll/release/scan
    Ulvaste public/dll/release/scan
    Miradel public/DLL/Release/Miradel
    Kelpway public/DLL/Release
    Cestrow ssd/Dll
    remote-ctl tools)
# The layout is a script of its own (lay_out_station.sh <folder> [--shipped]
# [station_tree options]), so that a test can lay out a station of its own
# where the built one is not to be touched. A lay-out over a station that
# ran is an upgrade (station_tree.cpp): the files the station or the operator
# changed stay (the parameter sets with their serial counters, the settings,
# the password, the integrity lists' entries for them), the shipped files it
# left as shipped are replaced, and where both changed the new shipped one is
# laid beside and named. The program and its libraries are always replaced.
# --shipped lays the configuration out as shipped on purpose. Neither ever
# deletes the production records that runs left in the tree: the reports
# below moved/ (the shipped MOVE_LOG_PATH) and the logs below log/ and
# UI_3/log/ (the drive watcher's and the library log's, the ports' logs, the
# production summaries, the console) stay as they are, and so do the kept
# drives below sim/kept/.
set(_layout "#!/bin/sh\n# Lays the station out in the folder named, over what is there as an\n# upgrade, or with --shipped as shipped; the records of earlier runs\n# (moved/, log/, UI_3/log/) and the kept drives (sim/kept/) are kept either way; made by CMake.\nset -e\nd=$1\nshift\n")
string(APPEND _layout "if [ \"$1\" = --shipped ]; then\n  shift\n"
       "  echo \"lay-out --shipped: the parameter sets with their serial counters, the settings and the password go back to as shipped\"\n"
       "  echo \"lay-out --shipped: kept: the production records (moved/, log/, UI_3/log/), the kept drives (sim/kept/) and the record of the serials given (UI_3/log/GivenSerials.txt): a batch that would give one again is refused\"\n"
       "  if [ -d \"$d\" ] && [ ! -L \"$d\" ]; then\n"
       "    find \"$d\" -mindepth 1 -maxdepth 1 ! -iname moved ! -iname log ! -name UI_3 ! -name sim -exec rm -rf {} +\n"
       "    [ ! -d \"$d/sim\" ] || find \"$d/sim\" -mindepth 1 -maxdepth 1 ! -name kept -exec rm -rf {} +\n"
       "    [ ! -d \"$d/UI_3\" ] || find \"$d/UI_3\" -mindepth 1 -maxdepth 1 ! -iname log -exec rm -rf {} +\n"
       "  fi\nfi\n"
       "[ ! -L \"$d\" ] || rm -f \"$d\"\n"
       "\"$<TARGET_FILE:station_tree>\" \"$d\" --ports ${STATION_PORTS} --drive ${STATION_DRIVE} \"$@\"\n")
set(_station_depends station_tree)
list(LENGTH _station_files _n)
math(EXPR _last "${_n} - 1")
foreach(i RANGE 0 ${_last} 2)
  math(EXPR j "${i} + 1")
  list(GET _station_files ${i} _target)
  list(GET _station_files ${j} _folder)
  # Libraries other work has not built yet are left out.
  if(TARGET ${_target})
    list(APPEND _station_depends ${_target})
    string(APPEND _layout "mkdir -p \"$d/${_folder}\"\n"
           "cp \"$<TARGET_FILE:${_target}>\" \"$d/${_folder}/\"\n"
           "\"${CMAKE_COMMAND}\" -DSTATION=\"$d\" -DFILE=\"$d/${_folder}/$<TARGET_FILE_NAME:${_target}>\" "
           "-P \"${CMAKE_CURRENT_LIST_DIR}/station_runpath.cmake\"\n")
  endif()
endforeach()
set(STATION_LAYOUT_SCRIPT ${CMAKE_BINARY_DIR}/lay_out_station.sh CACHE INTERNAL "")
file(GENERATE OUTPUT ${STATION_LAYOUT_SCRIPT} CONTENT "${_layout}")

add_custom_target(station
  COMMAND sh ${STATION_LAYOUT_SCRIPT} ${STATION_DIR}
  COMMENT "Laying out ${STATION_DIR}"
  VERBATIM)
add_dependencies(station ${_station_depends})

# The main job on the built station (label mainjob).
option(STATION_MAIN_JOB_TEST "Run the main job on the built station as a test" ON)
if(STATION_MAIN_JOB_TEST)
  # The jobs keep their temporary configuration copies in a folder of this
  # build's own, apart from those of another build tree's jobs.
  set(_main_job_env "BUILD_DIR=${CMAKE_BINARY_DIR};JOBS=2;STATION_TEMP_DIR=${CMAKE_BINARY_DIR}/station-temp")
  # Each job runs on a station laid out for it alone (tests/support/station/
  # on_own_station.sh, STATION_TREE), so that the jobs run beside each other and the other
  # tests: the built station is never written while the tests run. They
  # start early (high costs) and count as one core each: ctest keeps no
  # cores back for a test that asks for several, which then waits until the
  # end.
  set(_on_own_station bash ${CMAKE_SOURCE_DIR}/tests/support/station/on_own_station.sh ${STATION_LAYOUT_SCRIPT})
  # Every port passed with the factory-bad blocks its drive was seeded with
  # counted in its end line, and the stage's report (K2.csv) holds a passed
  # row with its bad blocks for each.
  add_test(NAME MainJob.EightPortsPass
           COMMAND ${_on_own_station} sh -c "out=$(bash ${CMAKE_SOURCE_DIR}/scripts/main-job.sh --no-build) || { echo \"$out\"; exit 1; }; \
echo \"$out\"; b=$(echo \"$out\" | grep -cE '^port [1-8] end: .*RB\\(P/E/R\\):[1-9][0-9]*\\+'); \
echo \"end lines with factory-bad blocks: $b\"; [ \"$b\" -eq 8 ] || exit 1; \
n=$(cat \"$STATION_TREE\"/moved/log/*/*_K2.csv | grep -cE ',[1-9][0-9]*,PASS,'); echo \"K2 report: $n passed rows with bad blocks\"; [ \"$n\" -eq 8 ]")
  # Exit 1, and the third port's result a failure with its error code.
  add_test(NAME MainJob.FailingDriveFailsItsPort
           COMMAND ${_on_own_station} sh -c "out=$(bash ${CMAKE_SOURCE_DIR}/scripts/main-job.sh --no-build --ports 4 --failing 3); rc=$?; \
echo \"$out\"; [ $rc -eq 1 ] && echo \"$out\" | grep -Eq 'port 3 (step|result): .*FAIL' && \
echo \"$out\" | grep -Eq 'port 3 end: [^|]*\\[[1-9][0-9]*\\]'")
  # Every supported example part (drivewatch/ExampleDrives.h) on a full page
  # of 24 drives, each with its own seeded defects: every port passes at the
  # capacity the part's set configures (tests/support/station/
  # full_page_job_test.sh). One test a part, so that they run side by side.
  # Label full-page: a whole program that the sanitizer lanes would only
  # repeat, slowly (scripts/test.sh leaves it out of the ASan lane).
  foreach(_part B17A-1x1x1x2 N18A-2x2x2x4 B27A-4x2x2x2 N18A-4x2-gap)
    add_test(NAME MainJob.FullPage.${_part}
             COMMAND ${_on_own_station} bash ${CMAKE_SOURCE_DIR}/tests/support/station/full_page_job_test.sh ${_part})
    set_tests_properties(MainJob.FullPage.${_part} PROPERTIES LABELS "mainjob;full-page" TIMEOUT 600 COST 800
                         ENVIRONMENT "${_main_job_env}")
  endforeach()
  # The station copied elsewhere runs with the build and source trees out of
  # reach: run paths relative to each file, every library found, the main
  # job passed (tests/support/station/tree_copy_test.sh).
  add_test(NAME MainJob.CopyRunsWithoutTheBuild
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/station/tree_copy_test.sh ${STATION_DIR}
                   ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(MainJob.CopyRunsWithoutTheBuild PROPERTIES LABELS "mainjob" TIMEOUT 600 COST 800)
  # Every drive of a mixed set accounted for, failures explained, station
  # faults refused at the start, on a copy of the station elsewhere.
  add_test(NAME MainJob.EveryDriveAccounted
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/station/accounted_job_test.sh ${STATION_DIR})
  set_tests_properties(MainJob.EveryDriveAccounted PROPERTIES LABELS "mainjob;threads" TIMEOUT 600 COST 800)
  # SIGINT while four ports run: each ends stopped by the operator, counted apart from the failures.
  add_test(NAME MainJob.OperatorStopCountedApart
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/station/stop_job_test.sh ${STATION_DIR})
  set_tests_properties(MainJob.OperatorStopCountedApart PROPERTIES LABELS "mainjob;threads" TIMEOUT 300 COST 800)
  # The drives are built to the capacity the station is configured for.
  add_test(NAME MainJob.BuiltToTheConfiguredCapacity
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/station/capacity_job_test.sh ${STATION_DIR})
  set_tests_properties(MainJob.BuiltToTheConfiguredCapacity PROPERTIES LABELS "mainjob;threads" TIMEOUT 300 COST 800)
  # --no-build runs a tree without its build as it stands; a new lay-out
  # keeps the reports and logs of earlier runs.
  add_test(NAME MainJob.NoBuildRunsTheTreeAsItStands
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/station/no_build_test.sh ${STATION_DIR}
                   ${STATION_LAYOUT_SCRIPT} ${CMAKE_SOURCE_DIR})
  # A lay-out over a station that ran keeps its state: serials, settings,
  # password, a start the integrity check allows; a shipped file that changed
  # where the station's did is laid beside (tests/support/station/upgrade_test.sh).
  add_test(NAME MainJob.UpgradeKeepsTheStationsState
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/station/upgrade_test.sh ${STATION_LAYOUT_SCRIPT}
                   $<TARGET_FILE:station_password> ${STATION_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(MainJob.UpgradeKeepsTheStationsState PROPERTIES LABELS "mainjob;threads" TIMEOUT 600 COST 800)
  # The disk images of a killed run go at the station's next start, those
  # of another station's run stay.
  add_test(NAME MainJob.KilledRunsImagesGoAtNextStart
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/station/killed_run_test.sh ${STATION_DIR})
  # No serial given twice by batches that end, are stopped, killed, run one
  # port alone or run after another set was active (serial_roads_test.sh).
  add_test(NAME MainJob.NoSerialGivenTwice
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/station/serial_roads_test.sh ${STATION_DIR}
                   ${STATION_LAYOUT_SCRIPT})
  set_tests_properties(MainJob.NoBuildRunsTheTreeAsItStands MainJob.KilledRunsImagesGoAtNextStart
                       MainJob.NoSerialGivenTwice PROPERTIES LABELS "mainjob" TIMEOUT 600 COST 500)
  add_dependencies(threaded_tests station station_password kept_drive_identify)
  set_tests_properties(MainJob.EightPortsPass PROPERTIES LABELS "mainjob;threads" TIMEOUT 600 COST 800
                       ENVIRONMENT "${_main_job_env}")
  set_tests_properties(MainJob.FailingDriveFailsItsPort PROPERTIES
                       LABELS "mainjob;threads" TIMEOUT 600 COST 800 ENVIRONMENT "${_main_job_env}")
  # Starts refused before they harm the station, each on a copy of it: a
  # second program, a parameter file that is missing or no file, bad drive
  # sets (tests/support/station/start_test.sh).
  foreach(_case second-instance missing-param drive-sets)
    add_test(NAME MainJob.StartRefused.${_case}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/station/start_test.sh ${STATION_DIR} ${_case})
    set_tests_properties(MainJob.StartRefused.${_case} PROPERTIES LABELS "mainjob" TIMEOUT 300)
  endforeach()
  # Drives behind USB bridge chips: prepared on arrival, programmed in the
  # bridge step; the second one's bridge refuses the serial number, which
  # fails that port alone (tests/support/station/bridge-job.sh).
  add_test(NAME MainJob.BridgeChipsProgrammed
           COMMAND ${_on_own_station} sh -c "bash ${CMAKE_SOURCE_DIR}/tests/support/station/bridge-job.sh \"$STATION_TREE\"")
  set_tests_properties(MainJob.BridgeChipsProgrammed PROPERTIES LABELS "mainjob;threads" TIMEOUT 600 COST 800
                       ENVIRONMENT "${_main_job_env}")
  # The same job on the display backend under Xvfb: every port passed and its
  # tile shows green in the screenshot (left in the build folder).
  # Each test runs on a screen of its own, which no test beside it can take.
  find_program(STATION_XVFB Xvfb)
  find_program(STATION_XAUTH xauth)
  if(STATION_XVFB AND STATION_XAUTH)
    set(STATION_OWN_DISPLAY bash ${CMAKE_SOURCE_DIR}/scripts/own-display.sh)
  endif()
  if(STATION_HAVE_WX AND STATION_OWN_DISPLAY)
    add_test(NAME MainJob.WxEightGreenTiles
             COMMAND ${_on_own_station} sh -c "out=$(bash ${CMAKE_SOURCE_DIR}/scripts/main-job.sh --no-build --wx); rc=$?; \
echo \"$out\"; [ $rc -eq 0 ] && echo \"$out\" | grep -q 'main job: screenshot .*, 8 of 8 tiles green'")
    set_tests_properties(MainJob.WxEightGreenTiles PROPERTIES LABELS "mainjob;xvfb" TIMEOUT 600 COST 800
                         ENVIRONMENT "${_main_job_env}")
    # The operator's way, with real X clicks (xdotool): Start turns the eight
    # tiles green, a tab and the Password dialog answer, SIGTERM ends the
    # program with the dialog open; the screenshot is left in the build folder.
    find_program(STATION_XDOTOOL xdotool)
    if(STATION_XDOTOOL)
      add_test(NAME MainJob.WxClickStart
               COMMAND ${STATION_OWN_DISPLAY}
                       bash ${CMAKE_SOURCE_DIR}/tests/support/station/wx_click_test.sh ${STATION_DIR}
                       ${CMAKE_BINARY_DIR}/wx-click-start.png)
      # The tests on copies of the station under Xvfb mostly wait for the
      # program's windows: high costs, so that they start among the first
      # and run beside the short tests instead of after them.
      set_tests_properties(MainJob.WxClickStart PROPERTIES LABELS "mainjob;xvfb" TIMEOUT 300 COST 850)
      # The same under a window manager (openbox: framed, placed and focused
      # windows); skipped where it is not installed.
      add_test(NAME MainJob.WxClickStartWm
               COMMAND ${STATION_OWN_DISPLAY}
                       bash ${CMAKE_SOURCE_DIR}/tests/support/station/wx_click_test.sh ${STATION_DIR}
                       ${CMAKE_BINARY_DIR}/wx-click-start-wm.png openbox)
      set_tests_properties(MainJob.WxClickStartWm PROPERTIES LABELS "mainjob;xvfb" TIMEOUT 300 COST 850
                           SKIP_RETURN_CODE 77)
      # The operator's walk through every tab and window, each step judged by
      # its effect, at 8 and 24 ports; screenshots in operator-walk-<ports>/.
      foreach(_walk_ports 8 24)
        add_test(NAME OperatorWalk.Ports${_walk_ports}
                 COMMAND ${STATION_OWN_DISPLAY}
                         bash ${CMAKE_SOURCE_DIR}/tests/support/station/operator_walk.sh ${STATION_DIR}
                         ${_walk_ports} ${CMAKE_BINARY_DIR}/operator-walk-${_walk_ports})
        # Two cores each: they start with the drives' production, before
        # any short test takes a core. A walk takes six to ten minutes on a
        # machine loaded three times over; its deadline leaves room above that.
        set_tests_properties(OperatorWalk.Ports${_walk_ports} PROPERTIES LABELS "operator-walk;xvfb" TIMEOUT 1200
                             PROCESSORS 2 COST 950 SKIP_RETURN_CODE 77)
      endforeach()
    endif()
  endif()
endif()

# The layout's own check runs in the operator program's tests, on a fresh
# layout and on the built station.
if(TARGET test_uimain)
  add_dependencies(test_uimain station_tree station)
  target_compile_definitions(test_uimain PRIVATE STATION_TREE_TOOL="$<TARGET_FILE:station_tree>"
                             STATION_LAID_OUT_DIR="${STATION_DIR}")
endif()

# The production flows an engineer chooses with --flow, each on two drives of
# every supported example part, each judged by what it leaves
# (tests/support/station/flow_job_test.sh); label flows. choice-stays: a
# choice stays the station's and keeps its integrity lists true (one part:
# the choice is the station's, not the drive's).
if(STATION_MAIN_JOB_TEST)
  set(STATION_FLOW_TESTS normal rdt spi-rdt qc upgrade boot-test replace-fly-code update scan-no-original-bad
      scan-rdt-bad scan-runtime-bad erase simulation)
  set(_flow_cases choice-stays|B17A-1x1x1x2)
  foreach(_flow ${STATION_FLOW_TESTS})
    foreach(_part B17A-1x1x1x2 N18A-2x2x2x4 B27A-4x2x2x2 N18A-4x2-gap)
      list(APPEND _flow_cases ${_flow}|${_part})
    endforeach()
  endforeach()
  foreach(_case ${_flow_cases})
    string(REPLACE "|" ";" _case ${_case})
    list(GET _case 0 _flow)
    list(GET _case 1 _part)
    add_test(NAME MainJob.Flow.${_flow}.${_part}
             COMMAND ${_on_own_station} bash ${CMAKE_SOURCE_DIR}/tests/support/station/flow_job_test.sh
                     ${_flow} ${_part})
    set_tests_properties(MainJob.Flow.${_flow}.${_part} PROPERTIES LABELS "mainjob;flows" TIMEOUT 600 COST 600
                         ENVIRONMENT "${_main_job_env};KEPT_DRIVE_IDENTIFY=$<TARGET_FILE:kept_drive_identify>;KEPT_DRIVE_MARKS=$<TARGET_FILE:kept_drive_marks>")
  endforeach()
  # The RDT test from the Parameter page: "RDT test" ticked and saved, the
  # rest as shipped, then Start (tests/support/station/page_rdt_test.sh).
  foreach(_part B17A-1x1x1x2 B27A-4x2x2x2)
    add_test(NAME MainJob.PageRdtTest.${_part}
             COMMAND ${_on_own_station} bash ${CMAKE_SOURCE_DIR}/tests/support/station/page_rdt_test.sh
                     $<TARGET_FILE:station_rdt_tick> ${_part})
    set_tests_properties(MainJob.PageRdtTest.${_part} PROPERTIES LABELS "mainjob;flows" TIMEOUT 600 COST 600
                         ENVIRONMENT "${_main_job_env}")
  endforeach()
  # Kept drives (tests/support/station/kept_job_test.sh): produced in one job,
  # produced in the next after a new lay-out; fresh drives refused by the
  # flows that need produced or RDT-tested ones. Label flows.
  foreach(_case road:B17A-1x1x1x2 road:N18A-2x2x2x4 refusals:B17A-1x1x1x2)
    string(REPLACE ":" ";" _pair ${_case})
    list(GET _pair 0 _what)
    list(GET _pair 1 _part)
    add_test(NAME MainJob.Kept.${_what}.${_part}
             COMMAND ${_on_own_station} bash ${CMAKE_SOURCE_DIR}/tests/support/station/kept_job_test.sh
                     ${STATION_LAYOUT_SCRIPT} ${_part} ${_what})
    set_tests_properties(MainJob.Kept.${_what}.${_part} PROPERTIES LABELS "mainjob;flows" TIMEOUT 600 COST 600
                         ENVIRONMENT "${_main_job_env}")
  endforeach()
endif()
