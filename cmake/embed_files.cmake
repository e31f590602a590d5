# Writes a C++ source that holds files as byte arrays, for the embedded page table.
#   cmake -DOUT=file.cpp -DROOT=dir -DFILES="a;b" [-DFUNCTION=name] -P embed_files.cmake
# Each FILES entry is a path relative to ROOT; its key is "/" followed by that path. The table
# is answered by tesmera::config::FUNCTION() (page_assets by default).
if(NOT FUNCTION)
  set(FUNCTION page_assets)
endif()
set(_body "// Generated from the page's files; do not edit.\n#include \"config/embedded_assets.hpp\"\n\nnamespace tesmera::config {\nnamespace {\n")
set(_rows "")
set(_i 0)
foreach(_f ${FILES})
  file(READ "${ROOT}/${_f}" _hex HEX)
  file(SIZE "${ROOT}/${_f}" _size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _body "const unsigned char kData${_i}[] = {${_bytes}0x00};\n")
  string(APPEND _rows "    {\"/${_f}\", {kData${_i}, ${_size}}, false, ${_size}},\n")
  math(EXPR _i "${_i} + 1")
endforeach()
string(APPEND _body "const EmbeddedAsset kAssets[] = {\n${_rows}};\n} // namespace\n\n")
string(APPEND _body "std::span<const EmbeddedAsset> ${FUNCTION}() {\n  return kAssets;\n}\n\n} // namespace tesmera::config\n")
file(WRITE "${OUT}.tmp" "${_body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
