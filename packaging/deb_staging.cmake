# Runs on the staged package tree, just before cpack packs it.

# Debian ships JetBrains Mono: the package links to that copy, and depends on
# its package, instead of carrying a second one.
set(share "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share")
set(mono "${share}/larkspan/assets/fonts/JetBrainsMono-Regular.ttf")
if(EXISTS "${mono}")
  file(REMOVE "${mono}")
  file(CREATE_LINK ../../../fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf "${mono}" SYMBOLIC)
endif()

# What dh_strip removes beyond a plain strip.
find_program(objcopy objcopy REQUIRED)
foreach(program larkspan larkspan-dl larkspan-host)
  if(NOT EXISTS "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/${program}")
    continue()
  endif()
  execute_process(COMMAND "${objcopy}" --remove-section=.comment --remove-section=.note
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The browsers' host manifests for all users: Chromium, Google Chrome,
# Microsoft Edge and Brave under /etc, Firefox under /usr/lib.
file(COPY "${CPACK_LARKSPAN_HOST_MANIFESTS}/" DESTINATION "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Google Chrome, Microsoft Edge and Brave look only under /etc/opt; lintian is told so.
set(overrides "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/larkspan.lintian-overrides" "${overrides}/larkspan")
file(CHMOD "${overrides}/larkspan" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
