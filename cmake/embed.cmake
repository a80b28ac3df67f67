# The project template of `pelmox init`: every file below demo/ is encoded as
# base64url (no padding) into a generated source of pelmox_core, so the tool
# carries the template inside itself. The file is regenerated whenever a
# template file or the encoder changes.

# Embedded name, then the file below the source tree. The order is the
# template table's search order.
set(PELMOX_TEMPLATE_FILES
  "demo/build.zig" "demo/build.zig"
  "demo/src/main.zig" "demo/src/main.zig"
  "demo/src/app/middleware/DemoMiddleware.zig" "demo/src/app/middleware/DemoMiddleware.zig"
  "demo/src/app/views/init.zig" "demo/src/app/views/init.zig"
  "demo/src/app/views/init/index.vesk" "demo/src/app/views/init/index.vesk"
  "demo/src/app/views/init/_content.vesk" "demo/src/app/views/init/_content.vesk"
  "demo/public/pelmox.png" "demo/public/pelmox.png"
  "demo/public/vesk.png" "demo/public/vesk.png"
  "demo/public/favicon.ico" "demo/public/favicon.ico"
  "demo/public/styles.css" "demo/public/styles.css"
  ".gitignore" "demo/.gitignore"
)

set(PELMOX_TEMPLATE_SOURCE ${CMAKE_BINARY_DIR}/generated/template_files.cpp)
set(pelmox_template_inputs "")
set(pelmox_template_args "")
list(LENGTH PELMOX_TEMPLATE_FILES pelmox_template_count)
math(EXPR pelmox_template_last "${pelmox_template_count} - 1")
foreach(i RANGE 0 ${pelmox_template_last} 2)
  math(EXPR j "${i} + 1")
  list(GET PELMOX_TEMPLATE_FILES ${i} name)
  list(GET PELMOX_TEMPLATE_FILES ${j} file)
  list(APPEND pelmox_template_inputs ${CMAKE_SOURCE_DIR}/${file})
  list(APPEND pelmox_template_args "${name}=${CMAKE_SOURCE_DIR}/${file}")
endforeach()
string(REPLACE ";" "|" pelmox_template_args "${pelmox_template_args}")

add_custom_command(
  OUTPUT ${PELMOX_TEMPLATE_SOURCE}
  COMMAND ${CMAKE_COMMAND}
    "-DENTRIES=${pelmox_template_args}"
    -DOUTPUT=${PELMOX_TEMPLATE_SOURCE}
    -P ${CMAKE_SOURCE_DIR}/cmake/scripts/embed-files.cmake
  DEPENDS ${pelmox_template_inputs} ${CMAKE_SOURCE_DIR}/cmake/scripts/embed-files.cmake
  COMMENT "Embedding the project template"
  VERBATIM)
target_sources(pelmox_core PRIVATE ${PELMOX_TEMPLATE_SOURCE})
