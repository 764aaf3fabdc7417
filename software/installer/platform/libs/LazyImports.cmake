# Writes the assembly that lets an executable call the desktop's libraries without the dynamic
# loader mapping them at start-up (cmake -P, x86-64):
#   -DEXECUTABLE=<the same program linked directly against the libraries>
#   -DLIBRARIES=<the libraries' link files (libcairo.so ...), in load order>
#   -DOUTPUT=<file.S>
# For every function EXECUTABLE imports from one of LIBRARIES, the file defines a hidden symbol
# of that name which jumps through a slot. Each slot first points at a stub that calls
# zelvon_lazy_resolve_all (every library opened, every slot filled, or the process ends with the
# reason), so a call made before the libraries are loaded still lands in the right function.
# The table zelvon_lazy_imports tells the loader what to open and look up (see
# platform/libs/DesktopLibraries.cpp). The code is the template LazySlots.S.in; this script
# only lists the names and fills the template's @TRAMPOLINES@, @STUBS@, @SLOTS@ and tables.
# An imported data object cannot go through a slot and fails the build.
foreach(var EXECUTABLE LIBRARIES OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "LazyImports.cmake: -D${var}= is missing")
  endif()
endforeach()

find_program(NM nm REQUIRED)
find_program(OBJDUMP objdump REQUIRED)

function(symbols file options out)
  execute_process(COMMAND "${NM}" -D ${options} "${file}" OUTPUT_VARIABLE text
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "LazyImports.cmake: nm failed on ${file}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The names the executable imports.
symbols("${EXECUTABLE}" "--undefined-only" lines)
set(imported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *U ([^@ ]+)")
    list(APPEND imported "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(sonames "")
set(library_index 0)
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND "${OBJDUMP}" -p "${library}" OUTPUT_VARIABLE header)
  if(NOT header MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "LazyImports.cmake: ${library} has no SONAME")
  endif()
  list(APPEND sonames "${CMAKE_MATCH_1}")
  symbols("${library}" "--defined-only" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ ([A-Za-z]) ([^@ ]+)")
      set("defined_${library_index}_${CMAKE_MATCH_2}" "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  math(EXPR library_index "${library_index} + 1")
endforeach()
list(LENGTH sonames library_count)
math(EXPR last_library "${library_count} - 1")

# Each imported name goes to the first library in load order that defines it.
set(names "")
set(owners "")
list(REMOVE_DUPLICATES imported)
foreach(name IN LISTS imported)
  foreach(index RANGE ${last_library})
    if(NOT DEFINED "defined_${index}_${name}")
      continue()
    endif()
    if(NOT "${defined_${index}_${name}}" MATCHES "^[TWi]$")
      list(GET LIBRARIES ${index} library)
      message(FATAL_ERROR "LazyImports.cmake: ${EXECUTABLE} uses the data object ${name} of "
              "${library}; only functions can be loaded late")
    endif()
    list(APPEND names "${name}")
    list(APPEND owners "${index}")
    break()
  endforeach()
endforeach()

list(LENGTH names count)
set(TRAMPOLINES "")
set(STUBS "")
set(SLOTS "")
set(NAME_TABLE "")
set(OWNER_TABLE "")
set(STRINGS "")
set(i 0)
foreach(name IN LISTS names)
  list(GET owners ${i} owner)
  string(APPEND TRAMPOLINES "\t.globl ${name}\n\t.hidden ${name}\n\t.type ${name}, @function\n"
         "${name}:\n\tjmp *zelvon_lazy_slots+${i}*8(%rip)\n\t.size ${name}, .-${name}\n")
  string(APPEND STUBS ".Lstub${i}:\n\tpushq $${i}\n\tjmp .Lresolve\n")
  string(APPEND SLOTS "\t.quad .Lstub${i}\n")
  string(APPEND NAME_TABLE "\t.quad .Lname${i}\n")
  string(APPEND STRINGS ".Lname${i}:\n\t.asciz \"${name}\"\n")
  string(APPEND OWNER_TABLE "\t.long ${owner}\n")
  math(EXPR i "${i} + 1")
endforeach()
set(SONAME_TABLE "")
set(i 0)
foreach(soname IN LISTS sonames)
  string(APPEND SONAME_TABLE "\t.quad .Lsoname${i}\n")
  string(APPEND STRINGS ".Lsoname${i}:\n\t.asciz \"${soname}\"\n")
  math(EXPR i "${i} + 1")
endforeach()
set(LIBRARY_COUNT ${library_count})
set(SYMBOL_COUNT ${count})

# The rest is the template beside this script (LazySlots.S.in), which explains the code.
file(READ "${CMAKE_CURRENT_LIST_DIR}/LazySlots.S.in" template)
string(CONFIGURE "${template}" text @ONLY)
file(WRITE "${OUTPUT}.new" "${text}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
