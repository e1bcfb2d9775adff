# Writes OUT, a C++ source holding the bytes of IN as apidocs::kReferencePage.
# Run at build time: cmake -DIN=... -DOUT=... -P embed_page.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
  "// Generated from api-reference.html; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace apidocs {\n"
  "extern const unsigned char kReferencePage[];\n"
  "extern const std::size_t kReferencePageSize;\n"
  "const unsigned char kReferencePage[] = {\n${bytes}0x00};\n"
  "const std::size_t kReferencePageSize = ${size};\n"
  "}  // namespace apidocs\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
