# How the project's own targets are built: the strict warnings, and the layers.

# CI builds (CI=true) turn every warning of the strict targets into an error.
if("$ENV{CI}" STREQUAL "true")
  set(zarvelon_werror_default ON)
else()
  set(zarvelon_werror_default OFF)
endif()
option(ZARVELON_WERROR "Warnings of the strict targets are errors" ${zarvelon_werror_default})

# Conversions that may change a value are warned about in the project's own code. Third-party
# headers arrive through imported targets as SYSTEM headers, so they stay quiet.
function(zarvelon_strict target)
  target_compile_options(${target} PRIVATE -Wconversion -Wsign-conversion $<$<BOOL:${ZARVELON_WERROR}>:-Werror>)
endfunction()

# zarvelon_offer_headers(<target> PUBLIC|PRIVATE <header>...)
#
# Offers headers of the current folder to <target> (and with PUBLIC to what links it) from an
# include folder of the target's own, as links named <module>/<header>, the module being the
# folder below src/. Only what links the target sees them, so an include against the
# direction of the layers fails to compile instead of compiling and perhaps linking by luck.
function(zarvelon_offer_headers target scope)
  if(NOT ARGN)
    return()
  endif()
  file(RELATIVE_PATH module ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(TOLOWER ${scope} kind)
  set(root ${PROJECT_BINARY_DIR}/headers/${kind}/${target})
  # Several folders may offer headers to one target: each clears only its own module's links.
  file(REMOVE_RECURSE ${root}/${module})
  file(MAKE_DIRECTORY ${root}/${module})
  foreach(header IN LISTS ARGN)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${name} ${root}/${module}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# zarvelon_layer(<target> SOURCES <file>... HEADERS <file>... [INTERNAL <file>...]
#                [PUBLIC <target>...] [PRIVATE <target>...])
#
# One layer (of the core or of the window's side): a static library with strict warnings whose HEADERS only the
# targets that link it can include, and whose INTERNAL headers only the layer itself.
function(zarvelon_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;HEADERS;INTERNAL;PUBLIC;PRIVATE")
  add_library(${target} STATIC ${arg_SOURCES} ${arg_HEADERS} ${arg_INTERNAL})
  zarvelon_offer_headers(${target} PUBLIC ${arg_HEADERS})
  zarvelon_offer_headers(${target} PRIVATE ${arg_INTERNAL})
  target_link_libraries(${target} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  zarvelon_strict(${target})
endfunction()
