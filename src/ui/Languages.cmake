# The language parser (kept free of Qt for its fuzz target) and the sixteen
# language files, compiled into the program as byte arrays (a generated
# source, so that every target linking orvanta_ui gets them).
file(GLOB ORVANTA_LANGUAGE_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/lang/*.lng)
set(ORVANTA_LANGUAGE_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/LanguageFiles.cpp)
add_custom_command(
  OUTPUT ${ORVANTA_LANGUAGE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${ORVANTA_LANGUAGE_SOURCE} "-DFILES=${ORVANTA_LANGUAGE_FILES}"
          -P ${CMAKE_CURRENT_LIST_DIR}/EmbedLanguages.cmake
  DEPENDS ${ORVANTA_LANGUAGE_FILES} ${CMAKE_CURRENT_LIST_DIR}/EmbedLanguages.cmake
  COMMENT "Embedding the language files"
  VERBATIM)
target_sources(orvanta_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VeltoMultiLanguage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VeltoMultiLanguage.h
  ${CMAKE_CURRENT_LIST_DIR}/LanguageFiles.h
  ${ORVANTA_LANGUAGE_SOURCE})
