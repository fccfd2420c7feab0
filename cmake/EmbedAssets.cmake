# The application context's data, generated at build time by our host tool qv_context_gen
# (tools/context_gen) from the configuration in src/context/config and a built interface.
#
#   qv_generate_context(<out-var> NAME <function> DIST <folder>)
#
# The interface's list of cloud servers (web/src/api/servers.json) gives connect-src its
# server origins, so the window admits exactly the servers the interface offers.
#
# sets <out-var> to the generated source defining vornic::context::generated::<function>()
# (context/generated.h). The source is generated again when the tool, the configuration or a
# file of the interface changes; adding or removing a file re-runs the configure step.
function(qv_generate_context out)
  cmake_parse_arguments(G "" "NAME;DIST" "" ${ARGN})
  set(config ${CMAKE_SOURCE_DIR}/src/context/config)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false ${G_DIST}/*)
  set(source ${CMAKE_BINARY_DIR}/generated/context_${G_NAME}.cpp)
  set(servers ${CMAKE_SOURCE_DIR}/web/src/api/servers.json)
  # The update key comes from the build's configuration (QV_UPDATER_PUBKEY); the checked-in
  # configuration carries none.
  set(key_args)
  if(QV_UPDATER_PUBKEY)
    set(key_args --pubkey ${QV_UPDATER_PUBKEY})
  endif()
  add_custom_command(OUTPUT ${source}
    COMMAND qv_context_gen --app ${config}/app.json --permissions ${config}/permissions.json
            --capability ${config}/capability.json --servers ${servers} --version ${PROJECT_VERSION}
            --dist ${G_DIST} --name ${G_NAME} --out ${source} ${key_args}
    DEPENDS qv_context_gen ${config}/app.json ${config}/permissions.json ${config}/capability.json ${servers}
            ${inputs}
    COMMENT "Generating the application context from ${G_DIST}"
    VERBATIM)
  set(${out} ${source} PARENT_SCOPE)
endfunction()
