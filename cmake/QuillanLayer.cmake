# One library per folder of src/: quillan_layer(FOLDER SOURCES files...
# [PUBLIC libraries...] [PRIVATE libraries...]) makes the static library
# quillan_FOLDER of src/FOLDER's files. Its dependents reach its headers as
# "FOLDER/name.h" and nothing else of src/: the include folder it gives them
# holds only a link named FOLDER to src/FOLDER.
function(quillan_layer folder)
  cmake_parse_arguments(LAYER "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  list(TRANSFORM LAYER_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/src/${folder}/)
  add_library(quillan_${folder} STATIC ${LAYER_SOURCES})
  quillan_folder_headers(quillan_${folder} ${folder} PUBLIC)
  target_link_libraries(quillan_${folder} PUBLIC ${LAYER_PUBLIC} PRIVATE ${LAYER_PRIVATE})
endfunction()

# Gives `target` the headers of src/FOLDER alone, as "FOLDER/name.h".
function(quillan_folder_headers target folder scope)
  set(dir ${PROJECT_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${dir}/${folder} SYMBOLIC)
  target_include_directories(${target} ${scope} ${dir})
endfunction()

# A folder of programs, whose bodies are several libraries: an interface
# library quillan_FOLDER_headers gives them and their tests its headers.
function(quillan_programs_folder folder)
  add_library(quillan_${folder}_headers INTERFACE)
  quillan_folder_headers(quillan_${folder}_headers ${folder} INTERFACE)
endfunction()
