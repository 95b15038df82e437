# Configures and builds the shell for the end-to-end tests (run with cmake -P by the e2e_build fixture test).
# The product origin and the sign-in host point at the test hosts that the harness serves on loopback.

foreach(_required SOURCE_DIR BINARY_DIR GENERATOR APP_ORIGIN SIGNIN_HOST KEY_DIR)
    if(NOT DEFINED ${_required})
        message(FATAL_ERROR "build_e2e.cmake needs -D${_required}=...")
    endif()
endforeach()
if(NOT BUILD_TYPE)
    set(BUILD_TYPE RelWithDebInfo)
endif()
if(NOT SANITIZE)
    set(SANITIZE OFF)
endif()

# Updates in the end-to-end tests are signed with a key made for them: its secret half stays in the build tree.
if(NOT EXISTS ${KEY_DIR}/update.pub)
    file(MAKE_DIRECTORY ${KEY_DIR})
    execute_process(
        COMMAND minisign -G -W -f -p ${KEY_DIR}/update.pub -s ${KEY_DIR}/update.key
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(
    COMMAND base64 -w0 ${KEY_DIR}/update.pub
    OUTPUT_VARIABLE UPDATE_PUBLIC_KEY OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
        -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
        -DLUMBRA_TESTS=OFF
        -DLUMBRA_SANITIZE=${SANITIZE}
        -DLUMBRA_APP_ORIGIN=${APP_ORIGIN}
        -DLUMBRA_SIGNIN_HOST=${SIGNIN_HOST}
        -DLUMBRA_UPDATE_ENDPOINT=
        -DLUMBRA_UPDATE_PUBLIC_KEY=${UPDATE_PUBLIC_KEY}
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target lumbra-desktop --parallel 2
    COMMAND_ERROR_IS_FATAL ANY)
