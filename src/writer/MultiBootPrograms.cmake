# The two boot programs of multi-boot menus, assembled with nasm and held
# in the writer library as constant arrays: the CD-ROM loader (2,048 bytes)
# and the menu program MBOOT.BIN.
find_program(NASM_EXECUTABLE nasm REQUIRED)

set(multiboot_sources)
foreach(program IN ITEMS mbootldr:kMultiBootLoader mboot:kMultiBootMenu)
  string(REPLACE ":" ";" parts ${program})
  list(GET parts 0 name)
  list(GET parts 1 symbol)
  set(asm ${PROJECT_SOURCE_DIR}/resources/boot/${name}.asm)
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${NASM_EXECUTABLE} -f bin -w+all -o ${bin} ${asm}
    DEPENDS ${asm}
    COMMENT "Assembling ${name}.asm")
  add_custom_command(
    OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${bin} -DOUTPUT=${cpp} -DSYMBOL=${symbol}
            -DNAMESPACE=orv::writer -P ${PROJECT_SOURCE_DIR}/cmake/EmbedBinary.cmake
    DEPENDS ${bin} ${PROJECT_SOURCE_DIR}/cmake/EmbedBinary.cmake
    COMMENT "Embedding ${name}.bin")
  list(APPEND multiboot_sources ${cpp})
endforeach()
target_sources(orvanta_writer PRIVATE ${multiboot_sources})
