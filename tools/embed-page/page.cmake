# Embeds the page into an executable: builds frontend/ (npm run build, output frontend/dist),
# compresses every file of the output with Brotli into a generated C++ table and adds it to
# the target, together with icons/32x32.png as the default window icon.
#
# Without a page package in frontend/ the build embeds frontend/dist as it stands, or else the
# placeholder page of the shell tests.

function(varnoth_embed_page target)
  set(frontend ${CMAKE_SOURCE_DIR}/frontend)
  set(page_deps)
  if(EXISTS ${frontend}/package.json)
    file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${frontend}/src/* ${frontend}/public/*)
    file(GLOB page_config CONFIGURE_DEPENDS ${frontend}/*.json ${frontend}/*.ts ${frontend}/*.js
         ${frontend}/*.mjs ${frontend}/*.html)
    set(stamp ${CMAKE_BINARY_DIR}/page-build.stamp)
    add_custom_command(OUTPUT ${stamp}
      # On the page's own Node.js (scripts/node-path.sh), whatever node the build's shell has.
      COMMAND bash -c ". ${CMAKE_SOURCE_DIR}/scripts/node-path.sh && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm run build"
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      WORKING_DIRECTORY ${frontend}
      DEPENDS ${page_sources} ${page_config}
      COMMENT "Building the page (npm run build in frontend/)"
      VERBATIM)
    set(page_dir ${frontend}/dist)
    set(page_deps ${stamp})
  elseif(EXISTS ${frontend}/dist/index.html)
    set(page_dir ${frontend}/dist)
    file(GLOB_RECURSE page_deps CONFIGURE_DEPENDS ${page_dir}/*)
  else()
    set(page_dir ${CMAKE_SOURCE_DIR}/tests/fixtures/shell/placeholder-page)
    file(GLOB_RECURSE page_deps CONFIGURE_DEPENDS ${page_dir}/*)
    message(STATUS "frontend/ holds no page yet: embedding the placeholder page")
  endif()

  set(icon ${CMAKE_SOURCE_DIR}/icons/32x32.png)
  set(icon_arg)
  if(EXISTS ${icon})
    set(icon_arg ${icon})
  endif()

  set(generated ${CMAKE_BINARY_DIR}/generated/page_files.cpp)
  add_custom_command(OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND embed-page ${generated} ${page_dir} ${icon_arg}
    DEPENDS embed-page ${page_deps} ${icon_arg}
    COMMENT "Embedding the page"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
endfunction()
