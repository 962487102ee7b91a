# Settings of the WebAssembly build (cmake/wasm32-emscripten.cmake).
#
# VOREL_WASM_THREADS=ON: search threads as web workers on shared memory, for
# pages that are cross-origin isolated; the engine's main() runs on a thread
# of its own, so the worker the page talks to stays free to pass on "stop".
# OFF: one thread, for any page (web/ loads whichever fits).
option(VOREL_WASM_THREADS "WebAssembly engine with search threads (needs shared memory)" ON)

if(VOREL_WASM_THREADS)
  add_compile_options(-pthread)
  add_link_options(-pthread -sPROXY_TO_PTHREAD=1 -sPTHREAD_POOL_SIZE=2)
else()
  # The one thread sleeps (emscripten_sleep) while it waits for a line and,
  # every few milliseconds, in the search, so that the page's messages come
  # in; Asyncify keeps the call stack through those sleeps.
  add_link_options(-sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=1048576)
endif()

# Memory grows on demand up to 2 GiB ("Hash" stops at 1024 MiB); the stack of
# main() is as large as the search threads' own. Growth with threads slows
# JavaScript's reads of shared memory, which the engine hardly makes (one
# line of output at a time), so the linker's note about it is left out.
add_link_options(-sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=134217728 -sMAXIMUM_MEMORY=2147483648
                 -sTOTAL_STACK=8388608 -sEXIT_RUNTIME=1 -Wno-pthreads-mem-growth)

# The engine for the page and for node: vorel.js, vorel.wasm (with the
# network inside) and, with threads, vorel.worker.js. web/engine-pre.js hands
# the lines the page posts (or node's standard input) to vorel_input().
function(vorel_wasm_engine target)
  set(_pre ${CMAKE_SOURCE_DIR}/web/engine-pre.js)
  target_link_options(${target} PRIVATE --pre-js ${_pre}
    "-sEXPORTED_FUNCTIONS=_main,_vorel_input" "-sEXPORTED_RUNTIME_METHODS=ccall")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_pre})
  set_target_properties(${target} PROPERTIES SUFFIX ".js")
endfunction()
