# Precompiled headers (g++): every target that includes Qt, GoogleTest or
# both reuses one PCH of the headers nearly all of them include, picked by
# what the target links (its tier), so each PCH is built once per tree.
#
# g++ checks a PCH against each use: macros it was built with must be
# defined alike (so an owner carries only the definitions every user of its
# tier has), and -fPIC/-fPIE must match; a mismatch only costs the parse
# (-Winvalid-pch says so). A g++ PCH differs from one build to the next, so
# ccache misses every unit that uses one in a new tree: AUTO turns PCHs on
# only where no compiler cache is in use (cold and CI builds).
set(QV_PCH AUTO CACHE STRING "Precompiled common headers: AUTO (on when not using ccache), ON or OFF")
if(QV_PCH STREQUAL "AUTO")
  # Decided once per tree, so that a later re-run of CMake from a shell
  # without CCACHE_DISABLE does not rebuild every unit.
  if(NOT DEFINED CACHE{QV_PCH_AUTO})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND (NOT CMAKE_CXX_COMPILER_LAUNCHER OR "$ENV{CCACHE_DISABLE}"))
      set(QV_PCH_AUTO ON CACHE INTERNAL "")
    else()
      set(QV_PCH_AUTO OFF CACHE INTERNAL "")
    endif()
  endif()
  set(QV_USE_PCH ${QV_PCH_AUTO})
else()
  set(QV_USE_PCH ${QV_PCH})
endif()
if(QV_USE_PCH)
  # pkg-config brings -pthread or -D_REENTRANT to the users of RtAudio,
  # PulseAudio and GStreamer; a PCH holds _REENTRANT as it was built, so
  # every unit defines it (it changes nothing else with glibc).
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-pthread>)
endif()

set(QV_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <deque>
  <functional> <map> <memory> <mutex> <optional> <set> <span> <stdexcept>
  <string> <string_view> <thread> <utility> <variant> <vector>)
set(QV_PCH_QT
  <QByteArray> <QCoreApplication> <QDir> <QObject> <QPointer> <QString>
  <QTimer> <QUrl> <QCoroTask> <nlohmann/json.hpp>)
set(QV_PCH_WIDGETS
  <QApplication> <QHBoxLayout> <QImage> <QLabel> <QPainter> <QPainterPath>
  <QPushButton> <QScrollArea> <QVBoxLayout> <QWidget>)
set(QV_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)

# qv_pch_owner(name LINKS targets... INCLUDES_OF targets... HEADERS ...)
# LINKS brings the definitions and options of every user of the tier;
# INCLUDES_OF only the include folders.
function(qv_pch_owner name)
  cmake_parse_arguments(A "" "" "LINKS;INCLUDES_OF;HEADERS" ${ARGN})
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_owner.cpp)
  target_link_libraries(${name} PRIVATE ${A_LINKS})
  foreach(dep IN LISTS A_INCLUDES_OF)
    target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_precompile_headers(${name} PRIVATE ${A_HEADERS})
endfunction()

function(qv_define_pch_owners)
  set(json nlohmann_json::nlohmann_json)
  qv_pch_owner(qv_pch_gtest LINKS GTest::gmock HEADERS ${QV_PCH_STD} ${QV_PCH_GTEST})
  # Test executables without Qt are position-independent executables.
  set_target_properties(qv_pch_gtest PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(qv_pch_gtest PRIVATE -fPIE)
  if(NOT TARGET Qt6::Widgets)
    return()
  endif()
  set(qt_includes QCoro6::Core ${json})
  qv_pch_owner(qv_pch_qt LINKS Qt6::Core INCLUDES_OF ${qt_includes}
    HEADERS ${QV_PCH_STD} ${QV_PCH_QT})
  qv_pch_owner(qv_pch_widgets LINKS Qt6::Widgets INCLUDES_OF ${qt_includes}
    HEADERS ${QV_PCH_STD} ${QV_PCH_QT} ${QV_PCH_WIDGETS})
  qv_pch_owner(qv_pch_qt_gtest LINKS Qt6::Core GTest::gmock INCLUDES_OF ${qt_includes}
    HEADERS ${QV_PCH_STD} ${QV_PCH_QT} ${QV_PCH_GTEST})
  qv_pch_owner(qv_pch_widgets_gtest LINKS Qt6::Widgets GTest::gmock INCLUDES_OF ${qt_includes}
    HEADERS ${QV_PCH_STD} ${QV_PCH_QT} ${QV_PCH_WIDGETS} ${QV_PCH_GTEST})
endfunction()

# Every target a target links, directly or through others.
function(qv_link_closure target out)
  set(seen)
  set(queue ${target})
  list(LENGTH queue left)
  while(left GREATER 0)
    list(POP_FRONT queue t)
    list(LENGTH queue left)
    if(t IN_LIST seen)
      continue()
    endif()
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(real ${t} ALIASED_TARGET)
    if(real)
      set(t ${real})
    endif()
    list(APPEND seen ${t})
    qv_target_links(${t} links)
    foreach(l IN LISTS links)
      if(NOT l MATCHES "^\\$<")
        list(APPEND queue ${l})
      endif()
    endforeach()
    list(LENGTH queue left)
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Called once every target exists: each target of the tree with C++ sources
# reuses the PCH of its tier. Sanitizer and -O0 targets are left alone:
# their flags define or drop macros the PCH was built with.
function(qv_apply_pch)
  if(NOT QV_USE_PCH)
    return()
  endif()
  qv_define_pch_owners()
  qv_collect_targets(${PROJECT_SOURCE_DIR} all)
  foreach(t IN LISTS all)
    if(t MATCHES "^qv_pch_")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    if(NOT sources)
      continue()
    endif()
    qv_link_closure(${t} closure)
    set(options)
    foreach(l IN LISTS closure)
      get_target_property(o ${l} INTERFACE_COMPILE_OPTIONS)
      if(o)
        list(APPEND options ${o})
      endif()
    endforeach()
    get_target_property(o ${t} COMPILE_OPTIONS)
    if(o)
      list(APPEND options ${o})
    endif()
    if(options MATCHES "sanitize|-O0")
      continue()
    endif()
    set(gtest FALSE)
    if("GTest::gtest" IN_LIST closure OR "GTest::gmock" IN_LIST closure)
      set(gtest TRUE)
    endif()
    if("Qt6::Widgets" IN_LIST closure)
      set(owner qv_pch_widgets)
    elseif("Qt6::Core" IN_LIST closure)
      set(owner qv_pch_qt)
    elseif(gtest AND type STREQUAL "EXECUTABLE")
      set(owner qv_pch_gtest)
    else()
      continue()
    endif()
    if(gtest AND NOT owner STREQUAL "qv_pch_gtest")
      set(owner ${owner}_gtest)
    endif()
    if(TARGET ${owner})
      target_precompile_headers(${t} REUSE_FROM ${owner})
    endif()
  endforeach()
endfunction()
