# Embedding a folder of files as a packed asset table (tools/asset_pack).
include_guard(GLOBAL)

# kestrival_embed_assets(<target> <symbol> <folder>)
#
# Packs every file below <folder> at build time and links the table into <target> between the
# symbols <symbol>_start and <symbol>_end. The table is packed again whenever a file below the
# folder changes, appears or goes.
function(kestrival_embed_assets target symbol folder)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false ${folder}/*)
  set(blob ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.bin)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.S)
  add_custom_command(OUTPUT ${blob} ${asm}
                     COMMAND asset_pack ${folder} ${blob} ${asm} ${symbol}
                     DEPENDS asset_pack ${inputs}
                     COMMENT "Packing the assets of ${folder}"
                     VERBATIM)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${blob} GENERATED ON)
  target_sources(${target} PRIVATE ${asm})
endfunction()

# kestrival_embed_ui(<target> <symbol>)
#
# Embeds the built front-end, KESTRIVAL_UI_DIST. When it has not been built (no index.html),
# warns and embeds a one-page placeholder instead, so that builds without the front-end still
# give a working client; building the front-end later makes the next build embed it.
function(kestrival_embed_ui target symbol)
  set(KESTRIVAL_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist
      CACHE PATH "The built front-end folder that the client embeds")
  # Watched even while missing, so that its appearance re-runs the configuration.
  file(GLOB_RECURSE watched CONFIGURE_DEPENDS LIST_DIRECTORIES false ${KESTRIVAL_UI_DIST}/*)
  if(EXISTS ${KESTRIVAL_UI_DIST}/index.html)
    set(folder ${KESTRIVAL_UI_DIST})
  else()
    message(WARNING "The front-end is not built (${KESTRIVAL_UI_DIST}/index.html is missing): "
                    "the client embeds a placeholder page. `make build` builds it.")
    set(folder ${CMAKE_SOURCE_DIR}/tools/asset_pack/placeholder)
  endif()
  kestrival_embed_assets(${target} ${symbol} ${folder})
endfunction()
