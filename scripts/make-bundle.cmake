# Builds the runtime bundle folder: schema, translations, templates, static, overlays.
# Source folders are symlinked so edits show without a rebuild; vendor assets are copied from node_modules.
file(MAKE_DIRECTORY ${DST})
foreach(pair "templates:templates" "static:static" "i18n_locales:i18n_locales"
             "server/store/schema.sql:schema.sql" "server/i18n/translations.tsv:translations.tsv")
  string(REPLACE ":" ";" parts ${pair})
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(EXISTS ${SRC}/${from} AND NOT IS_SYMLINK ${DST}/${to})
    file(CREATE_LINK ${SRC}/${from} ${DST}/${to} SYMBOLIC)
  endif()
endforeach()
set(V ${DST}/vendor)
file(MAKE_DIRECTORY ${V})
set(NM ${SRC}/node_modules)
if(EXISTS ${NM}/bootstrap/dist)
  file(COPY ${NM}/bootstrap/dist/css/bootstrap.min.css ${NM}/bootstrap/dist/css/bootstrap.min.css.map
       ${NM}/bootstrap/dist/css/bootstrap.rtl.min.css
       ${NM}/bootstrap/dist/js/bootstrap.bundle.min.js ${NM}/bootstrap/dist/js/bootstrap.bundle.min.js.map
       DESTINATION ${V})
endif()
if(EXISTS ${NM}/bootstrap-icons/font)
  file(COPY ${NM}/bootstrap-icons/font/bootstrap-icons.min.css DESTINATION ${V})
  file(COPY ${NM}/bootstrap-icons/font/fonts DESTINATION ${V})
endif()
# Camera scanning on phones whose browser has no BarcodeDetector (loaded only when needed).
if(EXISTS ${NM}/@zxing/browser/umd)
  file(COPY ${NM}/@zxing/browser/umd/zxing-browser.min.js DESTINATION ${V})
endif()
# The API's interactive documentation.
if(EXISTS ${NM}/swagger-ui-dist)
  file(COPY ${NM}/swagger-ui-dist/swagger-ui-bundle.js ${NM}/swagger-ui-dist/swagger-ui.css
       DESTINATION ${V}/swagger-ui)
endif()
if(EXISTS ${NM}/chart.js/dist/chart.umd.min.js)
  file(COPY ${NM}/chart.js/dist/chart.umd.min.js DESTINATION ${V})
endif()
