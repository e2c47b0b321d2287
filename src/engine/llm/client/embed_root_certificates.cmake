# Writes the bytes of INPUT into OUTPUT as the C++ definition of
# qel::embedded_root_certificates() (declared in embedded_root_certificates.h).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the initializer into lines of 32 bytes.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} at build time.\n"
  "#include \"engine/llm/client/embedded_root_certificates.h\"\n\n"
  "namespace qel {\nnamespace {\n"
  "constexpr unsigned char kBytes[${size}] = {\n${bytes}};\n"
  "}  // namespace\n\n"
  "std::string_view embedded_root_certificates() {\n"
  "  return {reinterpret_cast<const char*>(kBytes), sizeof kBytes};\n}\n\n"
  "}  // namespace qel\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
